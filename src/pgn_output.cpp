#include "pgn_output.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "walk_limits.h"

namespace varline {

namespace {

// Room for a line break, a move number ("2147483648." at most), two squares, a letter and a
// space, with the slack that the tables' fixed-size copies write past the token.
constexpr std::size_t MAX_NUMBER_SIZE = 12;
constexpr std::size_t MAX_TOKEN_SIZE = 32;
constexpr std::size_t MOVETEXT_CAPACITY = MAX_PLIES * MAX_TOKEN_SIZE;

// The width estimate counts a move number as 3 and a move as 5, whatever their real width.
constexpr int NUMBER_WIDTH = 3;
constexpr int MOVE_WIDTH = 5;

constexpr char TAG_BLOCK[] =
    "[Event \"?\"]\n"
    "[Site \"?\"]\n"
    "[Date \"????.??.??\"]\n"
    "[Round \"?\"]\n"
    "[Result \"*\"]\n"
    "[White \"?\"]\n"
    "[Black \"?\"]\n"
    "\n";

constexpr char GAME_CLOSE[] = "*\n\n";

struct token_text {
    char text[8];
    std::uint8_t length;
};

// Square codes and move numbers are written from tables: formatting them is most of the work
// of a conversion otherwise.
struct token_tables {
    std::array<token_text, 256> squares{};
    std::array<token_text, MAX_PLIES / 2 + 1> move_numbers{};
    std::array<char, 256> promotion_letters{};

    token_tables() {
        for (int code = 0; code < 256; ++code) {
            const std::string text = square_text(static_cast<std::uint8_t>(code));
            squares[code].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(squares[code].text, text.data(), text.size());
        }
        for (int number = 1; number <= MAX_PLIES / 2; ++number) {
            const std::string text = std::to_string(number) + ".";
            move_numbers[number].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(move_numbers[number].text, text.data(), text.size());
        }
        for (int code = 0; code < 256; ++code)
            promotion_letters[code] = promotion_letter(static_cast<std::uint8_t>(code));
    }
};

const token_tables TABLES;

char* put(char* cursor, const token_text& token) {
    std::memcpy(cursor, token.text, sizeof token.text);  // fixed size: cheaper than the exact length
    return cursor + token.length;
}

}  // namespace

std::string move_text(const book_move& move) {
    if (is_silent(move)) return "";
    std::string text = square_text(move.from_square) + square_text(move.to_square);
    if (const char letter = promotion_letter(move.promotion)) text += letter;
    return text;
}

pgn_output::pgn_output(text_sink& sink, write_mode mode, std::size_t buffer_size)
    : text_(sink, mode, buffer_size), movetext_(new char[MOVETEXT_CAPACITY]) {}

pgn_output::pgn_output(buffer_exchange& exchange, char* first_buffer, std::size_t buffer_size)
    : text_(exchange, first_buffer, buffer_size), movetext_(new char[MOVETEXT_CAPACITY]) {}

pgn_output::~pgn_output() = default;

bool pgn_output::finish() {
    close_movetext();
    return text_.finish();
}

bool pgn_output::finish_without_movetext() {
    movetext_open_ = false;
    return text_.finish();
}

void pgn_output::start_movetext() {
    movetext_length_ = 0;
    movetext_open_ = true;
}

void pgn_output::close_movetext() {
    if (movetext_open_) text_.append(movetext_.get(), movetext_length_);
    movetext_open_ = false;
}

void pgn_output::resume_movetext(movetext_mark mark) {
    movetext_length_ = mark.length;
    column_count_ = mark.column_count;
}

void pgn_output::write_tag_block() {
    close_movetext();
    text_.append(TAG_BLOCK, sizeof TAG_BLOCK - 1);
    start_movetext();
    column_count_ = 0;
}

// Runs once for every entry of a conversion.
void pgn_output::write_move(int ply, const book_move& move) {
    const token_tables& table = TABLES;
    if (!movetext_open_) start_movetext();
    // Only a caller past MAX_PLIES gets here; the text moves on to the output as it is.
    if (movetext_length_ + MAX_TOKEN_SIZE > MOVETEXT_CAPACITY) {
        close_movetext();
        start_movetext();
    }
    char* cursor = movetext_.get() + movetext_length_;
    int column = column_count_;
    if (column > WRAP_COLUMN) {
        *cursor++ = '\n';
        column = 0;
    }
    if (ply % 2 == 0) {
        const unsigned number = static_cast<unsigned>(ply) / 2 + 1;
        if (number < table.move_numbers.size()) {
            cursor = put(cursor, table.move_numbers[number]);
        } else {
            const int written = std::snprintf(cursor, MAX_NUMBER_SIZE, "%u.", number);
            cursor += written > 0 ? written : 0;
        }
        column += NUMBER_WIDTH;
    }
    cursor = put(cursor, table.squares[move.from_square]);
    cursor = put(cursor, table.squares[move.to_square]);
    if (const char letter = table.promotion_letters[move.promotion]) *cursor++ = letter;
    *cursor++ = ' ';
    movetext_length_ = static_cast<std::size_t>(cursor - movetext_.get());
    column_count_ = column + MOVE_WIDTH;
}

void pgn_output::end_movetext() {
    close_movetext();
    text_.append("\n", 1);
}

void pgn_output::write_game_close() { text_.append(GAME_CLOSE, sizeof GAME_CLOSE - 1); }

}  // namespace varline
