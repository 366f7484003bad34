// The explorer: a board with the book's moves at each position and how many lines go through
// each, to click through the book and take away the games under a position.
//
// The view knows nothing of the worker. It asks a source, whose methods answer promises:
//   movesAt(path)    the moves at the position after `path`, as an array of
//                      { move, silent, lines, capped, entry, message }
//                    or as { moves: that array, message, otherMoves } when the position has a
//                    message of its own, or more moves than listed (`otherMoves` of them, none
//                    with more lines than the listed ones); `path` is the `entry` of each move
//                    played, first move first ([] at the start)
//   gamesUnder(path) the games of out.pgn under the position, as a Blob or a URL; asked only
//                    when the user takes the download
// A move's `move` is its text as out.pgn writes it, `silent` true for an entry that writes none,
// `lines` the lines through it (with `capped`: more than that many), `entry` what names it to
// the source, and `message` the walk's message for its subtree, if it has one.
import { describePosition, drawBoard, movetextOf, placementOf, playMove, startPosition } from "./board.js";

const number = (n) => Number(n).toLocaleString("en-US");
// A download's file name may not hold everything a move text might.
const MAX_NAME_MOVES = 12;

function make(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

// What a source's failure says: its name and message, as it is.
const failureText = (error) => (error instanceof Error ? `${error.name}: ${error.message}` : String(error));

let explorersMade = 0;

export class Explorer {
  // Fills `root` (an empty element of the page's) with the explorer; `games` is the number of
  // games of the whole out.pgn, `name` the base of the downloads' file names.
  constructor(root, source, { games = null, name = "book" } = {}) {
    this.root = root;
    this.source = source;
    this.games = games;
    this.name = name;
    this.flipped = false;
    // The positions walked to, the start first: { item, position, moves, message }; `item` is
    // the move played to get there (null at the start).
    this.line = [];
    this.asked = 0;
    this.downloadUrl = null;
    this.ownUrl = false;
    this.id = `explorer-${++explorersMade}`;
    this.listening = new AbortController();
    this.build();
  }

  build() {
    const root = this.root;
    const id = this.id;
    root.classList.add("explorer");
    root.tabIndex = -1;  // a click on the explorer gives it the keys
    this.boardDescription = make("p", { id: `${id}-description`, class: "explorer-hidden" });
    this.board = make("div", { class: "explorer-board", "data-shown": "true" });
    this.boardNote = make("p", { class: "explorer-board-note", role: "status" });
    this.startButton = make("button", { type: "button", class: "button secondary", text: "Start", "aria-keyshortcuts": "Home" });
    this.backButton = make("button", { type: "button", class: "button secondary", text: "Back", "aria-keyshortcuts": "ArrowLeft" });
    this.turnButton = make("button", { type: "button", class: "button secondary", "aria-pressed": "false", text: "Turn the board round" });
    this.movetext = make("span", { class: "explorer-movetext" });
    this.message = make("p", { class: "explorer-message", role: "alert" });
    this.moves = make("ol", { class: "explorer-moves", "aria-label": "The book's moves at this position" });
    this.lineEnd = make("p", { class: "explorer-line-end note" });
    this.otherMoves = make("p", { class: "explorer-other-moves note" });
    this.download = make("a", { class: "button explorer-download", href: "#" });
    this.downloadNote = make("span", { class: "explorer-download-note", role: "status" });
    root.replaceChildren(
      make("div", { class: "explorer-board-side" }, [
        this.board, this.boardDescription, this.boardNote,
        make("p", { class: "explorer-controls" }, [this.startButton, this.backButton, this.turnButton]),
      ]),
      make("div", { class: "explorer-moves-side" }, [
        make("p", { class: "explorer-line", "aria-live": "polite" }, [make("span", { class: "explorer-label", text: "Moves so far: " }), this.movetext]),
        this.message,
        this.moves,
        this.otherMoves,
        this.lineEnd,
        make("p", { class: "explorer-offer" }, [this.download, " ", this.downloadNote]),
      ]));

    this.startButton.addEventListener("click", () => this.toStart({ focus: true }));
    this.backButton.addEventListener("click", () => this.back({ focus: true }));
    this.turnButton.addEventListener("click", () => this.turn());
    this.moves.addEventListener("click", (event) => {
      const button = event.target.closest("button[data-index]");
      if (button) this.play(Number(button.dataset.index), { focus: true });
    });
    root.addEventListener("keydown", (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (event.key === "ArrowLeft") this.back({ focus: true });
      else if (event.key === "Home") this.toStart({ focus: true });
      else return;
      event.preventDefault();
    }, { signal: this.listening.signal });
    this.download.addEventListener("click", (event) => this.takeDownload(event));
  }

  // Shows the start position, asking the source for its moves; resolves once it is shown.
  async start() {
    const asked = ++this.asked;
    this.busy();
    const answer = await this.ask(asked, []);
    if (!answer) return;
    this.line = [{ item: null, position: startPosition(), ...answer }];
    this.show();
  }

  // Plays the move of the current position at `index` (as listed, the most lines first).
  async play(index, { focus = false } = {}) {
    const here = this.line.at(-1);
    const item = here?.moves[index];
    if (!item || this.root.dataset.state !== "ready") return;
    const asked = ++this.asked;
    this.busy();
    const answer = await this.ask(asked, [...this.path(), item.entry]);
    if (!answer) return;
    this.line.push({ item, position: playMove(here.position, item), ...answer });
    this.show({ focus: focus ? 0 : null });
  }

  // Takes the last move back; the focus goes to that move, so that Enter plays it again.
  back({ focus = false } = {}) {
    if (this.line.length < 2) return;
    const { item } = this.line.pop();
    ++this.asked;  // a move asked for and not yet shown is dropped
    this.show({ focus: focus ? this.line.at(-1).moves.indexOf(item) : null });
  }

  toStart({ focus = false } = {}) {
    if (this.line.length < 2) return;
    const first = this.line[1].item;
    this.line.length = 1;
    ++this.asked;
    this.show({ focus: focus ? this.line[0].moves.indexOf(first) : null });
  }

  turn() {
    this.flipped = !this.flipped;
    this.turnButton.setAttribute("aria-pressed", String(this.flipped));
    this.drawBoard();
  }

  // Empties the root and lets go of what the explorer holds: the URL of a download it made, its
  // keys; an answer still to come is dropped.
  destroy() {
    ++this.asked;
    this.forgetDownload();
    this.listening.abort();
    this.root.replaceChildren();
    this.root.classList.remove("explorer");
    this.root.removeAttribute("tabindex");
    this.root.removeAttribute("aria-busy");
    delete this.root.dataset.state;
  }

  path() {
    return this.line.slice(1).map(({ item }) => item.entry);
  }

  busy() {
    this.root.dataset.state = "loading";
    this.root.setAttribute("aria-busy", "true");
  }

  // The source's answer for `path`, sorted the most lines first; null when the user has moved
  // on since, or when the source failed, which is then shown as what it is.
  async ask(asked, path) {
    let answer;
    try {
      answer = await this.source.movesAt(path);
    } catch (error) {
      if (asked !== this.asked) return null;
      this.message.textContent = failureText(error);
      this.root.dataset.state = this.line.length ? "ready" : "failed";
      this.root.removeAttribute("aria-busy");
      return null;
    }
    if (asked !== this.asked) return null;
    const moves = Array.isArray(answer) ? answer : answer.moves;
    const message = Array.isArray(answer) ? "" : answer.message || "";
    const otherMoves = Array.isArray(answer) ? 0 : Number(answer.otherMoves || 0);
    // Stable: moves with as many lines keep the book's order.
    const sorted = moves.map((item) => ({ silent: false, capped: false, message: "", ...item }))
      .sort((a, b) => Number(b.lines) - Number(a.lines));
    return { moves: sorted, message, otherMoves };
  }

  // The games under the position: the whole book's at the start, else those through its last move.
  gamesHere() {
    const here = this.line.at(-1);
    if (here.item) return { lines: here.item.lines, capped: here.item.capped };
    if (this.games !== null) return { lines: this.games, capped: false };
    return here.moves.reduce((sum, { lines, capped }) => ({ lines: sum.lines + Number(lines), capped: sum.capped || capped }),
                             { lines: 0, capped: false });
  }

  show({ focus = null } = {}) {
    const here = this.line.at(-1);
    const played = this.line.slice(1).map(({ item }) => item);
    this.root.dataset.state = "ready";
    this.root.removeAttribute("aria-busy");

    const text = movetextOf(played);
    this.movetext.textContent = played.length === 0 ? "none yet, the start position" : text || "entries that write no move";
    this.movetext.classList.toggle("explorer-movetext-none", text === "");
    this.movetext.dataset.movetext = text;
    // The walk's messages end with their line end, as the command line prints them.
    const messages = [...new Set([here.item?.message, here.message].filter(Boolean).map((text) => text.trimEnd()))];
    this.message.textContent = messages.join("\n");
    this.drawBoard();

    const most = here.moves.reduce((largest, { lines }) => Math.max(largest, Number(lines)), 1);
    this.moves.replaceChildren(...here.moves.map((item, index) => this.moveRow(item, index, most)));
    this.otherMoves.hidden = !here.otherMoves;
    this.otherMoves.textContent = `and ${number(here.otherMoves)} more ${here.otherMoves === 1 ? "move" : "moves"}, none with more lines`;
    this.lineEnd.hidden = here.moves.length !== 0;
    this.lineEnd.textContent = here.item ? "The line ends here: the book has no answer to this move." : "The book has no first move.";
    this.startButton.disabled = this.backButton.disabled = this.line.length < 2;

    this.forgetDownload();
    const games = this.gamesHere();
    this.download.dataset.games = String(games.lines);
    this.download.dataset.capped = String(games.capped);
    // Where the walk stopped under this position, the download ends as out.pgn does: with the
    // game under way, which has no close and is no game of the count.
    const cutShort = !games.capped && messages.length > 0 ? " and the one cut short" : "";
    this.download.textContent = games.capped ? `Download these games (more than ${number(games.lines)})`
      : `Download ${Number(games.lines) === 1 ? "this game" : `these ${number(games.lines)} games`}${cutShort}`;
    const moveNames = played.filter(({ silent, move }) => !silent && move).map(({ move }) => move);
    this.download.download = moveNames.length === 0 ? `${this.name}.pgn`
      : `${this.name}-${moveNames.slice(0, MAX_NAME_MOVES).join("-")}${moveNames.length > MAX_NAME_MOVES ? "-etc" : ""}.pgn`;

    if (focus !== null) {
      const buttons = this.moves.querySelectorAll("button");
      (buttons[focus] || buttons[0] || (this.backButton.disabled ? this.turnButton : this.backButton)).focus();
    }
  }

  // A move's button, named by what it shows: the move, then its lines ("e2e4 696 lines").
  moveRow(item, index, most) {
    const silent = item.silent || item.move === "";
    const count = [number(item.lines), make("span", { class: "explorer-hidden", text: Number(item.lines) === 1 && !item.capped ? " line" : " lines" })];
    const bar = make("span", { class: "explorer-bar" });
    bar.style.width = `${(100 * Number(item.lines)) / most}%`;  // the style object, which no policy refuses
    const button = make("button", {
      type: "button", class: "explorer-move", "data-index": String(index), "data-move": item.move,
      "data-lines": String(item.lines), "data-entry": String(item.entry),
    }, [
      make("span", { class: silent ? "explorer-move-name explorer-silent" : "explorer-move-name", text: silent ? "no move" : item.move }),
      " ",
      make("span", { class: "explorer-track" }, [bar]),
      " ",
      make("span", { class: "explorer-lines" }, item.capped ? [make("small", { text: "more than " }), ...count] : count),
    ]);
    if (item.capped) button.dataset.capped = "true";
    const row = make("li", {}, [button]);
    if (item.message) {
      const note = make("p", { class: "explorer-move-message", id: `${this.id}-message-${index}`, text: item.message });
      button.setAttribute("aria-describedby", note.id);
      row.append(note);
    }
    return row;
  }

  drawBoard() {
    const here = this.line.at(-1);
    if (!here) return;
    const { position } = here;
    const placement = placementOf(position);
    if (placement === null) this.board.removeAttribute("data-fen");
    else this.board.dataset.fen = placement;
    this.board.dataset.shown = String(position.shown);
    this.boardDescription.textContent = describePosition(position);
    const label = !position.shown ? "Board: the position is not shown"
      : `Board${this.flipped ? ", Black at the bottom" : ""}`;
    const svg = drawBoard(position, { flipped: this.flipped, label });
    svg.setAttribute("aria-describedby", this.boardDescription.id);
    this.board.replaceChildren(svg);
    this.boardNote.textContent = position.shown ? "" : position.reason;
  }

  forgetDownload() {
    if (this.ownUrl) URL.revokeObjectURL(this.downloadUrl);
    this.downloadUrl = null;
    this.ownUrl = false;
    this.download.href = "#";
    this.downloadNote.textContent = "";
  }

  // The first click asks the source for the games, then downloads them; later clicks take them
  // straight from the link.
  async takeDownload(event) {
    if (this.downloadUrl) return;
    event.preventDefault();
    if (this.root.dataset.state !== "ready" || this.download.dataset.preparing) return;
    const asked = this.asked;
    this.download.dataset.preparing = "true";
    this.downloadNote.textContent = "Writing the games…";
    let games;
    try {
      games = await this.source.gamesUnder(this.path());
    } catch (error) {
      if (asked === this.asked) this.downloadNote.textContent = `The games could not be written: ${failureText(error)}`;
      return;
    } finally {
      delete this.download.dataset.preparing;
    }
    if (asked !== this.asked) return;
    this.ownUrl = typeof games !== "string";
    this.downloadUrl = this.ownUrl ? URL.createObjectURL(games) : games;
    this.download.href = this.downloadUrl;
    this.downloadNote.textContent = "";
    // Chromium and WebKit start no download from click() on the link that Enter activated: a
    // link of its own, for this one click, does.
    const once = make("a", { href: this.downloadUrl, download: this.download.download, hidden: "" });
    document.body.append(once);
    once.click();
    once.remove();
  }
}
