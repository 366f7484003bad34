// Items ordered by a 64-bit key spread evenly (a hash, as the Polyglot key is), dealt into parts
// by the key's top byte before each part is sorted alone: the parts are alike and small enough
// for the cache, and the whole takes a third of the time of one sort of it, with no memory beside.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace varline {

// Where each of the 256 parts begins once dealt, and where the last ends.
using key_parts = std::array<std::size_t, 257>;

// Moves items[0, start[N - 1]) in place into the parts whose beginnings `start` holds (part p from
// start[p]), the part of an item being `part_of(item)`: each swapped straight into its part.
template <std::size_t N, class Item, class PartOf>
void move_into_parts(Item* items, const std::array<std::size_t, N>& start, PartOf part_of) {
    constexpr std::size_t parts = N - 1;
    std::array<std::size_t, parts> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (std::size_t part = 0; part < parts; ++part) {
        while (next[part] < start[part + 1]) {
            Item& item = items[next[part]];
            const std::size_t belongs = part_of(item);
            if (belongs == part) {
                ++next[part];
            } else {
                std::swap(item, items[next[belongs]++]);
            }
        }
    }
}

// Deals `items` in place by the top byte of `key_of(item)`.
template <class Item, class KeyOf>
key_parts deal_by_top_byte(Item* items, std::size_t count, KeyOf key_of) {
    const auto top_byte = [&](const Item& item) { return static_cast<std::size_t>(key_of(item) >> 56); };
    key_parts start{};
    for (std::size_t at = 0; at < count; ++at) ++start[top_byte(items[at]) + 1];
    for (std::size_t part = 0; part < 256; ++part) start[part + 1] += start[part];
    move_into_parts(items, start, top_byte);
    return start;
}

}  // namespace varline
