// Where finished text goes: the sinks that store it, and the buffers in front of them that hand
// it over in large writes, in turn or from a writer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "inlining.h"

namespace varline {

// Large enough that writes to the sink are few, small enough that a full buffer is still in the
// shared cache when the writer thread hands it to the kernel.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 256 * 1024;

// Where finished text goes.
class text_sink {
public:
    virtual ~text_sink() = default;
    // Stores the text; false when it could not all be stored.
    virtual bool write(const char* text, std::size_t length) = 0;
    // Readies the sink before its first write, on the thread that writes; false when it cannot
    // take text. Called again, it has nothing more to do.
    virtual bool prepare() { return true; }
    // The bytes of old text that prepare removes first: 0 for a sink that starts empty.
    virtual std::uint64_t old_text() const { return 0; }
};

// Text written to an open stdio stream (out.pgn, in text mode so that Windows gets CR LF).
class file_sink final : public text_sink {
public:
    // `emptied_when_prepared`: the file was opened with its old text still in it
    // (open_for_replacing), which prepare removes.
    explicit file_sink(std::FILE* file, bool emptied_when_prepared = false)
        : file_(file), empty_first_(emptied_when_prepared) {}
    bool write(const char* text, std::size_t length) override;
    bool prepare() override;
    std::uint64_t old_text() const override;

private:
    std::FILE* file_;
    bool empty_first_;
};

// Text kept in memory, for tests.
class string_sink final : public text_sink {
public:
    bool write(const char* text, std::size_t length) override;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// How full buffers reach the sink.
enum class write_mode {
    in_turn,     // the writing waits while each full buffer is handed to the sink
    overlapped,  // a writer thread hands each full buffer over while the next one fills
};

// Where the full buffers of a walk go when another thread writes them: each full buffer is
// exchanged for an empty one, which may mean waiting until the writer has taken some.
class buffer_exchange {
public:
    virtual ~buffer_exchange() = default;
    virtual char* exchange(char* full, std::size_t length) = 0;
    // True once the text is no longer wanted (a write failed, or the walk stopped before it).
    virtual bool stopped() const = 0;
};

// Text on its way to a sink: appended to a buffer, which goes to the sink whenever it is full.
// After the sink's first refusal nothing more is stored.
class text_output {
public:
    // `buffer_size` is how much text each write hands the sink. Without a thread to be had,
    // overlapped writing falls back to writing in turn: the same bytes a little later.
    explicit text_output(text_sink& sink, write_mode mode = write_mode::in_turn,
                         std::size_t buffer_size = OUTPUT_BUFFER_SIZE);
    // Text that fills `first_buffer`, then the buffers `exchange` gives for each full one.
    text_output(buffer_exchange& exchange, char* first_buffer, std::size_t buffer_size);
    ~text_output();
    text_output(const text_output&) = delete;
    text_output& operator=(const text_output&) = delete;

    // Adds text after what is already there; any length, a buffer's worth or more included.
    void append(const char* text, std::size_t length);
    // Hands all text appended so far to the sink and waits until it is stored; false once any
    // write has failed.
    bool finish();
    // True once the sink has refused text; with a writer thread it may learn of it a few
    // buffers late.
    bool failed() const;
    // The text in the buffer being filled, which finish would hand over.
    std::size_t buffered() const { return used_; }
    // False when the memory for its buffers could not be had: nothing can be written through it.
    bool held() const { return buffer_ != nullptr; }

private:
    class writer_thread;

    // Gives the buffer's text to the sink, or to the writer thread for it, and starts an empty one.
    void hand_over_buffer();
    // The rare append that fills the buffer: the rest of the text goes into the next ones.
    void append_across_buffers(const char* text, std::size_t length);

    text_sink* sink_ = nullptr;
    buffer_exchange* exchange_ = nullptr;
    std::unique_ptr<char[]> buffers_;
    std::unique_ptr<writer_thread> writer_;
    const std::size_t buffer_size_;
    char* buffer_ = nullptr;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Kept in the header: the PGN text appends a few times per game, and the common case, text that
// fits in the buffer, is a copy that belongs inlined where it is called, a few bytes of known
// length: called, it cost a bushy walk a tenth of its instructions. Filling a buffer is rare and
// stays out of line: inlined as well, it made a bushy walk run a sixth more instructions.
VARLINE_ALWAYS_INLINE void text_output::append(const char* text, std::size_t length) {
    if (length > buffer_size_ - used_) {
        append_across_buffers(text, length);
        return;
    }
    std::memcpy(buffer_ + used_, text, length);
    used_ += length;
}

}  // namespace varline
