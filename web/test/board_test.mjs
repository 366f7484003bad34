// The explorer's board and view, under node's own test runner:
//
//   node --test web/test/board_test.mjs      (or node web/test/board_test.mjs: 77 when skipped)
//
// The board's positions against chess.js's for every game of the sample's out.pgn and for a
// table of the moves the book's rules single out.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { START_PLACEMENT, fromPlacement, movetextOf, placementOf, playMove, startPosition } from "../board.js";

let Chess;
try {
  ({ Chess } = await import("chess.js"));
} catch {
  console.log("chess.js is not installed (npm ci in web/): skipped");
  process.exit(77);
}

const WEB = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const SOURCE = path.dirname(WEB);

// The games of an out.pgn, each as its list of moves ("e2e4", "e7e8Q").
function gamesOf(pgn) {
  return pgn.split("\n\n[Event ").map((game) => {
    const movetext = game.slice(game.indexOf("\n\n") + 2, game.lastIndexOf("\n*"));
    return { movetext, moves: movetext.split(/\s+/).filter(Boolean).map((token) => token.replace(/^\d+\./, "")) };
  });
}

// The placement chess.js gives after `moves` from `fen`.
function chessPlacement(fen, moves) {
  const chess = fen ? new Chess(fen) : new Chess();
  for (const move of moves) {
    chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
  }
  return chess.fen().split(" ")[0];
}

// The board's positions after each of `moves` in turn.
function positionsAfter(moves, from = startPosition()) {
  const positions = [];
  let position = from;
  for (const move of moves) positions.push((position = playMove(position, typeof move === "string" ? { move } : move)));
  return positions;
}

describe("the board's positions", () => {
  const sample = gamesOf(fs.readFileSync(path.join(SOURCE, "data", "sample.pgn"), "utf8"));

  test("the start position", () => {
    assert.equal(placementOf(startPosition()), new Chess().fen().split(" ")[0]);
    assert.equal(START_PLACEMENT, new Chess().fen().split(" ")[0]);
  });

  test("every game of the sample, at every ply, gives chess.js's placement", () => {
    // The sample's lines go well past six moves; the check must reach them.
    assert.ok(sample.length > 1000 && sample.filter(({ moves }) => moves.length >= 12).length > 500);
    for (const { moves } of sample) {
      const chess = new Chess();
      positionsAfter(moves).forEach((position, ply) => {
        const move = moves[ply];
        chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
        assert.equal(placementOf(position), chess.fen().split(" ")[0], `${moves.slice(0, ply + 1).join(" ")}`);
      });
    }
  });

  test("the moves so far are written as out.pgn writes them", () => {
    for (const { movetext, moves } of sample) {
      assert.equal(movetextOf(moves.map((move) => ({ move }))), movetext.trim().replace(/\s+/g, " "));
    }
  });

  test("a silent entry takes its ply and writes nothing", () => {
    const silent = { move: "", silent: true };
    assert.equal(movetextOf([{ move: "e2e4" }, silent, { move: "g1f3" }]), "1.e2e4 2.g1f3");
    assert.equal(movetextOf([silent, { move: "e7e5" }, { move: "g1f3" }]), "e7e5 2.g1f3");
  });

  // Moves the book's rules single out, from the start position or from `fen`: either chess.js's
  // placement (`chess`), or a position the board does not show, saying why (`unshown`).
  const CASES = [
    { name: "White castles king's side", moves: "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1", chess: true },
    { name: "Black castles king's side", moves: "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8", chess: true },
    { name: "both castle queen's side", moves: "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8", chess: true },
    { name: "White takes en passant", moves: "e2e4 a7a6 e4e5 d7d5 e5d6", chess: true },
    { name: "Black takes en passant", moves: "a2a3 e7e5 a3a4 e5e4 d2d4 e4d3", chess: true },
    ...["Q", "R", "B", "N"].flatMap((letter) => [
      { name: `White promotes to ${letter}`, fen: "4k3/P7/8/8/8/8/p7/4K3 w - - 0 1", moves: `a7a8${letter}`, chess: true },
      // out.pgn writes Black's promotions with the same upper-case letters.
      { name: `Black promotes to ${letter}`, fen: "4k3/P7/8/8/8/8/p7/4K3 b - - 0 1", moves: `a2a1${letter}`, chess: true },
      { name: `White promotes to ${letter} taking`, fen: "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", moves: `a7b8${letter}`, chess: true },
    ]),
    { name: "a silent entry", moves: [{ move: "", silent: true }], unshown: /writes no move/ },
    { name: "a silent entry's squares", moves: [{ move: "a32h32", silent: true }], unshown: /writes no move/ },
    { name: "a square on rank 9", moves: "a9a8", unshown: /a9, past the eighth rank/ },
    { name: "a move onto rank 9", moves: "e2e9", unshown: /e9, past the eighth rank/ },
    { name: "a square on rank 32", moves: "h32e2", unshown: /h32, past the eighth rank/ },
    { name: "an empty origin square", moves: "e3e4", unshown: /e3, where there is no piece/ },
    { name: "an empty origin square later in a line", moves: "e2e4 e7e5 e2e3", unshown: /e2, where there is no piece/ },
    { name: "a text that is no move", moves: "e2", unshown: /not a move the board can read/ },
    { name: "a king moving two files from elsewhere", fen: "4k3/8/8/8/3K4/8/8/8 w - - 0 1", moves: "d4f4",
      unshown: /castles only by/ },
    { name: "castling with no rook", fen: "4k3/8/8/8/8/8/8/4K3 w - - 0 1", moves: "e1g1", unshown: /no white rook on h1/ },
    { name: "castling with the other side's rook", fen: "4k3/8/8/8/8/8/8/r3K3 w - - 0 1", moves: "e1c1",
      unshown: /no white rook on a1/ },
    { name: "castling through pieces", moves: "e1g1", unshown: /between the king and the rook/ },
    { name: "en passant with nothing to take", fen: "4k3/8/8/4P3/8/8/8/4K3 w - - 0 1", moves: "e5d6",
      unshown: /no black pawn on d5/ },
    { name: "a pawn on the last rank without a letter", fen: "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", moves: "a7a8",
      unshown: /without a promotion letter/ },
  ];
  for (const { name, fen, moves, chess, unshown } of CASES) {
    test(name, () => {
      const list = typeof moves === "string" ? moves.split(" ") : moves;
      const from = fen ? fromPlacement(fen.split(" ")[0]) : startPosition();
      const last = positionsAfter(list, from).at(-1);
      if (chess) {
        assert.equal(placementOf(last), chessPlacement(fen, list));
      } else {
        assert.equal(last.shown, false);
        assert.equal(placementOf(last), null);
        assert.match(last.reason, unshown);
        // Later positions on the line are not shown either, whatever the moves.
        const later = playMove(playMove(last, { move: "e7e5" }), { move: "g1f3" });
        assert.equal(later.shown, false);
        assert.match(later.reason, /either/);
      }
    });
  }

  test("a position stays as it was once a move is played from it", () => {
    const start = startPosition();
    const lost = playMove(start, { move: "e3e4" });
    assert.equal(lost.shown, false);
    assert.equal(placementOf(start), START_PLACEMENT);
    assert.equal(placementOf(playMove(start, { move: "e2e4" })), chessPlacement(null, ["e2e4"]));
  });
});
