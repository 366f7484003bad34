// The conversion's walk spread over threads: the book's subtrees walked apart, each thread
// writing the text of its games into buffers of its own, and one writer that takes the buffers
// in the book's order. The text, and how the walk ends, are byte for byte the one walk's, which
// takes over where the threads cannot judge a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "book_image.h"
#include "line_walk.h"
#include "text_output.h"
#include "walk_limits.h"

namespace varline {

// What the spread walk did, its memory freed: the end of the walk and whether all its text was
// stored, as for the one walk, which took over where the threads handed over.
struct spread_result {
    walk_result walk;
    bool stored = true;
    unsigned threads = 0;   // the walking threads that ran; none: nothing written, the book is the one walk's
    std::size_t tasks = 0;  // the tasks they took, in the book's order
};

// The sizes the walk is cut by: the tool's, or a finer cut of the same walk (finest_spread).
struct spread_sizes {
    // Below this a book converts in a few milliseconds: starting threads would cost more than it saves.
    std::uint32_t least_entries = 100000;
    // The plan opens the book level by level until a level holds this many entries, this many
    // per thread, and one for every `entries_per_width` of the book.
    std::size_t least_width = 0;
    std::size_t width_per_thread = 16;
    std::size_t entries_per_width = 4096;
    // Tasks of at most this many entries: their text, some 50 to 100 bytes an entry, then fits
    // the buffers of a thread, which can so walk a whole task ahead of the writer.
    std::size_t task_entries = 4096;
    // Each thread writes into buffers of this size.
    std::size_t buffer_size = OUTPUT_BUFFER_SIZE;
    // A book with more than this share of its answers right after their move is streamed by the
    // processor: the one walk outruns the writer.
    double walking_order_share = 0.5;
};

// The finest cut, for tests: any book of two entries or more, in walking order too, split at its
// first level of two entries, every stretch a task, its text handed over in buffers as small as
// a game, so that a book of a few entries meets every hand-over.
inline spread_sizes finest_spread() { return {0, 2, 0, SIZE_MAX, 1, 256, 1.0}; }

// How many of `wanted` walking threads fit the memory the spread walk may hold beyond the book:
// 1 when not two of them do.
unsigned spread_threads_that_fit(const book_image& book, unsigned wanted, const spread_sizes& sizes);

// Walks `book` on `threads` threads into `sink`, cut by `sizes`.
spread_result spread_book_lines(const book_image& book, text_sink& sink, unsigned threads, const spread_sizes& sizes);

}  // namespace varline
