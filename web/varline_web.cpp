// The browser page's way into the converter: the same book image, walk and PGN output as the
// command line, run in the page's worker, with the text handed to JavaScript in pieces.
//
// The worker calls varline_book_memory with the file's size, copies varline_book_bytes of it
// into the memory it gets, then calls varline_convert, which walks the book and hands its answer
// to the worker as a JavaScript object (Module.takeAnswer). The messages the worker shows are
// the command line's own, named by the functions bound at the end.
#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

// How many games start with each of the book's first moves, in the book's order, and how far the
// walk has come.
class first_move_tally final : public walk_observer {
public:
    struct first_move {
        std::int32_t entry;
        std::uint64_t lines;
    };

    void game_closed(const walk_progress& progress) override {
        last_ = progress;
        if (first_moves_.empty() || first_moves_.back().entry != progress.first_move)
            first_moves_.push_back({progress.first_move, 0});
        ++first_moves_.back().lines;
    }
    const std::vector<first_move>& first_moves() const { return first_moves_; }
    const walk_progress& last() const { return last_; }

private:
    std::vector<first_move> first_moves_;
    walk_progress last_;
};

// The move of an entry as out.pgn writes it, for the bars' labels.
std::string move_text(const book_entry& entry) {
    if (is_silent(entry)) return "(no move)";
    std::string text = square_text(entry.from_square) + square_text(entry.to_square);
    if (const char letter = promotion_letter(entry.promotion)) text += letter;
    return text;
}

// As many first moves as the page draws bars for.
constexpr std::size_t FIRST_MOVES_SHOWN = 24;

// The book between the two calls; released when a conversion ends.
image_memory book_memory;
std::uint32_t book_entries = 0;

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
// {messages, games, moves, bytes, entries, firstMoves: [{move, lines}], otherFirstMoves}; the
// games are those closed, so a walk that stops counts only what it finished.
EMSCRIPTEN_KEEPALIVE void varline_convert(const char* output_name, double piece_size) {
    using namespace varline;
    using emscripten::val;
    const book_image book(std::move(book_memory), book_entries);
    first_move_tally tally;
    page_sink sink(tally.last());
    walk_result result;
    bool finished;
    {
        pgn_output output(sink, write_mode::in_turn, static_cast<std::size_t>(piece_size));
        result = walk_book_lines(book, output, &tally);
        finished = output.finish();
    }
    std::string messages = walk_failure_message(result, book);
    if (!finished) messages += write_failure_message(output_name);

    // The most played first moves, the book's order among equals; a bushy book may have a
    // hundred thousand, which no page shows.
    std::vector<first_move_tally::first_move> most_played = tally.first_moves();
    std::stable_sort(most_played.begin(), most_played.end(),
                     [](const auto& a, const auto& b) { return a.lines > b.lines; });
    const std::size_t shown = std::min(most_played.size(), FIRST_MOVES_SHOWN);
    val first_moves = val::array();
    for (std::size_t i = 0; i < shown; ++i) {
        val first = val::object();
        first.set("move", move_text(book.entry_at(most_played[i].entry)));
        first.set("lines", double(most_played[i].lines));
        first_moves.call<void>("push", first);
    }
    // Counts travel as doubles: exact up to 2^53, far beyond what a page converts.
    val answer = val::object();
    answer.set("messages", messages);
    answer.set("games", double(tally.last().games));
    answer.set("moves", double(tally.last().moves));
    answer.set("bytes", double(sink.bytes()));
    answer.set("entries", double(book.entry_count()));
    answer.set("firstMoves", first_moves);
    answer.set("otherFirstMoves", double(most_played.size() - shown));
    val::module_property("takeAnswer")(answer);
}

}  // extern "C"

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
