// varline-polyglot run as a user runs it: what it prints, its exit status, and what BOOK.bin
// holds afterwards, in a directory that must hold nothing else it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "book_builder.h"
#include "polyglot_book.h"
#include "run_binary.h"
#include "temp_dir.h"
#include "text_output.h"

namespace varline::testing {
namespace {

namespace fs = std::filesystem;

// Not the bytes of any book, so a run that wrote even part of one over it is noticed.
const std::string OLD_BOOK = "an old BOOK.bin, which a failed run leaves as it was";

// What BOOK.bin must be after the run.
enum class bin_after { untouched, absent, polyglot_book };

// One run: setup fills an empty directory, and the arguments name files relative to it. file_size
// limits the size of a file the run may write, and a row that leaves it out sets no limit.
struct polyglot_run {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    std::vector<std::string> arguments;
    std::string standard_output;
    int exit_status;
    bin_after bin;
    rlim_t file_size = RLIM_INFINITY;
};
// GoogleTest uses this to show a row by its name.
void PrintTo(const polyglot_run& c, std::ostream* os) { *os << c.name; }

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the program starts.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
void old_bin(const fs::path& dir) { write_file(dir / "BOOK.bin", OLD_BOOK); }
// Throws if the copy fails, which fails the test before the program is run.
void sample(const fs::path& dir) { fs::copy_file(fs::path(VARLINE_SOURCE_DIR) / "data/sample.abk", dir / "book.abk"); }
void with_book(const fs::path& dir, const book_builder& book) { book.write((dir / "book.abk").string()); }

const std::vector<std::string> BOOK_AND_BIN = {"book.abk", "BOOK.bin"};

// Too few arguments print the usage and exit with 0, while a failure prints its message and exits
// with 1. The limit of 4096 bytes plays the full disk, as writing past it fails. In the row of
// refused moves, e1e3 and d2d5 make the 2, and d7d5 below d2d5 is not counted. The last row says
// absent although BOOK.bin exists, because it is a directory and not a regular file.
const polyglot_run RUNS[] = {
    {"no arguments",
     old_bin,
     {},
     "Writes an ABK opening book as a Polyglot opening book\n"
     "Usage: varline-polyglot <abk_file> <bin_file>\n",
     0,
     bin_after::untouched},
    {"only the book",
     [](const fs::path& dir) { sample(dir); },
     {"book.abk"},
     "Writes an ABK opening book as a Polyglot opening book\nUsage: varline-polyglot <abk_file> <bin_file>\n",
     0,
     bin_after::absent},
    {"the sample into a new BOOK.bin", sample, BOOK_AND_BIN, "", 0, bin_after::polyglot_book},
    {"the sample over an old BOOK.bin",
     [](const fs::path& dir) {
         sample(dir);
         old_bin(dir);
     },
     BOOK_AND_BIN, "", 0, bin_after::polyglot_book},
    {"a book that is missing", old_bin, BOOK_AND_BIN, "Can't open file book.abk\n", 1, bin_after::untouched},
    {"a loop in the book",
     [](const fs::path& dir) {
         old_bin(dir);
         with_book(dir, book_builder().move(900, "e2e4", 901).move(901, "e7e5", 900));
     },
     BOOK_AND_BIN, "Error: loop in book at entry 900\n", 1, bin_after::untouched},
    {"a link out of the book",
     [](const fs::path& dir) {
         old_bin(dir);
         with_book(dir, book_builder().move(900, "e2e4", 901).move(901, "e7e5", 2000));
     },
     BOOK_AND_BIN, "Error: out of file\n", 1, bin_after::untouched},
    {"a book without a legal move",
     [](const fs::path& dir) {
         old_bin(dir);
         with_book(dir, book_builder().move(900, "e2e5", 901).move(901, "e7e5"));
     },
     BOOK_AND_BIN, "Error: no legal move in the book, BOOK.bin not written\n", 1, bin_after::untouched},
    {"moves the rules refuse, left out",
     [](const fs::path& dir) {
         with_book(dir, book_builder()
                            .move(900, "e2e4", 901, 903)
                            .move(901, "e7e5", 902)
                            .move(902, "e1e3")
                            .move(903, "d2d5", 904)
                            .move(904, "d7d5"));
     },
     BOOK_AND_BIN, "Left out with the lines below them, moves the rules refuse: 2\n", 0, bin_after::polyglot_book},
    {"a disk that fills up",
     [](const fs::path& dir) {
         sample(dir);
         old_bin(dir);
     },
     BOOK_AND_BIN, "Error: can't write BOOK.bin\n", 1, bin_after::untouched, 4096},
    {"a directory that is missing",
     sample,
     {"book.abk", "missing/BOOK.bin"},
     "Can't create file missing/BOOK.bin\n",
     1,
     bin_after::absent},
    {"BOOK.bin a directory",
     [](const fs::path& dir) {
         sample(dir);
         fs::create_directory(dir / "BOOK.bin");
     },
     BOOK_AND_BIN, "Error: can't write BOOK.bin\n", 1, bin_after::absent},
};

class RunVarlinePolyglot : public ::testing::TestWithParam<polyglot_run> {};

// Names directly in the directory, without looking into subdirectories.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename().string());
    return names;
}

TEST_P(RunVarlinePolyglot, PrintsExitsAndLeavesBookBinAsTheTableSays) {
    const polyglot_run& c = GetParam();
    temp_dir dir;
    c.setup(dir.path());
    // Taken after the setup and before the run, so that anything extra later was put there by the
    // program.
    const std::set<std::string> before = names_in(dir.path());
    const run_record run =
        run_command({VARLINE_POLYGLOT_BINARY}, dir.path(), c.arguments, {std::chrono::seconds(60), c.file_size});
    EXPECT_EQ(run.standard_output, c.standard_output);
    EXPECT_EQ(run.exit_status, c.exit_status);
    // Messages about failures belong to standard output too, so this stays empty in every row.
    EXPECT_EQ(run.error_output, "");

    const fs::path bin = dir.path() / "BOOK.bin";
    // Only a successful run may add a name, and that name is BOOK.bin. If an old BOOK.bin was
    // there, the insert below changes nothing.
    std::set<std::string> expected_names = before;
    switch (c.bin) {
        case bin_after::untouched:
            EXPECT_EQ(read_file(bin), OLD_BOOK);
            break;
        case bin_after::absent:
            // Holds both when nothing has that name and when a directory does.
            EXPECT_FALSE(fs::is_regular_file(bin));
            break;
        case bin_after::polyglot_book: {
            // The bytes the unit writes from the same book.
            const std::string book = read_file(dir.path() / "book.abk");
            // The book is read back from the directory and written in this process, so the
            // program's file is checked against the writer itself and needs no stored copy.
            const book_image image =
                book_image::from_bytes(reinterpret_cast<const std::uint8_t*>(book.data()), book.size());
            string_sink expected;
            write_polyglot_book(image, expected);
            // Without this, two empty results would compare as equal and the row would pass with
            // nothing written.
            EXPECT_FALSE(expected.text().empty());
            EXPECT_EQ(read_file(bin), expected.text());
            expected_names.insert("BOOK.bin");
            break;
        }
    }
    // No temporary file left behind, whatever the outcome.
    EXPECT_EQ(names_in(dir.path()), expected_names);
}

INSTANTIATE_TEST_SUITE_P(Runs, RunVarlinePolyglot, ::testing::ValuesIn(RUNS));

}  // namespace
}  // namespace varline::testing
