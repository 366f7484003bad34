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
    fixed_queue<std::uint8_t, WALK_BUFFERS> queue;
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
class walking_thread final : public buffer_exchange, public game_log {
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
            const bool handed_over = result.status == walk_status::complete && stop.plies != 0;
            // The text of a failure is the one walk's up to it, its game under way included; a
            // game handed over is written again by the walk that takes over.
            if (handed_over) {
                output_->finish_without_movetext();
            } else {
                output_->finish();
            }
            const bool complete = result.status == walk_status::complete && !handed_over;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                task_state& state = walk_.states[task];
                state.result = result;
                state.handed_over = handed_over ? stop.plies : 0;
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
    walk_result walk_part(const planned_stretch& part, walk_progress& progress, walk_stop& stop) {
        std::uint32_t step = part.path;
        for (int depth = part.depth - 1; depth >= 0; --depth) {
            path_[depth] = walk_.plan.steps[step].entry;
            step = walk_.plan.steps[step].parent;
        }
        path_[part.depth] = part.first;
        const walk_stretch stretch{{path_.data(), static_cast<std::size_t>(part.depth) + 1}, part.count};
        // Below its stretch, an entry the plan visited is a link across the tree, where only the
        // one walk knows whether it is a loop.
        return walk_stretch_lines(walk_.book, stretch, *output_, marks_, progress, walk_.plan.visited, *this, stop);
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
    for (std::size_t task = 0; task < walk.states.size() && !ended && handed_over == SIZE_MAX; ++task) {
        walk.writing = task;
        task_state& state = walk.states[task];
        for (;;) {
            walk.writer_wakes.wait(lock, [&] { return !state.queue.empty() || state.done; });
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
