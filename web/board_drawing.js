// A position of board.js drawn: one SVG of 8 × 8 squares of SQUARE units, drawn by the page
// itself. The pieces are shapes of its own, so that nothing is fetched and no font is needed.
import { BOARD_RANKS, FILES, indexOf, isWhite, nameOf, squareWords } from "./board.js";

const SVG = "http://www.w3.org/2000/svg";
const SQUARE = 100;

// Each piece in a square of 100 units: its outline shapes, then its inner lines (drawn in the
// contrasting colour). Shapes are [element, attributes].
const BASE = ["rect", { x: 24, y: 80, width: 52, height: 10, rx: 3 }];
const PIECE_SHAPES = {
  p: {
    body: [
      ["circle", { cx: 50, cy: 30, r: 12 }],
      ["path", { d: "M35 81 Q38 58 50 44 Q62 58 65 81 Z" }],
      ["rect", { x: 38, y: 42, width: 24, height: 6, rx: 3 }],
      BASE,
    ],
  },
  r: {
    body: [
      ["path", { d: "M27 20 H37 V28 H45 V20 H55 V28 H63 V20 H73 V38 H27 Z" }],
      ["path", { d: "M33 38 H67 L64 80 H36 Z" }],
      BASE,
    ],
    lines: [["path", { d: "M31 38 H69 M35 72 H65" }]],
  },
  n: {
    body: [
      [
        "path",
        {
          d:
            "M31 81 C30 66 38 60 46 55 C40 55 33 57 29 62 L21 55 C24 44 32 36 41 29 L43 17 L52 26 " +
            "C66 28 75 44 73 81 Z",
        },
      ],
      BASE,
    ],
    lines: [
      ["circle", { cx: 43, cy: 37, r: 3 }],
      ["path", { d: "M33 52 L27 56" }],
    ],
  },
  b: {
    body: [
      ["circle", { cx: 50, cy: 16, r: 6 }],
      ["path", { d: "M36 74 C28 60 34 40 50 23 C66 40 72 60 64 74 Z" }],
      ["rect", { x: 34, y: 70, width: 32, height: 8, rx: 3 }],
      BASE,
    ],
    lines: [["path", { d: "M57 36 L46 51 M50 45 V57" }]],
  },
  q: {
    body: [
      ["path", { d: "M28 79 L19 35 L35 56 L37 26 L47 54 L50 22 L53 54 L63 26 L65 56 L81 35 L72 79 Z" }],
      ["circle", { cx: 19, cy: 33, r: 5 }],
      ["circle", { cx: 37, cy: 24, r: 5 }],
      ["circle", { cx: 50, cy: 20, r: 5 }],
      ["circle", { cx: 63, cy: 24, r: 5 }],
      ["circle", { cx: 81, cy: 33, r: 5 }],
      BASE,
    ],
    lines: [["path", { d: "M31 70 H69" }]],
  },
  k: {
    body: [
      ["path", { d: "M46 10 H54 V18 H62 V26 H54 V38 H46 V26 H38 V18 H46 Z" }],
      ["path", { d: "M29 79 C17 62 20 42 36 41 C44 41 48 46 50 52 C52 46 56 41 64 41 C80 42 83 62 71 79 Z" }],
      BASE,
    ],
    lines: [["path", { d: "M50 52 V70 M31 70 H69" }]],
  },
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
  return element(
    "g",
    {
      class: `board-piece board-piece-${colour}`,
      "data-on": square,
      "data-piece": piece,
      transform: `translate(${x} ${y})`,
    },
    [
      element("g", { class: "board-piece-body" }, shapes.body.map(draw)),
      ...(shapes.lines ? [element("g", { class: "board-piece-lines" }, shapes.lines.map(draw))] : []),
    ],
  );
}

// The position drawn as an SVG element: White at the bottom, or Black when `flipped`; the last
// move's squares marked, and the square `selected` (a name, "e4") with the `targets` its book
// moves reach; a position that is not shown as an empty, dimmed board that says so. Each square
// is named by its data-square, and takes the pointer: nothing drawn over it does. Each is also a
// stop of the keys, named in words (board.js squareWords, with `movable` the squares the book's
// moves start from); the one `keyed` is the board's stop of Tab.
export function drawBoard(
  position,
  { flipped = false, label = "Board", selected = null, targets = [], movable = [], keyed = "a1" } = {},
) {
  const at = (file, rank) =>
    flipped
      ? { x: (7 - file) * SQUARE, y: (rank - 1) * SQUARE }
      : { x: file * SQUARE, y: (BOARD_RANKS - rank) * SQUARE };
  const squares = [];
  const marks = [];
  const pieces = [];
  const coordinates = [];
  const dots = [];
  for (let rank = 1; rank <= BOARD_RANKS; ++rank) {
    for (let file = 0; file < 8; ++file) {
      const { x, y } = at(file, rank);
      const light = (file + rank) % 2 === 0; // a1 is dark
      const name = nameOf({ file, rank });
      squares.push(
        element("rect", {
          x,
          y,
          width: SQUARE,
          height: SQUARE,
          class: light ? "board-light" : "board-dark",
          "data-square": name,
          role: "button",
          tabindex: name === keyed ? "0" : "-1",
          "aria-label": squareWords(position, name, { selected, targets, movable }),
        }),
      );
      if (!position.shown) continue;
      const index = indexOf({ file, rank });
      const ink = light ? "board-on-light" : "board-on-dark";
      const ring = light ? "board-ring-on-light" : "board-ring-on-dark";
      // A ring drawn inside its square, not over the next one.
      const inside = { x: x + 5, y: y + 5, width: SQUARE - 10, height: SQUARE - 10 };
      if (name === selected) marks.push(element("rect", { ...inside, class: `board-selected ${ring}` }));
      if (targets.includes(name)) {
        dots.push(
          element("circle", {
            cx: x + SQUARE / 2,
            cy: y + SQUARE / 2,
            r: SQUARE / 6,
            class: `board-target ${ink}`,
            "data-target": name,
          }),
        );
      }
      if (position.lastMove && (position.lastMove.from === index || position.lastMove.to === index)) {
        marks.push(element("rect", { ...inside, class: `board-mark ${ring}` }));
      }
      const piece = position.squares[index];
      if (piece) pieces.push(pieceGroup(piece, name, x, y));
      const bottomRank = flipped ? BOARD_RANKS : 1;
      const leftFile = flipped ? 7 : 0;
      if (rank === bottomRank) {
        coordinates.push(
          element(
            "text",
            { x: x + SQUARE - 6, y: y + SQUARE - 7, "text-anchor": "end", class: `board-coordinate ${ink}` },
            [FILES[file]],
          ),
        );
      }
      if (file === leftFile) {
        coordinates.push(element("text", { x: x + 6, y: y + 22, class: `board-coordinate ${ink}` }, [String(rank)]));
      }
    }
  }
  const svg = element(
    "svg",
    { viewBox: `0 0 ${8 * SQUARE} ${8 * SQUARE}`, class: "board-drawing", role: "group", "aria-label": label },
    [
      element("g", { class: position.shown ? "board-squares" : "board-squares board-unshown" }, squares),
      ...marks,
      ...coordinates,
      ...pieces,
      ...dots,
    ],
  );
  if (!position.shown) {
    svg.append(
      element(
        "text",
        {
          x: 4 * SQUARE,
          y: 4 * SQUARE,
          "text-anchor": "middle",
          "dominant-baseline": "middle",
          class: "board-unshown-text",
        },
        ["Not shown"],
      ),
    );
  }
  return svg;
}
