/*
 * Records the places a book walk passes and finds them again by position key. Each played move
 * gets the next number in walk order, under which places_ keeps its entry and a link to the place
 * before it, while by_key_ pairs that number with the position's key. Once finish() has sorted
 * by_key_, places_of() can search it by halving, and line_of() follows the links back to rebuild a
 * line.
 */
#include "position_index.h"

#include <algorithm>
#include <new>

#include "key_parts.h"

namespace varline {

position_index::position_index(const book_image& book)
    : book_(book),
      room_(std::size_t{book.entry_count()} + 1),
      places_(new (std::nothrow) walked_place[room_]),
      by_key_(new (std::nothrow) keyed_place[room_]),
      place_at_depth_(MAX_PLIES, NO_PLACE) {
    // Both arrays or neither: held() looks at places_ alone.
    if (!by_key_) places_.reset();
    if (!places_) return;
    places_[0] = {-1, NO_PLACE};
    by_key_[0] = {positions_.key_at(0), 0};
    count_ = 1;
}

void position_index::entered(std::int32_t entry, int depth, std::uint64_t) {
    const std::size_t at = static_cast<std::size_t>(depth);
    // Cleared first, so that a move refused or without room leaves no earlier line's place at this
    // depth.
    place_at_depth_[at] = NO_PLACE;
    if (positions_.play(depth, board_move(book_.entry_at(entry).move())) != line_positions::outcome::played) return;
    // With 3 entries there is room for 4 places, the start and three visits; a fourth visit is
    // dropped and clears whole_.
    if (count_ == room_) {
        whole_ = false;
        return;
    }
    // A first move links to the start, place 0, where line_of() stops.
    const std::uint32_t before = depth == 0 ? std::uint32_t{0} : place_at_depth_[at - 1];
    const auto place = static_cast<std::uint32_t>(count_++);
    places_[place] = {entry, before};
    // Key 0 is the start's, so the position after the move at depth 0 has key 1.
    by_key_[place] = {positions_.key_at(depth + 1), place};
    place_at_depth_[at] = place;
}

// By key, then by the walk's order: dealt by the key's top byte, then each part alone
// (key_parts.h).
void position_index::finish() {
    if (!held()) return;
    keyed_place* places = by_key_.get();
    const key_parts start = deal_by_top_byte(places, count_, [](const keyed_place& p) { return p.key; });
    // One scratch buffer, sized for the largest part, serves them all in turn.
    std::size_t largest = 0;
    for (std::size_t part = 0; part < 256; ++part) largest = std::max(largest, start[part + 1] - start[part]);
    const std::unique_ptr<keyed_place[]> scratch(new (std::nothrow) keyed_place[largest]);
    const auto before = [](const keyed_place& a, const keyed_place& b) {
        return a.key != b.key ? a.key < b.key : a.place < b.place;
    };
    for (std::size_t part = 0; part < 256; ++part) {
        // Without the room beside, slower but in place.
        sort_part(
            places + start[part], start[part + 1] - start[part], scratch.get(),
            [](const keyed_place& p) { return p.key; }, before);
    }
}

// Half-open: among keys 5, 7, 7, 9, key 7 gives 1 to 3, and the absent 8 gives 3 to 3, an empty
// range.
place_range position_index::places_of(std::uint64_t key) const {
    if (!held()) return {};
    const keyed_place* first = by_key_.get();
    const keyed_place* last = first + count_;
    const auto lower =
        std::lower_bound(first, last, key, [](const keyed_place& p, std::uint64_t k) { return p.key < k; });
    const auto upper =
        std::upper_bound(lower, last, key, [](std::uint64_t k, const keyed_place& p) { return k < p.key; });
    return {static_cast<std::size_t>(lower - first), static_cast<std::size_t>(upper - first)};
}

// Takes an index in key order, as places_of() gives, not a walk number.
std::vector<std::int32_t> position_index::line_of(std::size_t place) const {
    std::vector<std::int32_t> line;
    // The start is place 0, the one before every first move.
    for (std::uint32_t at = by_key_[place].place; at != 0 && at != NO_PLACE; at = places_[at].before)
        line.push_back(places_[at].entry);
    std::reverse(line.begin(), line.end());
    return line;
}

std::optional<std::uint64_t> position_key(const book_image& book, book_position position) {
    chess_position board = chess_position::start();
    for (std::size_t ply = 0; ply < position.plies; ++ply) {
        const std::int32_t entry = position.entries[ply];
        // Checked before entry_at() reads the entry, since the caller supplies these indexes.
        if (!book.is_valid_index(entry)) return std::nullopt;
        if (board.play(board_move(book.entry_at(entry).move())) != move_verdict::legal) return std::nullopt;
    }
    return board.polyglot_key();
}

}  // namespace varline
