#include "conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "book_builder.h"
#include "book_cases.h"
#include "filling_disk_sink.h"
#include "messages.h"
#include "refused_memory.h"
#include "system.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::book_case;
using testing::BOOK_CASES;
using testing::expect_text;
using testing::filling_disk_sink;
using testing::NONE;

struct conversion {
    std::string text;
    walk_result result;
    bool stored = true;
};

// The one walk, as the page and the tool on one core run it.
conversion walk_alone(const book_image& book) {
    string_sink sink;
    pgn_output output(sink);
    const walk_result result = walk_book_lines(book, output);
    const bool stored = output.finish();
    return {sink.text(), result, stored};
}

conversion spread(const book_image& book, walk_threads threads) {
    string_sink sink;
    const conversion_result done = write_book_lines(book, sink, threads);
    return {sink.text(), done.walk, done.stored};
}

void expect_same(const conversion& alone, const conversion& spread_out) {
    EXPECT_EQ(spread_out.text.size(), alone.text.size());
    EXPECT_TRUE(spread_out.text == alone.text) << "the texts differ";
    EXPECT_EQ(spread_out.result.status, alone.result.status);
    EXPECT_EQ(spread_out.result.entry, alone.result.entry);
    EXPECT_EQ(spread_out.stored, alone.stored);
}

// Every book of the walk's table, split at its first level of two entries and handed over in
// buffers as small as a game, on 2, 3 and 8 threads: the table's text and end each time.
class WriteBookLines : public ::testing::TestWithParam<book_case> {};

TEST_P(WriteBookLines, SpreadOverThreadsWritesTheTableText) {
    const book_case& c = GetParam();
    const book_image book = c.book().image();
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const conversion done = spread(book, {threads, finest_spread()});
        expect_text(c.text, done.text);
        EXPECT_EQ(done.result.status, c.status);
        if (c.status == walk_status::loop_in_book || c.status == walk_status::out_of_file) {
            EXPECT_EQ(done.result.entry, c.entry);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Books, WriteBookLines, ::testing::ValuesIn(BOOK_CASES));

// Moves for the generated trees: every entry a different move of a few, so that a game out of
// place shows in the text.
const char* const MOVES[] = {"e2e4", "d2d4", "g1f3", "c2c4", "e7e5", "d7d5", "g8f6", "c7c5", "b1c3", "f1c4"};

// A book being made, entry by entry from 900, so that an answer can be changed alone and the
// book written in walking order or scattered.
struct tree {
    struct made {
        const char* move;
        std::int32_t answer, alternative;
    };
    std::vector<made> entries;

    void move(std::int32_t entry, const char* move, std::int32_t answer, std::int32_t alternative = NONE) {
        const auto at = static_cast<std::size_t>(entry - 900);
        if (entries.size() <= at) entries.resize(at + 1, {MOVES[0], NONE, NONE});
        entries[at] = {move, answer, alternative};
    }
    void change_answer(std::int32_t entry, std::int32_t answer) {
        entries[static_cast<std::size_t>(entry - 900)].answer = answer;
        entries[static_cast<std::size_t>(entry - 900)].move = MOVES[0];
    }
    // `scattered`: every entry but the first move at a place of its own, as a book written in no
    // particular order has them, which the tool splits (it walks a book in walking order alone).
    book_image image(bool scattered = false) const {
        std::vector<std::int32_t> place(entries.size());
        for (std::size_t i = 0; i < place.size(); ++i) place[i] = static_cast<std::int32_t>(900 + i);
        if (scattered) std::shuffle(place.begin() + 1, place.end(), std::mt19937(2027));
        const auto moved = [&](std::int32_t link) {
            const bool inside = link >= 900 && static_cast<std::size_t>(link - 900) < place.size();
            return inside ? place[static_cast<std::size_t>(link - 900)] : link;
        };
        book_builder book;
        for (std::size_t i = 0; i < entries.size(); ++i)
            book.move(place[i], entries[i].move, moved(entries[i].answer), moved(entries[i].alternative));
        return book.image();
    }
};

// A tree written in the book's order from `first`: at each depth a list of fans[depth]
// alternatives, each answered by the next depth's list; the last depth's moves end lines.
// Returns the entry after the last one written.
std::int32_t grow(tree& book, std::int32_t first, const std::vector<int>& fans, std::size_t depth = 0) {
    std::int32_t next = first;
    const int fan = fans[depth];
    for (int i = 0; i < fan; ++i) {
        const std::int32_t entry = next++;
        std::int32_t answer = NONE;
        if (depth + 1 < fans.size()) {
            answer = next;
            next = grow(book, next, fans, depth + 1);
        }
        book.move(entry, MOVES[(entry * 7 + static_cast<std::int32_t>(depth)) % 10], answer, i + 1 < fan ? next : NONE);
    }
    return next;
}

// Books made to defeat the split, each against the one walk. `fans` is the tree, `change` what is
// done to it; the tree's entries come in the book's order from 900.
struct defeating_case {
    const char* name;
    std::vector<int> fans;
    std::function<void(tree&, std::int32_t end)> change;
};

// The entry of the `line`-th line's last move, in a tree of `fans`, lines counted from 0.
std::int32_t leaf_of(const std::vector<int>& fans, std::int64_t line) {
    // Entries below one entry of each depth: a list of fans below, each with its own subtree.
    std::vector<std::int64_t> below(fans.size(), 0);
    for (std::size_t depth = fans.size(); depth-- > 0;)
        below[depth] = depth + 1 < fans.size() ? fans[depth + 1] * (1 + below[depth + 1]) : 0;
    std::int64_t lines_below = 1;
    for (std::size_t depth = 1; depth < fans.size(); ++depth) lines_below *= fans[depth];
    std::int64_t entry = 900;
    for (std::size_t depth = 0; depth < fans.size(); ++depth) {
        const std::int64_t index = line / lines_below;
        line %= lines_below;
        entry += index * (1 + below[depth]);
        if (depth + 1 < fans.size()) {
            entry += 1;
            lines_below /= fans[depth + 1];
        }
    }
    return static_cast<std::int32_t>(entry);
}

// 160,000 lines of 7 plies, all through one first move and its one answer: the split must come
// far below the root.
const std::vector<int> ONE_MOVE = {1, 1, 1, 20, 20, 20, 20};
// 20 first moves of 8,000 lines each.
const std::vector<int> BROAD = {20, 20, 20, 20};
// More first moves than the plan visits (2^18) before it weighs whether to go on.
const std::vector<int> WIDE = {300'000};

// A chain of `plies` moves from `first`.
void add_chain(tree& book, std::int32_t first, int plies) {
    for (int ply = 0; ply < plies; ++ply)
        book.move(first + ply, MOVES[ply % 10], ply + 1 < plies ? first + ply + 1 : NONE);
}

// Ten thousand lines of 44 plies under one line of BROAD, behind a chain of 40 moves that the
// plan does not follow: a task far larger than planned, whose thread shares it out as it walks.
// Returns the first entry of the hidden tree; `hidden_leaf` gives the entry of its lines' last moves.
const std::vector<int> HIDDEN = {10, 10, 10, 10};
constexpr int HIDDEN_CHAIN = 40;
std::int32_t hide_tree(tree& book, std::int32_t end) {
    book.change_answer(leaf_of(BROAD, 30'000), end);
    add_chain(book, end, HIDDEN_CHAIN);
    const std::int32_t first = end + HIDDEN_CHAIN;
    book.move(first - 1, MOVES[0], first);
    grow(book, first, HIDDEN);
    return first;
}
std::int32_t hidden_leaf(std::int32_t first, std::int64_t line) { return leaf_of(HIDDEN, line) - 900 + first; }

const defeating_case DEFEATING_CASES[] = {
    {"every line through one move", ONE_MOVE, [](tree&, std::int32_t) {}},
    {"a loop in one subtree while the others are long", ONE_MOVE,
     // The first leaf of its list, whose parent is the first of its own: two entries back is the
     // grandparent.
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(ONE_MOVE, 90'000), leaf_of(ONE_MOVE, 90'000) - 2); }},
    {"a loop back to the first move from the last line", BROAD,
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 159'999), 900); }},
    {"a link out of the book in a late subtree", BROAD,
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 120'000), 50'000'000); }},
    {"a thousand-ply line in a subtree ahead of the writer", ONE_MOVE,
     [](tree& book, std::int32_t end) {
         book.change_answer(leaf_of(ONE_MOVE, 100'000), end);
         add_chain(book, end, 1000);
     }},
    {"a line of exactly 1000 plies", BROAD,
     [](tree& book, std::int32_t end) {
         book.change_answer(leaf_of(BROAD, 70'000), end);
         add_chain(book, end, 996);
     }},
    {"an answer shared by two subtrees far apart", BROAD,
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 150'000), leaf_of(BROAD, 10'000) - 1); }},
    {"a link up into a later first move, which the walk takes again", BROAD,
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 5'000), 900 + 3 * (1 + 20 * 421)); }},
    {"a link up into an earlier alternative still on the way", BROAD,
     // The second answer of the seventh first move, whose lines the walk is in at line 50,000.
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 50'000), leaf_of(BROAD, 48'800) - 2); }},
    {"a link back into a subtree already walked", BROAD,
     [](tree& book, std::int32_t) { book.change_answer(leaf_of(BROAD, 50'000), leaf_of(BROAD, 49'000)); }},
    {"a loop back to the first move from past the plan's visits", WIDE,
     [](tree& book, std::int32_t end) { book.change_answer(end - 1, 900); }},
    {"a tree far larger than planned", BROAD, [](tree& book, std::int32_t end) { hide_tree(book, end); }},
    {"a loop back up the chain to a tree far larger than planned", BROAD,
     [](tree& book, std::int32_t end) {
         const std::int32_t first = hide_tree(book, end);
         book.change_answer(hidden_leaf(first, 8'000), end + HIDDEN_CHAIN / 2);
     }},
    {"a loop back two plies up, late in a tree far larger than planned", BROAD,
     // Line 9,000 is the first of its list, under the first of its own: two entries back is the
     // move two plies up.
     [](tree& book, std::int32_t end) {
         const std::int32_t first = hide_tree(book, end);
         book.change_answer(hidden_leaf(first, 9'000), hidden_leaf(first, 9'000) - 2);
     }},
    {"a link out of the book late in a tree far larger than planned", BROAD,
     [](tree& book, std::int32_t end) {
         const std::int32_t first = hide_tree(book, end);
         book.change_answer(hidden_leaf(first, 9'500), 50'000'000);
     }},
    {"a link from a tree far larger than planned into a later first move", BROAD,
     [](tree& book, std::int32_t end) {
         const std::int32_t first = hide_tree(book, end);
         book.change_answer(hidden_leaf(first, 7'000), 900 + 3 * (1 + 20 * 421));
     }},
};

// Named in test listings by the case's name.
void PrintTo(const defeating_case& c, std::ostream* os) { *os << c.name; }

class SpreadAgainstOneWalk : public ::testing::TestWithParam<defeating_case> {};

TEST_P(SpreadAgainstOneWalk, WritesTheOneWalksBytesAndEnd) {
    const defeating_case& c = GetParam();
    tree book;
    const std::int32_t end = grow(book, 900, c.fans);
    c.change(book, end);
    {
        SCOPED_TRACE("scattered, as the tool splits it, on 4 threads");
        const book_image image = book.image(true);
        ASSERT_GE(image.entry_count(), 100'000u);
        expect_same(walk_alone(image), spread(image, {4, {}}));
    }
    {
        SCOPED_TRACE("in walking order, split at the top, on 3 threads");
        const book_image image = book.image();
        expect_same(walk_alone(image), spread(image, {3, finest_spread()}));
    }
}

INSTANTIATE_TEST_SUITE_P(Books, SpreadAgainstOneWalk, ::testing::ValuesIn(DEFEATING_CASES));

// The move limit counts the moves of every game before, in the book's order: an exploding
// stretch under the fifteenth of twenty first moves passes it only with the fourteen before.
TEST(SpreadAgainstOneWalk, CountsTheMoveLimitInTheBooksOrder) {
    tree book;
    const std::vector<int> fans = {20, 3, 3};
    const std::int32_t end = grow(book, 900, fans);
    // Levels of two alternatives that both answer with the next level: 2^18 games under one line.
    constexpr int LEVELS = 18;
    for (int level = 0; level < LEVELS; ++level) {
        const std::int32_t first = end + 2 * level;
        const std::int32_t answer = level + 1 < LEVELS ? first + 2 : NONE;
        book.move(first, "g1f3", answer, first + 1);
        book.move(first + 1, "b1c3", answer);
    }
    book.change_answer(leaf_of(fans, 14 * 9), end);
    const book_image image = book.image();
    const conversion alone = walk_alone(image);
    ASSERT_EQ(alone.result.status, walk_status::book_expands);
    for (const unsigned threads : {2u, 5u}) {
        SCOPED_TRACE(threads);
        expect_same(alone, spread(image, {threads, finest_spread()}));
    }
}

// A write refused stops every thread: the walk ends, and what was stored is the start of the text.
TEST(SpreadAgainstOneWalk, StopsEveryThreadAfterARefusedWrite) {
    tree book;
    grow(book, 900, BROAD);
    const book_image image = book.image(true);
    const std::string whole = walk_alone(image).text;
    for (const std::size_t accepted : {std::size_t{0}, std::size_t{3}, std::size_t{40}}) {
        SCOPED_TRACE(accepted);
        filling_disk_sink sink(accepted);
        const conversion_result done = write_book_lines(image, sink, {4, {}});
        EXPECT_EQ(done.walk.status, walk_status::write_failed);
        EXPECT_FALSE(done.stored);
        EXPECT_EQ(sink.stored(), whole.substr(0, sink.stored().size()));
        EXPECT_LE(sink.writes_offered(), accepted + 1);
    }
}

// Text kept in memory that replaces an old text of a given size, as out.pgn's does.
class replacing_sink final : public text_sink {
public:
    explicit replacing_sink(std::uint64_t old) : old_(old) {}
    bool write(const char* text, std::size_t length) override {
        text_.append(text, length);
        return true;
    }
    std::uint64_t old_text() const override { return old_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    const std::uint64_t old_;
};

// A scattered book large enough is walked on the threads asked for, or on as many as pay here,
// in many tasks, a first level wider than the plan's visits whole; one in walking order by the
// one walk below the size where it is spread too or past the old text it is spread with, and on
// one thread: the result says which, and the text is the one walk's either way.
TEST(WriteBookLines, SaysHowTheBookWasWalked) {
    tree broad, wide;
    grow(broad, 900, BROAD);
    grow(wide, 900, WIDE);
    struct walked_case {
        const char* name;
        const tree& book;
        bool scattered;
        walk_threads threads;
        bool spread;
        std::uint64_t old_text = 0;
    };
    const bool cores_to_spare = usable_processors() > 2;
    const std::uint32_t broad_entries = broad.image().entry_count();
    const std::uint64_t broad_bytes = std::uint64_t{broad_entries} * ENTRY_SIZE;
    const walked_case cases[] = {
        {"scattered, on 4 threads", broad, true, {4, {}}, true},
        {"scattered, on as many as pay", broad, true, {}, cores_to_spare},
        {"scattered, on one", broad, true, {1, {}}, false},
        {"scattered, a first level past the plan's visits", wide, true, {4, {}}, true},
        {"in walking order, on 4 threads", broad, false, {4, {}}, false},
        {"in walking order, from the size it is spread at", broad, false, {4, {}, 0}, true},
        {"in walking order, one entry short of it", broad, false, {4, {}, broad_entries + 1}, false},
        {"in walking order, over an old text twice its size", broad, false, {4, {}, 0}, true, 2 * broad_bytes},
        {"in walking order, over an old text a byte longer", broad, false, {4, {}, 0}, false, 2 * broad_bytes + 1},
        {"in walking order, cut finest", broad, false, {3, finest_spread()}, true},
    };
    for (const walked_case& c : cases) {
        SCOPED_TRACE(c.name);
        const book_image image = c.book.image(c.scattered);
        replacing_sink sink(c.old_text);
        const conversion_result done = write_book_lines(image, sink, c.threads);
        EXPECT_EQ(done.walk.status, walk_status::complete);
        EXPECT_TRUE(sink.text() == walk_alone(image).text) << "the texts differ";
        if (c.spread) {
            EXPECT_GE(done.threads, 2u);
            EXPECT_GE(done.tasks, 2 * done.threads);
            EXPECT_FALSE(done.taken_over) << "the threads left part of the book to the one walk";
        } else {
            EXPECT_EQ(done.threads, 1u);
            EXPECT_EQ(done.tasks, 0u);
        }
    }
}

// A task far larger than the plan could tell is shared out while it is walked, as the tool cuts
// it and cut finest, and the text is the one walk's.
TEST(WriteBookLines, SharesATaskFarLargerThanPlanned) {
    tree book;
    hide_tree(book, grow(book, 900, BROAD));
    for (const bool scattered : {true, false}) {
        SCOPED_TRACE(scattered ? "scattered, as the tool cuts it" : "in walking order, cut finest");
        const book_image image = book.image(scattered);
        string_sink sink;
        const conversion_result done = write_book_lines(image, sink, {4, scattered ? spread_sizes{} : finest_spread()});
        EXPECT_EQ(done.walk.status, walk_status::complete);
        EXPECT_GT(done.shares, 0u);
        EXPECT_LE(done.shares, done.tasks);
        EXPECT_TRUE(sink.text() == walk_alone(image).text) << "the texts differ";
    }
}

// Text checked against what it must be as it comes, so that the sink asks for no memory.
class checking_sink final : public text_sink {
public:
    explicit checking_sink(const std::string& expected) : expected_(expected) {}
    bool write(const char* text, std::size_t length) override {
        same_ = same_ && expected_.compare(stored_, length, text, length) == 0;
        stored_ += length;
        return true;
    }
    // Whether the text so far is the start of the expected text, and how long it is.
    bool same() const { return same_; }
    std::size_t stored() const { return stored_; }

private:
    const std::string& expected_;
    std::size_t stored_ = 0;
    bool same_ = true;
};

// Memory refused after the load is a status, never the end of the process: without the room for
// a game's movetext the conversion does not start and says so, with the sink emptied and nothing
// in it; without the room for the spare buffers, or for the threads' own, the one walk writes
// from a single buffer, the same text.
TEST(WriteBookLines, MemoryRefusedAfterTheLoadIsAStatus) {
    if (!testing::memory_can_be_refused()) {
        GTEST_SKIP() << "the sanitizers keep their own allocation functions, which check more";
    }
    tree book;
    grow(book, 900, BROAD);
    const book_image image = book.image(true);
    const std::string whole = walk_alone(image).text;
    struct refused_case {
        const char* name;
        std::size_t smallest_refused;
        walk_status status;
    };
    const refused_case cases[] = {
        {"a game's movetext", MOVETEXT_CAPACITY, walk_status::out_of_memory},
        {"the spare buffers and the threads' buffers", 4 * OUTPUT_BUFFER_SIZE, walk_status::complete},
    };
    for (const refused_case& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            checking_sink sink(whole);
            conversion_result done;
            {
                const testing::memory_refused scarce(c.smallest_refused);
                done = write_book_lines(image, sink, {threads, {}});
            }
            EXPECT_EQ(done.walk.status, c.status);
            EXPECT_TRUE(done.stored);
            EXPECT_TRUE(sink.same());
            if (c.status == walk_status::out_of_memory) {
                EXPECT_EQ(walk_failure_message(done.walk, image), "Not enough memory to walk the book\n");
                EXPECT_EQ(sink.stored(), 0u);
            } else {
                EXPECT_EQ(sink.stored(), whole.size());
                EXPECT_EQ(done.threads, 1u);
            }
        }
    }
}

// One core, or a small book, takes the one walk.
TEST(WalkThreadCount, IsOneForOneAskedOrASmallBook) {
    tree small;
    grow(small, 900, {20, 20});
    EXPECT_EQ(walk_thread_count(small.image(), {1, finest_spread()}), 1u);
    EXPECT_EQ(walk_thread_count(small.image(), {4, {}}), 1u);
    EXPECT_EQ(walk_thread_count(small.image(), {4, finest_spread()}), 4u);
    tree large;
    grow(large, 900, BROAD);
    EXPECT_EQ(walk_thread_count(large.image(), {4, {}}), 4u);
    EXPECT_EQ(walk_thread_count(large.image(), {1, {}}), 1u);
}

}  // namespace
}  // namespace varline
