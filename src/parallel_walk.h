// The conversion's walk spread over threads: the book's subtrees walked apart, each thread
// writing the text of its games into buffers of its own, and one writer that takes the buffers
// in the book's order. The text, and how the walk ends, are byte for byte the one walk's, which
// takes over where the threads cannot judge a link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "book_image.h"
#include "line_walk.h"
#include "text_output.h"
#include "walk_limits.h"

namespace varline {

// How far the spread walk went.
enum class spread_end {
    not_spread,  // nothing written: the book is the one walk's (no plan worth spreading, or no memory or thread for it)
    finished,    // the walk ended, as `walk` and `stored` say
    taken_over,  // the rest is the one walk's, from `path` on (resume_book_lines)
};

// What the spread walk did, its memory freed.
struct spread_result {
    spread_end end = spread_end::not_spread;
    walk_result walk;
    bool stored = true;
    unsigned threads = 0;   // the walking threads that ran
    std::size_t tasks = 0;  // the tasks they took, in the book's order
    // Where the one walk takes over: the entries down to the one it visits next, the moves of
    // the games written before, and whether the game under way has its tag block already.
    std::array<std::int32_t, MAX_PLIES> path;
    std::size_t path_plies = 0;
    std::uint64_t moves_before = 0;
    bool game_open = false;
};

// How many of `wanted` walking threads fit the memory the spread walk may hold beyond the book:
// 1 when not two of them do.
unsigned spread_threads_that_fit(const book_image& book, unsigned wanted);

// Walks `book` on `threads` threads into `sink`. `small_pieces` splits a book too small to gain
// from it at its top and hands its text over in buffers as small as a game (tests).
spread_result spread_book_lines(const book_image& book, text_sink& sink, unsigned threads, bool small_pieces);

}  // namespace varline
