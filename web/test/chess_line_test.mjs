// The book's lines read by the rules of chess (web/chess_line.js), under node's own test runner:
//
//   node --test web/test/chess_line_test.mjs      (or node web/test/chess_line_test.mjs: 77 when skipped)
//
// Every move's SAN and every position's FEN against chess.js played on its own, at every ply of
// every game of the sample's out.pgn and of a built book of the moves SAN singles out (castling,
// en passant, promotions, two knights that reach one square, check and mate); the moves that
// are no legal move where they stand; the line as PGN; and typed lines found in a built book.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { answersIn, buildBook } from "./abk_book.mjs";

let Chess;
let line;
try {
  ({ Chess } = await import("chess.js"));
  line = await import("../chess_line.js");
} catch (error) {
  if (error.code !== "ERR_MODULE_NOT_FOUND") throw error;
  console.log("chess.js is not installed (npm ci in web/): skipped");
  process.exit(77);
}
const {
  START_FEN,
  extendLine,
  findTypedLine,
  isFen,
  movetextOf,
  pgnOf,
  readAnswers,
  readFen,
  roadLines,
  startLine,
  typedMoves,
} = line;
// The line of `bookMoves` from `fen`.
const readLine = (bookMoves, fen = START_FEN) => bookMoves.reduce(extendLine, startLine(fen));

const WEB = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const SOURCE = path.dirname(WEB);

// The games of an out.pgn, each as its list of moves ("e2e4", "e7e8Q").
function gamesOf(pgn) {
  return pgn.split("\n\n[Event ").map((game) => {
    const movetext = game.slice(game.indexOf("\n\n") + 2, game.lastIndexOf("\n*"));
    return movetext
      .split(/\s+/)
      .filter(Boolean)
      .map((token) => token.replace(/^\d+\./, ""));
  });
}

// chess.js on its own: the move of out.pgn's text played, its SAN and the FEN after it.
function playedByChessJs(chess, move) {
  const played = chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
  return { san: played.san, fen: chess.fen() };
}

// Lines of the moves SAN writes in a form of their own, each with the SAN of its last move.
const SINGLED_OUT = [
  { moves: "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1", san: "O-O" },
  { moves: "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8", san: "O-O" },
  { moves: "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1", san: "O-O-O" },
  { moves: "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8", san: "O-O-O" },
  { moves: "e2e4 a7a6 e4e5 d7d5 e5d6", san: "exd6" },
  { moves: "a2a3 e7e5 a3a4 e5e4 d2d4 e4d3", san: "exd3" },
  ...["Q", "R", "B", "N"].flatMap((letter) => [
    { moves: `a2a4 b7b5 a4b5 a7a6 b5a6 c8b7 a6b7 b8c6 b7a8${letter}`, san: `bxa8=${letter}` },
    { moves: `a2a4 b7b5 a4b5 a7a6 b5a6 c8b7 a6b7 b8c6 b7b8${letter}`, san: `b8=${letter}` },
    { moves: `b1c3 a7a5 b2b4 a5b4 a2a3 b4a3 c1b2 a3b2 e2e3 b2a1${letter}`, san: `bxa1=${letter}` },
  ]),
  // The rook on h8 taken with check along the emptied rank, or without it as a knight.
  { moves: "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8Q", san: "gxh8=Q+" },
  { moves: "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8N", san: "gxh8=N" },
  // Two knights that reach one square: told apart by their files, then by their ranks.
  { moves: "g1f3 e7e5 d2d3 b8c6 b1d2", san: "Nbd2" },
  { moves: "g1f3 e7e5 d2d3 b8c6 f3d2", san: "Nfd2" },
  { moves: "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b1c3", san: "N1c3" },
  { moves: "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b5c3", san: "N5c3" },
  { moves: "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b5c7", san: "Nxc7+" },
  { moves: "e2e4 e7e5 f1c4 b8c6 d1h5 g8f6 h5f7", san: "Qxf7#" },
  { moves: "e2e4 f7f6 d1h5", san: "Qh5+" },
].map(({ moves, san }) => ({ moves: moves.split(" "), san }));

const bookMoves = (moves) => moves.map((move) => ({ move, silent: move === "" }));

describe("SAN and FEN against chess.js", () => {
  const sample = gamesOf(fs.readFileSync(path.join(SOURCE, "data", "sample.pgn"), "utf8"));

  // Every ply of every line: the move's SAN and the FEN after it are chess.js's own, and at every
  // position the SAN of each of the book's answers is the one chess.js gives it there. The lines
  // are walked as the tree they make, each position once. Gives the positions checked.
  function checkEveryPly(lines) {
    const root = new Map();
    for (const moves of lines) {
      let node = root;
      for (const move of moves) {
        if (!node.has(move)) node.set(move, new Map());
        node = node.get(move);
      }
    }
    let positions = 0;
    const visit = (node, read, moves) => {
      ++positions;
      const answers = [...node.keys()];
      const shown = readAnswers(read, bookMoves(answers));
      if (answers.length === 0) {
        // A whole line: as PGN it reads back to the same position in chess.js.
        const reread = new Chess();
        reread.loadPgn(pgnOf(read));
        assert.equal(reread.fen(), read.fen, moves.join(" "));
      }
      answers.forEach((move, index) => {
        const expected = playedByChessJs(new Chess(read.fen), move);
        assert.deepEqual(
          [shown[index].legal, shown[index].san, shown[index].text],
          [true, expected.san, expected.san],
          `${moves.join(" ")} ${move}`,
        );
        const next = extendLine(read, { move });
        const last = next.plies.at(-1);
        assert.deepEqual(
          [last.legal, last.san, last.text, last.fen, next.fen, last.from, last.to],
          [true, expected.san, expected.san, expected.fen, expected.fen, move.slice(0, 2), move.slice(2, 4)],
          `${moves.join(" ")} ${move}`,
        );
        visit(node.get(move), next, [...moves, move]);
      });
    };
    visit(root, startLine(), []);
    return positions;
  }

  test("every game of the sample, at every ply", () => {
    // The sample's lines go well past six moves; the check must reach them.
    assert.ok(sample.length > 1000 && sample.filter((moves) => moves.length >= 12).length > 500);
    assert.ok(checkEveryPly(sample) > 4000);
  });

  test("every line of a book of castling, en passant, promotions and knights told apart", () => {
    checkEveryPly(SINGLED_OUT.map(({ moves }) => moves));
    for (const { moves, san } of SINGLED_OUT) {
      assert.equal(readLine(bookMoves(moves)).plies.at(-1).san, san, moves.join(" "));
    }
  });

  // Roads read in turn, each from where it leaves the one before, as each line read on its own:
  // the moves SAN singles out, the sample's lines in its order (which share their first moves),
  // and moves the book's reading refuses where chess.js would take them (a letter on a move that
  // promotes nothing, a promotion without its letter, castling as the king taking its rook).
  test("roads in SAN, read one after another, as each line is read alone", () => {
    const refused = [
      "g1f3Q e7e5",
      "a2a4 b7b5 a4b5 a7a6 b5a6 c8b7 a6b7 b8c6 b7a8",
      "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1h1",
      "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8",
    ].map((moves) => moves.split(" "));
    const roads = [...SINGLED_OUT.map(({ moves }) => moves), ...sample.slice(0, 300), ...refused, sample[0]];
    const alone = roads.map((moves) => movetextOf(readLine(bookMoves(moves))));
    assert.deepEqual(roadLines(roads.map((moves) => ({ moves }))), alone);
    assert.ok(alone.some((text) => text.includes("g1f3Q")) && alone.some((text) => text.includes("e1h1")));
  });

  test("the start and the moves so far as PGN reads them", () => {
    assert.equal(START_FEN, new Chess().fen());
    assert.equal(startLine().fen, START_FEN);
    assert.equal(movetextOf(startLine()), "");
    assert.equal(movetextOf(readLine(bookMoves(["e2e4", "e7e5", "g1f3"]))), "1.e4 e5 2.Nf3");
    assert.equal(movetextOf(readLine(bookMoves(SINGLED_OUT[1].moves))), "1.e4 e5 2.Nf3 Nf6 3.Bc4 Bc5 4.O-O O-O");
  });

  test("a line is a value: extending it leaves it as it was", () => {
    const start = startLine();
    const e4 = extendLine(start, { move: "e2e4" });
    extendLine(e4, { move: "e7e5" });
    extendLine(e4, { move: "e3e4" });
    assert.equal(start.plies.length, 0);
    assert.equal(e4.plies.length, 1);
    assert.equal(movetextOf(e4), "1.e4");
    assert.ok(Object.isFrozen(e4) && Object.isFrozen(e4.plies) && Object.isFrozen(e4.plies[0]));
  });
});

describe("moves that are no legal move where they stand", () => {
  // From the start, or from `fen`; `moves` ends with the move that is not legal.
  const CASES = [
    { name: "a silent entry", moves: [{ move: "", silent: true }], text: "", why: /writes no move/ },
    { name: "a silent entry's squares", moves: [{ move: "a32h32", silent: true }], text: "", why: /writes no move/ },
    { name: "a square on rank 9", moves: "a9a8", why: /a9, past the eighth rank/ },
    { name: "a move onto rank 9", moves: "e2e9", why: /e9, past the eighth rank/ },
    { name: "a square on rank 32", moves: "h32e2", why: /h32, past the eighth rank/ },
    { name: "an empty origin square", moves: "e3e4", why: /e3, where there is no piece/ },
    { name: "an empty origin square later in a line", moves: "e2e4 e7e5 e2e3", why: /e2, where there is no piece/ },
    { name: "a text that is no move", moves: "e2", why: /not a move the board can read/ },
    { name: "Black's piece on White's move", moves: "e7e5", why: /moves a black piece, but White is to move/ },
    { name: "White moving twice", moves: "e2e4 d2d4", why: /moves a white piece, but Black is to move/ },
    { name: "a knight moving as a bishop", moves: "g1e3", why: /g1e3 is not a legal move here/ },
    { name: "a pawn moving three squares", moves: "e2e5", why: /not a legal move here/ },
    { name: "a move into check", fen: "4k3/8/8/8/8/8/r7/4K3 w - - 0 1", moves: "e1e2", why: /not a legal move/ },
    {
      name: "a move that leaves the king in check",
      fen: "4k3/4r3/8/8/8/8/4B3/4K3 w - - 0 1",
      moves: "e2d3",
      why: /not a legal move/,
    },
    { name: "castling through pieces", moves: "e1g1", why: /not a legal move here/ },
    { name: "castling with no rook", fen: "4k3/8/8/8/8/8/8/4K3 w - - 0 1", moves: "e1g1", why: /not a legal move/ },
    { name: "castling out of check", fen: "4k3/4r3/8/8/8/8/8/4K2R w K - 0 1", moves: "e1g1", why: /not a legal move/ },
    {
      name: "a king moving two files from elsewhere",
      fen: "4k3/8/8/8/3K4/8/8/8 w - - 0 1",
      moves: "d4f4",
      why: /not a legal move/,
    },
    {
      name: "en passant with nothing to take",
      fen: "4k3/8/8/4P3/8/8/8/4K3 w - - 0 1",
      moves: "e5d6",
      why: /not a legal move/,
    },
    { name: "en passant a move too late", moves: "e2e4 a7a6 e4e5 d7d5 h2h3 a6a5 e5d6", why: /not a legal move/ },
    {
      name: "a pawn on the last rank without a letter",
      fen: "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
      moves: "a7a8",
      why: /without a promotion letter/,
    },
    { name: "a promotion letter on an ordinary move", moves: "e2e4Q", why: /e2e4Q is not a legal move here/ },
  ];
  for (const { name, fen = START_FEN, moves, text, why } of CASES) {
    test(name, () => {
      const list = typeof moves === "string" ? bookMoves(moves.split(" ")) : moves;
      const read = readLine(list, fen);
      const last = read.plies.at(-1);
      const shownAs = text ?? list.at(-1).move;
      assert.deepEqual([last.legal, last.san, last.text, last.fen, read.fen], [false, null, shownAs, null, null]);
      assert.match(last.reason, why);
      // The moves before it stay legal, and none after it is: the rules tell nothing there.
      assert.ok(read.plies.slice(0, -1).every(({ legal }) => legal));
      const later = extendLine(extendLine(read, { move: "e7e5" }), { move: "g1f3" });
      assert.deepEqual(
        later.plies.slice(-2).map(({ legal, text: shown }) => [legal, shown]),
        [
          [false, "e7e5"],
          [false, "g1f3"],
        ],
      );
      assert.match(later.plies.at(-1).reason, /either/);
      assert.deepEqual(
        readAnswers(read, bookMoves(["e7e5"])).map(({ legal, san, text: shown }) => [legal, san, shown]),
        [[false, null, "e7e5"]],
      );
      // The PGN keeps the legal moves and tells the rest as out.pgn writes them.
      const pgn = pgnOf(later);
      assert.match(pgn, /\{The book goes on with what is no legal move here:\s[^}]*\}\s\*\n$/);
      const reread = new Chess(fen);
      reread.loadPgn(fen === START_FEN ? pgn : `[SetUp "1"]\n[FEN "${fen}"]\n${pgn.replace(/^\[[^\]]*\]\n/gm, "")}`);
      assert.equal(reread.history().length, read.plies.length - 1);
    });
  }

  test("the answers at a position: legal and not, each read where it stands", () => {
    const answers = readAnswers(startLine(), bookMoves(["e2e4", "e7e5", "h32e2", "", "g1f3", "e2e4Q"]));
    assert.deepEqual(
      answers.map(({ legal, known, text }) => [legal, known, text]),
      [
        [true, true, "e4"],
        [false, true, "e7e5"],
        [false, true, "h32e2"],
        [false, true, ""],
        [true, true, "Nf3"],
        [false, true, "e2e4Q"],
      ],
    );
    // After a move the rules refuse, they tell nothing of the next.
    const unknown = readLine(bookMoves(["e2e4", "e2e4"]));
    assert.deepEqual(
      readAnswers(unknown, bookMoves(["e7e5"])).map(({ legal, known }) => [legal, known]),
      [[false, false]],
    );
  });
});

describe("the line as PGN", () => {
  const TAGS = '[Event "?"]\n[Site "?"]\n[Date "????.??.??"]\n[Round "?"]\n[Result "*"]\n[White "?"]\n[Black "?"]\n\n';

  test("the converter's seven tags, then SAN, then the result", () => {
    assert.equal(pgnOf(startLine()), `${TAGS}*\n`);
    assert.equal(pgnOf(readLine(bookMoves(["e2e4", "e7e5", "g1f3"]))), `${TAGS}1.e4 e5 2.Nf3 *\n`);
  });

  test("a long line keeps its rows within 79 characters and reads back whole", () => {
    const longest = gamesOf(fs.readFileSync(path.join(SOURCE, "data", "sample.pgn"), "utf8")).reduce((a, b) =>
      b.length > a.length ? b : a,
    );
    const read = readLine(bookMoves(longest));
    const pgn = pgnOf(read);
    const rows = pgn.slice(TAGS.length).trimEnd().split("\n");
    assert.ok(rows.length > 1, pgn);
    assert.ok(
      rows.every((row) => row.length <= 79),
      pgn,
    );
    const reread = new Chess();
    reread.loadPgn(pgn);
    assert.equal(reread.fen(), read.fen);
  });
});

describe("a typed line, found in the book", () => {
  const book = buildBook([
    ...SINGLED_OUT.map(({ moves }) => moves),
    "e2e4 e7e5 g1f3 b8c6 f1b5".split(" "),
    "e2e4 e7e5 h32e2 e7e6".split(" "),
    "e2e4 c7c5".split(" "),
  ]);
  const answersAt = answersIn(book);
  // The moves found, as out.pgn writes them.
  const found = (result) => result.line.plies.map(({ move }) => move).join(" ");

  const FOUND = [
    ["1.e4 e5 2.Nf3", "e2e4 e7e5 g1f3"],
    ["e2e4 e7e5 g1f3", "e2e4 e7e5 g1f3"],
    ["1. e4 e5", "e2e4 e7e5"],
    ["1.e4 1...e5 2. Nf3 2... Nf6", "e2e4 e7e5 g1f3 g8f6"],
    ["e4 e5 Nf3 Nf6 Bc4 Bc5 O-O O-O", "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8"],
    ["e4 e5 Nf3 Nf6 Bc4 Bc5 0-0 0-0", "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8"],
    ["e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1", "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1"],
    ["1.d4 d5 2.Nc3 Nc6 3.Bf4 Bf5 4.Qd2 Qd7 5.O-O-O O-O-O", "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8"],
    ["1.e4 a6 2.e5 d5 3.exd6", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["1.e4 a6 2.e5 d5 3.exd6 e.p.", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["e2-e4 a7-a6 e4-e5 d7-d5 e5xd6", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["1.h4 g5 2.hxg5 Nf6 3.g6 e6 4.g7 Be7 5.gxh8=Q+", "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8Q"],
    ["1.h4 g5 2.hxg5 Nf6 3.g6 e6 4.g7 Be7 5.gxh8Q", "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8Q"],
    ["1.h4 g5 2.hxg5 Nf6 3.g6 e6 4.g7 Be7 5.gxh8=N", "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8N"],
    ["h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8q", "h2h4 g7g5 h4g5 g8f6 g5g6 e7e6 g6g7 f8e7 g7h8Q"],
    ["a4 b5 axb5 a6 bxa6 Bb7 axb7 Nc6 b8=r", "a2a4 b7b5 a4b5 a7a6 b5a6 c8b7 a6b7 b8c6 b7b8R"],
    ["Nc3 a5 b4 axb4 a3 bxa3 Bb2 axb2 e3 bxa1=B", "b1c3 a7a5 b2b4 a5b4 a2a3 b4a3 c1b2 a3b2 e2e3 b2a1B"],
    ["Nf3 e6 Nd4 d6 Nb5 e5 N1c3", "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b1c3"],
    ["Nf3 e6 Nd4 d6 Nb5 e5 Nb1c3", "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b1c3"],
    ["Ng1f3 e6 Nd4 d6 Nb5 e5 N5c3", "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b5c3"],
    ["1.e4 a6 2.e5 d5 3.ed6", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["1.e4 a6 2.e5 d5 3.exd6ep", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["Nf3 e6 Nd4 d6 Nb5 e5 Nxc7+ ", "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b5c7"],
    ["1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6?? 4.Qxf7# 1-0", "e2e4 e7e5 f1c4 b8c6 d1h5 g8f6 h5f7"],
    ['[Event "x"]\n1.e4 {the king\'s pawn} e5 (1...c5 2.Nf3 (2.c3)) 2.Nf3 $1 *', "e2e4 e7e5 g1f3"],
    // A move the rules refuse is found by the text out.pgn gives it, and what follows as well.
    ["1.e4 e5 2.h32e2 e7e6", "e2e4 e7e5 h32e2 e7e6"],
    ["", ""],
  ];
  for (const [typed, moves] of FOUND) {
    test(`finds “${typed}”`, async () => {
      const result = await findTypedLine(typed, answersAt);
      assert.equal(result.missing, null, JSON.stringify(result.missing));
      assert.equal(found(result), moves);
      assert.equal(result.path.length, result.line.plies.length);
    });
  }

  const MISSING = [
    ["1.e4 e5 2.Nf3 Nc6 3.Bc4", "e2e4 e7e5 g1f3 b8c6", "3.", "Bc4"],
    ["1.e4 e5 2.Nf3 Nc6 3.Bb5 a6", "e2e4 e7e5 g1f3 b8c6 f1b5", "3...", "a6"],
    ["1.c4", "", "1.", "c4"],
    ["e2e4 e7e6", "e2e4", "1...", "e7e6"],
    ["1.e4 e5 2.Ke2", "e2e4 e7e5", "2.", "Ke2"],
    ["e4 e5 Nf3 Nf6 Bc4 Bc5 O-O-O", "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5", "4.", "O-O-O"],
    ["e4 hello", "e2e4", "1...", "hello"],
    ["1.e4 e5 2.Nf9", "e2e4 e7e5", "2.", "Nf9"],
    ["e2e4 e7e5 e2e4", "e2e4 e7e5", "2.", "e2e4"],
    // Both knights are on the b-file: "Nbc3" could be either, so it is neither, and says so.
    [
      "Nf3 e6 Nd4 d6 Nb5 e5 Nbc3",
      "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5",
      "4.",
      "Nbc3",
      /ambiguous here: the book has N[15]c3 and N[15]c3$/,
    ],
    ["e4 e5 nf3", "e2e4 e7e5", "2.", "nf3"],
  ];
  for (const [typed, moves, number, text, why = /^is not in the book here$/] of MISSING) {
    test(`says which move of “${typed}” is not in the book, and why`, async () => {
      const result = await findTypedLine(typed, answersAt);
      assert.equal(found(result), moves);
      assert.deepEqual([result.missing.number, result.missing.text], [number, text]);
      assert.match(result.missing.reason, why);
    });
  }

  test("a move past the first page is found, the book asked page after page", async () => {
    const asked = [];
    const paged = answersIn(book, { pageSize: 1 });
    const result = await findTypedLine("e4 c5", (at, after) => {
      asked.push([at.length, after?.entry ?? null]);
      return paged(at, after);
    });
    assert.equal(result.missing, null, JSON.stringify(result.missing));
    assert.equal(found(result), "e2e4 c7c5");
    assert.ok(asked.filter(([plies]) => plies === 1).length > 1, JSON.stringify(asked));
    const missing = await findTypedLine("e4 a5", paged);
    assert.equal(found(missing), "e2e4");
    assert.match(missing.missing.reason, /not in the book/);
  });

  test("the book is asked at each position of the line, from the start, with a promise or without", async () => {
    const asked = [];
    const result = await findTypedLine("e4 e5 Nf3", async (at) => {
      asked.push(at);
      return answersAt(at);
    });
    assert.equal(found(result), "e2e4 e7e5 g1f3");
    assert.deepEqual(asked, [[], result.path.slice(0, 1), result.path.slice(0, 2)]);
  });

  test("10,000 characters of nonsense end at the first move, without a throw", async () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const alphabet = 'abcdefghNBRQKOxo0123456789-=+#!?.(){}[];$* \n"';
    const texts = [
      Array.from({ length: 10000 }, () => alphabet[Math.floor(random() * alphabet.length)]).join(""),
      "(".repeat(5000) + ")".repeat(5000),
      "{".repeat(10000),
      "e4 " + "(".repeat(9997),
      "1.".repeat(5000),
      "e2e4 e7e5 ".repeat(1000),
      "\u{1F600}".repeat(5000),
    ];
    for (const typed of texts) {
      assert.equal(typed.length >= 10000, true);
      const started = performance.now();
      const result = await findTypedLine(typed, answersAt);
      const took = performance.now() - started;
      console.log(`${JSON.stringify(typed.slice(0, 12))}…: ${took.toFixed(1)} ms`);
      assert.ok(result.missing === null || typeof result.missing.text === "string");
      assert.ok(result.path.length <= 4);
    }
  });

  test("typed moves: numbers, comments, variations and the result left out", () => {
    assert.deepEqual(typedMoves("1.e4 e5 2.Nf3"), ["e4", "e5", "Nf3"]);
    assert.deepEqual(typedMoves("1. e4 1... e5 12 0-0 0-0-0 1.0-0"), ["e4", "e5", "0-0", "0-0-0", "0-0"]);
    assert.deepEqual(typedMoves('[Event "a b"] e4 {a (b} e5 ; rest\nNf3 (Nc3 (d4)) Nc6 $14 * e4'), [
      "e4",
      "e5",
      "Nf3",
      "Nc6",
    ]);
    assert.deepEqual(typedMoves("e4 e5 1/2-1/2"), ["e4", "e5"]);
    assert.deepEqual(typedMoves(""), []);
  });

  test("a FEN typed: told from a line, read with or without its counters, or what is wrong with it", () => {
    const CASES = [
      ["1.e4 e5 2.Nf3", false, null],
      ["e4 e5 1/2-1/2", false, null],
      [START_FEN, true, { fen: START_FEN }],
      [
        "  rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -  ",
        true,
        {
          fen: "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
        },
      ],
      ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", true, { problem: "side-to-move is invalid" }],
      ["8/8/8/8/8/8/8/8 w - - 0 1", true, { problem: "missing white king" }],
    ];
    for (const [text, fen, read] of CASES) {
      assert.equal(isFen(text), fen, text);
      if (read) assert.deepEqual(readFen(text), read, text);
    }
  });
});
