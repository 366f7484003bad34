/*
 * Checks how pgn_output breaks movetext lines and numbers moves, resuming at a chosen column.
 */
#include "pgn_output.h"

#include <gtest/gtest.h>

#include <string>

#include "book_builder.h"

namespace varline {
namespace {

using testing::TAGS;

constexpr std::uint8_t E2 = 12, E4 = 28;

TEST(WriteMove, WrapsOnlyPastColumn80) {
    string_sink sink;
    pgn_output output(sink);
    output.write_tag_block();
    output.resume_movetext({0, 80});
    output.write_move(1, {E2, E4, 0});
    // Column 80 is not yet past the limit, so five characters land there; 85 then forces the
    // break.
    EXPECT_EQ(output.column_count(), 85);
    output.write_move(2, {E2, E4, 0});
    EXPECT_EQ(output.column_count(), 8);
    output.write_move(2 * 1233, {E2, E4, 0});  // past any walk's depth: still written in full
    output.finish();
    EXPECT_EQ(sink.text(), TAGS + "e2e4 \n2.e2e4 1234.e2e4 ");
}

}  // namespace
}  // namespace varline
