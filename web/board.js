// The explorer's board: the positions a book's moves give, and their drawing.
//
// A move comes as out.pgn writes it, with whether its entry is silent:
//   { move: "e2e4" | "e7e8Q" | "h32e2" | "", silent: boolean }
// two squares (a file a..h and a rank 1..32, as the book's square codes decode) and an upper-case
// promotion letter R, N, B or Q when the entry has one. A silent entry writes nothing in out.pgn
// but takes its ply. The board applies the book's moves as given, without judging them: the
// piece on the origin square moves to the destination, a king moving two files castles, a pawn
// moving diagonally onto an empty square takes en passant, a promotion letter puts that piece
// there in the mover's colour (the colour of the piece that moves). Where a move leaves the board
// no position it can be sure of, the position is not shown, and nor is any after it on the same
// line: the board never claims a position the book does not give. That is a silent entry, a
// square past the eighth rank, an origin square with no piece, and a rule whose premise is not on
// the board: a king's two-file move other than e1g1, e1c1, e8g8, e8c8 or without its rook in the
// corner and the way clear, an en passant with no pawn of the other side to take, a pawn reaching
// the last rank without a letter.

export const START_PLACEMENT = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

const FILES = "abcdefgh";
const BOARD_RANKS = 8;
// The square codes of the format reach rank 32 (codes 64..255).
const BOOK_RANKS = 32;
const MOVE_TEXT = /^([a-h])([1-9][0-9]?)([a-h])([1-9][0-9]?)([RNBQ]?)$/;

// The four moves a king castles by, and where its rook goes from and to.
const CASTLINGS = {
  e1g1: { rook: "h1", rookTo: "f1" },
  e1c1: { rook: "a1", rookTo: "d1" },
  e8g8: { rook: "h8", rookTo: "f8" },
  e8c8: { rook: "a8", rookTo: "d8" },
};

const PIECE_NAMES = { k: "king", q: "queen", r: "rook", b: "bishop", n: "knight", p: "pawn" };
const PIECE_PLURALS = { k: "kings", q: "queens", r: "rooks", b: "bishops", n: "knights", p: "pawns" };
const DESCRIBED_ORDER = "kqrbnp";

// A square's index on the board, 0 (a1) to 63 (h8); squares are { file: 0..7, rank: 1..32 }.
const indexOf = ({ file, rank }) => (rank - 1) * BOARD_RANKS + file;
const nameOf = ({ file, rank }) => `${FILES[file]}${rank}`;
const squareNamed = (name) => ({ file: FILES.indexOf(name[0]), rank: Number(name.slice(1)) });
const isWhite = (piece) => piece === piece.toUpperCase();
const colourName = (piece) => (isWhite(piece) ? "white" : "black");

// The move text read into its squares and promotion letter; null when it is not a move's text.
export function parseMove(text) {
  const parts = MOVE_TEXT.exec(text);
  if (!parts) return null;
  const from = { file: FILES.indexOf(parts[1]), rank: Number(parts[2]) };
  const to = { file: FILES.indexOf(parts[3]), rank: Number(parts[4]) };
  if (from.rank > BOOK_RANKS || to.rank > BOOK_RANKS) return null;
  return { from, to, promotion: parts[5] };
}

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

// The position after `move` ({ move, silent }), or a position that is not shown, with why.
export function playMove(position, { move, silent = false }) {
  if (!position.shown) {
    return unshownPosition("The board can't show this position either, as it comes after one the board can't show. " +
                           "Go back to see the board again.");
  }
  const cannot = (why) => unshownPosition(`The board can't show this position: ${why}.`);
  if (silent || move === "") return cannot("the book's entry for this ply writes no move");
  const parsed = parseMove(move);
  if (!parsed) return cannot(`“${move}” is not a move the board can read`);
  const { from, to, promotion } = parsed;
  for (const [square, leaves] of [[from, "starts"], [to, "ends"]]) {
    if (square.rank > BOARD_RANKS) return cannot(`${move} ${leaves} on ${nameOf(square)}, past the eighth rank`);
  }
  const squares = [...position.squares];
  const piece = squares[indexOf(from)];
  if (!piece) return cannot(`${move} starts on ${nameOf(from)}, where there is no piece`);
  const kind = piece.toLowerCase();
  const fileStep = to.file - from.file;
  const rankStep = to.rank - from.rank;

  if (kind === "k" && Math.abs(fileStep) === 2) {
    const castling = CASTLINGS[`${nameOf(from)}${nameOf(to)}`];
    if (!castling) return cannot(`the king's move ${move} goes two files, but a king castles only by e1g1, e1c1, e8g8 or e8c8`);
    const rookAt = indexOf(squareNamed(castling.rook));
    const ownRook = isWhite(piece) ? "R" : "r";
    if (squares[rookAt] !== ownRook) return cannot(`${move} castles, but there is no ${colourName(piece)} rook on ${castling.rook}`);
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
      return cannot(`the pawn's move ${move} onto an empty square takes en passant, ` +
                    `but there is no ${colourName(taken)} pawn on ${nameOf({ file: to.file, rank: from.rank })}`);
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

// The moves of a line as out.pgn writes them ("1.e2e4 e7e5 2.g1f3"): a number before White's
// plies, nothing for a silent entry, which still takes its ply.
export function movetextOf(moves) {
  const tokens = [];
  moves.forEach(({ move, silent = false }, ply) => {
    if (silent || move === "") return;
    tokens.push(ply % 2 === 0 ? `${ply / 2 + 1}.${move}` : move);
  });
  return tokens.join(" ");
}

// The position in words, for screen readers: each side's pieces and their squares.
export function describePosition(position) {
  if (!position.shown) return position.reason;
  const sides = [["White", true], ["Black", false]].map(([side, white]) => {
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

// Drawing. The board is one SVG of 8 × 8 squares of SQUARE units, drawn by the page itself: the
// pieces are shapes of its own, so that nothing is fetched and no font is needed.
const SVG = "http://www.w3.org/2000/svg";
const SQUARE = 100;

// Each piece in a square of 100 units: its outline shapes, then its inner lines (drawn in the
// contrasting colour). Shapes are [element, attributes].
const BASE = ["rect", { x: 24, y: 80, width: 52, height: 10, rx: 3 }];
const PIECE_SHAPES = {
  p: { body: [["circle", { cx: 50, cy: 30, r: 12 }],
              ["path", { d: "M35 81 Q38 58 50 44 Q62 58 65 81 Z" }],
              ["rect", { x: 38, y: 42, width: 24, height: 6, rx: 3 }], BASE] },
  r: { body: [["path", { d: "M27 20 H37 V28 H45 V20 H55 V28 H63 V20 H73 V38 H27 Z" }],
              ["path", { d: "M33 38 H67 L64 80 H36 Z" }], BASE],
       lines: [["path", { d: "M31 38 H69 M35 72 H65" }]] },
  n: { body: [["path", { d: "M31 81 C30 66 38 60 46 55 C40 55 33 57 29 62 L21 55 C24 44 32 36 41 29 L43 17 L52 26 " +
                             "C66 28 75 44 73 81 Z" }], BASE],
       lines: [["circle", { cx: 43, cy: 37, r: 3 }], ["path", { d: "M33 52 L27 56" }]] },
  b: { body: [["circle", { cx: 50, cy: 16, r: 6 }],
              ["path", { d: "M36 74 C28 60 34 40 50 23 C66 40 72 60 64 74 Z" }],
              ["rect", { x: 34, y: 70, width: 32, height: 8, rx: 3 }], BASE],
       lines: [["path", { d: "M57 36 L46 51 M50 45 V57" }]] },
  q: { body: [["path", { d: "M28 79 L19 35 L35 56 L37 26 L47 54 L50 22 L53 54 L63 26 L65 56 L81 35 L72 79 Z" }],
              ["circle", { cx: 19, cy: 33, r: 5 }], ["circle", { cx: 37, cy: 24, r: 5 }], ["circle", { cx: 50, cy: 20, r: 5 }],
              ["circle", { cx: 63, cy: 24, r: 5 }], ["circle", { cx: 81, cy: 33, r: 5 }], BASE],
       lines: [["path", { d: "M31 70 H69" }]] },
  k: { body: [["path", { d: "M46 10 H54 V18 H62 V26 H54 V38 H46 V26 H38 V18 H46 Z" }],
              ["path", { d: "M29 79 C17 62 20 42 36 41 C44 41 48 46 50 52 C52 46 56 41 64 41 C80 42 83 62 71 79 Z" }], BASE],
       lines: [["path", { d: "M50 52 V70 M31 70 H69" }]] },
};

function element(name, attributes = {}, children = []) {
  const node = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  node.append(...children);
  return node;
}

function pieceGroup(piece, square, x, y) {
  const shapes = PIECE_SHAPES[piece.toLowerCase()];
  const colour = isWhite(piece) ? "white" : "black";
  const draw = ([name, attributes]) => element(name, attributes);
  return element("g", { class: `board-piece board-piece-${colour}`, "data-square": square, "data-piece": piece,
                        transform: `translate(${x} ${y})` }, [
    element("g", { class: "board-piece-body" }, shapes.body.map(draw)),
    ...(shapes.lines ? [element("g", { class: "board-piece-lines" }, shapes.lines.map(draw))] : []),
  ]);
}

// The position drawn as an SVG element: White at the bottom, or Black when `flipped`; the last
// move's squares marked; a position that is not shown as an empty, dimmed board that says so.
export function drawBoard(position, { flipped = false, label = "Board" } = {}) {
  const at = (file, rank) => (flipped ? { x: (7 - file) * SQUARE, y: (rank - 1) * SQUARE }
                                      : { x: file * SQUARE, y: (BOARD_RANKS - rank) * SQUARE });
  const squares = [];
  const marks = [];
  const pieces = [];
  const coordinates = [];
  for (let rank = 1; rank <= BOARD_RANKS; ++rank) {
    for (let file = 0; file < 8; ++file) {
      const { x, y } = at(file, rank);
      const light = (file + rank) % 2 === 0;  // a1 is dark
      squares.push(element("rect", { x, y, width: SQUARE, height: SQUARE, class: light ? "board-light" : "board-dark" }));
      if (!position.shown) continue;
      const index = indexOf({ file, rank });
      if (position.lastMove && (position.lastMove.from === index || position.lastMove.to === index)) {
        marks.push(element("rect", { x, y, width: SQUARE, height: SQUARE, class: "board-mark" }));
      }
      const piece = position.squares[index];
      if (piece) pieces.push(pieceGroup(piece, nameOf({ file, rank }), x, y));
      const ink = light ? "board-on-light" : "board-on-dark";
      const bottomRank = flipped ? BOARD_RANKS : 1;
      const leftFile = flipped ? 7 : 0;
      if (rank === bottomRank) {
        coordinates.push(element("text", { x: x + SQUARE - 6, y: y + SQUARE - 7, "text-anchor": "end", class: `board-coordinate ${ink}` },
                                 [FILES[file]]));
      }
      if (file === leftFile) {
        coordinates.push(element("text", { x: x + 6, y: y + 22, class: `board-coordinate ${ink}` }, [String(rank)]));
      }
    }
  }
  const svg = element("svg", { viewBox: `0 0 ${8 * SQUARE} ${8 * SQUARE}`, class: "board-drawing", role: "img", "aria-label": label },
                      [element("g", { class: position.shown ? "board-squares" : "board-squares board-unshown" }, squares),
                       ...marks, ...coordinates, ...pieces]);
  if (!position.shown) {
    svg.append(element("text", { x: 4 * SQUARE, y: 4 * SQUARE, "text-anchor": "middle", "dominant-baseline": "middle",
                                  class: "board-unshown-text" }, ["Not shown"]));
  }
  return svg;
}
