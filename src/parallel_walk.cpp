#include "parallel_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pgn_output.h"
#include "system.h"
#include "walk_limits.h"

namespace varline {

namespace {

// Each walking thread fills this many buffers, and waits while all of its own are full: what
// runs ahead of the writer is bounded whatever the book's shape.
constexpr std::size_t WALK_BUFFERS = 4;
// What the walk on several threads may hold beyond the book: the marks and the buffers.
constexpr std::size_t SPREAD_MEMORY = 12 * 1024 * 1024;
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

// One entry on the way to stretches, and the step before it on the way.
struct path_step {
    std::int32_t entry;
    std::uint32_t parent;  // NO_STEP for a first move
};
constexpr std::uint32_t NO_STEP = UINT32_MAX;

// A stretch: entries that follow each other in one list of alternatives, whose lines a thread
// walks as the one walk does there. The entries above it are its path.
struct stretch {
    std::uint32_t path;   // the path's last step in walk_plan::steps; NO_STEP at depth 0
    int depth;            // the depth of its entries
    std::int32_t first;   // its first entry; the others follow by next_sibling
    std::uint32_t count;  // how many it has
};

// A task: stretches one after the other in the book's order, walked by one thread.
struct walk_task {
    std::size_t first_stretch;
    std::size_t end_stretch;
};

// How the walk is cut. The plan walks the top of the tree as the one walk does, marks and all, and
// cuts it into stretches; what it meets that only the one walk can judge (a link out of the book,
// a loop, a walk too large to plan) ends the plan there, and the one walk takes over from it.
struct walk_plan {
    explicit walk_plan(std::uint32_t entry_count) : visited(entry_count) {}
    std::vector<stretch> stretches;
    // The entries the plan opened, each with the step before it: the paths of all the stretches,
    // which share most of their length, in one place.
    std::vector<path_step> steps;
    std::vector<walk_task> tasks;
    // Every entry the plan visited. A thread that meets one of them below its stretch has met a
    // link across the tree, where only the one walk knows whether it is a loop.
    entry_marks visited;
    // Where the one walk takes over once the tasks are written: the entries down to the one it
    // visits next. Empty when the tasks hold the whole book.
    std::vector<std::int32_t> rest;
    // Or how the walk ends there, when the plan met a link out of the book or a loop at that
    // entry: its game has the tag block and the moves above, as the one walk writes them.
    walk_result fault;
};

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

// How a plan came out.
enum class plan_outcome {
    planned,
    in_walking_order,  // the book is laid out as it is walked: the one walk outruns the writer
    no_memory,
};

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

// Plans the walk for `threads`, cut by `sizes`.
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
    // meets. (A walk taken over at an entry met again in a list that cycles would not know it for
    // met, so a link out of the book or a loop is kept as the fault.)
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

// The close of one game in a buffer: where its text ends, its last entry, and the moves of its
// task up to it, by which the writer finds the game that passes the move limit.
struct game_close {
    std::uint32_t offset;
    std::int32_t entry;
    std::uint64_t moves;
};

// A buffer of a walking thread and the games that close in it: every one of them but the first
// is whole in it, so they are at most one more than the least games its size holds.
struct walk_buffer {
    char* text = nullptr;
    std::size_t length = 0;
    std::unique_ptr<game_close[]> closes;
    std::size_t close_count = 0;
};

// How a task ended.
struct task_outcome {
    walk_result result;
    bool handed_over = false;    // the one walk takes over on the thread's path, its game under way
    std::size_t path_plies = 0;  // the entries of that path, down to the one visited next
    std::uint64_t moves = 0;     // of the games it closed
};

// A task as its thread and the writer share it, under the spread walk's mutex. Each field is
// written by one side, named first, and read by the other.
struct task_state {
    int thread = -1;       // thread: its number, once it takes the task
    bool done = false;     // thread: the outcome is set and every buffer queued
    task_outcome outcome;  // thread, read by the writer once done
    // thread pushes, writer takes: the task's full buffers in their order, as indices into the
    // thread's; a thread holds WALK_BUFFERS, one of them always its own.
    std::array<std::uint8_t, WALK_BUFFERS> queue{};
    std::size_t queue_start = 0;
    std::size_t queue_length = 0;
};

class walking_thread;

// What the walking threads and the writer share. One mutex guards every field that changes;
// buffers are large, so it is taken a few hundred times a conversion.
struct spread_walk {
    spread_walk(const book_image& walked, const walk_plan& planned, std::size_t size)
        : book(walked),
          plan(planned),
          buffer_size(size),
          states(planned.tasks.size()),
          moves_allowed(move_limit(walked)) {}

    const book_image& book;
    const walk_plan& plan;
    const std::size_t buffer_size;
    std::mutex mutex;
    std::condition_variable writer_wakes;
    std::vector<task_state> states;
    std::size_t next_task = 0;         // threads: the task taken next
    std::size_t writing = 0;           // writer: the task it takes buffers of; only that one wakes it
    std::size_t last_task = SIZE_MAX;  // threads: no task after a failed one is taken
    std::atomic<bool> stopped{false};  // writer: it wants no more text
    std::vector<std::unique_ptr<walking_thread>> threads;  // set before any starts
    const std::uint64_t moves_allowed;
};

// A thread that takes tasks in the book's order and writes their text into buffers of its own.
// Everything it needs is had before it starts: while it walks it asks for no memory.
class walking_thread final : public buffer_exchange, public stretch_hooks {
public:
    walking_thread(spread_walk& walk, int number)
        : walk_(walk),
          number_(number),
          memory_(new (std::nothrow) char[WALK_BUFFERS * walk.buffer_size]),
          close_capacity_(walk.buffer_size / LEAST_GAME_TEXT + 1),
          own_(walk.book.entry_count()) {
        if (!memory_) return;
        for (std::size_t i = 0; i < WALK_BUFFERS; ++i) {
            buffers_[i].text = memory_.get() + i * walk.buffer_size;
            buffers_[i].closes.reset(new (std::nothrow) game_close[close_capacity_]);
            if (!buffers_[i].closes) return;
            if (i > 0) empty_[empty_count_++] = static_cast<std::uint8_t>(i);
        }
        output_.reset(new (std::nothrow) pgn_output(*this, buffers_[0].text, walk.buffer_size));
    }
    bool held() const { return output_ && output_->held() && own_.held(); }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    bool started() const { return thread_.joinable(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    char* exchange(char* full, std::size_t length) override {
        std::unique_lock<std::mutex> lock(walk_.mutex);
        if (walk_.stopped.load(std::memory_order_relaxed)) return full;
        buffers_[filling_].length = length;
        task_state& state = walk_.states[task_];
        state.queue[(state.queue_start + state.queue_length++) % WALK_BUFFERS] = filling_;
        if (task_ == walk_.writing) walk_.writer_wakes.notify_one();
        room_.wait(lock, [this] { return empty_count_ != 0 || walk_.stopped.load(std::memory_order_relaxed); });
        if (empty_count_ == 0) {
            // Stopped: the writer holds none of these buffers, and the one just queued is refilled.
            --state.queue_length;
        } else {
            filling_ = empty_[--empty_count_];
        }
        buffers_[filling_].close_count = 0;
        return buffers_[filling_].text;
    }
    bool stopped() const override { return walk_.stopped.load(std::memory_order_relaxed); }

    // The writer's side: a buffer it took from a task's queue, read without the mutex until it
    // gives it back, under the mutex, to this thread's empty ones.
    const walk_buffer& buffer(std::uint8_t index) const { return buffers_[index]; }
    void give_back(std::uint8_t index) {
        empty_[empty_count_++] = index;
        room_.notify_all();
    }
    void wake() { room_.notify_all(); }
    // Once joined: the path on which the one walk takes over from a task handed over.
    const std::int32_t* path() const { return path_.data(); }

private:
    void run() {
        pgn_output& output = *output_;
        for (;;) {
            std::size_t task;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                if (walk_.stopped.load(std::memory_order_relaxed) || walk_.next_task >= walk_.states.size() ||
                    walk_.next_task > walk_.last_task)
                    break;
                task = walk_.next_task++;
                walk_.states[task].thread = number_;
                task_ = task;
            }
            task_outcome outcome;
            const walk_task& work = walk_.plan.tasks[task];
            for (std::size_t i = work.first_stretch; i < work.end_stretch; ++i) {
                outcome.result = walk_part(walk_.plan.stretches[i], outcome);
                if (outcome.result.status == walk_status::complete && outcome.path_plies != 0)
                    outcome.handed_over = true;
                if (outcome.handed_over || outcome.result.status != walk_status::complete) break;
            }
            // The text of a failure is the one walk's up to it, its game under way included; a
            // game handed over is written again by the walk that takes over.
            if (outcome.handed_over) {
                output.finish_without_movetext();
            } else {
                output.finish();
            }
            const bool complete = !outcome.handed_over && outcome.result.status == walk_status::complete;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                walk_.states[task].outcome = outcome;
                walk_.states[task].done = true;
                if (!complete) walk_.last_task = std::min(walk_.last_task, task);
                if (task == walk_.writing) walk_.writer_wakes.notify_one();
            }
            // The marks and the path of a walk that stopped stay as they are: this thread walks no more.
            if (!complete) break;
        }
    }

    // The lines through a stretch's entries, as the one walk writes them, on the plan's path.
    walk_result walk_part(const stretch& part, task_outcome& outcome) {
        const int top = part.depth;
        std::uint32_t step = part.path;
        for (int depth = top - 1; depth >= 0; --depth) {
            path_[depth] = walk_.plan.steps[step].entry;
            step = walk_.plan.steps[step].parent;
        }
        path_[top] = part.first;
        walk_progress progress;
        progress.moves = outcome.moves;
        const walk_stretch stretch{{path_.data(), static_cast<std::size_t>(top) + 1}, part.count};
        walk_stop stop{path_.data()};
        const walk_result result = walk_stretch_lines(walk_.book, stretch, *output_, own_, *this, progress, stop);
        outcome.moves = progress.moves;
        outcome.path_plies = stop.plies;
        return result;
    }

    // Below its stretch, an entry the plan visited is a link across the tree, where only the one
    // walk knows whether it is a loop.
    bool hand_over(std::int32_t entry) override { return walk_.plan.visited.test(entry); }
    void game_closed(std::int32_t entry, std::uint64_t moves) override {
        walk_buffer& filled = buffers_[filling_];
        // Never full: the games that close in a buffer are bounded by its size.
        if (filled.close_count < close_capacity_)
            filled.closes[filled.close_count++] = {static_cast<std::uint32_t>(output_->buffered()), entry, moves};
    }

    spread_walk& walk_;
    const int number_;
    std::unique_ptr<char[]> memory_;
    const std::size_t close_capacity_;
    std::array<walk_buffer, WALK_BUFFERS> buffers_;
    std::unique_ptr<pgn_output> output_;
    entry_marks own_;
    std::thread thread_;
    std::condition_variable room_;
    // Under the mutex: the buffers the writer has given back, and those not yet filled.
    std::array<std::uint8_t, WALK_BUFFERS> empty_{};
    std::size_t empty_count_ = 0;
    std::size_t task_ = 0;  // the task being walked, which its full buffers are queued for
    // This thread's own: the buffer being filled; the path of the stretch being walked, or of the
    // entry it handed over at.
    std::uint8_t filling_ = 0;
    std::array<std::int32_t, MAX_PLIES> path_;
};

// Writes the tasks' text in the book's order while the threads walk ahead, then stops and joins
// them. A task handed over leaves the rest to the one walk, at the path it gives. True when the
// walk ends at the plan's fault, whose game is still to write.
bool write_spread(spread_walk& walk, text_sink& sink, spread_result& result) {
    // The old out.pgn is emptied while the threads fill their first buffers.
    result.stored = sink.prepare();
    std::uint64_t moves_before = 0;
    bool ended = !result.stored;
    if (ended) result.walk = {walk_status::write_failed, 0};
    std::size_t handed_over = SIZE_MAX;
    std::unique_lock<std::mutex> lock(walk.mutex);
    for (std::size_t task = 0; task < walk.states.size() && !ended; ++task) {
        walk.writing = task;
        task_state& state = walk.states[task];
        for (;;) {
            walk.writer_wakes.wait(lock, [&] { return state.queue_length != 0 || state.done; });
            if (state.queue_length == 0) break;
            walking_thread& thread = *walk.threads[static_cast<std::size_t>(state.thread)];
            const std::uint8_t index = state.queue[state.queue_start];
            state.queue_start = (state.queue_start + 1) % WALK_BUFFERS;
            --state.queue_length;
            lock.unlock();
            const walk_buffer& buffer = thread.buffer(index);
            std::size_t length = buffer.length;
            // Moves only grow within a task: the buffer's last game tells whether any passes.
            const game_close* const closes = buffer.closes.get();
            const std::size_t count = buffer.close_count;
            const bool passes = count != 0 && moves_before + closes[count - 1].moves > walk.moves_allowed;
            for (std::size_t i = 0; passes && i < count; ++i) {
                if (moves_before + closes[i].moves > walk.moves_allowed) {
                    length = closes[i].offset;
                    result.walk = {walk_status::book_expands, closes[i].entry};
                    ended = true;
                    break;
                }
            }
            const bool written = sink.write(buffer.text, length);
            lock.lock();
            thread.give_back(index);
            if (!written) {
                result.stored = false;
                result.walk = {walk_status::write_failed, 0};
                ended = true;
            }
            if (ended) break;
        }
        if (ended) break;
        const task_outcome& outcome = state.outcome;
        moves_before += outcome.moves;
        if (outcome.handed_over) {
            handed_over = task;
            break;
        }
        if (outcome.result.status != walk_status::complete) {
            result.walk = outcome.result;
            ended = true;
        }
    }
    walk.stopped.store(true, std::memory_order_relaxed);
    for (auto& thread : walk.threads) thread->wake();
    result.tasks = walk.next_task;
    lock.unlock();
    for (auto& thread : walk.threads) thread->join();

    result.end = spread_end::finished;
    if (ended) return false;
    result.moves_before = moves_before;
    if (handed_over != SIZE_MAX) {
        const task_state& state = walk.states[handed_over];
        const std::int32_t* path = walk.threads[static_cast<std::size_t>(state.thread)]->path();
        result.path_plies = state.outcome.path_plies;
        std::copy(path, path + result.path_plies, result.path.begin());
        result.game_open = true;
        result.end = spread_end::taken_over;
    } else if (!walk.plan.rest.empty()) {
        result.path_plies = walk.plan.rest.size();
        std::copy(walk.plan.rest.begin(), walk.plan.rest.end(), result.path.begin());
        if (walk.plan.fault.status != walk_status::complete) {
            result.walk = walk.plan.fault;
            return true;
        }
        result.end = spread_end::taken_over;
    }
    return false;
}

// The end of the plan's walk at a link out of the book or a loop: the game under way has its tag
// block and the moves above the entry, and ends there.
void write_fault(const book_image& book, spread_result& result, text_sink& sink) {
    pgn_output output(sink, write_mode::in_turn);
    if (!output.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return;
    }
    output.write_tag_block();
    for (std::size_t depth = 0; depth + 1 < result.path_plies; ++depth) {
        const book_entry entry = book.entry_at(result.path[depth]);
        if (!is_silent(entry)) output.write_move(static_cast<int>(depth), entry.move());
    }
    if (!output.finish()) result.stored = false;
}

// Plans the walk and has the threads' memory, or leaves the book to the one walk: everything
// here is had before any thread starts, so that running out of it only means not spreading.
std::unique_ptr<spread_walk> prepare_spread(const book_image& book, unsigned threads, const spread_sizes& sizes,
                                            std::unique_ptr<walk_plan>& plan) {
    plan.reset(new (std::nothrow) walk_plan(book.entry_count()));
    if (!plan) return nullptr;
    // A plan of one task is the one walk with more steps.
    if (plan_walk(book, threads, sizes, *plan) != plan_outcome::planned || plan->tasks.size() < 2) return nullptr;
    auto walk = std::make_unique<spread_walk>(book, *plan, sizes.buffer_size);
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, plan->tasks.size()));
    walk->threads.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        auto thread = std::make_unique<walking_thread>(*walk, static_cast<int>(i));
        if (!thread->held()) break;
        walk->threads.push_back(std::move(thread));
    }
    if (walk->threads.empty()) return nullptr;
    return walk;
}

}  // namespace

unsigned spread_threads_that_fit(const book_image& book, unsigned wanted, const spread_sizes& sizes) {
    const std::size_t marks = entry_marks::bytes(book.entry_count());
    const std::size_t each = marks + WALK_BUFFERS * sizes.buffer_size;
    if (2 * marks + 2 * each > SPREAD_MEMORY) return 1;
    return static_cast<unsigned>(std::min<std::size_t>(wanted, (SPREAD_MEMORY - 2 * marks) / each));
}

spread_result spread_book_lines(const book_image& book, text_sink& sink, unsigned threads, const spread_sizes& sizes) {
    spread_result result;
    bool at_fault = false;
    {
        std::unique_ptr<walk_plan> plan;
        std::unique_ptr<spread_walk> walk;
        try {
            walk = prepare_spread(book, threads, sizes, plan);
        } catch (const std::bad_alloc&) {
            return result;
        }
        if (!walk) return result;
        // Fewer threads than asked: the ones started take every task between them.
        for (auto& thread : walk->threads) {
            try {
                thread->start();
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        while (!walk->threads.empty() && !walk->threads.back()->started()) walk->threads.pop_back();
        if (walk->threads.empty()) return result;
        result.threads = static_cast<unsigned>(walk->threads.size());
        at_fault = write_spread(*walk, sink, result);
    }
    // The plan's and the threads' memory is freed by now: the fault's game needs its own.
    if (at_fault) write_fault(book, result, sink);
    return result;
}

}  // namespace varline
