#include "book_explorer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "book_builder.h"
#include "chess_position.h"
#include "messages.h"
#include "refused_memory.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::chain;
using testing::exploding_book;
using testing::NONE;
using testing::TAGS;

using path = std::vector<std::int32_t>;

book_position at(const path& entries) { return {entries.data(), entries.size()}; }

struct written {
    std::string text;
    walk_result result;
};

written games_under(const book_image& book, const path& position) {
    string_sink sink;
    pgn_output output(sink);
    const walk_result result = walk_book_lines(book, at(position), output);
    output.finish();
    return {sink.text(), result};
}

// A game of out.pgn: its text, and its moves as the tokens of its movetext, numbers dropped.
struct pgn_game {
    std::string text;
    std::vector<std::string> moves;
};

// The closed games of a walk's text (a game cut short by a failure has no close and is left out).
std::vector<pgn_game> closed_games(const std::string& text) {
    std::vector<pgn_game> games;
    const std::string close = "\n*\n\n";
    for (std::size_t start = 0, end; (end = text.find(close, start)) != std::string::npos; start = end + close.size()) {
        pgn_game game{text.substr(start, end + close.size() - start), {}};
        std::istringstream movetext(text.substr(start + TAGS.size(), end - start - TAGS.size()));
        for (std::string token; movetext >> token;) {
            const std::size_t number_end = token.find('.');
            game.moves.push_back(number_end == std::string::npos ? token : token.substr(number_end + 1));
        }
        games.push_back(game);
    }
    return games;
}

// The moves of a position as out.pgn writes them; silent entries write none.
std::vector<std::string> moves_of(const book_image& book, const path& position) {
    std::vector<std::string> moves;
    for (const std::int32_t entry : position) {
        const std::string text = move_text(book.entry_at(entry).move());
        if (!text.empty()) moves.push_back(text);
    }
    return moves;
}

bool begins_with(const pgn_game& game, const std::vector<std::string>& moves) {
    return game.moves.size() >= moves.size() && std::equal(moves.begin(), moves.end(), game.moves.begin());
}

// The games of out.pgn that begin with the position's moves, and their text in out.pgn's order.
struct matching {
    std::uint64_t count = 0;
    std::string text;
};

matching matching_games(const std::vector<pgn_game>& out_pgn, const std::vector<std::string>& moves) {
    matching found;
    for (const pgn_game& game : out_pgn) {
        if (!begins_with(game, moves)) continue;
        ++found.count;
        found.text += game.text;
    }
    return found;
}

// Every position down from the start, each once per line that leads to it, up to `positions`.
void for_each_position(const book_explorer& explorer,
                       const std::function<void(const path&, const explored_position&)>& check,
                       std::size_t positions = 3000) {
    std::vector<path> pending{{}};
    for (std::size_t seen = 0; !pending.empty() && seen < positions; ++seen) {
        const path position = pending.back();
        pending.pop_back();
        const explored_position shown = explorer.explore(at(position));
        check(position, shown);
        for (const explored_move& move : shown.moves) {
            path next = position;
            next.push_back(move.entry);
            pending.push_back(next);
        }
    }
}

struct clean_case {
    const char* name;
    std::function<book_builder()> book;
};

// Books whose whole walk completes; no two answers of a move write the same text, so that the
// games that begin with a move's text are the games through it.
const clean_case CLEAN_CASES[] = {
    {"two third moves, the second answered",
     [] {
         return book_builder()
             .move(900, "e2e4", 901, 904)
             .move(901, "e7e5", 902)
             .move(902, "g1f3", NONE, 903)
             .move(903, "f1c4", 905)
             .move(904, "d2d4")
             .move(905, "f8c5");
     }},
    {"alternatives at several depths, counts that tie and counts that differ",
     [] {
         return book_builder()
             .move(900, "d2d4", 901, 905)
             .move(901, "d7d5", NONE, 902)
             .move(902, "g8f6", 903)
             .move(903, "c2c4", NONE, 904)
             .move(904, "g1f3")
             .move(905, "e2e4", 906, 910)
             .move(906, "c7c5", 907, 909)
             .move(907, "g1f3", 908)
             .move(908, "d7d6")
             .move(909, "e7e5")
             .move(910, "c2c4", 911)
             .move(911, "e7e5", 912, 913)
             .move(912, "b1c3")
             .move(913, "c7c5", 914)
             .move(914, "g1f3", NONE, 915)
             .move(915, "b1c3");
     }},
    {"answers shared by several moves, at different depths",
     [] {
         return book_builder()
             .move(900, "e2e4", 901, 905)
             .move(901, "e7e5", 903, 902)
             .move(902, "c7c5", 903)
             .move(903, "g1f3", 904)
             .move(904, "b8c6", NONE, 908)
             .move(905, "d2d4", 906)
             .move(906, "d7d5", 907)
             .move(907, "c2c4", 903)
             .move(908, "d7d6");
     }},
    {"a silent entry, a promotion, ranks past the eighth",
     [] {
         return book_builder()
             .entry(900, 250, 249, 901)
             .move(901, "e2e4", 902, 903)
             .entry(902, 52, 60, NONE, NONE, 4)
             .move(903, "d2d4", 904)
             .entry(904, 100, 64, NONE, 905)
             .entry(905, 255, 12);
     }},
    {"next_sibling 0 leads to entry 0",
     [] { return book_builder().move(0, "d2d4", 1).move(1, "d7d5").move(900, "e2e4", NONE, 0); }},
    {"a line of exactly 1000 plies", [] { return chain(MAX_PLIES); }},
    {"shared answers within the move limit", [] { return exploding_book(7); }},
};

void PrintTo(const clean_case& c, std::ostream* os) { *os << c.name; }

class ExploreCleanBook : public ::testing::TestWithParam<clean_case> {};

// At every position: each move's count is the number of games of out.pgn that begin with the
// position's moves and it; the moves come most lines first, the book's order among equals; the
// games under the position are those games of out.pgn, byte for byte.
TEST_P(ExploreCleanBook, CountsAndGamesAreOutPgns) {
    const book_image book = GetParam().book().image();
    const std::string out_pgn = games_under(book, {}).text;
    const std::vector<pgn_game> games = closed_games(out_pgn);
    const book_explorer explorer(book);
    for_each_position(explorer, [&](const path& position, const explored_position& shown) {
        SCOPED_TRACE(::testing::PrintToString(position));
        EXPECT_TRUE(shown.in_book);
        EXPECT_EQ(shown.walk.status, walk_status::complete);
        EXPECT_EQ(shown.after_moves.status, walk_status::complete);
        const matching under = matching_games(games, moves_of(book, position));
        EXPECT_EQ(shown.lines, under.count);
        const written written_under = games_under(book, position);
        EXPECT_EQ(written_under.result.status, walk_status::complete);
        EXPECT_EQ(written_under.text, under.text);

        // The book's order of the answers, to check the order of equal counts by.
        std::vector<std::int32_t> book_order;
        if (position.empty() || book.first_child(position.back()) > 0) {
            for (std::int32_t answer = position.empty() ? ROOT_ENTRY : book.first_child(position.back()); answer >= 0;
                 answer = book.next_sibling(answer)) {
                book_order.push_back(answer);
            }
        }
        ASSERT_EQ(shown.moves.size(), book_order.size());
        const auto place = [&](std::int32_t entry) {
            return std::find(book_order.begin(), book_order.end(), entry) - book_order.begin();
        };
        for (std::size_t i = 0; i < shown.moves.size(); ++i) {
            const explored_move& move = shown.moves[i];
            SCOPED_TRACE(move.entry);
            path next = position;
            next.push_back(move.entry);
            EXPECT_EQ(move.lines, matching_games(games, moves_of(book, next)).count);
            EXPECT_EQ(move.walk.status, walk_status::complete);
            if (i == 0) continue;
            const explored_move& before = shown.moves[i - 1];
            EXPECT_TRUE(before.lines > move.lines ||
                        (before.lines == move.lines && place(before.entry) < place(move.entry)));
        }
        // Asked for fewer, the first of them, and how many more there are.
        for (std::size_t most = 0; most <= 2; ++most) {
            const explored_position fewer = explorer.explore(at(position), most);
            ASSERT_EQ(fewer.moves.size(), std::min(most, shown.moves.size()));
            for (std::size_t i = 0; i < fewer.moves.size(); ++i) EXPECT_EQ(fewer.moves[i].entry, shown.moves[i].entry);
            EXPECT_EQ(fewer.other_moves, shown.moves.size() - fewer.moves.size());
        }
        // Page by page, each after the last move of the one before: every move once, in order.
        for (std::size_t most = 1; most <= 2; ++most) {
            std::vector<std::int32_t> paged;
            explored_position page = explorer.explore(at(position), most);
            for (std::size_t pages = 0; pages <= shown.moves.size(); ++pages) {
                for (const explored_move& move : page.moves) paged.push_back(move.entry);
                EXPECT_EQ(page.other_moves, shown.moves.size() - paged.size());
                if (page.moves.empty() || page.other_moves == 0) break;
                const listed_after after{page.moves.back().lines, page.moves.back().entry};
                page = explorer.explore(at(position), most, move_order::lines, &after);
            }
            std::vector<std::int32_t> whole;
            for (const explored_move& move : shown.moves) whole.push_back(move.entry);
            EXPECT_EQ(paged, whole) << "pages of " << most;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Books, ExploreCleanBook, ::testing::ValuesIn(CLEAN_CASES));

TEST(ExploreBook, MoveTextIsOutPgns) {
    EXPECT_EQ(move_text({12, 28, 0}), "e2e4");
    EXPECT_EQ(move_text({52, 60, 4}), "e7e8Q");
    EXPECT_EQ(move_text({12, 4, 252}), "e2e1Q");
    EXPECT_EQ(move_text({255, 12, 0}), "h32e2");
    EXPECT_EQ(move_text({248, 250, 0}), "");
}

// Where a failure shows: at the move under which the walk meets it, or after the last move of a
// list whose own link fails.
struct shown_failure {
    const char* name;
    std::function<book_builder()> book;
    path position;
    // The moves shown there, in order, with their counts and how their walks ended.
    std::vector<explored_move> moves;
    walk_result after_moves;
};

constexpr walk_result COMPLETE{walk_status::complete, 0};
walk_result loop_at(std::int32_t entry) { return {walk_status::loop_in_book, entry}; }
walk_result out_of_file_at(std::int32_t entry) { return {walk_status::out_of_file, entry}; }

book_builder answer_back_to_the_root() { return book_builder().move(900, "e2e4", 901).move(901, "e7e5", 900); }
book_builder answer_out_of_file() {
    return book_builder().move(900, "e2e4", 901, 902).move(901, "e7e5", 5000).move(902, "d2d4");
}
book_builder alternative_out_of_file() {
    return book_builder().move(900, "e2e4", 901, 902).move(901, "e7e5", NONE, 5000).move(902, "d2d4");
}

const shown_failure FAILURE_CASES[] = {
    {"a loop back to the root, at the start",
     answer_back_to_the_root,
     {},
     {{900, {12, 28, 0}, 0, loop_at(900)}},
     COMPLETE},
    {"a loop back to the root, a move down",
     answer_back_to_the_root,
     {900},
     {{901, {52, 36, 0}, 0, loop_at(900)}},
     COMPLETE},
    {"a loop back to the root, where it is", answer_back_to_the_root, {900, 901}, {}, loop_at(900)},
    {"an answer out of file: the moves before it are counted",
     answer_out_of_file,
     {},
     {{900, {12, 28, 0}, 0, out_of_file_at(5000)}},
     COMPLETE},
    {"an answer out of file, where it is", answer_out_of_file, {900, 901}, {}, out_of_file_at(5000)},
    {"an answer out of file: the next first move is counted by its own walk", answer_out_of_file, {902}, {}, COMPLETE},
    {"an alternative out of file: the move before it keeps its line",
     alternative_out_of_file,
     {},
     {{900, {12, 28, 0}, 1, out_of_file_at(5000)}},
     COMPLETE},
    {"an alternative out of file, after the list's last move",
     alternative_out_of_file,
     {900},
     {{901, {52, 36, 0}, 1, COMPLETE}},
     out_of_file_at(5000)},
    {"entry 900 whose alternative is itself",
     [] { return book_builder().move(900, "e2e4", NONE, 900); },
     {},
     {{900, {12, 28, 0}, 1, COMPLETE}},
     loop_at(900)},
    {"answers that are alternatives of their own parent",
     [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", 900); },
     {},
     {{900, {12, 28, 0}, 1, COMPLETE}, {901, {11, 27, 0}, 0, loop_at(900)}},
     COMPLETE},
    {"answers that are alternatives of their own parent, where it is",
     [] { return book_builder().move(900, "e2e4", NONE, 901).move(901, "d2d4", 900); },
     {901},
     {},
     loop_at(900)},
    {"a book without entry 900", [] { return book_builder().resize(900 * ENTRY_SIZE); }, {}, {}, out_of_file_at(900)},
    {"a line of 1001 plies, a move before the limit",
     [] { return chain(MAX_PLIES + 1); },
     [] {
         path line;
         for (int ply = 0; ply < MAX_PLIES - 1; ++ply) line.push_back(900 + ply);
         return line;
     }(),
     {{900 + MAX_PLIES - 1, {62, 45, 0}, 0, {walk_status::line_too_long, 900 + MAX_PLIES - 1}}},
     COMPLETE},
    {"a line of 1001 plies, at the limit",
     [] { return chain(MAX_PLIES + 1); },
     [] {
         path line;
         for (int ply = 0; ply < MAX_PLIES; ++ply) line.push_back(900 + ply);
         return line;
     }(),
     {},
     {walk_status::line_too_long, 900 + MAX_PLIES - 1}},
};

void PrintTo(const shown_failure& c, std::ostream* os) { *os << c.name; }

class ExploreFailingBook : public ::testing::TestWithParam<shown_failure> {};

TEST_P(ExploreFailingBook, ShowsTheFailureWhereItIs) {
    const shown_failure& c = GetParam();
    const book_image book = c.book().image();
    const book_explorer explorer(book);
    const explored_position shown = explorer.explore(at(c.position));
    EXPECT_TRUE(shown.in_book);
    ASSERT_EQ(shown.moves.size(), c.moves.size());
    for (std::size_t i = 0; i < c.moves.size(); ++i) {
        SCOPED_TRACE(i);
        const explored_move& move = shown.moves[i];
        EXPECT_EQ(move.entry, c.moves[i].entry);
        EXPECT_EQ(move_text(move.move), move_text(c.moves[i].move));
        EXPECT_EQ(move.lines, c.moves[i].lines);
        // The walk's own message, as the command line prints it.
        EXPECT_EQ(walk_failure_message(move.walk, book), walk_failure_message(c.moves[i].walk, book));
        EXPECT_EQ(move.walk.entry, c.moves[i].walk.entry);
    }
    EXPECT_EQ(walk_failure_message(shown.after_moves, book), walk_failure_message(c.after_moves, book));
    EXPECT_EQ(shown.after_moves.entry, c.after_moves.entry);
}

INSTANTIATE_TEST_SUITE_P(Books, ExploreFailingBook, ::testing::ValuesIn(FAILURE_CASES));

// In a book whose walk fails, every position is counted by its own walk: what it shows is what
// the walk from there writes, its failures are that walk's, and a move's are those of the walk
// from the position after it (none of these books reaches the move limit).
TEST(ExploreBook, AFailingBooksPositionsAreTheirOwnWalks) {
    for (const shown_failure& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        const book_image book = c.book().image();
        const book_explorer explorer(book);
        for_each_position(
            explorer,
            [&](const path& position, const explored_position& shown) {
                SCOPED_TRACE(::testing::PrintToString(position));
                const written under = games_under(book, position);
                EXPECT_EQ(shown.lines, closed_games(under.text).size());
                EXPECT_EQ(shown.walk.status, under.result.status);
                EXPECT_EQ(shown.walk.entry, under.result.entry);
                std::uint64_t lines = 0;
                for (const explored_move& move : shown.moves) lines += move.lines;
                if (!shown.moves.empty()) {
                    EXPECT_EQ(lines, shown.lines);
                }
                // The walk from the position after a move meets what the walk here met under it.
                for (const explored_move& move : shown.moves) {
                    path next = position;
                    next.push_back(move.entry);
                    const explored_position after = explorer.explore(at(next));
                    EXPECT_TRUE(after.in_book);
                    EXPECT_EQ(after.lines, move.lines);
                    EXPECT_EQ(after.walk.status, move.walk.status);
                    EXPECT_EQ(after.walk.entry, move.walk.entry);
                }
            },
            50);
    }
}

// An answer shared by a line of two plies and by one that reaches the ply limit: its count
// depends on the path, and each position shows its own.
TEST(ExploreBook, ASharedAnswerNearThePlyLimitIsCountedOnEachPath) {
    constexpr std::int32_t SHARED = 3000, LONG_LINE = 4000;
    book_builder built;
    built.move(900, "d2d4", SHARED, LONG_LINE).move(SHARED, "d7d5", SHARED + 1).move(SHARED + 1, "c2c4", SHARED + 2);
    built.move(SHARED + 2, "e7e6");
    const int long_plies = MAX_PLIES - 2;  // the shared answer at ply 998, its answer at 999, and one more
    for (int ply = 0; ply < long_plies; ++ply) {
        built.move(LONG_LINE + ply, ply % 2 ? "g8f6" : "g1f3", ply + 1 < long_plies ? LONG_LINE + ply + 1 : SHARED);
    }
    const book_image book = built.image();
    const book_explorer explorer(book);

    const explored_position short_line = explorer.explore(at({900}));
    ASSERT_EQ(short_line.moves.size(), 1u);
    EXPECT_EQ(short_line.moves[0].lines, 1u);
    EXPECT_EQ(short_line.moves[0].walk.status, walk_status::complete);

    path long_line;
    for (int ply = 0; ply < long_plies; ++ply) long_line.push_back(LONG_LINE + ply);
    const explored_position deep = explorer.explore(at(long_line));
    ASSERT_EQ(deep.moves.size(), 1u);
    EXPECT_EQ(deep.moves[0].entry, SHARED);
    EXPECT_EQ(deep.moves[0].lines, 0u);
    EXPECT_EQ(deep.moves[0].walk.status, walk_status::line_too_long);
}

// Answers shared so that the lines multiply past the move limit: the count is a lower bound and
// the move shows the walk's message; the walk stops there, so no move after it is shown.
TEST(ExploreBook, AnExplodingBookIsCappedAtTheMoveLimit) {
    const book_image book = exploding_book(60).image();
    const book_explorer explorer(book);
    const std::uint64_t games_within_limit = move_limit(book) / 60 + 1;
    for (const path& position : {path{}, path{900}, path{901, 902}}) {
        SCOPED_TRACE(::testing::PrintToString(position));
        const explored_position shown = explorer.explore(at(position));
        ASSERT_EQ(shown.moves.size(), 1u);
        EXPECT_EQ(shown.moves[0].lines, games_within_limit);
        EXPECT_EQ(walk_failure_message(shown.moves[0].walk, book), "Error: book lines exceed 1020000 moves\n");
        EXPECT_EQ(shown.lines, games_within_limit);
        const written under = games_under(book, position);
        EXPECT_EQ(under.result.status, walk_status::book_expands);
        EXPECT_EQ(closed_games(under.text).size(), games_within_limit);
    }
}

// Each move shown carries its own entry's figures, as stored, whichever way the position was
// counted (from the first walk's counts, or by its own walk in a book whose walk fails) and
// however many moves were asked for.
TEST(ExploreBook, EachMoveCarriesItsEntrysFigures) {
    const std::function<book_builder()> books[] = {CLEAN_CASES[0].book, answer_out_of_file,
                                                   [] { return exploding_book(6); }};
    for (const auto& make : books) {
        book_builder builder = make();
        // Figures of every kind, none the same: from a fixed seed, so that a failure repeats.
        std::uint32_t state = 2463534242u;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        const std::int32_t entries = static_cast<std::int32_t>(builder.bytes().size() / ENTRY_SIZE);
        std::map<std::int32_t, book_figures> written;
        for (std::int32_t entry = ROOT_ENTRY; entry < entries; ++entry) {
            const book_figures figures{static_cast<std::uint8_t>(next()), static_cast<std::int32_t>(next()),
                                       static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next())};
            builder.figures(entry, figures.priority, figures.games, figures.won, figures.lost, next());
            written[entry] = figures;
        }
        const book_image book = builder.image();
        const book_explorer explorer(book);
        std::size_t moves_seen = 0;
        for (const std::size_t most : {std::size_t{1}, SIZE_MAX}) {
            for_each_position(explorer, [&](const path& position, const explored_position&) {
                for (const explored_move& move : explorer.explore(at(position), most).moves) {
                    const book_figures& expected = written.at(move.entry);
                    EXPECT_EQ(move.figures.priority, expected.priority) << move.entry;
                    EXPECT_EQ(move.figures.games, expected.games) << move.entry;
                    EXPECT_EQ(move.figures.won, expected.won) << move.entry;
                    EXPECT_EQ(move.figures.lost, expected.lost) << move.entry;
                    ++moves_seen;
                }
            });
        }
        EXPECT_GT(moves_seen, 2u);
    }
}

// The moves in each order, the most first and the book's order among equals, the few asked for
// taken from the whole list: a move that ranks first in an order is kept even when it is offered
// last, in a book whose counts are trusted and in one whose walk fails (each position its own).
// Five first moves with their figures; the third has two lines under it. Walk order: 0 a2a3,
// 1 b2b3, 2 c2c3 e7e6, 3 c2c3 d7d6, 4 d2d3, 5 e2e3; failing, a link after e2e3 out of the book.
book_builder five_first_moves(bool failing) {
    book_builder book;
    book.move(900, "a2a3", NONE, 901).figures(900, 5, 10, 0, 0);
    book.move(901, "b2b3", NONE, 902).figures(901, 9, -3, 0, 0);
    book.move(902, "c2c3", 905, 903).figures(902, 0, 10, 0, 0);
    book.move(903, "d2d3", NONE, 904);
    book.move(904, "e2e3", NONE, failing ? 5000 : NONE).figures(904, 9, INT32_MAX, 0, 0);
    book.move(905, "e7e6", NONE, 906).move(906, "d7d6");
    return book;
}

TEST(ExploreBook, OrdersTheMovesByLinesPriorityOrGames) {
    const auto make = five_first_moves;
    const struct {
        move_order order;
        std::size_t most;
        path moves;
    } cases[] = {
        {move_order::lines, SIZE_MAX, {902, 900, 901, 903, 904}},
        {move_order::priority, SIZE_MAX, {901, 904, 900, 902, 903}},
        {move_order::games, SIZE_MAX, {904, 900, 902, 903, 901}},
        {move_order::lines, 2, {902, 900}},
        {move_order::priority, 1, {901}},
        {move_order::games, 2, {904, 900}},
        {move_order::games, 0, {}},
    };
    for (const bool failing : {false, true}) {
        const book_image book = make(failing).image();
        const book_explorer explorer(book);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "failing " << failing << ", order " << int(c.order) << ", most " << c.most);
            const explored_position shown = explorer.explore(at({}), c.most, c.order);
            path entries;
            for (const explored_move& move : shown.moves) entries.push_back(move.entry);
            EXPECT_EQ(entries, c.moves);
            EXPECT_EQ(shown.other_moves, 5 - c.moves.size());
            EXPECT_EQ(shown.lines, 6u);
        }
        // Page by page in each order, each after the last move of the one before: the whole list
        // in that order, pages that split ties (of lines, of priority 9, of games 10) too.
        for (const auto& c : cases) {
            if (c.most != SIZE_MAX) continue;
            for (std::size_t most = 1; most <= 2; ++most) {
                SCOPED_TRACE(::testing::Message()
                             << "failing " << failing << ", order " << int(c.order) << ", pages of " << most);
                path paged;
                explored_position page = explorer.explore(at({}), most, c.order);
                for (std::size_t pages = 0; pages <= c.moves.size(); ++pages) {
                    for (const explored_move& move : page.moves) paged.push_back(move.entry);
                    EXPECT_EQ(page.other_moves, c.moves.size() - paged.size());
                    if (page.moves.empty() || page.other_moves == 0) break;
                    const listed_after after{page.moves.back().lines, page.moves.back().entry};
                    page = explorer.explore(at({}), most, c.order, &after);
                }
                EXPECT_EQ(paged, c.moves);
            }
        }
        // An answer list below the first move, in the order of its priorities (none: the book's).
        const explored_position below = explorer.explore(at({902}), SIZE_MAX, move_order::priority);
        ASSERT_EQ(below.moves.size(), 2u);
        EXPECT_EQ(below.moves[0].entry, 905);
    }
}

// The games under a position in the order of a tree whose every position lists its moves in the
// order chosen, as runs of their places in the walk: c2c3's two answers ordered too, under the start
// and under c2c3; none where the first walk fails or the games pass the most asked for.
TEST(ExploreBook, GamesInOrderFollowEachPositionsOrder) {
    // d7d6 ranks before e7e6 by priority and after it by games.
    const auto make = [](bool failing) {
        book_builder book = five_first_moves(failing);
        book.figures(906, 3, -1, 0, 0);
        return book;
    };
    using runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const struct {
        path position;
        move_order order;
        runs games;
    } cases[] = {
        {{}, move_order::lines, {{2, 2}, {0, 2}, {4, 2}}},
        {{}, move_order::priority, {{1, 1}, {5, 1}, {0, 1}, {3, 1}, {2, 1}, {4, 1}}},
        {{}, move_order::games, {{5, 1}, {0, 1}, {2, 3}, {1, 1}}},
        {{902}, move_order::priority, {{1, 1}, {0, 1}}},
        {{902}, move_order::games, {{0, 2}}},
        {{902, 906}, move_order::priority, {{0, 1}}},
    };
    const book_image book = make(false).image();
    const book_explorer explorer(book);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.position) << ", order " << int(c.order));
        const auto ordered = explorer.games_in_order(at(c.position), c.order, 6);
        ASSERT_TRUE(ordered.has_value());
        runs found;
        for (const game_run& run : *ordered) found.emplace_back(run.first, run.count);
        EXPECT_EQ(found, c.games);
    }
    EXPECT_FALSE(explorer.games_in_order(at({}), move_order::lines, 5).has_value());
    EXPECT_TRUE(explorer.games_in_order(at({902}), move_order::lines, 2).has_value());
    EXPECT_FALSE(explorer.games_in_order(at({905}), move_order::lines, 6).has_value());  // no first move
    const book_image failing = make(true).image();
    EXPECT_FALSE(book_explorer(failing).games_in_order(at({902}), move_order::lines, 6).has_value());
}

// Positions that are no line of the book, as a confused caller might pass them: nothing shown,
// nothing written, in a book whose walk completes and in one whose walk fails.
TEST(ExploreBook, APositionOutsideTheBookHasNoMovesAndNoGames) {
    const std::function<book_builder()> books[] = {CLEAN_CASES[0].book, alternative_out_of_file};
    const path positions[] = {
        {901},                 // an answer, not a first move
        {900, 904},            // a first move as an answer
        {904, 901},            // an answer of another move
        {-1},                  // no entry at all
        {1 << 30},             // far past the end
        {900, 901, 902, 903},  // past a move without an answer
        path(MAX_PLIES + 1, 900),
    };
    for (const auto& make : books) {
        const book_image book = make().image();
        const book_explorer explorer(book);
        for (const path& position : positions) {
            SCOPED_TRACE(::testing::PrintToString(position));
            const explored_position shown = explorer.explore(at(position));
            EXPECT_FALSE(shown.in_book);
            EXPECT_TRUE(shown.moves.empty());
            EXPECT_EQ(shown.lines, 0u);
            const written under = games_under(book, position);
            EXPECT_EQ(under.text, "");
            EXPECT_EQ(under.result.status, walk_status::complete);
        }
    }
}

// Memory refused for the counts and for the walk's marks: the start shows the walk's message as
// its own, with no moves, instead of the process ending; given the memory, the same book shows
// its one move.
TEST(ExploreBook, MemoryRefusedShowsTheToolsMessage) {
    if (!testing::memory_can_be_refused()) {
        GTEST_SKIP() << "the sanitizers keep their own allocation functions, which check more";
    }
    // 65,536 entries: their marks take 8,200 bytes, their counts 512 KiB.
    const book_image book = book_builder().move(900, "e2e4").resize(65'536 * ENTRY_SIZE).image();
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        explored_position start;
        {
            const testing::memory_refused scarce(refused ? 8'200 : std::size_t{1} << 20);
            const book_explorer explorer(book);
            start = explorer.explore(at({}));
        }
        EXPECT_TRUE(start.in_book);
        EXPECT_EQ(start.moves.size(), refused ? 0u : 1u);
        EXPECT_EQ(walk_failure_message(start.after_moves, book), refused ? "Not enough memory to walk the book\n" : "");
    }
}

// A book where one position stands in several places: 1.e4 c5 2.Nf3 d6 and 1.Nf3 c5 2.e4 d6,
// with other answers in each, and the same moves again below a move the rules refuse (1.e5),
// where no position stands.
book_builder transposing_book() {
    return book_builder()
        .move(900, "e2e4", 901, 910)
        .line(901, "c7c5 g1f3 d7d6 d2d4")
        .move(910, "g1f3", 911, 920)
        .line(911, "c7c5 e2e4 d7d6")
        .move(913, "d7d6", 914)
        .move(914, "b1c3", NONE, 915)
        .move(915, "f1b5")
        .move(920, "e2e5", 921)
        .line(921, "c7c5 e2e4 d7d6");
}

// The key of a line's position as the position unit works it out, its moves played one by one.
std::uint64_t key_after(const book_image& book, const path& line) {
    chess_position position = chess_position::start();
    for (const std::int32_t entry : line)
        EXPECT_EQ(position.play(board_move(book.entry_at(entry).move())), move_verdict::legal) << entry;
    return position.polyglot_key();
}

// Every road of a position leads to the same position (its key, the position unit's), the others
// in the walk's order, never the one asked about nor one below a refused move.
TEST(PositionRoads, ListTheOtherPlacesOfThePositionInTheWalksOrder) {
    const book_image book = transposing_book().image();
    const book_explorer explorer(book);
    const path by_e4{900, 901, 902, 903};
    const path by_nf3{910, 911, 912, 913};
    const struct {
        path asked;
        std::vector<path> roads;
    } cases[] = {
        {by_e4, {by_nf3}},
        {by_nf3, {by_e4}},
        {{900}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.asked));
        const position_roads roads = explorer.other_roads(at(c.asked));
        ASSERT_TRUE(roads.known);
        EXPECT_EQ(roads.key, key_after(book, c.asked));
        EXPECT_EQ(roads.others, c.roads.size());
        EXPECT_EQ(roads.roads, c.roads);
        for (const path& road : roads.roads) EXPECT_EQ(key_after(book, road), roads.key);
    }
    // Below the refused 1.e5 the line reaches no position.
    EXPECT_FALSE(explorer.other_roads(at({920, 921, 922, 923})).known);
}

// Four move orders into one position (1.Nf3 / 1.Nc3, ...Nf6 / ...Nc6, each answered by the
// other knight): the others listed a page at a time are those of the whole list, in its order.
TEST(PositionRoads, ComeAPageAtATime) {
    book_builder builder;
    const char* white[] = {"g1f3", "b1c3"};
    const char* black[] = {"g8f6", "b8c6"};
    // Each first move at 900 + 10 w, its answers at +1 and +2, each followed by two more moves.
    for (int w = 0; w < 2; ++w) {
        const std::int32_t first = 900 + 10 * w;
        builder.move(first, white[w], first + 1, w == 0 ? 910 : NONE);
        for (int b = 0; b < 2; ++b) {
            const std::int32_t answer = first + 1 + 4 * b;
            builder.move(answer, black[b], answer + 1, b == 0 ? first + 5 : NONE);
            builder.move(answer + 1, white[1 - w], answer + 2);
            builder.move(answer + 2, black[1 - b]);
        }
    }
    const book_image book = builder.image();
    const book_explorer explorer(book);
    const path asked{900, 901, 902, 903};
    const position_roads all = explorer.other_roads(at(asked));
    const std::vector<path> expected{{900, 905, 906, 907}, {910, 911, 912, 913}, {910, 915, 916, 917}};
    ASSERT_EQ(all.roads, expected);
    EXPECT_EQ(all.others, 3u);
    std::vector<path> paged;
    for (std::size_t first = 0; first < 4; first += 2) {
        const position_roads page = explorer.other_roads(at(asked), first, 2);
        EXPECT_EQ(page.others, 3u);
        paged.insert(paged.end(), page.roads.begin(), page.roads.end());
    }
    EXPECT_EQ(paged, expected);
}

// A position asked for by its key: the first place of it in the walk's order, against a walk
// of the book that lists every line's key; none for a position the book never reaches.
TEST(PositionRoads, FirstPlaceIsTheFirstInTheWalksOrder) {
    const book_image book = transposing_book().image();
    const book_explorer explorer(book);
    // The walk's places in its order, each line's entries with its key, below refused moves none.
    const path walk_order[] = {
        {},    {900},      {900, 901},      {900, 901, 902},      {900, 901, 902, 903},      {900, 901, 902, 903, 904},
        {910}, {910, 911}, {910, 911, 912}, {910, 911, 912, 913}, {910, 911, 912, 913, 914}, {910, 911, 912, 913, 915}};
    std::map<std::uint64_t, path> first_of_key;
    for (const path& line : walk_order) first_of_key.emplace(key_after(book, line), line);
    for (const auto& [key, line] : first_of_key) {
        SCOPED_TRACE(::testing::PrintToString(line));
        EXPECT_EQ(explorer.first_place(key), std::optional<path>(line));
    }
    const std::optional<chess_position> never =
        chess_position::from_fen("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
    ASSERT_TRUE(never);
    EXPECT_FALSE(explorer.first_place(never->polyglot_key()));
}

// Memory refused for the index of positions alone (its 12 bytes a place by key, 1.1 MiB here,
// against 8 bytes an entry for the counts): the moves and their counts are as ever, and no
// position has other roads or is found.
TEST(PositionRoads, MemoryRefusedForTheIndexLeavesTheCounts) {
    if (!testing::memory_can_be_refused()) {
        GTEST_SKIP() << "the sanitizers keep their own allocation functions, which check more";
    }
    const book_image book = transposing_book().resize(98'304 * ENTRY_SIZE).image();
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        const testing::memory_refused scarce(refused ? std::size_t{1} << 20 : std::size_t{16} << 20);
        const book_explorer explorer(book);
        EXPECT_EQ(explorer.positions_indexed(), !refused);
        EXPECT_EQ(explorer.explore(at({900, 901, 902, 903})).moves.size(), 1u);
        const position_roads roads = explorer.other_roads(at({900, 901, 902, 903}));
        EXPECT_EQ(roads.known, !refused);
        EXPECT_EQ(roads.others, refused ? 0u : 1u);
        EXPECT_EQ(explorer.first_place(key_after(book, {})).has_value(), !refused);
    }
}

// The position of 1.e4 c5 2.Nf3 d6 and 1.Nf3 c5 2.e4 d6 with answers in each place, some
// written alike in both and two entries of one place that write one move, with figures that
// differ between them; under the refused 1.e5 the same moves again and an answer of their own,
// which no place has. `stopping` ends the book's last line with a link out of file, so that the
// first walk stops there and every place is counted by a walk of its own.
book_builder answered_transposing_book(bool stopping) {
    book_builder book = transposing_book();
    book.move(904, "d2d4", NONE, 905).move(905, "b1c3", NONE, 906).move(906, "d2d4");
    book.figures(904, 5, 10, 4, 2).figures(905, 3, 4, 1, 1).figures(906, 7, 12, 4, 2);
    book.figures(914, 3, 4, 1, 1).figures(915, 9, 1, 1, 0);
    book.move(923, "d7d6", 924).move(924, "a2a3", stopping ? 5000 : NONE);
    return book;
}

// A move as the moves everywhere list it: its lines summed, its places, the lowest and highest
// of its priority and games, and the place it is played at when not the one asked about.
struct gathered_move {
    std::string move;
    std::int32_t entry;
    std::uint64_t lines;
    std::uint64_t places;
    std::uint8_t priority[2];
    std::int32_t games[2];
    std::optional<path> elsewhere;
};

std::vector<gathered_move> gathered(const book_image& book, const std::vector<explored_move>& moves) {
    std::vector<gathered_move> listed;
    for (const explored_move& move : moves) {
        listed.push_back({move_text(move.move),
                          move.entry,
                          move.lines,
                          move.places,
                          {move.figures.priority, move.highest.priority},
                          {move.figures.games, move.highest.games},
                          move.elsewhere});
        EXPECT_EQ(move.walk.status, walk_status::complete) << book.entry_count();
    }
    return listed;
}

bool operator==(const gathered_move& a, const gathered_move& b) {
    return a.move == b.move && a.entry == b.entry && a.lines == b.lines && a.places == b.places &&
           a.priority[0] == b.priority[0] && a.priority[1] == b.priority[1] && a.games[0] == b.games[0] &&
           a.games[1] == b.games[1] && a.elsewhere == b.elsewhere;
}
void PrintTo(const gathered_move& m, std::ostream* os) {
    *os << m.move << " @" << m.entry << " lines " << m.lines << " places " << m.places << " priority "
        << int{m.priority[0]} << ".." << int{m.priority[1]} << " games " << m.games[0] << ".." << m.games[1]
        << (m.elsewhere ? " elsewhere" : "");
}

// The moves everywhere are the union of the places' own moves, each once: its lines the sum of
// theirs, its places those that have it (two entries of one place are one place), its figures
// the lowest and highest stored, played where the place asked about has it, else at the first
// place in the walk's order; a move of a line under a refused move is none of them. Ranked by
// lines, or by the highest priority, the place asked about's first among equals. The same
// whether the counts are the first walk's or each place's own walk's.
TEST(MovesEverywhere, AreTheUnionOfThePlacesMoves) {
    const path by_e4{900, 901, 902, 903};
    const path by_nf3{910, 911, 912, 913};
    const gathered_move d4_at_e4{"d2d4", 904, 2, 1, {5, 7}, {10, 12}, std::nullopt};
    const gathered_move d4_at_nf3{"d2d4", 904, 2, 1, {5, 7}, {10, 12}, by_e4};
    const gathered_move nc3_at_e4{"b1c3", 905, 2, 2, {3, 3}, {4, 4}, std::nullopt};
    const gathered_move nc3_at_nf3{"b1c3", 914, 2, 2, {3, 3}, {4, 4}, std::nullopt};
    const gathered_move bb5_at_e4{"f1b5", 915, 1, 1, {9, 9}, {1, 1}, by_nf3};
    const gathered_move bb5_at_nf3{"f1b5", 915, 1, 1, {9, 9}, {1, 1}, std::nullopt};
    const struct {
        path asked;
        move_order order;
        std::vector<gathered_move> moves;
    } cases[] = {
        {by_e4, move_order::lines, {d4_at_e4, nc3_at_e4, bb5_at_e4}},
        {by_nf3, move_order::lines, {nc3_at_nf3, d4_at_nf3, bb5_at_nf3}},
        {by_e4, move_order::priority, {bb5_at_e4, d4_at_e4, nc3_at_e4}},
        {by_nf3, move_order::games, {d4_at_nf3, nc3_at_nf3, bb5_at_nf3}},
    };
    for (const bool stopping : {false, true}) {
        const book_image book = answered_transposing_book(stopping).image();
        const book_explorer explorer(book);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.asked) + (stopping ? " after a first walk that stopped" : ""));
            const explored_position here = explorer.explore(at(c.asked), SIZE_MAX, c.order);
            const explored_position everywhere =
                explorer.explore(at(c.asked), SIZE_MAX, c.order, nullptr, move_scope::everywhere);
            EXPECT_TRUE(everywhere.everywhere);
            EXPECT_FALSE(here.everywhere);
            EXPECT_EQ(gathered(book, everywhere.moves), c.moves);
            EXPECT_EQ(everywhere.other_moves, 0u);
            // The position's own figures stay its place's.
            EXPECT_EQ(everywhere.lines, here.lines);
            EXPECT_EQ(everywhere.in_book, here.in_book);
            // Every move of the place asked about is there, played at its own entry.
            for (const explored_move& own : here.moves) {
                const auto found =
                    std::find_if(everywhere.moves.begin(), everywhere.moves.end(),
                                 [&](const explored_move& m) { return move_text(m.move) == move_text(own.move); });
                ASSERT_NE(found, everywhere.moves.end()) << move_text(own.move);
                EXPECT_FALSE(found->elsewhere);
            }
        }
    }
}

// The moves everywhere come a page at a time as a place's do: each page after the last move of
// the one before, together the whole list in its order, every move once.
TEST(MovesEverywhere, ComeAPageAtATime) {
    const book_image book = answered_transposing_book(false).image();
    const book_explorer explorer(book);
    const path asked{910, 911, 912, 913};
    for (const move_order order : {move_order::lines, move_order::priority, move_order::games}) {
        SCOPED_TRACE(static_cast<int>(order));
        const explored_position all = explorer.explore(at(asked), SIZE_MAX, order, nullptr, move_scope::everywhere);
        ASSERT_EQ(all.moves.size(), 3u);
        std::vector<std::int32_t> paged;
        const listed_after* after = nullptr;
        listed_after last{};
        for (std::size_t page = 0; page < 3; ++page) {
            const explored_position one = explorer.explore(at(asked), 1, order, after, move_scope::everywhere);
            ASSERT_EQ(one.moves.size(), 1u);
            EXPECT_EQ(one.other_moves, 2 - page);
            paged.push_back(one.moves[0].entry);
            last = {one.moves[0].lines, one.moves[0].entry};
            after = &last;
        }
        std::vector<std::int32_t> whole;
        for (const explored_move& move : all.moves) whole.push_back(move.entry);
        EXPECT_EQ(paged, whole);
        EXPECT_TRUE(explorer.explore(at(asked), 1, order, after, move_scope::everywhere).moves.empty());
    }
}

// A position the index does not know lists its own moves, and says they are its own: under a
// refused move (no position), and where the index had no room.
TEST(MovesEverywhere, APositionTheIndexDoesNotKnowListsItsOwn) {
    const book_image book = answered_transposing_book(false).resize(98'304 * ENTRY_SIZE).image();
    {
        const book_explorer explorer(book);
        const explored_position under_refused =
            explorer.explore(at({920, 921, 922, 923}), SIZE_MAX, move_order::lines, nullptr, move_scope::everywhere);
        EXPECT_FALSE(under_refused.everywhere);
        ASSERT_EQ(under_refused.moves.size(), 1u);
        EXPECT_EQ(under_refused.moves[0].entry, 924);
    }
    if (!testing::memory_can_be_refused()) {
        GTEST_SKIP() << "the sanitizers keep their own allocation functions, which check more";
    }
    const testing::memory_refused scarce(std::size_t{1} << 20);
    const book_explorer explorer(book);
    const explored_position own =
        explorer.explore(at({900, 901, 902, 903}), SIZE_MAX, move_order::lines, nullptr, move_scope::everywhere);
    EXPECT_FALSE(own.everywhere);
    EXPECT_EQ(own.moves.size(), 3u);
    const position_roads roads = explorer.other_roads(at({900, 901, 902, 903}));
    EXPECT_FALSE(roads.indexed);
}

}  // namespace
}  // namespace varline
