// A book's lines as a Polyglot book: every position of every line that out.pgn holds, with the
// move the book plays there, keyed as Polyglot keys positions.
//
// The walk is the conversion's own (line_walk.h), so with its limits and failures; each move is
// played on the position its line has reached (chess_position.h). A move the rules refuse is
// left out, and the lines below it, which start from no position.
//
// Weights, from the book's own figures, decided for each position among all of its moves:
// - the priorities, where one of its moves has a priority above 0;
// - else 2 x won + drawn, where every one of its moves has figures that add up (book_figures)
//   and one was played in a game;
// - else every move alike, 1.
// A position whose largest figure is above 65535 has them all scaled by 65535 / largest; every
// weight is at least 1, since Polyglot readers drop a move of weight 0. The same position and
// move met in several places of the book (a transposition) is one entry, whose figures are the
// largest of its places': the places are mostly the same games reached by other move orders,
// which a sum would count twice. Entries are 16 bytes, big-endian: key, move, weight, and learn
// 0; sorted by key, a position's moves by weight, highest first (then by move).
#pragma once

#include <cstdint>

#include "book_image.h"
#include "line_walk.h"
#include "text_output.h"

namespace varline {

constexpr std::size_t POLYGLOT_ENTRY_SIZE = 16;
constexpr std::uint16_t POLYGLOT_WEIGHT_MAX = 65535;

// How writing a book's Polyglot book ended.
struct polyglot_result {
    // The walk's end; also out_of_memory when the positions could not all be held, and
    // write_failed when the sink refused the entries.
    walk_result walk;
    std::uint64_t refused_moves = 0;  // moves the rules refuse, once for each line's place the walk met them
    std::uint64_t entries = 0;        // entries written: the book's positions and moves, transpositions merged
};

// Walks the book and, when the walk completes with at least one legal move, writes its
// Polyglot book to `sink`, in turn; with none, or a walk that failed, writes nothing. The walk
// runs on up to `threads` threads (0: as many as the machine offers), each from positions of
// its own, with the same outcome as on one.
polyglot_result write_polyglot_book(const book_image& book, text_sink& sink, unsigned threads = 0);

}  // namespace varline
