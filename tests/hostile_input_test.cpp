// Surroundings and books made to break a converter: each run must end in time, print at most its
// one line, exit 1 after any failure, write nothing to the error stream, and keep what it wrote.
// Books whose outcome is known to the byte are in book_cases.h, which the walk's test runs too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "book_builder.h"
#include "run_case.h"

namespace varline {
namespace {

using namespace testing;

// Opening a pipe without a writer can block for ever, and /dev/zero has no end to read to, so a
// hang is one of the failures these cases look for.
constexpr std::chrono::seconds QUICKLY(10);

// Bytes from a fixed seed, so that a failure can be run again.
std::function<void(const fs::path&)> random_book(std::size_t size, unsigned seed) {
    // Size and seed are captured by value because the lambda runs long after random_book has
    // returned.
    return [size, seed](const fs::path& dir) {
        // The standard fixes the sequence mt19937 gives for a seed, so a case has the same bytes
        // on every platform.
        std::mt19937 bits(seed);
        std::string bytes(size, '\0');
        // Keeps the low 8 bits of each 32-bit number, so every byte value from 0 to 255 can occur.
        for (char& byte : bytes) byte = static_cast<char>(bits() & 0xFF);
        write_text(dir / "book.abk", bytes);
    };
}

const run_case HOSTILE_CASES[] = {
    {"sparse book past 2^31 bytes with a real tree at entry 900",
     [](const fs::path& dir) {
         // Entry 901 answers 900 and has 902 as its alternative, so the tree holds two games: e2e4
         // c7c5, then e2e4 e7e6.
         book_builder()
             .move(900, "e2e4", 901)
             .move(901, "c7c5", NONE, 902)
             .move(902, "e7e6")
             .write((dir / "book.abk").string());
         // Grows the file written just above with zeros, past what a signed 32-bit byte offset can
         // reach. The size is also no multiple of the 28-byte entry: one byte is left over at the
         // end.
         fs::resize_file(dir / "book.abk", (1ull << 31) + 28 * 1000 + 13);
     },
     {"book.abk"},
     "",
     0,
     exactly(game("1.e2e4 c7c5 ") + game("1.e2e4 e7e6 "))},
    {"book path is a pipe that nobody writes to",
     [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0); },
     {"pipe"},
     "Can't read file pipe\n",
     1,
     ABSENT,
     QUICKLY,
     true},
    {"book path is a device that never ends",
     nothing,
     {"/dev/zero"},
     "Can't read file /dev/zero\n",
     1,
     ABSENT,
     QUICKLY,
     true},
    {"the book may be out.pgn itself",
     [](const fs::path& dir) { book_builder().move(900, "c2c4").write((dir / "out.pgn").string()); },
     {"out.pgn"},
     "",
     0,
     exactly(game("1.c2c4 "))},
    {"empty path", nothing, {""}, "Can't open file \n", 1, ABSENT},
    {"path holding printf directives is printed as it is",
     nothing,
     {"%s%n%d%%.abk"},
     "Can't open file %s%n%d%%.abk\n",
     1,
     ABSENT},
    {"book path is a directory",
     [](const fs::path& dir) { fs::create_directory(dir / "books"); },
     {"books"},
     "Can't open file books\n",
     1,
     ABSENT},
    {"book too large for memory or 32-bit indices",
     [](const fs::path& dir) {
         // resize_file fails on a path that does not exist, so an empty file is made first.
         write_text(dir / "huge.abk", "");
         // At 28 bytes an entry this is about 7.1 billion entries, over three times the
         // 2,147,483,647 that a signed 32-bit index can reach.
         fs::resize_file(dir / "huge.abk", 200ull * 1000 * 1000 * 1000);
     },
     {"huge.abk"},
     "Not enough memory to load huge.abk\n",
     1,
     ABSENT},
    {"out.pgn cannot be created",
     [](const fs::path& dir) {
         // A directory that already has the output's name makes opening it for writing fail, while
         // the book itself is good.
         fs::create_directory(dir / "out.pgn");
         book_builder().move(900, "e2e4").write((dir / "book.abk").string());
     },
     {"book.abk"},
     "Can't create file out.pgn\n",
     1,
     UNCHECKED},
    {"out.pgn cannot be written",
     [](const fs::path& dir) {
         // /dev/full can be opened but refuses every write for lack of space, so the failure comes
         // from writing and not from creating the file, and the message differs from the case
         // above.
         fs::create_symlink("/dev/full", dir / "out.pgn");
         book_builder().move(900, "e2e4").write((dir / "book.abk").string());
     },
     {"book.abk"},
     "Error: can't write out.pgn\n",
     1,
     UNCHECKED},
    {"a broken book and an out.pgn that cannot be written: one line, the write's",
     [](const fs::path& dir) {
         fs::create_symlink("/dev/full", dir / "out.pgn");
         // With a sound output this book ends in "Error: out of file", as its answer 5000 lies
         // beyond its last entry, 900. Here both things fail, and only the write's message may be
         // printed.
         book_builder().move(900, "e2e4", 5000).write((dir / "book.abk").string());
     },
     {"book.abk"},
     "Error: can't write out.pgn\n",
     1,
     UNCHECKED},
    {"a message that standard output refuses still fails the run",
     previous_output,
     {"missing.abk"},
     "",
     1,
     UNTOUCHED,
     QUICKLY,
     false,
     "/dev/full"},
    {"usage that standard output refuses fails the run",
     previous_output,
     {},
     "",
     1,
     UNTOUCHED,
     QUICKLY,
     false,
     "/dev/full"},
    {"a complete conversion needs no standard output",
     [](const fs::path& dir) { book_builder().move(900, "e2e4").write((dir / "book.abk").string()); },
     {"book.abk"},
     "",
     0,
     exactly(game("1.e2e4 ")),
     QUICKLY,
     false,
     "/dev/full"},
};

// One suite for two tables, the hand-made cases and the random ones, so both are held to the same
// check.
class HostileInput : public ::testing::TestWithParam<run_case> {};

TEST_P(HostileInput, EndsInTimeWithOneLineAndItsStatus) { check_run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Books, HostileInput, ::testing::ValuesIn(HOSTILE_CASES));

// The first three books are too short to hold entry 900, where the walk starts: 901 entries take
// 901 * 28 = 25,228 bytes, and the third book has 25,227. Their outcome is therefore known
// exactly, the tags alone. From 25,228 bytes on, the walk follows whatever the random links say,
// so only the opening tags and printable text are required.
const run_case RANDOM_CASES[] = {
    {"1 random byte", random_book(1, 1), {"book.abk"}, "Error: out of file\n", 1, exactly(TAGS), QUICKLY},
    {"27 random bytes", random_book(27, 2), {"book.abk"}, "Error: out of file\n", 1, exactly(TAGS), QUICKLY},
    {"900 random entries", random_book(25'227, 3), {"book.abk"}, "Error: out of file\n", 1, exactly(TAGS), QUICKLY},
    {"901 random entries",
     random_book(25'228, 4),
     {"book.abk"},
     ANY_WALK_ERROR,
     STATUS_BY_OUTPUT,
     printable_from(TAGS),
     QUICKLY},
    {"100 KB random",
     random_book(100'000, 5),
     {"book.abk"},
     ANY_WALK_ERROR,
     STATUS_BY_OUTPUT,
     printable_from(TAGS),
     QUICKLY},
    {"1 MB random",
     random_book(1'000'000, 6),
     {"book.abk"},
     ANY_WALK_ERROR,
     STATUS_BY_OUTPUT,
     printable_from(TAGS),
     QUICKLY},
    {"16 MB random",
     random_book(16'000'000, 7),
     {"book.abk"},
     ANY_WALK_ERROR,
     STATUS_BY_OUTPUT,
     printable_from(TAGS),
     QUICKLY},
};

INSTANTIATE_TEST_SUITE_P(RandomBytes, HostileInput, ::testing::ValuesIn(RANDOM_CASES));

// The sanitizers reserve more address space than any limit here leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A book of a million entries as an opening book has them: 16 first moves, 16 answers to each
// and 16 to those, then 240 alternatives closing every line. `scattered`: every entry but the
// first move at a place of its own, as a book written in no particular order has them, which the
// tool walks on several threads.
void write_fanned_book(const fs::path& path, bool scattered) {
    const int fans[] = {16, 16, 16, 240};
    constexpr std::int32_t ENTRIES = 16 + 16 * 16 + 16 * 16 * 16 + 16 * 16 * 16 * 240;
    std::vector<std::int32_t> place(ENTRIES);
    std::iota(place.begin(), place.end(), 900);
    if (scattered) std::shuffle(place.begin() + 1, place.end(), std::mt19937(35));
    book_builder book;
    book.resize((900 + static_cast<std::size_t>(ENTRIES)) * abk::ENTRY_BYTES);
    // The entries in the walk's order: each depth's list, then the lists under each of its moves.
    std::int32_t next = 0;
    const auto grow = [&](const auto& self, int depth) -> void {
        const std::int32_t first = next;
        next += fans[depth];
        std::vector<std::int32_t> answers(static_cast<std::size_t>(fans[depth]), NONE);
        for (int i = 0; i < fans[depth]; ++i) {
            if (depth + 1 < 4) {
                answers[static_cast<std::size_t>(i)] = next;
                self(self, depth + 1);
            }
        }
        for (int i = 0; i < fans[depth]; ++i) {
            const std::int32_t at = first + i;
            const std::int32_t answer = answers[static_cast<std::size_t>(i)];
            book.entry(place[static_cast<std::size_t>(at)], static_cast<std::uint8_t>(at % 64),
                       static_cast<std::uint8_t>((at / 64) % 64),
                       answer == NONE ? NONE : place[static_cast<std::size_t>(answer)],
                       i + 1 < fans[depth] ? place[static_cast<std::size_t>(at + 1)] : NONE);
        }
    };
    grow(grow, 0);
    book.write(path.string());
}

// What a run under an address-space limit did, and where it was.
struct limited_run {
    std::size_t limit;
    run_record run;
};

// Runs the tool on `book.abk` in `dir` under address-space limits from the book's size up, in
// steps of an eighth of a MiB, until it converts: the first limit that does.
std::size_t least_converting_limit(const fs::path& dir, std::vector<limited_run>& runs) {
    const std::size_t book_size = fs::file_size(dir / "book.abk");
    for (std::size_t limit = book_size;; limit += 128 * 1024) {
        const run_record run = run_varline(dir, {"book.abk"}, std::chrono::seconds(60), nullptr, limit);
        runs.push_back({limit, run});
        if (run.exit_status != 1 || limit > book_size + (std::size_t{256} << 20)) return limit;
    }
}

// Memory that runs out after the load ends the run with the one line that says so, status 1 and
// nothing on the error stream, at every limit below the one the book converts under; and the
// same tree scattered, which the tool walks on several threads when it can, converts under the
// same limit: with no thread to be had, it frees what the spread walk held before the one walk
// takes over.
TEST(HostileInput, MemoryThatRunsOutIsOneLineAtEveryLimit) {
    if (SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
    if (tool_command().size() > 1) GTEST_SKIP() << "the limit would bind the emulator, not the tool";
    std::size_t converting[2] = {};
    std::string text[2];
    for (const bool scattered : {false, true}) {
        SCOPED_TRACE(scattered ? "scattered" : "in walking order");
        temp_dir dir;
        write_fanned_book(dir.path() / "book.abk", scattered);
        std::vector<limited_run> runs;
        converting[scattered] = least_converting_limit(dir.path(), runs);
        bool walk_refused = false;
        for (const limited_run& limited : runs) {
            SCOPED_TRACE(limited.limit);
            const run_record& run = limited.run;
            EXPECT_EQ(run.error_output, "");
            if (&limited == &runs.back()) {
                EXPECT_EQ(run.exit_status, 0) << run.standard_output;
                EXPECT_EQ(run.standard_output, "");
            } else {
                walk_refused = walk_refused || run.standard_output == "Not enough memory to walk the book\n";
                EXPECT_TRUE(run.standard_output == "Not enough memory to load book.abk\n" ||
                            run.standard_output == "Not enough memory to walk the book\n")
                    << run.standard_output;
            }
        }
        EXPECT_TRUE(walk_refused) << "no limit let the load through and stopped the walk";
        text[scattered] = read_file(dir.path() / "out.pgn");
    }
    EXPECT_EQ(converting[1], converting[0]);
    EXPECT_TRUE(text[1] == text[0]) << "the scattered book's text differs";
    EXPECT_EQ(std::count(text[0].begin(), text[0].end(), '*'), 16 * 16 * 16 * 240 * 2);
}

}  // namespace
}  // namespace varline
