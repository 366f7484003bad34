/*
 * Builds small books in memory, writes them with write_polyglot_book into a string sink, and
 * compares the bytes and the reported result with entries worked out separately from
 * chess_position. Most tests go through write(), which writes the book on one thread, then repeats
 * it on 2 and 4 threads and demands the same outcome, so a test of content is also a test of
 * threading. entries_of decodes the written bytes, and entry_after makes the entry expected after
 * a list of moves.
 */
#include "polyglot_book.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "book_builder.h"
#include "book_cases.h"
#include "chess_position.h"
#include "filling_disk_sink.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::NONE;

// One decoded entry. Equality takes in all four fields, so a wrong weight or learn value fails a
// comparison just as a wrong key does.
struct written_entry {
    std::uint64_t key;
    std::uint16_t move;
    std::uint16_t weight;
    std::uint32_t learn;
    bool operator==(const written_entry& other) const {
        return key == other.key && move == other.move && weight == other.weight && learn == other.learn;
    }
};

// GoogleTest prints entries through this when a comparison fails. The stream goes back to decimal
// after the key, or the move, weight and learn would come out in hexadecimal too.
std::ostream& operator<<(std::ostream& os, const written_entry& e) {
    return os << std::hex << e.key << std::dec << " move " << e.move << " weight " << e.weight << " learn " << e.learn;
}

// The entries as the format lays them out: 16 bytes, highest byte first.
std::vector<written_entry> entries_of(const std::string& bytes) {
    EXPECT_EQ(bytes.size() % 16, 0u);
    // Each byte shifts the value up by 8 bits, so 03 1c reads as 0x031c. The cast to an unsigned
    // byte matters where char is signed: 0x96 would otherwise widen to a negative number and set
    // all the bits above it.
    const auto field = [&](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int byte = 0; byte < width; ++byte) value = value << 8 | static_cast<std::uint8_t>(bytes[at + byte]);
        return value;
    };
    std::vector<written_entry> entries;
    // The bound stops before an incomplete last entry, so bytes of a wrong length fail the size
    // check above without being read past their end.
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        entries.push_back({field(at, 8), static_cast<std::uint16_t>(field(at + 8, 2)),
                           static_cast<std::uint16_t>(field(at + 10, 2)),
                           static_cast<std::uint32_t>(field(at + 12, 4))});
    }
    return entries;
}

// Squares count from a1 = 0 along the ranks to h8 = 63: e2 is 4 + 8 * 1 = 12 and e4 is 4 + 8 * 3 =
// 28. A fifth character is the promotion piece, and '\0' means none. The text must hold at least
// four characters, as they are read unchecked.
chess_move coordinates(const std::string& text) {
    const auto square = [&](std::size_t at) {
        return static_cast<std::uint8_t>((text[at] - 'a') + 8 * (text[at + 1] - '1'));
    };
    return {square(0), square(2), text.size() > 4 ? text[4] : '\0'};
}

// The key of the position after `moves` from the start, and a move there as Polyglot encodes it.
chess_position position_after(const std::vector<std::string>& moves) {
    chess_position position = chess_position::start();
    // The moves are played in turn on one position, so each is judged where the ones before it
    // led. A move that is not legal fails the test by name, but the loop goes on.
    for (const std::string& move : moves) EXPECT_EQ(position.play(coordinates(move)), move_verdict::legal) << move;
    return position;
}
// The move is encoded in the position before it is played, which is the position whose key the
// entry carries. The caller gives the weight, and learn is expected to be 0.
written_entry entry_after(const std::vector<std::string>& moves, const std::string& move, std::uint16_t weight) {
    const chess_position position = position_after(moves);
    return {position.polyglot_key(), position.polyglot_move(coordinates(move)), weight, 0};
}

struct written_book {
    polyglot_result result;
    std::string bytes;
};
// The text is taken from the sink after the write, whatever the result, so that a failed write can
// be checked for having left no bytes.
written_book write_on(const book_image& image, unsigned threads) {
    string_sink sink;
    written_book written;
    written.result = write_polyglot_book(image, sink, threads);
    written.bytes = sink.text();
    return written;
}

// The book written on one thread and on several, which walk the first moves apart: the same
// bytes and the same outcome, which the walk on one thread gives.
void expect_same_on_threads(const book_image& image, const written_book& one, const std::string& name) {
    // The caller's result on one thread is the reference, so this finds a difference between
    // thread counts but not a mistake they share. The callers check the result itself against
    // their own tables.
    for (const unsigned threads : {2u, 4u}) {
        const written_book several = write_on(image, threads);
        EXPECT_EQ(several.bytes, one.bytes) << name << " on " << threads << " threads";
        EXPECT_EQ(several.result.walk.status, one.result.walk.status) << name << " on " << threads << " threads";
        EXPECT_EQ(several.result.walk.entry, one.result.walk.entry) << name << " on " << threads << " threads";
        EXPECT_EQ(several.result.refused_moves, one.result.refused_moves) << name << " on " << threads << " threads";
        EXPECT_EQ(several.result.entries, one.result.entries) << name << " on " << threads << " threads";
    }
}

// Returns what one thread wrote, once 2 and 4 threads have been compared with it.
written_book write(const book_builder& book) {
    const book_image image = book.image();
    written_book written = write_on(image, 1);
    expect_same_on_threads(image, written, "the book");
    return written;
}

// The expected string is built with its length of 16, because it holds zero bytes and would
// otherwise end at the first of them.
TEST(PolyglotBook, WritesEachEntryAsSixteenBigEndianBytes) {
    book_builder book;
    book.move(900, "e2e4");
    const written_book written = write(book);
    // Key 463b96181691fc9c; e2e4 is to 28 | from 12 << 6 = 0x031c; weight 1; learn 0.
    const std::string expected("\x46\x3b\x96\x18\x16\x91\xfc\x9c\x03\x1c\x00\x01\x00\x00\x00\x00", 16);
    EXPECT_EQ(written.bytes, expected);
    EXPECT_EQ(written.result.entries, 1u);
    EXPECT_EQ(written.result.walk.status, walk_status::complete);
}

// The first moves' figures, and the weights they give, in the order written.
TEST(PolyglotBook, WeighsByPriorityElseByGamesElseAlike) {
    // Drawn games are not given but follow as games - won - lost: 10 games with 4 won and 2 lost
    // leave 4 drawn, which weighs 2 * 4 + 4 = 12.
    struct figured_move {
        const char* move;
        std::uint8_t priority;
        std::int32_t games, won, lost;
    };
    struct weighed {
        const char* move;
        std::uint16_t weight;
    };
    // Weights are listed largest first, and equal weights by the encoded move: d2d4 (731) comes
    // before e2e4 (796). One move with a priority puts games aside for all of them, and one move
    // with impossible counts makes all weigh 1. Scores too large for 16 bits are scaled so that
    // the largest becomes 65535: 75000 against 200000 gives 24575, rounded down. A weight that
    // would be 0 is written as 1. In the row of the largest counts, twice 2147483647 no longer
    // fits a signed 32-bit number.
    const struct {
        const char* name;
        std::vector<figured_move> moves;
        std::vector<weighed> weights;
    } cases[] = {
        {"priorities, a 0 made 1",
         {{"e2e4", 10, 0, 0, 0}, {"d2d4", 30, 0, 0, 0}, {"c2c4", 0, 0, 0, 0}},
         {{"d2d4", 30}, {"e2e4", 10}, {"c2c4", 1}}},
        {"priorities before games", {{"e2e4", 0, 100, 100, 0}, {"d2d4", 2, 1, 0, 1}}, {{"d2d4", 2}, {"e2e4", 1}}},
        {"2 x won + drawn",
         {{"e2e4", 0, 10, 4, 2}, {"d2d4", 0, 20, 10, 5}, {"c2c4", 0, 0, 0, 0}, {"g1f3", 0, 3, 0, 3}},
         {{"d2d4", 25}, {"e2e4", 12}, {"g1f3", 1}, {"c2c4", 1}}},
        {"games that do not add up: alike", {{"e2e4", 0, 5, 9, 0}, {"d2d4", 0, 20, 10, 5}}, {{"d2d4", 1}, {"e2e4", 1}}},
        {"negative counts: alike", {{"e2e4", 0, -4, 0, 0}, {"d2d4", 0, 3, 1, 1}}, {{"d2d4", 1}, {"e2e4", 1}}},
        {"no figures: alike", {{"e2e4", 0, 0, 0, 0}, {"d2d4", 0, 0, 0, 0}}, {{"d2d4", 1}, {"e2e4", 1}}},
        {"scaled to the largest",
         {{"e2e4", 0, 100000, 100000, 0}, {"d2d4", 0, 100000, 0, 100000}, {"g1f3", 0, 50000, 25000, 0}},
         {{"e2e4", 65535}, {"g1f3", 24575}, {"d2d4", 1}}},
        {"the largest counts",
         {{"e2e4", 0, 2147483647, 2147483647, 0}, {"d2d4", 0, 1, 1, 0}},
         {{"e2e4", 65535}, {"d2d4", 1}}},
        {"priority 255", {{"e2e4", 255, 0, 0, 0}}, {{"e2e4", 255}}},
    };
    for (const auto& c : cases) {
        book_builder book;
        // Every move is a first move: it has no answer and links to the next entry as its
        // alternative, and the last has no link. Four moves thus fill entries 900 to 903.
        for (std::size_t at = 0; at < c.moves.size(); ++at) {
            const auto index = static_cast<std::int32_t>(900 + at);
            book.move(index, c.moves[at].move, NONE, at + 1 < c.moves.size() ? index + 1 : NONE);
            book.figures(index, c.moves[at].priority, c.moves[at].games, c.moves[at].won, c.moves[at].lost);
        }
        std::vector<written_entry> expected;
        for (const weighed& w : c.weights) expected.push_back(entry_after({}, w.move, w.weight));
        EXPECT_EQ(entries_of(write(book).bytes), expected) << c.name;
    }
}

TEST(PolyglotBook, MergesATranspositionWithTheLargestFiguresOfItsPlaces) {
    // Nf3 Nf6 Nc3 and Nc3 Nf6 Nf3 reach one position, where both play e7e5 with other priorities.
    book_builder book;
    // The lines take entries 900 to 903 and 910 to 913. Writing entry 900 again adds 910 as its
    // alternative, which is what makes the second line reachable.
    book.line(900, "g1f3 g8f6 b1c3 e7e5").line(910, "b1c3 g8f6 g1f3 e7e5");
    book.move(900, "g1f3", 901, 910);
    book.figures(903, 5, 0, 0, 0).figures(913, 9, 0, 0, 0);
    const written_book written = write(book);
    const std::vector<written_entry> entries = entries_of(written.bytes);
    const written_entry merged = entry_after({"g1f3", "g8f6", "b1c3"}, "e7e5", 9);
    // Confirms that the two move orders give the same key; without that the merge below would not
    // be tested at all.
    EXPECT_EQ(entry_after({"b1c3", "g8f6", "g1f3"}, "e7e5", 9), merged);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), merged), 1) << "one entry, of weight 9";
    // Eight entries in the book, of which the two e7e5 become one.
    EXPECT_EQ(entries.size(), 7u);
    EXPECT_EQ(written.result.entries, 7u);
    // Keys may be equal here, since the starting position has two moves, g1f3 and b1c3.
    for (std::size_t at = 1; at < entries.size(); ++at) EXPECT_LE(entries[at - 1].key, entries[at].key);
}

TEST(PolyglotBook, KeepsEveryPlaceOfABookWhoseSharedAnswersMakeMorePlacesThanEntries) {
    // Levels of moves that all answer with the next level, each level's moves legal after any
    // before: 1296 lines through 920 entries, 2550 places of as many positions and moves, more
    // than the memory held at first for one an entry.
    const std::vector<std::vector<const char*>> levels = {
        {"b2b3", "c2c3", "d2d3"}, {"b7b6", "c7c6", "d7d6"}, {"e2e3", "f2f3", "g2g3"}, {"e7e6", "f7f6", "g7g6"},
        {"a2a4", "h2h4"},         {"a7a5", "h7h5"},         {"g1h3", "b1a3"},         {"g8h6", "b8a6"}};
    const int depth = static_cast<int>(levels.size());
    book_builder book;
    std::int32_t first = 900;
    // A level's moves lie side by side and all point to the first entry of the next level: 900 to
    // 902 answer with 903, 903 to 905 with 906. The eight levels take only 20 entries, which end
    // the book at entry 920.
    for (int level = 0; level < depth; ++level) {
        const auto count = static_cast<std::int32_t>(levels[level].size());
        const std::int32_t answer = level + 1 < depth ? first + count : NONE;
        for (std::int32_t at = 0; at < count; ++at) {
            book.move(first + at, levels[level][at], answer, at + 1 < count ? first + at + 1 : NONE);
        }
        first += count;
    }
    std::set<std::pair<std::uint64_t, std::uint16_t>> expected;
    // Walks the same tree with chess_position alone, to give the pairs of key and move the book
    // must hold. It is a std::function because it calls itself. Each move is played on a copy, so
    // its alternatives start from the same position. A failed ASSERT leaves only the current call.
    const std::function<void(const chess_position&, int)> every_line = [&](const chess_position& at, int level) {
        if (level == depth) return;
        for (const char* move : levels[level]) {
            chess_position next = at;
            ASSERT_EQ(next.play(coordinates(move)), move_verdict::legal) << move;
            expected.insert({at.polyglot_key(), at.polyglot_move(coordinates(move))});
            every_line(next, level + 1);
        }
    };
    every_line(chess_position::start(), 0);
    // The places add up level by level: 3 + 9 + 27 + 81 + 162 + 324 + 648 + 1296 = 2550. The test
    // relies on their all being different, so it ends here if they are not.
    ASSERT_EQ(expected.size(), 2550u);

    const written_book written = write(book);
    // A set hides a pair written twice, so the reported number of entries is compared as well.
    std::set<std::pair<std::uint64_t, std::uint16_t>> pairs;
    for (const written_entry& e : entries_of(written.bytes)) pairs.insert({e.key, e.move});
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(written.result.entries, expected.size());
}

TEST(PolyglotBook, LeavesOutAMoveTheRulesRefuseAndTheLinesBelowIt) {
    const struct {
        const char* name;
        const char* refused;
        std::uint8_t promotion;
    } cases[] = {
        {"a pawn three squares", "e2e5", 0}, {"a silent entry", "h32h32", 0},
        {"off the board", "e2e9", 0},        {"a promotion far from the last rank", "e2e4", 4},
        {"no piece there", "e4e5", 0},
    };
    for (const auto& c : cases) {
        // 1. e4 e5 2. Nf3, then the refused first move with a line below it, then 1. d4.
        book_builder book;
        book.line(900, "e2e4 e7e5 g1f3");
        book.move(900, "e2e4", 901, 910);
        // The refused move stands between two legal first moves, so the walk must go on to 920
        // after it. Its line has b8c6, which occurs nowhere else in the book and would show up if
        // that line were walked.
        book.move(910, c.refused, 911, 920, c.promotion).line(911, "e7e5 g1f3 b8c6");
        book.move(920, "d2d4", 921).move(921, "d7d5");
        const written_book written = write(book);
        const std::vector<written_entry> expected_entries = [] {
            std::vector<written_entry> entries = {
                entry_after({}, "e2e4", 1), entry_after({}, "d2d4", 1), entry_after({"e2e4"}, "e7e5", 1),
                entry_after({"e2e4", "e7e5"}, "g1f3", 1), entry_after({"d2d4"}, "d7d5", 1)};
            // Entries are expected in order of key, and by encoded move within a position. The
            // order of the keys is not plain from the moves, so the list is sorted rather than
            // written in order.
            std::sort(entries.begin(), entries.end(), [](const written_entry& a, const written_entry& b) {
                return a.key != b.key ? a.key < b.key : a.move < b.move;
            });
            return entries;
        }();
        EXPECT_EQ(entries_of(written.bytes), expected_entries) << c.name;
        // Only the refused move counts; the entries below it are never tried.
        EXPECT_EQ(written.result.refused_moves, 1u) << c.name;
        EXPECT_EQ(written.result.walk.status, walk_status::complete) << c.name;
    }
}

TEST(PolyglotBook, CountsEachRefusedMoveWhereverTheWalkMeetsIt) {
    // Black's refused answer under both first moves, and a refused move of White below the first.
    book_builder book;
    // Refused are a7a1 after 2. Nf3, f1f3 beside Nf3, e7e4 beside e5, and d7d4 after 1. d4: four
    // in all, each met once.
    book.move(900, "e2e4", 901, 910).move(901, "e7e5", 902, 905).move(902, "g1f3", 903, 904);
    book.move(903, "a7a1").move(904, "f1f3").move(905, "e7e4");
    book.move(910, "d2d4", 911).move(911, "d7d4");
    const written_book written = write(book);
    EXPECT_EQ(written.result.refused_moves, 4u);
    EXPECT_EQ(written.result.entries, 4u);  // e4, d4, e5, Nf3
}

TEST(PolyglotBook, WritesNothingForABookWithoutALegalMove) {
    book_builder book;
    // line() fills entries 901 and 902, then the last move() puts g1g3 in 902. Both first moves,
    // e2e5 and g1g3, are refused, and e7e5 at 901 is not tried because it lies below e2e5. A book
    // with nothing to write still completes.
    book.move(900, "e2e5", 901, 902).line(901, "e7e5 g1f3").move(902, "g1g3");
    const written_book written = write(book);
    EXPECT_EQ(written.result.walk.status, walk_status::complete);
    EXPECT_EQ(written.result.entries, 0u);
    EXPECT_EQ(written.result.refused_moves, 2u);
    EXPECT_TRUE(written.bytes.empty());
}

TEST(PolyglotBook, WritesNothingWhenTheWalkFails) {
    // In the first three books legal moves are met before the fault, and even so none of them may
    // reach the sink.
    const struct {
        const char* name;
        book_builder book;
        walk_status status;
    } cases[] = {
        {"a link out of the book", book_builder().move(900, "e2e4", 5000), walk_status::out_of_file},
        {"a loop", book_builder().move(900, "e2e4", 901).move(901, "e7e5", 900), walk_status::loop_in_book},
        {"a line past 1000 plies", testing::chain(1001), walk_status::line_too_long},
        {"no root entry", book_builder().move(10, "e2e4"), walk_status::out_of_file},
    };
    for (const auto& c : cases) {
        const written_book written = write(c.book);
        EXPECT_EQ(written.result.walk.status, c.status) << c.name;
        EXPECT_TRUE(written.bytes.empty()) << c.name;
    }
}

// Walked from each first move apart, a book ends as its whole walk ends, at the fault that walk
// meets first: the walk's own cases, and faults met after some first moves were walked whole.
TEST(PolyglotBook, EndsOnSeveralThreadsAsOnOne) {
    // 1. e4 e5 2. Nf3 and 1. d4 d5, then the fault.
    const auto two_first_moves = [] {
        return book_builder().line(900, "e2e4 e7e5 g1f3").move(900, "e2e4", 901, 910).line(910, "d2d4 d7d5");
    };
    // In the case where e7e5 goes on to 910, d2d4 is met twice: as White's first move, which is
    // legal, and as Black's answer to e2e4, which is not. The comparison then covers the refused
    // count as well as the entries.
    const struct {
        const char* name;
        book_builder book;
        walk_status status;
    } cases[] = {
        {"the third first move links out of the book", two_first_moves().move(910, "d2d4", 911, 5000),
         walk_status::out_of_file},
        {"the first moves' list loops back to the first", two_first_moves().move(910, "d2d4", 911, 900),
         walk_status::loop_in_book},
        {"an answer of the second first move links out of the book", two_first_moves().move(911, "d7d5", NONE, 5000),
         walk_status::out_of_file},
        {"the first move's answers go on into the first moves' list", two_first_moves().move(901, "e7e5", 902, 910),
         walk_status::complete},
        {"a refused first move with two answers, counted once",
         book_builder()
             .move(900, "e2e4", 901, 910)
             .move(901, "e7e5", NONE, 902)
             .move(902, "c7c5")
             .move(910, "e2e5", 911)
             .move(911, "e7e5", NONE, 912)
             .move(912, "d7d5"),
         walk_status::complete},
        {"the second first move's line loops, a third is whole",
         two_first_moves().move(910, "d2d4", 911, 920).move(911, "d7d5", 910).move(920, "c2c4"),
         walk_status::loop_in_book},
        // Each first move's 2^15 lines of 16 moves within the book's 1000 moves an entry, both past them.
        {"shared answers that pass the limit only with the moves before them", testing::exploding_book(16),
         walk_status::book_expands},
    };
    for (const auto& c : cases) {
        const book_image image = c.book.image();
        const written_book one = write_on(image, 1);
        // The table states the outcome on one thread, and the other thread counts are held to
        // that.
        EXPECT_EQ(one.result.walk.status, c.status) << c.name;
        expect_same_on_threads(image, one, c.name);
    }
    // Only agreement between thread counts is checked for these shared cases; their own expected
    // status is not looked at here.
    for (const testing::book_case& c : testing::BOOK_CASES) {
        const book_image image = c.book().image();
        expect_same_on_threads(image, write_on(image, 1), c.name);
    }
}

TEST(PolyglotBook, TellsOfAWriteThatFailed) {
    book_builder book;
    book.line(900, "e2e4 e7e5 g1f3");
    for (const std::size_t accepted : {0, 1}) {
        testing::filling_disk_sink sink(accepted);
        const book_image image = book.image();
        // Three entries, in one write.
        const polyglot_result result = write_polyglot_book(image, sink);
        // With no write accepted, the single write is refused and the walk's status tells of it;
        // with one accepted, the whole book fits and the result is complete.
        EXPECT_EQ(result.walk.status, accepted == 0 ? walk_status::write_failed : walk_status::complete) << accepted;
    }
}

}  // namespace
}  // namespace varline
