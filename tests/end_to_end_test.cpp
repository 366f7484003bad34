// The built tool, run in a fresh directory for each case: messages, exit status and out.pgn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "book_builder.h"
#include "book_cases.h"
#include "run_case.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::game;
using testing::read_file;
using namespace testing;

const std::string USAGE =
    "Simple command-line converter from ABK to PGN\n"
    "Usage: varline.exe <abk_file>\n"
    "Result PGN-file: out.pgn\n";

// Has to be defined before RUN_CASES: that table's initializer already reads example.pgn through
// this path, and the objects of one source file are initialized in the order they are defined.
const fs::path GOLDEN = fs::path(VARLINE_SOURCE_DIR) / "tests" / "golden";

const run_case RUN_CASES[] = {
    {"no argument: usage, out.pgn untouched", previous_output, {}, USAGE, 0, UNTOUCHED},
    {"golden book",
     [](const fs::path& dir) { fs::copy_file(GOLDEN / "example.abk", dir / "book.abk"); },
     {"book.abk"},
     "",
     0,
     exactly(read_file(GOLDEN / "example.pgn"))},
    {"arguments after the first are ignored",
     [](const fs::path& dir) { book_builder().move(900, "e2e4").write((dir / "book.abk").string()); },
     {"book.abk", "missing.abk", "-v"},
     "",
     0,
     exactly(game("1.e2e4 "))},
    {"book path with spaces and letters beyond ASCII",
     [](const fs::path& dir) {
         // The same literal names the file here and is the argument below, so the tool has to open
         // a name with spaces and multi-byte letters exactly as it was passed.
         book_builder().move(900, "g1f3").write((dir / u8"my b\u00f6\u00f6k \u265e.abk").string());
     },
     {u8"my b\u00f6\u00f6k \u265e.abk"},
     "",
     0,
     exactly(game("1.g1f3 "))},
    {"missing book beyond ASCII is named as it was given",
     previous_output,
     {u8"n\u00f6 such \u265e.abk"},
     u8"Can't open file n\u00f6 such \u265e.abk\n",
     1,
     UNTOUCHED},
    {"existing out.pgn is replaced",
     [](const fs::path& dir) {
         // Far longer than the one game that replaces it, so writing over the old file without
         // truncating it would leave a tail of x's and fail the exact comparison.
         write_text(dir / "out.pgn", std::string(100'000, 'x'));
         book_builder().move(900, "d2d4").write((dir / "book.abk").string());
     },
     {"book.abk"},
     "",
     0,
     exactly(game("1.d2d4 "))},
    {"existing out.pgn is emptied also when the walk stops at once",
     [](const fs::path& dir) {
         write_text(dir / "out.pgn", std::string(100'000, 'x'));
         // The answer links to entry 5000 while the book ends at entry 900. The walk has written
         // the tags and the first move by the time it follows that link, so the expected text
         // breaks off after "1.e2e4 " with no result.
         book_builder().move(900, "e2e4", 5000).write((dir / "book.abk").string());
     },
     {"book.abk"},
     "Error: out of file\n",
     1,
     exactly(TAGS + "1.e2e4 ")},
    {"missing book: message, out.pgn untouched",
     previous_output,
     {"missing.abk"},
     "Can't open file missing.abk\n",
     1,
     UNTOUCHED},
};

class RunVarline : public ::testing::TestWithParam<run_case> {};

TEST_P(RunVarline, PrintsMessageExitsWithStatusAndLeavesOutPgn) { check_run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, RunVarline, ::testing::ValuesIn(RUN_CASES));

// The books of the walk's own table, each converted by the tool from its file. None takes a
// second here; 10 s leave room for valgrind and the emulators.
constexpr std::chrono::seconds QUICKLY(10);

class RunVarlineOnBook : public ::testing::TestWithParam<book_case> {};

TEST_P(RunVarlineOnBook, PrintsItsLineAndWritesTheWalksText) {
    const book_case& c = GetParam();
    // Turns a row of the walk's table into a run of the tool: the book is written to a file first,
    // and the status follows from the message, 0 when it is empty and 1 otherwise. The lambda may
    // hold c by reference because the parameter outlives this call.
    check_run({c.name,
               [&c](const fs::path& dir) { c.book().write((dir / "book.abk").string()); },
               {"book.abk"},
               c.message,
               c.message.empty() ? 0 : 1,
               c.text,
               QUICKLY});
}

INSTANTIATE_TEST_SUITE_P(Books, RunVarlineOnBook, ::testing::ValuesIn(BOOK_CASES));

}  // namespace
}  // namespace varline
