// The browser page's way into the converter: the same book image, walk and PGN output as the
// command line, run in the page's worker, with the text handed to JavaScript in pieces.
//
// The worker calls varline_book_memory with the file's size, copies varline_book_bytes of it
// into the memory it gets, then calls varline_convert, which walks the book and hands its answer
// to the worker as a JavaScript object (Module.takeAnswer). The book stays for the explorer:
// explore (bound at the end) answers the moves at a position, and varline_games_under writes the
// games under one as the conversion writes its text, until the page ends the worker. The
// messages the worker shows are the command line's own, named by the functions bound at the end.
#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "book_explorer.h"
#include "book_image.h"
#include "line_walk.h"
#include "messages.h"
#include "pgn_output.h"
#include "system.h"
#include "text_output.h"

// Implemented by the worker: writes a piece of out.pgn's text to the page's private file, keeps a
// copy of it, or writes it to the file the user chose, and answers whether it was stored. The
// walk waits here (asyncify) while the browser has too many pieces still to store, or writes the
// user's file; the private file takes each piece at once. `entries_visited` is how far the walk
// had come when the piece filled: the bar follows the text as it is stored, the private file's
// within a piece too, so that it moves while a slow disk takes a piece.
EM_ASYNC_JS(int, hand_text_to_page, (const char* text, std::size_t length, double entries_visited), {
    return await Module.takeText(HEAPU8.subarray(text, text + length), entries_visited) ? 1 : 0;
});

namespace varline {
namespace {

// out.pgn as the page keeps it: every buffer goes straight to JavaScript, which may refuse it
// when the file it writes fails, with how far the walk (`walked`, as its observer last saw it)
// had come.
class page_sink final : public text_sink {
public:
    explicit page_sink(const walk_progress& walked) : walked_(walked) {}
    bool write(const char* text, std::size_t length) override {
        if (!hand_text_to_page(text, length, double(walked_.entries_visited))) return false;
        bytes_ += length;
        return true;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    const walk_progress& walked_;
    std::uint64_t bytes_ = 0;
};

// How far the walk has come, as of the last game closed: for the bar and the answer's counts.
class walk_reporter final : public walk_observer {
public:
    void game_closed(const walk_progress& progress) override {
        last_ = progress;
    }
    const walk_progress& last() const { return last_; }

private:
    walk_progress last_;
};

// The book between the two calls, then the book converted, kept for the explorer, which is made
// at its first position: the conversion does not wait for its walk. Both go with the worker.
image_memory book_memory;
std::uint32_t book_entries = 0;
std::unique_ptr<book_image> converted_book;
std::unique_ptr<book_explorer> explorer;

// A walk's failure as the command line tells it; "" for a walk that completed.
std::string failure_text(const walk_result& walk) { return walk_failure_message(walk, *converted_book); }

}  // namespace
}  // namespace varline

extern "C" {

// Memory for a book of `file_size` bytes: the worker copies the file's whole entries into it.
// Null when the browser cannot give that much; the worker then shows the load failure.
EMSCRIPTEN_KEEPALIVE std::uint8_t* varline_book_memory(double file_size) {
    using namespace varline;
    book_memory = image_memory();
    const double entries = file_size / double(ENTRY_SIZE);
    // The page's memory is 32-bit: a book past 4 GiB cannot be held however it is counted.
    if (entries >= 4294967296.0 / double(ENTRY_SIZE)) return nullptr;
    book_entries = static_cast<std::uint32_t>(entries);
    book_memory = image_memory::allocate(std::size_t{book_entries} * ENTRY_SIZE);
    return book_memory.data();
}

// How many bytes of the file are the book's whole entries: what the worker copies.
EMSCRIPTEN_KEEPALIVE double varline_book_bytes() {
    return double(varline::book_entries) * double(varline::ENTRY_SIZE);
}

// How many entries the walk can visit at most without meeting one twice: the measure of its
// progress.
EMSCRIPTEN_KEEPALIVE double varline_tree_entries() {
    using namespace varline;
    return book_entries > std::uint32_t(ROOT_ENTRY) ? double(book_entries - std::uint32_t(ROOT_ENTRY)) : 1.0;
}

// Walks the book now in memory, writing `output_name` (the name the messages give the output)
// in pieces of `piece_size` bytes, which go to the page as they are written. Hands the worker
// {messages, games, moves, bytes, entries}; the games are those closed, so a walk that stops
// counts only what it finished.
EMSCRIPTEN_KEEPALIVE void varline_convert(const char* output_name, double piece_size) {
    using namespace varline;
    using emscripten::val;
    explorer.reset();  // it holds the book replaced here
    converted_book = std::make_unique<book_image>(std::move(book_memory), book_entries);
    const book_image& book = *converted_book;
    walk_reporter reporter;
    page_sink sink(reporter.last());
    walk_result result;
    bool finished;
    {
        pgn_output output(sink, write_mode::in_turn, static_cast<std::size_t>(piece_size));
        result = walk_book_lines(book, output, &reporter);
        finished = output.finish();
    }
    const std::string messages = conversion_failure_message(result, finished, book, output_name);

    // Counts travel as doubles: exact up to 2^53, far beyond what a page converts.
    val answer = val::object();
    answer.set("messages", messages);
    answer.set("games", double(reporter.last().games));
    answer.set("moves", double(reporter.last().moves));
    answer.set("bytes", double(sink.bytes()));
    answer.set("entries", double(book.entry_count()));
    val::module_property("takeAnswer")(answer);
}

// Writes the games of out.pgn under the position after the `plies` entries at `path`, byte for
// byte and in out.pgn's order, in pieces of `piece_size` bytes that go to the page as the
// conversion's do. Hands the worker {messages, written}: the message of a walk that stopped
// there, as out.pgn stopped, and of a write that failed, for the output `output_name`; whether
// every write was taken.
EMSCRIPTEN_KEEPALIVE void varline_games_under(const std::int32_t* path, double plies, const char* output_name,
                                              double piece_size) {
    using namespace varline;
    using emscripten::val;
    walk_reporter reporter;
    page_sink sink(reporter.last());
    walk_result result;
    bool finished;
    {
        pgn_output output(sink, write_mode::in_turn, static_cast<std::size_t>(piece_size));
        result = walk_book_lines(*converted_book, book_position{path, static_cast<std::size_t>(plies)}, output,
                                 &reporter);
        finished = output.finish();
    }
    const std::string messages =
        conversion_failure_message(result, finished, *converted_book, output_name);
    val answer = val::object();
    answer.set("messages", messages);
    answer.set("written", finished);
    val::module_property("takeAnswer")(answer);
}

}  // extern "C"

namespace varline {
namespace {

// One move of a position for the page: {move, silent, lines, capped, entry, message}. `capped`:
// the walk under it met the move limit, so there are more lines than `lines`, as the conversion
// stopped there too; `message`: the walk's own message where it stopped under the move.
emscripten::val move_for_page(const explored_move& played) {
    emscripten::val move = emscripten::val::object();
    move.set("move", move_text(played.move));
    move.set("silent", is_silent(played.move));
    move.set("lines", double(played.lines));
    move.set("capped", played.walk.status == walk_status::book_expands);
    move.set("entry", played.entry);
    move.set("message", failure_text(played.walk));
    return move;
}

// The moves at the position after the entries of `path` (a JavaScript array), the most lines
// first, at most `most_moves` of them: {moves, otherMoves, lines, inBook, message}, `message`
// the walk's own where the list itself fails (a link after its last move).
emscripten::val explore(const emscripten::val& path, double most_moves) {
    using emscripten::val;
    if (!explorer) explorer = std::make_unique<book_explorer>(*converted_book);
    const std::vector<std::int32_t> entries = emscripten::vecFromJSArray<std::int32_t>(path);
    const explored_position at = explorer->explore({entries.data(), entries.size()}, static_cast<std::size_t>(most_moves));
    val moves = val::array();
    for (const explored_move& played : at.moves) moves.call<void>("push", move_for_page(played));
    val position = val::object();
    position.set("moves", moves);
    position.set("otherMoves", double(at.other_moves));
    position.set("lines", double(at.lines));
    position.set("inBook", at.in_book);
    position.set("message", failure_text(at.after_moves));
    return position;
}

}  // namespace
}  // namespace varline

EMSCRIPTEN_BINDINGS(varline_explorer) {
    emscripten::function("explore", &varline::explore);
}

// The command line's messages, for the failures the worker meets outside the walk: a book it
// could not load (the status named as LoadStatus.cannot_read, ...), an output it could not create
// or finish.
EMSCRIPTEN_BINDINGS(varline_messages) {
    using namespace varline;
    emscripten::enum_<load_status>("LoadStatus")
        .value("cannot_open", load_status::cannot_open)
        .value("cannot_read", load_status::cannot_read)
        .value("out_of_memory", load_status::out_of_memory);
    emscripten::function("loadFailureMessage", &load_failure_message);
    emscripten::function("createFailureMessage", &create_failure_message);
    emscripten::function("writeFailureMessage", &write_failure_message);
}
