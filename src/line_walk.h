// The walk of a book's move tree and the PGN text it writes: one game for every line, from the
// root or one of its alternatives down to a move without an answer, in pre-order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "book_image.h"

namespace varline {

// The longest line the walk follows, in plies (depths 0..999).
constexpr int MAX_PLIES = 1000;

// A movetext line is broken before a move once the width estimate is past this.
constexpr int WRAP_COLUMN = 80;

struct walk_result;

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

// The PGN text under way: a large buffer in front of the sink, the movetext of the game being
// written, and `column_count`, the width estimate of its current line. The movetext is kept
// until the game closes, so that the next game can take over the moves both games share.
class pgn_output {
public:
    explicit pgn_output(text_sink& sink);

    // Hands all text written so far to the sink, the movetext of an unclosed game included;
    // false once any write has failed.
    bool finish();
    bool failed() const { return failed_; }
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

private:
    friend void write_tag_block(pgn_output&);
    friend void write_move(pgn_output&, int, const book_move&);
    friend void end_movetext(pgn_output&);
    friend void write_game_close(pgn_output&);
    friend walk_result walk_book_lines(const book_image&, pgn_output&);

    void put_move(int ply, const book_move& move);
    void append(const char* text, std::size_t length);
    void append_past_buffer(const char* text, std::size_t length);
    void flush_buffer();
    void start_movetext();
    void close_movetext();

    text_sink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::unique_ptr<char[]> movetext_;
    std::size_t movetext_length_ = 0;
    bool movetext_open_ = false;
    bool failed_ = false;
    int column_count_ = 0;
};

// The seven placeholder tags and the empty line that ends them; starts a new movetext line.
void write_tag_block(pgn_output& output);

// One move token: the number "N." on White's plies, the squares, the promotion letter, a space;
// preceded by a line break when the width estimate is past WRAP_COLUMN. A game holds at most
// MAX_PLIES of them.
void write_move(pgn_output& output, int ply, const book_move& move);

// The line end after a game's last move.
void end_movetext(pgn_output& output);

// The "*" line and the empty line that close a game.
void write_game_close(pgn_output& output);

// How a walk ended.
enum class walk_status {
    complete,
    out_of_file,     // a link names an entry outside the book
    line_too_long,   // a line goes deeper than MAX_PLIES
    loop_in_book,    // a link leads back to an entry on the way to it
    book_expands,    // shared answers multiply the lines past what any tree of this size holds
    write_failed,    // the sink refused text; the walk stops rather than convert into the void
};

struct walk_result {
    walk_status status = walk_status::complete;
    std::int32_t entry = 0;  // the index that stopped the walk: outside the book, or met again
};

// A tree of n entries has at most n lines of at most MAX_PLIES moves; only answers shared by
// several moves can make more, up to 2^60 lines from a few kilobytes.
std::uint64_t move_limit(const book_image& book);

// Writes every line of the book as one game. On failure the text written so far stays in the
// output, and the game under way gets no close.
walk_result walk_book_lines(const book_image& book, pgn_output& output);

}  // namespace varline
