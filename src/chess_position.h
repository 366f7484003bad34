// A chess position as a book's lines reach it: the pieces on their squares, the side to move,
// the castling rights and the en passant file; the book's moves played on it by the rules, and
// its key as Polyglot books index positions.
//
// Squares are numbered as the book's square codes name them: a1 = 0, b1 = 1, ..., h8 = 63, file
// the low three bits, rank the next three.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "book_image.h"
#include "walk_limits.h"

namespace varline {

enum class side : std::uint8_t { white, black };

enum class piece_kind : std::uint8_t { none, pawn, knight, bishop, rook, queen, king };

struct piece {
    piece_kind kind = piece_kind::none;
    side colour = side::white;
};

// A move on the board: from and to squares (codes of 64 and above are off the board) and the
// promotion's letter, 'Q', 'R', 'B', 'N' or '\0' for none. Castling is the king's move of two
// squares, as books store it.
struct chess_move {
    std::uint8_t from_square = 0;
    std::uint8_t to_square = 0;
    char promotion = '\0';
};

// The move a book entry plays, its promotion code read as the PGN text reads it
// (promotion_letter): a code outside the table is no promotion.
chess_move board_move(const book_move& move);

// Whether the rules allow a move, and if not, why.
enum class move_verdict {
    legal,
    off_board,           // a square code of 64 or above: no square at all (a silent entry's, too)
    not_a_move,          // no piece of the side to move there, or not how it moves, or not its promotion
    king_left_in_check,  // the mover's king would be in check after it; castling out of or through check
};

// The castling rights, one bit each, in the order of the Polyglot key's castling numbers.
enum castling_right : std::uint8_t {
    WHITE_SHORT = 1,
    WHITE_LONG = 2,
    BLACK_SHORT = 4,
    BLACK_LONG = 8,
};

class chess_position {
public:
    // The position before the first move.
    static chess_position start();
    // The position a FEN's first four fields describe (the move counters, if any, are not read);
    // none for text that is no such description.
    static std::optional<chess_position> from_fen(std::string_view fen);

    piece piece_at(int square) const;
    side to_move() const { return to_move_; }
    // The castling_right bits still held: lost for good once the king or that rook has moved or
    // the rook was taken on its square.
    std::uint8_t castling_rights() const { return castling_; }
    // The file (0..7) of a pawn that just advanced two squares, as FEN names it, or -1.
    int en_passant_file() const { return en_passant_file_; }

    // Plays the move when the rules allow it; the position stays as it was otherwise.
    move_verdict play(const chess_move& move);
    // Becomes `before` with the move played when the rules allow it, with no copy of `before`
    // kept aside; holds nothing to be read otherwise. `before` is another position than this one.
    move_verdict play_from(const chess_position& before, const chess_move& move);
    // Whether the side to move is in check.
    bool in_check() const;
    // Every move the rules allow here, promotions once for each piece.
    std::vector<chess_move> legal_moves() const;

    // The position's key in a Polyglot book. En passant counts only when a pawn of the side to
    // move stands beside the pawn that advanced two squares, whether or not it could take.
    std::uint64_t polyglot_key() const;
    // A legal move as a Polyglot book encodes it: to and from squares, the promotion's piece, and
    // castling as the king taking its own rook.
    std::uint16_t polyglot_move(const chess_move& move) const;

private:
    // The move's verdict before the king is looked at: is it one the piece may make here.
    bool moves_so(const chess_move& move) const;
    // The verdict that needs no move made: off the board, not the piece's move, or castling out
    // of or through check; legal for every other move, whose king is looked at once it is made.
    move_verdict verdict_before_making(const chess_move& move) const;
    bool attacked(int square, side by) const;
    int king_square(side colour) const { return kings_[colour == side::white ? 0 : 1]; }
    std::uint64_t occupied() const { return by_side_[0] | by_side_[1]; }
    std::uint64_t pieces(piece_kind kind, side colour) const {
        return by_kind_[static_cast<std::size_t>(kind) - 1] & by_side_[colour == side::white ? 0 : 1];
    }
    // The move made, legal or not, with its castling rook, en passant capture and promotion.
    void make(const chess_move& move);
    // Puts a piece's code (0: none) on a square, the key, the squares by side and kind and the
    // kings' squares kept with it.
    void set_square(int square, std::uint8_t code);
    void set_castling(std::uint8_t rights);

    // Each square: 0 empty, else the piece_kind with 8 added for Black's.
    std::array<std::uint8_t, 64> board_{};
    // The same pieces as sets of squares (square s is bit s): White's and Black's, and those of
    // each kind from pawn to king, so that a king's safety is asked of a few lines at once.
    std::array<std::uint64_t, 2> by_side_{};
    std::array<std::uint64_t, 6> by_kind_{};
    // The key but for its en passant part, which depends on the pawns beside: kept as the
    // position changes, so that a book's positions cost no look at every square.
    std::uint64_t key_without_en_passant_ = 0;
    side to_move_ = side::white;
    std::uint8_t castling_ = 0;
    std::int8_t en_passant_file_ = -1;
    // The kings' squares, White's and Black's (-1 for none, in a FEN without one).
    std::array<std::int8_t, 2> kings_{-1, -1};
};

// The positions along a walk's line, kept by depth as a walk enters each entry (walk_tally):
// the position before the first move at depth 0, and after each move its line has played. Below
// a move the rules refuse nothing is played until the walk is back at that move's depth or above.
class line_positions {
public:
    enum class outcome { played, refused, under_refused };

    line_positions() { positions_[0] = chess_position::start(); }
    // Plays the move of the entry entered at `depth` on the position its line has reached there.
    outcome play(int depth, const chess_move& move);
    // The position before the move at `depth`; after it at `depth` + 1, once played.
    const chess_position& at(int depth) const { return positions_[static_cast<std::size_t>(depth)]; }
    // Its key, worked out once for all the moves played from it.
    std::uint64_t key_at(int depth);

private:
    std::array<chess_position, MAX_PLIES + 1> positions_;
    std::array<std::uint64_t, MAX_PLIES + 1> keys_{};
    std::array<bool, MAX_PLIES + 1> key_known_{};
    int refused_depth_ = -1;
};

}  // namespace varline
