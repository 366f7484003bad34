// The explorer's counting: the lines of out.pgn under a position and through each of its answers,
// by the line walk from the position (line_walk.h) without its text, so with its limits and its
// failures.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "book_image.h"
#include "line_walk.h"

namespace varline {

// The lines under each entry as a walk leaves it: the games closed while the entry was on the
// walk's path. 8 bytes an entry, not zeroed, since only those the walk wrote are read; `held` is
// false when the memory could not be had.
class lines_under_entries {
public:
    explicit lines_under_entries(std::uint32_t entry_count) : lines_(new (std::nothrow) std::uint64_t[entry_count]) {}
    bool held() const { return lines_ != nullptr; }
    // For an entry the walk has left; what it holds for any other means nothing.
    std::uint64_t lines_under(std::int32_t entry) const { return lines_[static_cast<std::uint32_t>(entry)]; }
    // Kept by the walk as it leaves an entry.
    void set(std::int32_t entry, std::uint64_t lines) { lines_[static_cast<std::uint32_t>(entry)] = lines; }

private:
    std::unique_ptr<std::uint64_t[]> lines_;
};

// One answer of a position, as the walk under the position took it.
struct counted_answer {
    std::int32_t entry;
    std::uint64_t lines;  // the games closed under it
    bool left;            // the walk went on past it; false for the one it stopped in
};

// What the walk under a position found, without writing its games.
struct counted_position {
    walk_result walk;                     // how it ended, as walk_book_lines from there would
    walk_progress progress;               // its games are the lines through the position
    std::vector<counted_answer> answers;  // the position's answers it reached, in the book's order
};

// Counts what walk_book_lines(book, position, ...) would write, entry for entry the same walk,
// and fills `counts` when given; `also_told`, when given, is told of every entry too (the
// explorer's index of positions, made by the same walk).
counted_position count_book_lines(const book_image& book, book_position position, lines_under_entries* counts = nullptr,
                                  walk_tally* also_told = nullptr);

}  // namespace varline
