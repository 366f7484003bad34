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
#include "walk_plan.h"

namespace varline {

// What the spread walk did, its memory freed: the end of the walk and whether all its text was
// stored, as for the one walk, which took over where the threads handed over.
struct spread_result {
    walk_result walk;
    bool stored = true;
    unsigned threads = 0;     // the walking threads that ran; none: nothing written, the book is the one walk's
    std::size_t tasks = 0;    // the tasks they took, in the book's order
    std::size_t shares = 0;   // of them, those a thread gave from its own task while it walked
    bool taken_over = false;  // the one walk wrote the rest of the book from where they handed it over
};

// How many of `wanted` walking threads fit the memory the spread walk may hold beyond the book:
// 1 when not two of them do.
unsigned spread_threads_that_fit(const book_image& book, unsigned wanted, const spread_sizes& sizes);

// Walks `book` on `threads` threads into `sink`, cut by `sizes`.
spread_result spread_book_lines(const book_image& book, text_sink& sink, unsigned threads, const spread_sizes& sizes);

}  // namespace varline
