/*
 * Checks how a binary opening book is decoded from fixed 28-byte entries and how loading one from
 * disk succeeds or fails. The first tests feed single byte codes to the free helper functions. The
 * next ones assemble entries in memory with book_builder and read them back through book_image,
 * with no file involved. The fixture tests at the end go through load_book_image on real paths,
 * where the status tells whether the image came from the file.
 */
#include "book_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "book_builder.h"
#include "temp_dir.h"

namespace varline {
namespace {

using testing::book_builder;

// The low three bits pick the file a to h, and the remaining five bits count ranks from 1 to 32.
// Code 100 is 12 * 8 + 4, hence file e on rank 13. Ranks past 8 are still spelled out rather than
// rejected.
TEST(SquareText, DecodesFileFromLowBitsAndRankFromTheRest) {
    const struct {
        std::uint8_t code;
        const char* text;
    } cases[] = {
        {0, "a1"},  {7, "h1"},  {8, "a2"},    {12, "e2"},   {28, "e4"},   {52, "e7"},
        {63, "h8"}, {64, "a9"}, {100, "e13"}, {248, "a32"}, {255, "h32"},
    };
    // The cast makes a failure print a number, since a uint8_t would be streamed as a character.
    for (const auto& c : cases) EXPECT_EQ(square_text(c.code), c.text) << int(c.code);
}

// The byte is read as signed and its sign is dropped: 255 is -1 and gives R just as 1 does, while
// 251 is -5 and has no letter.
TEST(PromotionLetter, KnowsRookKnightBishopQueenInBothSigns) {
    const struct {
        std::uint8_t code;
        char letter;
    } cases[] = {
        {0, '\0'},  {1, 'R'},   {2, 'N'},  {3, 'B'},    {4, 'Q'},    {255, 'R'},  {254, 'N'},
        {253, 'B'}, {252, 'Q'}, {5, '\0'}, {127, '\0'}, {128, '\0'}, {251, '\0'},
    };
    for (const auto& c : cases) EXPECT_EQ(promotion_letter(c.code), c.letter) << int(c.code);
}

// Rank 32 covers codes 248 to 255. Code 247 is h31, one below the range, and a single square
// inside it is not enough.
TEST(IsSilent, NeedsBothSquaresAtRank32) {
    const struct {
        std::uint8_t from, to;
        bool silent;
    } cases[] = {
        {248, 250, true}, {255, 255, true},  {248, 248, true}, {255, 12, false},
        {12, 255, false}, {247, 255, false}, {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_silent(book_move{c.from, c.to, 0}), c.silent) << int(c.from) << " " << int(c.to);
}

TEST(BookImage, DecodesFieldsLittleEndianAndSigned) {
    const book_image image =
        book_builder().entry(0, 12, 28, 0x01020304, -2, 4).entry(1, 255, 0, 0, 0x7FFFFFFF, 254).image();
    // An assertion rather than an expectation, so the test stops before reading entries that are
    // not there.
    ASSERT_EQ(image.entry_count(), 2u);
    const book_entry first = image.entry_at(0);
    EXPECT_EQ(first.from_square, 12);
    EXPECT_EQ(first.to_square, 28);
    EXPECT_EQ(first.promotion, 4);
    // All four bytes differ, so reading them in the opposite order would give 0x04030201 and fail.
    EXPECT_EQ(first.first_child, 0x01020304);
    // Negative links come back unchanged, so a caller has to check a link before following it.
    EXPECT_EQ(first.next_sibling, -2);
    const book_entry second = image.entry_at(1);
    EXPECT_EQ(second.from_square, 255);
    EXPECT_EQ(second.promotion, 254);
    EXPECT_EQ(second.first_child, 0);
    EXPECT_EQ(second.next_sibling, 0x7FFFFFFF);
    // The single-link accessors must agree with the fully decoded entry.
    EXPECT_EQ(image.first_child(0), first.first_child);
    EXPECT_EQ(image.next_sibling(1), second.next_sibling);
}

// Decoding never rejects a figure; judging it is left to the two predicates. A nonzero priority or
// lone lost count is enough for has_figures. For adds_up, no count may be negative and won plus
// lost may not exceed games: -4 and 2 sum to less than 10, yet fail. The extreme rows guard
// against 32-bit overflow, as INT32_MAX twice would wrap to -2 and seem to fit.
TEST(BookFigures, DecodeAsStoredWhateverTheirValues) {
    const struct {
        const char* name;
        std::uint8_t priority;
        std::int32_t games, won, lost;
        bool has_figures, adds_up;
    } cases[] = {
        {"none", 0, 0, 0, 0, false, true},
        {"ordinary", 17, 1000, 420, 310, true, true},
        {"all drawn", 1, 12, 0, 0, true, true},
        {"a priority alone", 255, 0, 0, 0, true, true},
        {"every game won", 0, 0x01020304, 0x01020304, 0, true, true},
        {"won and lost past the games", 9, 10, 8, 5, true, false},
        {"negative games", 0, -1, 0, 0, true, false},
        {"negative won", 0, 10, -4, 2, true, false},
        {"negative lost", 0, 10, 2, -4, true, false},
        {"lost alone", 0, 0, 0, 3, true, false},
        {"the largest counts", 128, INT32_MAX, INT32_MAX, INT32_MAX, true, false},
        {"the largest games, none won or lost", 0, INT32_MAX, 0, 0, true, true},
        {"the smallest counts", 0, INT32_MIN, INT32_MAX, INT32_MAX, true, false},
        {"the largest games less the smallest won and lost", 0, INT32_MAX, INT32_MIN, INT32_MIN, true, false},
    };
    for (const auto& c : cases) {
        // Neighbours whose bytes differ, and the field at 16 full, so that a figure read from
        // the wrong offset cannot pass.
        const book_image image = book_builder()
                                     .entry(0, 12, 28, 901, -1, 4)
                                     .figures(0, c.priority, c.games, c.won, c.lost, 0xA5A5A5A5)
                                     .entry(1, 52, 36, 0x7F7F7F7F, 0x7E7E7E7E)
                                     .figures(1, 0x5A, 0x11223344, 0x55667788, -0x66554434, 0xFFFFFFFF)
                                     .image();
        const book_figures figures = image.figures_at(0);
        EXPECT_EQ(figures.priority, c.priority) << c.name;
        EXPECT_EQ(figures.games, c.games) << c.name;
        EXPECT_EQ(figures.won, c.won) << c.name;
        EXPECT_EQ(figures.lost, c.lost) << c.name;
        EXPECT_EQ(figures.has_figures(), c.has_figures) << c.name;
        EXPECT_EQ(figures.adds_up(), c.adds_up) << c.name;
        // The figures leave the move and the links as they were.
        const book_entry entry = image.entry_at(0);
        EXPECT_EQ(entry.move().from_square, 12) << c.name;
        EXPECT_EQ(entry.promotion, 4) << c.name;
        EXPECT_EQ(entry.first_child, 901) << c.name;
        EXPECT_EQ(entry.next_sibling, -1) << c.name;
    }
}

TEST(BookImage, ValidIndicesAreThoseBelowEntryCount) {
    // Writing entry 4 into an empty builder extends it to five entries, so the count follows the
    // highest index written.
    const book_image image = book_builder().entry(4, 0, 0).image();
    ASSERT_EQ(image.entry_count(), 5u);
    EXPECT_TRUE(image.is_valid_index(0));
    EXPECT_TRUE(image.is_valid_index(4));
    EXPECT_FALSE(image.is_valid_index(5));
    EXPECT_FALSE(image.is_valid_index(-1));
    EXPECT_FALSE(image.is_valid_index(INT32_MIN));
    EXPECT_FALSE(book_image().is_valid_index(0));
}

class LoadBookImage : public ::testing::Test {
protected:
    testing::temp_dir dir;
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(LoadBookImage, CountsWholeEntriesAndIgnoresTrailingBytes) {
    const struct {
        std::size_t size;
        std::uint32_t entries;
    } cases[] = {
        {0, 0}, {27, 0}, {28, 1}, {55, 1}, {25'227, 900}, {25'228, 901}, {25'228 + 27, 901},
    };
    // The resize comes after the entry because writing an entry grows the buffer; at size 27 the
    // only entry is cut short and no longer counts.
    for (const auto& c : cases) {
        book_builder().entry(0, 12, 28).resize(c.size).write(path("book.abk"));
        const load_result loaded = load_book_image(path("book.abk"));
        // A file too short for one entry, even an empty one, still loads and simply holds no
        // entries.
        ASSERT_EQ(loaded.status, load_status::loaded) << c.size;
        EXPECT_EQ(loaded.image.entry_count(), c.entries) << c.size;
        if (c.entries != 0) {
            EXPECT_EQ(loaded.image.entry_at(0).to_square, 28);
        }
    }
}

TEST_F(LoadBookImage, ReportsWhatKeptTheBookFromMemory) {
    std::filesystem::create_directory(path("folder"));
    // Asserted because without the pipe the load would fail for a different reason, a path that
    // does not exist.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    std::ofstream(path("locked")) << "x";
    std::filesystem::permissions(path("locked"), std::filesystem::perms::none);
    // Sparse: too many entries for 32-bit indices, yet no disk space used.
    std::ofstream(path("huge.abk")).close();
    // At 28 bytes each this makes about 7.1 billion entries, against an INT32_MAX of about 2.1
    // billion. The ull suffix keeps the product from overflowing int, and resize_file needs the
    // file created just before.
    std::filesystem::resize_file(path("huge.abk"), 200ull * 1000 * 1000 * 1000);

    const struct {
        std::string name;
        load_status status;
    } cases[] = {
        {"missing.abk", load_status::cannot_open},
        {"folder", load_status::cannot_open},
        {"huge.abk", load_status::out_of_memory},
    };
    for (const auto& c : cases) EXPECT_EQ(load_book_image(path(c.name)).status, c.status) << c.name;
    // Passed without path(), which would turn an empty name into the temporary directory itself.
    EXPECT_EQ(load_book_image("").status, load_status::cannot_open);
    if (geteuid() != 0) {  // root reads every file
        EXPECT_EQ(load_book_image(path("locked")).status, load_status::cannot_open);
    }

    // Nobody writes to the pipe: opening it would wait forever, so it must not be opened at all.
    EXPECT_EQ(load_book_image(path("pipe")).status, load_status::cannot_read);
    // A device that never reaches end of file, so reading it to the end would not finish.
    EXPECT_EQ(load_book_image("/dev/zero").status, load_status::cannot_read);
}

}  // namespace
}  // namespace varline
