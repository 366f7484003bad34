// The rules of chess as far as a book's moves need them, and the Polyglot key.
#include "chess_position.h"

#include <cstdlib>

#include "polyglot_numbers.h"

namespace varline {

namespace {

constexpr std::uint8_t BLACK_PIECE = 8;

constexpr int file_of(int square) { return square & 7; }
constexpr int rank_of(int square) { return square >> 3; }
constexpr int square_at(int file, int rank) { return rank * 8 + file; }
constexpr bool on_board(int file, int rank) { return file >= 0 && file < 8 && rank >= 0 && rank < 8; }

constexpr std::uint8_t code_of(piece_kind kind, side colour) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + (colour == side::black ? BLACK_PIECE : 0));
}
constexpr side other(side colour) { return colour == side::white ? side::black : side::white; }

// The corners and the kings' squares, and the rights that a move from or to each one ends.
constexpr int A1 = 0, E1 = 4, H1 = 7, A8 = 56, E8 = 60, H8 = 63;
constexpr std::uint8_t rights_ended_at(int square) {
    return square == A1   ? WHITE_LONG
           : square == H1 ? WHITE_SHORT
           : square == E1 ? WHITE_SHORT | WHITE_LONG
           : square == A8 ? BLACK_LONG
           : square == H8 ? BLACK_SHORT
           : square == E8 ? BLACK_SHORT | BLACK_LONG
                          : 0;
}
// The rights a move from or to each square keeps: all but those it ends, looked up by every move.
constexpr std::array<std::uint8_t, 64> rights_kept_at_every_square() {
    std::array<std::uint8_t, 64> kept{};
    for (int square = 0; square < 64; ++square)
        kept[static_cast<std::size_t>(square)] = static_cast<std::uint8_t>(15 & ~rights_ended_at(square));
    return kept;
}
constexpr std::array<std::uint8_t, 64> RIGHTS_KEPT_AT = rights_kept_at_every_square();

struct step {
    int file;
    int rank;
};
constexpr step KNIGHT_STEPS[8] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr step KING_STEPS[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr step ROOK_STEPS[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
constexpr step BISHOP_STEPS[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

piece_kind promotion_kind(char letter) {
    switch (letter) {
        case 'Q':
            return piece_kind::queen;
        case 'R':
            return piece_kind::rook;
        case 'B':
            return piece_kind::bishop;
        case 'N':
            return piece_kind::knight;
        default:
            return piece_kind::none;
    }
}

// A FEN letter's piece, or none.
std::optional<piece> fen_piece(char letter) {
    const bool black = letter >= 'a' && letter <= 'z';
    const char upper = black ? static_cast<char>(letter - 'a' + 'A') : letter;
    const piece_kind kind = upper == 'P' ? piece_kind::pawn : upper == 'K' ? piece_kind::king : promotion_kind(upper);
    if (kind == piece_kind::none) return std::nullopt;
    return piece{kind, black ? side::black : side::white};
}

}  // namespace

chess_move board_move(const book_move& move) {
    return {move.from_square, move.to_square, promotion_letter(move.promotion)};
}

chess_position chess_position::start() { return *from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"); }

std::optional<chess_position> chess_position::from_fen(std::string_view fen) {
    chess_position position;
    std::size_t at = 0;
    // The placement, from a8 along each rank, rank 8 first.
    int file = 0, rank = 7;
    for (; at < fen.size() && fen[at] != ' '; ++at) {
        const char letter = fen[at];
        if (letter == '/') {
            if (file != 8 || rank == 0) return std::nullopt;
            file = 0;
            --rank;
        } else if (letter >= '1' && letter <= '8') {
            file += letter - '0';
            if (file > 8) return std::nullopt;
        } else {
            const std::optional<piece> found = fen_piece(letter);
            if (!found || file >= 8) return std::nullopt;
            position.set_square(square_at(file++, rank), code_of(found->kind, found->colour));
        }
    }
    if (file != 8 || rank != 0) return std::nullopt;
    const auto field = [&]() {
        while (at < fen.size() && fen[at] == ' ') ++at;
        const std::size_t begin = at;
        while (at < fen.size() && fen[at] != ' ') ++at;
        return fen.substr(begin, at - begin);
    };
    const std::string_view turn = field();
    if (turn != "w" && turn != "b") return std::nullopt;
    position.to_move_ = turn == "w" ? side::white : side::black;
    if (position.to_move_ == side::white) position.key_without_en_passant_ ^= POLYGLOT_NUMBERS[POLYGLOT_TURN_OFFSET];
    const std::string_view castling = field();
    std::uint8_t rights = 0;
    if (castling != "-") {
        for (const char letter : castling) {
            const std::uint8_t right = letter == 'K'   ? WHITE_SHORT
                                       : letter == 'Q' ? WHITE_LONG
                                       : letter == 'k' ? BLACK_SHORT
                                       : letter == 'q' ? BLACK_LONG
                                                       : 0;
            if (right == 0) return std::nullopt;
            rights |= right;
        }
    }
    position.set_castling(rights);
    const std::string_view en_passant = field();
    if (en_passant != "-") {
        const int target_rank = position.to_move_ == side::white ? 6 : 3;
        if (en_passant.size() != 2 || en_passant[0] < 'a' || en_passant[0] > 'h' ||
            en_passant[1] != '0' + target_rank) {
            return std::nullopt;
        }
        position.en_passant_file_ = static_cast<std::int8_t>(en_passant[0] - 'a');
    }
    if (position.king_square(side::white) < 0 || position.king_square(side::black) < 0) return std::nullopt;
    return position;
}

piece chess_position::piece_at(int square) const {
    const std::uint8_t code = board_[static_cast<std::size_t>(square)];
    if (code == 0) return {};
    return {static_cast<piece_kind>(code & 7), code & BLACK_PIECE ? side::black : side::white};
}

// Where a piece's 64 numbers start in the key, by its code: Black pawn 0, White pawn 1, Black
// knight 2, ..., White king 11, 64 numbers each.
constexpr std::array<std::uint16_t, 16> key_numbers_of_every_code() {
    std::array<std::uint16_t, 16> first{};
    for (std::uint8_t code = 0; code < 16; ++code) {
        const int kind = code & 7;
        if (kind == 0 || kind > 6) continue;
        first[code] = static_cast<std::uint16_t>(
            POLYGLOT_PIECE_OFFSET + 64 * static_cast<std::size_t>(2 * (kind - 1) + (code & BLACK_PIECE ? 0 : 1)));
    }
    return first;
}
constexpr std::array<std::uint16_t, 16> KEY_NUMBERS_OF_CODE = key_numbers_of_every_code();

static std::uint64_t piece_number(std::uint8_t code, int square) {
    return POLYGLOT_NUMBERS[KEY_NUMBERS_OF_CODE[code] + static_cast<std::size_t>(square)];
}

void chess_position::set_square(int square, std::uint8_t code) {
    std::uint8_t& on_square = board_[static_cast<std::size_t>(square)];
    const std::uint64_t bit = std::uint64_t{1} << square;
    if (on_square != 0) {
        key_without_en_passant_ ^= piece_number(on_square, square);
        by_side_[on_square >> 3] &= ~bit;
        by_kind_[(on_square & 7u) - 1] &= ~bit;
    }
    on_square = code;
    if (code == 0) return;
    key_without_en_passant_ ^= piece_number(code, square);
    by_side_[code >> 3] |= bit;
    by_kind_[(code & 7u) - 1] |= bit;
    if ((code & 7) == static_cast<std::uint8_t>(piece_kind::king)) {
        kings_[code & BLACK_PIECE ? 1 : 0] = static_cast<std::int8_t>(square);
    }
}

void chess_position::set_castling(std::uint8_t rights) {
    for (std::size_t right = 0; right < 4; ++right) {
        if ((castling_ ^ rights) & (1u << right))
            key_without_en_passant_ ^= POLYGLOT_NUMBERS[POLYGLOT_CASTLING_OFFSET + right];
    }
    castling_ = rights;
}

namespace {

// The lines from a square, as SQUARE_ATTACKS orders them (east, north, west, south, north-east,
// north-west, south-west, south-east), each by its step in square numbers: along a line that
// steps up the nearest piece is the set's lowest bit, along the others its highest.
constexpr int LINE_STEPS[8] = {1, 8, -1, -8, 9, 7, -9, -7};

// What attacks a square, as sets of squares worked out once for every square: where a knight, a
// king or a pawn of each side attacks it from, and the squares along each of its eight lines,
// nearest first. Every book move asks whether a king is attacked, so this is the rules' hot path.
struct square_attacks {
    std::uint64_t knights = 0;
    std::uint64_t kings = 0;
    std::uint64_t pawns[2] = {};  // a White pawn's squares, then a Black pawn's
    std::uint64_t lines[8] = {};
    std::uint64_t straight = 0;  // the first four lines
    std::uint64_t diagonal = 0;  // the last four
};

std::array<square_attacks, 64> attacks_of_every_square() {
    std::array<square_attacks, 64> table{};
    const auto bit = [](int file, int rank) { return std::uint64_t{1} << square_at(file, rank); };
    for (int square = 0; square < 64; ++square) {
        square_attacks& attacks = table[static_cast<std::size_t>(square)];
        const int file = file_of(square), rank = rank_of(square);
        for (const step s : KNIGHT_STEPS) {
            if (on_board(file + s.file, rank + s.rank)) attacks.knights |= bit(file + s.file, rank + s.rank);
        }
        for (const step s : KING_STEPS) {
            if (on_board(file + s.file, rank + s.rank)) attacks.kings |= bit(file + s.file, rank + s.rank);
        }
        // A pawn takes towards the side it advances to, so it attacks from the other way.
        for (const int across : {-1, 1}) {
            if (on_board(file + across, rank - 1)) attacks.pawns[0] |= bit(file + across, rank - 1);
            if (on_board(file + across, rank + 1)) attacks.pawns[1] |= bit(file + across, rank + 1);
        }
        for (std::size_t line = 0; line < 8; ++line) {
            const step s = line < 4 ? ROOK_STEPS[line] : BISHOP_STEPS[line - 4];
            for (int f = file + s.file, r = rank + s.rank; on_board(f, r); f += s.file, r += s.rank) {
                attacks.lines[line] |= bit(f, r);
            }
            (line < 4 ? attacks.straight : attacks.diagonal) |= attacks.lines[line];
        }
    }
    return table;
}

const std::array<square_attacks, 64> SQUARE_ATTACKS = attacks_of_every_square();

// For each square, which of its lines leads to each other square: 8 for none.
std::array<std::array<std::uint8_t, 64>, 64> lines_towards_every_square() {
    std::array<std::array<std::uint8_t, 64>, 64> towards{};
    for (std::size_t from = 0; from < 64; ++from) {
        for (std::size_t to = 0; to < 64; ++to) {
            std::uint8_t line = 0;
            while (line < 8 && !(SQUARE_ATTACKS[from].lines[line] >> to & 1)) ++line;
            towards[from][to] = line;
        }
    }
    return towards;
}

const std::array<std::array<std::uint8_t, 64>, 64> LINE_TOWARDS = lines_towards_every_square();

int lowest_square(std::uint64_t squares) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(squares);
#else
    int square = 0;
    while (!(squares >> square & 1)) ++square;
    return square;
#endif
}

int highest_square(std::uint64_t squares) {
#if defined(__GNUC__) || defined(__clang__)
    return 63 - __builtin_clzll(squares);
#else
    int square = 63;
    while (!(squares >> square & 1)) --square;
    return square;
#endif
}

// Whether a piece of `sliders` stands first along one of the lines [first, first + 4) from the
// square, nothing of `occupied` between.
bool slides_to(const square_attacks& attacks, std::size_t first, std::uint64_t sliders, std::uint64_t occupied) {
    for (std::size_t line = first; line < first + 4; ++line) {
        if (!(attacks.lines[line] & sliders)) continue;
        const std::uint64_t on_line = attacks.lines[line] & occupied;
        const int nearest = LINE_STEPS[line] > 0 ? lowest_square(on_line) : highest_square(on_line);
        if (sliders >> nearest & 1) return true;
    }
    return false;
}

// The squares strictly between two along a line from the first that holds the second: the line
// from the second on is the rest of the first's.
std::uint64_t squares_between(int from, int to, std::size_t line) {
    return SQUARE_ATTACKS[static_cast<std::size_t>(from)].lines[line] &
           ~SQUARE_ATTACKS[static_cast<std::size_t>(to)].lines[line] & ~(std::uint64_t{1} << to);
}

}  // namespace

bool chess_position::attacked(int square, side by) const {
    const square_attacks& attacks = SQUARE_ATTACKS[static_cast<std::size_t>(square)];
    if (attacks.knights & pieces(piece_kind::knight, by)) return true;
    if (attacks.kings & pieces(piece_kind::king, by)) return true;
    if (attacks.pawns[by == side::white ? 0 : 1] & pieces(piece_kind::pawn, by)) return true;
    const std::uint64_t queens = pieces(piece_kind::queen, by);
    const std::uint64_t straight = pieces(piece_kind::rook, by) | queens;
    const std::uint64_t diagonal = pieces(piece_kind::bishop, by) | queens;
    return ((attacks.straight & straight) && slides_to(attacks, 0, straight, occupied())) ||
           ((attacks.diagonal & diagonal) && slides_to(attacks, 4, diagonal, occupied()));
}

bool chess_position::in_check() const { return attacked(king_square(to_move_), other(to_move_)); }

bool chess_position::moves_so(const chess_move& move) const {
    const int from = move.from_square, to = move.to_square;
    const std::uint8_t mover = board_[static_cast<std::size_t>(from)], target = board_[static_cast<std::size_t>(to)];
    const std::uint8_t mine = to_move_ == side::white ? 0 : BLACK_PIECE;
    if (mover == 0 || (mover & BLACK_PIECE) != mine) return false;
    if (target != 0 && (target & BLACK_PIECE) == mine) return false;
    const bool promotion = move.promotion != '\0' && promotion_kind(move.promotion) != piece_kind::none;
    const std::uint64_t to_bit = std::uint64_t{1} << to;
    const square_attacks& from_lines = SQUARE_ATTACKS[static_cast<std::size_t>(from)];
    const auto kind = static_cast<piece_kind>(mover & 7);
    // Only a pawn promotes.
    if (promotion && kind != piece_kind::pawn) return false;
    switch (kind) {
        case piece_kind::pawn: {
            const int forward = to_move_ == side::white ? 8 : -8;
            const int last_rank = to_move_ == side::white ? 7 : 0;
            // A pawn reaching the last rank promotes, and must.
            if (promotion != (rank_of(to) == last_rank)) return false;
            if (to == from + forward) return target == 0;
            if (to == from + 2 * forward) {
                const int home_rank = to_move_ == side::white ? 1 : 6;
                return rank_of(from) == home_rank && target == 0 &&
                       board_[static_cast<std::size_t>(from + forward)] == 0;
            }
            // Taking: to a square it attacks, which is one a pawn of the other side there attacks from.
            if (!(SQUARE_ATTACKS[static_cast<std::size_t>(to)].pawns[mine ? 1 : 0] >> from & 1)) return false;
            if (target != 0) return true;
            // En passant: onto the square the pawn that just advanced two passed over.
            const int passed_rank = to_move_ == side::white ? 5 : 2;
            return en_passant_file_ == file_of(to) && rank_of(to) == passed_rank;
        }
        case piece_kind::knight:
            return (from_lines.knights & to_bit) != 0;
        case piece_kind::bishop:
        case piece_kind::rook:
        case piece_kind::queen: {
            const std::size_t line = LINE_TOWARDS[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
            const bool along_its_lines = kind == piece_kind::queen  ? line < 8
                                         : kind == piece_kind::rook ? line < 4
                                                                    : line >= 4 && line < 8;
            return along_its_lines && !(squares_between(from, to, line) & occupied());
        }
        case piece_kind::king: {
            if (from_lines.kings & to_bit) return true;
            // Castling: the king from its square two files towards a rook that still has the right.
            const int home = to_move_ == side::white ? E1 : E8;
            if (from != home || (to != home + 2 && to != home - 2)) return false;
            const bool short_side = to > from;
            const std::uint8_t right = to_move_ == side::white ? (short_side ? WHITE_SHORT : WHITE_LONG)
                                                               : (short_side ? BLACK_SHORT : BLACK_LONG);
            const int rook_square = short_side ? home + 3 : home - 4;
            if (!(castling_ & right) ||
                board_[static_cast<std::size_t>(rook_square)] != code_of(piece_kind::rook, to_move_)) {
                return false;
            }
            const std::size_t towards_rook = short_side ? 0 : 2;  // east or west
            return !(squares_between(home, rook_square, towards_rook) & occupied());
        }
        default:
            return false;
    }
}

void chess_position::make(const chess_move& move) {
    const int from = move.from_square, to = move.to_square;
    std::uint8_t moved = board_[static_cast<std::size_t>(from)];
    const auto kind = static_cast<piece_kind>(moved & 7);
    const std::size_t mine = to_move_ == side::white ? 0 : 1;
    if (kind == piece_kind::pawn) {
        const int forward = to_move_ == side::white ? 8 : -8;
        if (file_of(from) != file_of(to) && board_[static_cast<std::size_t>(to)] == 0) {
            set_square(to - forward, 0);  // taken en passant
        }
        if (move.promotion != '\0' && promotion_kind(move.promotion) != piece_kind::none)
            moved = code_of(promotion_kind(move.promotion), to_move_);
    } else if (kind == piece_kind::king && (to == from + 2 || to == from - 2)) {
        const bool short_side = to > from;
        const int rook_from = short_side ? from + 3 : from - 4, rook_to = short_side ? from + 1 : from - 1;
        set_square(rook_to, board_[static_cast<std::size_t>(rook_from)]);
        set_square(rook_from, 0);
    }
    // The piece from its square onto the other, what stood there taken: set_square twice, its
    // work done once.
    const std::uint8_t taken = board_[static_cast<std::size_t>(to)];
    const std::uint64_t from_bit = std::uint64_t{1} << from, to_bit = std::uint64_t{1} << to;
    if (taken != 0) {
        key_without_en_passant_ ^= piece_number(taken, to);
        by_side_[mine ^ 1] &= ~to_bit;
        by_kind_[(taken & 7u) - 1] &= ~to_bit;
    }
    key_without_en_passant_ ^= piece_number(board_[static_cast<std::size_t>(from)], from) ^ piece_number(moved, to);
    by_side_[mine] ^= from_bit | to_bit;
    by_kind_[static_cast<std::size_t>(kind) - 1] &= ~from_bit;
    by_kind_[(moved & 7u) - 1] |= to_bit;
    board_[static_cast<std::size_t>(from)] = 0;
    board_[static_cast<std::size_t>(to)] = moved;
    if (kind == piece_kind::king) kings_[mine] = static_cast<std::int8_t>(to);

    const std::uint8_t rights =
        castling_ & RIGHTS_KEPT_AT[static_cast<std::size_t>(from)] & RIGHTS_KEPT_AT[static_cast<std::size_t>(to)];
    if (rights != castling_) set_castling(rights);
    en_passant_file_ =
        kind == piece_kind::pawn && (to == from + 16 || to == from - 16) ? static_cast<std::int8_t>(file_of(from)) : -1;
    to_move_ = other(to_move_);
    key_without_en_passant_ ^= POLYGLOT_NUMBERS[POLYGLOT_TURN_OFFSET];
}

move_verdict chess_position::verdict_before_making(const chess_move& move) const {
    if (move.from_square >= 64 || move.to_square >= 64) return move_verdict::off_board;
    if (!moves_so(move)) return move_verdict::not_a_move;
    const bool castles = board_[move.from_square] == code_of(piece_kind::king, to_move_) &&
                         std::abs(move.to_square - move.from_square) == 2;
    // The king may not castle out of check, nor through a square the other side attacks; where
    // it lands is looked at once the move is made, as for every move.
    if (castles && (attacked(move.from_square, other(to_move_)) ||
                    attacked((move.from_square + move.to_square) / 2, other(to_move_)))) {
        return move_verdict::king_left_in_check;
    }
    return move_verdict::legal;
}

move_verdict chess_position::play_from(const chess_position& before, const chess_move& move) {
    const move_verdict verdict = before.verdict_before_making(move);
    if (verdict != move_verdict::legal) return verdict;
    *this = before;
    make(move);
    const side mover = before.to_move_;
    return attacked(king_square(mover), other(mover)) ? move_verdict::king_left_in_check : move_verdict::legal;
}

move_verdict chess_position::play(const chess_move& move) {
    chess_position after;
    const move_verdict verdict = after.play_from(*this, move);
    if (verdict == move_verdict::legal) *this = after;
    return verdict;
}

std::vector<chess_move> chess_position::legal_moves() const {
    // Every pair of squares tried by play itself, so that the moves counted are the moves it allows.
    std::vector<chess_move> moves;
    static constexpr char PROMOTIONS[] = {'Q', 'R', 'B', 'N'};
    for (int from = 0; from < 64; ++from) {
        const piece mover = piece_at(from);
        if (mover.kind == piece_kind::none || mover.colour != to_move_) continue;
        for (int to = 0; to < 64; ++to) {
            const auto try_move = [&](char promotion) {
                const chess_move move{static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to), promotion};
                if (!moves_so(move)) return;
                chess_position copy = *this;
                if (copy.play(move) == move_verdict::legal) moves.push_back(move);
            };
            try_move('\0');
            if (mover.kind == piece_kind::pawn) {
                for (const char promotion : PROMOTIONS) try_move(promotion);
            }
        }
    }
    return moves;
}

std::uint64_t chess_position::polyglot_key() const {
    std::uint64_t key = key_without_en_passant_;
    if (en_passant_file_ >= 0) {
        // The pawn that advanced stands on the rank in front of the side to move's pawns.
        const int rank = to_move_ == side::white ? 4 : 3;
        const std::uint8_t capturer = code_of(piece_kind::pawn, to_move_);
        const int file = en_passant_file_;
        const bool beside = (file > 0 && board_[static_cast<std::size_t>(square_at(file - 1, rank))] == capturer) ||
                            (file < 7 && board_[static_cast<std::size_t>(square_at(file + 1, rank))] == capturer);
        if (beside) key ^= POLYGLOT_NUMBERS[POLYGLOT_EN_PASSANT_OFFSET + static_cast<std::size_t>(file)];
    }
    return key;
}

std::uint16_t chess_position::polyglot_move(const chess_move& move) const {
    int to = move.to_square;
    if (piece_at(move.from_square).kind == piece_kind::king && std::abs(to - move.from_square) == 2) {
        to = to > move.from_square ? move.from_square + 3 : move.from_square - 4;
    }
    // None 0, knight 1, bishop 2, rook 3, queen 4.
    const int promotion = move.promotion == 'N'   ? 1
                          : move.promotion == 'B' ? 2
                          : move.promotion == 'R' ? 3
                          : move.promotion == 'Q' ? 4
                                                  : 0;
    return static_cast<std::uint16_t>(to | move.from_square << 6 | promotion << 12);
}

line_positions::outcome line_positions::play(int depth, const chess_move& move) {
    if (refused_depth_ >= 0 && depth > refused_depth_) return outcome::under_refused;
    refused_depth_ = -1;
    chess_position& next = positions_[static_cast<std::size_t>(depth) + 1];
    if (next.play_from(positions_[static_cast<std::size_t>(depth)], move) != move_verdict::legal) {
        refused_depth_ = depth;
        return outcome::refused;
    }
    key_known_[static_cast<std::size_t>(depth) + 1] = false;
    return outcome::played;
}

std::uint64_t line_positions::key_at(int depth) {
    const std::size_t at = static_cast<std::size_t>(depth);
    if (!key_known_[at]) {
        keys_[at] = positions_[at].polyglot_key();
        key_known_[at] = true;
    }
    return keys_[at];
}

}  // namespace varline
