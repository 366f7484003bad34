#include "walk_plan.h"

#include <algorithm>
#include <array>

#include "walk_limits.h"

namespace varline {

namespace {

// The plan opens the book level by level until a level is wide enough (spread_sizes), or it has
// looked at this many entries; and walks this many above the stretches, then goes on, to at most
// every entry of the book once, only while it has fewer stretches than the most: a first level
// far wider than its visits is so cut whole, into long stretches, instead of being left to the
// one walk past them, and the stretches' memory stays bounded.
constexpr std::size_t MOST_PLANNED_LOOKS = 1 << 16;
constexpr std::size_t MOST_PLANNED_VISITS = 1 << 18;
constexpr std::size_t MOST_PLANNED_STRETCHES = 1 << 16;
// Below the level where it opened every entry, the plan looks at up to this many times the
// entries it looked at above, and at least a sixteenth of the book's, to find the entries that
// hold more than a task's share; at most MOST_DEEPER_LOOKS in all. A look costs some 60 ns, in
// walking order or not: 2^18 of them were 14 to 17 ms of a book of 4M entries, where 2^17 still
// cut the lopsided and late books of 3M entries into tasks of at most 3 % and 7 % of their moves.
constexpr std::size_t DEEPER_LOOKS = 4;
constexpr std::size_t BOOK_PER_DEEPER_LOOK = 16;
constexpr std::size_t MOST_DEEPER_LOOKS = 1 << 17;
// Below the first moves one list takes at most this share of the looks: a list of many thousand
// moves under one of them leaves the others' trees looked at too, and its move is opened.
constexpr std::size_t LOOKS_PER_LIST_SHARE = 16;
// How far ahead in a level the plan asks for the answers it takes next: the lists of a book in
// no order are then fetched several at a time.
constexpr std::size_t LOOK_AHEAD = 8;
// The work is cut into at least this many tasks per thread, so that one slow task leaves the
// others busy, and into tasks of at most spread_sizes::task_entries.
constexpr std::size_t TASKS_PER_THREAD = 16;

// An entry left closed below the split, and the entries of the deepest level the plan saw under it.
struct entry_weight {
    std::int32_t entry;
    std::uint32_t under;
};

// Which entries the plan opens (walks the answers of). Level by level from the first moves, every
// entry with answers, until a level is wide enough to give every thread many stretches: a book
// whose first move holds nearly every line is opened below that move as deep as it takes. Then
// the plan looks deeper still, and opens an entry below that level too when more than a task's
// share of the deepest level it saw lies under it: a long line whose moves have alternatives
// late (the deep shape) is so cut along its length, not left whole to one thread. Returns the
// width of the level where all were opened; `in_order` is set to whether more than
// `order_share` of the entries it looked at down to that level have their answer right after
// them, and then nothing is opened. Each entry with answers below the split that is left closed
// gets, in `under_of` (by entry), the entries of the deepest level under it: how much of the
// book its stretch holds against the others'. (One with none there, a line that stopped
// branching or ended above it, is not weighed.) `share` is set to a task's share of that level.
std::size_t choose_opened(const book_image& book, std::size_t wide_enough, std::size_t shares, double order_share,
                          entry_marks& opened, bool& in_order, std::vector<entry_weight>& under_of,
                          std::size_t& share) {
    struct looked {
        std::int32_t entry;
        std::uint32_t parent;  // its place in the level above
        bool alone;            // the only entry of its list
        bool long_list;        // its answers passed a list's share of the looks
    };
    std::vector<std::vector<looked>> levels(1);
    std::size_t looks = 0;
    std::size_t most_looks = MOST_PLANNED_LOOKS;
    // False when the list was cut short at its share.
    const auto take_list = [&](std::int32_t entry, std::uint32_t parent, std::vector<looked>& into,
                               std::size_t most_in_list) {
        const std::size_t first = into.size();
        while (book.is_valid_index(entry) && looks < most_looks && into.size() - first < most_in_list) {
            into.push_back({entry, parent, false, false});
            ++looks;
            entry = book.next_sibling(entry);
        }
        if (into.size() - first == 1) into.back().alone = true;
        return into.size() - first < most_in_list || !book.is_valid_index(entry);
    };
    take_list(ROOT_ENTRY, 0, levels[0], SIZE_MAX);
    std::size_t split = SIZE_MAX;
    // Whether the book is in walking order, by the levels looked at so far.
    const auto in_walking_order = [&] {
        std::size_t answered = 0, next_to_it = 0;
        for (const std::vector<looked>& level : levels) {
            for (const looked& entry : level) {
                const std::int32_t answer = book.first_child(entry.entry);
                answered += answer > 0;
                next_to_it += answer > 0 && answer == entry.entry + 1;
            }
        }
        return static_cast<double>(next_to_it) > order_share * static_cast<double>(answered);
    };
    while (levels.size() < std::size_t{MAX_PLIES} && looks < most_looks) {
        if (split == SIZE_MAX && levels.back().size() >= wide_enough) {
            split = levels.size() - 1;
            // Told by the levels down to the split, a book in walking order is the one walk's
            // before the deeper looks, which cost as much as its walk's first milliseconds.
            in_order = in_walking_order();
            if (in_order) return 0;
            const std::size_t deeper = std::max(looks * DEEPER_LOOKS, book.entry_count() / BOOK_PER_DEEPER_LOOK);
            most_looks = std::min(looks + deeper, MOST_DEEPER_LOOKS);
        }
        std::vector<looked> next;
        std::vector<looked>& level = levels.back();
        const std::size_t depth = levels.size() - 1;
        const std::size_t most_in_list = most_looks / LOOKS_PER_LIST_SHARE;
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (i + LOOK_AHEAD < level.size()) book.prefetch(book.first_child(level[i + LOOK_AHEAD].entry));
            // Below the split a line that no longer branches (alone in its list, as the move before
            // it) is not followed: the looks go to where the tree still widens, down a long line
            // with late alternatives to its end.
            if (depth >= split && depth > 0 && level[i].alone && levels[depth - 1][level[i].parent].alone) continue;
            const std::int32_t answer = book.first_child(level[i].entry);
            if (answer > 0 && !take_list(answer, static_cast<std::uint32_t>(i), next, most_in_list))
                level[i].long_list = true;
        }
        if (next.empty()) break;
        // A level cut short by the looks would count under the first of its level only: the one
        // above it is the deepest that counts, once the split is known.
        if (looks >= most_looks && split != SIZE_MAX && levels.size() > split + 1) break;
        levels.push_back(std::move(next));
    }
    if (split == SIZE_MAX) {
        split = levels.size() - 1;
        in_order = in_walking_order();
    }
    if (in_order) return 0;
    for (std::size_t depth = 0; depth < split; ++depth)
        for (const looked& entry : levels[depth])
            if (book.first_child(entry.entry) > 0) opened.set(entry.entry);
    const std::size_t deepest = levels.size() - 1;
    if (deepest <= split) return levels[split].size();

    // The entries of the deepest level under each entry below the split.
    std::vector<std::vector<std::uint32_t>> under(levels.size());
    under[deepest].assign(levels[deepest].size(), 1);
    for (std::size_t depth = deepest; depth > split; --depth) {
        under[depth - 1].assign(levels[depth - 1].size(), 0);
        for (std::size_t i = 0; i < levels[depth].size(); ++i)
            under[depth - 1][levels[depth][i].parent] += under[depth][i];
    }
    share = std::max<std::size_t>(1, levels[deepest].size() / shares);
    std::vector<char> opened_above, opened_here;
    for (std::size_t depth = split; depth < deepest; ++depth) {
        opened_here.assign(levels[depth].size(), 0);
        for (std::size_t i = 0; i < levels[depth].size(); ++i) {
            const looked& entry = levels[depth][i];
            const bool reached = depth == split || opened_above[entry.parent];
            if (!reached || book.first_child(entry.entry) <= 0) continue;
            if (under[depth][i] > share || entry.long_list) {
                opened.set(entry.entry);
                opened_here[i] = 1;
            } else if (under[depth][i] > 0) {
                under_of.push_back({entry.entry, under[depth][i]});
            }
        }
        opened_above.swap(opened_here);
    }
    for (const looked& entry : levels[deepest])
        if (opened_above[entry.parent] && book.first_child(entry.entry) > 0) under_of.push_back({entry.entry, 1});
    std::sort(under_of.begin(), under_of.end(),
              [](const entry_weight& a, const entry_weight& b) { return a.entry < b.entry; });
    return levels[split].size();
}

// The plan's side of the one walk over the top of the tree: it goes on into the entries chosen
// to be opened, records the others as stretches, and stops after MOST_PLANNED_VISITS, or past
// them at the book's size or MOST_PLANNED_STRETCHES.
class plan_visits final : public walk_visits {
public:
    plan_visits(const book_image& book, walk_plan& plan, const entry_marks& opened,
                const std::vector<entry_weight>& under_of, std::size_t most_under, std::uint32_t stretch_limit)
        : book_(book),
          plan_(plan),
          opened_(opened),
          under_of_(under_of),
          most_under_(most_under),
          stretch_limit_(stretch_limit) {}
    // Per stretch, the weights for cutting tasks: its entries, its entries with answers that the
    // plan did not look under, and the entries of the deepest level it saw under the others.
    std::vector<std::uint32_t> weights, with_answers;
    std::vector<std::uint64_t> under;
    std::size_t visits = 0;
    std::size_t weighed_count = 0;  // the entries with answers counted in `under`

    entry_visit visit(std::int32_t entry, int depth) override {
        if (++visits > MOST_PLANNED_VISITS &&
            (visits > book_.entry_count() || plan_.stretches.size() >= MOST_PLANNED_STRETCHES))
            return entry_visit::hand_over;
        plan_.visited.set(entry);
        // A stretch goes on while the walk goes past entries of one list, one after the other.
        const bool goes_on = depth == past_depth_;
        past_depth_ = -1;
        const std::int32_t answer = book_.first_child(entry);
        if (answer > 0 && opened_.test(entry) && depth + 1 < MAX_PLIES) {
            step_at_[depth] = static_cast<std::uint32_t>(plan_.steps.size());
            plan_.steps.push_back({entry, depth == 0 ? NO_STEP : step_at_[depth - 1]});
            return entry_visit::walk_on;
        }
        // Entries that the plan looked under share a stretch only while it holds at most a task's
        // share of what the plan saw below them.
        const auto found =
            answer > 0
                ? std::lower_bound(under_of_.begin(), under_of_.end(), entry,
                                   [](const entry_weight& weight, std::int32_t index) { return weight.entry < index; })
                : under_of_.end();
        const bool weighed = found != under_of_.end() && found->entry == entry;
        if (goes_on && plan_.stretches.back().count < stretch_limit_ &&
            under.back() + (weighed ? found->under : 0) <= most_under_) {
            ++plan_.stretches.back().count;
        } else {
            plan_.stretches.push_back({depth == 0 ? NO_STEP : step_at_[depth - 1], depth, entry, 1});
            weights.push_back(0);
            with_answers.push_back(0);
            under.push_back(0);
        }
        ++weights.back();
        if (weighed) {
            under.back() += found->under;
            ++weighed_count;
        } else if (answer > 0) {
            ++with_answers.back();
        }
        past_depth_ = depth;
        return entry_visit::walk_past;
    }

private:
    const book_image& book_;
    walk_plan& plan_;
    const entry_marks& opened_;
    const std::vector<entry_weight>& under_of_;
    const std::size_t most_under_;  // of a stretch, in entries of the deepest level the plan saw
    const std::uint32_t stretch_limit_;
    std::array<std::uint32_t, MAX_PLIES> step_at_;  // the step of each depth's opened entry
    int past_depth_ = -1;                           // the depth of the entry gone past last, if just before
};

}  // namespace

plan_outcome plan_walk(const book_image& book, unsigned threads, const spread_sizes& sizes, walk_plan& plan) {
    entry_marks opened(book.entry_count());
    if (!opened.held() || !plan.visited.held()) return plan_outcome::no_memory;
    const std::size_t wide_enough =
        std::max({sizes.least_width, sizes.width_per_thread * threads, book.entry_count() / sizes.entries_per_width});
    bool in_order = false;
    std::vector<entry_weight> under_of;
    std::size_t share = 1;
    const std::size_t width = choose_opened(book, wide_enough, TASKS_PER_THREAD * threads, sizes.walking_order_share,
                                            opened, in_order, under_of, share);
    if (in_order) return plan_outcome::in_walking_order;

    // The one walk over the top of the tree, marks and all: what it meets there, the one walk
    // meets, and the one walk takes over where it stopped.
    plan_visits visits(book, plan, opened, under_of, share,
                       static_cast<std::uint32_t>(std::max<std::size_t>(1, width / wide_enough)));
    std::array<std::int32_t, MAX_PLIES> path;
    walk_stop stop{path.data()};
    const walk_result met = visit_book_lines(book, visits, stop);
    if (met.status == walk_status::out_of_memory) return plan_outcome::no_memory;
    plan.fault = met;
    plan.rest.assign(path.begin(), path.begin() + stop.plies);
    const std::vector<std::uint32_t>& weights = visits.weights;
    const std::vector<std::uint32_t>& with_answers = visits.with_answers;

    // The entries the plan left are shared out by what it saw under each entry with answers: an
    // entry it did not look under counts as much as the average of those it did.
    const std::vector<std::uint64_t>& under = visits.under;
    std::uint64_t answered = 0, seen_under = 0;
    for (const std::uint32_t count : with_answers) answered += count;
    for (const std::uint64_t count : under) seen_under += count;
    const double per_unseen =
        visits.weighed_count ? static_cast<double>(seen_under) / static_cast<double>(visits.weighed_count) : 1;
    const double units = static_cast<double>(seen_under) + per_unseen * static_cast<double>(answered);
    const std::uint64_t left = book.entry_count() > visits.visits ? book.entry_count() - visits.visits : 1;
    const double per_unit = units > 0 ? static_cast<double>(left) / units : 0;
    std::vector<std::uint64_t> weight_of(weights.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double below = (static_cast<double>(under[i]) + per_unseen * with_answers[i]) * per_unit;
        weight_of[i] = weights[i] + static_cast<std::uint64_t>(below);
        total += weight_of[i];
    }
    const std::uint64_t per_task =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(total / (TASKS_PER_THREAD * threads), sizes.task_entries));
    std::uint64_t filled = 0;
    for (std::size_t i = 0; i < plan.stretches.size(); ++i) {
        if (plan.tasks.empty() || filled >= per_task) {
            plan.tasks.push_back({i, i});
            filled = 0;
        }
        plan.tasks.back().end_stretch = i + 1;
        filled += weight_of[i];
    }
    return plan_outcome::planned;
}

}  // namespace varline
