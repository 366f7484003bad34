// The explorer: the book's moves at a position, with the number of lines through each, for a
// user who looks inside a book instead of paging through its games. Every count is the line
// walk's own, started from the position (line_count.h), with its limits and its failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "book_image.h"
#include "line_count.h"
#include "line_walk.h"
#include "position_index.h"

namespace varline {

// One of the book's moves at a position. Listed from every place of the position (move_scope),
// it is one move however many places have it: its lines are the sum of theirs, and each of its
// figures is the lowest to the highest they store.
struct explored_move {
    std::int32_t entry;         // the position after the move is its place's entries and this one
    book_move move;             // written as out.pgn writes it by move_text (pgn_output.h)
    std::uint64_t lines;        // the games of out.pgn through it; a lower bound when `walk` failed
    walk_result walk;           // how the walk under it ended: complete, or the first failure met there
    book_figures figures = {};  // the book's own figures for the move, as stored: the lowest of each
    book_figures highest = {};  // the highest of each figure, `figures` where one place has it
    std::uint64_t places = 1;   // the places of the position whose answers have it
    // The line of the place `entry` answers, when it is not the place asked about: the first
    // place in the walk's order that has the move.
    std::optional<std::vector<std::int32_t>> elsewhere = std::nullopt;
};

// The order of the moves at a position, the most first and the book's order among equals.
enum class move_order {
    lines,     // the games of out.pgn through each
    priority,  // the book's priority for each (book_figures)
    games,     // the games the book says each was played in (book_figures), as stored
};

// Whose answers are the moves at a position.
enum class move_scope {
    here,        // the place walked to, the line asked about
    everywhere,  // every place where its chess position stands (the index of positions), each move once
};

// What the explorer shows at a position.
struct explored_position {
    bool in_book = false;              // a line of the book that the walk reaches
    std::uint64_t lines = 0;           // the games under it, as walk_book_lines from it writes them
    walk_result walk;                  // how the walk under the position ended
    std::vector<explored_move> moves;  // its answers in the order asked for (most lines first)
    std::uint64_t other_moves = 0;     // answers past the most asked for, none ranking above them
    walk_result after_moves;           // complete, or the failure of the list itself: the link after
                                       // its last move out of file or looping, or the ply limit
    // The moves are every place's: asked for, and the position is one the index knows. The
    // position's own figures (`in_book`, `lines`, `walk`, `after_moves`) are its place's.
    bool everywhere = false;
};

// Where a page of moves starts: after the move of `entry`, whose lines were `lines`, the last of
// the page before, ranked in the page's order (its figures are the entry's own). The moves rank
// the same at every asking, so that pages follow each other.
struct listed_after {
    std::uint64_t lines;
    std::int32_t entry;
};

// The other places of the book where a position stands, by the index of positions.
struct position_roads {
    bool known = false;        // the position has a key (no move of its line refused) and the index is held
    bool indexed = false;      // the index of positions could be had (position_index::held)
    bool whole = true;         // the index holds every place of the walk (position_index::whole)
    std::uint64_t key = 0;     // its Polyglot key
    std::uint64_t others = 0;  // the places but the one asked about, in the walk's order
    std::vector<std::vector<std::int32_t>> roads;  // the lines of those asked for, each from its first move
};

// A run of the games under a position, by their places among them in the walk's order (from 0).
struct game_run {
    std::uint64_t first;
    std::uint64_t count;
};

// The explorer of one book, which must outlive it. Holds 8 bytes an entry for its counts and 24 a
// place for its index of positions; where the counts cannot be had, every position is counted by
// a walk of its own, and where the index cannot, no position has other roads.
class book_explorer {
public:
    // Walks the whole book once, counting the lines under every entry: the start's work.
    explicit book_explorer(const book_image& book);

    // The moves at `position` (the start when it has no entries), at most `most_moves` of them,
    // those that rank first in `order`; given `after`, those that rank after it in that order
    // (`other_moves` then counts those after the page). Everywhere, a move ranks by its lines
    // summed, or by the highest priority or games of its places; among equals the place asked
    // about's moves come first in the book's order, then the other places' in the walk's order.
    // A position the index does not know (a move of its line refused, no index) lists its own.
    explored_position explore(book_position position, std::size_t most_moves = SIZE_MAX,
                              move_order order = move_order::lines, const listed_after* after = nullptr,
                              move_scope scope = move_scope::here) const;

    // The places of the book other than `position` where its chess position stands, `most` of
    // them from the `first` in the walk's order.
    position_roads other_roads(book_position position, std::size_t first = 0, std::size_t most = SIZE_MAX) const;

    // The line of the first place, in the walk's order, where the position of `key` stands; none
    // when the walk never reaches it.
    std::optional<std::vector<std::int32_t>> first_place(std::uint64_t key) const;
    // The games under `position`, as walk_book_lines from it writes them, in the order of a tree whose
    // every position has its moves in `order` (the most first, the book's order among equals), as
    // runs of their places in the walk's order; none where the position has more than
    // `most_lines` games or the first walk stopped, so that the counts cannot be trusted.
    std::optional<std::vector<game_run>> games_in_order(book_position position, move_order order,
                                                        std::uint64_t most_lines) const;
    // Whether the index of positions could be had: without it no position is found or has roads.
    bool positions_indexed() const { return positions_.held(); }

private:
    // One answer of a place, as the moves everywhere gather them.
    struct place_answer;
    explored_position everywhere(book_position position, std::size_t most_moves, move_order order,
                                 const listed_after* after) const;
    // The answers of the index's `place`, counted as the explorer counts a position shown.
    void answers_of(std::size_t place, std::vector<place_answer>& answers) const;
    // The index's place of `position` among `places`, its key's; `places.last` when none is.
    std::size_t place_of(book_position position, place_range places) const;
    explored_position shown(const counted_position& count, book_position position, std::size_t most_moves,
                            move_order order, const listed_after* after) const;
    explored_position shown_from_counts(book_position position, std::size_t most_moves, move_order order,
                                        const listed_after* after) const;

    const book_image& book_;
    lines_under_entries counts_;
    position_index positions_;
    counted_position whole_book_;
    bool counts_exact_;
};

}  // namespace varline
