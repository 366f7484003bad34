// What the explorer shows, as data, and the changes the user and its source make to it: the view
// (explorer_view.js) draws a state, explorer.js makes the changes as events come. Nothing here
// touches the page.
//
// A state is { games, name, flipped, line, status, failure, asked, download }:
//   games     the games of the whole out.pgn; name the base of the downloads' file names;
//   flipped   Black at the bottom;
//   line      the positions walked to, the start first: { item, position, moves, message,
//             otherMoves, capped, cutShort }, `item` the move played to get there (null at the
//             start), `position` the board's (board.js), the rest the source's answer
//             (explorer.js), `moves` growing as the user lists more of them;
//   status    "loading" while a position is asked of the source, "ready", or "failed" when not
//             even the start came;
//   failure   what the source's failure said, shown until the next position is;
//   asked     the number of the last position asked for: the answer to an earlier one is dropped;
//   download  the download of the position shown (below); a new position has a new one.
import { movetextOf, playMove, startPosition } from "./board.js";

// A download's file name may not hold every move of a line of 1000 plies.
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
// position: the move ("e2e4"), "nomove" for an entry that writes none, and where the position
// before listed several moves of that word, its place among them ("e2e4_2"). A line too long
// for a name is its first moves, its plies and a digest of its entries ("-etc-40-3f09a1c2").
export function downloadName(state) {
  const words = state.line.slice(1).map(({ item }, ply) => {
    const word = ({ silent, move }) => (silent || !move ? "nomove" : move);
    const twins = state.line[ply].moves.filter((move) => word(move) === word(item));
    return twins.length > 1 ? `${word(item)}_${twins.indexOf(item) + 1}` : word(item);
  });
  if (words.length === 0) return `${state.name}.pgn`;
  if (words.length <= MAX_NAME_MOVES) return `${state.name}-${words.join("-")}.pgn`;
  return `${state.name}-${words.slice(0, MAX_NAME_MOVES).join("-")}-etc-${words.length}-${digest(pathOf(state))}.pgn`;
}

// Eight hex digits of a line's entries (FNV-1a over their 32 bits).
function digest(entries) {
  let hash = 0x811c9dc5;
  for (const entry of entries) {
    for (let shift = 0; shift < 32; shift += 8) hash = Math.imul(hash ^ ((entry >>> shift) & 0xff), 0x01000193);
  }
  return (hash >>> 0).toString(16).padStart(8, "0");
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
  const { moves, message, otherMoves, capped = false, cutShort = false } = answer;
  const reached = { item, position, moves, message, otherMoves, capped, cutShort };
  showLine(state, item ? [...state.line, reached] : [reached]);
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
  shown.moves = [...shown.moves, ...answer.moves];
  shown.otherMoves = answer.otherMoves;
  state.status = "ready";
  state.failure = "";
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

// Another line shown: its last position, ready, with a download of its own. A download still
// being written for the position left is dropped, and the new position says so.
function showLine(state, line) {
  const left = !state.download.writing
    ? null
    : state.line.length > 1
      ? `after ${movetextHere(state) || "entries that write no move"}`
      : "at the start";
  state.line = line;
  state.status = "ready";
  state.failure = "";
  state.download =
    left === null
      ? NOT_ASKED
      : { ...NOT_ASKED, note: `The games ${left} were not downloaded: the position changed before they were written.` };
}
