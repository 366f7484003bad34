#include "pgn_output.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace varline {

namespace {

// With a writer thread, one buffer is being written, one fills, and one spare lets the walk go
// on through a slow write without waiting.
constexpr std::size_t OVERLAPPED_BUFFERS = 3;

// Room for a line break, a move number ("2147483648." at most), two squares, a letter and a
// space, with the slack that the tables' fixed-size copies write past the token.
constexpr std::size_t MAX_NUMBER_SIZE = 12;
constexpr std::size_t MAX_TOKEN_SIZE = 32;
constexpr std::size_t MOVETEXT_CAPACITY = MAX_PLIES * MAX_TOKEN_SIZE;

// The width estimate counts a move number as 3 and a move as 5, whatever their real width.
constexpr int NUMBER_WIDTH = 3;
constexpr int MOVE_WIDTH = 5;

constexpr char TAG_BLOCK[] =
    "[Event \"?\"]\n"
    "[Site \"?\"]\n"
    "[Date \"????.??.??\"]\n"
    "[Round \"?\"]\n"
    "[Result \"*\"]\n"
    "[White \"?\"]\n"
    "[Black \"?\"]\n"
    "\n";

constexpr char GAME_CLOSE[] = "*\n\n";

struct token_text {
    char text[8];
    std::uint8_t length;
};

// Square codes and move numbers are written from tables: formatting them is most of the work
// of a conversion otherwise.
struct token_tables {
    std::array<token_text, 256> squares{};
    std::array<token_text, MAX_PLIES / 2 + 1> move_numbers{};
    std::array<char, 256> promotion_letters{};

    token_tables() {
        for (int code = 0; code < 256; ++code) {
            const std::string text = square_text(static_cast<std::uint8_t>(code));
            squares[code].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(squares[code].text, text.data(), text.size());
        }
        for (int number = 1; number <= MAX_PLIES / 2; ++number) {
            const std::string text = std::to_string(number) + ".";
            move_numbers[number].length = static_cast<std::uint8_t>(text.size());
            std::memcpy(move_numbers[number].text, text.data(), text.size());
        }
        for (int code = 0; code < 256; ++code) promotion_letters[code] = promotion_letter(static_cast<std::uint8_t>(code));
    }
};

const token_tables TABLES;

char* put(char* cursor, const token_text& token) {
    std::memcpy(cursor, token.text, sizeof token.text);  // fixed size: cheaper than the exact length
    return cursor + token.length;
}

}  // namespace

bool file_sink::write(const char* text, std::size_t length) {
    return std::fwrite(text, 1, length, file_) == length;
}

bool string_sink::write(const char* text, std::size_t length) {
    text_.append(text, length);
    return true;
}

// Writes full buffers to the sink in the order they come, on its own thread, while the walk
// fills the next one. After the first refused write it stores nothing more, as writing in turn
// does.
class pgn_output::writer_thread {
public:
    writer_thread(text_sink& sink, char* first_spare, std::size_t spares, std::size_t buffer_size) : sink_(sink) {
        for (std::size_t i = 0; i < spares; ++i) empty_[empty_count_++] = first_spare + i * buffer_size;
        thread_ = std::thread([this] { run(); });
    }
    ~writer_thread() { finish(); }

    // Queues a full buffer and gives back an empty one, waiting while every buffer is queued.
    char* hand_over(char* buffer, std::size_t length) {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_[(queue_start_ + queue_count_++) % OVERLAPPED_BUFFERS] = {buffer, length};
        changed_.notify_all();
        changed_.wait(lock, [this] { return empty_count_ != 0; });
        return empty_[--empty_count_];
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
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return queue_count_ != 0 || finishing_; });
            if (queue_count_ == 0) return;
            const full_buffer next = queue_[queue_start_];
            lock.unlock();
            if (!failed() && !sink_.write(next.text, next.length)) failed_.store(true, std::memory_order_relaxed);
            lock.lock();
            queue_start_ = (queue_start_ + 1) % OVERLAPPED_BUFFERS;
            --queue_count_;
            empty_[empty_count_++] = next.text;
            changed_.notify_all();
        }
    }

    text_sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<full_buffer, OVERLAPPED_BUFFERS> queue_{};
    std::size_t queue_start_ = 0, queue_count_ = 0;
    std::array<char*, OVERLAPPED_BUFFERS> empty_{};
    std::size_t empty_count_ = 0;
    bool finishing_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

pgn_output::pgn_output(text_sink& sink, write_mode mode, std::size_t buffer_size)
    : sink_(sink), buffer_size_(buffer_size), movetext_(new char[MOVETEXT_CAPACITY]) {
    if (mode == write_mode::overlapped) {
        buffers_.reset(new char[OVERLAPPED_BUFFERS * buffer_size]);
        try {
            writer_ = std::make_unique<writer_thread>(sink, buffers_.get() + buffer_size, OVERLAPPED_BUFFERS - 1,
                                                      buffer_size);
        } catch (const std::system_error&) {
            // No thread to be had: the text is written in turn, the same bytes a little later.
        }
    } else {
        buffers_.reset(new char[buffer_size]);
    }
    buffer_ = buffers_.get();
}

pgn_output::~pgn_output() = default;

void pgn_output::hand_over_buffer() {
    if (used_ == 0) return;
    if (writer_) {
        buffer_ = writer_->hand_over(buffer_, used_);
    } else if (!failed_ && !sink_.write(buffer_, used_)) {
        failed_ = true;
    }
    used_ = 0;
}

bool pgn_output::failed() const { return failed_ || (writer_ && writer_->failed()); }

bool pgn_output::finish() {
    close_movetext();
    hand_over_buffer();
    if (writer_) writer_->finish();
    return !failed();
}

// The common case stays small enough to be inlined where the walk writes.
inline void pgn_output::append(const char* text, std::size_t length) {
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

void pgn_output::start_movetext() {
    movetext_length_ = 0;
    movetext_open_ = true;
}

void pgn_output::close_movetext() {
    if (movetext_open_) append(movetext_.get(), movetext_length_);
    movetext_open_ = false;
}

void pgn_output::resume_movetext(movetext_mark mark) {
    movetext_length_ = mark.length;
    column_count_ = mark.column_count;
}

void pgn_output::put_tag_block() {
    close_movetext();
    append(TAG_BLOCK, sizeof TAG_BLOCK - 1);
    start_movetext();
    column_count_ = 0;
}

// Runs once for every entry of a conversion.
void pgn_output::put_move(int ply, const book_move& move) {
    const token_tables& table = TABLES;
    if (!movetext_open_) start_movetext();
    // Only a caller past MAX_PLIES gets here; the text moves on to the output as it is.
    if (movetext_length_ + MAX_TOKEN_SIZE > MOVETEXT_CAPACITY) {
        close_movetext();
        start_movetext();
    }
    char* cursor = movetext_.get() + movetext_length_;
    int column = column_count_;
    if (column > WRAP_COLUMN) {
        *cursor++ = '\n';
        column = 0;
    }
    if (ply % 2 == 0) {
        const unsigned number = static_cast<unsigned>(ply) / 2 + 1;
        if (number < table.move_numbers.size()) {
            cursor = put(cursor, table.move_numbers[number]);
        } else {
            const int written = std::snprintf(cursor, MAX_NUMBER_SIZE, "%u.", number);
            cursor += written > 0 ? written : 0;
        }
        column += NUMBER_WIDTH;
    }
    cursor = put(cursor, table.squares[move.from_square]);
    cursor = put(cursor, table.squares[move.to_square]);
    if (const char letter = table.promotion_letters[move.promotion]) *cursor++ = letter;
    *cursor++ = ' ';
    movetext_length_ = static_cast<std::size_t>(cursor - movetext_.get());
    column_count_ = column + MOVE_WIDTH;
}

void pgn_output::put_movetext_end() {
    close_movetext();
    append("\n", 1);
}

void pgn_output::put_game_close() { append(GAME_CLOSE, sizeof GAME_CLOSE - 1); }

}  // namespace varline
