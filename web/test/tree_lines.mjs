// The lines of a game of PGN with variations, as the tests read them back by chess.js: every
// line from the start, in out.pgn's coordinates, the moves the game keeps in a comment (those the
// rules refuse) after the legal moves before them.
import { Chess } from "chess.js";

// The lines of a game with variations, each the moves from the start as the game writes them, and
// the comment where a line ends in one: read token by token, "(" taking back the move before it.
function linesOf(pgn) {
  const movetext = pgn.slice(pgn.indexOf("\n\n") + 2);
  const tokens = movetext.match(/\{[^}]*\}|\(|\)|[^\s(){}]+/g);
  const lines = [];
  const walk = (start, prefix) => {
    let line = [...prefix];
    let comment = null;
    let index = start;
    const close = () => lines.push({ moves: line, comment });
    for (; index < tokens.length; ++index) {
      const token = tokens[index];
      if (token === ")") break;
      if (token === "(") {
        index = walk(index + 1, line.slice(0, -1));
      } else if (token.startsWith("{")) {
        comment = token.replace(/\s+/g, " ");
      } else if (token !== "*") {
        if (comment) close(); // a comment before a move: the refused moves' lines end there
        comment = null;
        line = [...line, token.replace(/^\d+\.+/, "")];
      }
    }
    close();
    return index;
  };
  walk(0, []);
  return lines;
}

// The tree's lines as chess.js plays them, in out.pgn's coordinates; a comment of refused moves
// adds each of its lines after the legal moves before it.
export function linesByChessJs(pgn) {
  return linesOf(pgn).flatMap(({ moves, comment }) => {
    const chess = new Chess();
    const coordinates = moves.map((san) => {
      const { from, to, promotion = "" } = chess.move(san);
      return `${from}${to}${promotion.toUpperCase()}`;
    });
    if (!comment) return [coordinates.join(" ")];
    const rest = comment.replace(/^\{The book goes on with what is no legal move here: /, "").replace(/\}$/, "");
    return rest.split("; ").map((tail) => {
      const written = tail === "an entry that writes no move" ? [] : tail.split(" ");
      return [...coordinates, ...written.map((token) => token.replace(/^\d+\.+/, ""))].join(" ");
    });
  });
}
