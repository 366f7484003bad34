// The PGN text: the pieces of a game (tag block, move tokens, line end, game close), the buffer
// they gather in, and the sinks that take the finished text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "book_image.h"

namespace varline {

// The most moves one game holds (plies 0..999): the walk refuses deeper lines.
constexpr int MAX_PLIES = 1000;

// A movetext line is broken before a move once the width estimate is past this.
constexpr int WRAP_COLUMN = 80;

// Large enough that writes to the sink are few, small enough that a full buffer is still in the
// shared cache when the writer thread hands it to the kernel.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 256 * 1024;

// Where finished text goes.
class text_sink {
public:
    virtual ~text_sink() = default;
    // Stores the text; false when it could not all be stored.
    virtual bool write(const char* text, std::size_t length) = 0;
};

// Text written to an open stdio stream (out.pgn, in text mode so that Windows gets CR LF).
class file_sink final : public text_sink {
public:
    explicit file_sink(std::FILE* file) : file_(file) {}
    bool write(const char* text, std::size_t length) override;

private:
    std::FILE* file_;
};

// Text kept in memory, for tests.
class string_sink final : public text_sink {
public:
    bool write(const char* text, std::size_t length) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// How full buffers reach the sink.
enum class write_mode {
    in_turn,     // the writing waits while each full buffer is handed to the sink
    overlapped,  // a writer thread hands each full buffer over while the next one fills
};

// The PGN text under way: buffers in front of the sink, the movetext of the game being written,
// and `column_count`, the width estimate of its current line. The movetext is kept until the
// game closes, so that the next game can take over the moves both games share.
class pgn_output {
public:
    // `buffer_size` is how much text each write hands the sink.
    explicit pgn_output(text_sink& sink, write_mode mode = write_mode::in_turn,
                        std::size_t buffer_size = OUTPUT_BUFFER_SIZE);
    ~pgn_output();
    pgn_output(const pgn_output&) = delete;
    pgn_output& operator=(const pgn_output&) = delete;

    // Hands all text written so far to the sink, the movetext of an unclosed game included, and
    // waits until it is stored; false once any write has failed.
    bool finish();
    // True once the sink has refused text; with a writer thread it may learn of it a few
    // buffers late, and nothing after the refusal is stored.
    bool failed() const;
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

    // The pieces of a game, as the free functions below describe them.
    void put_tag_block();
    void put_move(int ply, const book_move& move);
    void put_movetext_end();
    void put_game_close();

private:
    class writer_thread;

    void append(const char* text, std::size_t length);
    void hand_over_buffer();
    void start_movetext();
    void close_movetext();

    text_sink& sink_;
    std::unique_ptr<char[]> buffers_;
    std::unique_ptr<writer_thread> writer_;
    const std::size_t buffer_size_;
    char* buffer_;
    std::size_t used_ = 0;
    std::unique_ptr<char[]> movetext_;
    std::size_t movetext_length_ = 0;
    bool movetext_open_ = false;
    bool failed_ = false;
    int column_count_ = 0;
};

// The seven placeholder tags and the empty line that ends them; starts a new movetext line.
inline void write_tag_block(pgn_output& output) { output.put_tag_block(); }

// One move token: the number "N." on White's plies, the squares, the promotion letter, a space;
// preceded by a line break when the width estimate is past WRAP_COLUMN. A game holds at most
// MAX_PLIES of them.
inline void write_move(pgn_output& output, int ply, const book_move& move) { output.put_move(ply, move); }

// The line end after a game's last move.
inline void end_movetext(pgn_output& output) { output.put_movetext_end(); }

// The "*" line and the empty line that close a game.
inline void write_game_close(pgn_output& output) { output.put_game_close(); }

}  // namespace varline
