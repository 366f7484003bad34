// The walk of a book's move tree: one game for every line, from the root or one of its
// alternatives down to a move without an answer, in pre-order, written through a pgn_output.
#pragma once

#include <cstdint>

#include "book_image.h"
#include "pgn_output.h"
#include "walk_limits.h"

namespace varline {

// How a walk ended.
enum class walk_status {
    complete,
    out_of_file,     // a link names an entry outside the book
    line_too_long,   // a line goes deeper than MAX_PLIES
    loop_in_book,    // a link leads back to an entry on the way to it
    book_expands,    // shared answers multiply the lines past what any tree of this size holds
    write_failed,    // the sink refused text; the walk stops rather than convert into the void
};

struct walk_result {
    walk_status status = walk_status::complete;
    std::int32_t entry = 0;  // the index that stopped the walk: outside the book, or met again
};

// A tree of n entries has at most n lines of at most MAX_PLIES moves; only answers shared by
// several moves can make more, up to 2^60 lines from a few kilobytes.
std::uint64_t move_limit(const book_image& book);

// What the walk has written so far, as of the game that closed last.
struct walk_progress {
    std::uint64_t games = 0;
    std::uint64_t moves = 0;            // plies of all games, replayed and silent ones included
    std::uint64_t entries_visited = 0;  // each entry once per line it begins or continues
    std::int32_t first_move = ROOT_ENTRY;  // the entry of the closed game's first move
};

// Told of every game as it closes, for a caller that shows how far the walk has come.
class walk_observer {
public:
    virtual ~walk_observer() = default;
    virtual void game_closed(const walk_progress& progress) = 0;
};

// Writes every line of the book as one game. On failure the text written so far stays in the
// output, and the game under way gets no close.
walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer = nullptr);

}  // namespace varline
