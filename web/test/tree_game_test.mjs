// The games under a position as one game with variations (web/tree_game.js), under node's own
// test runner:
//
//   node --test web/test/tree_game_test.mjs      (or node web/test/tree_game_test.mjs: 77 when skipped)
//
// The tree game of the sample's out.pgn, and of games with moves the rules refuse, read back by
// chess.js and by pgn-extract: its lines are exactly the games it was made of. And the cap.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

let Chess;
let tree;
try {
  ({ Chess } = await import("chess.js"));
  tree = await import("../tree_game.js");
} catch (error) {
  if (error.code !== "ERR_MODULE_NOT_FOUND") throw error;
  console.log("chess.js is not installed (npm ci in web/): skipped");
  process.exit(77);
}
const { TREE_MOST_LINES, gamesOfPgn, treeGameOf } = tree;
const { linesByChessJs } = await import("./tree_lines.mjs");

const sourceDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const samplePgn = fs.readFileSync(path.join(sourceDir, "data", "sample.pgn"), "latin1");
const pgnExtract = ["/usr/bin/pgn-extract", "/usr/games/pgn-extract"].find((file) => fs.existsSync(file));

// Games as out.pgn writes them, from lists of moves ("e2e4"; "" a silent entry).
const TAGS = '[Event "?"]\n[Site "?"]\n[Date "????.??.??"]\n[Round "?"]\n[Result "*"]\n[White "?"]\n[Black "?"]\n\n';
const outPgnOf = (games) =>
  games
    .map((moves) => {
      const tokens = moves.flatMap((move, ply) =>
        move === "" ? [] : [ply % 2 === 0 ? `${ply / 2 + 1}.${move}` : move],
      );
      return `${TAGS}${tokens.join(" ")}\n*\n\n`;
    })
    .join("");

const flatLines = (text) =>
  gamesOfPgn(text).map((moves) =>
    moves
      .map(({ move }) => move)
      .filter(Boolean)
      .join(" "),
  );
const sorted = (lines) => [...lines].sort();

test("the sample's tree game holds exactly the sample's games, read back by chess.js", () => {
  const { pgn } = treeGameOf(samplePgn);
  assert.ok(pgn.startsWith(TAGS));
  assert.ok(pgn.split("\n").every((row) => row.length <= 79));
  assert.deepEqual(sorted(linesByChessJs(pgn)), sorted(flatLines(samplePgn)));
  const chess = new Chess();
  chess.loadPgn(pgn); // the main line: the first move of each position, the most lines first
  assert.equal(chess.history()[0], "e4");
});

test(
  "pgn-extract reads the sample's tree game as the sample's games",
  { skip: !pgnExtract && "no pgn-extract" },
  () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tree-game-"));
    try {
      const file = path.join(dir, "tree.pgn");
      fs.writeFileSync(file, treeGameOf(samplePgn).pgn);
      const split = execFileSync(
        pgnExtract,
        ["--splitvariants", "-Wlalg", "-s", "--nomovenumbers", "-w", "100000", file],
        {
          encoding: "latin1",
        },
      );
      const lines = split
        .split(/^\[Event /m)
        .slice(1)
        .map((game) =>
          game
            .slice(game.indexOf("\n\n") + 2)
            .replace(/\*\s*$/, "")
            .trim()
            .split(/\s+/)
            .map((move) => move.replace(/[+#]$/, "").replace(/[qrbn]$/, (letter) => letter.toUpperCase()))
            .join(" "),
        );
      assert.deepEqual(sorted(lines), sorted(flatLines(samplePgn)));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
);

test("moves the rules refuse stand in a comment, as out.pgn writes them, with what follows", () => {
  const games = [
    ["e2e4", "e7e5", "g1f3", "b8c6"],
    ["e2e4", "e7e5", "e1e3", "d7d6", "a2a3"], // a king's move of two squares: refused
    ["e2e4", "e7e5", "e1e3", "d7d6", "b2b3"],
    ["e2e4", "e7e5", "e1e3", "g8f6"],
    ["e2e4", "", "d2d4"], // a silent entry: refused, its ply taken
    ["d2d4", "a7a1"],
    ["e2e4", "e7e5", "g1f3", "g8f6"],
    ["a2a4", "b7b5", "a4b5", "a7a6", "b5a6", "c8b7", "a6b7", "b8c6", "b7a8Q"], // a promotion
    ["a2a4", "b7b5", "a4b5", "a7a6", "b5a6", "c8b7", "a6b7", "b8c6", "b7a8"], // without its letter: refused
    ["a2a4", "b7b5", "a4b5", "a7a6", "b5a6", "c8b7", "a6b7", "b8c6", "e1g1"], // castling through pieces: refused
  ];
  const text = outPgnOf(games);
  const { pgn } = treeGameOf(text);
  assert.deepEqual(sorted(linesByChessJs(pgn)), sorted(flatLines(text)));
  const words = pgn.replace(/\s+/g, " ");
  assert.match(
    words,
    /\{The book goes on with what is no legal move here: 2\.e1e3 d7d6 3\.a2a3; 2\.e1e3 d7d6 3\.b2b3; 2\.e1e3 g8f6\}/,
  );
  assert.match(words, /\(1\.d4 \{The book goes on with what is no legal move here: 1\.\.\.a7a1\}\)/);
  assert.match(words, /\{The book goes on with what is no legal move here: 2\.d2d4\}/);
  assert.match(words, /\{The book goes on with what is no legal move here: 5\.b7a8; 5\.e1g1\} 5\.bxa8=Q\)/);
});

test("past the cap, no tree: the lines or the bytes", () => {
  const many = outPgnOf(
    Array.from({ length: TREE_MOST_LINES + 1 }, (_, i) => ["e2e4", `a${1 + (i % 8)}h${1 + (i >> 3)}`]),
  );
  assert.match(treeGameOf(many).tooBig, /10,001 lines are past the 10,000/);
  // 3,000 lines of 80 plies, each its own from the first move, all refused: 1.3 MB of comment.
  const firstMove = (i) => `${"abcdefgh"[i % 8]}${1 + ((i >> 3) % 32)}h${1 + (i >> 8)}`;
  const long = outPgnOf(Array.from({ length: 3000 }, (_, i) => [firstMove(i), ...Array(79).fill("a1b1")]));
  assert.match(treeGameOf(long).tooBig, /more than 1 MB/);
});

test("in the order the source gives, each position's first move is its main line; runs of the wrong games are not taken", () => {
  // The walk's order: 0 e4 e5, 1 e4 c5, 2 d4 d5, 3 d4 Nf6, 4 d4 e6: most lines d4, then e4.
  const text = outPgnOf([
    ["e2e4", "e7e5"],
    ["e2e4", "c7c5"],
    ["d2d4", "d7d5"],
    ["d2d4", "g8f6"],
    ["d2d4", "e7e6"],
  ]);
  const mainLine = (pgn) => {
    const chess = new Chess();
    chess.loadPgn(pgn);
    return chess.history().join(" ");
  };
  const cases = [
    {
      runs: null,
      main: "d4 d5",
      first: /^1\.d4 \(1\.e4 e5 \(1\.\.\.c5\)\) 1\.\.\.d5 \(1\.\.\.Nf6\) \(1\.\.\.e6\) \*$/,
    },
    {
      runs: [1, 1, 0, 1, 4, 1, 3, 1, 2, 1],
      main: "e4 c5",
      first: /^1\.e4 \(1\.d4 e6 \(1\.\.\.Nf6\) \(1\.\.\.d5\)\) 1\.\.\.c5 \(1\.\.\.e5\) \*$/,
    },
    {
      runs: [3, 2, 2, 1, 0, 2],
      main: "d4 Nf6",
      first: /^1\.d4 \(1\.e4 e5 \(1\.\.\.c5\)\) 1\.\.\.Nf6 \(1\.\.\.e6\) \(1\.\.\.d5\) \*$/,
    },
    // Runs that miss a game, or give one twice: the most lines first, as with none.
    { runs: [1, 1, 0, 1, 4, 1, 3, 1], main: "d4 d5", first: /^1\.d4 \(1\.e4 e5/ },
    { runs: [1, 1, 1, 1, 4, 1, 3, 1, 2, 1], main: "d4 d5", first: /^1\.d4 \(1\.e4 e5/ },
  ];
  for (const { runs, main, first } of cases) {
    const { pgn } = treeGameOf(text, runs);
    assert.equal(mainLine(pgn), main, JSON.stringify(runs));
    assert.match(
      pgn
        .slice(pgn.indexOf("\n\n") + 2)
        .replace(/\s+/g, " ")
        .trim(),
      first,
      JSON.stringify(runs),
    );
    assert.deepEqual(sorted(linesByChessJs(pgn)), sorted(flatLines(text)));
  }
});
