// The Windows side of the system unit: the image from VirtualAlloc, wide file names, and the
// console's wide output.
#include "system.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <windows.h>

namespace varline {

namespace {

// Below this the heap serves as well as anything.
constexpr std::size_t LARGE_IMAGE_SIZE = 2 * 1024 * 1024;

// fread takes a size_t, but the C runtime's own bookkeeping is safer with pieces well inside 32 bits.
constexpr std::size_t READ_PIECE_SIZE = 1 << 30;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

std::wstring wide_text(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

std::uint8_t* image_memory::map_pages(std::size_t size, std::size_t& reserved) {
    if (size < LARGE_IMAGE_SIZE) return nullptr;
    // Large pages need the lock-memory privilege. The tool never asks for it; a process that
    // already holds it gets them, every other one fails here and takes ordinary pages.
    const std::size_t large_page = GetLargePageMinimum();
    if (large_page != 0 && size <= SIZE_MAX - large_page) {
        reserved = round_up(size, large_page);
        if (void* bytes = VirtualAlloc(nullptr, reserved, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
            return static_cast<std::uint8_t*>(bytes);
    }
    reserved = size;
    return static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void image_memory::unmap_pages(std::uint8_t* bytes, std::size_t) { VirtualFree(bytes, 0, MEM_RELEASE); }

// The wide path keeps names outside the ANSI code page intact.
std::FILE* open_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

std::FILE* open_for_replacing(const std::filesystem::path& path) {
    int descriptor = -1;
    if (_wsopen_s(&descriptor, path.c_str(), _O_WRONLY | _O_CREAT | _O_TEXT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    std::FILE* file = _fdopen(descriptor, "w");
    if (!file) _close(descriptor);
    return file;
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    int descriptor = -1;
    if (_wsopen_s(&descriptor, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    std::FILE* file = _fdopen(descriptor, "wb");
    if (!file) _close(descriptor);
    return file;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool empty_file(std::FILE* file) {
    const int descriptor = _fileno(file);
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) return false;
    if ((status.st_mode & _S_IFMT) != _S_IFREG || status.st_size == 0) return true;
    return _chsize_s(descriptor, 0) == 0;
}

std::uint64_t text_to_empty(std::FILE* file) {
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

bool read_exactly(std::FILE* file, std::uint8_t* destination, std::size_t size) {
    while (size != 0) {
        const std::size_t piece = size < READ_PIECE_SIZE ? size : READ_PIECE_SIZE;
        if (std::fread(destination, 1, piece, file) != piece) return false;
        destination += piece;
        size -= piece;
    }
    return true;
}

unsigned usable_processors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

bool print_text(const std::string& text) {
    // A console shows only its code page through the byte stream, so names in other scripts go
    // through the wide call, with the CR LF that the text stream would write. Redirected output
    // gets UTF-8.
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) {
        std::wstring line;
        for (const wchar_t c : wide_text(text)) {
            if (c == L'\n') line += L'\r';
            line += c;
        }
        DWORD written = 0;
        if (WriteConsoleW(console, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return true;
    }
    return std::fputs(text.c_str(), stdout) >= 0;
}

std::string utf8_text(const wchar_t* wide) {
    const int length = static_cast<int>(wcslen(wide));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

}  // namespace varline
