#include "text_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "filling_disk_sink.h"

namespace varline {
namespace {

using testing::filling_disk_sink;

// About 3.5 MB in pieces of the sizes PGN text comes in, from a one-byte line end to a movetext
// of several hundred bytes, with bytes that differ from piece to piece so that a piece stored
// twice, dropped or out of order shows.
std::vector<std::string> text_pieces() {
    const std::size_t sizes[] = {89, 27, 1, 3, 640, 2, 150, 99, 100, 101, 7};
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < 32'000; ++i)
        pieces.emplace_back(sizes[i % std::size(sizes)], static_cast<char>('!' + i % 90));
    return pieces;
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

// Buffers smaller than some pieces (one piece straddles several of them), the tool's own, and
// larger than the whole text (the page's: one write at the end).
class WriteModes : public ::testing::TestWithParam<std::tuple<write_mode, std::size_t>> {};

// Whether the buffers are written in turn or by the writer thread, and whatever their size, the
// sink gets the same bytes in the same order, no write larger than a buffer, and nothing once it
// has refused a write.
TEST_P(WriteModes, StoreTheSameTextAndStopAtTheFirstRefusal) {
    const auto [mode, buffer_size] = GetParam();
    const std::vector<std::string> pieces = text_pieces();
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    const std::size_t writes_needed = (whole.size() + buffer_size - 1) / buffer_size;
    for (const refusal_case& c : REFUSAL_CASES) {
        SCOPED_TRACE(c.name);
        const bool complete = c.writes_accepted >= writes_needed;
        filling_disk_sink sink(c.writes_accepted);
        text_output output(sink, mode, buffer_size);
        for (const std::string& piece : pieces) output.append(piece.data(), piece.size());
        EXPECT_EQ(output.finish(), complete);
        EXPECT_EQ(output.failed(), !complete);
        EXPECT_LE(sink.longest_write(), buffer_size);
        EXPECT_EQ(sink.stored(), whole.substr(0, sink.stored().size()));
        if (complete) {
            EXPECT_EQ(sink.stored(), whole);
        } else {
            EXPECT_EQ(sink.writes_offered(), c.writes_accepted + 1);
            EXPECT_LT(sink.stored().size(), whole.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InTurnAndOverlapped, WriteModes,
                         ::testing::Combine(::testing::Values(write_mode::in_turn, write_mode::overlapped),
                                            ::testing::Values(std::size_t{100}, OUTPUT_BUFFER_SIZE,
                                                              std::size_t{8} << 20)));

}  // namespace
}  // namespace varline
