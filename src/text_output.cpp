#include "text_output.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "fixed_queue.h"
#include "system.h"

namespace varline {

namespace {

// With a writer thread, one buffer is being written, one fills, and the spares let the walk run
// ahead through a slow write: 4 MiB, about what the walk writes while an old out.pgn of that
// book's size is emptied.
constexpr std::size_t OVERLAPPED_BUFFERS = 16;
// On a single core the two threads only take turns, and the walk filled every spare while the
// writer waited for the disk: 4 MiB of memory faulted in for nothing, 10 % of a conversion on
// that core. One spare lets the walk go on through a write there.
constexpr std::size_t SINGLE_CORE_BUFFERS = 3;

}  // namespace

bool file_sink::write(const char* text, std::size_t length) { return std::fwrite(text, 1, length, file_) == length; }

// Once only: a second output on the same sink (the one walk taking over from the threads) goes on
// after the text already there.
bool file_sink::prepare() {
    if (!empty_first_) return true;
    empty_first_ = false;
    return empty_file(file_);
}

std::uint64_t file_sink::old_text() const { return empty_first_ ? text_to_empty(file_) : 0; }

bool string_sink::write(const char* text, std::size_t length) {
    text_.append(text, length);
    return true;
}

// Writes full buffers to the sink in the order they come, on its own thread, while the next one
// fills. After the first refused write it stores nothing more, as writing in turn does.
class text_output::writer_thread {
public:
    writer_thread(text_sink& sink, char* first_spare, std::size_t spares, std::size_t buffer_size) : sink_(sink) {
        for (std::size_t i = 0; i < spares; ++i) empty_.push(first_spare + i * buffer_size);
        thread_ = std::thread([this] { run(); });
    }
    ~writer_thread() { finish(); }

    // Queues a full buffer and gives back an empty one, waiting while every buffer is queued.
    char* hand_over(char* buffer, std::size_t length) {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push({buffer, length});
        changed_.notify_all();
        changed_.wait(lock, [this] { return !empty_.empty(); });
        return empty_.pop();
    }

    // Waits until every queued buffer is written, then ends the thread.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finishing_) return;
            finishing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    struct full_buffer {
        char* text;
        std::size_t length;
    };

    void run() {
        // Emptying an old out.pgn waits for the disk: here the walk fills buffers meanwhile.
        if (!sink_.prepare()) failed_.store(true, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
            if (queue_.empty()) return;
            const full_buffer next = queue_.pop();
            lock.unlock();
            if (!failed() && !sink_.write(next.text, next.length)) failed_.store(true, std::memory_order_relaxed);
            lock.lock();
            empty_.push(next.text);
            changed_.notify_all();
        }
    }

    text_sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    fixed_queue<full_buffer, OVERLAPPED_BUFFERS> queue_;
    fixed_queue<char*, OVERLAPPED_BUFFERS> empty_;
    bool finishing_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

text_output::text_output(text_sink& sink, write_mode mode, std::size_t buffer_size)
    : sink_(&sink), buffer_size_(buffer_size) {
    if (mode == write_mode::overlapped) {
        const std::size_t buffers = usable_processors() > 1 ? OVERLAPPED_BUFFERS : SINGLE_CORE_BUFFERS;
        buffers_.reset(new (std::nothrow) char[buffers * buffer_size]);
        try {
            if (buffers_)
                writer_ = std::make_unique<writer_thread>(sink, buffers_.get() + buffer_size, buffers - 1, buffer_size);
        } catch (const std::system_error&) {
            // No thread to be had: the text is written in turn.
        } catch (const std::bad_alloc&) {
            // Nor without the memory for one.
        }
    }
    if (!writer_) {
        if (!buffers_) buffers_.reset(new (std::nothrow) char[buffer_size]);
        // Without buffers nothing is written, but the sink is readied as ever: an old out.pgn
        // does not outlive a conversion that could not start.
        failed_ = !sink.prepare();
    }
    buffer_ = buffers_.get();
}

text_output::text_output(buffer_exchange& exchange, char* first_buffer, std::size_t buffer_size)
    : exchange_(&exchange), buffer_size_(buffer_size), buffer_(first_buffer) {}

text_output::~text_output() = default;

void text_output::hand_over_buffer() {
    if (used_ == 0) return;
    if (exchange_) {
        buffer_ = exchange_->exchange(buffer_, used_);
    } else if (writer_) {
        buffer_ = writer_->hand_over(buffer_, used_);
    } else if (!failed_ && !sink_->write(buffer_, used_)) {
        failed_ = true;
    }
    used_ = 0;
}

void text_output::append_across_buffers(const char* text, std::size_t length) {
    while (buffer_size_ - used_ < length) {
        const std::size_t room = buffer_size_ - used_;
        std::memcpy(buffer_ + used_, text, room);
        used_ += room;
        text += room;
        length -= room;
        hand_over_buffer();
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
}

bool text_output::failed() const {
    return failed_ || (writer_ && writer_->failed()) || (exchange_ && exchange_->stopped());
}

bool text_output::finish() {
    hand_over_buffer();
    if (writer_) writer_->finish();
    return !failed();
}

}  // namespace varline
