// make_legal_book: writes an ABK book of random legal lines, for the Polyglot book's benchmark
// (bench/polyglot), whose books must be played by the rules, unlike make_book's random squares.
//
//   make_legal_book BOOK.abk [WIDE [TAIL [SEED]]]
//
// The tree has three answers to every move for the first WIDE plies (default 11), then a line
// of TAIL single moves (default 12) under each: 3^WIDE lines, about 3^WIDE x (TAIL + 1.5)
// entries, 2.4 million by default. Moves are drawn at random among those the rules allow (a
// line ends early at mate or stalemate); every entry has figures, a priority and games that add
// up, so that the weights are worked out as for a real book. Entries are laid out from 900 in
// pre-order, answers before alternatives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chess_position.h"

namespace {

using varline::chess_move;
using varline::chess_position;
using varline::move_verdict;

constexpr std::size_t ENTRY_SIZE = 28;
constexpr std::int32_t ROOT_ENTRY = 900;

struct generator {
    std::mt19937_64 random;
    int wide;
    int tail;
    std::vector<std::uint8_t> book = std::vector<std::uint8_t>(ROOT_ENTRY * ENTRY_SIZE, 0);

    void put_int32(std::size_t offset, std::int32_t value) {
        for (int byte = 0; byte < 4; ++byte)
            book[offset + static_cast<std::size_t>(byte)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * byte));
    }

    // Up to `count` different legal moves, drawn by trying random squares of the side to move's
    // pieces: a few microseconds a move, where listing them all would take tens.
    std::vector<chess_move> draw_moves(const chess_position& position, int count) {
        std::vector<int> pieces;
        for (int square = 0; square < 64; ++square) {
            const varline::piece found = position.piece_at(square);
            if (found.kind != varline::piece_kind::none && found.colour == position.to_move()) pieces.push_back(square);
        }
        std::vector<chess_move> moves;
        for (int tries = 0; tries < 4000 && static_cast<int>(moves.size()) < count; ++tries) {
            const int from = pieces[random() % pieces.size()];
            const int to = static_cast<int>(random() % 64);
            const bool last_rank = to / 8 == 0 || to / 8 == 7;
            const char promotion =
                position.piece_at(from).kind == varline::piece_kind::pawn && last_rank ? "QRBN"[random() % 4] : '\0';
            const chess_move move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), promotion};
            bool again = false;
            for (const chess_move& drawn : moves) again |= drawn.from_square == from && drawn.to_square == to;
            chess_position after = position;
            if (!again && after.play(move) == move_verdict::legal) moves.push_back(move);
        }
        if (moves.empty()) {
            // Few moves, or none: take them from the whole list.
            for (const chess_move& move : position.legal_moves()) {
                if (static_cast<int>(moves.size()) == count) break;
                moves.push_back(move);
            }
        }
        return moves;
    }

    // Writes the moves at `position` and everything below them, pre-order, at the book's end.
    void grow(const chess_position& position, int depth) {
        const int answers = depth < wide ? 3 : depth < wide + tail ? 1 : 0;
        if (answers == 0) return;
        const std::vector<chess_move> moves = draw_moves(position, answers);
        std::size_t previous = 0;
        for (const chess_move& move : moves) {
            const std::size_t index = book.size() / ENTRY_SIZE;
            if (previous) put_int32(previous * ENTRY_SIZE + 24, static_cast<std::int32_t>(index));
            previous = index;
            book.resize(book.size() + ENTRY_SIZE, 0);
            const std::size_t at = index * ENTRY_SIZE;
            book[at] = move.from_square;
            book[at + 1] = move.to_square;
            // The book's promotion codes: 1..4 rook, knight, bishop, queen.
            const std::string codes = "RNBQ";
            book[at + 2] = move.promotion ? static_cast<std::uint8_t>(codes.find(move.promotion) + 1) : 0;
            book[at + 3] = static_cast<std::uint8_t>(random() % 8);  // 0: a move the author left unranked
            const std::int32_t games = static_cast<std::int32_t>(random() % 1000);
            const std::int32_t won = games ? static_cast<std::int32_t>(random() % (games + 1)) : 0;
            const std::int32_t lost = games - won ? static_cast<std::int32_t>(random() % (games - won + 1)) : 0;
            put_int32(at + 4, games);
            put_int32(at + 8, won);
            put_int32(at + 12, lost);
            put_int32(at + 20, -1);
            put_int32(at + 24, -1);
            chess_position after = position;
            after.play(move);
            const std::size_t before_answers = book.size();
            grow(after, depth + 1);
            if (book.size() > before_answers) put_int32(at + 20, static_cast<std::int32_t>(index + 1));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_legal_book BOOK.abk [WIDE [TAIL [SEED]]]\n");
        return 2;
    }
    generator book{std::mt19937_64(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1),
                   argc > 2 ? std::atoi(argv[2]) : 11, argc > 3 ? std::atoi(argv[3]) : 12};
    book.grow(chess_position::start(), 0);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(book.book.data(), 1, book.book.size(), file) != book.book.size() || std::fclose(file)) {
        std::fprintf(stderr, "make_legal_book: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu entries\n", book.book.size() / ENTRY_SIZE);
    return 0;
}
