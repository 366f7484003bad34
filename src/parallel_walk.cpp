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
// looked at this many entries; and walks at most this many above the stretches.
constexpr std::size_t MOST_PLANNED_LOOKS = 1 << 16;
constexpr std::size_t MOST_PLANNED_VISITS = 1 << 18;
// Below the level where it opened every entry, the plan looks at up to this many times the
// entries it looked at above, to find the entries that hold more than a task's share.
constexpr std::size_t DEEPER_LOOKS = 4;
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

// How a plan came out.
enum class plan_outcome {
    planned,
    in_walking_order,  // the book is laid out as it is walked: the one walk outruns the writer
    no_memory,
};

// The plan's side of the one walk over the top of the tree: it goes on into the entries chosen
// to be opened, records the others as stretches, and stops after MOST_PLANNED_VISITS.
class plan_visits final : public walk_hooks {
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

// Plans the walk for `threads`, cut by `sizes`.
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
    // meets. (A walk taken over at an entry met again in a list that cycles would not know it for
    // met, so a link out of the book or a loop is kept as the fault.)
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
    game_close* closes = nullptr;
    std::size_t close_count = 0;
};

// A task as its thread and the writer share it, under the spread walk's mutex: the thread that
// takes it writes every field, the writer reads them.
struct task_state {
    int thread = -1;    // the thread's number, once it takes the task
    bool done = false;  // the fields below are set and every buffer queued
    walk_result result;
    std::size_t handed_over = 0;  // complete, but the one walk takes over on this many of the thread's path
    std::uint64_t moves = 0;      // of the games it closed
    // Its full buffers in their order, as indices into its thread's: the writer takes them as
    // they come. A thread holds WALK_BUFFERS, one of them always its own.
    std::array<std::uint8_t, WALK_BUFFERS> queue{};
    std::size_t queue_start = 0;
    std::size_t queue_length = 0;
};

class walking_thread;

// What the walking threads and the writer share. One mutex guards every field that changes;
// buffers are large, so it is taken a few hundred times a conversion.
struct spread_walk {
    spread_walk(const book_image& walked, const walk_plan& planned, std::size_t size)
        : book(walked), plan(planned), buffer_size(size), states(planned.tasks.size()) {}
    // Tells the threads to stop and waits for them: the writer wants no more text.
    void stop_threads();

    const book_image& book;
    const walk_plan& plan;
    const std::size_t buffer_size;
    std::mutex mutex;
    std::condition_variable writer_wakes;
    std::vector<task_state> states;
    std::size_t next_task = 0;         // threads: the task taken next
    std::size_t writing = 0;           // writer: the task it takes buffers of; only that one wakes it
    std::size_t last_task = SIZE_MAX;  // threads: no task after a failed one is taken
    std::atomic<bool> stopped{false};  // writer
    std::vector<std::unique_ptr<walking_thread>> threads;  // set before any starts
};

// A thread that takes tasks in the book's order and writes their text into buffers of its own.
// Everything it needs is had before it starts: while it walks it asks for no memory.
class walking_thread final : public buffer_exchange, public walk_hooks {
public:
    walking_thread(spread_walk& walk, int number)
        : walk_(walk),
          number_(number),
          memory_(new (std::nothrow) char[WALK_BUFFERS * walk.buffer_size]),
          close_capacity_(walk.buffer_size / LEAST_GAME_TEXT + 1),
          closes_(new (std::nothrow) game_close[WALK_BUFFERS * close_capacity_]),
          marks_(walk.book.entry_count()) {
        if (!memory_ || !closes_) return;
        for (std::size_t i = 0; i < WALK_BUFFERS; ++i) {
            buffers_[i].text = memory_.get() + i * walk.buffer_size;
            buffers_[i].closes = closes_.get() + i * close_capacity_;
            if (i > 0) empty_[empty_count_++] = static_cast<std::uint8_t>(i);
        }
        output_.reset(new (std::nothrow) pgn_output(*this, buffers_[0].text, walk.buffer_size));
    }
    bool held() const { return output_ && output_->held() && marks_.held(); }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    bool started() const { return thread_.joinable(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    char* exchange(char* full, std::size_t length) override {
        std::unique_lock<std::mutex> lock(walk_.mutex);
        if (stopped()) return full;
        buffers_[filling_].length = length;
        task_state& state = walk_.states[task_];
        state.queue[(state.queue_start + state.queue_length++) % WALK_BUFFERS] = filling_;
        if (task_ == walk_.writing) walk_.writer_wakes.notify_one();
        room_.wait(lock, [this] { return empty_count_ != 0 || stopped(); });
        // Stopped: the writer takes no more, and the buffer just queued is filled again.
        if (empty_count_ != 0) filling_ = empty_[--empty_count_];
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
        for (;;) {
            std::size_t task;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                if (stopped() || walk_.next_task >= walk_.states.size() || walk_.next_task > walk_.last_task) return;
                task = task_ = walk_.next_task++;
                walk_.states[task].thread = number_;
            }
            walk_result result;
            walk_progress progress;
            walk_stop stop{path_.data()};
            const walk_task& work = walk_.plan.tasks[task];
            for (std::size_t i = work.first_stretch; i < work.end_stretch; ++i) {
                result = walk_part(walk_.plan.stretches[i], progress, stop);
                if (result.status != walk_status::complete || stop.plies != 0) break;
            }
            // The text of a failure is the one walk's up to it, its game under way included; a
            // game handed over is written again by the walk that takes over.
            if (stop.plies != 0 && result.status == walk_status::complete) {
                output_->finish_without_movetext();
            } else {
                output_->finish();
            }
            const bool complete = result.status == walk_status::complete && stop.plies == 0;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                task_state& state = walk_.states[task];
                state.result = result;
                state.handed_over = result.status == walk_status::complete ? stop.plies : 0;
                state.moves = progress.moves;
                state.done = true;
                if (!complete) walk_.last_task = std::min(walk_.last_task, task);
                if (task == walk_.writing) walk_.writer_wakes.notify_one();
            }
            // The marks and the path of a walk that stopped stay as they are: this thread walks no more.
            if (!complete) return;
        }
    }

    // The lines through a stretch's entries, as the one walk writes them, on the plan's path.
    walk_result walk_part(const stretch& part, walk_progress& progress, walk_stop& stop) {
        stretch_depth_ = part.depth;
        std::uint32_t step = part.path;
        for (int depth = part.depth - 1; depth >= 0; --depth) {
            path_[depth] = walk_.plan.steps[step].entry;
            step = walk_.plan.steps[step].parent;
        }
        path_[part.depth] = part.first;
        const walk_stretch stretch{{path_.data(), static_cast<std::size_t>(part.depth) + 1}, part.count};
        return walk_stretch_lines(walk_.book, stretch, *output_, marks_, progress, this, &stop);
    }

    // Below its stretch, an entry the plan visited is a link across the tree, where only the one
    // walk knows whether it is a loop.
    entry_visit visit(std::int32_t entry, int depth) override {
        const bool across = depth > stretch_depth_ && walk_.plan.visited.test(entry);
        return across ? entry_visit::hand_over : entry_visit::walk_on;
    }
    void game_closed(std::int32_t entry, std::uint64_t moves) override {
        walk_buffer& filled = buffers_[filling_];
        // Never full: the games that close in a buffer are bounded by its size.
        if (filled.close_count < close_capacity_)
            filled.closes[filled.close_count++] = {static_cast<std::uint32_t>(output_->buffered()), entry, moves};
    }

    spread_walk& walk_;
    const int number_;
    const std::unique_ptr<char[]> memory_;
    const std::size_t close_capacity_;
    const std::unique_ptr<game_close[]> closes_;
    std::array<walk_buffer, WALK_BUFFERS> buffers_;
    std::unique_ptr<pgn_output> output_;
    std::thread thread_;
    std::condition_variable room_;
    // Under the mutex: the buffers the writer has given back, and those not yet filled.
    std::array<std::uint8_t, WALK_BUFFERS> empty_{};
    std::size_t empty_count_ = 0;
    std::size_t task_ = 0;  // the task being walked, which its full buffers are queued for
    // This thread's own: the buffer being filled, the marks of its walk, the depth of the stretch
    // being walked, and its path, or the path to the entry it handed over at.
    std::uint8_t filling_ = 0;
    entry_marks marks_;
    int stretch_depth_ = 0;
    std::array<std::int32_t, MAX_PLIES> path_;
};

void spread_walk::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped.store(true, std::memory_order_relaxed);
        for (auto& thread : threads) thread->wake();
    }
    for (auto& thread : threads) thread->join();
}

// Where the one walk takes over from the spread walk: the entries down to the one it visits next,
// the moves of the games written before, whether the game under way has its tag block already,
// and the fault the plan met at that entry, if it did.
struct walk_handover {
    std::array<std::int32_t, MAX_PLIES> path;
    std::size_t plies = 0;  // none: nothing is left to the one walk
    std::uint64_t moves = 0;
    bool game_open = false;
    walk_result fault;
};

// Hands a buffer's text to the sink, up to the game that passes the move limit if one does; false
// when the walk ends there, as `result` says.
bool write_buffer(const walk_buffer& buffer, std::uint64_t moves_allowed, text_sink& sink, spread_result& result) {
    std::size_t length = buffer.length;
    const game_close* const closes = buffer.closes;
    const std::size_t count = buffer.close_count;
    // Moves only grow within a task: the buffer's last game tells whether any passes.
    const bool passes = count != 0 && closes[count - 1].moves > moves_allowed;
    for (std::size_t i = 0; passes; ++i) {
        if (closes[i].moves > moves_allowed) {
            length = closes[i].offset;
            result.walk = {walk_status::book_expands, closes[i].entry};
            break;
        }
    }
    if (!sink.write(buffer.text, length)) {
        result.stored = false;
        result.walk = {walk_status::write_failed, 0};
        return false;
    }
    return !passes;
}

// Writes the tasks' text in the book's order while the threads walk ahead, then stops them. A
// task handed over leaves the rest to the one walk, at the path it gives; so does the plan.
walk_handover write_spread(spread_walk& walk, text_sink& sink, spread_result& result) {
    walk_handover rest;
    // The old out.pgn is emptied while the threads fill their first buffers.
    result.stored = sink.prepare();
    if (!result.stored) result.walk = {walk_status::write_failed, 0};
    bool ended = !result.stored;
    const std::uint64_t moves_allowed = move_limit(walk.book);
    std::size_t handed_over = SIZE_MAX;
    std::unique_lock<std::mutex> lock(walk.mutex);
    for (std::size_t task = 0; task < walk.states.size() && !ended && handed_over == SIZE_MAX; ++task) {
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
            ended = !write_buffer(thread.buffer(index), moves_allowed - rest.moves, sink, result);
            lock.lock();
            thread.give_back(index);
            if (ended) break;
        }
        if (ended) break;
        rest.moves += state.moves;
        if (state.result.status != walk_status::complete) {
            result.walk = state.result;
            ended = true;
        }
        if (state.handed_over != 0) handed_over = task;
    }
    result.tasks = walk.next_task;
    lock.unlock();
    walk.stop_threads();

    if (ended) return rest;
    if (handed_over != SIZE_MAX) {
        const task_state& state = walk.states[handed_over];
        const std::int32_t* path = walk.threads[static_cast<std::size_t>(state.thread)]->path();
        rest.plies = state.handed_over;
        std::copy(path, path + rest.plies, rest.path.begin());
        rest.game_open = true;
    } else {
        rest.plies = walk.plan.rest.size();
        std::copy(walk.plan.rest.begin(), walk.plan.rest.end(), rest.path.begin());
        rest.fault = walk.plan.fault;
    }
    return rest;
}

// The one walk from where the spread walk left it to the end of the book, straight into the sink;
// at the plan's fault, only the game under way, its tag block and the moves above the entry.
void walk_rest(const book_image& book, const walk_handover& rest, text_sink& sink, spread_result& result) {
    const bool at_fault = rest.fault.status != walk_status::complete;
    pgn_output output(sink, write_mode::in_turn);
    entry_marks marks(at_fault ? 0 : book.entry_count());
    if (!output.held() || !marks.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return;
    }
    const book_position at{rest.path.data(), rest.plies};
    if (at_fault) {
        output.write_tag_block();
        for (std::size_t depth = 0; depth + 1 < rest.plies; ++depth) {
            const book_entry entry = book.entry_at(rest.path[depth]);
            if (!is_silent(entry)) output.write_move(static_cast<int>(depth), entry.move());
        }
        result.walk = rest.fault;
    } else {
        // The whole walk's marks as it is about to visit the entry: every one on the way to it.
        // The entry itself is only tested, and the walk then meets it as the whole walk does.
        reaches_position(book, at, &marks);
        walk_progress progress;
        progress.moves = rest.moves;
        result.walk = walk_stretch_lines(book, {at, 0, rest.game_open}, output, marks, progress);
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
    walk_handover rest;
    {
        std::unique_ptr<walk_plan> plan;
        std::unique_ptr<spread_walk> walk;
        try {
            walk = prepare_spread(book, threads, sizes, plan);
            // Fewer threads than asked: the ones started take every task between them.
            if (walk)
                for (auto& thread : walk->threads) thread->start();
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
        if (!walk) return result;
        while (!walk->threads.empty() && !walk->threads.back()->started()) walk->threads.pop_back();
        if (walk->threads.empty()) return result;
        result.threads = static_cast<unsigned>(walk->threads.size());
        rest = write_spread(*walk, sink, result);
    }
    // The plan's and the threads' memory is freed by now: the one walk needs its own.
    if (rest.plies != 0) walk_rest(book, rest, sink, result);
    return result;
}

}  // namespace varline
