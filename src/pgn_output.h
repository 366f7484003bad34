// The PGN text: the pieces of a game (tag block, move tokens, line end, game close) and the
// movetext of the game under way. Where the finished text goes is text_output's part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "book_image.h"
#include "text_output.h"
#include "walk_limits.h"

namespace varline {

// The text of a game without moves, its tag block, empty movetext line and close: no game's is shorter.
extern const std::size_t LEAST_GAME_TEXT;

// A movetext line is broken before a move once the width estimate is past this.
constexpr int WRAP_COLUMN = 80;

// Room for a line break, a move number ("2147483648." at most), two squares, a letter and a
// space, with the slack that the tables' fixed-size copies write past the token.
constexpr std::size_t MAX_NUMBER_SIZE = 12;
constexpr std::size_t MAX_TOKEN_SIZE = 32;
constexpr std::size_t MOVETEXT_CAPACITY = MAX_PLIES * MAX_TOKEN_SIZE;

// The width estimate counts a move number as 3 and a move as 5, whatever their real width.
constexpr int NUMBER_WIDTH = 3;
constexpr int MOVE_WIDTH = 5;

// A piece of a move token, as a table holds it.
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
    token_tables();
};
extern const token_tables TOKEN_TABLES;

// A move as its token writes it, without number or space: the squares and the promotion letter
// ("e7e8Q"); nothing for a silent entry.
std::string move_text(const book_move& move);

// The PGN text under way: the movetext of the game being written, and `column_count`, the width
// estimate of its current line. The movetext is kept until the game closes, so that the next
// game can take over the moves both games share.
class pgn_output {
public:
    // The text goes to `sink` as text_output hands it over, `buffer_size` at a time.
    explicit pgn_output(text_sink& sink, write_mode mode = write_mode::in_turn,
                        std::size_t buffer_size = OUTPUT_BUFFER_SIZE);
    // The text goes to buffers that `exchange` hands to a writer, starting with `first_buffer`.
    pgn_output(buffer_exchange& exchange, char* first_buffer, std::size_t buffer_size);
    ~pgn_output();
    pgn_output(const pgn_output&) = delete;
    pgn_output& operator=(const pgn_output&) = delete;

    // Hands all text written so far to the sink, the movetext of an unclosed game included, and
    // waits until it is stored; false once any write has failed.
    bool finish();
    // Hands over the text as finish does, but for the movetext of the game under way, which a walk
    // resumed from there writes again.
    bool finish_without_movetext();
    // The text of closed pieces in the buffer being filled: where the piece written next begins.
    std::size_t buffered() const { return text_.buffered(); }
    // True once the sink has refused text, as text_output learns of it.
    bool failed() const { return text_.failed(); }
    // False when the memory for its text could not be had: a walk through it does not start.
    bool held() const { return movetext_ && text_.held(); }
    int column_count() const { return column_count_; }

    // Where the movetext stands: its length and the width estimate there.
    struct movetext_mark {
        std::uint32_t length;
        int column_count;
    };
    movetext_mark mark() const { return {static_cast<std::uint32_t>(movetext_length_), column_count_}; }
    // Starts the movetext of a new game with the previous game's text up to `mark`: the same
    // moves from the same column give the same bytes.
    void resume_movetext(movetext_mark mark);

    // The seven placeholder tags and the empty line that end them; starts a new movetext line.
    void write_tag_block();
    // One move token: the number "N." on White's plies, the squares, the promotion letter, a
    // space; preceded by a line break when the width estimate is past WRAP_COLUMN. A game holds
    // at most MAX_PLIES (walk_limits.h) of them.
    void write_move(int ply, const book_move& move);
    // The line end after a game's last move.
    void end_movetext();
    // The "*" line and the empty line that close a game.
    void write_game_close();

private:
    void start_movetext();
    void close_movetext();
    // The rare cases of write_move, out of its way: a caller past MAX_PLIES, numbers past the table.
    void restart_movetext();
    static void write_number(char*& cursor, unsigned number);
    static char* put(char* cursor, const token_text& token) {
        std::memcpy(cursor, token.text, sizeof token.text);  // fixed size: cheaper than the exact length
        return cursor + token.length;
    }

    text_output text_;
    std::unique_ptr<char[]> movetext_;
    std::size_t movetext_length_ = 0;
    bool movetext_open_ = false;
    int column_count_ = 0;
};

// Kept in the header, as text_output's append: it runs once for every entry of a conversion, and
// belongs inlined in each walk that writes, the one walk and the walks of the threads alike. Left
// to itself the compiler calls it from the walks once there are several: a fifth of the time.
VARLINE_ALWAYS_INLINE void pgn_output::write_move(int ply, const book_move& move) {
    const token_tables& table = TOKEN_TABLES;
    if (!movetext_open_) start_movetext();
    // Only a caller past MAX_PLIES gets here; the text moves on to the output as it is.
    if (movetext_length_ + MAX_TOKEN_SIZE > MOVETEXT_CAPACITY) restart_movetext();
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
            write_number(cursor, number);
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

}  // namespace varline
