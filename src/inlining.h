// What the walks run once an entry or a piece of text: inlined in each, whatever the compiler
// would weigh. Left to it, the choice for the one walk changes with the other walks: the entry's
// reading and the look-ahead left its loop (a tenth of its time), and text_output's append, a
// copy of a few bytes of known length, was called (a tenth of a bushy book's instructions).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VARLINE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VARLINE_ALWAYS_INLINE inline
#endif
