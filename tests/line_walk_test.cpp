#include "line_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "book_builder.h"
#include "filling_disk_sink.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::chain;
using testing::exploding_book;
using testing::filling_disk_sink;
using testing::game;
using testing::NONE;
using testing::TAGS;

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

constexpr std::uint8_t E2 = 12, E7 = 52, E8 = 60;

struct walk_case {
    const char* name;
    std::function<book_builder()> book;
    std::string text;
    walk_status status = walk_status::complete;
    std::int32_t entry = 0;
};

const walk_case WALK_CASES[] = {
    {"worked example: answers before alternatives, replayed prefixes",
     [] {
         return book_builder()
             .move(900, "e2e4", 901, 904)
             .move(901, "e7e5", 902)
             .move(902, "g1f3", NONE, 903)
             .move(903, "f1c4")
             .move(904, "d2d4");
     },
     game("1.e2e4 e7e5 2.g1f3 ") + game("1.e2e4 e7e5 2.f1c4 ") + game("1.d2d4 ")},
    {"root alone", [] { return book_builder().move(900, "e2e4"); }, game("1.e2e4 ")},
    {"silent root alone leaves an empty movetext line",
     [] { return book_builder().entry(900, 248, 250); }, game("")},
    {"silent root still takes ply 0",
     [] { return book_builder().entry(900, 255, 255, 901).line(901, "e2e4 e7e5"); },
     game("e2e4 2.e7e5 ")},
    {"silent entry mid-line keeps the numbering",
     [] { return book_builder().move(900, "e2e4", 901).entry(901, 250, 249, 902).move(902, "g1f3"); },
     game("1.e2e4 2.g1f3 ")},
    {"silent entry is skipped in replayed prefixes too",
     [] {
         return book_builder().entry(900, 250, 249, 901).move(901, "e2e4", 902).move(902, "e7e5", NONE, 903)
             .move(903, "c7c5");
     },
     game("e2e4 2.e7e5 ") + game("e2e4 2.c7c5 ")},
    {"one rank-32 square is not silent",
     [] { return book_builder().entry(900, 255, E2); }, game("1.h32e2 ")},
    {"square codes above 63 decode to ranks 9..32",
     [] { return book_builder().entry(900, 100, 64, 901).entry(901, 7, 255); }, game("1.e13a9 h1h32 ")},
    {"promotion letters, Black's negated codes, unknown codes",
     [] {
         return book_builder()
             .entry(900, E7, E8, 901, NONE, 4)
             .entry(901, E2, 4, 902, NONE, 252)
             .entry(902, E7, E8, 903, NONE, 1)
             .entry(903, E2, 4, 904, NONE, 254)
             .entry(904, E7, E8, NONE, NONE, 7);
     },
     game("1.e7e8Q e2e1Q 2.e7e8R e2e1N 3.e7e8 ")},
    {"14 plies: break before Black's seventh move, which carries no number",
     [] { return book_builder().line(900, "g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6"); },
     game("1.g1f3 g8f6 2.g1f3 g8f6 3.g1f3 g8f6 4.g1f3 g8f6 5.g1f3 g8f6 6.g1f3 g8f6 7.g1f3 \ng8f6 ")},
    {"move numbers of two digits are written in full and counted as 3",
     [] {
         return book_builder().line(900, "g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 "
                                         "g8f6 g1f3 g8f6 g1f3 g8f6 g1f3 g8f6 g1f3");
     },
     game("1.g1f3 g8f6 2.g1f3 g8f6 3.g1f3 g8f6 4.g1f3 g8f6 5.g1f3 g8f6 6.g1f3 g8f6 7.g1f3 \n"
          "g8f6 8.g1f3 g8f6 9.g1f3 g8f6 10.g1f3 g8f6 11.g1f3 ")},
    {"climbing past depths without alternatives; the alternative at ply 2 is numbered",
     [] {
         return book_builder()
             .line(900, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6")
             .move(902, "g1f3", 903, 906)
             .move(906, "f1c4");
     },
     game("1.e2e4 e7e5 2.g1f3 b8c6 3.f1b5 a7a6 ") + game("1.e2e4 e7e5 2.f1c4 ")},
    {"next_sibling 0 leads to entry 0",
     [] { return book_builder().move(0, "d2d4").move(900, "e2e4", NONE, 0); },
     game("1.e2e4 ") + game("1.d2d4 ")},
    {"first_child 0 ends the line",
     [] { return book_builder().move(0, "d2d4").move(900, "e2e4", 0); }, game("1.e2e4 ")},
    {"shared answers that do not loop are walked under each parent",
     [] {
         return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 903, 902).move(902, "c7c5", 903)
             .move(903, "g1f3");
     },
     game("1.e2e4 e7e5 2.g1f3 ") + game("1.e2e4 c7c5 2.g1f3 ")},

    {"root outside a book of 900 entries: the tag block only",
     [] { return book_builder().resize(900 * ENTRY_SIZE); }, TAGS, walk_status::out_of_file, 900},
    {"root outside an empty book", [] { return book_builder(); }, TAGS, walk_status::out_of_file, 900},
    {"answer outside the book: the file ends after the move that leads there",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 902); },
     TAGS + "1.e2e4 e7e5 ", walk_status::out_of_file, 902},
    {"alternative outside the book: the new tag block and replayed moves stay",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", NONE, 5000); },
     game("1.e2e4 e7e5 ") + TAGS + "1.e2e4 ", walk_status::out_of_file, 5000},
    {"negative answer is no answer, not an index failure",
     [] { return book_builder().move(900, "e2e4", -7); }, game("1.e2e4 ")},

    {"root that is its own alternative",
     [] { return book_builder().move(900, "e2e4", NONE, 900); },
     game("1.e2e4 ") + TAGS, walk_status::loop_in_book, 900},
    {"answer that leads back to the root",
     [] { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 900); },
     TAGS + "1.e2e4 e7e5 ", walk_status::loop_in_book, 900},
    {"alternatives that cycle",
     [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", NONE, 900); },
     game("1.e2e4 ") + game("1.d2d4 ") + TAGS, walk_status::loop_in_book, 900},
    {"answer that is an earlier alternative of its own parent",
     [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", 900); },
     game("1.e2e4 ") + TAGS + "1.d2d4 ", walk_status::loop_in_book, 900},
    {"zero-filled book: entry 0 is its own alternative",
     [] { return book_builder().resize(901 * ENTRY_SIZE); },
     game("1.a1a1 ") + game("1.a1a1 ") + TAGS, walk_status::loop_in_book, 0},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const walk_case& c, std::ostream* os) { *os << c.name; }

class WalkBookLines : public ::testing::TestWithParam<walk_case> {};

TEST_P(WalkBookLines, WritesExactText) {
    const walk_case& c = GetParam();
    SCOPED_TRACE(c.name);
    const conversion done = convert(c.book().image());
    EXPECT_EQ(done.text, c.text);
    EXPECT_EQ(done.result.status, c.status);
    if (c.status == walk_status::loop_in_book || c.status == walk_status::out_of_file) {
        EXPECT_EQ(done.result.entry, c.entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Books, WalkBookLines, ::testing::ValuesIn(WALK_CASES));

TEST(WalkBookLines, LineOfExactlyMaxPliesConverts) {
    const conversion done = convert(chain(MAX_PLIES).image());
    EXPECT_EQ(done.result.status, walk_status::complete);
    const std::string tail = "500.g1f3 g8f6 \n*\n\n";
    ASSERT_GT(done.text.size(), tail.size());
    EXPECT_EQ(done.text.substr(done.text.size() - tail.size()), tail);
}

TEST(WalkBookLines, LineLongerThanMaxPliesStopsAfterItsLastWritableMove) {
    const conversion done = convert(chain(MAX_PLIES + 500).image());
    EXPECT_EQ(done.result.status, walk_status::line_too_long);
    const std::string tail = "500.g1f3 g8f6 ";
    EXPECT_EQ(done.text.substr(done.text.size() - tail.size()), tail);
}

TEST(WalkBookLines, SharedAnswersThatExplodeStopAtTheMoveLimit) {
    const book_image book = exploding_book(60).image();
    const conversion done = convert(book);
    EXPECT_EQ(done.result.status, walk_status::book_expands);
    EXPECT_EQ(move_limit(book), 1020u * MAX_PLIES);
    // Every game has 60 moves: the limit is passed by the game that crosses it, then the walk stops.
    const std::size_t games = move_limit(book) / 60 + 1;
    const std::string close = "\n*\n\n";
    std::size_t closes = 0;
    for (std::size_t at = done.text.find(close); at != std::string::npos; at = done.text.find(close, at + 1)) ++closes;
    EXPECT_EQ(closes, games);
}

TEST(WalkBookLines, SharedAnswersWithinTheLimitAreAllWritten) {
    const book_image book = exploding_book(8).image();  // 256 lines of 8 moves, well within 916 * 1000
    const conversion done = convert(book);
    EXPECT_EQ(done.result.status, walk_status::complete);
    const std::string last = game("1.b1c3 b8c6 2.b1c3 b8c6 3.b1c3 b8c6 4.b1c3 b8c6 ");
    EXPECT_EQ(done.text.substr(done.text.size() - last.size()), last);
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

}  // namespace
}  // namespace varline
