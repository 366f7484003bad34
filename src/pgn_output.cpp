/*
 * Moves collect in one fixed buffer and reach the output only when that movetext is closed, while
 * tags and game ends are appended directly. A game runs through write_tag_block, optionally
 * resume_movetext, the moves, end_movetext and write_game_close. Closing leaves the buffer's bytes
 * in place, so the next game can keep a shared prefix.
 */
#include "pgn_output.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "walk_limits.h"

namespace varline {

namespace {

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

}  // namespace

// Each sizeof counts a terminating null, hence the two subtractions; the 1 between them is
// end_movetext's newline.
const std::size_t LEAST_GAME_TEXT = sizeof TAG_BLOCK - 1 + 1 + sizeof GAME_CLOSE - 1;

token_tables::token_tables() {
    for (int code = 0; code < 256; ++code) {
        const std::string text = square_text(static_cast<std::uint8_t>(code));
        squares[code].length = static_cast<std::uint8_t>(text.size());
        std::memcpy(squares[code].text, text.data(), text.size());
    }
    // Entry 0 stays empty because numbering starts at 1: plies 0 and 1 belong to move 1.
    for (int number = 1; number <= MAX_PLIES / 2; ++number) {
        const std::string text = std::to_string(number) + ".";
        move_numbers[number].length = static_cast<std::uint8_t>(text.size());
        std::memcpy(move_numbers[number].text, text.data(), text.size());
    }
    for (int code = 0; code < 256; ++code) promotion_letters[code] = promotion_letter(static_cast<std::uint8_t>(code));
}

const token_tables TOKEN_TABLES;

void pgn_output::write_number(char*& cursor, unsigned number) {
    // The terminator snprintf adds is not counted in the advance, so the next piece overwrites it.
    const int written = std::snprintf(cursor, MAX_NUMBER_SIZE, "%u.", number);
    cursor += written > 0 ? written : 0;
}

void pgn_output::restart_movetext() {
    close_movetext();
    // The width estimate is kept, since the same line continues in the emptied buffer.
    start_movetext();
}

std::string move_text(const book_move& move) {
    if (is_silent(move)) return "";
    std::string text = square_text(move.from_square) + square_text(move.to_square);
    if (const char letter = promotion_letter(move.promotion)) text += letter;
    return text;
}

pgn_output::pgn_output(text_sink& sink, write_mode mode, std::size_t buffer_size)
    : text_(sink, mode, buffer_size), movetext_(new (std::nothrow) char[MOVETEXT_CAPACITY]) {}

pgn_output::pgn_output(buffer_exchange& exchange, char* first_buffer, std::size_t buffer_size)
    : text_(exchange, first_buffer, buffer_size), movetext_(new (std::nothrow) char[MOVETEXT_CAPACITY]) {}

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

// Must follow write_tag_block, which zeroes both values. After "1.e2e4 " the mark is length 7,
// column 8 (3 + 5).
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

void pgn_output::end_movetext() {
    close_movetext();
    text_.append("\n", 1);
}

// Needs end_movetext first: movetext still open would land after the "*".
void pgn_output::write_game_close() { text_.append(GAME_CLOSE, sizeof GAME_CLOSE - 1); }

}  // namespace varline
