// The explorer's board: the positions a book's moves give, their placement and their words for
// screen readers; board_drawing.js draws them.
//
// A move comes as out.pgn writes it, with whether its entry is silent:
//   { move: "e2e4" | "e7e8Q" | "h32e2" | "", silent: boolean }
// two squares (a file a..h and a rank 1..32, as the book's square codes decode) and an upper-case
// promotion letter R, N, B or Q when the entry has one. A silent entry writes nothing in out.pgn
// but takes its ply. Where the move is a legal one, the rules of chess (chess_line.js, chess.js)
// give the position after it: positionAfter. The rules tell nothing after a move they refuse,
// and from there on the board applies the book's moves as given, without judging them: the
// piece on the origin square moves to the destination, a king moving two files castles, a pawn
// moving diagonally onto an empty square takes en passant, a promotion letter puts that piece
// there in the mover's colour (the colour of the piece that moves). Where a move leaves the board
// no position it can be sure of, the position is not shown, and nor is any after it on the same
// line: the board never claims a position the book does not give. That is a silent entry, a
// square past the eighth rank, an origin square with no piece, and a rule whose premise is not on
// the board: a king's two-file move other than e1g1, e1c1, e8g8, e8c8 or without its rook in the
// corner and the way clear, an en passant with no pawn of the other side to take, a pawn reaching
// the last rank without a letter.

import { UNKNOWN_AFTER, readBookMove } from "./chess_line.js";

export const START_PLACEMENT = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

export const FILES = "abcdefgh";
export const BOARD_RANKS = 8;

// The four moves a king castles by, and where its rook goes from and to.
const CASTLINGS = {
  e1g1: { rook: "h1", rookTo: "f1" },
  e1c1: { rook: "a1", rookTo: "d1" },
  e8g8: { rook: "h8", rookTo: "f8" },
  e8c8: { rook: "a8", rookTo: "d8" },
};

export const PIECE_NAMES = { k: "king", q: "queen", r: "rook", b: "bishop", n: "knight", p: "pawn" };
const PIECE_PLURALS = { k: "kings", q: "queens", r: "rooks", b: "bishops", n: "knights", p: "pawns" };
const DESCRIBED_ORDER = "kqrbnp";

// A square's index on the board, 0 (a1) to 63 (h8), as a position's `squares` has it; squares
// are { file: 0..7, rank: 1..32 }.
export const indexOf = ({ file, rank }) => (rank - 1) * BOARD_RANKS + file;
export const nameOf = ({ file, rank }) => `${FILES[file]}${rank}`;
const squareNamed = (name) => ({ file: FILES.indexOf(name[0]), rank: Number(name.slice(1)) });
// Pieces are FEN's letters: upper case White's, lower case Black's.
export const isWhite = (piece) => piece === piece.toUpperCase();
const colourName = (piece) => (isWhite(piece) ? "white" : "black");

function shownPosition(squares, lastMove) {
  return Object.freeze({ shown: true, squares: Object.freeze(squares), lastMove, reason: "" });
}

function unshownPosition(reason) {
  return Object.freeze({ shown: false, squares: null, lastMove: null, reason });
}

// The position before the first move.
export function startPosition() {
  return fromPlacement(START_PLACEMENT);
}

// A position from the piece-placement field of a FEN (tests and the start position).
export function fromPlacement(placement) {
  const squares = new Array(64).fill("");
  placement.split("/").forEach((row, fromTop) => {
    let file = 0;
    for (const letter of row) {
      if (/[1-8]/.test(letter)) file += Number(letter);
      else squares[indexOf({ file: file++, rank: BOARD_RANKS - fromTop })] = letter;
    }
  });
  return shownPosition(squares, null);
}

// The position after `move` ({ move, silent }) played at `position`, where `ply` is the move
// as the rules read it (a ply of chess_line.js): the position the rules give when it is legal,
// else the one the board gives by hand (playMove).
export function positionAfter(position, move, ply) {
  if (!ply.legal) return playMove(position, move);
  const placed = fromPlacement(ply.fen.split(" ")[0]);
  return shownPosition([...placed.squares], { from: indexOf(squareNamed(ply.from)), to: indexOf(squareNamed(ply.to)) });
}

// The position after `bookMove` ({ move, silent }) by the board's own hand, or a position that
// is not shown, with why. What no board can play (chess_line.js readBookMove) it says as the
// rules' line does.
export function playMove(position, bookMove) {
  if (!position.shown) return unshownPosition(UNKNOWN_AFTER);
  const cannot = (why) => unshownPosition(`The board can't show this position: ${why}.`);
  const { move } = bookMove;
  const { why, parsed } = readBookMove(bookMove);
  if (why) return cannot(why);
  const [from, to] = [parsed.from, parsed.to].map(({ name }) => squareNamed(name));
  const { promotion } = parsed;
  const squares = [...position.squares];
  const piece = squares[indexOf(from)];
  if (!piece) return cannot(`${move} starts on ${nameOf(from)}, where there is no piece`);
  const kind = piece.toLowerCase();
  const fileStep = to.file - from.file;
  const rankStep = to.rank - from.rank;

  if (kind === "k" && Math.abs(fileStep) === 2) {
    const castling = CASTLINGS[`${nameOf(from)}${nameOf(to)}`];
    if (!castling)
      return cannot(`the king's move ${move} goes two files, but a king castles only by e1g1, e1c1, e8g8 or e8c8`);
    const rookAt = indexOf(squareNamed(castling.rook));
    const ownRook = isWhite(piece) ? "R" : "r";
    if (squares[rookAt] !== ownRook)
      return cannot(`${move} castles, but there is no ${colourName(piece)} rook on ${castling.rook}`);
    const [low, high] = [Math.min(from.file, rookAt % 8), Math.max(from.file, rookAt % 8)];
    for (let file = low + 1; file < high; ++file) {
      if (squares[indexOf({ file, rank: from.rank })]) {
        return cannot(`${move} castles, but a piece stands between the king and the rook on ${castling.rook}`);
      }
    }
    squares[rookAt] = "";
    squares[indexOf(squareNamed(castling.rookTo))] = ownRook;
  } else if (kind === "p" && Math.abs(fileStep) === 1 && Math.abs(rankStep) === 1 && !squares[indexOf(to)]) {
    const takenAt = indexOf({ file: to.file, rank: from.rank });
    const taken = isWhite(piece) ? "p" : "P";
    if (squares[takenAt] !== taken) {
      return cannot(
        `the pawn's move ${move} onto an empty square takes en passant, ` +
          `but there is no ${colourName(taken)} pawn on ${nameOf({ file: to.file, rank: from.rank })}`,
      );
    }
    squares[takenAt] = "";
  }
  const lastRank = isWhite(piece) ? BOARD_RANKS : 1;
  if (kind === "p" && !promotion && to.rank === lastRank) {
    return cannot(`${move} takes a pawn to the last rank without a promotion letter`);
  }
  squares[indexOf(from)] = "";
  squares[indexOf(to)] = promotion ? (isWhite(piece) ? promotion : promotion.toLowerCase()) : piece;
  return shownPosition(squares, { from: indexOf(from), to: indexOf(to) });
}

// The piece-placement field of the position's FEN; null for a position that is not shown.
export function placementOf(position) {
  if (!position.shown) return null;
  const rows = [];
  for (let rank = BOARD_RANKS; rank >= 1; --rank) {
    let row = "";
    let empty = 0;
    for (let file = 0; file < 8; ++file) {
      const piece = position.squares[indexOf({ file, rank })];
      if (!piece) {
        ++empty;
        continue;
      }
      if (empty) row += empty;
      row += piece;
      empty = 0;
    }
    rows.push(empty ? row + empty : row);
  }
  return rows.join("/");
}

// The position in words, for screen readers: each side's pieces and their squares.
export function describePosition(position) {
  if (!position.shown) return position.reason;
  const sides = [
    ["White", true],
    ["Black", false],
  ].map(([side, white]) => {
    const groups = [];
    for (const kind of DESCRIBED_ORDER) {
      const letter = white ? kind.toUpperCase() : kind;
      const squares = [];
      for (let file = 0; file < 8; ++file) {
        for (let rank = 1; rank <= BOARD_RANKS; ++rank) {
          if (position.squares[indexOf({ file, rank })] === letter) squares.push(nameOf({ file, rank }));
        }
      }
      if (squares.length === 1) groups.push(`${PIECE_NAMES[kind]} ${squares[0]}`);
      else if (squares.length > 1) groups.push(`${PIECE_PLURALS[kind]} ${squares.join(", ")}`);
    }
    return `${side}: ${groups.length ? groups.join("; ") : "no pieces"}.`;
  });
  return sides.join(" ");
}

// A square in words, for screen readers: its name, its piece, and what the book's moves do there
// (`selected` the square of the piece picked, `targets` the squares its book moves reach,
// `movable` the squares the book's moves start from).
export function squareWords(position, name, { selected = null, targets = [], movable = [] } = {}) {
  const words = [name];
  const piece = position.shown ? position.squares[indexOf(squareNamed(name))] : "";
  words.push(piece ? `${colourName(piece)} ${PIECE_NAMES[piece.toLowerCase()]}` : "empty");
  if (name === selected) words.push("picked: Enter puts it back");
  else if (targets.includes(name)) words.push("a book move of the piece picked goes here");
  else if (movable.includes(name)) words.push("the book has moves of it");
  return words.join(", ");
}
