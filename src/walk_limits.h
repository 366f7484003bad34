// The walk's limits, in a header of their own so that the PGN text can size its movetext by
// them without including the walk, which writes through it.
#pragma once

namespace varline {

// The most moves one game holds (plies 0..999): the walk refuses deeper lines.
constexpr int MAX_PLIES = 1000;

}  // namespace varline
