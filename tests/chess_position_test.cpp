#include "chess_position.h"
#include "polyglot_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varline {
namespace {

// "e2e4", "e7e8Q": the move in the coordinate form out.pgn writes.
chess_move coordinate_move(const std::string& text) {
    const auto square = [&](std::size_t at) {
        return static_cast<std::uint8_t>((text[at] - 'a') + 8 * (text[at + 1] - '1'));
    };
    return {square(0), square(2), text.size() > 4 ? text[4] : '\0'};
}

chess_position after(const std::vector<std::string>& moves, chess_position position = chess_position::start()) {
    for (const std::string& move : moves) {
        EXPECT_EQ(position.play(coordinate_move(move)), move_verdict::legal) << move;
    }
    return position;
}

chess_position from_fen(const char* fen) {
    const std::optional<chess_position> position = chess_position::from_fen(fen);
    EXPECT_TRUE(position) << fen;
    return position ? *position : chess_position::start();
}

// The positions and keys that the format's description lists (book_format.html), each reached
// both by its moves and from its FEN.
TEST(PolyglotKey, IsThePublishedKeyOfEachTestPosition) {
    const struct {
        std::vector<std::string> moves;
        const char* fen;
        std::uint64_t key;
    } cases[] = {
        {{}, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9c},
        {{"e2e4"}, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823c9b50fd114196},
        {{"e2e4", "d7d5"}, "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", 0x0756b94461c50fb0},
        {{"e2e4", "d7d5", "e4e5"}, "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662fafb965db29d4},
        {{"e2e4", "d7d5", "e4e5", "f7f5"},
         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
         0x22a48b5a8e47ff78},
        {{"e2e4", "d7d5", "e4e5", "f7f5", "e1e2"},
         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3",
         0x652a607ca3f242c1},
        {{"e2e4", "d7d5", "e4e5", "f7f5", "e1e2", "e8f7"},
         "rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4",
         0x00fdd303c946bdd9},
        {{"a2a4", "b7b5", "h2h4", "b5b4", "c2c4"},
         "rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3",
         0x3c8123ea7b067637},
        {{"a2a4", "b7b5", "h2h4", "b5b4", "c2c4", "b4c3", "a1a3"},
         "rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4",
         0x5c3f9b829b279560},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(after(c.moves).polyglot_key(), c.key) << c.fen;
        EXPECT_EQ(from_fen(c.fen).polyglot_key(), c.key) << c.fen;
    }
}

TEST(CastlingRights, AreLostByAKingMoveARookMoveAndARookTakenOnItsSquare) {
    const struct {
        const char* name;
        const char* fen;
        std::vector<std::string> moves;
        std::uint8_t rights_left;
    } cases[] = {
        {"white king moves", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", {"e1f1"}, BLACK_SHORT | BLACK_LONG},
        {"white king castles short", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", {"e1g1"}, BLACK_SHORT | BLACK_LONG},
        {"black king castles long", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", {"e8c8"}, WHITE_SHORT | WHITE_LONG},
        {"h1 rook moves", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", {"h1h2"}, WHITE_LONG | BLACK_SHORT | BLACK_LONG},
        {"a8 rook moves", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", {"a8b8"}, WHITE_SHORT | WHITE_LONG | BLACK_SHORT},
        {"rook goes and comes back",
         "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -",
         {"a1a2", "a8a7", "a2a1"},
         WHITE_SHORT | BLACK_SHORT},
        {"h8 rook taken on its square", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", {"h1h8"}, WHITE_LONG | BLACK_LONG},
        {"a1 rook taken on its square",
         "r3k2r/8/8/8/8/8/1b6/R3K2R b KQkq -",
         {"b2a1"},
         WHITE_SHORT | BLACK_SHORT | BLACK_LONG},
    };
    for (const auto& c : cases) EXPECT_EQ(after(c.moves, from_fen(c.fen)).castling_rights(), c.rights_left) << c.name;
}

TEST(Castling, IsRefusedOutOfThroughAndIntoCheckAndWithoutItsRightOrPath) {
    const struct {
        const char* fen;
        const char* move;
        move_verdict verdict;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1g1", move_verdict::legal},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1c1", move_verdict::legal},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq -", "e1g1", move_verdict::not_a_move},             // right lost
        {"r3k2r/8/8/8/8/8/8/R4K1R w KQkq -", "f1h1", move_verdict::not_a_move},            // not the king's square
        {"r3k2r/8/8/8/8/8/8/RN2K1NR w KQkq -", "e1g1", move_verdict::not_a_move},          // g1 taken
        {"r3k2r/8/8/8/8/8/8/RN2K2R w KQkq -", "e1c1", move_verdict::not_a_move},           // b1 taken
        {"r3k2r/8/8/8/8/8/8/R3K3 w KQkq -", "e1g1", move_verdict::not_a_move},             // no rook
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1h1", move_verdict::not_a_move},            // king takes own rook
        {"r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq -", "e1g1", move_verdict::king_left_in_check},  // out of check
        {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq -", "e1g1", move_verdict::king_left_in_check},  // through f1
        {"r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq -", "e1g1", move_verdict::king_left_in_check},  // into g1
        {"r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq -", "e1c1", move_verdict::legal},               // b1 attacked: no matter
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8g8", move_verdict::legal},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8c8", move_verdict::legal},
    };
    for (const auto& c : cases) {
        chess_position position = from_fen(c.fen);
        EXPECT_EQ(position.play(coordinate_move(c.move)), c.verdict) << c.fen << " " << c.move;
    }
    // The rook comes along.
    const chess_position castled = after({"e1c1"}, from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"));
    EXPECT_EQ(castled.piece_at(3).kind, piece_kind::rook);
    EXPECT_EQ(castled.piece_at(0).kind, piece_kind::none);
    EXPECT_EQ(castled.piece_at(2).kind, piece_kind::king);
}

TEST(PolyglotMove, EncodesCastlingAsTheKingTakingItsRookAndPromotionsByPiece) {
    const chess_position castling = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
    const auto encoded = [](int from, int to, int promotion) {
        return static_cast<std::uint16_t>(to | from << 6 | promotion << 12);
    };
    EXPECT_EQ(castling.polyglot_move(coordinate_move("e1g1")), encoded(4, 7, 0));
    EXPECT_EQ(castling.polyglot_move(coordinate_move("e1c1")), encoded(4, 0, 0));
    EXPECT_EQ(castling.polyglot_move(coordinate_move("e1f1")), encoded(4, 5, 0));
    EXPECT_EQ(from_fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq -").polyglot_move(coordinate_move("e8c8")), encoded(60, 56, 0));
    const chess_position promoting = from_fen("4k3/1P6/8/8/8/8/8/4K3 w - -");
    const struct {
        const char* move;
        int code;
    } promotions[] = {{"b7b8N", 1}, {"b7b8B", 2}, {"b7b8R", 3}, {"b7b8Q", 4}};
    for (const auto& p : promotions)
        EXPECT_EQ(promoting.polyglot_move(coordinate_move(p.move)), encoded(49, 57, p.code));
}

TEST(EnPassant, CountsInTheKeyOnlyWithAPawnBesideEvenAPinnedOne) {
    // Each push against the same placement without a pawn that just advanced two squares.
    const struct {
        const char* name;
        const char* fen;
        const char* push;
        const char* placed;
        bool counted;
    } cases[] = {
        {"pawn beside", "4k3/8/8/8/3p4/8/4P3/4K3 w - -", "e2e4", "4k3/8/8/8/3pP3/8/8/4K3 b - -", true},
        {"pawn on the other side", "4k3/8/8/8/5p2/8/4P3/4K3 w - -", "e2e4", "4k3/8/8/8/4Pp2/8/8/4K3 b - -", true},
        {"no pawn beside", "4k3/8/8/8/8/3p4/4P3/4K3 w - -", "e2e4", "4k3/8/8/8/4P3/3p4/8/4K3 b - -", false},
        {"a knight beside", "4k3/8/8/8/3n4/8/4P3/4K3 w - -", "e2e4", "4k3/8/8/8/3nP3/8/8/4K3 b - -", false},
        {"own pawn beside", "4k3/8/8/8/3P4/8/4P3/4K3 w - -", "e2e4", "4k3/8/8/8/3PP3/8/8/4K3 b - -", false},
        {"on the a file", "4k3/8/8/8/1p6/8/P7/4K3 w - -", "a2a4", "4k3/8/8/8/Pp6/8/8/4K3 b - -", true},
        {"black's push", "4k3/4p3/8/5P2/8/8/8/4K3 b - -", "e7e5", "4k3/8/8/4pP2/8/8/8/4K3 w - -", true},
        // The d4 pawn may not take: the rook on a4 would then check its king.
        {"capturer pinned", "8/8/8/8/R2p3k/8/4P3/K7 w - -", "e2e4", "8/8/8/8/R2pP2k/8/8/K7 b - -", true},
    };
    for (const auto& c : cases) {
        chess_position pushed = from_fen(c.fen);
        ASSERT_EQ(pushed.play(coordinate_move(c.push)), move_verdict::legal) << c.name;
        EXPECT_EQ(pushed.polyglot_key() != from_fen(c.placed).polyglot_key(), c.counted) << c.name;
    }
    chess_position pinned = from_fen("8/8/8/8/R2pP2k/8/8/K7 b - e3");
    EXPECT_EQ(pinned.play(coordinate_move("d4e3")), move_verdict::king_left_in_check);
}

TEST(EnPassant, TakesThePawnOnlyRightAfterItsPush) {
    chess_position position = after({"e2e4", "a7a6", "e4e5", "d7d5"});
    chess_position later = position;
    EXPECT_EQ(chess_position(position).play(coordinate_move("e5f6")), move_verdict::not_a_move);
    EXPECT_EQ(position.play(coordinate_move("e5d6")), move_verdict::legal);
    EXPECT_EQ(position.piece_at(35).kind, piece_kind::none);  // d5 emptied
    EXPECT_EQ(position.piece_at(43).kind, piece_kind::pawn);  // d6
    // One move later the right is gone.
    later = after({"h2h3", "h7h6"}, later);
    EXPECT_EQ(later.play(coordinate_move("e5d6")), move_verdict::not_a_move);
}

TEST(Promotion, OnlyOnTheLastRankAndAlwaysThere) {
    const struct {
        const char* fen;
        const char* move;
        move_verdict verdict;
        piece_kind becomes;
    } cases[] = {
        {"4k3/1P6/8/8/8/8/8/4K3 w - -", "b7b8Q", move_verdict::legal, piece_kind::queen},
        {"4k3/1P6/8/8/8/8/8/4K3 w - -", "b7b8R", move_verdict::legal, piece_kind::rook},
        {"4k3/1P6/8/8/8/8/8/4K3 w - -", "b7b8B", move_verdict::legal, piece_kind::bishop},
        {"4k3/1P6/8/8/8/8/8/4K3 w - -", "b7b8N", move_verdict::legal, piece_kind::knight},
        {"1r2k3/P7/8/8/8/8/8/4K3 w - -", "a7b8N", move_verdict::legal, piece_kind::knight},  // by taking
        {"4k3/1P6/8/8/8/8/8/4K3 w - -", "b7b8", move_verdict::not_a_move, piece_kind::none},
        {"4k3/8/1P6/8/8/8/8/4K3 w - -", "b6b7Q", move_verdict::not_a_move, piece_kind::none},
        {"4k3/8/8/8/8/8/8/1R2K3 w - -", "b1b8Q", move_verdict::not_a_move, piece_kind::none},  // a rook
        {"4k3/8/8/8/8/8/1p6/4K3 b - -", "b2b1Q", move_verdict::legal, piece_kind::queen},
        {"4k3/8/8/8/8/8/1p6/4K3 b - -", "b2b1N", move_verdict::legal, piece_kind::knight},
    };
    for (const auto& c : cases) {
        chess_position position = from_fen(c.fen);
        const chess_move move = coordinate_move(c.move);
        EXPECT_EQ(position.play(move), c.verdict) << c.fen << " " << c.move;
        if (c.verdict == move_verdict::legal) {
            EXPECT_EQ(position.piece_at(move.to_square).kind, c.becomes) << c.move;
        }
    }
    // The book's codes, both signs: 1..4 rook, knight, bishop, queen.
    EXPECT_EQ(board_move({49, 57, 4}).promotion, 'Q');
    EXPECT_EQ(board_move({49, 57, 254}).promotion, 'N');
    EXPECT_EQ(board_move({49, 57, 9}).promotion, '\0');
}

TEST(Check, MovesIntoOrLeavingCheckAreRefusedAndMateLeavesNone) {
    // Fool's mate: White is in check with no move.
    const chess_position mate = after({"f2f3", "e7e5", "g2g4", "d8h4"});
    EXPECT_TRUE(mate.in_check());
    EXPECT_TRUE(mate.legal_moves().empty());
    chess_position still_mate = mate;
    EXPECT_EQ(still_mate.play(coordinate_move("e1f2")), move_verdict::king_left_in_check);
    // Check by the rook on h1: only the king's three steps off its rank answer it.
    const chess_position check = from_fen("4k3/8/8/8/8/8/8/4K2r w - -");
    EXPECT_TRUE(check.in_check());
    EXPECT_EQ(check.legal_moves().size(), 3u);
    chess_position ignored = check;
    EXPECT_EQ(ignored.play(coordinate_move("e1f1")), move_verdict::king_left_in_check);
    EXPECT_EQ(ignored.play(coordinate_move("e1d1")), move_verdict::king_left_in_check);
    // A king may not step into check, nor a pinned piece leave its line.
    chess_position king = from_fen("4k3/8/8/8/8/8/r7/4K3 w - -");
    EXPECT_EQ(king.play(coordinate_move("e1e2")), move_verdict::king_left_in_check);
    chess_position pinned = from_fen("4k3/4r3/8/8/8/8/4N3/4K3 w - -");
    EXPECT_EQ(pinned.play(coordinate_move("e2c3")), move_verdict::king_left_in_check);
    // Stalemate: no move, no check.
    const chess_position stalemate = from_fen("7k/5Q2/6K1/8/8/8/8/8 b - -");
    EXPECT_FALSE(stalemate.in_check());
    EXPECT_TRUE(stalemate.legal_moves().empty());
}

// Check after each way a move can give it, and after moves that give none though they come near.
TEST(Check, IsKnownAfterEachWayOfGivingIt) {
    const struct {
        const char* fen;
        const char* move;
        bool check;
    } cases[] = {
        {"4k3/8/8/8/4N3/8/8/4K3 w - -", "e4d6", true},     // the piece moved
        {"4k3/8/8/8/4N3/8/8/4K3 w - -", "e4c5", false},    // near, but not onto it
        {"4k3/8/8/8/8/8/4B3/4R1K1 w - -", "e2d3", true},   // the rook behind uncovered
        {"4k3/8/8/8/8/8/4B3/4R1K1 w - -", "g1h1", false},  // the bishop still between
        {"7k/8/8/8/8/2N5/8/B3K3 w - -", "c3e4", true},     // the bishop behind uncovered
        {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8Q", true},     // the piece promoted to
        {"k7/4P3/8/8/8/8/8/4K3 w - -", "e7e8N", false},    // a piece that does not reach
        {"8/8/8/k1pP3R/8/8/8/4K3 w - c6", "d5c6", true},   // both pawns gone from the rank
        {"5k2/8/8/8/8/8/8/4K2R w K -", "e1g1", true},      // the rook that castled
        {"4k3/8/8/8/8/8/8/R3K3 w Q -", "e1c1", false},     // the rook on d1, off the file
        {"4k3/8/8/8/8/8/4K3/4R3 w - -", "e2d2", true},     // the king uncovered the rook
    };
    for (const auto& c : cases) {
        chess_position position = from_fen(c.fen);
        ASSERT_EQ(position.play(coordinate_move(c.move)), move_verdict::legal) << c.fen << " " << c.move;
        EXPECT_EQ(position.in_check(), c.check) << c.fen << " " << c.move;
    }
}

TEST(BookMoves, OffTheBoardOrNotThePiecesMoveAreRefused) {
    const struct {
        book_move move;
        move_verdict verdict;
    } cases[] = {
        {{12, 28, 0}, move_verdict::legal},        // e2e4
        {{12, 28, 9}, move_verdict::legal},        // a code outside the table is no promotion
        {{12, 28, 4}, move_verdict::not_a_move},   // a promotion of a pawn far from the last rank
        {{255, 255, 0}, move_verdict::off_board},  // a silent entry
        {{12, 64, 0}, move_verdict::off_board},    // rank 9
        {{28, 36, 0}, move_verdict::not_a_move},   // no piece on e4
        {{52, 44, 0}, move_verdict::not_a_move},   // Black's pawn, White to move
        {{12, 36, 0}, move_verdict::not_a_move},   // three squares
        {{1, 11, 0}, move_verdict::not_a_move},    // knight onto its own pawn
        {{2, 20, 0}, move_verdict::not_a_move},    // bishop through its pawn
        {{6, 21, 0}, move_verdict::legal},         // Nf3
    };
    for (const auto& c : cases) {
        chess_position position = chess_position::start();
        EXPECT_EQ(position.play(board_move(c.move)), c.verdict)
            << int(c.move.from_square) << "-" << int(c.move.to_square) << "/" << int(c.move.promotion);
    }
}

// The key as the format's description words it, from the position's squares and fields: the
// position keeps its key as it changes, which this holds to the description at every step.
std::uint64_t described_key(const chess_position& position) {
    std::uint64_t key = 0;
    for (int square = 0; square < 64; ++square) {
        const piece found = position.piece_at(square);
        if (found.kind == piece_kind::none) continue;
        const int kind_of_piece = 2 * (static_cast<int>(found.kind) - 1) + (found.colour == side::white ? 1 : 0);
        key ^= POLYGLOT_NUMBERS[64 * kind_of_piece + square];
    }
    for (int right = 0; right < 4; ++right) {
        if (position.castling_rights() & (1 << right)) key ^= POLYGLOT_NUMBERS[768 + right];
    }
    const int file = position.en_passant_file();
    if (file >= 0) {
        const bool white = position.to_move() == side::white;
        const int rank = white ? 4 : 3;
        for (const int beside : {file - 1, file + 1}) {
            if (beside < 0 || beside > 7) continue;
            const piece pawn = position.piece_at(rank * 8 + beside);
            if (pawn.kind == piece_kind::pawn && pawn.colour == position.to_move()) {
                key ^= POLYGLOT_NUMBERS[772 + file];
                break;
            }
        }
    }
    if (position.to_move() == side::white) key ^= POLYGLOT_NUMBERS[780];
    return key;
}

std::uint64_t perft(const chess_position& position, int depth, int& keys_wrong) {
    if (position.polyglot_key() != described_key(position)) ++keys_wrong;
    const std::vector<chess_move> moves = position.legal_moves();
    if (depth == 1) return moves.size();
    std::uint64_t nodes = 0;
    for (const chess_move& move : moves) {
        chess_position next = position;
        next.play(move);
        nodes += perft(next, depth - 1, keys_wrong);
    }
    return nodes;
}

// The published move counts of positions rich in checks, castling, en passant and promotions,
// every position on the way keyed as the description says.
TEST(Perft, CountsThePublishedNumberOfLines) {
    const struct {
        const char* fen;
        int depth;
        std::uint64_t nodes;
    } cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", 4, 197281},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 3, 97862},  // "kiwipete"
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -", 5, 674624},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq -", 3, 9467},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ -", 3, 62379},
    };
    for (const auto& c : cases) {
        int keys_wrong = 0;
        EXPECT_EQ(perft(from_fen(c.fen), c.depth, keys_wrong), c.nodes) << c.fen;
        EXPECT_EQ(keys_wrong, 0) << c.fen;
    }
}

TEST(Fen, RefusesTextThatIsNoPosition) {
    for (const char* fen : {"", "8/8/8/8/8/8/8/8 w - -", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq -",
                            "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
                            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkz -",
                            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4"}) {
        EXPECT_FALSE(chess_position::from_fen(fen)) << fen;
    }
}

}  // namespace
}  // namespace varline
