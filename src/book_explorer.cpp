// When the counts of the whole walk can be trusted, and when a position needs its own walk.
//
// The first walk counts the lines under every entry as it leaves it (lines_under_entries). Once that
// walk has completed, the count of any entry is exact at every position it stands at:
// - a position the explorer shows is a line the walk reaches, and a walk that completes has
//   walked every answer of every such line, to the end of each list;
// - the walk under a position is the whole walk's own stretch there (the same path, the same
//   entries marked), so it completes too, and its moves are fewer, so within the move limit;
// - then the lines under an entry are those of its subtree, which its links alone decide: an
//   answer shared by several moves left the same count at each of its visits.
// When the first walk stopped, a count may depend on the path to the entry: an answer shared by a
// short line and by one near the ply limit, a link back to a move above that only one path
// passes, a move limit reached sooner under a longer line. Then every position is counted by its
// own walk from it, which the move limit bounds as it bounds the conversion, and which tells its
// answers as it takes them: those up to the one it stopped in, which shows the failure.
#include "book_explorer.h"

#include <algorithm>

namespace varline {

namespace {

const walk_result COMPLETE{walk_status::complete, 0};

bool failed(const walk_result& walk) { return walk.status != walk_status::complete; }

// The moves of most lines in a list of answers offered in the book's order, the book's order
// among equals. A list may hold a million answers (every other entry of a book, say), of which a
// page shows a few: a heap of those few keeps the time and the memory to them. A page after the
// first passes over the answers that rank up to the last move of the page before, so that any
// page costs the memory of one.
class most_played {
public:
    most_played(const book_image& book, std::size_t most, const listed_after* after)
        : book_(book), most_(most), after_(after) {}

    void offer(std::int32_t entry, std::uint64_t lines, const walk_result& walk) {
        if (on_a_page_before(entry, lines)) return;
        if (most_ == 0) {
            ++others_;
            return;
        }
        if (kept_.size() == most_) {
            // Offered later, an answer with as many lines as the last kept one comes after it.
            if (lines <= kept_.front().move.lines) {
                ++others_;
                return;
            }
            std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
            kept_.pop_back();
            ++others_;
        }
        kept_.push_back({{entry, book_.entry_at(entry).move(), lines, walk}, offered_++});
        std::push_heap(kept_.begin(), kept_.end(), ranks_before);
    }

    void hand_over(explored_position& at) {
        std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
        for (const ranked& answer : kept_) at.moves.push_back(answer.move);
        at.other_moves = others_;
    }

private:
    // Whether the answer ranks up to `after_`: more lines, or as many and offered no later.
    bool on_a_page_before(std::int32_t entry, std::uint64_t lines) {
        if (!after_ || lines < after_->lines) return false;
        if (lines > after_->lines || after_seen_) return lines > after_->lines;
        after_seen_ = entry == after_->entry;
        return true;
    }

    struct ranked {
        explored_move move;
        std::uint64_t order;
    };
    // The heap's first is the answer that ranks last.
    static bool ranks_before(const ranked& a, const ranked& b) {
        return a.move.lines != b.move.lines ? a.move.lines > b.move.lines : a.order < b.order;
    }

    const book_image& book_;
    const std::size_t most_;
    const listed_after* after_;
    bool after_seen_ = false;
    std::vector<ranked> kept_;
    std::uint64_t offered_ = 0;
    std::uint64_t others_ = 0;
};

}  // namespace

book_explorer::book_explorer(const book_image& book)
    : book_(book),
      counts_(book.entry_count()),
      whole_book_(count_book_lines(book, book_position{}, counts_.held() ? &counts_ : nullptr)),
      counts_exact_(counts_.held() && !failed(whole_book_.walk)) {}

explored_position book_explorer::explore(book_position position, std::size_t most_moves,
                                         const listed_after* after) const {
    if (position.plies == 0) return shown(whole_book_, position, most_moves, after);
    if (counts_exact_) return shown_from_counts(position, most_moves, after);
    return shown(count_book_lines(book_, position), position, most_moves, after);
}

explored_position book_explorer::shown(const counted_position& count, book_position position, std::size_t most_moves,
                                       const listed_after* after) const {
    explored_position at;
    at.in_book = position.plies == 0 || count.progress.entries_visited > 0;
    at.lines = count.progress.games;
    at.walk = count.walk;
    most_played answers(book_, most_moves, after);
    for (const counted_answer& answer : count.answers)
        answers.offer(answer.entry, answer.lines, answer.left ? COMPLETE : count.walk);
    answers.hand_over(at);
    // A failure that no answer holds is the list's own.
    const bool in_an_answer = !count.answers.empty() && !count.answers.back().left;
    at.after_moves = failed(count.walk) && !in_an_answer ? count.walk : COMPLETE;
    return at;
}

// Only after a first walk that completed: every list followed here was walked to its end by it,
// so its links are valid and none of them loops: the position is found without marks.
explored_position book_explorer::shown_from_counts(book_position position, std::size_t most_moves,
                                                   const listed_after* after) const {
    explored_position at;
    if (!reaches_position(book_, position, nullptr)) return at;
    const std::int32_t list = book_.first_child(position.entries[position.plies - 1]);
    at.in_book = true;
    at.lines = counts_.lines_under(position.entries[position.plies - 1]);
    most_played answers(book_, most_moves, after);
    for (std::int32_t entry = list > 0 ? list : -1; entry >= 0; entry = book_.next_sibling(entry)) {
        answers.offer(entry, counts_.lines_under(entry), COMPLETE);
    }
    answers.hand_over(at);
    return at;
}

}  // namespace varline
