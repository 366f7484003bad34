// A line of the book read by the rules of chess (chess.js): each move's SAN where it is a legal
// move where it stands, the FEN of every position the rules can tell, the line as PGN, and a line
// typed by the user found among the book's moves. No DOM: the explorer's view shows what this
// gives.
//
// A book move comes as out.pgn writes it, with whether its entry is silent:
//   { move: "e2e4" | "e7e8Q" | "h32e2" | "", silent: boolean }
// two squares (a file a..h and a rank 1..32, as the book's square codes decode) and an upper-case
// promotion letter R, N, B or Q, for either side. A move is legal when it is one of the legal
// moves of the side to move in the position before it: promotions included, and a pawn that
// reaches the last rank only with its letter. Any other (a silent entry, a square past the eighth
// rank, an empty origin, a move the rules refuse) is shown as out.pgn writes it, and the rules
// tell nothing after it: every later position of that line is unknown, and no later move legal.
import { Chess, validateFen } from "chess.js";

export const START_FEN = new Chess().fen();

const MOVE_TEXT = /^([a-h])([1-9][0-9]?)([a-h])([1-9][0-9]?)([RNBQ]?)$/;
const BOARD_RANKS = 8;
const BOOK_RANKS = 32;
const COLOUR_NAMES = { w: "White", b: "Black" };

// The tags the converter writes before every game, in its order.
const TAGS = [
  ["Event", "?"],
  ["Site", "?"],
  ["Date", "????.??.??"],
  ["Round", "?"],
  ["Result", "*"],
  ["White", "?"],
  ["Black", "?"],
];
// PGN's export form keeps movetext lines within 79 characters.
const PGN_LINE_WIDTH = 79;

// The squares and the promotion letter of a book move's text; null for a text that is none.
export function parseBookMove(text) {
  const parts = MOVE_TEXT.exec(text);
  if (!parts) return null;
  const from = { name: `${parts[1]}${parts[2]}`, rank: Number(parts[2]) };
  const to = { name: `${parts[3]}${parts[4]}`, rank: Number(parts[4]) };
  if (from.rank > BOOK_RANKS || to.rank > BOOK_RANKS) return null;
  return { from, to, promotion: parts[5] };
}

// The key of a move by its squares and promotion, as out.pgn writes it: "e7e8Q".
export const keyOf = ({ from, to, promotion = "" }) => `${from}${to}${promotion.toUpperCase()}`;

// The legal moves of a position, by key; one generation of them serves every book move there.
function legalMovesOf(chess) {
  return new Map(chess.moves({ verbose: true }).map((move) => [keyOf(move), move]));
}

// A book move as a board of eight ranks reads it: its squares and letter (`parsed`, as
// parseBookMove gives them), or `why` no board can play it: a silent entry, a text that is no
// move, a square past the eighth rank.
export function readBookMove({ move, silent = false }) {
  if (silent || move === "") return { why: "the book's entry for this ply writes no move" };
  const parsed = parseBookMove(move);
  if (!parsed) return { why: `“${move}” is not a move the board can read` };
  for (const [square, leaves] of [
    [parsed.from, "starts"],
    [parsed.to, "ends"],
  ]) {
    if (square.rank > BOARD_RANKS) return { why: `${move} ${leaves} on ${square.name}, past the eighth rank` };
  }
  return { parsed };
}

// What the rules say of `bookMove` in the position of `chess` (whose legal moves are `legal`):
// the legal move, or why it is none.
function judged(chess, legal, bookMove) {
  const { move } = bookMove;
  const { why, parsed } = readBookMove(bookMove);
  if (why) return { why };
  const found = legal.get(move);
  if (found) return { legal: found };
  const piece = chess.get(parsed.from.name);
  if (!piece) return { why: `${move} starts on ${parsed.from.name}, where there is no piece` };
  const turn = chess.turn();
  if (piece.color !== turn) {
    const mover = COLOUR_NAMES[piece.color].toLowerCase();
    return { why: `${move} moves a ${mover} piece, but ${COLOUR_NAMES[turn]} is to move` };
  }
  if (!parsed.promotion && legal.has(`${move}Q`)) {
    return { why: `${move} takes a pawn to the last rank without a promotion letter` };
  }
  return { why: `${move} is not a legal move here` };
}

// A line: its plies, each
//   { move, silent, legal, san, text, fen, from, to, reason }
// `san` the move's SAN with its check or mate sign (null when it is not legal), `text` what the
// explorer shows (the SAN, else the move as out.pgn writes it, "" for a silent entry), `fen` the
// position after it (null when the rules cannot tell it), `from` and `to` its squares on the
// board when legal, `reason` why the position after it is not known; and `fen`, the position at
// its end. A line is a value: extending it leaves it as it was.
function lineOf(plies, fen, reason) {
  return Object.freeze({ plies: Object.freeze(plies), fen, reason });
}

// The line of no moves from `fen`, by default the start position.
export function startLine(fen = START_FEN) {
  return lineOf([], new Chess(fen).fen(), "");
}

export const UNKNOWN_AFTER =
  "The board can't show this position either, as it comes after one the board can't show. " +
  "Go back to see the board again.";

// The line with `bookMove` played at its end.
export function extendLine(line, bookMove) {
  const { move, silent = false } = bookMove;
  const unknown = (reason) =>
    lineOf(
      [
        ...line.plies,
        Object.freeze({
          move,
          silent,
          legal: false,
          san: null,
          text: silent ? "" : move,
          fen: null,
          from: null,
          to: null,
          reason,
        }),
      ],
      null,
      reason,
    );
  if (line.fen === null) return unknown(UNKNOWN_AFTER);
  const chess = new Chess(line.fen);
  const verdict = judged(chess, legalMovesOf(chess), bookMove);
  if (!verdict.legal) return unknown(`The board can't show this position: ${verdict.why}.`);
  chess.move(verdict.legal);
  const fen = chess.fen();
  const { san, from, to } = verdict.legal;
  const ply = Object.freeze({ move, silent, legal: true, san, text: san, fen, from, to, reason: "" });
  return lineOf([...line.plies, ply], fen, "");
}

// The SAN of the book move `text` played on `game` as the book writes it, or null, the game as
// it was, where the game does not take it so: one search of the moves of the piece's kind,
// where extendLine generates every legal move with its SAN.
function playedSan(game, text) {
  const parsed = parseBookMove(text);
  if (!parsed || parsed.from.rank > BOARD_RANKS || parsed.to.rank > BOARD_RANKS) return null;
  const promotion = parsed.promotion.toLowerCase();
  let played;
  try {
    played = game.move({ from: parsed.from.name, to: parsed.to.name, promotion: promotion || undefined });
  } catch {
    return null;
  }
  // chess.js passes over a letter on a move that promotes nothing, which the book's reading refuses.
  if ((played.promotion ?? "") === promotion) return played.san;
  game.undo();
  return null;
}

// The lines of `roads` in SAN ("1.Nf3 c5 2.e4 d6"), each road { moves } the book moves of a
// line from the start, read in turn on one game, each from where it leaves the one before: a
// position standing in thousands of places has roads that share their first moves, and each
// costs chess.js a move or two. A move the game does not take as the book writes it (a road
// comes only after moves the rules allow, so only where chess.js and the book's reading part)
// is read with the rest of its road as extendLine reads it.
export function roadLines(roads) {
  const game = new Chess();
  const played = []; // the plies on the game, { move, text }
  return roads.map(({ moves }) => {
    let shared = 0;
    while (shared < moves.length && shared < played.length && moves[shared] === played[shared].move) ++shared;
    for (; played.length > shared; played.pop()) game.undo();
    for (let ply = shared; ply < moves.length; ++ply) {
      const san = playedSan(game, moves[ply]);
      if (san === null) break;
      played.push({ move: moves[ply], text: san });
    }
    if (played.length === moves.length) return movetextTokens(played).join(" ");
    return movetextOf(moves.reduce((line, move) => extendLine(line, { move, silent: false }), startLine()));
  });
}

// The book's moves at the end of `line`, each with `legal`, `san` and `text` as a ply has them,
// `known` whether the rules can tell the position they stand in (false after a move they
// refuse), and, when legal, `from` and `to` (square names), `piece` (chess.js's letter, "p" a
// pawn) and `promotion` ("q", "r", "b", "n" or "").
export function readAnswers(line, bookMoves) {
  const chess = line.fen === null ? null : new Chess(line.fen);
  const legal = chess && legalMovesOf(chess);
  return bookMoves.map((bookMove) => {
    const found = chess && judged(chess, legal, bookMove).legal;
    if (!found) {
      return {
        ...bookMove,
        legal: false,
        known: chess !== null,
        san: null,
        text: bookMove.silent ? "" : bookMove.move,
        from: null,
        to: null,
        piece: null,
        promotion: "",
      };
    }
    const { san, from, to, piece, promotion = "" } = found;
    return { ...bookMove, legal: true, known: true, san, text: san, from, to, piece, promotion };
  });
}

// The SAN of the legal move from `from` to `to` (square names) in the position `fen`, a queen
// where it promotes; null where there is none.
export function legalMoveSan(fen, from, to) {
  const found = new Chess(fen).moves({ square: from, verbose: true }).filter((move) => move.to === to);
  return (found.find(({ promotion }) => promotion === "q") ?? found[0])?.san ?? null;
}

// The piece on `square` in the position `fen`: { type, color } as chess.js names them, or null.
export function pieceOn(fen, square) {
  return new Chess(fen).get(square) ?? null;
}

// The number PGN gives a ply: "3." before White's move, "3..." before Black's.
export function moveNumberOf(ply) {
  return ply % 2 === 0 ? `${ply / 2 + 1}.` : `${(ply + 1) / 2}...`;
}

// The moves of `plies`, the first of them at ply `first`, as PGN reads them: a number before
// White's moves, and before a Black move whose White move wrote nothing; a silent entry writes
// nothing but takes its ply.
export function movetextTokens(plies, first = 0) {
  const tokens = [];
  plies.forEach(({ text }, index) => {
    if (text === "") return;
    const ply = first + index;
    const numbered = ply % 2 === 0 || index === 0 || plies[index - 1].text === "";
    tokens.push(numbered ? `${moveNumberOf(ply)}${text}` : text);
  });
  return tokens;
}

// The line's moves as PGN reads them ("1.e4 e5 2.Nf3"); a move that is not legal stands as
// out.pgn writes it.
export function movetextOf(line) {
  return movetextTokens(line.plies).join(" ");
}

// Book moves ({ move, silent }) as out.pgn writes them ("1.e2e4 e7e5 2.g1f3"): a number before
// White's plies, nothing for a silent entry, which still takes its ply.
export function bookMovetextOf(moves) {
  const tokens = [];
  moves.forEach(({ move, silent = false }, ply) => {
    if (silent || move === "") return;
    tokens.push(ply % 2 === 0 ? `${ply / 2 + 1}.${move}` : move);
  });
  return tokens.join(" ");
}

// The line as a game of PGN, with the converter's seven tags and the moves in SAN. PGN has no
// form for a move the rules refuse, so the moves from the first that is not legal stand in a
// comment at the end, as out.pgn writes them: a reader of the PGN reaches the last known position.
export function pgnOf(line) {
  const firstUnknown = line.plies.findIndex(({ legal }) => !legal);
  const known = firstUnknown === -1 ? line.plies : line.plies.slice(0, firstUnknown);
  const tokens = movetextTokens(known);
  if (firstUnknown !== -1) {
    const rest = movetextTokens(line.plies.slice(firstUnknown), firstUnknown);
    tokens.push(
      ..."{The book goes on with what is no legal move here:".split(" "),
      ...(rest.length ? rest : "an entry that writes no move".split(" ")),
    );
    tokens[tokens.length - 1] += "}";
  }
  tokens.push("*");
  return `${tagBlock()}${wrappedMovetext(tokens)}`;
}

// The converter's seven tags and the empty line after them, as every game of PGN it writes has them.
export const tagBlock = () => `${TAGS.map(([name, value]) => `[${name} "${value}"]`).join("\n")}\n\n`;

// Movetext `tokens` in rows of at most PGN's line width (a token longer than it has a row of its
// own), the text ending in a newline.
export function wrappedMovetext(tokens) {
  const rows = [];
  let row = "";
  for (const token of tokens) {
    if (row && row.length + 1 + token.length > PGN_LINE_WIDTH) {
      rows.push(row);
      row = token;
    } else {
      row = row ? `${row} ${token}` : token;
    }
  }
  rows.push(row);
  return `${rows.join("\n")}\n`;
}

// The text of a typed or pasted line without its tags, comments and variations, in one pass
// (however deep the variations nest, or however many of them are left open).
function withoutAsides(text) {
  let plain = "";
  let depth = 0;
  let closing = "";
  for (const letter of text) {
    if (closing) {
      if (letter === closing) closing = "";
    } else if (letter === "{") {
      closing = "}";
    } else if (letter === "[") {
      closing = "]";
    } else if (letter === ";") {
      closing = "\n";
    } else if (letter === "(") {
      ++depth;
    } else if (letter === ")") {
      depth = Math.max(0, depth - 1);
    } else if (depth === 0) {
      plain += letter;
      continue;
    }
    plain += " ";
  }
  return plain;
}

// A typed or pasted line's moves, in order: SAN or coordinates, with or without move numbers;
// tags, comments, variations, numeric annotations and what follows a result are left out.
export function typedMoves(text) {
  const moves = [];
  for (const word of withoutAsides(String(text)).split(/\s+/)) {
    if (/^(\*|1-0|0-1|1\/2-1\/2)$/.test(word)) break;
    if (word === "e.p.") continue;
    // "1.e4", "1...e5", "1." and "12" alike: the number goes, the move stays ("0-0" is a move).
    const move = word.replace(/^\d+(\.+|$)/, "").replace(/\$\d+/g, "");
    if (move !== "") moves.push(move);
  }
  return moves;
}

// A typed move as it compares with the book's: no annotation, no check sign, no "e.p.", no "=",
// castling with letters, an upper-case promotion letter.
function plainMove(text) {
  return text
    .replace(/[+#!?]+$/, "")
    .replace(/e\.?p\.?$/, "")
    .replace(/[+#!?]+$/, "")
    .replace(/=/g, "")
    .replace(/^0-0-0$/, "O-O-O")
    .replace(/^0-0$/, "O-O")
    .replace(/([1-8])([qrbn])$/, (_, rank, piece) => `${rank}${piece.toUpperCase()}`);
}
// A move in coordinates, as out.pgn writes it or with "-" or "x" between the squares.
const COORDINATES = /^([a-h][1-9][0-9]?)[-x]?([a-h][1-9][0-9]?)([QRBN]?)$/;
// A move in SAN, perhaps with more of its origin than it needs ("Ng1f3") or without "x" ("ed6").
const SAN_PARTS = /^([KQRBN]?)([a-h]?)([1-8]?)x?([a-h][1-8])([QRBN]?)$/;

// The book move among `answers` (as readAnswers gives them) that `typed` names: by its SAN, by
// its squares, or by what SAN says of it where that fits one legal answer alone; the answers it
// fits, as an array, where it fits several ("Nd2" where the book has Nbd2 and Nfd2); else
// undefined.
function answerNamed(typed, answers) {
  const plain = plainMove(typed);
  const bySan = answers.find(({ san }) => san !== null && plainMove(san) === plain);
  if (bySan) return bySan;
  const squares = COORDINATES.exec(plain);
  if (squares) return answers.find(({ move, silent }) => !silent && move === `${squares[1]}${squares[2]}${squares[3]}`);
  const parts = SAN_PARTS.exec(plain);
  if (!parts) return undefined;
  const [, piece, file, rank, to, promotion] = parts;
  const fitting = answers.filter(
    (answer) =>
      answer.legal &&
      answer.to === to &&
      answer.piece === (piece.toLowerCase() || "p") &&
      answer.promotion === promotion.toLowerCase() &&
      answer.from.startsWith(file) &&
      answer.from.endsWith(rank),
  );
  return fitting.length > 1 ? fitting : fitting[0];
}

// A typed line of at most this many moves: no line of a book is longer (the walk's ply limit).
export const MOST_TYPED_MOVES = 1000;

// The book's move named `typed` at the end of `line`, its moves asked a page at a time by
// `pageAfter(after)` ({ moves, otherMoves }: the first page for `after` null, else the page after
// the move `after`), page after page until it is found or none are left; undefined when not.
async function pagedAnswerNamed(typed, line, pageAfter) {
  let after = null;
  for (;;) {
    const { moves, otherMoves } = await pageAfter(after);
    const found = answerNamed(typed, readAnswers(line, moves));
    if (found || !otherMoves || moves.length === 0) return found;
    after = moves.at(-1);
  }
}

// Finds the typed line `text` in the book from the start: `answersAt(path, after)` gives a page
// of the book's moves at the position of `path` (a list of entries), { moves, otherMoves }, each
// move { entry, move, silent }, or a promise of it: the first page for `after` null, else the
// page after the move `after`, asked while the move typed there is not found and more are left.
// A move the page found at another place of its position (`elsewhere`, its entries: moves
// everywhere) takes the line there, its path then that place's. The answer: `path`, the entries
// of the moves found, and `line`, read by the rules; `elsewhere`, whether a move took the line to
// another place; and `missing`, null when every move was found, else the first that was not:
// { number: "3." | "3...", text, reason } and `path` ends at the position before it; `reason`
// follows the move in a sentence ("is not in the book here").
export async function findTypedLine(text, answersAt, fen = START_FEN) {
  const moves = typedMoves(text);
  const path = [];
  let line = startLine(fen);
  let elsewhere = false;
  const missing = (index, reason) => ({
    path,
    line,
    elsewhere,
    missing: { number: moveNumberOf(index), text: moves[index], reason },
  });
  for (let index = 0; index < moves.length; ++index) {
    if (index >= MOST_TYPED_MOVES) {
      return missing(index, `is past ply ${MOST_TYPED_MOVES}, and no line of a book is longer`);
    }
    const found = await pagedAnswerNamed(moves[index], line, (after) => answersAt([...path], after));
    if (Array.isArray(found)) {
      return missing(index, `is ambiguous here: the book has ${found.map(({ san }) => san).join(" and ")}`);
    }
    if (!found) return missing(index, "is not in the book here");
    if (found.elsewhere) {
      path.splice(0, path.length, ...found.elsewhere);
      elsewhere = true;
    }
    path.push(found.entry);
    line = extendLine(line, found);
  }
  return { path, line, elsewhere, missing: null };
}

// Whether a typed text is a FEN rather than a line: its first field holds the ranks' "/".
export const isFen = (text) => /^\S*\//.test(text.trim());

// The FEN typed as chess.js reads it (the move counters "0 1" added where only the position's
// four fields are given), or why it is no position: { fen } or { problem }.
export function readFen(text) {
  const fields = text.trim().split(/\s+/);
  const fen = (fields.length === 4 ? [...fields, "0", "1"] : fields).join(" ");
  const { ok, error } = validateFen(fen);
  return ok ? { fen } : { problem: error.replace(/^Invalid FEN: /, "") };
}
