// The book's own figures as the explorer shows them (web/move_figures.js), under node's own
// test runner:
//
//   node --test web/test/move_figures_test.mjs
import assert from "node:assert/strict";
import { test } from "node:test";
import { figuresAcross, figuresShown } from "../move_figures.js";

const INT32_MAX = 2 ** 31 - 1;
const INT32_MIN = -(2 ** 31);

test("figures as stored: drawn, whether the book has them, whether they add up, the bar's shares", () => {
  const CASES = [
    { name: "none", figures: {}, drawn: 0, has: false, addsUp: true, shares: null },
    {
      name: "ordinary",
      figures: { priority: 17, games: 1000, won: 420, lost: 310 },
      drawn: 270,
      has: true,
      addsUp: true,
      shares: { won: 0.42, drawn: 0.27, lost: 0.31 },
    },
    {
      name: "all drawn",
      figures: { games: 12 },
      drawn: 12,
      has: true,
      addsUp: true,
      shares: { won: 0, drawn: 1, lost: 0 },
    },
    { name: "a priority alone", figures: { priority: 255 }, drawn: 0, has: true, addsUp: true, shares: null },
    {
      name: "won and lost past the games",
      figures: { games: 10, won: 8, lost: 5 },
      drawn: -3,
      has: true,
      addsUp: false,
      shares: null,
    },
    { name: "negative games", figures: { games: -1 }, drawn: -1, has: true, addsUp: false, shares: null },
    {
      name: "negative won",
      figures: { games: 10, won: -4, lost: 2 },
      drawn: 12,
      has: true,
      addsUp: false,
      shares: null,
    },
    { name: "lost alone", figures: { lost: 3 }, drawn: -3, has: true, addsUp: false, shares: null },
    {
      name: "the largest counts",
      figures: { games: INT32_MAX, won: INT32_MAX, lost: INT32_MAX },
      drawn: -INT32_MAX,
      has: true,
      addsUp: false,
      shares: null,
    },
    {
      name: "the smallest counts",
      figures: { games: INT32_MIN, won: INT32_MAX, lost: INT32_MAX },
      drawn: INT32_MIN - 2 * INT32_MAX,
      has: true,
      addsUp: false,
      shares: null,
    },
    {
      name: "the largest games, every one won",
      figures: { games: INT32_MAX, won: INT32_MAX },
      drawn: 0,
      has: true,
      addsUp: true,
      shares: { won: 1, drawn: 0, lost: 0 },
    },
  ];
  for (const { name, figures, drawn, has, addsUp, shares } of CASES) {
    const shown = figuresShown(figures);
    assert.deepEqual([shown.drawn, shown.has, shown.addsUp], [drawn, has, addsUp], name);
    assert.equal(Number.isSafeInteger(shown.drawn), true, name);
    if (shares === null) {
      assert.equal(shown.shares, null, name);
    } else {
      for (const part of ["won", "drawn", "lost"]) assert.ok(Math.abs(shown.shares[part] - shares[part]) < 1e-12, name);
      assert.ok(Math.abs(shown.shares.won + shown.shares.drawn + shown.shares.lost - 1) < 1e-12, name);
    }
  }
});

test("figures across places: one place's where they agree, each figure's range where they differ", () => {
  const CASES = [
    { name: "none kept anywhere", lowest: null, highest: null, differ: false, has: false },
    {
      name: "the same in every place",
      lowest: { priority: 5, games: 10, won: 4, lost: 2 },
      highest: { priority: 5, games: 10, won: 4, lost: 2 },
      differ: false,
      has: true,
    },
    {
      name: "the priority alone differs",
      lowest: { priority: 5, games: 10, won: 4, lost: 2 },
      highest: { priority: 7, games: 10, won: 4, lost: 2 },
      differ: true,
      ranges: { priority: [5, 7], games: [10, 10], won: [4, 4], lost: [2, 2] },
    },
    {
      name: "a place that keeps none beside one that does",
      lowest: { priority: 0, games: 0, won: 0, lost: 0 },
      highest: { priority: 3, games: 8, won: 1, lost: 1 },
      differ: true,
      ranges: { priority: [0, 3], games: [0, 8], won: [0, 1], lost: [0, 1] },
    },
  ];
  for (const { name, lowest, highest, differ, has = true, ranges } of CASES) {
    const across = figuresAcross(lowest, highest);
    assert.equal(across.differ, differ, name);
    assert.equal(across.has, has, name);
    if (differ) assert.deepEqual(across.ranges, ranges, name);
    else assert.deepEqual({ ...across, differ: undefined }, { ...figuresShown(lowest ?? {}), differ: undefined }, name);
  }
});
