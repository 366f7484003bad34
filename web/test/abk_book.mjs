// Test-only ABK books, written byte by byte from the format (not from the page's code), and read
// back the way the explorer's source answers: the book's moves at a position given as the
// entries of the moves played.
//
// An entry is 28 bytes: the from and to square codes (file + 8 * (rank - 1)) at 0 and 1, the
// promotion at 2 (1..4 R, N, B, Q; Black's negated), the priority at 3, the games, won and lost
// as signed 32-bit little-endian integers at 4, 8 and 12, four bytes of no agreed meaning at 16,
// and the links at 20 (first answer; 0 or below: none) and 24 (next alternative; below 0: none).
// The first move of the first line is entry 900.
export const ENTRY_BYTES = 28;
export const ROOT_ENTRY = 900;
const AT = {
  from: 0,
  to: 1,
  promotion: 2,
  priority: 3,
  games: 4,
  won: 8,
  lost: 12,
  unread: 16,
  firstChild: 20,
  nextSibling: 24,
};
const PROMOTIONS = "RNBQ";
// Both squares at rank 32: an entry that takes its ply and writes nothing.
const SILENT_SQUARES = [248, 250];

const squareCode = (name) => (Number(name.slice(1)) - 1) * 8 + "abcdefgh".indexOf(name[0]);
const squareName = (code) => `${"abcdefgh"[code & 7]}${(code >> 3) + 1}`;

// A book of `lines`, each a list of moves as out.pgn writes them ("e2e4", "e7e8Q", "h32e2"; ""
// for a silent entry), sharing the moves they begin with; entries from 900 on in the order the
// lines first give them. `figuresOf(moves)`, for the moves up to an entry, gives its figures
// { priority, games, won, lost, unread } or nothing (all zero).
export function buildBook(lines, figuresOf = () => undefined) {
  const root = { children: new Map() };
  for (const line of lines) {
    let node = root;
    for (const move of line) {
      if (!node.children.has(move)) node.children.set(move, { move, children: new Map() });
      node = node.children.get(move);
    }
  }
  const entries = [];
  const number = (node, moves) => {
    const list = [...node.children.values()];
    for (const child of list) {
      child.entry = ROOT_ENTRY + entries.length;
      child.moves = [...moves, child.move];
      entries.push(child);
    }
    for (const child of list) number(child, child.moves);
    list.forEach((child, index) => {
      child.next = list[index + 1];
    });
  };
  number(root, []);
  const bytes = new Uint8Array((ROOT_ENTRY + entries.length) * ENTRY_BYTES);
  const view = new DataView(bytes.buffer);
  for (const node of entries) {
    const at = node.entry * ENTRY_BYTES;
    if (node.move === "") {
      [bytes[at + AT.from], bytes[at + AT.to]] = SILENT_SQUARES;
    } else {
      const [, from, to, letter] = /^([a-h]\d+)([a-h]\d+)([RNBQ]?)$/.exec(node.move);
      bytes[at + AT.from] = squareCode(from);
      bytes[at + AT.to] = squareCode(to);
      const piece = letter ? PROMOTIONS.indexOf(letter) + 1 : 0;
      view.setInt8(at + AT.promotion, node.moves.length % 2 === 0 ? -piece : piece);
    }
    const figures = figuresOf(node.moves);
    if (figures) {
      bytes[at + AT.priority] = figures.priority ?? 0;
      view.setInt32(at + AT.games, figures.games ?? 0, true);
      view.setInt32(at + AT.won, figures.won ?? 0, true);
      view.setInt32(at + AT.lost, figures.lost ?? 0, true);
      view.setUint32(at + AT.unread, figures.unread ?? 0, true);
    }
    const firstChild = node.children.size ? [...node.children.values()][0].entry : -1;
    view.setInt32(at + AT.firstChild, firstChild, true);
    view.setInt32(at + AT.nextSibling, node.next ? node.next.entry : -1, true);
  }
  return bytes;
}

// The book's moves at the position of `path` (the entries of the moves played; [] for the start),
// each { entry, move, silent } with the move as out.pgn writes it, in the book's order, as the
// explorer's source pages them: { moves, otherMoves }, at most `pageSize` moves after the move
// `after` (null: from the first).
export function answersIn(bytes, { pageSize = Infinity } = {}) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = Math.floor(bytes.byteLength / ENTRY_BYTES);
  const all = (path) => {
    let entry = path.length ? view.getInt32(path.at(-1) * ENTRY_BYTES + AT.firstChild, true) : ROOT_ENTRY;
    if (path.length && entry <= 0) return [];
    const answers = [];
    for (; entry >= 0 && entry < count; entry = view.getInt32(entry * ENTRY_BYTES + AT.nextSibling, true)) {
      const at = entry * ENTRY_BYTES;
      const [from, to] = [bytes[at + AT.from], bytes[at + AT.to]];
      const silent = from >= 248 && to >= 248;
      const piece = Math.abs(view.getInt8(at + AT.promotion));
      const letter = piece >= 1 && piece <= 4 ? PROMOTIONS[piece - 1] : "";
      answers.push({ entry, move: silent ? "" : `${squareName(from)}${squareName(to)}${letter}`, silent });
    }
    return answers;
  };
  return (path, after = null) => {
    const answers = all(path);
    const first = after ? answers.findIndex(({ entry }) => entry === after.entry) + 1 : 0;
    const moves = answers.slice(first, first + pageSize);
    return { moves, otherMoves: answers.length - first - moves.length };
  };
}
