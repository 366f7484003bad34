// The browser page's way into the converter: the same book image, walk and PGN output as the
// command line, run in the page's worker, with the text handed to JavaScript in chunks.
//
// The worker calls varline_book_memory with the file's size, copies varline_book_bytes of it
// into the memory it gets, then calls varline_convert, which walks the book and answers with a
// summary in JSON.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "book_image.h"
#include "line_walk.h"
#include "messages.h"
#include "pgn_output.h"
#include "system.h"

// Implemented by the worker: writes a piece of out.pgn's text to the page's private file, keeps a
// copy of it, or writes it to the file the user chose, and answers whether it was stored; and
// shows progress. The walk waits here (asyncify) while the browser has too many pieces still to
// store, or writes the user's file; the private file takes each piece at once.
EM_ASYNC_JS(int, hand_text_to_page, (const char* text, std::size_t length), {
    return await Module.takeText(HEAPU8.subarray(text, text + length)) ? 1 : 0;
});
EM_JS(void, report_progress, (double entries_visited), {
    Module.takeProgress(entries_visited);
});

namespace varline {
namespace {

// out.pgn as the page keeps it: every buffer goes straight to JavaScript, which may refuse it
// when the file it writes fails.
class page_sink final : public text_sink {
public:
    bool write(const char* text, std::size_t length) override {
        if (!hand_text_to_page(text, length)) return false;
        bytes_ += length;
        return true;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
};

// How many games start with each of the book's first moves, in the book's order, and a word to
// the page now and then on how far the walk has come.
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
        // Often enough for a smooth bar, rarely enough to cost nothing.
        if (progress.games % PROGRESS_EVERY == 0)
            report_progress(double(progress.entries_visited));
    }
    const std::vector<first_move>& first_moves() const { return first_moves_; }
    const walk_progress& last() const { return last_; }

private:
    static constexpr std::uint64_t PROGRESS_EVERY = 4096;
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

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char HEX[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += HEX[(c >> 4) & 0xF];
            quoted += HEX[c & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// As many first moves as the page draws bars for.
constexpr std::size_t FIRST_MOVES_SHOWN = 24;

// The text reaches the page in pieces of this size, each of which the worker writes to the
// page's private file or keeps as a Blob of its own that the browser may hold on disk: so the
// page holds about one piece of the text, not all of it. Chromium takes pieces of 32 MiB and more in half the time of 8 MiB ones.
constexpr std::size_t PAGE_PIECE_SIZE = 32u << 20;

// The book between the two calls; released when a conversion ends.
image_memory book_memory;
std::uint32_t book_entries = 0;
std::string summary;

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

// The message for a book the page could not load, naming it as the user's file is named:
// `held` false when the browser could not give the memory, true when reading the file failed.
EMSCRIPTEN_KEEPALIVE const char* varline_load_message(const char* book_name, int held) {
    using namespace varline;
    summary = load_failure_message(held ? load_status::cannot_read : load_status::out_of_memory, book_name);
    return summary.c_str();
}

// Walks the book now in memory; its text goes to the page as it is written. Answers with
// {"messages", "games", "moves", "bytes", "entries", "firstMoves": [{"move", "lines"}],
// "otherFirstMoves"}; the games are those closed, so a walk that stops counts only what it
// finished.
EMSCRIPTEN_KEEPALIVE const char* varline_convert() {
    using namespace varline;
    const book_image book(std::move(book_memory), book_entries);
    page_sink sink;
    first_move_tally tally;
    walk_result result;
    bool finished;
    {
        pgn_output output(sink, write_mode::in_turn, PAGE_PIECE_SIZE);
        result = walk_book_lines(book, output, &tally);
        finished = output.finish();
    }
    std::string messages = walk_failure_message(result, book);
    if (!finished) messages += write_failure_message();

    // The most played first moves, the book's order among equals; a bushy book may have a
    // hundred thousand, which no page shows.
    std::vector<first_move_tally::first_move> most_played = tally.first_moves();
    std::stable_sort(most_played.begin(), most_played.end(),
                     [](const auto& a, const auto& b) { return a.lines > b.lines; });
    const std::size_t shown = std::min(most_played.size(), FIRST_MOVES_SHOWN);
    std::string first_moves;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& first = most_played[i];
        if (!first_moves.empty()) first_moves += ",";
        first_moves += "{\"move\":" + json_string(move_text(book.entry_at(first.entry))) +
                       ",\"lines\":" + std::to_string(first.lines) + "}";
    }
    summary = "{\"messages\":" + json_string(messages) + ",\"games\":" + std::to_string(tally.last().games) +
              ",\"moves\":" + std::to_string(tally.last().moves) +
              ",\"bytes\":" + std::to_string(sink.bytes()) + ",\"entries\":" + std::to_string(book.entry_count()) +
              ",\"firstMoves\":[" + first_moves + "],\"otherFirstMoves\":" +
              std::to_string(most_played.size() - shown) + "}";
    return summary.c_str();
}

}  // extern "C"
