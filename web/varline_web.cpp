// The browser page's way into the converter: the same book image, walk and PGN output as the
// command line, run in the page's worker, with the text handed to JavaScript in pieces.
//
// One object, `Book` (bound by embind at the end), holds a book and its explorer from the room
// for its bytes until the worker deletes it: the worker copies the book's whole entries into
// `memory()`, prepares a walk (`prepareWalk`: the games under a position; under the start, the
// conversion), runs it through `varline_walk`, and reads its answer back from `walked()`; then
// `explore` answers the moves at a position. The walk waits for the page each time it hands it a
// piece (asyncify), and Debian's Emscripten (3.1.6) binds no call that waits: varline_walk is the
// one call outside embind, a C function ccall runs with the book's `address()`. The messages the
// worker shows are the command line's own, named by the functions bound at the end.
#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "book_explorer.h"
#include "book_image.h"
#include "chess_position.h"
#include "line_walk.h"
#include "messages.h"
#include "pgn_output.h"
#include "polyglot_book.h"
#include "system.h"
#include "text_output.h"

// Implemented by the worker: writes a piece of out.pgn's text to the page's private file, keeps a
// copy of it, or writes it to the file the user chose, and answers whether it was stored. The
// walk waits here (asyncify) while the browser has too many pieces still to store, or writes the
// user's file; the private file takes each piece at once. `entries_visited` is how far the walk
// had come when the piece filled: the bar follows the text as it is stored, the private file's
// within a piece too, so that it moves while a slow disk takes a piece.
EM_ASYNC_JS(int, hand_text_to_page, (const char* text, std::size_t length, double entries_visited),
            { return await Module.takeText(HEAPU8.subarray(text, text + length), entries_visited) ? 1 : 0; });

// In the browser exceptions are off, and Emscripten's nothrow new, which calls the throwing one,
// aborts when it finds no room ("RuntimeError: Aborted()") where the core expects a null pointer:
// the image's fallback, the explorer's counts and the walk's marks each tell a refusal as such.
// These give malloc's null, as the nothrow forms promise; the default delete frees them, as it
// does what the default new took from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }

namespace varline {
namespace {

// The order the page names "lines", "priority" or "games"; any other name is "lines".
move_order order_named(const std::string& order) {
    return order == "priority" ? move_order::priority : order == "games" ? move_order::games : move_order::lines;
}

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
    void game_closed(const walk_progress& progress) override { last_ = progress; }
    const walk_progress& last() const { return last_; }

private:
    walk_progress last_;
};

// The room the walk takes beside the book: the piece of text it fills (the worker's PIECE_SIZE,
// 32 MiB), with as much again to spare.
constexpr std::size_t WALK_ROOM = std::size_t{64} << 20;

}  // namespace

// A book the page converts and explores, with everything the converter holds for it: its bytes,
// then its image, the explorer made at the first position (its walk of the whole book comes after
// the conversion's answer, which it does not delay), and the walk prepared and its answer. The
// explorer refers to the image, which is made once and goes with it, so that no explorer outlives
// its book.
class page_book {
public:
    // Room for a book of `file_size` bytes; memory() is null when the browser cannot give that
    // much, and the worker then shows the load failure.
    explicit page_book(double file_size) {
        const double entries = file_size / double(ENTRY_SIZE);
        // The page's memory is 32-bit: a book past 4 GiB cannot be held however it is counted.
        if (entries >= 4294967296.0 / double(ENTRY_SIZE)) return;
        entries_ = static_cast<std::uint32_t>(entries);
        memory_ = image_memory::allocate(std::size_t{entries_} * ENTRY_SIZE);
        // The walk needs room of its own beside the book (a piece of text and the line so far):
        // a book that leaves too little is told as one that does not fit, not met as a failure
        // mid-way. The room, freed, stays with the heap for the walk.
        void* walk_room = std::malloc(WALK_ROOM);
        if (!walk_room) memory_ = image_memory();
        std::free(walk_room);
        if (!memory_) entries_ = 0;
    }

    // Where the worker copies the book's whole entries, before the first walk.
    double memory() const { return double(reinterpret_cast<std::uintptr_t>(memory_.data())); }
    // How many bytes of the file are the book's whole entries: what the worker copies.
    double bytes() const { return double(entries_) * double(ENTRY_SIZE); }
    // How many entries the walk can visit at most without meeting one twice: the measure of its
    // progress.
    double tree_entries() const {
        return entries_ > std::uint32_t(ROOT_ENTRY) ? double(entries_ - std::uint32_t(ROOT_ENTRY)) : 1.0;
    }
    // The object's address, for varline_walk.
    double address() const { return double(reinterpret_cast<std::uintptr_t>(this)); }

    // The next walk: the games of out.pgn under the position after the entries of `path` (a
    // JavaScript array; [] is the start, whose games are the conversion's out.pgn), written as
    // `output_name` (the name the messages give the output) in pieces of `piece_size` bytes.
    void prepare_walk(const emscripten::val& path, const std::string& output_name, double piece_size) {
        path_ = emscripten::vecFromJSArray<std::int32_t>(path);
        output_name_ = output_name;
        piece_size_ = static_cast<std::size_t>(piece_size);
    }

    // Runs the walk prepared, byte for byte and in out.pgn's order, each piece going to the page
    // as it is written (hand_text_to_page, where the walk waits while the page stores it).
    void walk() {
        const book_image& book = image();
        walk_reporter reporter;
        page_sink sink(reporter.last());
        walk_result result;
        bool finished;
        {
            pgn_output output(sink, write_mode::in_turn, piece_size_);
            // The start's games are the whole walk's, which the conversion takes.
            result = path_.empty()
                         ? walk_book_lines(book, output, &reporter)
                         : walk_book_lines(book, book_position{path_.data(), path_.size()}, output, &reporter);
            finished = output.finish();
        }
        walked_ = answer{conversion_failure_message(result, finished, book, output_name_), finished,
                         reporter.last().games, reporter.last().moves, sink.bytes()};
    }

    // The last walk's answer, {messages, written, games, moves, bytes, entries}: the command
    // line's one line for a walk that stopped, as out.pgn stopped, or for a write that failed;
    // whether every write was taken; the games closed (so a walk that stops counts only what it finished), their moves
    // and bytes; the book's entries. Counts travel as doubles: exact up to 2^53, far beyond what a page converts.
    emscripten::val walked() const {
        emscripten::val answer = emscripten::val::object();
        answer.set("messages", walked_.messages);
        answer.set("written", walked_.written);
        answer.set("games", double(walked_.games));
        answer.set("moves", double(walked_.moves));
        answer.set("bytes", double(walked_.bytes));
        answer.set("entries", double(image().entry_count()));
        return answer;
    }

    // The moves at the position after the entries of `path` (a JavaScript array), at most
    // `most_moves` of them, the first in `order` ("lines", "priority" or "games"; the most first),
    // after `after` ({lines, entry}: the last move of the page before, in the same order) unless it
    // is null, of the place of `path` or, `scope` "everywhere", of every place of its position:
    // {moves, otherMoves, message, capped, cutShort, everywhere}. `message` is the walk's own where
    // the list itself fails (a link after its last move); `cutShort` says that the walk under the
    // position stopped mid-game, so that its games end with one cut short, as out.pgn does, and
    // `capped` that it stopped at the move limit, so that the position has more lines;
    // `everywhere` that the moves are every place's (a position the index does not know lists its own).
    emscripten::val explore(const emscripten::val& path, double most_moves, const std::string& order,
                            const emscripten::val& after, const std::string& scope) {
        using emscripten::val;
        const book_explorer& explorer = made_explorer();
        const std::vector<std::int32_t> entries = emscripten::vecFromJSArray<std::int32_t>(path);
        const move_order ranked = order_named(order);
        const bool paged = !after.isNull() && !after.isUndefined();
        const listed_after page_before{paged ? static_cast<std::uint64_t>(after["lines"].as<double>()) : 0,
                                       paged ? after["entry"].as<std::int32_t>() : 0};
        const explored_position at = explorer.explore(
            {entries.data(), entries.size()}, static_cast<std::size_t>(most_moves), ranked,
            paged ? &page_before : nullptr, scope == "everywhere" ? move_scope::everywhere : move_scope::here);
        val moves = val::array();
        for (const explored_move& played : at.moves) moves.call<void>("push", move_for_page(played));
        val position = val::object();
        position.set("moves", moves);
        position.set("otherMoves", double(at.other_moves));
        position.set("message", walk_failure_message(at.after_moves, image()));
        position.set("capped", at.walk.status == walk_status::book_expands);
        position.set("everywhere", at.everywhere);
        // The walk stopped under the position with a game under way, which it leaves without its
        // close; not at the move limit, which it checks as a game closes, nor where it could not start.
        const walk_status ended = at.walk.status;
        position.set("cutShort", ended != walk_status::complete && ended != walk_status::book_expands &&
                                     ended != walk_status::out_of_memory);
        return position;
    }
    // The other places of the book where the chess position after the entries of `path` stands,
    // `most` of them from the `first` in the walk's order: {known, indexed, whole, others, roads},
    // each road {entries, moves} its line's entries and their moves as out.pgn writes them. `known`
    // is false where the rules refuse a move of the line, which then reaches no position, or where
    // the index is not held (`indexed` false: its memory was refused); `whole` false where the
    // index could not hold every place of the walk.
    emscripten::val roads(const emscripten::val& path, double first, double most) {
        using emscripten::val;
        const std::vector<std::int32_t> entries = emscripten::vecFromJSArray<std::int32_t>(path);
        const position_roads found = made_explorer().other_roads(
            {entries.data(), entries.size()}, static_cast<std::size_t>(first), static_cast<std::size_t>(most));
        val roads = val::array();
        for (const std::vector<std::int32_t>& line : found.roads) roads.call<void>("push", road_for_page(line));
        val answer = val::object();
        answer.set("known", found.known);
        answer.set("indexed", found.indexed);
        answer.set("whole", found.whole);
        answer.set("others", double(found.others));
        answer.set("roads", roads);
        return answer;
    }

    // The games under the position after the entries of `path`, as `explore` would order its
    // moves by `order` at every position below: [first, count, first, count, ...], runs of their
    // places in the walk's order; null where they pass `most_lines` or the book's counts cannot
    // be trusted (a book whose walk stopped).
    emscripten::val games_in_order(const emscripten::val& path, const std::string& order, double most_lines) {
        const std::vector<std::int32_t> entries = emscripten::vecFromJSArray<std::int32_t>(path);
        const std::optional<std::vector<game_run>> runs = made_explorer().games_in_order(
            {entries.data(), entries.size()}, order_named(order), static_cast<std::uint64_t>(most_lines));
        if (!runs) return emscripten::val::null();
        emscripten::val flat = emscripten::val::array();
        for (const game_run& run : *runs) {
            flat.call<void>("push", double(run.first));
            flat.call<void>("push", double(run.count));
        }
        return flat;
    }

    // The first place of the book, in the walk's order, that holds the position of `fen` (its
    // first four fields): {read, indexed, road}, `read` false for text that is no position,
    // `indexed` false where the page had no room for the book's positions, `road` null where the
    // book never reaches it.
    emscripten::val find_position(const std::string& fen) {
        emscripten::val answer = emscripten::val::object();
        answer.set("indexed", made_explorer().positions_indexed());
        const std::optional<chess_position> position = chess_position::from_fen(fen);
        answer.set("read", position.has_value());
        const std::optional<std::vector<std::int32_t>> line =
            position ? made_explorer().first_place(position->polyglot_key()) : std::nullopt;
        answer.set("road", line ? road_for_page(*line) : emscripten::val::null());
        return answer;
    }

    // The book as a Polyglot book, by the command line's varline-polyglot code, with `output_name`
    // in its messages: {bytes, messages}, the bytes a Uint8Array of their own (empty when no book
    // was written) and the command line's line for what went wrong or was left out ("" for none).
    emscripten::val polyglot(const std::string& output_name) {
        string_sink sink;
        const polyglot_result result = write_polyglot_book(image(), sink);
        const std::string& bytes = sink.text();
        const bool whole = result.walk.status == walk_status::complete && result.entries > 0;
        emscripten::val book = emscripten::val::object();
        // A copy the worker owns, made before the sink's memory goes.
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        book.set(
            "bytes",
            emscripten::val::global("Uint8Array").new_(emscripten::typed_memory_view(whole ? bytes.size() : 0, data)));
        book.set("messages", polyglot_message(result, true, image(), output_name));
        return book;
    }

private:
    struct answer {
        std::string messages;
        bool written = false;
        std::uint64_t games = 0, moves = 0, bytes = 0;
    };

    // The book's image, made from its bytes at the first walk or position, once and for all.
    const book_image& image() {
        if (memory_) image_ = book_image(std::move(memory_), entries_);
        return image_;
    }
    const book_image& image() const { return image_; }

    // The explorer, made at the first position asked for.
    const book_explorer& made_explorer() {
        if (!explorer_) explorer_ = std::make_unique<book_explorer>(image());
        return *explorer_;
    }

    // A place of the book for the page: {entries, moves}, its line's entries from the first move
    // and their moves as out.pgn writes them.
    emscripten::val road_for_page(const std::vector<std::int32_t>& line) const {
        emscripten::val entries = emscripten::val::array();
        emscripten::val moves = emscripten::val::array();
        for (const std::int32_t entry : line) {
            entries.call<void>("push", entry);
            moves.call<void>("push", move_text(image_.entry_at(entry).move()));
        }
        emscripten::val road = emscripten::val::object();
        road.set("entries", entries);
        road.set("moves", moves);
        return road;
    }

    // One move of a position for the page: {move, silent, lines, capped, entry, message, figures,
    // highest, places, elsewhere}. `capped`: the walk under it met the move limit, so there are
    // more lines than `lines`, as the conversion stopped there too; `message`: the walk's own
    // message where it stopped under it; `figures`: the book's own {priority, games, won, lost}
    // as stored, or null where it keeps none; from every place, the lowest of each, and `highest`
    // the highest (the same where the places agree); `places`: the places that have the move;
    // `elsewhere`: the entries of the line of the place it is played at, when not the one asked
    // about, else null.
    emscripten::val move_for_page(const explored_move& played) const {
        emscripten::val move = emscripten::val::object();
        move.set("move", move_text(played.move));
        move.set("silent", is_silent(played.move));
        move.set("lines", double(played.lines));
        move.set("capped", played.walk.status == walk_status::book_expands);
        move.set("entry", played.entry);
        move.set("message", walk_failure_message(played.walk, image_));
        const bool kept = played.figures.has_figures() || played.highest.has_figures();
        move.set("figures", kept ? figures_for_page(played.figures) : emscripten::val::null());
        move.set("highest", kept ? figures_for_page(played.highest) : emscripten::val::null());
        move.set("places", double(played.places));
        emscripten::val elsewhere = emscripten::val::null();
        if (played.elsewhere) {
            elsewhere = emscripten::val::array();
            for (const std::int32_t entry : *played.elsewhere) elsewhere.call<void>("push", entry);
        }
        move.set("elsewhere", elsewhere);
        return move;
    }

    static emscripten::val figures_for_page(const book_figures& stored) {
        emscripten::val figures = emscripten::val::object();
        figures.set("priority", stored.priority);
        figures.set("games", stored.games);
        figures.set("won", stored.won);
        figures.set("lost", stored.lost);
        return figures;
    }

    image_memory memory_;  // the bytes, until the image takes them
    std::uint32_t entries_ = 0;
    book_image image_;
    std::unique_ptr<book_explorer> explorer_;
    std::vector<std::int32_t> path_;
    std::string output_name_;
    std::size_t piece_size_ = 0;
    answer walked_;
};

}  // namespace varline

// Runs the walk `book` prepared. A C function, not a method bound by embind, because the walk
// waits (asyncify) and only ccall can wait for it in Debian's Emscripten.
extern "C" EMSCRIPTEN_KEEPALIVE void varline_walk(varline::page_book* book) { book->walk(); }

EMSCRIPTEN_BINDINGS(varline_book) {
    using varline::page_book;
    emscripten::class_<page_book>("Book")
        .constructor<double>()
        .function("memory", &page_book::memory)
        .function("bytes", &page_book::bytes)
        .function("treeEntries", &page_book::tree_entries)
        .function("address", &page_book::address)
        .function("prepareWalk", &page_book::prepare_walk)
        .function("walked", &page_book::walked)
        .function("explore", &page_book::explore)
        .function("roads", &page_book::roads)
        .function("gamesInOrder", &page_book::games_in_order)
        .function("findPosition", &page_book::find_position)
        .function("polyglot", &page_book::polyglot);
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
