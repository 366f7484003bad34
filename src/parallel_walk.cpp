#include "parallel_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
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

// Beyond this many walking threads the writer, which hands the text to the kernel, is what the
// conversion waits for.
constexpr unsigned MOST_WALK_THREADS = 8;
// Below this a book converts in a few milliseconds: starting threads would cost more than it saves.
constexpr std::uint32_t LEAST_SPREAD_ENTRIES = 100000;
// Each walking thread fills buffers of this size, and waits while all of its own are full: what
// runs ahead of the writer is bounded whatever the book's shape.
constexpr std::size_t WALK_BUFFER_SIZE = 256 * 1024;
constexpr std::size_t WALK_BUFFERS = 4;
// A split forced on a small book hands its text over in buffers as small as a game.
constexpr std::size_t FORCED_BUFFER_SIZE = 256;
// What the walk on several threads may hold beyond the book: the marks and the buffers.
constexpr std::size_t SPREAD_MEMORY = 12 * 1024 * 1024;
// The plan opens the book level by level until a level holds this many entries per thread...
constexpr std::size_t PLANNED_WIDTH_PER_THREAD = 16;
// ...or it has looked at this many entries; and walks at most this many above the stretches.
constexpr std::size_t MOST_PLANNED_LOOKS = 1 << 16;
constexpr std::size_t MOST_PLANNED_VISITS = 1 << 18;
// Below the level where it opened every entry, the plan looks at up to this many times the
// entries it looked at above, to find the entries that hold more than a task's share.
constexpr std::size_t DEEPER_LOOKS = 4;
// The work is cut into at least this many tasks per thread, so that one slow task leaves the
// others busy...
constexpr std::size_t TASKS_PER_THREAD = 16;
// ...and into tasks of about this many entries: their text, some 50 to 100 bytes an entry, then
// fits the buffers of a thread, which can so walk a whole task ahead of the writer.
constexpr std::size_t TASK_ENTRIES = 4096;

// One bit per entry of the book; `held` is false when the memory could not be had. From calloc,
// whose large blocks come as pages the system has zeroed already and lets the walk touch only
// where it marks: a thread below one stretch of a book in walking order uses a few of them.
class entry_set {
public:
    explicit entry_set(std::uint32_t entry_count)
        : words_(static_cast<std::uint64_t*>(std::calloc(entry_count / 64 + 1, sizeof(std::uint64_t)))) {}
    bool held() const { return words_ != nullptr; }
    bool test(std::int32_t index) const { return (words_[word(index)] >> bit(index)) & 1; }
    void set(std::int32_t index) { words_[word(index)] |= std::uint64_t{1} << bit(index); }
    void clear(std::int32_t index) { words_[word(index)] &= ~(std::uint64_t{1} << bit(index)); }
    static std::size_t bytes(std::uint32_t entry_count) { return (entry_count / 64 + 1) * 8; }

private:
    static std::size_t word(std::int32_t index) { return static_cast<std::uint32_t>(index) / 64; }
    static unsigned bit(std::int32_t index) { return static_cast<std::uint32_t>(index) % 64; }
    struct freeing {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<std::uint64_t[], freeing> words_;
};

// One entry on the way to stretches, and the step above it.
struct path_step {
    std::int32_t entry;
    std::uint32_t above;
};
constexpr std::uint32_t NO_STEP = UINT32_MAX;

// A stretch: entries that follow each other in one list of alternatives, whose lines a thread
// walks as the one walk does there. The entries above it are its path.
struct stretch {
    std::uint32_t above;  // the path's last step in walk_plan::steps; NO_STEP at depth 0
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
    explicit walk_plan(std::uint32_t entry_count) : above(entry_count) {}
    std::vector<stretch> stretches;
    // The entries the plan opened, each with the step above it: the paths of all the stretches,
    // which share most of their length, in one place.
    std::vector<path_step> steps;
    std::vector<walk_task> tasks;
    // Every entry the plan visited. A thread that meets one of them below its stretch has met a
    // link across the tree, where only the one walk knows whether it is a loop.
    entry_set above;
    // Where the one walk takes over once the tasks are written: the entries down to the one it
    // visits next. Empty when the tasks hold the whole book.
    std::vector<std::int32_t> rest;
    // Or how the walk ends there, when the plan met a link out of the book or a loop at that
    // entry: its game has the tag block and the moves above, as the one walk writes them.
    walk_result ending;
};

// Which entries the plan opens (walks the answers of). Level by level from the first moves, every
// entry with answers, until a level is wide enough to give every thread many stretches: a book
// whose first move holds nearly every line is opened below that move as deep as it takes. Then
// the plan looks deeper still, and opens an entry below that level too when more than a task's
// share of the deepest level it saw lies under it: a long line whose moves have alternatives
// late (the deep shape) is so cut along its length, not left whole to one thread. `shares` 0
// opens no more than the levels above. Returns the width of the level where all were opened;
// `in_order` is set to whether most entries it looked at have their answer right after them.
std::size_t choose_opened(const book_image& book, std::size_t wide_enough, std::size_t shares, entry_set& opened,
                          bool& in_order) {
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
            if (shares == 0) break;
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
    in_order = 2 * next_to_it > answered;
    for (std::size_t depth = 0; depth < split; ++depth)
        for (const looked& entry : levels[depth])
            if (book.first_child(entry.entry) > 0) opened.set(entry.entry);
    const std::size_t deepest = levels.size() - 1;
    if (shares == 0 || deepest <= split) return levels[split].size();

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

// Plans the walk for `threads`. `wide_enough`: the width of the level where the plan stops
// opening; `finest`: every entry there a stretch and every stretch a task, for tests, which also
// plan a book in walking order.
plan_outcome plan_walk(const book_image& book, unsigned threads, std::size_t wide_enough, bool finest,
                       walk_plan& plan) {
    entry_set opened(book.entry_count()), on_path(book.entry_count());
    if (!opened.held() || !on_path.held() || !plan.above.held()) return plan_outcome::no_memory;
    bool in_order = false;
    const std::size_t width =
        choose_opened(book, wide_enough, finest ? 0 : TASKS_PER_THREAD * threads, opened, in_order);
    if (in_order && !finest) return plan_outcome::in_walking_order;
    const std::uint32_t stretch_limit =
        finest ? 1 : static_cast<std::uint32_t>(std::max<std::size_t>(1, width / wide_enough));

    // The one walk above the stretches, with its marks; weights for cutting the stretches into
    // tasks.
    std::array<std::int32_t, MAX_PLIES> ply_stack;
    std::array<std::uint32_t, MAX_PLIES> step_at;  // the step of each depth's opened entry
    std::vector<std::uint32_t> weights;            // per stretch: its lines and its entries with answers
    std::vector<std::uint32_t> with_answers;
    std::size_t visits = 0;
    bool stretch_open = false;
    int depth = 0;
    std::int32_t current = ROOT_ENTRY;
    ply_stack[0] = ROOT_ENTRY;
    const auto clear_list_at = [&](int at) {
        std::int32_t entry = at == 0 ? ROOT_ENTRY : book.first_child(ply_stack[at - 1]);
        while (book.is_valid_index(entry) && on_path.test(entry)) {
            on_path.clear(entry);
            entry = book.next_sibling(entry);
        }
    };
    for (;;) {
        // The plan's marks are the one walk's: what it meets here, the one walk meets. (A walk
        // taken over at an entry met again in a list that cycles would not know it for met.)
        if (!book.is_valid_index(current)) plan.ending = {walk_status::out_of_file, current};
        if (book.is_valid_index(current) && on_path.test(current)) plan.ending = {walk_status::loop_in_book, current};
        if (plan.ending.status != walk_status::complete || ++visits > MOST_PLANNED_VISITS) {
            ply_stack[depth] = current;
            plan.rest.assign(ply_stack.begin(), ply_stack.begin() + depth + 1);
            break;
        }
        on_path.set(current);
        plan.above.set(current);
        const std::int32_t answer = book.first_child(current);
        if (answer > 0 && opened.test(current) && depth + 1 < MAX_PLIES) {
            stretch_open = false;
            step_at[depth] = static_cast<std::uint32_t>(plan.steps.size());
            plan.steps.push_back({current, depth == 0 ? NO_STEP : step_at[depth - 1]});
            ply_stack[++depth] = answer;
            current = answer;
            continue;
        }
        if (stretch_open && plan.stretches.back().count < stretch_limit) {
            ++plan.stretches.back().count;
        } else {
            plan.stretches.push_back({depth == 0 ? NO_STEP : step_at[depth - 1], depth, current, 1});
            weights.push_back(0);
            with_answers.push_back(0);
            stretch_open = true;
        }
        ++weights.back();
        if (answer > 0) ++with_answers.back();

        std::int32_t alternative = book.next_sibling(current);
        while (alternative < 0) {
            clear_list_at(depth);
            stretch_open = false;
            if (--depth < 0) break;
            alternative = book.next_sibling(ply_stack[depth]);
        }
        if (depth < 0) break;
        ply_stack[depth] = alternative;
        current = alternative;
    }

    // An entry with answers below the plan stands for its share of the entries the plan left.
    std::uint64_t answered = 0;
    for (const std::uint32_t count : with_answers) answered += count;
    const std::uint64_t left = book.entry_count() > visits ? book.entry_count() - visits : 1;
    const std::uint64_t share = answered ? std::max<std::uint64_t>(1, left / answered) : 1;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) total += weights[i] + with_answers[i] * share;
    const std::uint64_t per_task =
        finest
            ? 1
            : std::max<std::uint64_t>(1, std::min<std::uint64_t>(total / (TASKS_PER_THREAD * threads), TASK_ENTRIES));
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

// The end of one game in a buffer: where its text ends, its last entry, and the moves of its
// task up to it, by which the writer finds the game that passes the move limit.
struct game_end {
    std::uint32_t offset;
    std::int32_t entry;
    std::uint64_t moves;
};

struct full_buffer {
    char* text;
    std::size_t length;
    std::size_t task;
    std::vector<game_end> games;
};

// How a task ended.
struct task_end {
    walk_result result;
    bool handed_over = false;        // the one walk takes over at `rest`, its game under way
    std::vector<std::int32_t> rest;  // the entries down to the one it visits next
    std::uint64_t moves = 0;         // of the games it closed
};

struct task_state {
    int thread = -1;  // the thread that walks it, once taken
    bool done = false;
    task_end end;
};

class walking_thread;

// What the walking threads and the writer share. One mutex guards the hand-over; buffers are
// large, so it is taken a few hundred times a conversion.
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
    std::size_t next_task = 0;
    std::size_t writing = 0;           // the task the writer takes buffers of: only it wakes the writer
    std::size_t last_task = SIZE_MAX;  // no task after a failed one is taken
    std::atomic<bool> stopped{false};  // the writer wants no more text
    std::vector<std::unique_ptr<walking_thread>> threads;
    const std::uint64_t moves_allowed;
};

// A thread that takes tasks in the book's order and writes their text into buffers of its own.
class walking_thread final : public buffer_exchange {
public:
    walking_thread(spread_walk& walk, int number)
        : walk_(walk),
          number_(number),
          memory_(new (std::nothrow) char[WALK_BUFFERS * walk.buffer_size]),
          own_(walk.book.entry_count()) {
        if (memory_) {
            for (std::size_t i = 0; i < WALK_BUFFERS; ++i) empty_.push_back(memory_.get() + i * walk.buffer_size);
        }
    }
    bool held() const { return memory_ && own_.held(); }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    char* exchange(char* full, std::size_t length) override {
        std::unique_lock<std::mutex> lock(walk_.mutex);
        if (walk_.stopped.load(std::memory_order_relaxed)) return full;
        full_.push_back({full, length, task_, std::move(games_)});
        games_ = take_log();
        if (task_ == walk_.writing) walk_.writer_wakes.notify_one();
        room_.wait(lock, [this] { return !empty_.empty() || walk_.stopped.load(std::memory_order_relaxed); });
        // Once stopped the writer holds none of these buffers: any of them will do.
        if (empty_.empty()) {
            char* reused = full_.back().text;
            full_.pop_back();
            return reused;
        }
        char* next = empty_.back();
        empty_.pop_back();
        return next;
    }
    bool stopped() const override { return walk_.stopped.load(std::memory_order_relaxed); }

    // The writer's side, under the mutex: the next buffer of `task`, if there is one yet.
    bool has_buffer_of(std::size_t task) const { return !full_.empty() && full_.front().task == task; }
    full_buffer take_buffer() {
        full_buffer buffer = std::move(full_.front());
        full_.pop_front();
        return buffer;
    }
    void give_back(full_buffer buffer) {
        empty_.push_back(buffer.text);
        buffer.games.clear();
        spare_logs_.push_back(std::move(buffer.games));
        room_.notify_all();
    }
    void wake() { room_.notify_all(); }

private:
    std::vector<game_end> take_log() {
        if (spare_logs_.empty()) return {};
        std::vector<game_end> log = std::move(spare_logs_.back());
        spare_logs_.pop_back();
        return log;
    }

    void run() {
        char* first;
        {
            std::lock_guard<std::mutex> lock(walk_.mutex);
            first = empty_.back();
            empty_.pop_back();
        }
        pgn_output output(*this, first, walk_.buffer_size);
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
                if (task == walk_.writing) walk_.writer_wakes.notify_one();
            }
            task_end end;
            const walk_task& work = walk_.plan.tasks[task];
            for (std::size_t i = work.first_stretch; i < work.end_stretch; ++i) {
                walk_stretch(walk_.plan.stretches[i], output, end);
                if (end.handed_over || end.result.status != walk_status::complete) break;
            }
            // The text of a failure is the one walk's up to it, its game under way included; a
            // game handed over is written again by the walk that takes over.
            if (end.handed_over) {
                output.finish_without_movetext();
            } else {
                output.finish();
            }
            const bool complete = !end.handed_over && end.result.status == walk_status::complete;
            {
                std::lock_guard<std::mutex> lock(walk_.mutex);
                walk_.states[task].end = std::move(end);
                walk_.states[task].done = true;
                if (!complete) walk_.last_task = std::min(walk_.last_task, task);
                if (task == walk_.writing) walk_.writer_wakes.notify_one();
            }
            // The marks of a walk that stopped are not cleared: this thread walks no more.
            if (!complete) break;
        }
    }

    // The lines through a stretch's entries, each game written as the one walk writes it. Below the
    // stretch its own marks find a loop; an entry of the plan's is left to the one walk.
    void walk_stretch(const stretch& part, pgn_output& output, task_end& end) {
        const book_image& book = walk_.book;
        const int top = part.depth;
        std::uint32_t step = part.above;
        for (int depth = top - 1; depth >= 0; --depth) {
            ply_stack_[depth] = walk_.plan.steps[step].entry;
            step = walk_.plan.steps[step].above;
        }
        output.write_tag_block();
        for (int depth = 0; depth < top; ++depth) {
            const book_entry entry = book.entry_at(ply_stack_[depth]);
            path_marks_[depth] = output.mark();
            if (!is_silent(entry)) output.write_move(depth, entry.move());
        }
        int depth = top;
        std::int32_t current = part.first;
        ply_stack_[top] = current;
        std::uint32_t left = part.count;
        const auto clear_list_at = [&](int at) {
            std::int32_t entry = book.first_child(ply_stack_[at - 1]);
            while (book.is_valid_index(entry) && own_.test(entry)) {
                own_.clear(entry);
                entry = book.next_sibling(entry);
            }
        };
        for (;;) {
            if (depth > top) {
                if (!book.is_valid_index(current)) {
                    end.result = {walk_status::out_of_file, current};
                    return;
                }
                if (own_.test(current)) {
                    end.result = {walk_status::loop_in_book, current};
                    return;
                }
                if (walk_.plan.above.test(current)) {
                    end.handed_over = true;
                    end.rest.assign(ply_stack_.begin(), ply_stack_.begin() + depth + 1);
                    return;
                }
                own_.set(current);
            }
            const book_entry entry = book.entry_at(current);
            // The alternative is visited once the lines below this entry are walked: in a book
            // whose entries are scattered, its miss is then over.
            book.prefetch(entry.next_sibling);
            path_marks_[depth] = output.mark();
            if (!is_silent(entry)) output.write_move(depth, entry.move());
            if (entry.first_child > 0) {
                if (depth + 1 == MAX_PLIES) {
                    end.result = {walk_status::line_too_long, current};
                    return;
                }
                ply_stack_[++depth] = entry.first_child;
                current = entry.first_child;
                continue;
            }
            output.end_movetext();
            output.write_game_close();
            if (output.failed()) {
                end.result = {walk_status::write_failed, current};
                return;
            }
            end.moves += static_cast<std::uint64_t>(depth) + 1;
            games_.push_back({static_cast<std::uint32_t>(output.buffered()), current, end.moves});
            // Past the limit on its own, the book is past it: the writer finds the game that was.
            if (end.moves > walk_.moves_allowed) {
                end.result = {walk_status::book_expands, current};
                return;
            }
            std::int32_t alternative = entry.next_sibling;
            while (depth > top && alternative < 0) {
                clear_list_at(depth);
                --depth;
                alternative = book.next_sibling(ply_stack_[depth]);
            }
            if (depth == top && --left == 0) return;
            ply_stack_[depth] = alternative;
            output.write_tag_block();
            output.resume_movetext(path_marks_[depth]);
            current = alternative;
        }
    }

    spread_walk& walk_;
    const int number_;
    std::unique_ptr<char[]> memory_;
    entry_set own_;
    std::thread thread_;
    std::condition_variable room_;
    // Under the mutex: the buffers full and waiting for the writer, and the empty ones.
    std::deque<full_buffer> full_;
    std::vector<char*> empty_;
    std::vector<std::vector<game_end>> spare_logs_;
    std::size_t task_ = 0;
    // This thread's own: the games of the buffer being filled, the line being walked.
    std::vector<game_end> games_;
    std::array<std::int32_t, MAX_PLIES> ply_stack_;
    std::array<pgn_output::movetext_mark, MAX_PLIES> path_marks_;
};

// The one walk from where the spread walk hands over to its end, straight into the sink.
walk_result take_over(const book_image& book, const std::vector<std::int32_t>& rest, std::uint64_t moves,
                      bool game_open, text_sink& sink, bool& stored) {
    pgn_output output(sink, write_mode::in_turn);
    const walk_resumption from{{rest.data(), rest.size()}, moves, game_open};
    const walk_result result = resume_book_lines(book, from, output);
    if (!output.finish()) stored = false;
    return result;
}

// The end of the plan's walk at a link out of the book or a loop: the game under way has its tag
// block and the moves above the entry, and ends there.
walk_result write_ending(const book_image& book, const walk_plan& plan, text_sink& sink, bool& stored) {
    pgn_output output(sink, write_mode::in_turn);
    output.write_tag_block();
    for (std::size_t depth = 0; depth + 1 < plan.rest.size(); ++depth) {
        const book_entry entry = book.entry_at(plan.rest[depth]);
        if (!is_silent(entry)) output.write_move(static_cast<int>(depth), entry.move());
    }
    if (!output.finish()) stored = false;
    return plan.ending;
}

// Writes the tasks' text in the book's order while the threads walk ahead.
conversion_result write_spread(spread_walk& walk, text_sink& sink) {
    conversion_result outcome;
    // The old out.pgn is emptied while the threads fill their first buffers.
    outcome.stored = sink.prepare();
    std::uint64_t moves_before = 0;
    const std::vector<std::int32_t>* rest = walk.plan.rest.empty() ? nullptr : &walk.plan.rest;
    bool game_open = false;
    bool ended = !outcome.stored;
    if (ended) outcome.walk = {walk_status::write_failed, 0};
    std::unique_lock<std::mutex> lock(walk.mutex);
    for (std::size_t task = 0; task < walk.states.size() && !ended; ++task) {
        walk.writing = task;
        walk.writer_wakes.wait(lock, [&] { return walk.states[task].thread >= 0; });
        walking_thread& thread = *walk.threads[static_cast<std::size_t>(walk.states[task].thread)];
        for (;;) {
            walk.writer_wakes.wait(lock, [&] { return thread.has_buffer_of(task) || walk.states[task].done; });
            if (!thread.has_buffer_of(task)) break;
            full_buffer buffer = thread.take_buffer();
            lock.unlock();
            std::size_t length = buffer.length;
            // Moves only grow within a task: the buffer's last game tells whether any passes.
            const bool passes = !buffer.games.empty() && moves_before + buffer.games.back().moves > walk.moves_allowed;
            for (std::size_t i = 0; passes && i < buffer.games.size(); ++i) {
                const game_end& game = buffer.games[i];
                if (moves_before + game.moves > walk.moves_allowed) {
                    length = game.offset;
                    outcome.walk = {walk_status::book_expands, game.entry};
                    ended = true;
                    break;
                }
            }
            const bool written = sink.write(buffer.text, length);
            lock.lock();
            thread.give_back(std::move(buffer));
            if (!written) {
                outcome.stored = false;
                outcome.walk = {walk_status::write_failed, 0};
                ended = true;
            }
            if (ended) break;
        }
        if (ended) break;
        const task_end& end = walk.states[task].end;
        moves_before += end.moves;
        if (end.handed_over) {
            rest = &end.rest;
            game_open = true;
            break;
        }
        if (end.result.status != walk_status::complete) {
            outcome.walk = end.result;
            ended = true;
        }
    }
    walk.stopped.store(true, std::memory_order_relaxed);
    for (auto& thread : walk.threads) thread->wake();
    lock.unlock();
    for (auto& thread : walk.threads) thread->join();
    if (!ended && !game_open && walk.plan.ending.status != walk_status::complete) {
        outcome.walk = write_ending(walk.book, walk.plan, sink, outcome.stored);
    } else if (!ended && rest) {
        outcome.walk = take_over(walk.book, *rest, moves_before, game_open, sink, outcome.stored);
    }
    return outcome;
}

conversion_result write_in_one_walk(const book_image& book, text_sink& sink) {
    pgn_output output(sink, write_mode::overlapped);
    conversion_result outcome;
    outcome.walk = walk_book_lines(book, output);
    outcome.stored = output.finish();
    return outcome;
}

}  // namespace

unsigned walk_thread_count(const book_image& book, walk_threads asked) {
    if (asked.count == 1) return 1;
    unsigned count = asked.count;
    if (count == 0) {
        // The writer takes a core of its own.
        const unsigned processors = usable_processors();
        count = std::min(processors > 1 ? processors - 1 : 1, MOST_WALK_THREADS);
    }
    if (asked.forced) return count;
    if (count < 2 || book.entry_count() < LEAST_SPREAD_ENTRIES) return 1;
    const std::size_t marks = entry_set::bytes(book.entry_count());
    const std::size_t each = marks + WALK_BUFFERS * WALK_BUFFER_SIZE;
    if (2 * marks + 2 * each > SPREAD_MEMORY) return 1;
    return static_cast<unsigned>(std::min<std::size_t>(count, (SPREAD_MEMORY - 2 * marks) / each));
}

conversion_result write_book_lines(const book_image& book, text_sink& sink, walk_threads threads) {
    const unsigned count = walk_thread_count(book, threads);
    if (count < 2) return write_in_one_walk(book, sink);
    auto plan = std::make_unique<walk_plan>(book.entry_count());
    // Forced on a small book, the split is made at the first level with two entries and the text
    // handed over in small buffers, so that a test of a few entries meets every hand-over.
    const std::size_t wide_enough =
        threads.forced ? 2 : std::max<std::size_t>(PLANNED_WIDTH_PER_THREAD * count, book.entry_count() / TASK_ENTRIES);
    // A plan of one task is the one walk with more steps.
    if (plan_walk(book, count, wide_enough, threads.forced, *plan) != plan_outcome::planned || plan->tasks.size() < 2)
        return write_in_one_walk(book, sink);

    spread_walk walk(book, *plan, threads.forced ? FORCED_BUFFER_SIZE : WALK_BUFFER_SIZE);
    const unsigned started = static_cast<unsigned>(std::min<std::size_t>(count, plan->tasks.size()));
    for (unsigned i = 0; i < started; ++i) {
        auto thread = std::make_unique<walking_thread>(walk, static_cast<int>(i));
        if (!thread->held()) break;
        walk.threads.push_back(std::move(thread));
    }
    if (walk.threads.empty()) return write_in_one_walk(book, sink);
    std::size_t running = 0;
    try {
        for (auto& thread : walk.threads) {
            thread->start();
            ++running;
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones started take every task between them.
        if (running == 0) return write_in_one_walk(book, sink);
    }
    return write_spread(walk, sink);
}

}  // namespace varline
