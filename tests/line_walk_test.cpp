#include "line_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "book_builder.h"
#include "book_cases.h"
#include "filling_disk_sink.h"
#include "line_count.h"
#include "messages.h"
#include "refused_memory.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::book_case;
using testing::BOOK_CASES;
using testing::expect_text;
using testing::exploding_book;
using testing::filling_disk_sink;
using testing::memory_refused;
using testing::NONE;

struct conversion {
    std::string text;
    walk_result result;
};

conversion convert(const book_image& book) {
    string_sink sink;
    pgn_output output(sink);
    const walk_result result = walk_book_lines(book, output);
    output.finish();
    return {sink.text(), result};
}

class WalkBookLines : public ::testing::TestWithParam<book_case> {};

TEST_P(WalkBookLines, WritesTheTextAndEndsAsTheTableSays) {
    const book_case& c = GetParam();
    SCOPED_TRACE(c.name);
    const conversion done = convert(c.book().image());
    expect_text(c.text, done.text);
    EXPECT_EQ(done.result.status, c.status);
    if (c.status == walk_status::loop_in_book || c.status == walk_status::out_of_file) {
        EXPECT_EQ(done.result.entry, c.entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Books, WalkBookLines, ::testing::ValuesIn(BOOK_CASES));

// The limit on a book's moves is a thousand moves for each of its entries.
TEST(WalkBookLines, MoveLimitIsAThousandMovesAnEntry) {
    EXPECT_EQ(move_limit(exploding_book(60).image()), 1020u * 1000);
}

// The root's answer has 60,000 alternatives: about 3.6 MB of text, many buffers of it.
book_image wide_book() {
    book_builder book;
    book.move(900, "e2e4", 901);
    const int answers = 60'000;
    for (int i = 0; i < answers; ++i) book.move(901 + i, "e7e5", NONE, i + 1 < answers ? 902 + i : NONE);
    return book.image();
}

struct refusal_case {
    const char* name;
    write_mode mode;
    std::size_t buffer_size;
    std::size_t writes_accepted;
    walk_status status;
};

// The last write comes only with finish(), after the walk has ended: a refusal then leaves the
// walk complete and only finish() tells.
const refusal_case REFUSAL_CASES[] = {
    {"full from the start, in turn", write_mode::in_turn, 100, 0, walk_status::write_failed},
    {"fills after two buffers, in turn", write_mode::in_turn, OUTPUT_BUFFER_SIZE, 2, walk_status::write_failed},
    {"full from the start, overlapped", write_mode::overlapped, OUTPUT_BUFFER_SIZE, 0, walk_status::write_failed},
    {"fills after two buffers, overlapped", write_mode::overlapped, 100, 2, walk_status::write_failed},
    {"refuses the one write at the end", write_mode::in_turn, std::size_t{8} << 20, 0, walk_status::complete},
    {"takes everything, overlapped", write_mode::overlapped, OUTPUT_BUFFER_SIZE, SIZE_MAX, walk_status::complete},
};

// The walk stops once it learns that the sink has refused text, rather than convert into the
// void; what was stored is the start of the whole conversion.
TEST(WalkBookLines, StopsAfterARefusedWrite) {
    const book_image book = wide_book();
    const std::string whole = convert(book).text;
    for (const refusal_case& c : REFUSAL_CASES) {
        SCOPED_TRACE(c.name);
        filling_disk_sink sink(c.writes_accepted);
        pgn_output output(sink, c.mode, c.buffer_size);
        EXPECT_EQ(walk_book_lines(book, output).status, c.status);
        EXPECT_EQ(output.finish(), c.writes_accepted == SIZE_MAX);
        EXPECT_EQ(sink.stored(), whole.substr(0, sink.stored().size()));
    }
}

// Keeps what it is told of each game.
class game_log final : public walk_observer {
public:
    void game_closed(const walk_progress& progress) override { games.push_back(progress); }
    std::vector<walk_progress> games;
};

TEST(WalkBookLines, TellsTheObserverOfEveryGameAsItCloses) {
    // The worked example, and a silent alternative at the root whose line is a move deeper.
    const book_image book = book_builder()
                                .move(900, "e2e4", 901, 904)
                                .move(901, "e7e5", 902)
                                .move(902, "g1f3", NONE, 903)
                                .move(903, "f1c4")
                                .move(904, "d2d4", NONE, 905)
                                .entry(905, 250, 250, 906)
                                .move(906, "e7e5")
                                .image();
    game_log log;
    string_sink sink;
    pgn_output output(sink);
    EXPECT_EQ(walk_book_lines(book, output, &log).status, walk_status::complete);
    const struct {
        std::uint64_t moves, entries_visited;
        std::int32_t first_move;
    } expected[] = {{3, 3, 900}, {6, 4, 900}, {7, 5, 904}, {9, 7, 905}};
    ASSERT_EQ(log.games.size(), std::size(expected));
    for (std::size_t game = 0; game < log.games.size(); ++game) {
        SCOPED_TRACE(game);
        EXPECT_EQ(log.games[game].games, game + 1);
        EXPECT_EQ(log.games[game].moves, expected[game].moves);
        EXPECT_EQ(log.games[game].entries_visited, expected[game].entries_visited);
        EXPECT_EQ(log.games[game].first_move, expected[game].first_move);
    }
}

// A book of 65,536 entries, whose walk marks them in 8,200 bytes, with a line at the root.
book_image book_of_many_entries() {
    return book_builder().move(900, "e2e4", 901).move(901, "e7e5").resize(65'536 * ENTRY_SIZE).image();
}
constexpr std::size_t MARKS_SIZE = (65'536 / 64 + 1) * 8;

struct refused_marks_case {
    const char* name;
    std::function<walk_result(const book_image&, pgn_output&)> walk;
};

const std::int32_t ROOT_ONLY[] = {900};
const refused_marks_case REFUSED_MARKS_CASES[] = {
    {"the whole book's walk", [](const book_image& book, pgn_output& output) { return walk_book_lines(book, output); }},
    {"the walk under a position",
     [](const book_image& book, pgn_output& output) {
         return walk_book_lines(book, {ROOT_ONLY, 1}, output);
     }},
    {"the counting walk", [](const book_image& book, pgn_output&) { return count_book_lines(book, {}).walk; }},
};

// Memory refused for the walk's marks ends the walk with a status and the tool's message, before
// any text, instead of ending the process; given the memory, the same walk completes.
TEST(WalkBookLines, MarksThatCannotBeHadAreAStatus) {
    if (!testing::memory_can_be_refused()) {
        GTEST_SKIP() << "the sanitizers keep their own allocation functions, which check more";
    }
    const book_image book = book_of_many_entries();
    for (const refused_marks_case& c : REFUSED_MARKS_CASES) {
        SCOPED_TRACE(c.name);
        for (const bool refused : {true, false}) {
            string_sink sink;
            pgn_output output(sink);
            walk_result result;
            {
                memory_refused scarce(refused ? MARKS_SIZE : MARKS_SIZE + 1);
                result = c.walk(book, output);
            }
            output.finish();
            if (refused) {
                EXPECT_EQ(result.status, walk_status::out_of_memory);
                EXPECT_EQ(walk_failure_message(result, book), "Not enough memory to walk the book\n");
                EXPECT_EQ(sink.text(), "");
            } else {
                EXPECT_EQ(result.status, walk_status::complete);
            }
        }
    }
}

}  // namespace
}  // namespace varline
