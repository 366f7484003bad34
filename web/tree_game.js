// The games under a position as one game of PGN with variations: out.pgn's games under it (the
// flat download's text) folded into the tree of their moves, each position's first move the main
// line and the others variations, in the order the source gives for the order chosen (the book
// knows the priorities and games, the text does not), else most lines first and the book's order
// among equals. Two entries that write one move at a position are one move of the tree, where
// the first of them in that order stands. The moves
// are in SAN where the rules of chess (chess.js) allow them; a move they refuse, and what the book
// plays after it, stand in a comment as out.pgn writes them, as the page's PGN copy has them. No
// DOM: the explorer offers what this gives.
import { Chess } from "chess.js";
import { keyOf, moveNumberOf, movetextTokens, parseBookMove, tagBlock, wrappedMovetext } from "./chess_line.js";

// A tree past these helps no reader; the flat download is offered instead.
export const TREE_MOST_LINES = 10000;
export const TREE_MOST_BYTES = 1000000;

// The moves of each game of an out.pgn text, as book moves ({ move, silent }): a ply whose number
// is skipped (a silent Black entry writes nothing) comes back as a silent entry. A silent White
// entry writes no number either, so the Black move after it reads as White's.
export function gamesOfPgn(text) {
  const games = [];
  for (const game of text.split(/(?=^\[Event )/m)) {
    const start = game.indexOf("\n\n");
    if (start === -1) continue;
    const moves = [];
    for (const token of game.slice(start + 2).split(/\s+/)) {
      if (token === "" || token === "*") continue;
      const numbered = /^(\d+)\.(.*)$/.exec(token);
      const ply = numbered ? 2 * (Number(numbered[1]) - 1) : moves.length;
      while (moves.length < ply) moves.push({ move: "", silent: true });
      moves.push({ move: numbered ? numbered[2] : token, silent: false });
    }
    games.push(moves);
  }
  return games;
}

// The tree of `games`: each node { move, silent, lines, children }, a move written twice at one
// position (two entries of the book) one node; its children in the order of `games`, or, `byLines`,
// the most lines first.
function treeOf(games, byLines) {
  const root = { move: "", silent: false, lines: 0, children: [] };
  for (const moves of games) {
    let node = root;
    ++node.lines;
    for (const { move, silent } of moves) {
      let child = node.children.find((other) => other.move === move && other.silent === silent);
      if (!child) node.children.push((child = { move, silent, lines: 0, children: [] }));
      ++child.lines;
      node = child;
    }
  }
  const order = (node) => {
    node.children.sort((a, b) => b.lines - a.lines); // stable: the book's order among equals
    node.children.forEach(order);
  };
  if (byLines) order(root);
  return root;
}

// Every line under `node`, its moves from `node`'s children on, as out.pgn writes them.
function linesUnder(node, before = []) {
  if (node.children.length === 0) return [before];
  return node.children.flatMap((child) => linesUnder(child, [...before, child]));
}

// The refused moves at ply `ply` and what follows each, as one comment's tokens.
function refusedComment(refused, ply) {
  const lines = refused.flatMap((child) =>
    linesUnder(child, [child]).map((plies) => {
      const tokens = movetextTokens(
        plies.map(({ move, silent }) => ({ text: silent ? "" : move })),
        ply,
      );
      return tokens.length ? tokens.join(" ") : "an entry that writes no move";
    }),
  );
  return `{The book goes on with what is no legal move here: ${lines.join("; ")}}`.split(" ");
}

// The legal move of `chess`'s position that the book move { move, silent } is, or null: the one
// whose squares and promotion letter out.pgn writes as it does (tried, not looked for among all
// legal moves, whose generation with their SAN costs chess.js some ten times more).
function legalMove(chess, { move, silent }) {
  const parsed = !silent && parseBookMove(move);
  if (!parsed) return null;
  let found;
  try {
    found = chess.move({
      from: parsed.from.name,
      to: parsed.to.name,
      promotion: parsed.promotion.toLowerCase() || undefined,
    });
  } catch {
    return null;
  }
  chess.undo();
  return keyOf(found) === move ? found : null;
}

// The movetext tokens of the moves under `node`, whose position is `chess`'s (at ply `ply`);
// `numbered` whether the next move needs its number even as Black's. One game of chess.js is
// played forward and taken back along the whole tree.
function pushTokens(tokens, node, chess, ply, numbered) {
  const played = node.children.map((child) => ({ child, move: legalMove(chess, child) }));
  const legal = played.filter(({ move }) => move);
  const refused = played.filter(({ move }) => !move).map(({ child }) => child);
  const moveToken = ({ san }, withNumber) => (withNumber || ply % 2 === 0 ? `${moveNumberOf(ply)}${san}` : san);
  if (refused.length) {
    for (const word of refusedComment(refused, ply)) tokens.push(word); // too many to spread
    numbered = true;
  }
  if (legal.length === 0) return;
  const [main, ...others] = legal;
  tokens.push(moveToken(main.move, numbered));
  for (const other of others) {
    tokens.push(`(${moveToken(other.move, true)}`);
    chess.move(other.move);
    pushTokens(tokens, other.child, chess, ply + 1, false);
    chess.undo();
    tokens[tokens.length - 1] += ")";
  }
  chess.move(main.move);
  pushTokens(tokens, main.child, chess, ply + 1, others.length > 0);
  chess.undo();
}

// The games of `runs` ([first, count, ...], runs of places among `games`), or null where the runs
// are not a reordering of every game once (none given, or games of another position).
function reordered(games, runs) {
  if (!runs) return null;
  const taken = [];
  for (let at = 0; at + 1 < runs.length; at += 2) taken.push(...games.slice(runs[at], runs[at] + runs[at + 1]));
  const seen = new Set(taken);
  return taken.length === games.length && seen.size === games.length ? taken : null;
}

// The tree game of `text` (out.pgn's games under a position, from the start position), its
// positions' moves in the order of `runs` (see reordered) where given, else most lines first:
// { pgn } or, past the cap, { tooBig } (the sentence that says why).
export function treeGameOf(text, runs = null) {
  const flat = gamesOfPgn(text);
  const inOrder = reordered(flat, runs);
  const games = inOrder ?? flat;
  if (games.length > TREE_MOST_LINES) {
    return {
      tooBig: `These ${games.length.toLocaleString("en")} lines are past the ${TREE_MOST_LINES.toLocaleString("en")} of one game with variations.`,
    };
  }
  const tokens = [];
  pushTokens(tokens, treeOf(games, !inOrder), new Chess(), 0, false);
  tokens.push("*");
  const pgn = `${tagBlock()}${wrappedMovetext(tokens)}`;
  if (pgn.length > TREE_MOST_BYTES) {
    return { tooBig: `As one game with variations these lines take more than 1 MB.` };
  }
  return { pgn };
}
