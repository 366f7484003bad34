// The book by its positions: every place of the whole walk where a chess position stands, found
// by the position's Polyglot key, for the explorer's other roads to a position and its search by
// FEN. A place is one visit of the walk: the position after its line's moves, the start's too (no
// moves). A move the rules refuse makes no place, nor does any move below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "book_image.h"
#include "chess_position.h"
#include "line_walk.h"

namespace varline {

// The places of one position, first to last in the walk's order: indexes into the index's places.
struct place_range {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t size() const { return last - first; }
};

// Filled by the first walk of the book, which tells it of every entry it enters (walk_tally).
// Holds 20 bytes a place, room made for one place an entry and the start.
class position_index final : public walk_tally {
public:
    explicit position_index(const book_image& book);
    // False when the room could not be had: the index then knows no place.
    bool held() const { return places_ != nullptr; }

    void entered(std::int32_t entry, int depth, std::uint64_t games) override;
    void left(std::int32_t, int, std::uint64_t) override {}
    // Once the walk has ended: the places ordered by key, each key's in the walk's order.
    void finish();

    // Whether every place the walk passed is held: not when answers shared by several moves made
    // the walk visit more places than the book has entries.
    bool whole() const { return whole_; }
    place_range places_of(std::uint64_t key) const;
    // The entries of a place's line, from its first move; none for the start.
    std::vector<std::int32_t> line_of(std::size_t place) const;
    // The entry of a place's last move, or -1 for the start.
    std::int32_t entry_of(std::size_t place) const { return places_[by_key_[place].place].entry; }

private:
    struct walked_place {
        std::int32_t entry;
        std::uint32_t before;  // the place of the line's move before, NO_PLACE for a first move
    };
    // 12 bytes, the key on any 4-byte boundary: a quarter less to write, fault in and sort than
    // the 16 its own alignment would make of it.
#pragma pack(push, 4)
    struct keyed_place {
        std::uint64_t key;
        std::uint32_t place;  // in the walk's order
    };
#pragma pack(pop)
    static_assert(sizeof(keyed_place) == 12, "a place by key is meant to fit in 12 bytes");
    static constexpr std::uint32_t NO_PLACE = UINT32_MAX;

    const book_image& book_;
    std::size_t room_;
    std::unique_ptr<walked_place[]> places_;
    std::unique_ptr<keyed_place[]> by_key_;
    std::size_t count_ = 0;
    bool whole_ = true;
    line_positions positions_;
    std::vector<std::uint32_t> place_at_depth_;  // the place of the line's move at each depth
};

// The key of the position after a book position's moves, played from the start; none when the
// rules refuse one of them.
std::optional<std::uint64_t> position_key(const book_image& book, book_position position);

}  // namespace varline
