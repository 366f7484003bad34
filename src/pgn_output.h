// The PGN text: the pieces of a game (tag block, move tokens, line end, game close) and the
// movetext of the game under way. Where the finished text goes is text_output's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "book_image.h"
#include "text_output.h"

namespace varline {

// A movetext line is broken before a move once the width estimate is past this.
constexpr int WRAP_COLUMN = 80;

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

    text_output text_;
    std::unique_ptr<char[]> movetext_;
    std::size_t movetext_length_ = 0;
    bool movetext_open_ = false;
    int column_count_ = 0;
};

}  // namespace varline
