#include "pgn_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "book_builder.h"
#include "line_walk.h"

namespace varline {
namespace {

using testing::book_builder;
using testing::NONE;
using testing::TAGS;

constexpr std::uint8_t E2 = 12, E4 = 28;

TEST(WriteMove, WrapsOnlyPastColumn80) {
    string_sink sink;
    pgn_output output(sink);
    write_tag_block(output);
    output.resume_movetext({0, 80});
    write_move(output, 1, {E2, E4, 0});
    EXPECT_EQ(output.column_count(), 85);
    write_move(output, 2, {E2, E4, 0});
    EXPECT_EQ(output.column_count(), 8);
    write_move(output, 2 * 1233, {E2, E4, 0});  // past any walk's depth: still written in full
    output.finish();
    EXPECT_EQ(sink.text(), TAGS + "e2e4 \n2.e2e4 1234.e2e4 ");
}

// Takes `writes_accepted` writes, then refuses every one, like a disk that fills up; keeps what
// it took, and counts what it was offered.
class filling_disk_sink final : public text_sink {
public:
    explicit filling_disk_sink(std::size_t writes_accepted) : writes_left_(writes_accepted) {}
    bool write(const char* text, std::size_t length) override {
        ++writes_offered_;
        longest_write_ = std::max(longest_write_, length);
        if (writes_left_ == 0) return false;
        --writes_left_;
        stored_.append(text, length);
        return true;
    }
    const std::string& stored() const { return stored_; }
    std::size_t writes_offered() const { return writes_offered_; }
    std::size_t longest_write() const { return longest_write_; }

private:
    std::size_t writes_left_;
    std::size_t writes_offered_ = 0;
    std::size_t longest_write_ = 0;
    std::string stored_;
};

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
    std::size_t writes_accepted;
};

const refusal_case REFUSAL_CASES[] = {
    {"a disk that takes everything", SIZE_MAX},
    {"a disk that is full from the start", 0},
    {"a disk that fills after two buffers", 2},
};

// Buffers smaller than a game (a tag block straddles two of them), the tool's own, and larger
// than the whole text (the page's: one write at the end).
class WriteModes : public ::testing::TestWithParam<std::tuple<write_mode, std::size_t>> {};

// Whether the buffers are written in turn or by the writer thread, and whatever their size, the
// sink gets the same bytes in the same order, no write larger than a buffer, and nothing once it
// has refused a write.
TEST_P(WriteModes, StoreTheSameTextAndStopAtTheFirstRefusal) {
    const auto [mode, buffer_size] = GetParam();
    const book_image book = wide_book();
    string_sink whole;
    {
        pgn_output output(whole);
        ASSERT_EQ(walk_book_lines(book, output).status, walk_status::complete);
        ASSERT_TRUE(output.finish());
    }
    const std::size_t writes_needed = (whole.text().size() + buffer_size - 1) / buffer_size;
    for (const refusal_case& c : REFUSAL_CASES) {
        SCOPED_TRACE(c.name);
        // The last write comes only with finish(), after the walk has ended.
        const bool refused_in_walk = c.writes_accepted < writes_needed - 1;
        const bool complete = c.writes_accepted >= writes_needed;
        filling_disk_sink sink(c.writes_accepted);
        pgn_output output(sink, mode, buffer_size);
        EXPECT_EQ(walk_book_lines(book, output).status,
                  refused_in_walk ? walk_status::write_failed : walk_status::complete);
        EXPECT_EQ(output.finish(), complete);
        EXPECT_LE(sink.longest_write(), buffer_size);
        EXPECT_EQ(sink.stored(), whole.text().substr(0, sink.stored().size()));
        if (complete) {
            EXPECT_EQ(sink.stored(), whole.text());
        } else {
            EXPECT_EQ(sink.writes_offered(), c.writes_accepted + 1);
            EXPECT_LT(sink.stored().size(), whole.text().size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InTurnAndOverlapped, WriteModes,
                         ::testing::Combine(::testing::Values(write_mode::in_turn, write_mode::overlapped),
                                            ::testing::Values(std::size_t{100}, OUTPUT_BUFFER_SIZE,
                                                              std::size_t{8} << 20)));

}  // namespace
}  // namespace varline
