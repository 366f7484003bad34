// What the explorer shows, as data, and the changes the user and its source make to it: the view
// (explorer_view.js) draws a state, explorer.js makes the changes as events come. Nothing here
// touches the page.
//
// A state is { games, name, flipped, line, status, failure, asked, download }:
//   games     the games of the whole out.pgn; name the base of the downloads' file names;
//   flipped   Black at the bottom;
//   line      the positions walked to, the start first: { item, position, moves, message,
//             otherMoves }, `item` the move played to get there (null at the start), `position`
//             the board's (board.js), the rest the source's answer (explorer.js);
//   status    "loading" while a position is asked of the source, "ready", or "failed" when not
//             even the start came;
//   failure   what the source's failure said, shown until the next position is;
//   asked     the number of the last position asked for: the answer to an earlier one is dropped;
//   download  the download of the position shown (below); a new position has a new one.
import { movetextOf, playMove, startPosition } from "./board.js";

// A download's file name may not hold everything a move text might.
const MAX_NAME_MOVES = 12;

// A position's download before its first click, when the link asks the source for the games.
// Once asked: `writing` until they come, then their `url`, or the `note` of its failure.
const NOT_ASKED = Object.freeze({ writing: false, url: null, note: "" });

export function explorerState({ games, name = "book" }) {
  return { games, name, flipped: false, line: [], status: "loading", failure: "", asked: 0, download: NOT_ASKED };
}

// The position shown: the last of the line; undefined before the start has come.
export const here = (state) => state.line.at(-1);

// The entries of the moves played, first move first: what names the position to the source.
export const pathOf = (state) => state.line.slice(1).map(({ item }) => item.entry);

// The moves played, first move first.
export const playedOf = (state) => state.line.slice(1).map(({ item }) => item);

// The games under the position shown: the whole book's at the start, else those through its
// last move, with `capped` where there are more than `lines`.
export function gamesHere(state) {
  const { item } = here(state);
  return item ? { lines: item.lines, capped: item.capped } : { lines: state.games, capped: false };
}

// The walk's messages at the position shown: the one under the move played, and the position's
// own, each once. They end with their line end, as the command line prints them.
export function messagesHere(state) {
  const { item, message } = here(state);
  return [...new Set([item?.message, message].filter(Boolean).map((text) => text.trimEnd()))];
}

// The download's file name: the book's, then the moves so far.
export function downloadName(state) {
  const moves = playedOf(state).filter(({ silent, move }) => !silent && move).map(({ move }) => move);
  if (moves.length === 0) return `${state.name}.pgn`;
  return `${state.name}-${moves.slice(0, MAX_NAME_MOVES).join("-")}${moves.length > MAX_NAME_MOVES ? "-etc" : ""}.pgn`;
}

export const movetextHere = (state) => movetextOf(playedOf(state));

// A position asked of the source: answers its number, which its answer comes with.
export function asking(state) {
  state.status = "loading";
  return ++state.asked;
}

// The source's answer for the position asked as `asked`, reached by `item` from the position
// shown (null: the start). False, and nothing changes, when the user has moved on since.
export function arrived(state, asked, item, answer) {
  if (asked !== state.asked) return false;
  const position = item ? playMove(here(state).position, item) : startPosition();
  const reached = { item, position, moves: answer.moves, message: answer.message, otherMoves: answer.otherMoves };
  showLine(state, item ? [...state.line, reached] : [reached]);
  return true;
}

// The source failed for the position asked as `asked`: its failure is shown, and the position
// shown stays. False when the user has moved on since.
export function failed(state, asked, failure) {
  if (asked !== state.asked) return false;
  state.status = state.line.length ? "ready" : "failed";
  state.failure = failure;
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

export function turn(state) {
  state.flipped = !state.flipped;
}

// The download of the position shown is asked for: answers it, the one that the games, when they
// come, belong to; null when the position is still being asked for, or its games being written.
export function downloadAsked(state) {
  if (state.status !== "ready" || state.download.writing || state.download.url) return null;
  state.download = { writing: true, url: null, note: "Writing the games…" };
  return state.download;
}

// The games of `download` came, at `url`; false when the user has moved on since, for whom they
// are not written.
export function downloadWritten(state, download, url) {
  if (state.download !== download) return false;
  state.download = { writing: false, url, note: "" };
  return true;
}

export function downloadFailed(state, download, failure) {
  if (state.download !== download) return false;
  state.download = { writing: false, url: null, note: `The games could not be written: ${failure}` };
  return true;
}

// Another line shown: its last position, ready, with a download of its own.
function showLine(state, line) {
  state.line = line;
  state.status = "ready";
  state.failure = "";
  state.download = NOT_ASKED;
}
