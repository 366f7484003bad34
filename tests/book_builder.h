// Test-only builder of ABK books, byte by byte, so that every fixture shows its tree in code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "book_image.h"  // for image(): the bytes as the code under test takes them

namespace varline::testing {

// The entry as the ABK format lays it out: 28 bytes, the squares and the promotion in its first
// three, the book's figures in the next seventeen, the two links as little-endian 32-bit integers at 20 and 24. Written
// here from the format, not taken from book_image.h, so that a wrong offset there fails the tests instead of moving
// their books along with it.
namespace abk {
constexpr std::size_t ENTRY_BYTES = 28;
constexpr std::size_t FROM_SQUARE_AT = 0;
constexpr std::size_t TO_SQUARE_AT = 1;
constexpr std::size_t PROMOTION_AT = 2;
constexpr std::size_t PRIORITY_AT = 3;  // one unsigned byte
constexpr std::size_t GAMES_AT = 4;     // then three signed 32-bit counts: games, won, lost
constexpr std::size_t WON_AT = 8;
constexpr std::size_t LOST_AT = 12;
constexpr std::size_t UNREAD_AT = 16;  // four bytes of no agreed meaning
constexpr std::size_t FIRST_CHILD_AT = 20;
constexpr std::size_t NEXT_SIBLING_AT = 24;
}  // namespace abk

// Square code of a name such as "e4"; ranks above 8 are allowed ("h32" is 255).
inline std::uint8_t square(const std::string& name) {
    const int file = name.at(0) - 'a';
    const int rank = std::stoi(name.substr(1));
    return static_cast<std::uint8_t>((rank - 1) * 8 + file);
}

constexpr std::int32_t NONE = -1;

class book_builder {
public:
    // Sets the entry at `index`, growing the book with zero-filled entries to hold it.
    book_builder& entry(std::int32_t index, std::uint8_t from, std::uint8_t to, std::int32_t first_child = NONE,
                        std::int32_t next_sibling = NONE, std::uint8_t promotion = 0) {
        const std::size_t offset = static_cast<std::size_t>(index) * abk::ENTRY_BYTES;
        if (bytes_.size() < offset + abk::ENTRY_BYTES) bytes_.resize(offset + abk::ENTRY_BYTES, '\0');
        bytes_[offset + abk::FROM_SQUARE_AT] = static_cast<char>(from);
        bytes_[offset + abk::TO_SQUARE_AT] = static_cast<char>(to);
        bytes_[offset + abk::PROMOTION_AT] = static_cast<char>(promotion);
        put_int32(offset + abk::FIRST_CHILD_AT, first_child);
        put_int32(offset + abk::NEXT_SIBLING_AT, next_sibling);
        return *this;
    }

    // The same with the move in coordinates, e.g. "e2e4".
    book_builder& move(std::int32_t index, const std::string& squares, std::int32_t first_child = NONE,
                       std::int32_t next_sibling = NONE, std::uint8_t promotion = 0) {
        const std::size_t split = squares.find_first_of("abcdefgh", 1);
        if (split == std::string::npos) throw std::invalid_argument(squares);
        return entry(index, square(squares.substr(0, split)), square(squares.substr(split)), first_child, next_sibling,
                     promotion);
    }

    // A line of answers: the moves at `first`, `first` + 1, ..., each answering the one before.
    book_builder& line(std::int32_t first, const std::string& moves_separated_by_spaces) {
        std::size_t start = 0;
        std::int32_t index = first;
        while (start < moves_separated_by_spaces.size()) {
            std::size_t end = moves_separated_by_spaces.find(' ', start);
            if (end == std::string::npos) end = moves_separated_by_spaces.size();
            const bool last = end == moves_separated_by_spaces.size();
            move(index, moves_separated_by_spaces.substr(start, end - start), last ? NONE : index + 1);
            ++index;
            start = end + 1;
        }
        return *this;
    }

    // Writes the book's own figures of an entry already set, and the four bytes at 16 after them.
    book_builder& figures(std::int32_t index, std::uint8_t priority, std::int32_t games, std::int32_t won,
                          std::int32_t lost, std::uint32_t unread = 0) {
        const std::size_t offset = static_cast<std::size_t>(index) * abk::ENTRY_BYTES;
        if (bytes_.size() < offset + abk::ENTRY_BYTES) throw std::out_of_range("no entry " + std::to_string(index));
        bytes_[offset + abk::PRIORITY_AT] = static_cast<char>(priority);
        put_int32(offset + abk::GAMES_AT, games);
        put_int32(offset + abk::WON_AT, won);
        put_int32(offset + abk::LOST_AT, lost);
        put_int32(offset + abk::UNREAD_AT, static_cast<std::int32_t>(unread));
        return *this;
    }

    // Makes the book `size` bytes, every one of them `byte`.
    book_builder& fill(std::size_t size, char byte) {
        bytes_.assign(size, byte);
        return *this;
    }

    // Pads with zero bytes or cuts the book to exactly `size` bytes.
    book_builder& resize(std::size_t size) {
        bytes_.resize(size, '\0');
        return *this;
    }

    const std::string& bytes() const { return bytes_; }

    book_image image() const {
        return book_image::from_bytes(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size());
    }

    void write(const std::string& path) const {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!file) throw std::runtime_error("cannot write " + path);
    }

private:
    void put_int32(std::size_t offset, std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int byte = 0; byte < 4; ++byte)
            bytes_[offset + static_cast<std::size_t>(byte)] = static_cast<char>((bits >> (8 * byte)) & 0xFF);
    }

    std::string bytes_;
};

// A chain of answers `plies` long from the root.
inline book_builder chain(int plies) {
    book_builder book;
    for (int ply = 0; ply < plies; ++ply)
        book.move(900 + ply, ply % 2 ? "g8f6" : "g1f3", ply + 1 < plies ? 901 + ply : NONE);
    return book;
}

// `levels` levels, each of two alternatives that both answer with the next level: 2^levels lines
// from 2 * levels entries, which only answers shared by several moves can make.
inline book_builder exploding_book(int levels) {
    book_builder book;
    for (int level = 0; level < levels; ++level) {
        const std::int32_t first = 900 + 2 * level;
        const std::int32_t answer = level + 1 < levels ? first + 2 : NONE;
        book.move(first, level % 2 ? "g8f6" : "g1f3", answer, first + 1);
        book.move(first + 1, level % 2 ? "b8c6" : "b1c3", answer);
    }
    return book;
}

// The tag block every game starts with.
inline const std::string TAGS =
    "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n"
    "[Result \"*\"]\n[White \"?\"]\n[Black \"?\"]\n\n";

// A whole game as the converter writes it, from its movetext line(s).
inline std::string game(const std::string& movetext) { return TAGS + movetext + "\n*\n\n"; }

}  // namespace varline::testing
