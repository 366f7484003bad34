// The explorer: a board with the book's moves at each position and how many lines go through
// each, to click through the book and take away the games under a position. Its state
// (explorer_state.js) is what it shows; its view (explorer_view.js) draws a state; this module
// wires the two: each event changes the state, asks the source where it must, and has the view
// draw the state.
//
// The explorer knows nothing of the worker. It asks a source, whose methods answer promises:
//   movesAt(path, after)  the moves at the position after `path`: { moves, message, otherMoves,
//                    capped, cutShort }, the moves { move, silent, lines, capped, entry, message }
//                    the most lines first (the book's order among equals), a page of them: the
//                    first, or with `after` (a move listed) those after it; `message` the
//                    position's own ("" for none), `otherMoves` how many more moves the position
//                    has than are listed, none with more lines; `cutShort` where the walk under
//                    the position stopped, `capped` where it stopped at the move limit; `path` is
//                    the `entry` of each move played, first move first ([] at the start)
//   gamesUnder(path, wanted)  the games of out.pgn under the position, as a Blob; asked only
//                    when the user takes the download; null when `wanted()` says, as they come,
//                    that they are no longer wanted (the source then lets go of them)
// A move's `move` is its text as out.pgn writes it, `silent` true for an entry that writes none,
// `lines` the lines through it (with `capped`: more than that many), `entry` what names it to
// the source, and `message` the walk's message for its subtree ("" for none).
import {
  arrived,
  asking,
  downloadAsked,
  downloadFailed,
  downloadWritten,
  explorerState,
  failed,
  here,
  lastListed,
  moreArrived,
  pathOf,
  takeBack,
  turn,
} from "./explorer_state.js";
import { ExplorerView } from "./explorer_view.js";

// What a source's failure says: its name and message, as it is.
const failureText = (error) => (error instanceof Error ? `${error.name}: ${error.message}` : String(error));

export class Explorer {
  // Fills `root` (an empty element of the page's) with the explorer; `games` is the number of
  // games of the whole out.pgn, `name` the base of the downloads' file names.
  constructor(root, source, { games, name = "book" }) {
    this.source = source;
    this.state = explorerState({ games, name });
    this.view = new ExplorerView(root);
    this.listening = new AbortController();
    this.view.bind(
      {
        start: () => this.takeBack(Infinity),
        back: () => this.takeBack(1),
        turn: () => this.change(() => turn(this.state)),
        play: (index) => this.play(index),
        more: () => this.listMore(),
        download: (event) => this.takeDownload(event),
      },
      this.listening.signal,
    );
    this.view.draw(this.state);
  }

  // Shows the start position, asking the source for its moves; resolves once it is shown.
  start() {
    return this.show(null);
  }

  // Plays the move of the position shown at `index` (as listed, the most lines first).
  play(index) {
    const item = here(this.state)?.moves[index];
    if (item && this.state.status === "ready") return this.show(item, { focus: 0 });
  }

  // Lists the next page of the position's moves after its last listed, the focus on the first
  // of them.
  async listMore() {
    const after = lastListed(this.state);
    if (!after || this.state.status !== "ready") return;
    const from = here(this.state).moves.length;
    const asked = this.change(() => asking(this.state));
    let answer;
    try {
      answer = await this.source.movesAt(pathOf(this.state), after);
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => moreArrived(this.state, asked, answer), { focus: from });
  }

  // Empties the root and lets go of what the explorer holds: the URL of a download it made, its
  // keys; an answer still to come is dropped.
  destroy() {
    ++this.state.asked;
    this.change(() => (this.state.download = { writing: false, url: null, note: "" }));
    this.listening.abort();
    this.view.destroy();
  }

  // Asks the source for the position after `item` (null: the start) and shows it once it comes,
  // unless the user has moved on; a failure is shown as what it is.
  async show(item, { focus = null } = {}) {
    const asked = this.change(() => asking(this.state));
    const path = item ? [...pathOf(this.state), item.entry] : [];
    let answer;
    try {
      answer = await this.source.movesAt(path);
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => arrived(this.state, asked, item, answer), { focus });
  }

  // Takes `plies` moves back (Infinity: to the start), the focus on the first of them, so that
  // Enter plays it again.
  takeBack(plies) {
    this.change(() => takeBack(this.state, plies) ?? false, { focus: (item) => here(this.state).moves.indexOf(item) });
  }

  // The first click asks the source for the games, then downloads them; later clicks take them
  // straight from the link. The games belong to the position they were asked at: once the user
  // has moved on, they are not offered, and the new position's download is its own.
  async takeDownload(event) {
    if (this.state.download.url) return;
    event.preventDefault();
    const download = this.change(() => downloadAsked(this.state));
    if (!download) return;
    let games;
    try {
      games = await this.source.gamesUnder(pathOf(this.state), () => this.state.download === download);
    } catch (error) {
      this.change(() => downloadFailed(this.state, download, failureText(error)));
      return;
    }
    if (this.state.download !== download || !games) return;
    const url = URL.createObjectURL(games);
    this.change(() => downloadWritten(this.state, download, url));
    this.view.startDownload(url);
  }

  // Makes the change `act()` to the state, then, unless it answers false (nothing changed), has
  // the view draw it, with the focus on `focus` (see ExplorerView.draw), or `focus(done)` of what
  // it answered; a download's URL the change let go of is revoked. Answers what `act` did.
  change(act, { focus = null } = {}) {
    const { download } = this.state;
    const done = act();
    if (this.state.download !== download && download.url) URL.revokeObjectURL(download.url);
    if (done !== false) this.view.draw(this.state, { focus: typeof focus === "function" ? focus(done) : focus });
    return done;
  }
}
