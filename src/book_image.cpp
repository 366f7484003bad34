#include "book_image.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace varline {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Indexed by the piece's code; the order R, N, B, Q is the format's (1 is the rook).
constexpr char PROMOTION_LETTERS[] = {'\0', 'R', 'N', 'B', 'Q'};
constexpr int PROMOTION_PIECES = 4;

}  // namespace

book_image::book_image(image_memory bytes, std::uint32_t entry_count)
    : bytes_(std::move(bytes)), entry_count_(entry_count) {}

book_image book_image::from_bytes(const std::uint8_t* data, std::size_t size) {
    const std::size_t count = size / ENTRY_SIZE;
    auto bytes = image_memory::allocate(count * ENTRY_SIZE);
    if (!bytes) return book_image();
    if (count != 0) std::memcpy(bytes.data(), data, count * ENTRY_SIZE);
    return book_image(std::move(bytes), static_cast<std::uint32_t>(count));
}

load_result load_book_image(const std::filesystem::path& book_path) {
    // The kind of file is settled before it is opened: opening a pipe that nobody writes to
    // would wait forever, and a directory "opens" on Linux with a meaningless size.
    std::error_code error;
    const auto kind = std::filesystem::status(book_path, error);
    if (error || std::filesystem::is_directory(kind)) return {load_status::cannot_open, {}};
    if (!std::filesystem::is_regular_file(kind)) return {load_status::cannot_read, {}};

    std::unique_ptr<std::FILE, file_closer> file(open_for_reading(book_path));
    if (!file) return {load_status::cannot_open, {}};
    // The size comes from the file system, in 64 bits everywhere: stream positions are 32 bits
    // on some platforms.
    const std::uintmax_t file_size = std::filesystem::file_size(book_path, error);
    if (error) return {load_status::cannot_read, {}};

    // Entry indices are 32-bit: a larger book cannot be walked, so it is refused like one that
    // does not fit in memory rather than silently cut short.
    const std::uintmax_t count = file_size / ENTRY_SIZE;
    if (count > std::numeric_limits<std::uint32_t>::max() ||
        count > std::numeric_limits<std::size_t>::max() / ENTRY_SIZE)
        return {load_status::out_of_memory, {}};
    const std::size_t image_size = static_cast<std::size_t>(count) * ENTRY_SIZE;

    auto bytes = image_memory::allocate(image_size);
    if (!bytes) return {load_status::out_of_memory, {}};
    if (!read_exactly(file.get(), bytes.data(), image_size)) return {load_status::cannot_read, {}};
    file.reset();
    return {load_status::loaded, book_image(std::move(bytes), static_cast<std::uint32_t>(count))};
}

std::string square_text(std::uint8_t square_code) {
    return static_cast<char>('a' + (square_code & 7)) + std::to_string((square_code >> 3) + 1);
}

char promotion_letter(std::uint8_t promotion) {
    // The byte is signed in the format; Black's promotions come as -1..-4.
    const int piece = static_cast<std::int8_t>(promotion);
    const int magnitude = piece < 0 ? -piece : piece;
    return magnitude <= PROMOTION_PIECES ? PROMOTION_LETTERS[magnitude] : '\0';
}

}  // namespace varline
