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

#include "fixed_queue.h"
#include "pgn_output.h"
#include "walk_limits.h"
#include "walk_plan.h"

namespace varline {

namespace {

// Each walking thread fills this many buffers, and waits while all of its own are full: what
// runs ahead of the writer is bounded whatever the book's shape.
constexpr std::size_t WALK_BUFFERS = 4;
// What the walk on several threads may hold beyond the book: the marks and the buffers.
constexpr std::size_t SPREAD_MEMORY = 12 * 1024 * 1024;
// The plan cannot weigh every subtree: a task may turn out far larger than planned, and hold the
// writer while one thread walks it. Its thread then gives a share of what it has left to another:
// asked by one with nothing left to take, or offered once its text has filled more than
// OFFER_AFTER buffers (a planned task's text fits about one; offered after one, the tasks of a
// bushy book, a little over, were shared for nothing). At most MOST_SHARES shares, their paths
// at most SHARED_PLIES entries in all, held from the start.
constexpr std::size_t OFFER_AFTER = 2;
constexpr std::size_t MOST_SHARES = 1024;
constexpr std::size_t SHARED_PLIES = 1 << 15;
constexpr std::size_t NO_TASK = SIZE_MAX;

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

// What a thread gave away of its task: the rest of the list at `depth` after the entry it kept
// last there, path[depth], `count` entries of it or TO_LIST_END all. The depth of the stretch it
// walked as planned, `planned_depth`, is the share's too: below it the plan's entries are handed
// over, and the lists between are the share's to mark.
struct task_share {
    std::size_t path = 0;  // its first entry in spread_walk::shared_paths
    int depth = -1;        // -1: no share, the task is its planned stretches alone
    std::uint32_t count = 0;
    int planned_depth = 0;
};

// A task as its thread and the writer share it, under the spread walk's mutex. What it is, and
// where it lies in the book's order, is set before it is taken; the thread that takes it writes
// the other fields, the writer reads them.
struct task_state {
    task_share share;  // walked first, then the planned stretches [first_stretch, end_stretch)
    std::size_t first_stretch = 0;
    std::size_t end_stretch = 0;
    std::size_t next = NO_TASK;  // the task after it in the book's order
    int thread = -1;             // the thread's number, once it takes the task
    bool done = false;           // the fields below are set and every buffer queued
    walk_result result;
    std::size_t handed_over = 0;  // complete, but the one walk takes over on this many of the thread's path
    std::uint64_t moves = 0;      // of the games it closed
    // Its full buffers in their order, as indices into its thread's: the writer takes them as
    // they come. A thread holds WALK_BUFFERS, one of them always its own.
    fixed_queue<std::uint8_t, WALK_BUFFERS> queue;
};

class walking_thread;

// What the walking threads and the writer share. One mutex guards every field that changes;
// buffers are large, so it is taken a few hundred times a conversion.
struct spread_walk {
    spread_walk(const book_image& walked, const walk_plan& planned, std::size_t size)
        : book(walked), plan(planned), buffer_size(size), planned_tasks(planned.tasks.size()) {
        // Shares are made while the threads walk, when they ask for no memory.
        states.reserve(planned_tasks + MOST_SHARES);
        states.resize(planned_tasks);
        for (std::size_t i = 0; i < planned_tasks; ++i) {
            states[i].first_stretch = planned.tasks[i].first_stretch;
            states[i].end_stretch = planned.tasks[i].end_stretch;
            states[i].next = i + 1 < planned_tasks ? i + 1 : NO_TASK;
        }
        shared_paths.reserve(SHARED_PLIES);
    }
    // Tells the threads to stop and waits for them: the writer wants no more text.
    void stop_threads();
    // Whether one more share fits what is held for them.
    bool may_share() const {
        return states.size() < states.capacity() && shared_paths.size() + MAX_PLIES <= shared_paths.capacity();
    }

    const book_image& book;
    const walk_plan& plan;
    const std::size_t buffer_size;
    std::mutex mutex;
    std::condition_variable writer_wakes;
    // The planned tasks, then the shares, each linked to the one after it in the book's order.
    std::vector<task_state> states;
    const std::size_t planned_tasks;
    std::size_t writing = 0;           // writer: the task it takes buffers of; only that one wakes it
    bool writer_waits = false;         // writer: for text of `writing`, which has none queued
    std::size_t last_task = SIZE_MAX;  // threads: no planned task after a failed one is taken
    std::atomic<bool> stopped{false};  // writer
    // Threads: the paths of the shares, the shares not yet taken, and the threads that wait for one.
    std::vector<std::int32_t> shared_paths;
    std::size_t shares_untaken = 0;
    std::size_t waiting_for_share = 0;
    std::condition_variable share_wakes;
    std::vector<std::unique_ptr<walking_thread>> threads;  // set before any starts
};

// A thread that takes tasks in the book's order and writes their text into buffers of its own.
// Everything it needs is had before it starts: while it walks it asks for no memory.
class walking_thread final : public buffer_exchange, public game_log, public walk_sharing {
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
            if (i > 0) empty_.push(static_cast<std::uint8_t>(i));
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
        state.queue.push(filling_);
        if (task_ == walk_.writing) walk_.writer_wakes.notify_one();
        // Larger than planned: the rest is offered at the next game.
        if (++task_buffers_ > OFFER_AFTER) {
            offering_ = true;
            asked.store(true, std::memory_order_relaxed);
        }
        room_.wait(lock, [this] { return !empty_.empty() || stopped(); });
        // Stopped: the writer takes no more, and the buffer just queued is filled again.
        if (!empty_.empty()) filling_ = empty_.pop();
        buffers_[filling_].close_count = 0;
        return buffers_[filling_].text;
    }
    bool stopped() const override { return walk_.stopped.load(std::memory_order_relaxed); }

    // The writer's side: a buffer it took from a task's queue, read without the mutex until it
    // gives it back, under the mutex, to this thread's empty ones.
    const walk_buffer& buffer(std::uint8_t index) const { return buffers_[index]; }
    void give_back(std::uint8_t index) {
        empty_.push(index);
        room_.notify_all();
    }
    void wake() { room_.notify_all(); }
    // Once joined: the path on which the one walk takes over from a task handed over.
    const std::int32_t* path() const { return path_.data(); }

private:
    void run() {
        std::unique_lock<std::mutex> lock(walk_.mutex);
        for (;;) {
            if (!take_task(lock)) return;
            const task_state& taken = walk_.states[task_];
            const task_share share = taken.share;
            next_stretch_ = taken.first_stretch;
            end_stretch_ = taken.end_stretch;
            task_buffers_ = 0;
            offering_ = false;
            lock.unlock();
            walk_result result;
            walk_progress progress;
            walk_stop stop{path_.data()};
            if (share.depth >= 0) result = walk_share(share, progress, stop);
            while (result.status == walk_status::complete && stop.plies == 0 && next_stretch_ < end_stretch_)
                result = walk_part(walk_.plan.stretches[next_stretch_++], progress, stop);
            const bool handed_over = result.status == walk_status::complete && stop.plies != 0;
            // The text of a failure is the one walk's up to it, its game under way included; a
            // game handed over is written again by the walk that takes over.
            if (handed_over) {
                output_->finish_without_movetext();
            } else {
                output_->finish();
            }
            const bool complete = result.status == walk_status::complete && !handed_over;
            lock.lock();
            task_state& state = walk_.states[task_];
            state.result = result;
            state.handed_over = handed_over ? stop.plies : 0;
            state.moves = progress.moves;
            state.done = true;
            asked.store(false, std::memory_order_relaxed);
            if (!complete) walk_.last_task = std::min(walk_.last_task, task_);
            if (task_ == walk_.writing) walk_.writer_wakes.notify_one();
            // A thread that waited for a share of this task asks elsewhere.
            walk_.share_wakes.notify_all();
            // The marks and the path of a walk that stopped stay as they are: this thread walks no more.
            if (!complete) return;
        }
    }

    // Takes a task, under the mutex: the first in the book's order that nobody walks, unless the
    // writer waits for one another thread walks, which is then asked for a share of it first.
    // With nothing to take, asks the first task still walked for a share and waits. False once
    // nothing is left, or the walk stopped.
    bool take_task(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            if (stopped()) return false;
            std::size_t untaken = NO_TASK, walked = NO_TASK;
            for (std::size_t task = walk_.writing; task != NO_TASK; task = walk_.states[task].next) {
                const task_state& state = walk_.states[task];
                if (state.thread < 0) {
                    // After a failed task no planned one further on is walked.
                    if (task >= walk_.planned_tasks || task <= walk_.last_task) untaken = task;
                    break;
                }
                if (walked == NO_TASK && !state.done) walked = task;
            }
            const task_state& head = walk_.states[walk_.writing];
            // What follows the task the writer waits for right away is a share of it: taken at once.
            const bool help_first = walk_.writer_waits && walked == walk_.writing && untaken != head.next;
            if (untaken != NO_TASK && !(help_first && walk_.may_share())) {
                task_ = untaken;
                break;
            }
            if (walked == NO_TASK || !walk_.may_share()) {
                walk_.share_wakes.notify_all();
                return false;
            }
            walk_.threads[static_cast<std::size_t>(walk_.states[walked].thread)]->asked.store(
                true, std::memory_order_relaxed);
            ++walk_.waiting_for_share;
            walk_.share_wakes.wait(lock);
            --walk_.waiting_for_share;
        }
        task_state& taken = walk_.states[task_];
        if (task_ >= walk_.planned_tasks) --walk_.shares_untaken;
        taken.thread = number_;
        return true;
    }

    // At the start of a game, asked or offering: gives the rest of the shallowest list that has
    // any after the walk's path, or the planned stretches after the one walked, to whichever
    // thread takes it next, as a task right after this one in the book's order.
    int share(const std::int32_t* path, int depth, int top, std::uint32_t& left, int kept) override {
        const book_image& book = walk_.book;
        const auto has_after = [&](int at) {
            return book.is_valid_index(path[at]) && book.next_sibling(path[at]) >= 0;
        };
        constexpr int NOTHING = -2, STRETCHES = -1;
        int at = NOTHING;
        if (next_stretch_ < end_stretch_) {
            at = STRETCHES;
        } else if (top > kept && left > 1 && has_after(top)) {
            at = top;
        } else {
            for (int d = std::max(top, kept) + 1; d <= depth && at == NOTHING; ++d)
                if (has_after(d)) at = d;
        }
        if (at == NOTHING) return kept;
        std::lock_guard<std::mutex> lock(walk_.mutex);
        const bool wanted = offering_ || walk_.waiting_for_share > walk_.shares_untaken;
        if (!wanted || !walk_.may_share() || stopped()) {
            asked.store(false, std::memory_order_relaxed);
            return kept;
        }
        const std::size_t made = walk_.states.size();
        walk_.states.emplace_back();
        task_state& given = walk_.states[made];
        task_state& own = walk_.states[task_];
        given.next = own.next;
        own.next = made;
        if (at == STRETCHES) {
            given.first_stretch = next_stretch_;
            given.end_stretch = end_stretch_;
            end_stretch_ = next_stretch_;
        } else {
            given.share.path = walk_.shared_paths.size();
            walk_.shared_paths.insert(walk_.shared_paths.end(), path, path + at + 1);
            given.share.depth = at;
            given.share.count = at == top && left != TO_LIST_END ? left - 1 : TO_LIST_END;
            given.share.planned_depth = planned_depth_;
            if (at == top) left = 1;
        }
        ++walk_.shares_untaken;
        offering_ = false;
        if (walk_.waiting_for_share <= walk_.shares_untaken) asked.store(false, std::memory_order_relaxed);
        walk_.share_wakes.notify_one();
        return at >= 0 ? at : kept;
    }

    // The lines of a share another thread gave: the rest of a list after the entry it kept.
    walk_result walk_share(const task_share& share, walk_progress& progress, walk_stop& stop) {
        const std::int32_t* given = walk_.shared_paths.data() + share.path;
        const std::size_t depth = static_cast<std::size_t>(share.depth);
        std::copy(given, given + depth + 1, path_.begin());
        walk_stretch stretch{{path_.data(), depth + 1}, share.count};
        stretch.shared_from = share.planned_depth;
        stretch.after = path_[depth];
        path_[depth] = walk_.book.next_sibling(stretch.after);
        planned_depth_ = share.planned_depth;
        return walk_stretch_lines(walk_.book, stretch, *output_, marks_, progress, walk_.plan.visited, *this, stop,
                                  *this);
    }

    // The lines through a stretch's entries, as the one walk writes them, on the plan's path.
    walk_result walk_part(const planned_stretch& part, walk_progress& progress, walk_stop& stop) {
        std::uint32_t step = part.path;
        for (int depth = part.depth - 1; depth >= 0; --depth) {
            path_[depth] = walk_.plan.steps[step].entry;
            step = walk_.plan.steps[step].parent;
        }
        path_[part.depth] = part.first;
        planned_depth_ = part.depth;
        const walk_stretch stretch{{path_.data(), static_cast<std::size_t>(part.depth) + 1}, part.count};
        // Below its stretch, an entry the plan visited is a link across the tree, where only the
        // one walk knows whether it is a loop.
        return walk_stretch_lines(walk_.book, stretch, *output_, marks_, progress, walk_.plan.visited, *this, stop,
                                  *this);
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
    fixed_queue<std::uint8_t, WALK_BUFFERS> empty_;
    std::size_t task_ = 0;  // the task being walked, which its full buffers are queued for
    // Its own: the planned stretches of its task still to walk, the depth of the stretch walked
    // as planned, the buffers its task has filled, and whether the rest of it is offered.
    std::size_t next_stretch_ = 0;
    std::size_t end_stretch_ = 0;
    int planned_depth_ = 0;
    std::size_t task_buffers_ = 0;
    bool offering_ = false;
    // This thread's own: the buffer being filled, the marks of its walk, and the path of the
    // stretch being walked, or the path to the entry it handed over at.
    std::uint8_t filling_ = 0;
    entry_marks marks_;
    std::array<std::int32_t, MAX_PLIES> path_;
};

void spread_walk::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped.store(true, std::memory_order_relaxed);
        for (auto& thread : threads) thread->wake();
        share_wakes.notify_all();
    }
    for (auto& thread : threads) thread->join();
}

// Where the one walk takes over from the spread walk: the entries down to the one it visits next,
// the moves of the games written before, whether the game under way has its tag block already,
// and whether the plan met a loop at that entry.
struct walk_handover {
    std::array<std::int32_t, MAX_PLIES> path;
    std::size_t plies = 0;  // none: nothing is left to the one walk
    std::uint64_t moves = 0;
    bool game_open = false;
    bool loop = false;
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
    for (std::size_t task = 0; task != NO_TASK && !ended && handed_over == SIZE_MAX; task = walk.states[task].next) {
        walk.writing = task;
        task_state& state = walk.states[task];
        for (;;) {
            if (state.queue.empty() && !state.done) {
                walk.writer_waits = true;
                walk.writer_wakes.wait(lock, [&] { return !state.queue.empty() || state.done; });
                walk.writer_waits = false;
            }
            if (state.queue.empty()) break;
            walking_thread& thread = *walk.threads[static_cast<std::size_t>(state.thread)];
            const std::uint8_t index = state.queue.pop();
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
    for (const task_state& state : walk.states) result.tasks += state.thread >= 0;
    result.shares = walk.states.size() - walk.planned_tasks;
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
        rest.loop = walk.plan.fault.status == walk_status::loop_in_book;
    }
    return rest;
}

// The one walk from where the spread walk left it to the end of the book, straight into the sink.
void walk_rest(const book_image& book, const walk_handover& rest, text_sink& sink, spread_result& result) {
    pgn_output output(sink, write_mode::in_turn);
    entry_marks marks(book.entry_count());
    if (!output.held() || !marks.held()) {
        result.walk = {walk_status::out_of_memory, 0};
        return;
    }
    // The whole walk's marks as it is about to visit the entry: every one on the way to it. The
    // entry itself is left to the walk, which meets it as the whole walk does; only a loop the
    // plan met where a list cycles back to an entry is not on the way, which passes the list up
    // to the entry's first place in it.
    const book_position at{rest.path.data(), rest.plies};
    reaches_position(book, at, &marks);
    if (rest.loop) marks.set(rest.path[rest.plies - 1]);
    walk_progress progress;
    progress.moves = rest.moves;
    result.walk = walk_stretch_lines(book, {at, 0, rest.game_open}, output, marks, progress);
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
            // No memory for the plan, a thread or its start: those started walk alone, if any.
        } catch (const std::system_error&) {
            // No thread to be had: the same.
        }
        if (!walk) return result;
        while (!walk->threads.empty() && !walk->threads.back()->started()) walk->threads.pop_back();
        if (walk->threads.empty()) return result;
        result.threads = static_cast<unsigned>(walk->threads.size());
        rest = write_spread(*walk, sink, result);
    }
    // The plan's and the threads' memory is freed by now: the one walk needs its own.
    if (rest.plies != 0) {
        result.taken_over = true;
        walk_rest(book, rest, sink, result);
    }
    return result;
}

}  // namespace varline
