#include "walk_plan.h"

#include <algorithm>
#include <array>

#include "walk_limits.h"

namespace varline {

namespace {

// The plan opens the book level by level until a level is wide enough (spread_sizes), or it has
// looked at this many entries; and walks at most this many above the stretches.
constexpr std::size_t MOST_PLANNED_LOOKS = 1 << 16;
constexpr std::size_t MOST_PLANNED_VISITS = 1 << 18;
// Below the level where it opened every entry, the plan looks at up to this many times the
// entries it looked at above, to find the entries that hold more than a task's share.
constexpr std::size_t DEEPER_LOOKS = 4;
// The work is cut into at least this many tasks per thread, so that one slow task leaves the
// others busy, and into tasks of at most spread_sizes::task_entries.
constexpr std::size_t TASKS_PER_THREAD = 16;

// Which entries the plan opens (walks the answers of). Level by level from the first moves, every
// entry with answers, until a level is wide enough to give every thread many stretches: a book
// whose first move holds nearly every line is opened below that move as deep as it takes. Then
// the plan looks deeper still, and opens an entry below that level too when more than a task's
// share of the deepest level it saw lies under it: a long line whose moves have alternatives
// late (the deep shape) is so cut along its length, not left whole to one thread. Returns the
// width of the level where all were opened; `in_order` is set to whether more than
// `order_share` of the entries it looked at have their answer right after them.
std::size_t choose_opened(const book_image& book, std::size_t wide_enough, std::size_t shares, double order_share,
                          entry_marks& opened, bool& in_order) {
    struct looked {
        std::int32_t entry;
        std::uint32_t parent;  // its place in the level above
    };
    std::vector<std::vector<looked>> levels(1);
    std::size_t looks = 0;
    std::size_t most_looks = MOST_PLANNED_LOOKS;
    const auto take_list = [&](std::int32_t entry, std::uint32_t parent, std::vector<looked>& into) {
        while (book.is_valid_index(entry) && looks < most_looks) {
            into.push_back({entry, parent});
            ++looks;
            entry = book.next_sibling(entry);
        }
    };
    take_list(ROOT_ENTRY, 0, levels[0]);
    std::size_t split = SIZE_MAX;
    // Below the split it looks at most DEEPER_LOOKS times as many entries again.
    while (levels.size() < std::size_t{MAX_PLIES} && looks < most_looks) {
        if (split == SIZE_MAX && levels.back().size() >= wide_enough) {
            split = levels.size() - 1;
            most_looks = std::min(most_looks, looks * (DEEPER_LOOKS + 1));
        }
        std::vector<looked> next;
        const std::vector<looked>& level = levels.back();
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::int32_t answer = book.first_child(level[i].entry);
            if (answer > 0) take_list(answer, static_cast<std::uint32_t>(i), next);
        }
        if (next.empty()) break;
        levels.push_back(std::move(next));
    }
    if (split == SIZE_MAX) split = levels.size() - 1;
    std::size_t answered = 0, next_to_it = 0;
    for (const std::vector<looked>& level : levels) {
        for (const looked& entry : level) {
            const std::int32_t answer = book.first_child(entry.entry);
            answered += answer > 0;
            next_to_it += answer > 0 && answer == entry.entry + 1;
        }
    }
    in_order = static_cast<double>(next_to_it) > order_share * static_cast<double>(answered);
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
    const std::size_t share = std::max<std::size_t>(1, levels[deepest].size() / shares);
    std::vector<char> opened_above, opened_here;
    for (std::size_t depth = split; depth < deepest; ++depth) {
        opened_here.assign(levels[depth].size(), 0);
        for (std::size_t i = 0; i < levels[depth].size(); ++i) {
            const looked& entry = levels[depth][i];
            const bool reached = depth == split || opened_above[entry.parent];
            if (reached && under[depth][i] > share && book.first_child(entry.entry) > 0) {
                opened.set(entry.entry);
                opened_here[i] = 1;
            }
        }
        opened_above.swap(opened_here);
    }
    return levels[split].size();
}

// The plan's side of the one walk over the top of the tree: it goes on into the entries chosen
// to be opened, records the others as stretches, and stops after MOST_PLANNED_VISITS.
class plan_visits final : public walk_visits {
public:
    plan_visits(const book_image& book, walk_plan& plan, const entry_marks& opened, std::uint32_t stretch_limit)
        : book_(book), plan_(plan), opened_(opened), stretch_limit_(stretch_limit) {}
    // Per stretch: its lines and its entries with answers, the weights for cutting tasks.
    std::vector<std::uint32_t> weights, with_answers;
    std::size_t visits = 0;

    entry_visit visit(std::int32_t entry, int depth) override {
        if (++visits > MOST_PLANNED_VISITS) return entry_visit::hand_over;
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
        if (goes_on && plan_.stretches.back().count < stretch_limit_) {
            ++plan_.stretches.back().count;
        } else {
            plan_.stretches.push_back({depth == 0 ? NO_STEP : step_at_[depth - 1], depth, entry, 1});
            weights.push_back(0);
            with_answers.push_back(0);
        }
        ++weights.back();
        if (answer > 0) ++with_answers.back();
        past_depth_ = depth;
        return entry_visit::walk_past;
    }

private:
    const book_image& book_;
    walk_plan& plan_;
    const entry_marks& opened_;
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
    const std::size_t width =
        choose_opened(book, wide_enough, TASKS_PER_THREAD * threads, sizes.walking_order_share, opened, in_order);
    if (in_order) return plan_outcome::in_walking_order;

    // The one walk over the top of the tree, marks and all: what it meets there, the one walk
    // meets, and the one walk takes over where it stopped.
    plan_visits visits(book, plan, opened, static_cast<std::uint32_t>(std::max<std::size_t>(1, width / wide_enough)));
    std::array<std::int32_t, MAX_PLIES> path;
    walk_stop stop{path.data()};
    const walk_result met = visit_book_lines(book, visits, stop);
    if (met.status == walk_status::out_of_memory) return plan_outcome::no_memory;
    plan.fault = met;
    plan.rest.assign(path.begin(), path.begin() + stop.plies);
    const std::vector<std::uint32_t>& weights = visits.weights;
    const std::vector<std::uint32_t>& with_answers = visits.with_answers;

    // An entry with answers below the plan stands for its share of the entries the plan left.
    std::uint64_t answered = 0;
    for (const std::uint32_t count : with_answers) answered += count;
    const std::uint64_t left = book.entry_count() > visits.visits ? book.entry_count() - visits.visits : 1;
    const std::uint64_t share = answered ? std::max<std::uint64_t>(1, left / answered) : 1;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) total += weights[i] + with_answers[i] * share;
    const std::uint64_t per_task =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(total / (TASKS_PER_THREAD * threads), sizes.task_entries));
    std::uint64_t filled = 0;
    for (std::size_t i = 0; i < plan.stretches.size(); ++i) {
        if (plan.tasks.empty() || filled >= per_task) {
            plan.tasks.push_back({i, i});
            filled = 0;
        }
        plan.tasks.back().end_stretch = i + 1;
        filled += weights[i] + with_answers[i] * share;
    }
    return plan_outcome::planned;
}

}  // namespace varline
