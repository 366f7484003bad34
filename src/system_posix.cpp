// The POSIX side of the system unit: on Linux the image in an anonymous mapping of huge pages, in
// the browser's WebAssembly straight from the memory's break, elsewhere (other Unixes) on the
// heap; the book read with read().
#include "system.h"

#include <cerrno>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/mman.h>
#include <unistd.h>

namespace varline {

namespace {

#ifdef __linux__
// Transparent huge pages are 2 MiB on the machines that have them. Smaller images stay on the
// heap: a huge page zeroed for a tiny book costs more than it saves.
constexpr std::size_t HUGE_PAGE_SIZE = 2 * 1024 * 1024;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// An anonymous mapping whose start and length are whole huge pages, so that the kernel can back
// all of it with them; null when the system refuses.
std::uint8_t* map_huge_pages(std::size_t length) {
    // Mapped one page long and trimmed to the aligned part: mmap itself promises only 4 KiB.
    const std::size_t mapped = length + HUGE_PAGE_SIZE;
    void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t aligned = round_up(address, HUGE_PAGE_SIZE);
    if (aligned != address) munmap(start, aligned - address);
    const std::size_t tail = mapped - (aligned - address) - length;
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off, the mapping works with small ones.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<std::uint8_t*>(aligned);
}
#endif

#ifdef __EMSCRIPTEN__
// The browser's heap (dlmalloc) refuses any one block of 2 GiB or more, while the memory itself
// grows to 4 GiB: the break, which sbrk moves as an unsigned amount, gives the image all of it.
// The page converts one book per worker, and the worker's end gives the memory back: the break
// never moves down (this sbrk refuses to).
std::uint8_t* take_from_break(std::size_t size) {
    void* start = sbrk(static_cast<std::intptr_t>(size));
    return start == reinterpret_cast<void*>(-1) ? nullptr : static_cast<std::uint8_t*>(start);
}
#endif

}  // namespace

std::uint8_t* image_memory::map_pages(std::size_t size, std::size_t& reserved) {
#ifdef __linux__
    if (size >= HUGE_PAGE_SIZE && size <= SIZE_MAX - 2 * HUGE_PAGE_SIZE) {
        reserved = round_up(size, HUGE_PAGE_SIZE);
        return map_huge_pages(reserved);
    }
#elif defined(__EMSCRIPTEN__)
    if (size != 0) {
        reserved = size;
        return take_from_break(size);
    }
#else
    (void)size;
    (void)reserved;
#endif
    return nullptr;
}

void image_memory::unmap_pages(std::uint8_t* bytes, std::size_t reserved) {
#ifdef __EMSCRIPTEN__
    (void)bytes;
    (void)reserved;
#else
    munmap(bytes, reserved);
#endif
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* open_for_replacing(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "w");
    if (!file) close(descriptor);
    return file;
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) close(descriptor);
    return file;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool empty_file(std::FILE* file) {
    const int descriptor = fileno(file);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    // A file just created is left alone: ext4 takes truncating even an empty file for one being
    // replaced, and writes all its new text out when it is closed (a 361 MB out.pgn: 11 to 62 ms).
    if (!S_ISREG(status.st_mode) || status.st_size == 0) return true;
    return ftruncate(descriptor, 0) == 0;
}

std::uint64_t text_to_empty(std::FILE* file) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

bool read_exactly(std::FILE* file, std::uint8_t* destination, std::size_t size) {
    const int descriptor = fileno(file);
    // A single read() may return less than asked (the kernel caps one call near 2 GiB), or be
    // interrupted by a signal.
    while (size != 0) {
        const ssize_t got = read(descriptor, destination, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        destination += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

unsigned usable_processors() {
#ifdef __linux__
    // A process confined to some cores (taskset, a container's quota of CPUs) sees them here;
    // hardware_concurrency counts every core the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

bool print_text(const std::string& text) { return std::fputs(text.c_str(), stdout) >= 0; }

}  // namespace varline
