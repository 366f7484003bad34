// What the tool asks of the operating system beyond the standard library. Each call has a
// portable fallback; system_posix.cpp and system_windows.cpp are the two sides, system.cpp what
// they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace varline {

// Memory for a book image, released by whatever made it. Large images go into huge pages where
// the system offers them: a book walked out of order is otherwise a chain of TLB misses, and
// fresh 4 KiB pages are faulted and zeroed one at a time while the book is read.
class image_memory {
public:
    image_memory() = default;
    // Room for `size` bytes, or an empty object when there is none.
    static image_memory allocate(std::size_t size);

    image_memory(image_memory&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)),
          reserved_(other.reserved_),
          from_(std::exchange(other.from_, origin::none)) {}
    image_memory& operator=(image_memory&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, nullptr);
            reserved_ = other.reserved_;
            from_ = std::exchange(other.from_, origin::none);
        }
        return *this;
    }
    ~image_memory() { release(); }

    std::uint8_t* data() const { return bytes_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    enum class origin { none, heap, mapping };  // mapping: mmap on POSIX, VirtualAlloc on Windows
    image_memory(std::uint8_t* bytes, std::size_t reserved, origin from)
        : bytes_(bytes), reserved_(reserved), from_(from) {}
    void release();
    // The platform's own pages for a large image, rounded up as it needs them; null where it
    // has none to give, and the heap serves instead. Each side of the unit has its own.
    static std::uint8_t* map_pages(std::size_t size, std::size_t& reserved);
    static void unmap_pages(std::uint8_t* bytes, std::size_t reserved);

    std::uint8_t* bytes_ = nullptr;
    std::size_t reserved_ = 0;
    origin from_ = origin::none;
};

// Opens a file for binary reading; on Windows through the wide path, so that any name opens.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Opens a file for writing in text mode, creating it when missing but not yet emptying it: emptying
// an old out.pgn may wait for the disk (its blocks freed, and trimmed where the file system is
// mounted to discard them), which empty_file then does on the thread that writes, while the walk
// runs ahead. Null when it cannot be opened.
std::FILE* open_for_replacing(const std::filesystem::path& path);

// Empties a file that open_for_replacing opened, before anything is written to it; true also for
// one that holds no old text to remove (a pipe, a terminal, a device).
bool empty_file(std::FILE* file);

// The bytes empty_file would remove from a file that open_for_replacing opened: 0 for a new one,
// and for one that is no regular file or whose size cannot be told.
std::uint64_t text_to_empty(std::FILE* file);

// Creates a file for binary writing where no file of that name is (a link there included, which
// is never followed); null when the name is taken or the file cannot be created.
std::FILE* create_new_file(const std::filesystem::path& path);

// Creates a temporary file beside `target`, in its directory, under a name of its own that
// `temporary` then holds; null when none could be created.
std::FILE* create_beside(const std::filesystem::path& target, std::filesystem::path& temporary);

// Puts the file `from` in the place of `to`, replacing a file there in one step, so that `to` is
// either the old file or the whole new one; false when it could not be done.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads exactly `size` bytes from the start of a file just opened; false on an error or a file
// that turns out shorter.
bool read_exactly(std::FILE* file, std::uint8_t* destination, std::size_t size);

// The processors this process may run on (its affinity, where the system tells it), at least 1.
unsigned usable_processors();

// Writes a message to standard output; false when it could not be written. On a Windows console
// the text goes through the wide call, so that names in any script show as typed.
bool print_text(const std::string& text);

#ifdef _WIN32
// The UTF-8 text of a wide command-line argument, for messages. Never throws: a name that is not
// valid UTF-16 gets U+FFFD.
std::string utf8_text(const wchar_t* wide);
#endif

}  // namespace varline
