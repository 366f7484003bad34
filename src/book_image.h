// The ABK opening book, held whole in memory.
//
// An ABK book is a plain array of 28-byte entries: no header, magic number or version. Entry i
// starts at byte 28 * i; bytes after the last whole entry mean nothing. Each entry is one move of
// a tree of moves; multi-byte fields are little-endian:
//
//   offset  width  field          meaning
//        0      1  from_square    square code of the square the piece leaves
//        1      1  to_square      square code of the square the piece reaches
//        2      1  promotion      signed byte: 0 none; 1..4 R, N, B, Q; -1..-4 the same pieces
//                                 (books store Black's promotions negated)
//        3      1  priority       unsigned: how strongly the book's author offers the move
//        4      4  games          signed: the games the move was played in
//        8      4  won            signed: of those, the games won by the side that plays it
//       12      4  lost           signed: and the games lost; drawn = games - won - lost
//       16      4  (not read)     no agreed meaning, so nothing reads it
//       20      4  first_child    entry index of the first answer (one ply deeper, other side);
//                                 0 or below: the move has no answer and ends a line
//       24      4  next_sibling   entry index of the next alternative (same ply, same position);
//                                 below 0: none. 0 is an ordinary index (entry 0)
//
// Bytes 3 to 15 are the book's own figures (book_figures): the explorer gives them with each
// move, but the conversion never reads them, so figures of any value leave out.pgn as it is.
// They are the author's numbers, not facts: nothing makes won + lost fit in games, or any >= 0.
//
// The first move of the first line is ROOT_ENTRY (900); entries 0..899 are never a starting
// point but links may lead into them. A square code v names file 'a' + (v & 7) and rank
// (v >> 3) + 1, so codes 64..255 give ranks 9..32, which are written as they decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "inlining.h"
#include "system.h"

namespace varline {

constexpr std::size_t ENTRY_SIZE = 28;
constexpr std::size_t FROM_SQUARE_OFFSET = 0;
constexpr std::size_t TO_SQUARE_OFFSET = 1;
constexpr std::size_t PROMOTION_OFFSET = 2;
constexpr std::size_t PRIORITY_OFFSET = 3;
constexpr std::size_t GAMES_OFFSET = 4;
constexpr std::size_t WON_OFFSET = 8;
constexpr std::size_t LOST_OFFSET = 12;
// Named so that no one takes bytes 16..19 for free room: decoding them would only invent a meaning.
constexpr std::size_t UNREAD_FIELD_OFFSET = 16;
constexpr std::size_t FIRST_CHILD_OFFSET = 20;
constexpr std::size_t NEXT_SIBLING_OFFSET = 24;

constexpr std::int32_t ROOT_ENTRY = 900;

// Both squares at or above this code (rank 32) mark an entry that takes a ply but writes nothing.
constexpr std::uint8_t SILENT_SQUARE_MIN = 248;

// The move of an entry: what a line keeps of each ply.
struct book_move {
    std::uint8_t from_square;
    std::uint8_t to_square;
    std::uint8_t promotion;
};

// One decoded entry.
struct book_entry {
    std::uint8_t from_square;
    std::uint8_t to_square;
    std::uint8_t promotion;
    std::int32_t first_child;
    std::int32_t next_sibling;

    book_move move() const { return {from_square, to_square, promotion}; }
};

// The book's own figures for a move, as stored: the author's numbers, which need not add up.
struct book_figures {
    std::uint8_t priority = 0;
    std::int32_t games = 0;
    std::int32_t won = 0;
    std::int32_t lost = 0;

    // True when the book keeps figures for the move: one of them is not zero.
    bool has_figures() const { return priority != 0 || games != 0 || won != 0 || lost != 0; }
    // True when the counts can be counts: none negative, and the won and lost within the games.
    bool adds_up() const { return won >= 0 && lost >= 0 && games >= 0 && std::int64_t{won} + lost <= games; }
};

// The book file's whole entries, owned for as long as the image lives.
class book_image {
public:
    book_image() = default;
    book_image(image_memory bytes, std::uint32_t entry_count);

    // Builds an image from bytes already in memory (tests, the fuzzer); trailing bytes are dropped.
    static book_image from_bytes(const std::uint8_t* data, std::size_t size);

    std::uint32_t entry_count() const { return entry_count_; }

    // True when the index, taken as unsigned, names an entry of the image; every negative index is invalid.
    bool is_valid_index(std::int32_t index) const { return static_cast<std::uint32_t>(index) < entry_count_; }

    // The entry at a valid index.
    VARLINE_ALWAYS_INLINE book_entry entry_at(std::int32_t index) const {
        const std::uint8_t* entry = entry_bytes(index);
        return {entry[FROM_SQUARE_OFFSET], entry[TO_SQUARE_OFFSET], entry[PROMOTION_OFFSET],
                read_int32_le(entry + FIRST_CHILD_OFFSET), read_int32_le(entry + NEXT_SIBLING_OFFSET)};
    }

    // The figures of the entry at a valid index; the walks never read them.
    book_figures figures_at(std::int32_t index) const {
        const std::uint8_t* entry = entry_bytes(index);
        return {entry[PRIORITY_OFFSET], read_int32_le(entry + GAMES_OFFSET), read_int32_le(entry + WON_OFFSET),
                read_int32_le(entry + LOST_OFFSET)};
    }

    // The links alone, for walks that need nothing else of the entry; the index must be valid.
    std::int32_t first_child(std::int32_t index) const {
        return read_int32_le(entry_bytes(index) + FIRST_CHILD_OFFSET);
    }
    std::int32_t next_sibling(std::int32_t index) const {
        return read_int32_le(entry_bytes(index) + NEXT_SIBLING_OFFSET);
    }

    // Asks the processor to start fetching an entry that the walk will read soon: books whose
    // entries are scattered through the file are otherwise a chain of cache misses.
    void prefetch(std::int32_t index) const {
#if defined(__GNUC__) || defined(__clang__)
        if (is_valid_index(index)) __builtin_prefetch(entry_bytes(index));
#else
        (void)index;
#endif
    }

private:
    // Compilers turn the shifts into one load on little-endian machines.
    static std::int32_t read_int32_le(const std::uint8_t* bytes) {
        const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                    static_cast<std::uint32_t>(bytes[2]) << 16 |
                                    static_cast<std::uint32_t>(bytes[3]) << 24;
        return static_cast<std::int32_t>(value);
    }

    const std::uint8_t* entry_bytes(std::int32_t index) const {
        return bytes_.data() + static_cast<std::size_t>(static_cast<std::uint32_t>(index)) * ENTRY_SIZE;
    }

    image_memory bytes_;
    std::uint32_t entry_count_ = 0;
};

// How loading a book ended.
enum class load_status {
    loaded,
    cannot_open,    // missing, unreadable by permission, or a directory
    cannot_read,    // not a regular file (its size is unknown), or the read failed or came up short
    out_of_memory,  // the image does not fit in memory, or has more entries than an index can name
};

struct load_result {
    load_status status = load_status::cannot_open;
    book_image image;
};

// Reads the whole book at `book_path` in one read and closes it before returning.
load_result load_book_image(const std::filesystem::path& book_path);

// True for an entry whose two squares are both SILENT_SQUARE_MIN or above.
inline bool is_silent(const book_move& move) {
    return move.from_square >= SILENT_SQUARE_MIN && move.to_square >= SILENT_SQUARE_MIN;
}
inline bool is_silent(const book_entry& entry) { return is_silent(entry.move()); }

// The file letter and decimal rank of a square code, e.g. 28 -> "e4", 255 -> "h32".
std::string square_text(std::uint8_t square_code);

// The promotion letter of a code, or '\0' for none (0) and for codes outside the piece table.
char promotion_letter(std::uint8_t promotion);

}  // namespace varline
