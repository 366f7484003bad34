// The Windows side of the system unit: the image from VirtualAlloc, wide file names, and the
// console's wide output.
#include "system.h"

#include <new>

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

image_memory image_memory::allocate(std::size_t size) {
    if (size >= LARGE_IMAGE_SIZE) {
        // Large pages need the lock-memory privilege. The tool never asks for it; a process that
        // already holds it gets them, every other one fails here and takes ordinary pages.
        const std::size_t large_page = GetLargePageMinimum();
        if (large_page != 0 && size <= SIZE_MAX - large_page) {
            const std::size_t length = round_up(size, large_page);
            if (void* bytes = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
                return {static_cast<std::uint8_t*>(bytes), length, origin::mapping};
        }
        if (void* bytes = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            return {static_cast<std::uint8_t*>(bytes), size, origin::mapping};
    }
    // The fallback reports failure instead of throwing, so that a huge book ends in a message.
    auto* bytes = new (std::nothrow) std::uint8_t[size == 0 ? 1 : size];
    return bytes ? image_memory(bytes, size, origin::heap) : image_memory();
}

void image_memory::release() {
    if (from_ == origin::mapping) VirtualFree(bytes_, 0, MEM_RELEASE);
    if (from_ == origin::heap) delete[] bytes_;
    bytes_ = nullptr;
    from_ = origin::none;
}

// The wide path keeps names outside the ANSI code page intact.
std::FILE* open_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

bool read_exactly(std::FILE* file, std::uint8_t* destination, std::size_t size) {
    while (size != 0) {
        const std::size_t piece = size < READ_PIECE_SIZE ? size : READ_PIECE_SIZE;
        if (std::fread(destination, 1, piece, file) != piece) return false;
        destination += piece;
        size -= piece;
    }
    return true;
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
