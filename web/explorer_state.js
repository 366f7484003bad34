// What the explorer shows, as data, and the changes the user and its source make to it: the view
// (explorer_view.js) draws a state, explorer.js makes the changes as events come. Nothing here
// touches the page.
//
// A state is { games, name, flipped, order, scope, line, status, failure, asked, download, tree,
// selected, choice, note, copied }:
//   games     the games of the whole out.pgn; name the base of the downloads' file names;
//   flipped   Black at the bottom;
//   order     the order the user chose for the moves: "lines", "priority" or "games"
//             (move_figures.js), which every position shown is listed in;
//   scope     whose moves the user chose to list: "here", the place walked to's, or "everywhere",
//             those of every place of the book where its position stands, each move once;
//   line      the positions walked to, the start first: { item, position, chess, order, scope,
//             everywhere, moves, message, otherMoves, capped, cutShort, roads }, `item` the move
//             played to get there (null at the start), `position` the board's (board.js), `chess`
//             the line as the rules read it (chess_line.js), `order` and `scope` how its moves are
//             listed, `everywhere` whether they are every place's (the source may know no other
//             place of the position, and list its own), the rest the source's
//             answer (explorer.js), each move with its SAN and whether it is legal (chess_line.js
//             readAnswers), `moves` growing as the user lists more of them;
//   selected  the square of the piece picked on the board, whose book moves are marked, or null;
//   choice    the indices of the book moves to choose from, where a piece picked goes to one
//             square by several (promotions), or null;
//   note      what the last move tried on the board or typed came to, when it did not go
//             ("" for nothing to say);
//   copied    the text the user asked to copy where the clipboard refused it, to select by
//             hand: { what, text }, or null;
//   status    "loading" while a position is asked of the source, "ready", or "failed" when not
//             even the start came;
//   failure   what the source's failure said, shown until the next position is;
//   asked     the number of the last position asked for: the answer to an earlier one is dropped;
//   download  the download of the position shown (below); a new position has a new one.
//   tree      the download of its games as one game with variations, as `download` is.
import { PIECE_NAMES, positionAfter, startPosition } from "./board.js";
import {
  bookMovetextOf,
  extendLine,
  legalMoveSan,
  movetextOf,
  pgnOf,
  pieceOn,
  readAnswers,
  roadLines,
  startLine,
} from "./chess_line.js";
import { MOVE_ORDERS } from "./move_figures.js";

// A download's file name may not hold every move of a line of 1000 plies.
const MAX_NAME_MOVES = 12;

// A position's download before its first click, when the link asks the source for the games.
// Once asked: `writing` until they come, then their `url`, or the `note` of its failure.
const NOT_ASKED = Object.freeze({ writing: false, url: null, note: "" });

export function explorerState({ games, name = "book" }) {
  return {
    games,
    name,
    flipped: false,
    order: "lines",
    scope: "here",
    line: [],
    status: "loading",
    failure: "",
    asked: 0,
    download: NOT_ASKED,
    tree: NOT_ASKED,
    selected: null,
    choice: null,
    note: "",
    copied: null,
  };
}

// The position shown: the last of the line; undefined before the start has come.
export const here = (state) => state.line.at(-1);

// The entries of the moves played, first move first: what names the position to the source.
export const pathOf = (state) => state.line.slice(1).map(({ item }) => item.entry);

// The games under the position shown: the whole book's at the start, else those through its
// last move, with `capped` where there are more than `lines`, and `cutShort` where the walk under
// the position stopped, so that its games, as out.pgn's, end with one more, cut short.
export function gamesHere(state) {
  const { item, capped, cutShort } = here(state);
  return {
    lines: item ? item.lines : state.games,
    capped: Boolean(capped || item?.capped),
    cutShort: Boolean(cutShort),
  };
}

// The walk's messages at the position shown: the one under the move played, and the position's
// own, each once. They end with their line end, as the command line prints them.
export function messagesHere(state) {
  const { item, message } = here(state);
  return [...new Set([item?.message, message].filter(Boolean).map((text) => text.trimEnd()))];
}

// The download's file name: the book's, then a word for each move so far, which names one
// position: the move as the list shows it, in SAN without its check sign ("Nf3") or, where the
// rules refuse it, as out.pgn writes it ("h32e2"), "nomove" for an entry that writes none, and
// where the position before listed several moves of that word, the book's entry of the move
// ("e4_901"): its place in the book, the same in every order and page. A line too long for a name
// is its first moves, its plies and a digest of its entries ("-etc-40-3f09a1c2"). The games as
// one game with variations end their name in "-tree".
export function downloadName(state, kind = "download") {
  const suffix = kind === "tree" ? "-tree" : "";
  const word = ({ san, silent, move }) => (san ? san.replace(/[+#]$/, "") : silent || !move ? "nomove" : move);
  const words = state.line.slice(1).map(({ item }, ply) => {
    const twins = state.line[ply].moves.filter((move) => word(move) === word(item));
    return twins.length > 1 ? `${word(item)}_${item.entry}` : word(item);
  });
  if (words.length === 0) return `${state.name}${suffix}.pgn`;
  if (words.length <= MAX_NAME_MOVES) return `${state.name}-${words.join("-")}${suffix}.pgn`;
  return `${state.name}-${words.slice(0, MAX_NAME_MOVES).join("-")}-etc-${words.length}-${digest(pathOf(state))}${suffix}.pgn`;
}

// Eight hex digits of a line's entries (FNV-1a over their 32 bits).
function digest(entries) {
  let hash = 0x811c9dc5;
  for (const entry of entries) {
    for (let shift = 0; shift < 32; shift += 8) hash = Math.imul(hash ^ ((entry >>> shift) & 0xff), 0x01000193);
  }
  return (hash >>> 0).toString(16).padStart(8, "0");
}

// The moves so far as out.pgn writes them ("1.e2e4 e7e5 2.g1f3").
export const movetextHere = (state) => bookMovetextOf(here(state).chess.plies);

// The moves so far as PGN reads them, in SAN ("1.e4 e5 2.Nf3").
export const lineHere = (state) => movetextOf(here(state).chess);

// The line so far as a game of PGN, with the converter's tags.
export const pgnHere = (state) => pgnOf(here(state).chess);

// The FEN of the position shown; null where the rules cannot tell it.
export const fenHere = (state) => here(state).chess.fen;

// The source's `answer` at a position whose line the rules read as `chess`, listed as `listed`
// says ({ order, scope }).
function listing(chess, { order, scope }, answer) {
  return {
    ...(answer.roads ? { roads: roadsOf(answer.roads) } : {}),
    order,
    scope,
    everywhere: Boolean(answer.everywhere),
    moves: readAnswers(chess, answer.moves),
    message: answer.message,
    otherMoves: answer.otherMoves,
    capped: Boolean(answer.capped),
    cutShort: Boolean(answer.cutShort),
  };
}

// A position reached by `item` from `from` (null: the start), with the source's `answer` there,
// listed as `listed` ({ order, scope }).
function reachedBy(from, item, listed, answer) {
  const chess = item ? extendLine(from.chess, item) : startLine();
  const position = item ? positionAfter(from.position, item, chess.plies.at(-1)) : startPosition();
  return { item, position, chess, ...listing(chess, listed, answer) };
}

// The other places of a position as the source answers them ({ known, indexed, whole, others,
// roads }), each road with its line in SAN (`line`, read by the rules: chess_line.js roadLines)
// and the entry of its last move (`entry`).
function roadsOf({ known, indexed = true, whole, others, roads }) {
  const lines = roadLines(roads);
  const listed = roads.map(({ entries }, index) => ({ entries, line: lines[index], entry: entries.at(-1) ?? null }));
  return { known, indexed, whole, others, listed };
}

// The roads listed at the position shown, and how many it has in all; none before they came.
export function roadsHere(state) {
  return here(state)?.roads ?? { known: false, indexed: true, whole: true, others: 0, listed: [] };
}

// More roads of the position shown, listed after the others, for the position asked as `asked`:
// false when the user has moved on since.
export function moreRoadsArrived(state, asked, answer) {
  if (asked !== state.asked) return false;
  const shown = here(state);
  const more = roadsOf(answer);
  shown.roads = { ...more, listed: [...shown.roads.listed, ...more.listed] };
  state.status = "ready";
  state.failure = "";
  return true;
}

// A position asked of the source: answers its number, which its answer comes with.
export function asking(state) {
  state.status = "loading";
  return ++state.asked;
}

// The source's answer, listed as `listed` ({ order, scope }), for the position asked as `asked`,
// reached by `item` from the position shown (null: the start). False, and nothing changes, when
// the user has moved on since.
export function arrived(state, asked, item, listed, answer) {
  if (asked !== state.asked) return false;
  const reached = reachedBy(item ? here(state) : null, item, listed, answer);
  showLine(state, item ? [...state.line, reached] : [reached]);
  return true;
}

// A whole line came for the position asked as `asked`: `steps` from the start, each { entry,
// answer, listed }, the entry of the move played (null at the start) and the source's answer
// after it, listed as `listed` ({ order, scope }); `note` what to say of it ("" for nothing).
// False when the user has moved on since.
export function arrivedLine(state, asked, steps, note = "") {
  if (asked !== state.asked) return false;
  const line = [];
  for (const { entry, answer, listed } of steps) {
    const item = entry === null ? null : line.at(-1).moves.find((move) => move.entry === entry);
    line.push(reachedBy(line.at(-1) ?? null, item, listed, answer));
  }
  showLine(state, line);
  state.note = note;
  return true;
}

// The user chose to list the moves in `order`; false when it is no order, or the one chosen. The
// game with variations follows the order, so one made in another is not offered.
export function ordered(state, order) {
  if (!MOVE_ORDERS.includes(order) || order === state.order) return false;
  state.order = order;
  state.tree = NOT_ASKED;
  return true;
}

// Whose moves the user may list at every position: the place walked to's, or every place's.
export const MOVE_SCOPES = Object.freeze(["here", "everywhere"]);

// The user chose to list the moves of `scope` ("here" or "everywhere"); false when it is neither,
// or the one chosen.
export function scoped(state, scope) {
  if (!MOVE_SCOPES.includes(scope) || scope === state.scope) return false;
  state.scope = scope;
  return true;
}

// How the moves are to be listed, as the user chose: { order, scope }.
export const listingChosen = ({ order, scope }) => ({ order, scope });

// Whether the position shown is listed in another order or scope than the one chosen, and must
// be asked for again: after the choice changed, and at a position taken back to that was listed
// before, or on the way to a place.
export function listedApart(state) {
  const shown = here(state);
  return (
    state.status === "ready" && shown !== undefined && (shown.order !== state.order || shown.scope !== state.scope)
  );
}

// The moves of the position shown came again, listed as `listed` ({ order, scope }), asked as
// `asked`; false when the user has moved on since.
export function relisted(state, asked, listed, answer) {
  if (asked !== state.asked) return false;
  const shown = here(state);
  state.line = [...state.line.slice(0, -1), { ...shown, ...listing(shown.chess, listed, answer) }];
  state.status = "ready";
  state.failure = "";
  return true;
}

// The last move listed at the position shown, after which more are asked for; null when all are.
export function lastListed(state) {
  const shown = here(state);
  return shown?.otherMoves ? (shown.moves.at(-1) ?? null) : null;
}

// More moves of the position shown, asked as `asked` after its last listed: they are listed
// after it. False when the user has moved on since.
export function moreArrived(state, asked, answer) {
  if (asked !== state.asked) return false;
  const shown = here(state);
  shown.moves = [...shown.moves, ...readAnswers(shown.chess, answer.moves)];
  shown.otherMoves = answer.otherMoves;
  state.status = "ready";
  state.failure = "";
  return true;
}

// The square `square` ("e4") clicked on the board, or a piece dragged from `from` to it: picks
// the piece there, or plays the book's move of the piece picked to it. Answers the indices of the
// book moves of the position shown that go (one, or several to choose from: promotions), or
// null; `note` then says why none goes, when there is something to say.
export function squareChosen(state, square, from = state.selected) {
  const shown = here(state);
  if (state.status !== "ready" || !shown) return null;
  if (!shown.chess.fen) {
    state.note =
      "The rules of chess can't tell this position, so no move is played on the board: play one from the list.";
    return null;
  }
  state.note = "";
  state.selected = null;
  state.choice = null;
  if (from === square) return null; // the piece picked is put back
  const moves = shown.moves.map((move, index) => ({ move, index })).filter(({ move }) => move.legal);
  if (from) {
    const going = moves.filter(({ move }) => move.from === from && move.to === square).map(({ index }) => index);
    if (going.length) return going;
    const legal = legalMoveSan(shown.chess.fen, from, square);
    if (legal) {
      state.note = shown.otherMoves
        ? `${legal} is a legal move, but not one of the book's moves listed here.`
        : `${legal} is a legal move, but not one of the book's here.`;
      return null;
    }
  }
  if (moves.some(({ move }) => move.from === square)) state.selected = square;
  else if (from && pieceOn(shown.chess.fen, from)) {
    state.note = `The ${PIECE_NAMES[pieceOn(shown.chess.fen, from).type]} on ${from} can't go to ${square}: that is no legal move here.`;
  } else if (pieceOn(shown.chess.fen, square)) {
    state.note = shown.otherMoves
      ? "The book's moves listed here have no move of that piece."
      : "The book has no move of that piece here.";
  }
  return null;
}

// The piece picked is let go of, and the choice of moves put away; false when none was picked.
export function letGo(state) {
  if (!state.selected && !state.choice) return false;
  state.selected = null;
  state.choice = null;
  state.note = "";
  return true;
}

// Whose move it is at the position shown, in words ("White to move"): as the rules read the
// line, or, where they can't tell, as the plies alternate from the start.
export function sideToMoveHere(state) {
  const shown = here(state);
  if (!shown) return "";
  const fen = shown.chess.fen;
  const white = fen ? fen.split(" ")[1] === "w" : (state.line.length - 1) % 2 === 0;
  return white ? "White to move" : "Black to move";
}

// The book's moves of the position shown at `indices` to choose from, where a piece picked goes
// to one square by several (promotions); null for none.
export function choiceOffered(state, indices) {
  state.choice = indices;
}

// The squares the book's moves of the piece picked reach.
export function targetsHere(state) {
  const shown = here(state);
  if (!shown || !state.selected) return [];
  return [...new Set(shown.moves.filter((move) => move.legal && move.from === state.selected).map(({ to }) => to))];
}

// What the last try said goes; the text to select by hand, once copied or dismissed, goes too.
export function noted(state, note = "") {
  state.note = note;
}
// The source answered the position asked as `asked` with none to show: the one shown stays, and
// `note` says why. False when the user has moved on since.
export function notFound(state, asked, note) {
  if (asked !== state.asked) return false;
  state.status = "ready";
  state.note = note;
  return true;
}
export function copyRefused(state, what, text) {
  state.copied = text === null ? null : { what, text };
}

// The source failed for the position asked as `asked`: its failure is shown, and the position
// shown stays, and with it the order and scope it is listed in, which the choice goes back to (a
// list asked for again in another order that failed is not asked for again and again). False
// when the user has moved on since.
export function failed(state, asked, failure) {
  if (asked !== state.asked) return false;
  state.status = state.line.length ? "ready" : "failed";
  state.failure = failure;
  if (state.line.length) ({ order: state.order, scope: state.scope } = here(state));
  return true;
}

// Takes the last `plies` moves back (all of them: to the start); a position asked for and not
// yet shown is dropped. Answers the first move taken back, for the focus, or null when there was
// none to take back.
export function takeBack(state, plies) {
  const keep = Math.max(1, state.line.length - plies);
  if (state.line.length <= keep) return null;
  const { item } = state.line[keep];
  ++state.asked;
  showLine(state, state.line.slice(0, keep));
  return item;
}

// The explorer ends: an answer still to come is dropped, and the download's URL let go of.
export function ended(state) {
  ++state.asked;
  state.download = NOT_ASKED;
  state.tree = NOT_ASKED;
}

export function turn(state) {
  state.flipped = !state.flipped;
}

// The download of the position shown is asked for: answers it, the one that the games, when they
// come, belong to; null when the position is still being asked for, or its games being written.
// `kind` is "download" for out.pgn's games, "tree" for them as one game with variations.
export function downloadAsked(state, kind = "download") {
  if (state.status !== "ready" || state[kind].writing || state[kind].url) return null;
  state[kind] = { writing: true, url: null, note: kind === "tree" ? "Writing the game…" : "Writing the games…" };
  return state[kind];
}

// The games of `download` came, at `url`; false when the user has moved on since, for whom they
// are not written.
export function downloadWritten(state, download, url, kind = "download") {
  if (state[kind] !== download) return false;
  state[kind] = { writing: false, url, note: "" };
  return true;
}

export function downloadFailed(state, download, failure, kind = "download") {
  return downloadRefused(state, download, `The games could not be written: ${failure}`, kind);
}

// `download` is not offered, for the reason `note`.
export function downloadRefused(state, download, note, kind = "download") {
  if (state[kind] !== download) return false;
  state[kind] = { writing: false, url: null, note };
  return true;
}

// Another line shown: its last position, ready, with a download of its own, nothing picked. A
// download still being written for the position left is dropped, and the new position says so.
function showLine(state, line) {
  const left = !state.download.writing
    ? null
    : state.line.length > 1
      ? `after ${lineHere(state) || "entries that write no move"}`
      : "at the start";
  state.line = line;
  state.status = "ready";
  state.failure = "";
  state.download =
    left === null
      ? NOT_ASKED
      : { ...NOT_ASKED, note: `The games ${left} were not downloaded: the position changed before they were written.` };
  state.tree = NOT_ASKED;
  state.selected = null;
  state.choice = null;
  state.note = "";
  state.copied = null;
}
