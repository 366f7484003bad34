// The walk of a book's move tree: one game for every line, from the root or one of its
// alternatives down to a move without an answer, in pre-order, written through a pgn_output.
// The same walk starts from a position of the book, to write or count only the lines through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "book_image.h"
#include "pgn_output.h"
#include "walk_limits.h"

namespace varline {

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

// What the walk has written so far, as of the game that closed last.
struct walk_progress {
    std::uint64_t games = 0;
    std::uint64_t moves = 0;            // plies of all games, replayed and silent ones included
    std::uint64_t entries_visited = 0;  // each entry once per line it begins or continues
    std::int32_t first_move = ROOT_ENTRY;  // the entry of the closed game's first move
};

// Told of every game as it closes, for a caller that shows how far the walk has come.
class walk_observer {
public:
    virtual ~walk_observer() = default;
    virtual void game_closed(const walk_progress& progress) = 0;
};

// Writes every line of the book as one game. On failure the text written so far stays in the
// output, and the game under way gets no close.
walk_result walk_book_lines(const book_image& book, pgn_output& output, walk_observer* observer = nullptr);

// A position of the book: the entries of the moves that lead to it, from a first move
// (ROOT_ENTRY or one of its alternatives) down, each one of the answers of the one before. No
// entries: the start, before the first move. A plain array of the caller's, as the page passes it.
struct book_position {
    const std::int32_t* entries = nullptr;
    std::size_t plies = 0;
};

// Writes the games of the whole walk whose lines go through `position`, byte for byte as the
// whole walk writes them (each from its first move) and in its order, with the same limits and
// messages; at the start, every game. A position the walk does not reach (an entry that is not
// an answer of the one before, or lies beyond a link that stops the walk) has no games: nothing
// is written and the walk is complete, having visited no entry.
walk_result walk_book_lines(const book_image& book, book_position position, pgn_output& output,
                            walk_observer* observer = nullptr);

// The lines under each entry as a walk leaves it: the games closed while the entry was on the
// walk's path. 8 bytes an entry, not zeroed, since only those the walk wrote are read; `held` is
// false when the memory could not be had.
class line_counts {
public:
    explicit line_counts(std::uint32_t entry_count) : lines_(new (std::nothrow) std::uint64_t[entry_count]) {}
    bool held() const { return lines_ != nullptr; }
    // For an entry the walk has left; what it holds for any other means nothing.
    std::uint64_t lines_under(std::int32_t entry) const { return lines_[static_cast<std::uint32_t>(entry)]; }
    // Kept by the walk as it leaves an entry.
    void set(std::int32_t entry, std::uint64_t lines) { lines_[static_cast<std::uint32_t>(entry)] = lines; }

private:
    std::unique_ptr<std::uint64_t[]> lines_;
};

// One answer of a position, as the walk under the position took it.
struct answer_lines {
    std::int32_t entry;
    std::uint64_t lines;  // the games closed under it
    bool left;            // the walk went on past it; false for the one it stopped in
};

// What the walk under a position found, without writing its games.
struct line_count {
    walk_result walk;                   // how it ended, as walk_book_lines from there would
    walk_progress progress;             // its games are the lines through the position
    std::vector<answer_lines> answers;  // the position's answers it reached, in the book's order
};

// Counts what walk_book_lines(book, position, ...) would write, entry for entry the same walk,
// and fills `counts` when given.
line_count count_book_lines(const book_image& book, book_position position, line_counts* counts = nullptr);

}  // namespace varline
