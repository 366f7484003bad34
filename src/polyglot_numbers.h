// The random numbers whose exclusive or is a position's Polyglot key, in the format's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varline {

constexpr std::size_t POLYGLOT_NUMBER_COUNT = 781;
// Where each group of the numbers starts: a piece of kind k (0..11) on square s is
// PIECE + 64 * k + s; the castling rights, the en passant file and the turn follow.
constexpr std::size_t POLYGLOT_PIECE_OFFSET = 0;
constexpr std::size_t POLYGLOT_CASTLING_OFFSET = 768;
constexpr std::size_t POLYGLOT_EN_PASSANT_OFFSET = 772;
constexpr std::size_t POLYGLOT_TURN_OFFSET = 780;

extern const std::uint64_t POLYGLOT_NUMBERS[POLYGLOT_NUMBER_COUNT];

}  // namespace varline
