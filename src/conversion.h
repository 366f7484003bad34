// The conversion: every line of a book into a sink, on the one walk or spread over threads, as
// this machine and the book's shape make worth it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "book_image.h"
#include "line_walk.h"
#include "text_output.h"
#include "walk_plan.h"

namespace varline {

// How many threads walk a book, and how the walk is cut for them.
struct walk_threads {
    unsigned count = 0;  // 0: as many as pay on this machine for this book; 1: the one-thread walk
    spread_sizes sizes;
    // A book laid out in walking order is spread too from this many entries, when the sink's
    // old text is at most this many times the book's bytes. Below the size its one walk writes
    // its text about as fast as the writer takes it and threads only add their start (a book of
    // 400,000 entries of long lines took a sixth longer spread); above, the one walk is what the
    // conversion waits for (a realistic book of 1M entries: its walk 33 ms of processor time,
    // out.pgn emptied and written in 20 to 30 ms), unless the writer has much text to empty
    // first and much to write, which an old out.pgn several times the book's size foretells (a
    // bushy book of 3.4M entries and its old out.pgn of 361 MB: a seventh longer spread).
    std::uint32_t least_entries_in_order = 500000;
    std::uint64_t most_old_text_per_book_byte = 2;
};

// How a conversion ended: the walk's end, whether all its text reached the sink, and how it was
// walked.
struct conversion_result {
    walk_result walk;
    bool stored = true;
    unsigned threads = 1;     // the threads that walked the book; 1: the one walk alone
    std::size_t tasks = 0;    // the tasks they took; 0: the one walk walked it all
    std::size_t shares = 0;   // of them, those a thread gave from its own task while it walked
    bool taken_over = false;  // the one walk wrote the rest of the book from where they handed it over
};

// The threads that walk `book` when `asked`: 1 on a single core, for a small book, or for one
// whose walk on more would not fit the walk's memory.
unsigned walk_thread_count(const book_image& book, walk_threads asked);

// Writes every line of the book into `sink`, as walk_book_lines through a pgn_output does, and
// hands the text over to its last byte: the same bytes, the same result. On one thread it is that
// walk, with a writer thread; on several, a write that fails stops every one of them.
conversion_result write_book_lines(const book_image& book, text_sink& sink, walk_threads threads = {});

}  // namespace varline
