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
        if (writes_left_ == 0) return false;
        --writes_left_;
        stored_.append(text, length);
        return true;
    }
    const std::string& stored() const { return stored_; }
    std::size_t writes_offered() const { return writes_offered_; }

private:
    std::size_t writes_left_;
    std::size_t writes_offered_ = 0;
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
    walk_status status;
};

const refusal_case REFUSAL_CASES[] = {
    {"a disk that takes everything", SIZE_MAX, walk_status::complete},
    {"a disk that is full from the start", 0, walk_status::write_failed},
    {"a disk that fills after two buffers", 2, walk_status::write_failed},
};

class WriteModes : public ::testing::TestWithParam<write_mode> {};

// Whether the buffers are written in turn or by the writer thread, the sink gets the same bytes
// in the same order, and nothing once it has refused a write.
TEST_P(WriteModes, StoreTheSameTextAndStopAtTheFirstRefusal) {
    const book_image book = wide_book();
    string_sink whole;
    {
        pgn_output output(whole);
        ASSERT_EQ(walk_book_lines(book, output).status, walk_status::complete);
        ASSERT_TRUE(output.finish());
    }
    for (const refusal_case& c : REFUSAL_CASES) {
        SCOPED_TRACE(c.name);
        filling_disk_sink sink(c.writes_accepted);
        pgn_output output(sink, GetParam());
        EXPECT_EQ(walk_book_lines(book, output).status, c.status);
        EXPECT_EQ(output.finish(), c.status == walk_status::complete);
        EXPECT_EQ(sink.stored(), whole.text().substr(0, sink.stored().size()));
        if (c.status == walk_status::complete) {
            EXPECT_EQ(sink.stored(), whole.text());
        } else {
            EXPECT_EQ(sink.writes_offered(), c.writes_accepted + 1);
            EXPECT_LT(sink.stored().size(), whole.text().size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InTurnAndOverlapped, WriteModes,
                         ::testing::Values(write_mode::in_turn, write_mode::overlapped));

}  // namespace
}  // namespace varline
