// The explorer: a board with the book's moves at each position and how many lines go through
// each, to click through the book and take away the games under a position. Its state
// (explorer_state.js) is what it shows; its view (explorer_view.js) draws a state into its
// skeleton (explorer_skeleton.js), whose input (explorer_input.js) tells what the user does;
// this module wires them: each event changes the state, asks the source where it must, and has
// the view draw the state.
//
// The explorer knows nothing of the worker. It asks a source, whose methods answer promises:
//   movesAt(path, { order, after, scope })
//                    the moves at the position after `path`: { moves, message, otherMoves, capped,
//                    cutShort, everywhere }, the moves { move, silent, lines, capped, entry, message,
//                    figures, highest, places, elsewhere } the most first in `order` ("lines",
//                    "priority" or "games"; the book's order among equals), a page of them: the
//                    first, or with `after` (a move listed) those after it in that order; of the
//                    place of `path` (`scope` "here"), or of every place where its position stands
//                    ("everywhere"; `everywhere` says they are, which a position the source knows
//                    no other place of is not), each move once with `places` the places that have
//                    it, `figures` and `highest` the lowest and highest of each figure they store,
//                    and `elsewhere` the entries of the place it is played at when not this one
//                    (else null); `message` the position's own ("" for none),
//                    `otherMoves` how many more moves the position has than are listed, none
//                    ranking above them; `cutShort` where the walk under the position stopped,
//                    `capped` where it stopped at the move limit; `path` is the `entry` of each
//                    move played, first move first ([] at the start)
//   roadsAt(path, first)  the other places of the book where the position after `path` stands,
//                    a page of them from the `first` in the book's walking order: { known, indexed,
//                    whole, others, roads }, each road { entries, moves } its line's entries and their
//                    moves as out.pgn writes them (movesAt's answer has the first page, `roads`)
//   findPosition(fen)  the first place of the book, in its walking order, that holds the position
//                    of `fen`: { read, indexed, road }, `read` false for a FEN that is no position,
//                    `indexed` false where the book's positions could not be indexed, `road` as
//                    roadsAt gives them, or null where the book never reaches the position
//   treeOrder(path, order, most)  the order of those games in their one game with variations,
//                    whose every position has its moves in `order`: [first, count, ...], runs of
//                    their places among them; null past `most` games or where the book has no
//                    counts to order by (the tree then lists the most lines first)
//   gamesUnder(path, wanted)  the games of out.pgn under the position, as a Blob; asked only
//                    when the user takes the download; null when `wanted()` says, as they come,
//                    that they are no longer wanted (the source then lets go of them)
// A move's `move` is its text as out.pgn writes it, `silent` true for an entry that writes none,
// `lines` the lines through it (with `capped`: more than that many), `entry` what names it to
// the source, `message` the walk's message for its subtree ("" for none), and `figures` the
// book's own { priority, games, won, lost } for it, or null.
import { findTypedLine, isFen, readFen } from "./chess_line.js";
import {
  arrived,
  arrivedLine,
  asking,
  choiceOffered,
  copyRefused,
  downloadAsked,
  downloadFailed,
  downloadRefused,
  downloadWritten,
  ended,
  explorerState,
  failed,
  fenHere,
  gamesHere,
  here,
  lastListed,
  letGo,
  listedApart,
  listingChosen,
  moreArrived,
  moreRoadsArrived,
  notFound,
  noted,
  ordered,
  pathOf,
  pgnHere,
  relisted,
  roadsHere,
  scoped,
  squareChosen,
  takeBack,
  turn,
} from "./explorer_state.js";
import { bindInput } from "./explorer_input.js";
import { ExplorerView } from "./explorer_view.js";
import { number } from "./numbers.js";
import { failureText } from "./protocol.js";
import { TREE_MOST_LINES, treeGameOf } from "./tree_game.js";

// The longest typed line looked for: a line of a book's 1000 plies in SAN, with its numbers and
// comments, fits many times over.
const MOST_TYPED_CHARACTERS = 20000;

export class Explorer {
  // Fills `root` (an empty element of the page's) with the explorer; `games` is the number of
  // games of the whole out.pgn, `name` the base of the downloads' file names.
  constructor(root, source, { games, name = "book" }) {
    this.source = source;
    this.state = explorerState({ games, name });
    this.view = new ExplorerView(root);
    this.listening = new AbortController();
    // The squares clicked on the board, taken one after the other, each once the position the
    // one before played is shown: a click made while a position loads is not lost.
    this.boardInput = Promise.resolve();
    this.waitingForReady = []; // what waits for the position asked for to be shown
    bindInput(
      this.view.parts,
      {
        start: () => this.takeBack(Infinity),
        back: () => this.takeBack(1),
        turn: () => this.change(() => turn(this.state)),
        play: (index) => this.play(index),
        more: () => this.listMore(),
        download: (event) => this.takeDownload(event),
        tree: (event) => this.takeTree(event),
        order: (order) => this.reorder(order),
        scope: (scope) => this.change(() => scoped(this.state, scope)),
        square: (square, from) => this.takeSquare(square, from),
        choose: (index) => this.play(index, { focus: null }),
        letGo: () => this.change(() => letGo(this.state)),
        goTo: (text) => this.goTo(text),
        copy: (what) => this.copy(what),
        dismiss: () => this.change(() => copyRefused(this.state, null, null)),
        road: (index) => this.takeRoad(index),
        moreRoads: () => this.listMoreRoads(),
      },
      this.listening.signal,
    );
    this.view.draw(this.state);
  }

  // Shows the start position, asking the source for its moves; resolves once it is shown.
  start() {
    return this.show(null);
  }

  // Plays the move of the position shown at `index` (as listed), the focus then on the first
  // move of the next position; or, for a move played on the board, where it was. A move of
  // another place of the position (moves everywhere) goes to that place.
  play(index, { focus = 0 } = {}) {
    const item = here(this.state)?.moves[index];
    if (!item || this.state.status !== "ready") return;
    if (!item.elsewhere) return this.show(item, { focus });
    const note = `${item.text || "The entry that writes no move"} is the book's move at another place of this position: the line is now that place's.`;
    return this.goToPlace([...item.elsewhere, item.entry], note);
  }

  // Lists the next page of the position's moves after its last listed, the focus on the first
  // of them.
  async listMore() {
    const after = lastListed(this.state);
    if (!after || this.state.status !== "ready") return;
    const { moves, order, scope } = here(this.state);
    const from = moves.length;
    const asked = this.change(() => asking(this.state));
    let answer;
    try {
      answer = await this.source.movesAt(pathOf(this.state), { order, after, scope });
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => moreArrived(this.state, asked, answer), { focus: from });
  }

  // Empties the root and lets go of what the explorer holds: the URL of a download it made, its
  // keys; an answer still to come is dropped.
  destroy() {
    this.change(() => ended(this.state));
    this.listening.abort();
    this.view.destroy();
  }

  // Asks the source for the position after `item` (null: the start) and shows it once it comes,
  // unless the user has moved on; a failure is shown as what it is.
  async show(item, { focus = null } = {}) {
    const asked = this.change(() => asking(this.state));
    const path = item ? [...pathOf(this.state), item.entry] : [];
    const listed = listingChosen(this.state);
    let answer;
    try {
      answer = await this.source.movesAt(path, listed);
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => arrived(this.state, asked, item, listed, answer), { focus });
  }

  // The moves are to be listed in `order`, every position's: the one shown is asked for again
  // now, or, while a position loads, once it has come (see change).
  reorder(order) {
    this.change(() => ordered(this.state, order));
  }

  // Lists the moves of the position shown again, in the order and scope chosen: with many moves,
  // the few listed are the first in that order among all. The focus stays on the move it was on.
  async relist() {
    const asked = this.change(() => asking(this.state));
    const listed = listingChosen(this.state);
    let answer;
    try {
      answer = await this.source.movesAt(pathOf(this.state), listed);
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => relisted(this.state, asked, listed, answer));
  }

  // A square of the board clicked, or a piece dragged from `from` to it, taken once the squares
  // clicked before it are, and the positions they played are shown.
  takeSquare(square, from) {
    this.boardInput = this.boardInput.then(async () => {
      await this.ready();
      await this.chooseSquare(square, from);
    });
  }

  // Resolves once no position is being asked for.
  ready() {
    if (this.state.status !== "loading") return Promise.resolve();
    return new Promise((resolve) => this.waitingForReady.push(resolve));
  }

  // The book's move goes, or, where two go to the square (promotions), the view asks which.
  chooseSquare(square, from) {
    const going = squareChosen(this.state, square, from ?? this.state.selected);
    if (going?.length === 1) return this.play(going[0], { focus: null });
    this.change(() => choiceOffered(this.state, going));
  }

  // Goes to the position after the typed line `text`, from the start, or to the last move of it
  // that the book has, saying which is not.
  async goTo(text) {
    if (this.state.status === "loading") {
      this.change(() => noted(this.state, "A position is still being found: go to the line again once it is shown."));
      return;
    }
    if (text.length > MOST_TYPED_CHARACTERS) {
      const note = `The line is ${number(text.length)} characters long, past the ${number(MOST_TYPED_CHARACTERS)} a line may have: it is not looked for.`;
      this.change(() => noted(this.state, note), { focus: "goto" });
      return;
    }
    if (isFen(text)) return this.goToFen(text);
    const asked = this.change(() => asking(this.state));
    const listed = listingChosen(this.state);
    const answers = [];
    let found;
    try {
      // The pages asked at a position, while the move typed there is not among them, make one
      // answer: the position shows the moves listed up to it, as "List more moves" would.
      found = await findTypedLine(text, async (path, after) => {
        if (asked !== this.state.asked) throw new Error("moved on");
        const answer = await this.source.movesAt(path, { ...listed, after });
        const before = answers[path.length];
        answers[path.length] = after
          ? { ...before, moves: [...before.moves, ...answer.moves], otherMoves: answer.otherMoves }
          : answer;
        return answer;
      });
      if (asked !== this.state.asked) return;
      if (!found.elsewhere && answers.length === found.path.length) {
        answers.push(await this.source.movesAt(found.path, listed));
      }
    } catch (error) {
      if (asked === this.state.asked) this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    const { missing } = found;
    const note = missing ? `${missing.number}${missing.text} ${missing.reason}: the line stops before it.` : "";
    // A move of another place of a position took the line there: its positions are that place's.
    if (found.elsewhere) {
      const went = "Moves the book has at another place of their position took the line there.";
      return this.goToPlace(found.path, note ? `${went} ${note}` : went);
    }
    const steps = answers
      .slice(0, found.path.length + 1)
      .map((answer, ply) => ({ entry: ply ? found.path[ply - 1] : null, answer, listed }));
    this.change(() => arrivedLine(this.state, asked, steps, note), { focus: missing ? "goto" : null });
  }

  // Goes to the first place of the book, in its walking order, that holds the position of the
  // FEN `text`; says so where the book never reaches it, or what is wrong with a FEN that is no
  // position.
  async goToFen(text) {
    const { fen, problem } = readFen(text);
    if (problem) {
      this.change(() => noted(this.state, `This FEN is not a position: ${problem}.`), { focus: "goto" });
      return;
    }
    const asked = this.change(() => asking(this.state));
    let found;
    try {
      found = await this.source.findPosition(fen);
    } catch (error) {
      if (asked === this.state.asked) this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    if (!found.read || !found.road) {
      const said = !found.read
        ? "This FEN is not a position."
        : found.indexed === false
          ? "There was not enough memory to index the book's positions, so none can be found by its FEN."
          : "The book never reaches this position.";
      this.change(() => notFound(this.state, asked, said), { focus: "goto" });
      return;
    }
    return this.goToPlace(found.road.entries);
  }

  // Goes to the road of the position shown listed at `index`: its place of the book, as the
  // line typed would.
  takeRoad(index) {
    const road = roadsHere(this.state).listed[index];
    if (road && this.state.status === "ready") return this.goToPlace(road.entries);
  }

  // Lists the next page of the position's other roads.
  async listMoreRoads() {
    const { listed } = roadsHere(this.state);
    if (this.state.status !== "ready") return;
    const asked = this.change(() => asking(this.state));
    let answer;
    try {
      answer = await this.source.roadsAt(pathOf(this.state), listed.length);
    } catch (error) {
      this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => moreRoadsArrived(this.state, asked, answer));
  }

  // Goes to the place of the book after the moves of `entries`, asking the source for every
  // position on the way, each listed in the order chosen up to the move the line plays there:
  // the place's own moves, in which the line's entries are, and at the place itself the moves
  // of the scope chosen. A position on the way is listed again in that scope once taken back to.
  async goToPlace(entries, note = "") {
    const asked = this.change(() => asking(this.state));
    const chosen = listingChosen(this.state);
    const steps = [];
    try {
      for (let ply = 0; ply <= entries.length; ++ply) {
        const path = entries.slice(0, ply);
        const listed = ply < entries.length ? { ...chosen, scope: "here" } : chosen;
        let answer = await this.source.movesAt(path, listed);
        // A move past the first page: the pages up to it, as "List more moves" would list them.
        while (ply < entries.length && !answer.moves.some(({ entry }) => entry === entries[ply])) {
          if (!answer.otherMoves) throw new Error("the book's move is not at its place any more");
          const more = await this.source.movesAt(path, { ...listed, after: answer.moves.at(-1) });
          answer = { ...answer, moves: [...answer.moves, ...more.moves], otherMoves: more.otherMoves };
        }
        if (asked !== this.state.asked) return;
        steps.push({ entry: ply ? entries[ply - 1] : null, answer, listed });
      }
    } catch (error) {
      if (asked === this.state.asked) this.change(() => failed(this.state, asked, failureText(error)));
      return;
    }
    this.change(() => arrivedLine(this.state, asked, steps, note));
  }

  // Copies the FEN of the position shown or the PGN of the line so far (`what`: "fen" or "pgn")
  // to the clipboard; where the browser refuses, the view shows the text to select by hand.
  async copy(what) {
    const text = what === "fen" ? fenHere(this.state) : pgnHere(this.state);
    if (text === null) {
      this.change(() => noted(this.state, "The rules of chess can't tell this position, so it has no FEN."));
      return;
    }
    try {
      if (!navigator.clipboard?.writeText) throw new Error("no clipboard here");
      await navigator.clipboard.writeText(text);
      this.change(() => noted(this.state, what === "fen" ? "The FEN is copied." : "The PGN is copied."));
    } catch {
      this.change(() => copyRefused(this.state, what, text));
    }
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
    // Games being written for the tree are saved too, once; a second click saves nothing more.
    if (this.flatAsking?.download === this.state.download && this.flatAsking.saving) return;
    const asked = this.flatGames();
    if (this.flatAsking) this.flatAsking.saving = true;
    const games = await asked;
    if (games) this.view.startDownload(games.url);
  }

  // The games under the position shown, { blob, url }, from the source the first time, as the
  // download's link then offers them; null where they failed or the user moved on meanwhile.
  // A second ask while they are being written waits for the same games.
  flatGames() {
    if (this.state.download.url) return Promise.resolve(this.flat);
    if (this.flatAsking?.download === this.state.download) return this.flatAsking.games;
    const download = this.change(() => downloadAsked(this.state));
    if (!download) return Promise.resolve(null);
    const games = (async () => {
      let blob;
      try {
        blob = await this.source.gamesUnder(pathOf(this.state), () => this.state.download === download);
      } catch (error) {
        this.change(() => downloadFailed(this.state, download, failureText(error)));
        return null;
      }
      if (this.state.download !== download || !blob) return null;
      const url = URL.createObjectURL(blob);
      this.change(() => downloadWritten(this.state, download, url));
      this.flat = { blob, url };
      return this.flat;
    })();
    this.flatAsking = { download, games };
    return games;
  }

  // The games under the position as one game with variations, made from the download's games
  // (asked for as the download asks, without saving them), past the cap not made at all.
  async takeTree(event) {
    if (this.state.tree.url) return;
    event.preventDefault();
    const tree = this.change(() => downloadAsked(this.state, "tree"));
    if (!tree) return;
    const { lines } = gamesHere(this.state);
    const instead = () => `: take the download of “${this.view.parts.download.textContent}” instead.`;
    if (Number(lines) > TREE_MOST_LINES) {
      const said = `${number(lines)} lines are past the ${number(TREE_MOST_LINES)} of one game with variations`;
      this.change(() => downloadRefused(this.state, tree, `${said}${instead()}`, "tree"));
      return;
    }
    const path = pathOf(this.state);
    let runs;
    try {
      runs = await this.source.treeOrder(path, this.state.order, TREE_MOST_LINES);
    } catch (error) {
      this.change(() => downloadFailed(this.state, tree, failureText(error), "tree"));
      return;
    }
    const games = await this.flatGames();
    if (!games) {
      if (this.state.tree === tree) {
        const note = this.state.download.note || "the position changed before they were written.";
        this.change(() => downloadRefused(this.state, tree, note, "tree"));
      }
      return;
    }
    const made = treeGameOf(await games.blob.text(), runs);
    if (this.state.tree !== tree) return;
    if (made.tooBig) {
      this.change(() => downloadRefused(this.state, tree, `${made.tooBig.replace(/\.$/, "")}${instead()}`, "tree"));
      return;
    }
    const url = URL.createObjectURL(new Blob([made.pgn], { type: "application/x-chess-pgn" }));
    this.change(() => downloadWritten(this.state, tree, url, "tree"));
    this.view.startDownload(url, this.view.parts.tree);
  }

  // Makes the change `act()` to the state, then, unless it answers false (nothing changed), has
  // the view draw it, with the focus on `focus` (see ExplorerView.draw), or `focus(done)` of what
  // it answered; a download's URL the change let go of is revoked. A position shown in another
  // order than the one chosen is then asked for again. Answers what `act` did.
  change(act, { focus = null } = {}) {
    const { download, tree } = this.state;
    const done = act();
    if (this.state.download !== download && download.url) URL.revokeObjectURL(download.url);
    if (this.state.tree !== tree && tree.url) URL.revokeObjectURL(tree.url);
    if (done !== false) this.view.draw(this.state, { focus: typeof focus === "function" ? focus(done) : focus });
    if (done !== false && listedApart(this.state) && !this.listening.signal.aborted) this.relist();
    if (this.state.status !== "loading") for (const resolve of this.waitingForReady.splice(0)) resolve();
    return done;
  }
}
