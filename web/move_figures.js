// The book's own figures for a move, as the explorer shows them, and the orders of the moves at a
// position. No DOM.
//
// Each entry of an ABK book may keep, beside its move, how strongly the book's author offers it
// (its priority, 0..255) and the games it was played in, won and lost (signed 32-bit counts).
// They are the author's numbers, not facts: a book may give more won and lost than games, or a
// count below zero. They are shown as stored, and said not to add up where they do not.

// What the explorer shows of `figures` ({ priority, games, won, lost }, each a number as stored):
//   has      the book keeps figures for the move (one of them is not zero)
//   addsUp   none is negative and the won and lost are within the games
//   drawn    games - won - lost (exact: the counts are 32-bit, so their sums are safe integers)
//   shares   the parts of the games won, drawn and lost, each 0..1, summing to 1; null where they
//            do not add up or there are no games, so that nothing is divided by zero
export function figuresShown({ priority = 0, games = 0, won = 0, lost = 0 } = {}) {
  const drawn = games - won - lost;
  const has = priority !== 0 || games !== 0 || won !== 0 || lost !== 0;
  const addsUp = won >= 0 && lost >= 0 && games >= 0 && won + lost <= games;
  const shares = addsUp && games > 0 ? { won: won / games, drawn: drawn / games, lost: lost / games } : null;
  return { priority, games, won, lost, drawn, has, addsUp, shares };
}

// The orders the user may list a position's moves in, each the most first and the book's order
// among equals (the worker ranks them): by the lines through each, by the book's priority, by the
// games the book gives.
export const MOVE_ORDERS = Object.freeze(["lines", "priority", "games"]);

const FIGURE_NAMES = ["priority", "games", "won", "lost"];

// The book's figures of a move that several places of a position have (the moves everywhere):
// `lowest` and `highest` of each as stored over those places (null where none keeps any). Where
// every place stores the same, they are one place's (figuresShown) with `differ` false; where
// they differ, `differ` is true and `ranges` holds each figure's [lowest, highest], with no bar
// nor drawn games, which are a place's own.
export function figuresAcross(lowest, highest = lowest) {
  const low = figuresShown(lowest ?? {});
  const high = figuresShown(highest ?? {});
  const differ = FIGURE_NAMES.some((name) => low[name] !== high[name]);
  if (!differ) return { ...low, differ };
  return { has: true, differ, ranges: Object.fromEntries(FIGURE_NAMES.map((name) => [name, [low[name], high[name]]])) };
}
