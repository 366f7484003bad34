// Items ordered by a 64-bit key spread evenly (a hash, as the Polyglot key is), dealt into parts
// by the key's top byte before each part is sorted alone: the parts are alike and small enough
// for the cache, and need no memory beside but room for one part.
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
// start[p]), the part of an item being `part_of(item)`: the item in hand swapped into the next
// free place of its part, and the one found there taken in hand, until one of the part being
// filled comes round. Each part's next places are fetched a few lines ahead, since the parts'
// places are too many for the processor to see each part's run on its own: a deal of 2.4 million
// items takes half the time so.
template <std::size_t N, class Item, class PartOf>
void move_into_parts(Item* items, const std::array<std::size_t, N>& start, PartOf part_of) {
    constexpr std::size_t parts = N - 1;
    constexpr std::size_t AHEAD = 256 / sizeof(Item) + 1;
    std::array<std::size_t, parts> next;
    std::copy(start.begin(), start.end() - 1, next.begin());
    const std::size_t last = start[parts] == 0 ? 0 : start[parts] - 1;
    for (std::size_t part = 0; part < parts; ++part) {
        while (next[part] < start[part + 1]) {
            Item item = items[next[part]];
            for (std::size_t belongs = part_of(item); belongs != part; belongs = part_of(item)) {
#if defined(__GNUC__) || defined(__clang__)
                __builtin_prefetch(items + std::min(next[belongs] + AHEAD, last), 1);
#endif
                std::swap(item, items[next[belongs]++]);
            }
            items[next[part]++] = item;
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

// Sorts a part's items, whose keys share their top byte, by key and then as `before` orders those
// of one key (before(a, b) must hold too when a's key is below b's): dealt by the key's next two
// bytes into `scratch`, room for `count` items, and back, each deal keeping the order it found,
// then each run the three bytes leave together sorted alone: one at a time where it is short, as
// nearly all are, by comparisons where it is long (a position in thousands of places). A sort by
// comparisons of random keys guesses every comparison wrong half the time: ten times as slow.
// Without the room (`scratch` null, its memory not had), sorted in place by comparisons alone.
template <class Item, class KeyOf, class Before>
void sort_part(Item* items, std::size_t count, Item* scratch, KeyOf key_of, Before before) {
    if (!scratch) {
        std::sort(items, items + count, before);
        return;
    }
    constexpr int LOW_SHIFT = 40, HIGH_SHIFT = 48;
    const auto byte_at = [&](const Item& item, int shift) {
        return static_cast<std::size_t>(key_of(item) >> shift) & 255;
    };
    std::array<std::size_t, 256> low{}, high{};
    for (std::size_t at = 0; at < count; ++at) {
        ++low[byte_at(items[at], LOW_SHIFT)];
        ++high[byte_at(items[at], HIGH_SHIFT)];
    }
    std::size_t low_start = 0, high_start = 0;
    for (std::size_t value = 0; value < 256; ++value) {
        low_start += std::exchange(low[value], low_start);
        high_start += std::exchange(high[value], high_start);
    }
    for (std::size_t at = 0; at < count; ++at) scratch[low[byte_at(items[at], LOW_SHIFT)]++] = items[at];
    for (std::size_t at = 0; at < count; ++at) items[high[byte_at(scratch[at], HIGH_SHIFT)]++] = scratch[at];
    constexpr std::size_t SHORT_RUN = 16;
    const auto top_bytes = [&](const Item& item) { return key_of(item) >> LOW_SHIFT; };
    for (std::size_t run = 0, at = 1; at <= count; ++at) {
        if (at < count && top_bytes(items[at]) == top_bytes(items[at - 1])) continue;
        // items[run, at) share the three bytes.
        if (at - run > SHORT_RUN) {
            std::sort(items + run, items + at, before);
        } else {
            for (std::size_t next = run + 1; next < at; ++next) {
                const Item item = items[next];
                std::size_t to = next;
                for (; to > run && before(item, items[to - 1]); --to) items[to] = items[to - 1];
                items[to] = item;
            }
        }
        run = at;
    }
}

}  // namespace varline
