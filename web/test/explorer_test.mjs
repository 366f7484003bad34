// The explorer on the page: varline.html opened in one browser engine from disk and from a web
// server on this machine, a book converted through its file picker, then looked into as a person
// does, by clicks and by keys. Every position is checked against chess.js's, every count and
// download against the command line's out.pgn of the same book, every message against the
// command line's own.
//
//   node explorer_test.mjs ENGINE PAGE VARLINE SOURCE_DIR OUTPUT_DIR
//
// ENGINE is chromium, firefox or webkit; PAGE the built varline.html, VARLINE the built
// command-line tool, OUTPUT_DIR where the screenshots go (explorer-page-ENGINE-….png). Exits 77
// (skipped) when the page was not built, or the browser, its driver or the test's packages are
// not installed.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { accessibilityViolations, contrastShortfalls, launch, servePage } from "./browsers.mjs";
import { commandLine } from "./command_line.mjs";

const [engine, pageArg, varlineArg, sourceArg, outputArg] = process.argv.slice(2);
const SKIPPED = 77;
if (!pageArg || !fs.existsSync(pageArg)) {
  console.log(`the page was not built (${pageArg || "no page given"}; Emscripten's em++ is needed): skipped`);
  process.exit(SKIPPED);
}
let Chess;
let linesByChessJs;
try {
  ({ Chess } = await import("chess.js"));
  ({ linesByChessJs } = await import("./tree_lines.mjs"));
} catch {
  console.log("chess.js is not installed (npm ci in web/): skipped");
  process.exit(SKIPPED);
}
const [pagePath, varline, sourceDir, outputDir] = [pageArg, varlineArg, sourceArg, outputArg].map((arg) =>
  path.resolve(arg),
);

const work = fs.mkdtempSync(path.join(os.tmpdir(), `varline-explorer-${engine}-`));
const failures = [];
const startedAt = Date.now();
// Each check with the seconds since the start, so that a slow step shows in the log.
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log(`${condition ? "ok  " : "FAIL"} ${((Date.now() - startedAt) / 1000).toFixed(1).padStart(5)} s  ${what}`);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// ---- What the explorer must show, from out.pgn and chess.js

// The games of an out.pgn as out.pgn has them (split where a game's first tag starts), each with
// its moves ("e2e4", "e7e8Q").
function gamesOf(pgn) {
  return pgn.split(/(?=^\[Event )/m).map((text) => {
    const movetext = text.slice(text.indexOf("\n\n") + 2, text.lastIndexOf("\n*"));
    return {
      text,
      moves: movetext
        .split(/\s+/)
        .filter(Boolean)
        .map((token) => token.replace(/^\d+\./, "")),
    };
  });
}

const begins = (moves, prefix) => prefix.every((move, ply) => moves[ply] === move);

// The moves at the position after `prefix`, each with the games that begin with it, the most
// first and the book's order (out.pgn's) among equals.
function movesAfter(games, prefix) {
  const counts = new Map();
  for (const { moves } of games) {
    if (moves.length > prefix.length && begins(moves, prefix))
      counts.set(moves[prefix.length], (counts.get(moves[prefix.length]) || 0) + 1);
  }
  return [...counts].sort((a, b) => b[1] - a[1]);
}

// The piece-placement field chess.js gives after `moves` (coordinate moves, as out.pgn writes them).
function chessPlacement(moves) {
  const chess = new Chess();
  for (const move of moves)
    chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
  return chess.fen().split(" ")[0];
}

// The moves so far as out.pgn writes them: a number before White's plies, nothing for an entry
// that writes no move ("").
const movetextOf = (moves) =>
  moves
    .map((move, ply) => (move === "" ? "" : ply % 2 ? move : `${ply / 2 + 1}.${move}`))
    .filter(Boolean)
    .join(" ");

// ---- Books built byte by byte from the format: entries of 28 bytes, the first move at entry
// 900; from square byte 0, to square byte 1, promotion byte 2 (1 R, 2 N, 3 B, 4 Q; Black's
// negated), first answer int32 LE at 20 (≤ 0: none), next alternative int32 LE at 24 (< 0: none);
// square code = file + 8 × rank, ranks counted from 0, up to rank 32 (code 255).
const ENTRY = 28;
const FIRST_ENTRY = 900;
const PROMOTIONS = { R: 1, N: 2, B: 3, Q: 4 };
// A move that writes nothing: both squares on rank 32.
const SILENT = "";
const SILENT_SQUARES = [250, 253];

// The book's own figures, where an entry has them: priority byte 3, games, won and lost int32 LE
// at 4, 8 and 12, four bytes of no agreed meaning at 16.
function writeBook(entries, count) {
  const bytes = Buffer.alloc(ENTRY * count);
  for (const { at, from, to, promotion = 0, firstChild = -1, nextSibling = -1, figures = null } of entries) {
    bytes[ENTRY * at] = from;
    bytes[ENTRY * at + 1] = to;
    bytes[ENTRY * at + 2] = promotion & 0xff;
    if (figures) {
      bytes[ENTRY * at + 3] = figures.priority;
      bytes.writeInt32LE(figures.games, ENTRY * at + 4);
      bytes.writeInt32LE(figures.won, ENTRY * at + 8);
      bytes.writeInt32LE(figures.lost, ENTRY * at + 12);
      bytes.writeUInt32LE(figures.unread ?? 0, ENTRY * at + 16);
    }
    bytes.writeInt32LE(firstChild, ENTRY * at + 20);
    bytes.writeInt32LE(nextSibling, ENTRY * at + 24);
  }
  return bytes;
}

function squareCode(name) {
  const rank = Number(name.slice(1));
  if (!/^[a-h]$/.test(name[0]) || !(rank >= 1 && rank <= 32)) throw new Error(`no square ${name}`);
  return "abcdefgh".indexOf(name[0]) + 8 * (rank - 1);
}

// The entry's fields for a move of `ply` as out.pgn writes it ("e2e4", "b2a1Q", SILENT).
function entryFields(move, ply) {
  if (move === SILENT) return { from: SILENT_SQUARES[0], to: SILENT_SQUARES[1] };
  const parts = /^([a-h]\d+)([a-h]\d+)([RNBQ]?)$/.exec(move);
  const code = parts[3] ? PROMOTIONS[parts[3]] : 0;
  return { from: squareCode(parts[1]), to: squareCode(parts[2]), promotion: ply % 2 ? -code : code };
}

// A book whose tree holds `lines` (each a list of moves; lines share the moves they begin with),
// and the tree itself: nodes { move, children, lines } under a root, entries in depth-first order;
// `figuresOf(node)` gives an entry's figures ({ priority, games, won, lost }) or null.
function treeBook(lines, figuresOf = () => null) {
  const root = { children: [] };
  for (const line of lines) {
    let node = root;
    line.forEach((move, ply) => {
      let child = node.children.find((c) => c.move === move);
      if (!child) node.children.push((child = { move, ply, children: [] }));
      node = child;
    });
  }
  const entries = [];
  let next = FIRST_ENTRY;
  const number = (node) => {
    node.at = next++;
    node.children.forEach(number);
    node.lines = node.children.length ? node.children.reduce((sum, child) => sum + child.lines, 0) : 1;
  };
  root.children.forEach(number);
  root.positions = next - FIRST_ENTRY;
  root.lines = root.children.reduce((sum, child) => sum + child.lines, 0);
  const link = (node) =>
    node.children.forEach((child, i) => {
      child.figures = figuresOf(child);
      entries.push({
        at: child.at,
        ...entryFields(child.move, child.ply),
        firstChild: child.children[0]?.at ?? -1,
        nextSibling: node.children[i + 1]?.at ?? -1,
        figures: child.figures,
      });
      link(child);
    });
  link(root);
  return { bytes: writeBook(entries, next), root };
}

// The rules a book's moves follow on the board, each both ways and for both colours, and the
// moves the board cannot show.
const RULES_LINES = [
  ["e2e4", "e7e5", "g1f3", "g8f6", "f1c4", "f8c5", "e1g1", "e8g8"], // castling short
  ["d2d4", "d7d5", "b1c3", "b8c6", "c1f4", "c8f5", "d1d2", "d8d7", "e1c1", "e8c8"], // castling long
  ["e2e4", "a7a6", "e4e5", "d7d5", "e5d6"], // White takes en passant
  ["a2a3", "e7e5", "a3a4", "e5e4", "d2d4", "e4d3"], // Black takes en passant
  ...["Q", "R", "B", "N"].map((piece) => [
    "a2a4",
    "b7b5",
    "a4b5",
    "a7a6",
    "b5a6",
    "c8b7",
    "a6b7",
    "b8c6",
    `b7a8${piece}`,
  ]),
  ...["Q", "R", "B", "N"].map((piece) => [
    "b2b4",
    "a7a5",
    "g1f3",
    "a5b4",
    "a2a3",
    "b4a3",
    "c1b2",
    "a3b2",
    "b1c3",
    `b2a1${piece}`,
  ]),
  [SILENT, "e7e5", "g1f3"], // an entry that writes no move
  ["a2a9", "e7e5"], // a square past the eighth rank (code 64)
  ["h2h32"], // the last rank the format has (code 255)
  ["e3e4", "e7e5"], // an origin square with no piece
  // Two knights that reach one square, told apart by their files and by their ranks; check and mate.
  ["g1f3", "e7e5", "d2d3", "b8c6", "b1d2"],
  ["g1f3", "e7e5", "d2d3", "b8c6", "f3d2"],
  ["g1f3", "e7e6", "f3d4", "d7d6", "d4b5", "e6e5", "b1c3"],
  ["g1f3", "e7e6", "f3d4", "d7d6", "d4b5", "e6e5", "b5c3"],
  ["e2e4", "e7e5", "f1c4", "b8c6", "d1h5", "g8f6", "h5f7"],
  ["e2e4", "f7f6", "d1h5"],
  ["e2e4", "e7e5", "e1e2"], // a legal move played after the ones above
  ["e2e4", "d2d4"], // a move the rules refuse, White's on Black's turn, which the board shows by hand
  ["e2e4", "e2e4"], // and one whose square is empty: the board can't show it either
];

// chess.js on its own along `moves`: for each ply the SAN where the move is legal where it
// stands (null from the first that is not), and the placement the board shows after it: chess.js's
// where the moves are legal; after a move the rules refuse, the move played by hand as the other
// side's turn (the board applies the book's moves as given), or null where even that fails (no
// piece, no square, no move) and for every ply after it.
function readByChessJs(moves) {
  const chess = new Chess();
  let legal = true;
  let placement = chess.fen().split(" ")[0];
  return moves.map((move) => {
    // A square past the eighth rank is none of chess.js's, nor is an entry that writes no move.
    const parts = /^([a-h][1-8])([a-h][1-8])([RNBQ]?)$/.exec(move) ?? ["", "none", "none", ""];
    const asMove = { from: parts[1], to: parts[2], promotion: parts[3].toLowerCase() || undefined };
    let san = null;
    if (legal) {
      try {
        san = chess.move(asMove).san;
      } catch {
        legal = false;
      }
    }
    if (!legal && placement !== null) {
      try {
        const [board, turn] = chess.fen().split(" ");
        chess.load(`${board} ${turn === "w" ? "b" : "w"} - - 0 1`, { skipValidation: true });
        chess.move(asMove);
      } catch {
        placement = null;
      }
    }
    if (placement !== null) placement = chess.fen().split(" ")[0];
    return { san, placement };
  });
}

// The moves so far as PGN reads them: SAN while the moves are legal, then as out.pgn writes them;
// a number before White's moves and before a Black move whose White move wrote nothing.
function sanLineOf(moves) {
  const texts = readByChessJs(moves).map(({ san }, ply) => san ?? moves[ply]);
  return texts
    .map((text, ply) => {
      if (text === "") return "";
      if (ply % 2 === 0) return `${ply / 2 + 1}.${text}`;
      return texts[ply - 1] === "" ? `${(ply + 1) / 2}...${text}` : text;
    })
    .filter(Boolean)
    .join(" ");
}

// ---- The command line on the same book

// The command line's messages and out.pgn's text on a book of the test's.
function cli(bookPath) {
  const { messages, text } = commandLine(varline, bookPath, work);
  return { messages, pgn: text && text.toString("latin1") };
}

function bookFile(name, bytes) {
  const file = path.join(work, name);
  fs.writeFileSync(file, bytes);
  return file;
}

const sampleBook = path.join(sourceDir, "data", "sample.abk");
const samplePgn = fs.readFileSync(path.join(sourceDir, "data", "sample.pgn"), "latin1");
const sampleGames = gamesOf(samplePgn);
const sampleCli = cli(sampleBook);
check(
  sampleCli.messages === "" && sampleCli.pgn === samplePgn,
  "the command line converts the sample into data/sample.pgn",
);

// The line of the sample played: the first of out.pgn whose six moves each side hold a castling
// and a capture, so that the board's rules are met on the way.
const PLIES = 12;
const sampleLine = sampleGames
  .map(({ moves }) => moves.slice(0, PLIES))
  .find((moves) => {
    if (moves.length < PLIES) return false;
    const chess = new Chess();
    const flags = moves.map(
      (move) => chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() }).flags,
    );
    return flags.some((f) => /[kq]/.test(f)) && flags.some((f) => /[ce]/.test(f));
  });

const rules = treeBook(RULES_LINES);
const rulesBook = bookFile("rules.abk", rules.bytes);
const rulesCli = cli(rulesBook);
check(
  rulesCli.messages === "" && gamesOf(rulesCli.pgn).length === rules.root.lines,
  `the command line converts the rules' book into its ${rules.root.lines} lines (${JSON.stringify(rulesCli.messages)})`,
);

// A book with the book's own figures on every entry but one: random ones from a fixed seed, and
// a few that do not add up or sit at the ends of their range.
let seed = 20261225;
const random = (below) => {
  seed = (seed * 1103515245 + 12345) % 2 ** 31;
  return seed % below;
};
const FIXED_FIGURES = {
  d2d4: { priority: 3, games: 10, won: 8, lost: 5 }, // won + lost > games
  c2c4: { priority: 0, games: -1, won: 0, lost: 0 }, // a negative count
  g1f3: { priority: 255, games: 2147483647, won: 2147483647, lost: -2147483648 }, // the ends of the range
  b2b3: { priority: 255, games: 0, won: 0, lost: 0 }, // a priority alone
  e7e5: null, // none at all
};
const figuresBook = treeBook(
  [
    ["e2e4", "e7e5", "g1f3"],
    ["e2e4", "e7e5", "f1c4"],
    ["e2e4", "c7c5"],
    ["e2e4", "e7e6"],
    ["d2d4", "d7d5"],
    ["d2d4", "g8f6"],
    ["c2c4"],
    ["g1f3", "d7d5"],
    ["b2b3"],
    ["a2a3"],
    ["h2h3"],
  ],
  (node) => {
    if (node.move in FIXED_FIGURES) return FIXED_FIGURES[node.move];
    const games = random(5000);
    const won = random(games + 1);
    return { priority: random(256), games, won, lost: random(games - won + 1), unread: random(2 ** 31) };
  },
);
const figuresBookPath = bookFile("figures.abk", figuresBook.bytes);

// Books that are not trees, each with the place its message must show: `at` the moves to play,
// then the message under the move `under` (its row), and the position's own message after `at`.
const E2E4 = { from: squareCode("e2"), to: squareCode("e4") };
const E7E5 = { from: squareCode("e7"), to: squareCode("e5") };
const D2D4 = { from: squareCode("d2"), to: squareCode("d4") };
const EXPLODING_DEPTH = 60;
const FAILING = [
  // A loop: the answer to e7e5 is e2e4 again.
  {
    name: "looping",
    bytes: writeBook(
      [
        { at: 900, ...E2E4, firstChild: 901 },
        { at: 901, ...E7E5, firstChild: 900 },
      ],
      902,
    ),
    places: [
      { at: [], under: "e2e4" },
      { at: ["e2e4"], under: "e7e5", here: true },
      { at: ["e2e4", "e7e5"], here: true },
    ],
  },
  // The answer to e2e4 lies past the book's end.
  {
    name: "out-of-file",
    bytes: writeBook([{ at: 900, ...E2E4, firstChild: 5000000 }], 901),
    places: [
      { at: [], under: "e2e4" },
      { at: ["e2e4"], here: true },
    ],
  },
  // Two answers at every ply that both lead to the same pair: 2^60 lines from a book of 1,021 entries.
  {
    name: "exploding",
    capped: true,
    bytes: writeBook(
      [
        { at: 900, ...E2E4, firstChild: 901 },
        ...Array.from({ length: EXPLODING_DEPTH }, (_, k) => [
          {
            at: 901 + 2 * k,
            from: k % 64,
            to: (k + 16) % 64,
            nextSibling: 902 + 2 * k,
            firstChild: k + 1 < EXPLODING_DEPTH ? 903 + 2 * k : -1,
          },
          {
            at: 902 + 2 * k,
            from: (k + 8) % 64,
            to: (k + 24) % 64,
            firstChild: k + 1 < EXPLODING_DEPTH ? 903 + 2 * k : -1,
          },
        ]).flat(),
      ],
      901 + 2 * EXPLODING_DEPTH,
    ),
    // The walk stops in the first answer (a1a3), where out.pgn stops too.
    places: [
      { at: [], under: "e2e4" },
      { at: ["e2e4"], under: "a1a3", here: true },
    ],
  },
];
// A loop after three games: two closed, the third cut short where its answer leads back to e2e4.
const LOOP_LATE = [
  { at: 900, ...E2E4, firstChild: 901 },
  { at: 901, ...E7E5, firstChild: 903, nextSibling: 902 },
  { at: 902, ...entryFields("c7c5", 1), firstChild: 904 },
  { at: 903, ...entryFields("g1f3", 2) },
  { at: 904, ...entryFields("g1f3", 2), nextSibling: 905 },
  { at: 905, ...entryFields("b1c3", 2), firstChild: 900 },
];
FAILING.push({
  name: "late-looping",
  bytes: writeBook(LOOP_LATE, 906),
  places: [
    { at: [], under: "e2e4" },
    { at: ["e2e4"], under: "c7c5", here: true },
    { at: ["e2e4", "c7c5"], under: "b1c3", here: true },
    { at: ["e2e4", "c7c5", "b1c3"], here: true },
  ],
});
for (const book of FAILING) {
  book.path = bookFile(`${book.name}.abk`, book.bytes);
  const { messages, pgn } = cli(book.path);
  book.message = messages.trimEnd();
  book.pgn = pgn;
  check(
    /^Error: /.test(book.message) && !book.message.includes("\n"),
    `the command line's message for the ${book.name} book: ${book.message}`,
  );
}

// A start of 250 first moves, more than a page lists: move k is a square code k to another, so
// that every move is its own; every third has two answers, so that the counts differ, and the
// last, of a low priority, three, the most; priorities of their own, many shared, so that the
// moves rank in another order by them.
const MANY_MOVES = 250;
const manyPriority = (k) => (37 * k) % 101;
const manyMove = (k) => [k, (7 * k + 3) % 64].map((v) => `${"abcdefgh"[v & 7]}${(v >> 3) + 1}`).join("");
const manyMoves = (() => {
  const entries = [];
  let next = FIRST_ENTRY + MANY_MOVES;
  for (let k = 0; k < MANY_MOVES; ++k) {
    const answers = k === MANY_MOVES - 1 ? [next, next + 1, next + 2] : k % 3 === 0 ? [next, next + 1] : [];
    entries.push({
      at: FIRST_ENTRY + k,
      from: k,
      to: (7 * k + 3) % 64,
      firstChild: answers[0] ?? -1,
      nextSibling: k + 1 < MANY_MOVES ? FIRST_ENTRY + k + 1 : -1,
      figures: { priority: manyPriority(k), games: 0, won: 0, lost: 0 },
    });
    answers.forEach((at, i) =>
      entries.push({
        at,
        ...entryFields(["e7e5", "c7c5", "d7d5"][i], 1),
        nextSibling: i + 1 < answers.length ? at + 1 : -1,
      }),
    );
    next += answers.length;
  }
  return writeBook(entries, next);
})();
const manyBook = bookFile("many.abk", manyMoves);
const manyGames = gamesOf(cli(manyBook).pgn);

// 10,001 first moves: a line past the most that one game with variations holds.
const TREE_PAST = 10001;
const pastTreeBook = bookFile(
  "pasttree.abk",
  writeBook(
    Array.from({ length: TREE_PAST }, (_, i) => ({
      at: FIRST_ENTRY + i,
      from: i % 64,
      to: (i + 5) % 64,
      nextSibling: i + 1 < TREE_PAST ? FIRST_ENTRY + i + 1 : -1,
    })),
    FIRST_ENTRY + TREE_PAST,
  ),
);

// A line of 400 plies shared by 100,000 games, each ending in a move of its own: some 250 MB of
// games under its first move, long enough in the writing for the tab to be closed meanwhile.
const WIDE_SHARED = 400;
const WIDE_GAMES = 100000;
const wideBook = bookFile(
  "wide.abk",
  writeBook(
    [
      ...Array.from({ length: WIDE_SHARED }, (_, ply) => ({
        at: FIRST_ENTRY + ply,
        from: ply % 64,
        to: (ply + 9) % 64,
        firstChild: FIRST_ENTRY + ply + 1,
      })),
      ...Array.from({ length: WIDE_GAMES }, (_, i) => ({
        at: FIRST_ENTRY + WIDE_SHARED + i,
        from: i % 64,
        to: (i + 3) % 64,
        nextSibling: i + 1 < WIDE_GAMES ? FIRST_ENTRY + WIDE_SHARED + i + 1 : -1,
      })),
    ],
    FIRST_ENTRY + WIDE_SHARED + WIDE_GAMES,
  ),
);

// Two first moves, e2e4 and d2d4, each the start of a line of 400 plies shared by 40,000 games:
// some 100 MB of games under each.
const twoWideBook = (() => {
  const games = 40000;
  const entries = [];
  let at = FIRST_ENTRY + 2;
  [E2E4, D2D4].forEach((first, k) => {
    entries.push({ at: FIRST_ENTRY + k, ...first, firstChild: at, nextSibling: k ? -1 : FIRST_ENTRY + 1 });
    for (let ply = 1; ply < WIDE_SHARED; ++ply, ++at) {
      entries.push({ at, from: (ply + 8 * k) % 64, to: (ply + 9) % 64, firstChild: at + 1 });
    }
    for (let i = 0; i < games; ++i, ++at) {
      entries.push({ at, from: i % 64, to: (i + 3) % 64, nextSibling: i + 1 < games ? at + 1 : -1 });
    }
  });
  return bookFile("two-wide.abk", writeBook(entries, at));
})();

// Two first moves that are both e2e4, each with its own answer, the second of the higher priority.
const twinsBook = bookFile(
  "twins.abk",
  writeBook(
    [
      { at: 900, ...E2E4, firstChild: 902, nextSibling: 901, figures: { priority: 1, games: 0, won: 0, lost: 0 } },
      { at: 901, ...E2E4, firstChild: 903, figures: { priority: 5, games: 0, won: 0, lost: 0 } },
      { at: 902, ...E7E5 },
      { at: 903, ...entryFields("c7c5", 1) },
    ],
    904,
  ),
);
const twinsPgn = cli(twinsBook).pgn;

// A line of 1000 plies, the most a book may hold: the knights out and back.
const LONG_PLIES = 1000;
const KNIGHTS = ["g1f3", "g8f6", "f3g1", "f6g8"];
const KNIGHTS_SAN = ["Nf3", "Nf6", "Ng1", "Ng8"];
const longLineBook = bookFile(
  "long-line.abk",
  writeBook(
    Array.from({ length: LONG_PLIES }, (_, ply) => ({
      at: FIRST_ENTRY + ply,
      ...entryFields(KNIGHTS[ply % 4], ply),
      firstChild: ply + 1 < LONG_PLIES ? FIRST_ENTRY + ply + 1 : -1,
    })),
    FIRST_ENTRY + LONG_PLIES,
  ),
);
// The sample under a name of 240 characters, none of them a place to break a line.
const longNameBook = path.join(work, `${"a_book_with_a_long_name_".repeat(10).slice(0, 236)}.abk`);
fs.copyFileSync(sampleBook, longNameBook);

// Three move orders into one position, each with answers of its own (1.e4 c5 2.Nf3 d6, 1.Nf3 c5
// 2.e4 d6, 1.Nf3 d6 2.e4 c5), and the same moves again below 1.e5, a move the rules refuse; and
// the start reached again by 21 knights' journeys out and back, more than a page of roads lists.
const transpositionsBook = bookFile(
  "transpositions.abk",
  treeBook(
    [
      "e2e4 c7c5 g1f3 d7d6 d2d4",
      "g1f3 c7c5 e2e4 d7d6 b1c3",
      "g1f3 c7c5 e2e4 d7d6 f1b5",
      "g1f3 d7d6 e2e4 c7c5 f1e2",
      "e2e5 c7c5 g1f3 d7d6",
    ].map((line) => line.split(" ")),
  ).bytes,
);
const KNIGHTS_OUT = { white: ["g1f3", "g1h3", "b1a3", "b1c3"], black: ["g8f6", "g8h6", "b8a6", "b8c6"] };
const goneBack = (move) => move.slice(2, 4) + move.slice(0, 2);
const journeys = KNIGHTS_OUT.white.flatMap((w) => KNIGHTS_OUT.black.map((b) => [w, b, goneBack(w), goneBack(b)]));
const shufflesBook = bookFile(
  "shuffles.abk",
  treeBook([...journeys, ...journeys.slice(0, 5).map((journey, i) => [...journey, ...journeys[15 - i]])]).bytes,
);

// One position by three move orders (1.e4 c5 2.Nf3 d6, 1.Nf3 c5 2.e4 d6, 1.Nf3 d6 2.e4 c5), an
// answer in two of its places with figures that differ (3.Nc3: priority 5 and 7, 10 and 12
// games), and answers of one place each; below the refused 1.e5 the same moves and an answer no
// place has (3.a3).
const SCOPE_LINES = [
  "e2e4 c7c5 g1f3 d7d6 d2d4",
  "e2e4 c7c5 g1f3 d7d6 b1c3",
  "g1f3 c7c5 e2e4 d7d6 b1c3",
  "g1f3 c7c5 e2e4 d7d6 f1b5",
  "g1f3 d7d6 e2e4 c7c5 f1e2",
  "e2e5 c7c5 g1f3 d7d6 a2a3",
].map((line) => line.split(" "));
const SCOPE_FIGURES = {
  "e2e4 c7c5 g1f3 d7d6 b1c3": { priority: 5, games: 10, won: 4, lost: 2 },
  "g1f3 c7c5 e2e4 d7d6 b1c3": { priority: 7, games: 12, won: 4, lost: 2 },
  "e2e4 c7c5 g1f3 d7d6 d2d4": { priority: 3, games: 4, won: 1, lost: 1 },
};
const scopeBook = (() => {
  // The entries are numbered before the figures are given, so that each is found by its line.
  const { root } = treeBook(SCOPE_LINES);
  const lineOf = new Map();
  const walk = (node, moves) =>
    node.children.forEach((child) => {
      lineOf.set(child.at, [...moves, child.move].join(" "));
      walk(child, [...moves, child.move]);
    });
  walk(root, []);
  return bookFile("scope.abk", treeBook(SCOPE_LINES, (node) => SCOPE_FIGURES[lineOf.get(node.at)] ?? null).bytes);
})();
// A line whose every move is written twice, each of the two entries answered by the same two
// of the next move: 2^11 visits of 24 entries, far more places than the index has room for.
const SHARED_PLIES = 11;
const sharedBook = (() => {
  const moves = ["g1f3", "g8f6", "f3g1", "f6g8"];
  const entries = [];
  for (let ply = 0; ply < SHARED_PLIES; ++ply) {
    const at = FIRST_ENTRY + 2 * ply;
    const firstChild = ply + 1 < SHARED_PLIES ? at + 2 : -1;
    const fields = entryFields(moves[ply % 4], ply);
    entries.push({ at, ...fields, firstChild, nextSibling: at + 1 }, { at: at + 1, ...fields, firstChild });
  }
  return bookFile("shared.abk", writeBook(entries, FIRST_ENTRY + 2 * SHARED_PLIES));
})();

// ---- Driving the page

const ROOT = ".explorer";

// What the explorer shows now (null before there is one); the walk's messages as shown, which
// come as the command line prints them, each line with its end.
function readExplorer() {
  const root = document.querySelector(".explorer");
  if (!root) return null;
  const board = root.querySelector(".explorer-board");
  const download = root.querySelector(".explorer-download");
  const focused = document.activeElement;
  return {
    state: root.dataset.state ?? null,
    fen: board?.dataset.fen ?? null,
    shown: board?.dataset.shown ?? null,
    note: root.querySelector(".explorer-board-note")?.textContent ?? null,
    movetext: root.querySelector(".explorer-movetext")?.dataset.movetext ?? null,
    message: root.querySelector(".explorer-message")?.textContent.trimEnd() ?? null,
    line: root.querySelector(".explorer-movetext")?.dataset.line ?? null,
    order: root.dataset.order ?? null,
    boardNote: root.querySelector(".explorer-note")?.textContent ?? null,
    targets: [...root.querySelectorAll(".explorer-board [data-target]")].map((dot) => dot.dataset.target).sort(),
    choice: [...root.querySelectorAll(".explorer-choice button")].map((button) => button.textContent),
    moves: [...root.querySelectorAll(".explorer-move")].map((button) => ({
      move: button.dataset.move,
      lines: Number(button.dataset.lines),
      capped: button.dataset.capped === "true",
      note: button.parentElement.querySelector(".explorer-move-message")?.textContent.trimEnd() ?? "",
      san: button.dataset.san ?? null,
      legal: button.dataset.legal ?? null,
      name: button.querySelector(".explorer-move-name")?.firstChild?.textContent ?? null,
      figures:
        "priority" in button.dataset
          ? ["priority", "bookGames", "won", "lost"].map((key) => Number(button.dataset[key]))
          : null,
      wrong: Boolean(button.querySelector(".explorer-figures-wrong")),
      bar: Boolean(button.querySelector(".explorer-results")),
    })),
    games: download ? Number(download.dataset.games) : null,
    words: download?.textContent ?? null,
    name: download?.download ?? null,
    lineEnd: root.querySelector(".explorer-line-end:not([hidden])")?.textContent ?? null,
    gamesCapped: download?.dataset.capped ?? null,
    focused: focused?.matches(".explorer-move")
      ? focused.dataset.move
      : focused?.matches(".explorer-download")
        ? "download"
        : focused?.id || focused?.tagName || null,
  };
}

// Marks the board drawn now, which the explorer draws afresh for every position it shows.
const markBoard = (session) =>
  session.evaluate(() =>
    document.querySelector(".explorer .explorer-board svg")?.setAttribute("data-test-drawn-before", ""),
  );

// Does `act`, then waits until the explorer shows the position after `moves`, drawn afresh, and
// gives what it shows.
async function after(session, moves, act) {
  await markBoard(session);
  await act();
  const expected = movetextOf(moves);
  try {
    await session.waitFor(
      (movetext) => {
        const root = document.querySelector(".explorer");
        const svg = root?.querySelector(".explorer-board svg");
        return (
          root?.dataset.state === "ready" &&
          svg &&
          !svg.hasAttribute("data-test-drawn-before") &&
          root.querySelector(".explorer-movetext").dataset.movetext === movetext
        );
      },
      { args: [expected], timeout: 20000, poll: 20 },
    );
  } catch {
    throw new Error(
      `the explorer did not come to ${JSON.stringify(expected)}: ${JSON.stringify(await session.evaluate(readExplorer))}`,
    );
  }
  return session.evaluate(readExplorer);
}

const moveSelector = (move) => `${ROOT} .explorer-move[data-move="${move}"]`;
const clickMove = (session, moves, move) => after(session, [...moves, move], () => session.click(moveSelector(move)));
const control = (name) => `${ROOT} .explorer-controls button:nth-child(${{ start: 1, back: 2, turn: 3 }[name]})`;

// Tab until the focus is on what `matches` (a function run in the page) says.
async function tabTo(session, matches, what, ...args) {
  for (let tabs = 0; !(await session.evaluate(matches, ...args)); ++tabs) {
    if (tabs >= 80)
      throw new Error(`80 Tabs did not reach ${what} (focus on ${(await session.evaluate(readExplorer))?.focused})`);
    await session.press("Tab");
  }
}
// The moves are one stop of Tab: Tab to the list, then ↓ or ↑ to the move.
async function toMove(session, move) {
  await tabTo(session, () => document.activeElement?.matches(".explorer-move"), "the moves");
  const step = await session.evaluate((wanted) => {
    const buttons = [...document.querySelectorAll(".explorer .explorer-move")];
    const at = buttons.indexOf(document.activeElement);
    const to = buttons.findIndex((button) => button.dataset.move === wanted);
    return to < 0 ? null : to - at;
  }, move);
  if (step === null) throw new Error(`no move ${move} is listed`);
  for (let presses = 0; presses < Math.abs(step); ++presses) await session.press(step > 0 ? "ArrowDown" : "ArrowUp");
  const focused = (await session.evaluate(readExplorer)).focused;
  if (focused !== move) throw new Error(`↓ and ↑ came to ${focused}, not ${move}`);
}

// Converts a book through the file picker; gives the explorer at its start, once it is the new
// book's (its board drawn since the pick), or null when none shows.
async function convert(session, bookPath) {
  await markBoard(session);
  await session.evaluate(() => (document.body.dataset.conversion = "idle"));
  await session.pick(bookPath);
  await session.waitFor(() => document.body.dataset.conversion === "done", { timeout: 60000, poll: 20 });
  await session
    .waitFor(
      () => {
        const root = document.querySelector(".explorer");
        const svg = root?.querySelector(".explorer-board svg");
        return (
          (root?.dataset.state === "ready" && svg && !svg.hasAttribute("data-test-drawn-before")) ||
          root?.dataset.state === "failed"
        );
      },
      { timeout: 15000, poll: 20 },
    )
    .catch(() => {});
  return session.evaluate(readExplorer);
}

// The file the browser saved in the session's downloads, once it has `size` bytes or more.
async function savedDownload(session, size) {
  const ready = () =>
    fs
      .readdirSync(session.downloads)
      .map((name) => path.join(session.downloads, name))
      .find((file) => !/\.(part|crdownload|download|wkdownload)$/.test(file) && fs.statSync(file).size >= size);
  for (const deadline = Date.now() + 30000; !ready() && Date.now() < deadline;) await sleep(200);
  await sleep(300); // a file at its size may still be renamed into place
  return ready() ? fs.readFileSync(ready(), "latin1") : null;
}
const clearDownloads = (session) => {
  for (const name of fs.readdirSync(session.downloads)) fs.rmSync(path.join(session.downloads, name), { force: true });
};

// What is wrong with a position of the sample after `moves`, shown as `seen`: its data-fen
// against chess.js's placement, each move's data-lines and data-games against the games of
// out.pgn that begin with them; [] when nothing is.
function samplePositionProblems(seen, moves) {
  const problems = [];
  const where = `after ${movetextOf(moves) || "no move"}`;
  if (seen.fen !== chessPlacement(moves)) problems.push(`${where}: data-fen ${seen.fen}, not ${chessPlacement(moves)}`);
  const expected = movesAfter(sampleGames, moves);
  const shown = seen.moves.map(({ move, lines }) => [move, lines]);
  if (!same(shown, expected))
    problems.push(`${where}: moves and data-lines ${JSON.stringify(shown)}, not ${JSON.stringify(expected)}`);
  const games = sampleGames.filter((game) => begins(game.moves, moves)).length;
  if (seen.games !== games) problems.push(`${where}: data-games ${seen.games}, not ${games}`);
  const sans = seen.moves.map(({ san }) => san);
  const expectedSans = seen.moves.map(({ move }) => readByChessJs([...moves, move]).at(-1).san);
  if (!same(sans, expectedSans))
    problems.push(`${where}: data-san ${JSON.stringify(sans)}, not chess.js's ${JSON.stringify(expectedSans)}`);
  if (seen.line !== sanLineOf(moves))
    problems.push(`${where}: data-line ${JSON.stringify(seen.line)}, not ${JSON.stringify(sanLineOf(moves))}`);
  return problems;
}

// The sample line's positions, each checked as it is shown, told as one check.
function checkSampleLine(problems, origin, how) {
  check(
    problems.length === 0,
    `from ${origin}, by ${how}, ${movetextOf(sampleLine)}: at every step data-fen is chess.js's placement, ` +
      `each move's data-san chess.js's SAN, data-line the line in SAN, data-lines and data-games the games of out.pgn that begin with them${problems.length ? `: ${problems.join("; ")}` : ""}`,
  );
}

// Keys only, from the file picker to a download under a position: Tab to "Choose a book", the
// picker answered by the driver, then Tab to the moves, ↓ and ↑ to the sample line's move and
// Enter, ←, Home, and Enter on the download.
async function keyboardOnly(session, origin) {
  await session.press("Tab");
  check(
    await session.evaluate(() => document.activeElement?.id === "book"),
    `from ${origin}, the first Tab reaches "Choose a book"`,
  );
  let seen = await convert(session, sampleBook);
  check(
    seen?.state === "ready" && seen.movetext === "",
    `from ${origin}, the explorer shows the sample's start after the conversion (${seen?.state})`,
  );
  if (seen?.state !== "ready") return;
  const problems = samplePositionProblems(seen, []);
  for (let ply = 1; ply <= PLIES; ++ply) {
    const moves = sampleLine.slice(0, ply);
    await toMove(session, moves.at(-1));
    seen = await after(session, moves, () => session.press("Enter"));
    problems.push(...samplePositionProblems(seen, moves));
    if (seen.moves.length && seen.focused !== seen.moves[0].move)
      problems.push(`after Enter, the focus on ${seen.focused}, not the first move`);
  }
  checkSampleLine(problems, origin, "Tab, arrows and Enter");
  seen = await after(session, sampleLine.slice(0, PLIES - 1), () => session.press("ArrowLeft"));
  check(
    seen.fen === chessPlacement(sampleLine.slice(0, PLIES - 1)) && seen.focused === sampleLine[PLIES - 1],
    `from ${origin}, ← takes the last move back, the focus on it (${seen.focused})`,
  );
  seen = await after(session, sampleLine, () => session.press("Enter"));
  check(seen.fen === chessPlacement(sampleLine), `from ${origin}, Enter on the move taken back plays it again`);
  seen = await after(session, [], () => session.press("Home"));
  check(
    seen.fen === chessPlacement([]) && seen.focused === sampleLine[0],
    `from ${origin}, Home goes back to the start, the focus on the first move (${seen.focused})`,
  );
  // Down two moves again, and the games under that position by Enter on the download.
  const under = sampleLine.slice(0, 2);
  await after(session, under.slice(0, 1), () => session.press("Enter"));
  await toMove(session, under[1]);
  seen = await after(session, under, () => session.press("Enter"));
  clearDownloads(session);
  await tabTo(session, () => document.activeElement?.matches(".explorer-download"), "the download");
  await session.press("Enter");
  const expected = sampleGames
    .filter((game) => begins(game.moves, under))
    .map(({ text }) => text)
    .join("");
  const text = await savedDownload(session, expected.length);
  check(
    text === expected,
    `from ${origin}, by keys, the download under ${movetextOf(under)} is its ${seen.games} games of out.pgn, byte for byte` +
      ` (${text === null ? "no download" : `${text.length} bytes against ${expected.length}`})`,
  );
}

// The sample line by clicks, the downloads under its positions, Back and Start by their buttons.
async function sampleByClicks(session, origin) {
  let seen = await convert(session, sampleBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the sample (${JSON.stringify(seen)})`);
    return;
  }
  const problems = samplePositionProblems(seen, []);
  const download = async (moves) => {
    const saved = await session.download(`${ROOT} .explorer-download`);
    const expected = moves.length
      ? sampleGames
          .filter((game) => begins(game.moves, moves))
          .map(({ text }) => text)
          .join("")
      : samplePgn;
    const text = saved && fs.readFileSync(saved, "latin1");
    check(
      text === expected,
      `from ${origin}, the download under ${movetextOf(moves) || "the start"} equals ${moves.length ? "its games of out.pgn" : "out.pgn"}, byte for byte` +
        ` (${text === null ? "no download" : `${text.length} bytes against ${expected.length}`})`,
    );
  };
  await download([]);
  for (let ply = 1; ply <= PLIES; ++ply) {
    const moves = sampleLine.slice(0, ply);
    seen = await clickMove(session, moves.slice(0, -1), moves.at(-1));
    problems.push(...samplePositionProblems(seen, moves));
    if (ply === 1 || ply === 6 || ply === PLIES) await download(moves);
  }
  checkSampleLine(problems, origin, "clicks");
  seen = await after(session, sampleLine.slice(0, -1), () => session.click(control("back")));
  check(seen.fen === chessPlacement(sampleLine.slice(0, -1)), `from ${origin}, Back takes the last move back`);
  seen = await after(session, [], () => session.click(control("start")));
  check(
    seen.fen === chessPlacement([]) && seen.games === sampleGames.length,
    `from ${origin}, Start goes back to the start`,
  );
}

// Every position of the rules' book, depth first: chess.js's placement where the board can
// show it, else no data-fen and a note that says why; each move's lines the tree's.
async function theRulesBook(session, origin) {
  const seen = await convert(session, rulesBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the rules' book (${JSON.stringify(seen)})`);
    return;
  }
  const problems = [];
  let positions = 0;
  const names = new Map([[seen.name, "the start"]]);
  const visit = async (node, moves) => {
    const seen = await session.evaluate(readExplorer);
    const listed = seen.moves.map(({ move, lines, san, legal }) => [move, lines, san, legal]);
    const expected = [...node.children]
      .sort((a, b) => b.lines - a.lines)
      .map((child) => {
        const { san } = readByChessJs([...moves, child.move]).at(-1);
        return [child.move, child.lines, san, String(san !== null)];
      });
    if (!same(listed, expected)) {
      problems.push(
        `after ${movetextOf(moves) || "no move"}: moves, data-lines, data-san and data-legal ${JSON.stringify(listed)}, not ${JSON.stringify(expected)}`,
      );
    }
    const moveNames = seen.moves.map(({ name }) => name);
    const expectedNames = expected.map(([move, , san]) => san ?? (move === SILENT ? "no move" : move));
    if (!same(moveNames, expectedNames))
      problems.push(
        `after ${movetextOf(moves) || "no move"}: the moves read ${JSON.stringify(moveNames)}, not ${JSON.stringify(expectedNames)}`,
      );
    if (seen.line !== sanLineOf(moves))
      problems.push(
        `after ${movetextOf(moves) || "no move"}: data-line ${JSON.stringify(seen.line)}, not ${JSON.stringify(sanLineOf(moves))}`,
      );
    for (const child of node.children) {
      const line = [...moves, child.move];
      const { placement } = readByChessJs(line).at(-1);
      const here = await clickMove(session, moves, child.move);
      ++positions;
      if (placement !== null && here.fen !== placement)
        problems.push(`after ${line.join(" ")}: data-fen ${here.fen}, not ${placement}`);
      if (placement === null && (here.fen !== null || here.shown !== "false" || !/can't show/.test(here.note))) {
        problems.push(
          `after ${line.join(" ") || "a silent entry"}: shown as ${here.fen} (data-shown ${here.shown}, note ${JSON.stringify(here.note)}), not as a position the board can't show`,
        );
      }
      if (child.move === SILENT && origin === "disk") await shoot(session, "unshown");
      if (names.has(here.name))
        problems.push(
          `after ${line.join(" ") || "a silent entry"}: the download is named ${here.name}, as after ${names.get(here.name)}`,
        );
      names.set(here.name, line.join(" ") || "a silent entry");
      if (here.games !== child.lines)
        problems.push(`after ${line.join(" ")}: data-games ${here.games}, not ${child.lines}`);
      await visit(child, line);
      await after(session, moves, () => session.click(control("back")));
    }
  };
  await visit(rules.root, []);
  check(
    problems.length === 0 && positions === rules.root.positions,
    `from ${origin}, the rules' book: castling both ways for both colours, en passant both ways, ` +
      `each promotion for both colours, knights told apart, check and mate, a silent entry, ranks 9 and 32, an empty origin square, ` +
      `moves the rules refuse; at every position chess.js's placement and each move's SAN, in ${positions} positions, ` +
      `each download named as no other` +
      (problems.length ? `: ${problems.join("; ")}` : ""),
  );
}

const LINE_ENDS = "The line ends here: the book has no answer to this move.";

// What a PGN holds: its games closed by their "*", and whether it ends with one cut short.
function gamesHeld(text) {
  const games = text === "" ? [] : text.split(/(?=^\[Event )/m);
  const cutShort = games.length > 0 && !/\n\*\n*$/.test(games.at(-1));
  return { closed: games.length - (cutShort ? 1 : 0), cutShort };
}
// What a download's words say it holds: "these 2 games", "this game", "the first 57 games", …
// and "the one cut short" or "the game cut short".
function wordsSay(words) {
  const counted = /(\d[\d,]*) games/.exec(words);
  const closed = counted ? Number(counted[1].replaceAll(",", "")) : /this game|the first game\b/.test(words) ? 1 : 0;
  return { closed, cutShort: /cut short/.test(words) };
}

// Each book that is not a tree shows the command line's message where it is: under the move
// whose lines meet it, and as the position's own once that move is played; its download is
// what the command line wrote.
async function failingBooks(session, origin) {
  for (const book of FAILING) {
    let seen = await convert(session, book.path);
    if (seen?.state !== "ready") {
      check(false, `from ${origin}, the explorer shows the ${book.name} book (${JSON.stringify(seen)})`);
      continue;
    }
    let moves = [];
    for (const place of book.places) {
      for (; moves.length < place.at.length; moves = place.at.slice(0, moves.length + 1)) {
        seen = await clickMove(session, moves, place.at[moves.length]);
      }
      const where = `from ${origin}, the ${book.name} book, after ${movetextOf(place.at) || "no move"}`;
      if (place.under) {
        const row = seen.moves.find(({ move }) => move === place.under);
        check(
          row?.note === book.message,
          `${where}: "${book.message}" under ${place.under} (${JSON.stringify(row?.note)})`,
        );
        if (book.capped)
          check(
            row?.capped,
            `${where}: the lines through ${place.under} are capped (data-lines ${row?.lines}, data-capped ${row?.capped})`,
          );
      }
      if (book.name === "looping" && place.under && place.here && origin === "disk") await shoot(session, "message");
      const message = place.here ? book.message : "";
      check(
        seen.message === message,
        `${where}: the position's message is ${JSON.stringify(message)} (${JSON.stringify(seen.message)})`,
      );
      // Under the start the download is out.pgn, as far as the conversion wrote it.
      if (book.capped && place.at.length)
        check(seen.gamesCapped === "true", `${where}: the download's games are capped (${seen.gamesCapped})`);
      // Where the list of answers is empty, the line ends there, and the page says so under the message.
      if (seen.moves.length === 0)
        check(seen.lineEnd === LINE_ENDS, `${where}: ${JSON.stringify(LINE_ENDS)} (${JSON.stringify(seen.lineEnd)})`);
      const saved = await session.download(`${ROOT} .explorer-download`);
      const text = saved && fs.readFileSync(saved, "latin1");
      const held = text === null ? null : gamesHeld(text);
      check(
        held !== null && same(wordsSay(seen.words), held),
        `${where}: the download's words, ${JSON.stringify(seen.words)}, ` +
          `are true of the file it gives (${JSON.stringify(held)})`,
      );
      if (place === book.places.at(-1)) {
        // The games of out.pgn under the position, the game cut short included, as far as the walk went.
        const expected = gamesOf(book.pgn)
          .filter(({ moves }) => begins(moves, place.at))
          .map((game) => game.text)
          .join("");
        check(
          text === expected,
          `${where}: the download is the games of the command line's out.pgn under it, byte for byte` +
            ` (${text === null ? "no download" : `${text.length} bytes against ${expected.length}`})`,
        );
      }
    }
  }
}

// The book's own figures on each move's button, as the bytes hold them, with a bar where they
// add up and a word where they do not; then the moves by the book's priority and by its games.
async function theFiguresBook(session, origin) {
  let seen = await convert(session, figuresBookPath);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the figures' book (${JSON.stringify(seen)})`);
    return;
  }
  const problems = [];
  const figuresProblems = (node, moves, shown) => {
    for (const listed of shown.moves) {
      const child = node.children.find(({ move }) => move === listed.move);
      const f = child.figures;
      const has = f && (f.priority || f.games || f.won || f.lost);
      const expected = has ? [f.priority, f.games, f.won, f.lost] : null;
      const addsUp = !has || (f.won >= 0 && f.lost >= 0 && f.games >= 0 && f.won + f.lost <= f.games);
      const where = `after ${movetextOf(moves) || "no move"}, ${listed.move}`;
      if (!same(listed.figures, expected))
        problems.push(`${where}: figures ${JSON.stringify(listed.figures)}, not ${JSON.stringify(expected)}`);
      if (listed.wrong === addsUp)
        problems.push(`${where}: ${listed.wrong ? "says" : "does not say"} the figures do not add up`);
      if (listed.bar !== Boolean(has && addsUp && f.games > 0))
        problems.push(`${where}: ${listed.bar ? "a" : "no"} bar of the games won, drawn and lost`);
    }
  };
  figuresProblems(figuresBook.root, [], seen);
  const e4 = figuresBook.root.children.find(({ move }) => move === "e2e4");
  seen = await clickMove(session, [], "e2e4");
  figuresProblems(e4, ["e2e4"], seen);
  if (origin === "disk") await shoot(session, "figures");
  await after(session, [], () => session.click(control("back")));
  check(
    problems.length === 0,
    `from ${origin}, each move's data-priority, data-book-games, data-won and data-lost are its entry's bytes, ` +
      `with a bar where they add up and "do not add up" where they do not${problems.length ? `: ${problems.join("; ")}` : ""}`,
  );
  // The orders: the most first, the book's order among equals.
  const inBookOrder = figuresBook.root.children;
  for (const [order, key] of [
    ["priority", (f) => f?.priority ?? 0],
    ["games", (f) => f?.games ?? 0],
    ["lines", null],
  ]) {
    await orderBy(session, order);
    seen = await session.evaluate(readExplorer);
    const expected = key
      ? [...inBookOrder].sort((a, b) => key(b.figures) - key(a.figures)).map(({ move }) => move)
      : [...inBookOrder].sort((a, b) => b.lines - a.lines).map(({ move }) => move);
    const listed = seen.moves.map(({ move }) => move);
    check(
      same(listed, expected),
      `from ${origin}, the moves by ${order}: ${listed.join(" ")}${same(listed, expected) ? "" : `, not ${expected.join(" ")}`}`,
    );
  }
  // The games as one game with variations, in each order: each position's first move by that
  // order is its main line (by lines, twins' lines are one move's).
  for (const [order, key] of [
    ["priority", (node) => node.figures?.priority ?? 0],
    ["games", (node) => node.figures?.games ?? 0],
    ["lines", (node) => node.lines],
  ]) {
    await orderBy(session, order);
    const expected = new Chess();
    for (let node = figuresBook.root; node.children.length;) {
      node = [...node.children].sort((a, b) => key(b) - key(a))[0];
      expected.move({ from: node.move.slice(0, 2), to: node.move.slice(2, 4) });
    }
    const saved = await session.download(`${ROOT} [data-tree-games]`);
    const main = new Chess();
    try {
      main.loadPgn(saved ? fs.readFileSync(saved, "latin1") : "");
    } catch {
      // an unread file has no main line
    }
    check(
      same(main.history(), expected.history()),
      `from ${origin}, the moves by ${order} as one game with variations: its main line ${main.history().join(" ")}` +
        `${same(main.history(), expected.history()) ? "" : `, not ${expected.history().join(" ")}`}`,
    );
  }
  // An order chosen while a position loads is the one it is listed in.
  await markBoard(session);
  await session.evaluate(() => {
    document.querySelector('.explorer .explorer-move[data-move="e2e4"]').click();
    const select = document.querySelector(".explorer [data-order]");
    select.value = "priority";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await session.waitFor(
    () => {
      const root = document.querySelector(".explorer");
      return (
        root.dataset.state === "ready" &&
        root.querySelector(".explorer-movetext").dataset.movetext === "1.e2e4" &&
        !root.querySelector(".explorer-board svg").hasAttribute("data-test-drawn-before")
      );
    },
    { timeout: 10000 },
  );
  await sleep(500); // an order dropped shows no change
  seen = await session.evaluate(readExplorer);
  const chosen = await session.evaluate(() => document.querySelector(".explorer [data-order]").value);
  const byPriority = [...e4.children]
    .sort((a, b) => (b.figures?.priority ?? 0) - (a.figures?.priority ?? 0))
    .map(({ move }) => move);
  const listedNow = seen.moves.map(({ move }) => move);
  check(
    chosen === "priority" && seen.order === "priority" && same(listedNow, byPriority),
    `from ${origin}, the order chosen while 1.e2e4 loads, priority, is the one its moves are listed in ` +
      `(the list of orders says ${chosen}, data-order ${seen.order}: ${listedNow.join(" ")})`,
  );
}

// Chooses the order of the moves, as the list of orders does, and waits until they are listed so.
// Chooses `value` in the explorer's list of `hook` ("order": the moves' order, "scope": whose
// moves, "here" or "everywhere") and waits until the moves shown are listed so.
async function choose(session, hook, value) {
  await session.evaluate(
    (name, chosen) => {
      const select = document.querySelector(`.explorer select[data-${name}]`);
      select.value = chosen;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    },
    hook,
    value,
  );
  await session.waitFor(
    (name, chosen) => {
      const root = document.querySelector(".explorer");
      const shown = name === "order" ? root?.dataset.order : root?.querySelector("select[data-scope]").dataset.scope;
      return shown === chosen && root.dataset.state === "ready";
    },
    { args: [hook, value], timeout: 10000 },
  );
}
const orderBy = (session, order) => choose(session, "order", order);
const scopeBy = (session, scope) => choose(session, "scope", scope);

// Sets the typed line's field to `text` and presses Enter in it.
async function typeLine(session, text) {
  await session.evaluate((value) => {
    const field = document.querySelector(".explorer [data-goto]");
    field.value = value;
    field.focus();
  }, text);
  await session.press("Enter");
}

// In the page: the pointer's `steps`, each [type, square, onSquare], made by the page at the
// square's centre, on the square itself or, where it is let go or moved, on the document.
function pointerSteps(steps) {
  const on = (name) => document.querySelector(`.explorer .explorer-board [data-square="${name}"]`);
  for (const [type, name, onSquare] of steps) {
    const rect = on(name).getBoundingClientRect();
    (onSquare ? on(name) : document).dispatchEvent(
      new PointerEvent(type, {
        bubbles: true,
        cancelable: true,
        button: 0,
        pointerId: 7,
        isPrimary: false,
        clientX: rect.left + rect.width / 2,
        clientY: rect.top + rect.height / 2,
      }),
    );
  }
}

// Moves played on the board, on the rules' book: a click on a piece marks the squares its book
// moves reach, a click on one plays it; a drag plays one; a legal move that is not the book's says
// so and stays; a piece that goes to one square by several book moves (promotions) asks which.
async function movesOnTheBoard(session, origin) {
  let seen = await convert(session, rulesBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the rules' book (${JSON.stringify(seen)})`);
    return;
  }
  const square = (name) => `${ROOT} .explorer-board [data-square="${name}"]`;
  // The board whole in view first: WebKit's driver may click a square at the edge of the view one
  // square off.
  const clickSquare = async (name) => {
    await session.evaluate(() =>
      document.querySelector(".explorer .explorer-board").scrollIntoView({ block: "center" }),
    );
    await session.click(square(name));
  };
  await clickSquare("e2");
  await session
    .waitFor(() => document.querySelector(".explorer .explorer-board [data-target]"), { timeout: 10000 })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(
    same(seen.targets, ["e4"]),
    `from ${origin}, a click on e2 marks the square its book move reaches (${JSON.stringify(seen.targets)})`,
  );
  seen = await after(session, ["e2e4"], () => clickSquare("e4"));
  check(seen.fen === chessPlacement(["e2e4"]), `from ${origin}, a click on e4 then plays e2e4`);
  // The explorer's keys still work after a move on the board.
  seen = await after(session, [], () => session.press("ArrowLeft"));
  check(seen.movetext === "", `from ${origin}, after a move on the board, ← takes it back`);
  await clickSquare("e2");
  await after(session, ["e2e4"], () => clickSquare("e4"));
  await clickSquare("e7");
  seen = await after(session, ["e2e4", "e7e5"], () => clickSquare("e5"));
  check(seen.fen === chessPlacement(["e2e4", "e7e5"]), `from ${origin}, and Black's e7e5 by two clicks`);
  await clickSquare("g1");
  await session
    .waitFor(() => document.querySelector(".explorer .explorer-board [data-target]"), { timeout: 10000 })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(same(seen.targets, ["f3"]), `from ${origin}, a click on g1 marks f3 (${JSON.stringify(seen.targets)})`);
  await clickSquare("h3");
  await session
    .waitFor(() => document.querySelector(".explorer .explorer-note").textContent !== "", { timeout: 10000 })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(
    seen.boardNote === "Nh3 is a legal move, but not one of the book's here." && seen.movetext === "1.e2e4 e7e5",
    `from ${origin}, a legal move that is not the book's, Nh3, says so and leaves the position (${JSON.stringify(seen.boardNote)}, ${seen.movetext})`,
  );
  // A piece put where it has no legal move says so.
  await clickSquare("g1");
  await clickSquare("h4");
  await session
    .waitFor(() => /can't go/.test(document.querySelector(".explorer .explorer-note").textContent), {
      timeout: 10000,
    })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(
    seen.boardNote === "The knight on g1 can't go to h4: that is no legal move here." &&
      seen.movetext === "1.e2e4 e7e5",
    `from ${origin}, the knight put on h4 says it can't go there (${JSON.stringify(seen.boardNote)})`,
  );
  const before = ["a2a4", "b7b5", "a4b5", "a7a6", "b5a6", "c8b7", "a6b7", "b8c6"];
  await after(session, before, () => typeLine(session, "a4 b5 axb5 a6 bxa6 Bb7 axb7 Nc6"));
  await clickSquare("b7");
  await clickSquare("a8");
  await session
    .waitFor(() => document.querySelector(".explorer .explorer-choice button"), { timeout: 10000 })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(
    same(seen.choice, ["bxa8=Q", "bxa8=R", "bxa8=B", "bxa8=N"]),
    `from ${origin}, b7 to a8, where four book moves go, asks which (${JSON.stringify(seen.choice)})`,
  );
  if (origin === "disk") await shoot(session, "choice");
  seen = await after(session, [...before, "b7a8N"], () =>
    session.click(`${ROOT} .explorer-choice button:nth-of-type(4)`),
  );
  check(
    seen.fen === chessPlacement([...before, "b7a8N"]) && seen.line === sanLineOf([...before, "b7a8N"]),
    `from ${origin}, and the knight chosen is played: ${seen.line}`,
  );
  // A move from the list, then one on the board, then the keys.
  await after(session, [], () => session.click(control("start")));
  await clickMove(session, [], "e2e4");
  await clickSquare("e7");
  await after(session, ["e2e4", "e7e5"], () => clickSquare("e5"));
  seen = await after(session, ["e2e4"], () => session.press("ArrowLeft"));
  check(seen.movetext === "1.e2e4", `from ${origin}, a move from the list, one on the board, then ←: it is taken back`);
  seen = await after(session, [], () => session.press("Home"));
  check(seen.movetext === "", `from ${origin}, and Home goes to the start`);
  // Last, since a pointer made by the page may leave the engine's own thinking it still pressed:
  // a drag from d2 to d4 at the start, pressed on one square and let go on the other.
  seen = await after(session, ["d2d4"], () =>
    session.evaluate(pointerSteps, [
      ["pointerdown", "d2", true],
      ["pointermove", "d4", false],
      ["pointerup", "d4", false],
    ]),
  );
  check(seen.fen === chessPlacement(["d2d4"]), `from ${origin}, a drag from d2 to d4 plays d2d4`);
}

// Ten clicks on the board at once, five moves from square to square: each is played, in order.
async function fastClicks(session, origin) {
  const fast = ["e2e4", "e7e5", "g1f3", "g8f6", "f1c4"];
  const seen = await convert(session, rulesBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the rules' book (${JSON.stringify(seen)})`);
    return;
  }
  await session.evaluate(() => document.querySelector(".explorer .explorer-board").scrollIntoView({ block: "center" }));
  const steps = fast.flatMap((move) =>
    [move.slice(0, 2), move.slice(2, 4)].flatMap((name) => [
      ["pointerdown", name, true],
      ["pointerup", name, false],
    ]),
  );
  const played = await after(session, fast, () => session.evaluate(pointerSteps, steps));
  check(played.fen === chessPlacement(fast), `from ${origin}, ten clicks on the board at once play their five moves`);
}

// Lines typed into the field and Enter: in SAN and in coordinates, with and without numbers; one
// with a move the book does not have stops before it and says which; 10,000 characters of
// nonsense say so and leave the explorer usable. Then the FEN and the PGN copied, by the text
// to select where the browser refuses the clipboard.
async function typedLines(session, origin) {
  let seen = await convert(session, rulesBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the rules' book (${JSON.stringify(seen)})`);
    return;
  }
  const FOUND = [
    ["1.e4 e5 2.Nf3 Nf6 3.Bc4 Bc5 4.O-O O-O", "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8"],
    ["d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8", "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8"],
    // PGN's comment to the line's end, pasted with the line end that closes it.
    ["1.e4 e5 ; the open game\n2.Nf3 Nf6 3.Bc4 *", "e2e4 e7e5 g1f3 g8f6 f1c4"],
    ["1. e4 a6 2. e5 d5 3. exd6", "e2e4 a7a6 e4e5 d7d5 e5d6"],
    ["Nf3 e6 Nd4 d6 Nb5 e5 N5c3", "g1f3 e7e6 f3d4 d7d6 d4b5 e6e5 b5c3"],
    ["e4 e5 Bc4 Nc6 Qh5 Nf6 Qxf7#", "e2e4 e7e5 f1c4 b8c6 d1h5 g8f6 h5f7"],
  ];
  for (const [typed, moves] of FOUND) {
    const line = moves.split(" ");
    seen = await after(session, line, () => typeLine(session, typed));
    check(
      seen.fen === chessPlacement(line) && seen.line === sanLineOf(line) && seen.boardNote === "",
      `from ${origin}, “${typed}” and Enter go to its position: ${seen.line}`,
    );
  }
  // ← and Home in the field move its caret, and take no move back.
  await session.evaluate(() => {
    const field = document.querySelector(".explorer [data-goto]");
    field.value = "e4 e5";
    field.focus();
    field.setSelectionRange(5, 5);
  });
  await session.press("ArrowLeft");
  await session.press("Home");
  await sleep(300);
  const caret = await session.evaluate(() => [
    document.querySelector(".explorer [data-goto]").selectionStart,
    document.querySelector(".explorer .explorer-movetext").dataset.movetext,
  ]);
  check(
    same(caret, [0, movetextOf(FOUND.at(-1)[1].split(" "))]),
    `from ${origin}, ← and Home in the typed line's field move its caret and leave the position (${JSON.stringify(caret)})`,
  );
  seen = await after(session, ["e2e4", "e7e5"], () => typeLine(session, "1.e4 e5 2.Nc3 Nc6"));
  check(
    seen.boardNote === "2.Nc3 is not in the book here: the line stops before it.",
    `from ${origin}, “1.e4 e5 2.Nc3 Nc6” stops at 1.e4 e5 and says which move is not in the book (${JSON.stringify(seen.boardNote)})`,
  );
  seen = await after(session, ["g1f3", "e7e5", "d2d3", "b8c6"], () => typeLine(session, "Nf3 e5 d3 Nc6 Nd2"));
  check(
    /^3\.Nd2 is ambiguous here: the book has N[bf]d2 and N[bf]d2: the line stops before it\.$/.test(seen.boardNote),
    `from ${origin}, “Nf3 e5 d3 Nc6 Nd2”, where the book has Nbd2 and Nfd2, says it is ambiguous (${JSON.stringify(seen.boardNote)})`,
  );
  const nonsense = Array.from({ length: 10000 }, (_, i) => "xQ9(){}[];$*-=+#!?. \n\u00e9"[(i * 7919) % 21]).join("");
  seen = await after(session, [], () => typeLine(session, nonsense));
  check(
    seen.state === "ready" && /is not in the book here/.test(seen.boardNote),
    `from ${origin}, 10,000 characters of nonsense stop at the start and say so (${JSON.stringify(seen.boardNote.slice(0, 80))})`,
  );
  seen = await clickMove(session, [], "e2e4");
  check(seen.fen === chessPlacement(["e2e4"]), `from ${origin}, and the explorer plays a move after them`);
  // A line past 20,000 characters is not cut short by the field, but refused whole, in words.
  await session.evaluate(() => {
    const field = document.querySelector(".explorer [data-goto]");
    field.value = "e4 ".repeat(7000);
    field.focus();
  });
  await session.press("Enter");
  await session
    .waitFor(() => /characters long/.test(document.querySelector(".explorer .explorer-note").textContent), {
      timeout: 10000,
    })
    .catch(() => {});
  seen = await session.evaluate(readExplorer);
  check(
    seen.boardNote === "The line is 21,000 characters long, past the 20,000 a line may have: it is not looked for." &&
      seen.movetext === "1.e2e4",
    `from ${origin}, a line of 21,000 characters is refused in words (${JSON.stringify(seen.boardNote)})`,
  );
  await after(session, ["e2e4", "e7e5"], () => typeLine(session, "e4 e5"));
  await session.evaluate(() => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("refused")) } });
  });
  const chess = new Chess();
  chess.move("e4");
  chess.move("e5");
  for (const [what, expected] of [
    ["fen", chess.fen()],
    [
      "pgn",
      `${'[Event "?"]\n[Site "?"]\n[Date "????.??.??"]\n[Round "?"]\n[Result "*"]\n'}${'[White "?"]\n[Black "?"]\n\n1.e4 e5 *\n'}`,
    ],
  ]) {
    await session.click(`${ROOT} [data-copy="${what}"]`);
    await session
      .waitFor(() => !document.querySelector(".explorer .explorer-copied").hidden, { timeout: 10000 })
      .catch(() => {});
    const text = await session.evaluate(() => document.querySelector(".explorer .explorer-copied-text").value);
    check(
      text === expected,
      `from ${origin}, the ${what === "fen" ? "FEN" : "PGN"} refused by the clipboard is offered to select: ${JSON.stringify(text)}`,
    );
    await session.click(`${ROOT} .explorer-copied button`);
  }
}

// A download under a position, then the user moves on before its games are written (the test
// holds the page's request to its worker until the end): the next position's download is its
// own, and comes at once, by the first click; the old games, when they come, are not offered
// and take nothing from the new ones.
async function downloadLeftBehind(session, origin) {
  let seen = await convert(session, sampleBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the sample (${JSON.stringify(seen)})`);
    return;
  }
  const [first] = sampleLine;
  const under = sampleGames
    .filter((game) => begins(game.moves, [first]))
    .map(({ text }) => text)
    .join("");
  await clickMove(session, [], first);
  await holdGamesUnder(session);
  await session.click(`${ROOT} .explorer-download`);
  await session.waitFor(() => typeof window.releaseGames === "function", { timeout: 10000 });
  await after(session, [], () => session.click(control("back")));
  const read = (saved) => saved && fs.readFileSync(saved, "latin1");
  let text = read(await session.download(`${ROOT} .explorer-download`, { timeout: 15000 }));
  check(
    text === samplePgn,
    `from ${origin}, a download under ${first} left for the start: the start's download comes by its first click, ` +
      `out.pgn (${text === null ? "no download" : `${text.length} bytes against ${samplePgn.length}`})`,
  );
  await clickMove(session, [], first);
  text = read(await session.download(`${ROOT} .explorer-download`, { timeout: 15000 }));
  check(
    text === under,
    `from ${origin}, back at ${first}: its download comes by its first click while the one left behind is still ` +
      `being written (${text === null ? "no download" : `${text.length} bytes against ${under.length}`})`,
  );
  await session.evaluate(() => window.releaseGames());
  await sleep(2000);
  const note = await session.evaluate(() => document.querySelector(".explorer .explorer-download-note").textContent);
  check(
    note === "" && fs.readdirSync(session.downloads).length === 1,
    `from ${origin}, the games left behind, once written, are not offered (note ${JSON.stringify(note)}, ${fs.readdirSync(session.downloads).length} downloads)`,
  );
  text = read(await session.download(`${ROOT} .explorer-download`, { timeout: 15000 }));
  check(
    text === under,
    `from ${origin}, and the download at ${first} still gives its games (${text === null ? "no download" : `${text.length} bytes`})`,
  );
}

// The private files of the page's origin (null where the browser grants none).
const privateFiles = (session) =>
  session.evaluate(async () => {
    try {
      const names = [];
      for await (const name of (await navigator.storage.getDirectory()).keys())
        if (/^varline-/.test(name)) names.push(name);
      return names;
    } catch {
      return null;
    }
  });

// A download asked for, then the user moves on before its games are written (the test holds the
// page's request until then): the new position says that the games were not downloaded, none
// come, and their private file goes once they are written, as no one will take it.
async function downloadMovedAway(session, origin) {
  const seen = await convert(session, sampleBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the sample (${JSON.stringify(seen)})`);
    return;
  }
  const [first] = sampleLine;
  await clickMove(session, [], first);
  const filesBefore = await privateFiles(session);
  await holdGamesUnder(session);
  clearDownloads(session);
  await session.click(`${ROOT} .explorer-download`);
  await session.waitFor(() => typeof window.releaseGames === "function", { timeout: 10000 });
  await after(session, [], () => session.click(control("back")));
  const note = await session.evaluate(() => document.querySelector(".explorer .explorer-download-note").textContent);
  check(
    note ===
      `The games after ${sanLineOf([first])} were not downloaded: the position changed before they were written.`,
    `from ${origin}, a download under ${first} left before its games came: the start says so (${JSON.stringify(note)})`,
  );
  await session.evaluate(() => window.releaseGames());
  await sleep(2000);
  const filesAfter = await privateFiles(session);
  check(
    fs.readdirSync(session.downloads).length === 0 && same(filesAfter, filesBefore),
    `from ${origin}, and once they are written, nothing is downloaded and no private file is left for them ` +
      `(${fs.readdirSync(session.downloads).length} downloads; private files ${JSON.stringify(filesBefore)} before, ${JSON.stringify(filesAfter)} after)`,
  );
}

// The tab closed, as a user closes it, while the games under a position are written into a
// private file: within 5 s none of the file is left, nor of the conversion's, though no page of
// them is open. Where the
// browser grants the page private files (Chromium served, Firefox) and closes a tab so.
async function tabClosedWhileWriting(session, origin, url) {
  const granted = engine === "firefox" || (engine === "chromium" && origin === "served");
  if (!granted || !session.closeTab) return;
  const empty = session.privateBytes();
  const seen = await convert(session, wideBook);
  if (seen?.state !== "ready" || seen.moves.length !== 1) {
    check(false, `from ${origin}, the explorer shows the wide book (${JSON.stringify(seen)})`);
    return;
  }
  await clickMove(session, [], seen.moves[0].move);
  const before = session.privateBytes();
  const RECORDS = 2 ** 20; // the file system's own records may grow by a few bytes
  await session.click(`${ROOT} .explorer-download`);
  for (const until = Date.now() + 30000; session.privateBytes() - before < 20e6 && Date.now() < until;) await sleep(20);
  const writing = session.privateBytes() - before;
  const closedAt = Date.now();
  await session.closeTab();
  // The conversion's own file, offered, goes too.
  let left = session.privateBytes() - empty;
  while (left >= RECORDS && Date.now() - closedAt < 5000) {
    await sleep(100);
    left = session.privateBytes() - empty;
  }
  check(
    writing >= 20e6 && left < RECORDS,
    `from ${origin}, a tab closed while the games under a move are written (${writing} bytes so far) leaves none ` +
      `of their private file with no page open (${left} bytes after ${((Date.now() - closedAt) / 1000).toFixed(1)} s)`,
  );
  await session.open(url);
}

// The games under one first move asked for, then at once those under the other: only the
// second's are downloaded, and the first's never offered.
async function downloadsOneAfterAnother(session, origin) {
  const seen = await convert(session, twoWideBook);
  if (seen?.state !== "ready" || seen.moves.length !== 2) {
    check(false, `from ${origin}, the explorer shows the book of two wide first moves (${JSON.stringify(seen)})`);
    return;
  }
  const [first, second] = seen.moves.map(({ move }) => move);
  await clickMove(session, [], first);
  clearDownloads(session);
  // The download asked for and left in one go, so that its games are still being written.
  await after(session, [], () =>
    session.evaluate(() => {
      document.querySelector(".explorer .explorer-download").click();
      document.querySelector(".explorer .explorer-controls button:nth-child(2)").click();
    }),
  );
  await clickMove(session, [], second);
  await session.click(`${ROOT} .explorer-download`);
  const size = gamesOf(cli(twoWideBook).pgn)
    .filter((game) => begins(game.moves, [second]))
    .reduce((bytes, { text }) => bytes + text.length, 0);
  const saved = await savedDownload(session, size);
  await sleep(3000); // a download of the first games would have come by now
  const files = fs.readdirSync(session.downloads);
  const offered = await session.evaluate(() => document.querySelector(".explorer .explorer-download").href);
  check(
    saved?.length === size && files.length === 1 && !offered.endsWith("#"),
    `from ${origin}, the games under ${first} asked for, then at once those under ${second}: only the second's are ` +
      `downloaded (${files.length} files: ${files.join(", ")}; ${saved?.length} bytes against ${size})`,
  );
}

// Holds the page's next gamesUnder to its worker until the test calls window.releaseGames().
const holdGamesUnder = (session) =>
  session.evaluate(() => {
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, ...rest) {
      if (message?.kind !== "gamesUnder") return post.call(this, message, ...rest);
      Worker.prototype.postMessage = post;
      window.releaseGames = () => post.call(this, message, ...rest);
    };
  });

// A start of more moves than a page lists: every move can be listed, by the control with
// data-more-moves, and played, and its games downloaded; the moves are one stop of Tab, ↓ and ↑
// go between them, and the download is a few Tabs from any of them.
async function everyMoveReachable(session, origin) {
  let seen = await convert(session, manyBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the book of ${MANY_MOVES} first moves (${JSON.stringify(seen)})`);
    return;
  }
  const expected = movesAfter(manyGames, []);
  const more = () =>
    session.evaluate(() => {
      const control = document.querySelector(".explorer [data-more-moves]");
      return control && !control.closest("[hidden]") ? Number(control.dataset.moreMoves) : 0;
    });
  const firstPage = seen.moves.length;
  check(
    firstPage < MANY_MOVES && (await more()) === MANY_MOVES - firstPage,
    `from ${origin}, ${firstPage} of ${MANY_MOVES} moves listed at first, the control for more says ${await more()} more`,
  );
  const listEvery = async () => {
    for (let pages = 0; (await more()) > 0 && pages < 10; ++pages) {
      const listed = seen.moves.length;
      await session.click(`${ROOT} [data-more-moves]`);
      await session.waitFor(
        (count) =>
          document.querySelectorAll(".explorer .explorer-move").length > count &&
          document.querySelector(".explorer").dataset.state === "ready",
        { args: [listed], timeout: 10000 },
      );
      seen = await session.evaluate(readExplorer);
      if (seen.focused !== seen.moves[listed]?.move)
        check(false, `from ${origin}, the focus on the first move listed (${seen.focused})`);
    }
  };
  await listEvery();
  const listed = seen.moves.map(({ move, lines }) => [move, lines]);
  check(
    same(listed, expected),
    `from ${origin}, every one of the ${MANY_MOVES} moves is listed, the most lines first, ` +
      `with out.pgn's lines (${listed.length} listed)`,
  );
  // By keys: the moves are one stop of Tab; ↓ goes to the last move, ↑ back one.
  const tabbable = await session.evaluate(
    () => document.querySelectorAll('.explorer .explorer-move[tabindex="0"]').length,
  );
  check(tabbable === 1, `from ${origin}, one move of ${MANY_MOVES} is a stop of Tab (${tabbable})`);
  const last = expected.at(-1)[0];
  await toMove(session, expected.at(-2)[0]);
  await session.press("ArrowDown");
  seen = await session.evaluate(readExplorer);
  check(seen.focused === last, `from ${origin}, ↓ goes to the next move, the last (${seen.focused})`);
  let tabs = 0;
  for (; tabs < 5 && seen.focused !== "download"; ++tabs) {
    await session.press("Tab");
    seen = await session.evaluate(readExplorer);
  }
  check(seen.focused === "download", `from ${origin}, from the last move the download is ${tabs} Tabs away`);
  // Tab again would leave the page in Firefox, which then gives the keys to its own window.
  await clickMove(session, [], last);
  const under = manyGames
    .filter((game) => begins(game.moves, [last]))
    .map(({ text }) => text)
    .join("");
  const saved = await session.download(`${ROOT} .explorer-download`);
  const text = saved && fs.readFileSync(saved, "latin1");
  check(
    text === under,
    `from ${origin}, the last of ${MANY_MOVES} moves, ${last}, is played and its games downloaded, byte for byte ` +
      `(${text === null ? "no download" : `${text.length} bytes against ${under.length}`})`,
  );
  // By the book's priority, page after page: every move once, the highest first, the book's
  // order among equals, also across the pages' ends.
  await after(session, [], () => session.click(control("start")));
  await orderBy(session, "priority");
  seen = await session.evaluate(readExplorer);
  await listEvery();
  const byPriority = [...Array(MANY_MOVES).keys()]
    .sort((a, b) => manyPriority(b) - manyPriority(a) || a - b)
    .map((k) => [manyMove(k), manyPriority(k)]);
  const ranked = seen.moves.map(({ move, figures }) => [move, figures?.[0] ?? 0]);
  check(
    same(ranked, byPriority),
    `from ${origin}, by priority every one of the ${MANY_MOVES} moves is listed once, a page after another, ` +
      `the highest first (${ranked.length} listed${same(ranked, byPriority) ? "" : `: ${JSON.stringify(ranked.slice(95, 105))}`})`,
  );
  // The move of the most lines comes on a later page by priority: every bar stays in its track.
  const bars = await session.evaluate(() =>
    [...document.querySelectorAll(".explorer .explorer-move")].map((button) => {
      const track = button.querySelector(".explorer-track").getBoundingClientRect();
      const bar = button.querySelector(".explorer-bar").getBoundingClientRect();
      return [button.dataset.move, bar.width - track.width];
    }),
  );
  const past = bars.filter(([, over]) => over > 0.5);
  check(
    past.length === 0 && bars.length === MANY_MOVES,
    `from ${origin}, by priority, with the most lines on a later page, no bar goes past its track ` +
      `(${past.length} do${past.length ? `: ${JSON.stringify(past.slice(0, 3))}` : ""})`,
  );
  // The order is every position's: one changed after a move stands for the start taken back to,
  // whose moves are listed in it, page after page, each once.
  await orderBy(session, "lines");
  await clickMove(session, [], expected[0][0]);
  await orderBy(session, "priority");
  seen = await after(session, [], () => session.click(control("back")));
  const firstRanked = seen.moves.map(({ move, figures }) => [move, figures?.[0] ?? 0]);
  check(
    seen.order === "priority" && same(firstRanked, byPriority.slice(0, firstRanked.length)),
    `from ${origin}, ordered by priority after a move, the start taken back to is listed by priority ` +
      `(data-order ${seen.order}; ${JSON.stringify(firstRanked.slice(0, 3))}…)`,
  );
  await listEvery();
  const again = seen.moves.map(({ move, figures }) => [move, figures?.[0] ?? 0]);
  check(
    same(again, byPriority),
    `from ${origin}, and its pages list every move once, by priority (${again.length} listed, ` +
      `${again.length - new Set(again.map(([move]) => move)).size} twice)`,
  );
}

// Two first moves of the same text: each position's download has a name of its own, and its own
// games, the same in either order of the list (by lines the first is listed first, by priority
// the second).
async function namesOfTwins(session, origin) {
  const seen = await convert(session, twinsBook);
  if (seen?.state !== "ready" || seen.moves.length !== 2) {
    check(false, `from ${origin}, the explorer shows the two e2e4 (${JSON.stringify(seen)})`);
    return;
  }
  // Played on the board, the two ask which, each told apart from the other.
  await session.evaluate(() => document.querySelector(".explorer .explorer-board").scrollIntoView({ block: "center" }));
  await session.click(`${ROOT} .explorer-board [data-square="e2"]`);
  await session.click(`${ROOT} .explorer-board [data-square="e4"]`);
  await session
    .waitFor(() => document.querySelector(".explorer .explorer-choice button") !== null, { timeout: 10000 })
    .catch(() => {});
  const choice = (await session.evaluate(readExplorer)).choice;
  check(
    same(choice, ["e4, the 1st of 2, 1 line", "e4, the 2nd of 2, 1 line"]),
    `from ${origin}, two e2e4 played on the board ask which, each told apart (${JSON.stringify(choice)})`,
  );
  await after(session, ["e2e4"], () => session.click(`${ROOT} .explorer-choice button:nth-of-type(1)`));
  await after(session, [], () => session.click(control("start")));
  const downloads = [];
  for (const order of ["lines", "priority"]) {
    await orderBy(session, order);
    for (const index of [0, 1]) {
      await markBoard(session);
      const entry = await session.evaluate(
        (at) => document.querySelector(`.explorer .explorer-move[data-index="${at}"]`).dataset.entry,
        index,
      );
      await session.click(`${ROOT} .explorer-move[data-index="${index}"]`);
      await session.waitFor(
        () =>
          document.querySelector(".explorer").dataset.state === "ready" &&
          !document.querySelector(".explorer .explorer-board svg").hasAttribute("data-test-drawn-before"),
        { timeout: 10000 },
      );
      const saved = await session.download(`${ROOT} .explorer-download`);
      downloads.push({
        order,
        entry,
        name: saved && path.basename(saved),
        text: saved && fs.readFileSync(saved, "latin1"),
      });
      clearDownloads(session);
      await after(session, [], () => session.click(control("start")));
    }
  }
  const games = gamesOf(twinsPgn).map(({ text }) => text);
  const byEntry = (entry) => downloads.filter((download) => download.entry === entry);
  const [first, second] = ["900", "901"].map(byEntry);
  check(
    first.length === 2 &&
      second.length === 2 &&
      first[0].name === first[1].name &&
      second[0].name === second[1].name &&
      first[0].name !== second[0].name &&
      downloads.every(({ name }) => name && name !== "twins-e4.pgn" && name.startsWith("twins-e4_")) &&
      [...first, ...second].every(({ text }, k) => text === games[k < 2 ? 0 : 1]),
    `from ${origin}, two first moves e2e4: their downloads are named apart, each with its own game, by lines and by priority ` +
      `(${downloads.map(({ order, entry, name }) => `${order} ${entry} ${name}`).join(", ")})`,
  );
}

// At a phone's width: a book of a long name keeps the page to the screen's width; a line of 1000
// plies stays in a box of a few lines that shows its end, the download near the board (where
// the line took 170 lines at this width); a screen
// reader is told the move just played, not the line.
async function layoutAtItsEdges(session, origin) {
  await session.setViewport(390, 844);
  try {
    let seen = await convert(session, longNameBook);
    const width = await session.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    check(
      seen?.state === "ready" && width[0] <= width[1],
      `from ${origin}, a book of a 240-character name: the page is ${width[0]} px wide in a window of ${width[1]}`,
    );
    if (origin === "disk") {
      await session.evaluate(
        () => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))),
      );
      await sleep(300);
      await session.screenshot(path.join(outputDir, `explorer-page-${engine}-long-name.png`));
    }
    seen = await convert(session, longLineBook);
    if (seen?.state !== "ready") {
      check(false, `from ${origin}, the explorer shows the line of ${LONG_PLIES} plies (${JSON.stringify(seen)})`);
      return;
    }
    // Played in the page, a hundred plies a call, each once the one before is shown.
    for (let played = 0; played < LONG_PLIES; played += 100) {
      await session.evaluate(
        async (plies) => {
          const root = document.querySelector(".explorer");
          for (let ply = 0; ply < plies; ++ply) {
            const before = root.querySelector(".explorer-movetext").dataset.movetext;
            root.querySelector(".explorer-move").click();
            await new Promise((shown) => {
              const look = () =>
                root.dataset.state === "ready" && root.querySelector(".explorer-movetext").dataset.movetext !== before
                  ? shown()
                  : setTimeout(look, 2);
              look();
            });
          }
        },
        Math.min(100, LONG_PLIES - played),
      );
    }
    const line = await session.evaluate(() => {
      const root = document.querySelector(".explorer");
      const box = root.querySelector(".explorer-movetext");
      return {
        plies: box.dataset.movetext.split(" ").length,
        height: box.clientHeight,
        lineHeight: 1.5 * parseFloat(getComputedStyle(box).fontSize),
        atEnd: box.scrollTop + box.clientHeight >= box.scrollHeight - 2,
        tabStop: box.tabIndex === 0,
        live: root.querySelector("[aria-live]:not([role])")?.className ?? null,
        said: root.querySelector('.explorer-moves-side [role="status"]')?.textContent ?? null,
        name: root.querySelector(".explorer-download").download,
        offer: root.querySelector(".explorer-offer").getBoundingClientRect().top - root.getBoundingClientRect().top,
      };
    });
    check(
      line.plies === LONG_PLIES &&
        line.height <= 8 * line.lineHeight &&
        line.atEnd &&
        line.tabStop &&
        line.offer < 1200,
      `from ${origin}, at ${LONG_PLIES} plies the line so far is a box of ${(line.height / line.lineHeight).toFixed(1)} lines that shows its end ` +
        `and takes the focus, the download ${Math.round(line.offer)} px below the explorer's top (${JSON.stringify(line)})`,
    );
    check(
      /^long-line(-N[a-h][1-8]){12}-etc-1000-[0-9a-f]{8}\.pgn$/.test(line.name),
      `from ${origin}, at ${LONG_PLIES} plies the download's name is short: its first moves, its plies and a digest (${line.name})`,
    );
    check(
      line.live === null && line.said === `Played ${KNIGHTS_SAN[(LONG_PLIES - 1) % 4]}`,
      `from ${origin}, what a screen reader is told after the last move is that move, not the line (${JSON.stringify(line.said)}, live: ${line.live})`,
    );
    if (origin === "disk") await shoot(session, "phone-long-line");
  } finally {
    await session.setViewport(1000, 900);
  }
}

// In the page: a worker of the page's own script (the URL the page started its worker from),
// driven by hand through the protocol: two books converted one after the other, the moves at
// the start of each and the games under the second's first move; a request whose reply cannot
// be sent (its number a MessagePort, which a message can only hand over), then one that can; a
// message of a kind the worker does not know. Gives what came back; null where nothing did.
async function driveWorker({ url, first, second }) {
  const worker = new Worker(url);
  const errors = [];
  let reading = null; // the File converted, which the worker may ask the page to read
  let waiting = null;
  worker.onmessage = ({ data }) => {
    if (data.kind === "read") {
      reading
        .slice(data.at, data.end)
        .arrayBuffer()
        .then((piece) => worker.postMessage({ kind: "piece", at: data.at, piece }, [piece]));
    } else if (waiting && data.kind === waiting.kind && (data.asked === waiting.asked || data.asked === undefined)) {
      waiting.resolve(data);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    errors.push(event.message || "(no message)");
  };
  const ask = (message, kind, ms = 20000) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), ms);
      waiting = {
        kind,
        asked: message.asked,
        resolve: (data) => {
          clearTimeout(timer);
          waiting = null;
          resolve(data);
        },
      };
      worker.postMessage(message);
    });
  const convert = async (asked, name, bytes) => {
    reading = new File([new Uint8Array(bytes)], name);
    const answer = await ask(
      {
        kind: "convert",
        asked,
        book: reading,
        size: reading.size,
        lastModified: reading.lastModified,
        outputName: name.replace(/abk$/, "pgn"),
        target: null,
        privateName: null,
      },
      "answer",
    );
    return answer && { messages: answer.messages, explorable: answer.explorable, reason: answer.reason };
  };
  const movesAt = async (asked, path) => {
    const position = await ask({ kind: "explore", asked, path }, "position");
    return (
      position &&
      (position.failure ? position.failure : position.moves.map(({ move, lines, entry }) => ({ move, lines, entry })))
    );
  };
  const seen = {};
  seen.first = await convert(1, "first.abk", first);
  seen.firstMoves = await movesAt(2, []);
  seen.second = await convert(3, "second.abk", second);
  seen.secondMoves = await movesAt(4, []);
  const entry = Array.isArray(seen.secondMoves) ? seen.secondMoves[0]?.entry : undefined;
  const games = await ask(
    { kind: "gamesUnder", asked: 5, path: [entry], outputName: "second.pgn", privateName: null },
    "games",
  );
  seen.gamesUnder = games && (games.text ? await games.text.text() : `failure: ${games.failure}`);
  const { port1 } = new MessageChannel();
  worker.postMessage({ kind: "explore", asked: port1, path: [] }, [port1]);
  seen.afterUnsendable = await movesAt(6, []);
  await new Promise((resolve) => setTimeout(resolve, 500)); // the worker's error event may come after that answer
  seen.errorsAfterUnsendable = [...errors];
  const unknown = await ask({ kind: "nonsense", asked: 7 }, "games", 3000);
  await new Promise((resolve) => setTimeout(resolve, 500));
  seen.unknownReplied = unknown !== null;
  seen.errorsAfterUnknown = errors.slice(seen.errorsAfterUnsendable.length);
  seen.afterUnknown = await movesAt(8, []);
  worker.terminate();
  return seen;
}

// The worker's protocol, by a worker of the page's own driven by hand, and the page's end of it:
// a worker that converts a second book answers for the second, with the converter it already
// has; a request that fails beyond what its answer can tell leaves the next answered; a message
// of a kind either side does not know is an error that says so.
async function workerProtocol(session, origin) {
  await session.evaluate(() => {
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(url, options) {
        super(url, options);
        window.Worker = PageWorker;
        window.pageWorker = this;
        window.pageWorkerUrl = url;
      }
    };
  });
  const shown = await convert(session, sampleBook);
  if (shown?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the sample (${JSON.stringify(shown)})`);
    return;
  }
  const example = fs.readFileSync(path.join(sourceDir, "tests", "golden", "example.abk"));
  const examplePgn = fs.readFileSync(path.join(sourceDir, "tests", "golden", "example.pgn"), "latin1");
  const recorded = await session.evaluate(() => window.varlineProblems.length);
  const seen = await session.evaluate(driveWorker, {
    url: await session.evaluate(() => window.pageWorkerUrl),
    first: [...example],
    second: [...rules.bytes],
  });
  // The page's own record of errors keeps the worker's, which are this block's doing.
  await session.evaluate((from) => {
    const after = window.varlineProblems.splice(from);
    window.varlineProblems.push(...after.filter((problem) => !problem.startsWith("worker error: ")));
  }, recorded);
  const moves = (listed) => (Array.isArray(listed) ? listed.map(({ move, lines }) => [move, lines]) : listed);
  const rulesGames = gamesOf(rulesCli.pgn);
  // The rules' book has a silent first move, which out.pgn's games do not show: its tree does.
  const rulesStart = [...rules.root.children]
    .sort((a, b) => b.lines - a.lines)
    .map((child) => [child.move, child.lines]);
  check(
    seen.first?.messages === "" &&
      seen.first.explorable &&
      same(moves(seen.firstMoves), movesAfter(gamesOf(examplePgn), [])),
    `from ${origin}, a worker driven by hand converts the README's example and shows its first moves (${JSON.stringify(seen.first)}, ${JSON.stringify(moves(seen.firstMoves))})`,
  );
  check(
    seen.second?.messages === "" && same(moves(seen.secondMoves), rulesStart),
    `from ${origin}, the same worker converts a second book and shows the second's first moves, not the first's ` +
      `(${JSON.stringify(seen.second)}, ${JSON.stringify(moves(seen.secondMoves))})`,
  );
  const firstMove = seen.secondMoves?.[0]?.move;
  const expected = rulesGames
    .filter((game) => begins(game.moves, [firstMove]))
    .map(({ text }) => text)
    .join("");
  check(
    seen.gamesUnder === expected,
    `from ${origin}, and the games under its first move, ${firstMove}, byte for byte (${seen.gamesUnder?.length} bytes against ${expected.length})`,
  );
  check(
    same(moves(seen.afterUnsendable), rulesStart) && seen.errorsAfterUnsendable.length === 1,
    `from ${origin}, a request whose answer cannot be sent is told as the worker's error, and the next is answered ` +
      `(${JSON.stringify(seen.errorsAfterUnsendable)}, ${JSON.stringify(moves(seen.afterUnsendable))})`,
  );
  // WebKit may tell a page from disk no more of its worker's error than "Script error.".
  const told = (error) =>
    error.includes('unknown kind "nonsense"') || (engine === "webkit" && error === "Script error.");
  check(
    !seen.unknownReplied &&
      seen.errorsAfterUnknown.length === 1 &&
      told(seen.errorsAfterUnknown[0]) &&
      same(moves(seen.afterUnknown), rulesStart),
    `from ${origin}, a request of a kind the worker does not know is an error that says so, and the next is answered ` +
      `(${seen.unknownReplied ? "answered, " : ""}${JSON.stringify(seen.errorsAfterUnknown)})`,
  );
  // The page's own worker sends a message of a kind the page does not know: the explorer says so
  // at the next move.
  await session.evaluate(() =>
    window.pageWorker.dispatchEvent(new MessageEvent("message", { data: { kind: "nonsense" } })),
  );
  await session.click(moveSelector(sampleLine[0]));
  await session
    .waitFor(
      () =>
        document.querySelector(".explorer .explorer-message").textContent !== "" ||
        document.querySelector(".explorer .explorer-movetext").dataset.movetext !== "",
      { timeout: 10000 },
    )
    .catch(() => {});
  const message = await session.evaluate(() => document.querySelector(".explorer .explorer-message").textContent);
  check(
    message.includes('the page does not know (kind "nonsense")'),
    `from ${origin}, a message of a kind the page does not know fails the explorer's next request, saying so (${JSON.stringify(message)})`,
  );
  // Another order asked of the failed worker fails once: the page goes on, the list and the
  // order chosen as they were.
  await session.evaluate(() => {
    const select = document.querySelector(".explorer [data-order]");
    select.value = "priority";
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await sleep(500);
  const orderShown = await session.evaluate(() => [
    document.querySelector(".explorer").dataset.state,
    document.querySelector(".explorer [data-order]").value,
    document.querySelector(".explorer").dataset.order,
  ]);
  check(
    same(orderShown, ["ready", "lines", "lines"]),
    `from ${origin}, another order asked of the failed worker fails once, and the order chosen is the one listed (${JSON.stringify(orderShown)})`,
  );
}

// A screenshot of the explorer, its heading at the top, once the page has been painted.
async function shoot(session, name, at = null) {
  await session.evaluate(
    (selector) =>
      window.scrollTo(
        0,
        document.querySelector(selector ?? ".explorer").parentElement.getBoundingClientRect().top + window.scrollY - 16,
      ),
    at,
  );
  await session.evaluate(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
  await sleep(300);
  await session.screenshot(path.join(outputDir, `explorer-page-${engine}-${name}.png`));
}

// The explorer's colours against what each is drawn on, at a desktop's width and a phone's, with
// `what` shown ("" for a position of the sample); `atWidth(size)` runs at each width after.
async function contrastAtBothWidths(session, scheme, what = "", atWidth = async () => {}) {
  for (const [width, height, size] of [
    [1000, 900, "desktop"],
    [390, 844, "phone"],
  ]) {
    await session.setViewport(width, height, size === "phone" ? 2 : 1);
    const { shortfalls, measured } = await contrastShortfalls(session, ".explorer");
    check(
      shortfalls.length === 0 && measured > 20,
      `in the ${scheme} scheme at a ${size}'s width${what}, every one of ${measured} colours of the explorer stands out from what it is drawn on (${shortfalls.join(" | ") || "none short"})`,
    );
    await atWidth(size);
  }
}

// axe-core with the explorer shown a few moves in, and screenshots at a desktop's width and a phone's.
async function lookAt(session, scheme) {
  const seen = await convert(session, sampleBook);
  if (seen?.state !== "ready") {
    check(false, `in the ${scheme} scheme, the explorer shows the sample`);
    return;
  }
  for (let ply = 1; ply <= 4; ++ply) await clickMove(session, sampleLine.slice(0, ply - 1), sampleLine[ply - 1]);
  const dark = await session.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);
  check(dark === (scheme === "dark"), `the page sees the ${scheme} colour scheme`);
  const violations = await accessibilityViolations(session);
  check(
    violations.length === 0,
    `axe-core finds nothing in the ${scheme} scheme with the explorer shown (${violations.join(" | ") || "none"})`,
  );
  await shoot(session, `desktop-${scheme}`);
  // A piece picked, so that its marks are measured with the rest, at both widths.
  const from = await session.evaluate(
    () => document.querySelector(".explorer .explorer-move[data-san]")?.dataset.move.slice(0, 2) ?? "a1",
  );
  await session.evaluate(() => document.querySelector(".explorer .explorer-board").scrollIntoView({ block: "center" }));
  await session.click(`${ROOT} .explorer-board [data-square="${from}"]`);
  await session
    .waitFor(() => document.querySelector(".explorer [data-target]") !== null, { timeout: 10000 })
    .catch(() => {});
  await contrastAtBothWidths(session, scheme);
  // At a phone's width the moves scroll in a box of their own, within reach of the board.
  const box = await session.evaluate(() => {
    const moves = document.querySelector(".explorer .explorer-moves");
    return { height: moves.getBoundingClientRect().height, scrolls: getComputedStyle(moves).overflowY };
  });
  check(
    box.scrolls === "auto" && box.height <= 0.6 * 844,
    `in the ${scheme} scheme at a phone's width, the moves are a box of their own that scrolls (${JSON.stringify(box)})`,
  );
  await shoot(session, `phone-${scheme}`);
  await session.setViewport(1000, 900);
  // The moves of every place, their places and figures' ranges among them.
  if ((await convert(session, scopeBook))?.state !== "ready") {
    check(false, `in the ${scheme} scheme, the explorer shows the scope's book`);
    return;
  }
  const byE4 = ["e2e4", "c7c5", "g1f3", "d7d6"];
  for (let ply = 1; ply <= byE4.length; ++ply) await clickMove(session, byE4.slice(0, ply - 1), byE4[ply - 1]);
  await scopeBy(session, "everywhere");
  const scoped = await accessibilityViolations(session);
  check(
    scoped.length === 0,
    `axe-core finds nothing in the ${scheme} scheme with the moves of every place shown (${scoped.join(" | ") || "none"})`,
  );
  await contrastAtBothWidths(session, scheme, " with the moves of every place", (size) =>
    shoot(session, `scope-${size}-${scheme}`, size === "phone" ? ".explorer-scope" : null),
  );
  await session.setViewport(1000, 900);
}

// What the other roads to the position shown say: how many, the sentence, each road's line.
const readRoads = () => {
  const box = document.querySelector(".explorer [data-transpositions]");
  return {
    count: Number(box.dataset.transpositions),
    shown: !box.hidden,
    said: box.querySelector(".explorer-roads-said").textContent,
    lines: [...box.querySelectorAll("[data-line]")].map((road) => road.dataset.line),
    more: box.querySelector(".explorer-more-roads").dataset.moreRoads,
  };
};

// The other roads to a position: listed in the book's walking order, each going to its place
// (the moves there its own, its position chess.js's), none below a move the rules refuse; more
// than a page of them listed a page at a time; a FEN typed goes to the first place of its
// position, or says that the book never reaches it, or what is wrong with it.
async function transpositions(session, origin) {
  let seen = await convert(session, transpositionsBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the transpositions' book (${JSON.stringify(seen)})`);
    return;
  }
  const byE4 = ["e2e4", "c7c5", "g1f3", "d7d6"];
  for (let ply = 1; ply <= byE4.length; ++ply) await clickMove(session, byE4.slice(0, ply - 1), byE4[ply - 1]);
  let roads = await session.evaluate(readRoads);
  check(
    roads.count === 2 &&
      roads.shown &&
      roads.said === "This position also arises after 1.Nf3 c5 2.e4 d6 (and 1 more)" &&
      same(roads.lines, ["1.Nf3 c5 2.e4 d6", "1.Nf3 d6 2.e4 c5"]),
    `from ${origin}, after 1.e4 c5 2.Nf3 d6 the other roads are listed in the book's order (${JSON.stringify(roads)})`,
  );
  if (origin === "disk") await shoot(session, "transpositions");
  const FEN_HERE = new Chess();
  for (const move of byE4) FEN_HERE.move({ from: move.slice(0, 2), to: move.slice(2, 4) });
  const ROADS = [
    { moves: ["g1f3", "c7c5", "e2e4", "d7d6"], answers: ["b1c3", "f1b5"], index: 0 },
    { moves: ["g1f3", "d7d6", "e2e4", "c7c5"], answers: ["f1e2"], index: 1 },
  ];
  for (const road of ROADS) {
    seen = await after(session, road.moves, () =>
      session.click(`${ROOT} [data-transpositions] [data-road="${road.index}"]`),
    );
    check(
      seen.fen === chessPlacement(road.moves) &&
        seen.fen === FEN_HERE.fen().split(" ")[0] &&
        seen.line === sanLineOf(road.moves) &&
        same(
          seen.moves.map(({ move }) => move),
          road.answers,
        ),
      `from ${origin}, the road ${sanLineOf(road.moves)} goes to its place, with its own moves (${JSON.stringify([seen.line, seen.moves.map(({ move }) => move)])})`,
    );
    const fenCopied = await session.evaluate(() => document.querySelector(".explorer-board").dataset.fen);
    check(fenCopied === seen.fen, `from ${origin}, the board after the road is drawn`);
    roads = await session.evaluate(readRoads);
    check(
      roads.count === 2 && roads.lines[0] === "1.e4 c5 2.Nf3 d6",
      `from ${origin}, from ${sanLineOf(road.moves)} the other roads begin with 1.e4 c5 2.Nf3 d6 (${JSON.stringify(roads)})`,
    );
    await after(session, byE4, () => session.click(`${ROOT} [data-transpositions] [data-line="1.e4 c5 2.Nf3 d6"]`));
  }
  // Below the refused 1.e5 no position stands: no roads.
  await after(session, [], () => session.click(control("start")));
  const refused = ["e2e5", "c7c5", "g1f3", "d7d6"];
  for (let ply = 1; ply <= refused.length; ++ply) await clickMove(session, refused.slice(0, ply - 1), refused[ply - 1]);
  roads = await session.evaluate(readRoads);
  check(
    roads.count === 0 && !roads.shown,
    `from ${origin}, below the refused 1.e5 the moves 1...c5 2.Nf3 d6 have no other roads (${JSON.stringify(roads)})`,
  );

  // A FEN typed: the first place of its position in the book's order.
  seen = await after(session, byE4, () => typeLine(session, FEN_HERE.fen()));
  check(
    seen.line === sanLineOf(byE4),
    `from ${origin}, its FEN goes to the first place of the position (${seen.line})`,
  );
  const FENS = [
    ["rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "The book never reaches this position."],
    [
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
      "This FEN is not a position: side-to-move is invalid.",
    ],
    ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1", /^This FEN is not a position: /],
  ];
  for (const [fen, said] of FENS) {
    await typeLine(session, fen);
    await session.waitFor(
      () =>
        document.querySelector(".explorer").dataset.state === "ready" &&
        document.querySelector(".explorer-note").textContent,
      { timeout: 20000, poll: 20 },
    );
    seen = await session.evaluate(readExplorer);
    check(
      (typeof said === "string" ? seen.boardNote === said : said.test(seen.boardNote)) && seen.line === sanLineOf(byE4),
      `from ${origin}, the FEN ${fen} says “${seen.boardNote}” and leaves the position shown`,
    );
  }

  // 21 other places of the start: a page of 20, then the last one.
  await convert(session, shufflesBook);
  roads = await session.evaluate(readRoads);
  check(
    roads.count === 21 &&
      roads.lines.length === 20 &&
      roads.said === "This position also arises after 1.Nf3 Nf6 2.Ng1 Ng8 (and 20 more)" &&
      roads.more === "1",
    `from ${origin}, the start's 21 other roads are listed a page at a time (${JSON.stringify(roads)})`,
  );
  await session.click(`${ROOT} .explorer-more-roads`);
  await session.waitFor(() => document.querySelectorAll(".explorer [data-transpositions] [data-line]").length === 21, {
    timeout: 20000,
    poll: 20,
  });
  roads = await session.evaluate(readRoads);
  const lastRoad = journeys[15];
  check(
    roads.lines.at(-1) === sanLineOf(lastRoad) && roads.more === "0",
    `from ${origin}, the next page lists the last road (${roads.lines.at(-1)})`,
  );
  seen = await after(session, lastRoad, () => session.click(`${ROOT} [data-transpositions] [data-road="20"]`));
  check(
    seen.fen === chessPlacement([]) && seen.line === sanLineOf(lastRoad),
    `from ${origin}, the last road goes to its place (${seen.line})`,
  );
  // Back at the start after four moves: the start itself is the first other road.
  const outAndBack = journeys[0];
  await after(session, [], () => session.click(control("start")));
  for (let ply = 1; ply <= outAndBack.length; ++ply)
    await clickMove(session, outAndBack.slice(0, ply - 1), outAndBack[ply - 1]);
  roads = await session.evaluate(readRoads);
  check(
    roads.count === 21 && roads.said === "This position also arises after no moves: the start position (and 20 more)",
    `from ${origin}, after ${sanLineOf(outAndBack)} the start is the first other road (${roads.said})`,
  );
  seen = await after(session, [], () => session.click(`${ROOT} [data-transpositions] [data-road="0"]`));
  check(seen.line === "" && seen.fen === chessPlacement([]), `from ${origin}, the start's road goes to the start`);
}

// What the moves listed say of their places: each move's data-places, whether it is played
// elsewhere, the words under its name, and its figures' hooks and words; and the scope's note.
const readScope = () => ({
  scope: document.querySelector(".explorer [data-scope]").dataset.scope,
  note: document.querySelector(".explorer .explorer-scope-note").textContent,
  moves: [...document.querySelectorAll(".explorer .explorer-move")].map((button) => ({
    move: button.dataset.move,
    lines: Number(button.dataset.lines),
    places: button.dataset.places ?? null,
    elsewhere: button.dataset.elsewhere === "true",
    where: button.querySelector(".explorer-places")?.textContent.trim() ?? "",
    priority: button.dataset.priority ?? null,
    games: button.dataset.bookGames ?? null,
    figures: button.querySelector(".explorer-figures")?.textContent ?? "",
  })),
});

// The moves of every place of a position: chosen beside the order, each move once with its
// places, its lines summed and its figures' ranges where its places store them differently; a
// move of another place, played from the list, the board or a typed line, or by the keys, goes
// to that place; below a refused move the moves are the place's own, and say so; where the index
// of positions could not hold every place, the page says so.
async function movesEverywhere(session, origin) {
  let seen = await convert(session, scopeBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the scope's book (${JSON.stringify(seen)})`);
    return;
  }
  const byE4 = ["e2e4", "c7c5", "g1f3", "d7d6"];
  const byNf3 = ["g1f3", "c7c5", "e2e4", "d7d6"];
  const byD6 = ["g1f3", "d7d6", "e2e4", "c7c5"];
  for (let ply = 1; ply <= byE4.length; ++ply) await clickMove(session, byE4.slice(0, ply - 1), byE4[ply - 1]);
  let scope = await session.evaluate(readScope);
  check(
    scope.scope === "here" &&
      same(
        scope.moves.map(({ move, places }) => [move, places]),
        [
          ["d2d4", null],
          ["b1c3", null],
        ],
      ),
    `from ${origin}, after 1.e4 c5 2.Nf3 d6 the moves are this place's (${JSON.stringify(scope)})`,
  );
  await scopeBy(session, "everywhere");
  scope = await session.evaluate(readScope);
  const nc3 = scope.moves.find(({ move }) => move === "b1c3");
  check(
    same(
      scope.moves.map(({ move, lines, places, elsewhere }) => [move, lines, places, elsewhere]),
      [
        ["b1c3", 2, "2", false],
        ["d2d4", 1, "1", false],
        ["f1b5", 1, "1", true],
        ["f1e2", 1, "1", true],
      ],
    ) &&
      nc3?.where === "in 2 places" &&
      nc3.priority === "5..7" &&
      nc3.games === "10..12" &&
      /priority 5 to 7 · 10 to 12 games/.test(nc3.figures) &&
      /won 4, lost 2/.test(nc3.figures) &&
      /differ between its 2 places/.test(nc3.figures) &&
      scope.moves.find(({ move }) => move === "f1b5")?.where === "at another place" &&
      scope.moves.find(({ move }) => move === "d2d4")?.priority === "3" &&
      /^Moves of the 3 places of this position, each once/.test(scope.note),
    `from ${origin}, every place's moves are listed once, with their places and figures (${JSON.stringify(scope)})`,
  );
  if (origin === "disk") await shoot(session, "scope-everywhere");
  // A move of another place, clicked: its place, the line that place's.
  seen = await after(session, [...byNf3, "f1b5"], () => session.click(moveSelector("f1b5")));
  check(
    seen.line === sanLineOf([...byNf3, "f1b5"]) &&
      /Bb5\+ is the book's move at another place of this position/.test(seen.boardNote),
    `from ${origin}, 3.Bb5 from 1.e4 c5 2.Nf3 d6 goes to its place (${seen.line}: ${seen.boardNote})`,
  );
  // Taken back (←), the place on the way is listed everywhere too.
  await session.evaluate(() => document.querySelector(".explorer").focus());
  await after(session, byNf3, () => session.press("ArrowLeft"));
  await session.waitFor(
    () =>
      document.querySelector(".explorer [data-scope]").dataset.scope === "everywhere" &&
      document.querySelector(".explorer").dataset.state === "ready",
    { timeout: 10000 },
  );
  scope = await session.evaluate(readScope);
  check(
    same(
      scope.moves.map(({ move, elsewhere }) => [move, elsewhere]),
      [
        ["b1c3", false],
        ["f1b5", false],
        ["d2d4", true],
        ["f1e2", true],
      ],
    ),
    `from ${origin}, back at 1.Nf3 c5 2.e4 d6 the moves are every place's, its own played here (${JSON.stringify(scope.moves)})`,
  );
  // On the board: 3.d4 is the first place's, 1.e4 c5 2.Nf3 d6.
  const clickSquare = async (name) => {
    await session.evaluate(() =>
      document.querySelector(".explorer .explorer-board").scrollIntoView({ block: "center" }),
    );
    await session.click(`${ROOT} .explorer-board [data-square="${name}"]`);
  };
  await clickSquare("d2");
  seen = await after(session, [...byE4, "d2d4"], () => clickSquare("d4"));
  check(
    seen.line === sanLineOf([...byE4, "d2d4"]),
    `from ${origin}, 3.d4 played on the board goes to its place (${seen.line})`,
  );
  // Typed: 3.Bb5 after 1.Nf3 d6 2.e4 c5 is the book's at 1.Nf3 c5 2.e4 d6 only.
  seen = await after(session, [...byNf3, "f1b5"], () => typeLine(session, "1.Nf3 d6 2.e4 c5 3.Bb5"));
  check(
    seen.line === sanLineOf([...byNf3, "f1b5"]),
    `from ${origin}, a typed line whose move is another place's goes to that place (${seen.line}: ${seen.boardNote})`,
  );
  // By the keys: to 3.Be2 in the list, then Enter, from 1.Nf3 c5 2.e4 d6.
  await session.evaluate(() => document.querySelector(".explorer").focus());
  await after(session, byNf3, () => session.press("ArrowLeft"));
  await session.waitFor(() => document.querySelector(".explorer .explorer-move[data-move='f1e2']") !== null, {
    timeout: 10000,
  });
  await session.evaluate(() => document.querySelector(".explorer").focus());
  await toMove(session, "f1e2");
  seen = await after(session, [...byD6, "f1e2"], () => session.press("Enter"));
  check(
    seen.line === sanLineOf([...byD6, "f1e2"]),
    `from ${origin}, 3.Be2 by the keys goes to its place (${seen.line})`,
  );
  // Below the refused 1.e5: the place's own moves, and why.
  await after(session, [], () => session.click(control("start")));
  const refused = ["e2e5", "c7c5", "g1f3", "d7d6"];
  for (let ply = 1; ply <= refused.length; ++ply) await clickMove(session, refused.slice(0, ply - 1), refused[ply - 1]);
  scope = await session.evaluate(readScope);
  check(
    same(
      scope.moves.map(({ move, places }) => [move, places]),
      [["a2a3", null]],
    ) && /rules refuse, so its position stands nowhere else: these are the moves of this place only\./.test(scope.note),
    `from ${origin}, below the refused 1.e5 the moves are the place's own, and the page says why (${JSON.stringify(scope)})`,
  );
  await scopeBy(session, "here");
  scope = await session.evaluate(readScope);
  check(scope.note === "", `from ${origin}, this place's moves, chosen again, need no note (${scope.note})`);

  // More places than the index has room for: said where the roads are, and beside the moves.
  await convert(session, sharedBook);
  await scopeBy(session, "everywhere");
  const said = await session.evaluate(() => ({
    note: document.querySelector(".explorer .explorer-roads-note").textContent,
    scope: document.querySelector(".explorer .explorer-scope-note").textContent,
  }));
  const shownNote = await session.evaluate(() => !document.querySelector(".explorer [data-transpositions]").hidden);
  check(
    shownNote &&
      /more places than the index of positions has room for: some roads to this position, and moves of its other places, may be missing\./.test(
        said.note,
      ) &&
      /Some places may be missing/.test(said.scope),
    `from ${origin}, a book of more places than the index holds says so (${JSON.stringify([said.note, said.scope])})`,
  );
}

// The games under a position as one game with variations, saved as the user takes it: read back
// by chess.js, its lines are the games of out.pgn under the position; past 10,000 lines, it is
// not made, and the page says so.
async function treeGames(session, origin) {
  const seen = await convert(session, sampleBook);
  if (seen?.state !== "ready") {
    check(false, `from ${origin}, the explorer shows the sample (${JSON.stringify(seen)})`);
    return;
  }
  const tree = `${ROOT} [data-tree-games]`;
  for (const moves of [[], sampleLine.slice(0, 2)]) {
    if (moves.length) await clickMove(session, [], moves[0]);
    if (moves.length) await clickMove(session, moves.slice(0, 1), moves[1]);
    const expected = sampleGames.filter((game) => begins(game.moves, moves)).map((game) => game.moves.join(" "));
    const said = await session.evaluate((selector) => document.querySelector(selector).dataset.treeGames, tree);
    const saved = await session.download(tree);
    const text = saved && fs.readFileSync(saved, "latin1");
    let lines;
    try {
      lines = text && linesByChessJs(text).sort();
    } catch (error) {
      lines = [`unread: ${error.message}`];
    }
    check(
      text?.startsWith('[Event "?"]') &&
        same(lines, expected.sort()) &&
        said === String(expected.length) &&
        path.basename(saved).endsWith("-tree.pgn"),
      `from ${origin}, the games under ${movetextOf(moves) || "the start"} as one game with variations (${saved && path.basename(saved)}): ` +
        `chess.js reads its ${lines?.length} lines as out.pgn's ${expected.length} games under it`,
    );
  }
  await convert(session, pastTreeBook);
  await session.click(tree);
  const noteOf = (selector) => document.querySelector(selector)?.nextElementSibling?.textContent ?? "";
  await session
    .waitFor((selector) => document.querySelector(selector)?.nextElementSibling?.textContent.includes("past"), {
      timeout: 15000,
      poll: 50,
      args: [tree],
    })
    .catch(() => {});
  const note = await session.evaluate(noteOf, tree);
  const href = await session.evaluate((selector) => document.querySelector(selector).getAttribute("href"), tree);
  check(
    /10,001 lines are past the 10,000 of one game with variations: take the download of “Download these 10,001 games” instead\./.test(
      note ?? "",
    ) && href === "#",
    `from ${origin}, past 10,000 lines no game with variations is made, and the flat download is offered instead (${note})`,
  );
}

// Every block, on the page opened at `url`; a block that cannot go on fails its own checks.
async function testPage(session, origin, url) {
  const blocks = [
    // Before any download, its keys too: Firefox keeps the keys on its last download (see RUNS).
    ["moves everywhere", movesEverywhere],
    ["the keyboard", keyboardOnly],
    ["the sample by clicks", sampleByClicks],
    ["the games as one game with variations", treeGames],
    ["the rules' book", theRulesBook],
    ["the figures' book", theFiguresBook],
    ["moves on the board", movesOnTheBoard],
    ["fast clicks on the board", fastClicks],
    ["typed lines", typedLines],
    ["books that are not trees", failingBooks],
    ["a download left behind", downloadLeftBehind],
    ["a download moved away from", downloadMovedAway],
    ["every move reachable", everyMoveReachable],
    ["the names of twin moves", namesOfTwins],
    ["a tab closed while games are written", tabClosedWhileWriting],
    ["downloads asked one after another", downloadsOneAfterAnother],
    ["the layout at its edges", layoutAtItsEdges],
    ["the worker's protocol", workerProtocol],
    ["transpositions", transpositions],
  ];
  // VARLINE_EXPLORER_BLOCKS (a regular expression) runs only the blocks whose names it finds, to
  // look at one; a pattern that finds none fails, rather than passing on nothing.
  const only = process.env.VARLINE_EXPLORER_BLOCKS ? new RegExp(process.env.VARLINE_EXPLORER_BLOCKS) : null;
  const chosen = only ? blocks.filter(([name]) => only.test(name)) : blocks;
  if (only) check(chosen.length > 0, `from ${origin}, VARLINE_EXPLORER_BLOCKS /${only.source}/ names a block`);
  for (const [name, block] of chosen) {
    try {
      await session.open(url);
      await block(session, origin, url);
    } catch (error) {
      check(false, `from ${origin}, ${name} could be driven to the end: ${error.stack || error}`);
    }
  }
  if (origin === "disk") {
    try {
      await lookAt(session, "light");
    } catch (error) {
      check(false, `in the light scheme, the explorer could be looked at: ${error.stack || error}`);
    }
  }
  const asked = (await session.takeRequests()).filter((request) => request !== url && !/^(blob|data):/.test(request));
  check(
    asked.length === 0,
    `from ${origin}, the page asks for nothing but itself (${asked.join(" ") || "nothing else"})`,
  );
}

// Each origin, and the dark scheme, in a browser of its own: Firefox keeps the window's focus
// on its last download, where the keys then go, and Firefox and WebKit take a colour scheme only
// as they start.
const RUNS = [
  { origin: "disk", scheme: "light" },
  { origin: "served", scheme: "light" },
  { origin: "disk", scheme: "dark" },
];

let exitCode = 1;
let session = null;
try {
  check(
    sampleLine !== undefined,
    `the sample has a line of ${PLIES} plies with a castling and a capture (${movetextOf(sampleLine || [])})`,
  );
  for (const { origin, scheme } of RUNS) {
    const started = await launch(engine, { work: path.join(work, `${origin}-${scheme}`), colorScheme: scheme });
    if (!started.session) {
      console.log(`${started.missing}: skipped`);
      exitCode = SKIPPED;
      break;
    }
    session = started.session;
    if (origin === "disk" && scheme === "light") console.log(await session.version());
    await session.setViewport(1000, 900);
    const opened = pathToFileURL(session.pageFile(pagePath)).href;
    if (scheme === "dark") {
      await session.open(opened);
      await lookAt(session, scheme);
    } else if (origin === "disk") {
      await testPage(session, origin, opened);
    } else {
      const server = await servePage(session.pageFile(pagePath));
      try {
        await testPage(session, origin, server.url);
      } finally {
        await server.close();
      }
    }
    const problems = await session.problems();
    check(
      problems.length === 0,
      `from ${origin}, in the ${scheme} scheme, no script errors (${problems.join(" | ") || "none"})`,
    );
    await session.close();
    session = null;
  }
  if (exitCode !== SKIPPED) exitCode = failures.length ? 1 : 0;
} catch (error) {
  console.log(`FAIL ${error.stack || error}`);
} finally {
  await session?.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
// Named again at the end: a log cut to its head and tail still says which checks failed.
if (failures.length)
  console.log(`${failures.length} checks failed:\n${failures.map((what) => `FAIL ${what}`).join("\n")}`);
process.exit(exitCode);
