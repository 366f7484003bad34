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
#include <tuple>

namespace varline {

namespace {

const walk_result COMPLETE{walk_status::complete, 0};

bool failed(const walk_result& walk) { return walk.status != walk_status::complete; }

// What a move ranks by in an order, as one unsigned number that sorts as the order does.
std::uint64_t rank_in(move_order order, std::uint64_t lines, const book_figures& figures) {
    switch (order) {
        case move_order::priority:
            return figures.priority;
        // Games are signed as stored: shifted by 2^31, the most negative ranks last.
        case move_order::games:
            return static_cast<std::uint64_t>(std::int64_t{figures.games} - INT32_MIN);
        case move_order::lines:
            break;
    }
    return lines;
}

// The moves that rank first in a list of answers offered in the book's order, the book's order
// among equals. A list may hold a million answers (every other entry of a book, say), of which a
// page shows a few: a heap of those few keeps the time and the memory to them. A page after the
// first passes over the answers that rank up to the last move of the page before, so that any
// page costs the memory of one.
class most_played {
public:
    most_played(const book_image& book, std::size_t most, move_order order, const listed_after* after)
        : book_(book), most_(most), order_(order), after_(after), after_rank_(after ? rank_of(*after) : 0) {}

    void offer(std::int32_t entry, std::uint64_t lines, const walk_result& walk) {
        const book_figures figures = book_.figures_at(entry);
        const std::uint64_t rank = rank_in(order_, lines, figures);
        if (on_a_page_before(entry, rank)) return;
        if (most_ == 0) {
            ++others_;
            return;
        }
        if (kept_.size() == most_) {
            // Offered later, an answer that ranks as high as the last kept one comes after it.
            if (rank <= kept_.front().rank) {
                ++others_;
                return;
            }
            std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
            kept_.pop_back();
            ++others_;
        }
        kept_.push_back(
            {{entry, book_.entry_at(entry).move(), lines, walk, figures, figures, 1, std::nullopt}, rank, offered_++});
        std::push_heap(kept_.begin(), kept_.end(), ranks_before);
    }

    void hand_over(explored_position& at) {
        std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
        for (const ranked& answer : kept_) at.moves.push_back(answer.move);
        at.other_moves = others_;
    }

private:
    // The rank of the page before's last move; an entry the book has not, as a confused caller
    // might pass, ranks by its lines alone and is never met.
    std::uint64_t rank_of(const listed_after& after) const {
        const bool in_book = book_.is_valid_index(after.entry);
        return rank_in(order_, after.lines, in_book ? book_.figures_at(after.entry) : book_figures{});
    }

    // Whether the answer ranks up to `after_`: higher, or as high and offered no later.
    bool on_a_page_before(std::int32_t entry, std::uint64_t rank) {
        if (!after_ || rank < after_rank_) return false;
        if (rank > after_rank_ || after_seen_) return rank > after_rank_;
        after_seen_ = entry == after_->entry;
        return true;
    }

    struct ranked {
        explored_move move;
        std::uint64_t rank;
        std::uint64_t order;
    };
    // The heap's first is the answer that ranks last.
    static bool ranks_before(const ranked& a, const ranked& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.order < b.order;
    }

    const book_image& book_;
    const std::size_t most_;
    const move_order order_;
    const listed_after* after_;
    const std::uint64_t after_rank_;
    bool after_seen_ = false;
    std::vector<ranked> kept_;
    std::uint64_t offered_ = 0;
    std::uint64_t others_ = 0;
};

}  // namespace

book_explorer::book_explorer(const book_image& book)
    : book_(book),
      counts_(book.entry_count()),
      positions_(book),
      whole_book_(count_book_lines(book, book_position{}, counts_.held() ? &counts_ : nullptr,
                                   positions_.held() ? &positions_ : nullptr)),
      counts_exact_(counts_.held() && !failed(whole_book_.walk)) {
    positions_.finish();
}

position_roads book_explorer::other_roads(book_position position, std::size_t first, std::size_t most) const {
    position_roads at;
    at.indexed = positions_.held();
    const std::optional<std::uint64_t> key = position_key(book_, position);
    if (!key || !positions_.held()) return at;
    at.known = true;
    at.whole = positions_.whole();
    at.key = *key;
    const place_range places = positions_.places_of(*key);
    const std::size_t own = place_of(position, places);
    at.others = places.size() - (own < places.last ? 1 : 0);
    std::size_t skipped = 0;
    for (std::size_t place = places.first; place < places.last && at.roads.size() < most; ++place) {
        if (place == own) continue;
        if (skipped++ < first) continue;
        at.roads.push_back(positions_.line_of(place));
    }
    return at;
}

std::size_t book_explorer::place_of(book_position position, place_range places) const {
    const std::int32_t last = position.plies ? position.entries[position.plies - 1] : -1;
    const std::vector<std::int32_t> asked(position.entries, position.entries + position.plies);
    // The one of the same line: an answer shared by several moves has one entry in several places.
    for (std::size_t place = places.first; place < places.last; ++place)
        if (positions_.entry_of(place) == last && positions_.line_of(place) == asked) return place;
    return places.last;
}

std::optional<std::vector<std::int32_t>> book_explorer::first_place(std::uint64_t key) const {
    const place_range places = positions_.places_of(key);
    if (places.size() == 0) return std::nullopt;
    return positions_.line_of(places.first);
}

// Each list is ordered by the counts alone: the games under an entry are a run of the walk's, those
// of its answers one after the other in the book's order, so ordering a list moves whole runs. The
// lists wait on a stack of the caller's, not in a recursion as deep as the book's longest line.
std::optional<std::vector<game_run>> book_explorer::games_in_order(book_position position, move_order order,
                                                                   std::uint64_t most_lines) const {
    if (!counts_exact_) return std::nullopt;
    std::int32_t list = ROOT_ENTRY;
    std::uint64_t lines = whole_book_.progress.games;
    if (position.plies > 0) {
        if (!reaches_position(book_, position, nullptr)) return std::nullopt;
        list = book_.first_child(position.entries[position.plies - 1]);
        lines = counts_.lines_under(position.entries[position.plies - 1]);
    }
    if (lines > most_lines) return std::nullopt;
    // A list still to order (`list` above 0) or a game to give (`list` 0 or below), and the place
    // of its first game.
    struct waiting {
        std::int32_t list;
        std::uint64_t first;
    };
    struct answer {
        std::int32_t list;
        std::uint64_t first;
        std::uint64_t rank;
    };
    std::vector<game_run> runs;
    std::vector<waiting> waiting_lists{{list, 0}};
    std::vector<answer> answers;
    while (!waiting_lists.empty()) {
        const waiting at = waiting_lists.back();
        waiting_lists.pop_back();
        if (at.list <= 0) {
            if (!runs.empty() && runs.back().first + runs.back().count == at.first)
                ++runs.back().count;
            else
                runs.push_back({at.first, 1});
            continue;
        }
        answers.clear();
        std::uint64_t first = at.first;
        for (std::int32_t entry = at.list; entry >= 0; entry = book_.next_sibling(entry)) {
            const std::uint64_t under = counts_.lines_under(entry);
            answers.push_back({book_.first_child(entry), first, rank_in(order, under, book_.figures_at(entry))});
            first += under;
        }
        std::stable_sort(answers.begin(), answers.end(),
                         [](const answer& a, const answer& b) { return a.rank > b.rank; });
        // The answer that ranks first is taken first: pushed last.
        for (auto it = answers.rbegin(); it != answers.rend(); ++it) waiting_lists.push_back({it->list, it->first});
    }
    return runs;
}

explored_position book_explorer::explore(book_position position, std::size_t most_moves, move_order order,
                                         const listed_after* after, move_scope scope) const {
    if (scope == move_scope::everywhere) return everywhere(position, most_moves, order, after);
    if (position.plies == 0) return shown(whole_book_, position, most_moves, order, after);
    if (counts_exact_) return shown_from_counts(position, most_moves, order, after);
    return shown(count_book_lines(book_, position), position, most_moves, order, after);
}

explored_position book_explorer::shown(const counted_position& count, book_position position, std::size_t most_moves,
                                       move_order order, const listed_after* after) const {
    explored_position at;
    at.in_book = position.plies == 0 || count.progress.entries_visited > 0;
    at.lines = count.progress.games;
    at.walk = count.walk;
    most_played answers(book_, most_moves, order, after);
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
explored_position book_explorer::shown_from_counts(book_position position, std::size_t most_moves, move_order order,
                                                   const listed_after* after) const {
    explored_position at;
    if (!reaches_position(book_, position, nullptr)) return at;
    const std::int32_t list = book_.first_child(position.entries[position.plies - 1]);
    at.in_book = true;
    at.lines = counts_.lines_under(position.entries[position.plies - 1]);
    most_played answers(book_, most_moves, order, after);
    for (std::int32_t entry = list > 0 ? list : -1; entry >= 0; entry = book_.next_sibling(entry)) {
        answers.offer(entry, counts_.lines_under(entry), COMPLETE);
    }
    answers.hand_over(at);
    return at;
}

// The moves everywhere: every answer of every place of the position, gathered by move (its
// squares and promotion as the rules read them), then ranked as one list. Unlike a place's own
// list, which may hold a million answers and is kept to a page by a heap, the list is gathered
// whole at each asking: its moves are summed over places, which no heap can do a page at a time.
// It costs a walk over the places' answers (a position of 10,000 places, a few answers each,
// takes a few milliseconds) and the memory of them all.
struct book_explorer::place_answer {
    std::uint32_t move;   // the move's squares and promotion, as one number to gather by
    std::size_t offered;  // the place asked about's answers first, then the others' in the walk's order
    std::size_t place;    // the index's place the answer is of
    std::int32_t entry;
    std::uint64_t lines;
    walk_result walk;
};

void book_explorer::answers_of(std::size_t place, std::vector<place_answer>& answers) const {
    const auto add = [&](std::int32_t entry, std::uint64_t lines, const walk_result& walk) {
        const chess_move move = board_move(book_.entry_at(entry).move());
        const auto gathered = static_cast<std::uint32_t>(move.from_square) |
                              static_cast<std::uint32_t>(move.to_square) << 8 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(move.promotion)) << 16;
        answers.push_back({gathered, answers.size(), place, entry, lines, walk});
    };
    const std::int32_t last = positions_.entry_of(place);
    if (counts_exact_ && last >= 0) {
        // The first walk completed and walked every list of every place it indexed to its end.
        const std::int32_t list = book_.first_child(last);
        for (std::int32_t entry = list > 0 ? list : -1; entry >= 0; entry = book_.next_sibling(entry))
            add(entry, counts_.lines_under(entry), COMPLETE);
        return;
    }
    const std::vector<std::int32_t> line = positions_.line_of(place);
    const counted_position count = last < 0 ? whole_book_ : count_book_lines(book_, {line.data(), line.size()});
    for (const counted_answer& answer : count.answers)
        add(answer.entry, answer.lines, answer.left ? COMPLETE : count.walk);
}

explored_position book_explorer::everywhere(book_position position, std::size_t most_moves, move_order order,
                                            const listed_after* after) const {
    const std::optional<std::uint64_t> key = position_key(book_, position);
    const place_range places = key ? positions_.places_of(*key) : place_range{};
    const std::size_t own = place_of(position, places);
    if (own == places.last) return explore(position, most_moves, order, after);
    // The place's own figures, and none of its moves, which are gathered with the others'.
    explored_position at = explore(position, 0, order);
    at.other_moves = 0;
    at.everywhere = true;
    std::vector<place_answer> answers;
    answers_of(own, answers);
    for (std::size_t place = places.first; place < places.last; ++place)
        if (place != own) answers_of(place, answers);
    std::sort(answers.begin(), answers.end(), [](const place_answer& a, const place_answer& b) {
        return std::tie(a.move, a.offered) < std::tie(b.move, b.offered);
    });

    struct ranked {
        explored_move move;
        std::size_t place;
        std::uint64_t rank;
        std::size_t offered;
    };
    std::vector<ranked> moves;
    for (std::size_t from = 0, to; from < answers.size(); from = to) {
        const place_answer& first = answers[from];
        const book_figures figures = book_.figures_at(first.entry);
        explored_move move{first.entry, book_.entry_at(first.entry).move(), 0, COMPLETE, figures, figures, 0,
                           std::nullopt};
        std::size_t place_before = places.last;
        for (to = from; to < answers.size() && answers[to].move == first.move; ++to) {
            const place_answer& answer = answers[to];
            const book_figures stored = book_.figures_at(answer.entry);
            move.lines += answer.lines;
            if (failed(answer.walk) && !failed(move.walk)) move.walk = answer.walk;
            // Two entries of one place that write the move make it one place's twice.
            if (answer.place != place_before) ++move.places;
            place_before = answer.place;
            move.figures.priority = std::min(move.figures.priority, stored.priority);
            move.figures.games = std::min(move.figures.games, stored.games);
            move.figures.won = std::min(move.figures.won, stored.won);
            move.figures.lost = std::min(move.figures.lost, stored.lost);
            move.highest.priority = std::max(move.highest.priority, stored.priority);
            move.highest.games = std::max(move.highest.games, stored.games);
            move.highest.won = std::max(move.highest.won, stored.won);
            move.highest.lost = std::max(move.highest.lost, stored.lost);
        }
        moves.push_back({move, first.place, rank_in(order, move.lines, move.highest), first.offered});
    }
    std::sort(moves.begin(), moves.end(), [](const ranked& a, const ranked& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.offered < b.offered;
    });

    // A page after another starts after its last move; a move never listed, as a confused
    // caller might pass, is after every move.
    std::size_t start = 0;
    if (after) {
        start = moves.size();
        for (std::size_t listed = 0; listed < moves.size(); ++listed)
            if (moves[listed].move.entry == after->entry) start = listed + 1;
    }
    const std::size_t end = start + std::min(most_moves, moves.size() - start);
    for (std::size_t listed = start; listed < end; ++listed) {
        explored_move& move = moves[listed].move;
        if (moves[listed].place != own) move.elsewhere = positions_.line_of(moves[listed].place);
        at.moves.push_back(std::move(move));
    }
    at.other_moves = moves.size() - end;
    return at;
}

}  // namespace varline
