/*
 * Checks sort_part against std::sort. part_of draws a repeatable list of items from a fixed seed,
 * one copy goes through std::sort and the other through sort_part, and the two must then agree
 * item by item in key and order. Both sorts get the same comparison.
 */
#include "key_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace varline {
namespace {

struct keyed {
    std::uint64_t key;
    std::uint32_t order;
};

// Two items tie only when both fields match, so the sorted list is the same whichever sort makes
// it, even one that is not stable.
bool before(const keyed& a, const keyed& b) { return a.key != b.key ? a.key < b.key : a.order < b.order; }

// Keys that share their top byte, drawn so that the two bytes the deals read tell many of them
// apart, few of them, or none, and keys repeated so that the order among equal keys counts.
std::vector<keyed> part_of(std::size_t count, std::uint64_t low_mask, std::size_t repeat_every, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<keyed> items;
    for (std::size_t at = 0; at < count; ++at) {
        // The masks in the table leave the top 8 bits clear, so the 0x5a there survives in each
        // key.
        std::uint64_t key = std::uint64_t{0x5a} << 56 | (random() & low_mask);
        // With repeat_every 3, items 3, 6 and 9 take the keys of items 2, 5 and 8. The first
        // condition keeps item 0 from reaching back before the start of the list.
        if (repeat_every != 0 && at >= repeat_every && at % repeat_every == 0) key = items[at - repeat_every / 2].key;
        items.push_back({key, static_cast<std::uint32_t>(random())});
    }
    return items;
}

TEST(SortPart, OrdersByKeyThenAsAskedWhateverBytesTellTheKeysApart) {
    const struct {
        const char* what;
        std::size_t count;
        std::uint64_t low_mask;
        std::size_t repeat_every;
    } cases[] = {
        {"none", 0, ~std::uint64_t{0} >> 8, 0},
        {"one", 1, ~std::uint64_t{0} >> 8, 0},
        {"random keys", 5000, ~std::uint64_t{0} >> 8, 0},
        {"keys repeated", 5000, ~std::uint64_t{0} >> 8, 3},
        {"only the bytes the deals read differ", 3000, 0xffff'0000'0000, 0},
        {"only the bytes below differ", 3000, 0xff'ffff'ffff, 0},
        {"few keys, each many times", 3000, 0x0300'0000'0003, 0},
    };
    for (const auto& c : cases) {
        std::vector<keyed> items = part_of(c.count, c.low_mask, c.repeat_every, 38);
        std::vector<keyed> expected = items;
        std::sort(expected.begin(), expected.end(), before);
        std::vector<keyed> scratch(items.size());
        sort_part(
            items.data(), items.size(), scratch.data(), [](const keyed& k) { return k.key; }, before);
        const bool same =
            std::equal(items.begin(), items.end(), expected.begin(), expected.end(),
                       [](const keyed& a, const keyed& b) { return a.key == b.key && a.order == b.order; });
        EXPECT_TRUE(same) << c.what;
    }
}

}  // namespace
}  // namespace varline
