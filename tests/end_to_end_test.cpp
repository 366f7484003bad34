// The built tool, run in a fresh directory for each case: messages, exit status and out.pgn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "book_builder.h"
#include "run_binary.h"
#include "temp_dir.h"

namespace varline {
namespace {

namespace fs = std::filesystem;
using testing::book_builder;
using testing::game;
using testing::NONE;
using testing::read_file;
using testing::TAGS;

const std::string USAGE =
    "Simple command-line converter from ABK to PGN\n"
    "Usage: varline.exe <abk_file>\n"
    "Result PGN-file: out.pgn\n";

// What out.pgn must hold after the run.
struct out_pgn_check {
    enum { absent, exact, ends_with, unchecked } kind;
    std::string text;
};
out_pgn_check exactly(const std::string& text) { return {out_pgn_check::exact, text}; }
out_pgn_check ending_with(const std::string& text) { return {out_pgn_check::ends_with, text}; }
const out_pgn_check ABSENT{out_pgn_check::absent, ""};
const out_pgn_check UNCHECKED{out_pgn_check::unchecked, ""};  // out.pgn is not a plain file

const std::string PREVIOUS = "a file the run must leave alone\n";
const out_pgn_check UNTOUCHED = exactly(PREVIOUS);

struct run_case {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    std::vector<std::string> arguments;
    std::string standard_output;
    out_pgn_check out_pgn;
};

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void previous_output(const fs::path& dir) { write_text(dir / "out.pgn", PREVIOUS); }
void nothing(const fs::path&) {}

const fs::path GOLDEN = fs::path(VARLINE_SOURCE_DIR) / "tests" / "golden";

const run_case RUN_CASES[] = {
    {"no argument: usage, out.pgn untouched", previous_output, {}, USAGE, UNTOUCHED},
    {"golden book", [](const fs::path& dir) { fs::copy_file(GOLDEN / "example.abk", dir / "book.abk"); },
     {"book.abk"}, "", exactly(read_file(GOLDEN / "example.pgn"))},
    {"arguments after the first are ignored",
     [](const fs::path& dir) { book_builder().move(900, "e2e4").write((dir / "book.abk").string()); },
     {"book.abk", "missing.abk", "-v"}, "", exactly(game("1.e2e4 "))},
    {"existing out.pgn is replaced",
     [](const fs::path& dir) {
         write_text(dir / "out.pgn", std::string(100'000, 'x'));
         book_builder().move(900, "d2d4").write((dir / "book.abk").string());
     },
     {"book.abk"}, "", exactly(game("1.d2d4 "))},
    {"the book may be out.pgn itself",
     [](const fs::path& dir) { book_builder().move(900, "c2c4").write((dir / "out.pgn").string()); },
     {"out.pgn"}, "", exactly(game("1.c2c4 "))},
    {"missing book: message, out.pgn untouched", previous_output, {"missing.abk"},
     "Can't open file missing.abk\n", UNTOUCHED},
    {"empty path", nothing, {""}, "Can't open file \n", ABSENT},
    {"path holding printf directives is printed as it is", nothing, {"%s%n%d%%.abk"},
     "Can't open file %s%n%d%%.abk\n", ABSENT},
    {"book path is a directory", [](const fs::path& dir) { fs::create_directory(dir / "books"); }, {"books"},
     "Can't open file books\n", ABSENT},
    {"book too large for memory or 32-bit indices",
     [](const fs::path& dir) {
         write_text(dir / "huge.abk", "");
         fs::resize_file(dir / "huge.abk", 200ull * 1000 * 1000 * 1000);
     },
     {"huge.abk"}, "Not enough memory to load huge.abk\n", ABSENT},
    {"book of 900 entries has no root",
     [](const fs::path& dir) { book_builder().resize(25'227).write((dir / "book.abk").string()); },
     {"book.abk"}, "Error: out of file\n", exactly(TAGS)},
    {"book of 901 entries has one",
     [](const fs::path& dir) { book_builder().resize(25'228).write((dir / "book.abk").string()); },
     {"book.abk"}, "Error: loop in book at entry 0\n", exactly(game("1.a1a1 ") + game("1.a1a1 ") + TAGS)},
    {"answer outside the book",
     [](const fs::path& dir) { book_builder().move(900, "e2e4", 1'000'000).write((dir / "book.abk").string()); },
     {"book.abk"}, "Error: out of file\n", exactly(TAGS + "1.e2e4 ")},
    {"line longer than 1000 plies",
     [](const fs::path& dir) {
         book_builder book;
         for (int ply = 0; ply < 1500; ++ply) book.move(900 + ply, "a1a2", 901 + ply);
         book.move(2400, "a1a2").write((dir / "book.abk").string());
     },
     {"book.abk"}, "Error: line longer than 1000 plies\n", ending_with(" 500.a1a2 a1a2 ")},
    {"out.pgn cannot be created",
     [](const fs::path& dir) {
         fs::create_directory(dir / "out.pgn");
         book_builder().move(900, "e2e4").write((dir / "book.abk").string());
     },
     {"book.abk"}, "Can't create file out.pgn\n", UNCHECKED},
    {"out.pgn cannot be written",
     [](const fs::path& dir) {
         fs::create_symlink("/dev/full", dir / "out.pgn");
         book_builder().move(900, "e2e4").write((dir / "book.abk").string());
     },
     {"book.abk"}, "Error: can't write out.pgn\n", UNCHECKED},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

class RunVarline : public ::testing::TestWithParam<run_case> {};

TEST_P(RunVarline, PrintsMessageExitsZeroAndLeavesOutPgn) {
    const run_case& c = GetParam();
    SCOPED_TRACE(c.name);
    testing::temp_dir dir;
    c.setup(dir.path());
    const testing::run_outcome run = testing::run_varline(dir.path(), c.arguments);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_output, c.standard_output);
    EXPECT_EQ(run.error_output, "");
    const fs::path out = dir.path() / "out.pgn";
    switch (c.out_pgn.kind) {
        case out_pgn_check::absent: EXPECT_FALSE(fs::exists(out)); break;
        case out_pgn_check::exact: EXPECT_EQ(read_file(out), c.out_pgn.text); break;
        case out_pgn_check::ends_with: {
            const std::string text = read_file(out);
            ASSERT_GE(text.size(), c.out_pgn.text.size());
            EXPECT_EQ(text.substr(text.size() - c.out_pgn.text.size()), c.out_pgn.text);
            break;
        }
        case out_pgn_check::unchecked: break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunVarline, ::testing::ValuesIn(RUN_CASES));

}  // namespace
}  // namespace varline
