// The explorer's view: draws a state (explorer_state.js) into its root, and nothing else. It
// builds the elements once; each draw sets what the state says, and makes afresh only what
// changed: the board, the moves and the line for another position, the board for a turn, the
// rows of moves listed since for more moves, so that a failure or a download leaves the focus
// where it is. The attributes tests read are drawn from the state: the root's data-state (its
// status), the board's data-fen and data-shown, the line's data-movetext, each move's
// data-move, data-lines, data-capped and data-entry, the control for more moves'
// data-more-moves (how many are not listed), the download's data-games, data-capped and
// data-cut-short.
//
// The moves are one stop of Tab (a roving tabindex): ↑ and ↓ go from move to move. Home stays
// the explorer's Start, as ← is its Back. The line so far is a box of a few lines that shows its
// end; what a screen reader is told after a move is the move alone (the box is not live).
import { describePosition, placementOf } from "./board.js";
import { drawBoard } from "./board_drawing.js";
import { downloadName, gamesHere, here, messagesHere, movetextHere } from "./explorer_state.js";
import { number } from "./numbers.js";

function make(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

let viewsMade = 0;

// The most lines the line so far takes before it becomes a box that scrolls (explorer.css gives
// the box as many).
const LINE_BOX_LINES = 5;

// What the download holds, in words that are true of the file: the games closed under the
// position (the first of them, where the walk stopped at the move limit), and where the walk
// stopped, the game cut short that ends the file as it ends out.pgn.
function downloadWords({ lines, capped, cutShort }) {
  const count = Number(lines);
  const closed =
    count === 0
      ? ""
      : capped
        ? `the first ${count === 1 ? "game" : `${number(lines)} games`}`
        : count === 1
          ? "this game"
          : `these ${number(lines)} games`;
  if (!cutShort) return `Download ${closed || "these 0 games"}`;
  return closed ? `Download ${closed} and the one cut short` : "Download the game cut short";
}

// What a screen reader is told of the position drawn after `before` ({ entry, plies }, the
// position drawn last and the length of its line): the move just played, or what was taken back.
// Not the whole line, which the line's box holds.
function saidAfter(state, before) {
  const plies = state.line.length;
  const moveWords = ({ move, silent }) => (silent || !move ? "an entry that writes no move" : move);
  if (plies === 1) return "Back at the start";
  if (plies > before.plies) return `Played ${moveWords(state.line.at(-1).item)}`;
  return before.plies - plies === 1
    ? `Took back ${moveWords(before.entry.item)}`
    : `Took back ${before.plies - plies} moves`;
}

export class ExplorerView {
  // Fills `root` (an empty element of the page's) with the explorer's elements.
  constructor(root) {
    this.root = root;
    const id = `explorer-${++viewsMade}`;
    this.id = id;
    this.drawn = { entry: null, flipped: null, listed: 0, plies: 0 }; // what is drawn now
    root.classList.add("explorer");
    root.tabIndex = -1; // a click on the explorer gives it the keys
    this.boardDescription = make("p", { id: `${id}-description`, class: "explorer-hidden" });
    this.board = make("div", { class: "explorer-board", "data-shown": "true" });
    this.boardNote = make("p", { class: "explorer-board-note", role: "status" });
    this.startButton = make("button", {
      type: "button",
      class: "button secondary",
      text: "Start",
      "aria-keyshortcuts": "Home",
    });
    this.backButton = make("button", {
      type: "button",
      class: "button secondary",
      text: "Back",
      "aria-keyshortcuts": "ArrowLeft",
    });
    this.turnButton = make("button", {
      type: "button",
      class: "button secondary",
      "aria-pressed": "false",
      text: "Turn the board round",
    });
    this.movetext = make("span", { class: "explorer-movetext" });
    this.line = make("p", { class: "explorer-line" }, [
      make("span", { class: "explorer-label", text: "Moves so far: " }),
      this.movetext,
    ]);
    this.said = make("p", { class: "explorer-hidden", role: "status" });
    this.message = make("p", { class: "explorer-message", role: "alert" });
    this.moves = make("ol", { class: "explorer-moves", "aria-label": "The book's moves at this position" });
    this.lineEnd = make("p", { class: "explorer-line-end note" });
    this.moreMoves = make("button", { type: "button", class: "button secondary explorer-more-moves" });
    this.download = make("a", { class: "button explorer-download", href: "#" });
    this.downloadNote = make("span", { class: "explorer-download-note", role: "status" });
    root.replaceChildren(
      make("div", { class: "explorer-board-side" }, [
        this.board,
        this.boardDescription,
        this.boardNote,
        make("p", { class: "explorer-controls" }, [this.startButton, this.backButton, this.turnButton]),
      ]),
      make("div", { class: "explorer-moves-side" }, [
        this.line,
        this.said,
        this.message,
        this.moves,
        make("p", { class: "explorer-more" }, [this.moreMoves]),
        this.lineEnd,
        make("p", { class: "explorer-offer" }, [this.download, " ", this.downloadNote]),
      ]),
    );
  }

  // Calls the handlers as the user asks: start(), back(), turn(), play(index) with the index of
  // the move as listed, more() for more moves, download(event) on the download's click; until
  // `signal` aborts.
  bind({ start, back, turn, play, more, download }, signal) {
    this.startButton.addEventListener("click", start, { signal });
    this.backButton.addEventListener("click", back, { signal });
    this.turnButton.addEventListener("click", turn, { signal });
    this.moves.addEventListener(
      "click",
      (event) => {
        const button = event.target.closest("button[data-index]");
        if (button) play(Number(button.dataset.index));
      },
      { signal },
    );
    // The move that has the focus is the list's stop of Tab.
    this.moves.addEventListener(
      "focusin",
      (event) => {
        if (event.target.matches("button[data-index]")) this.rove(event.target);
      },
      { signal },
    );
    this.moves.addEventListener(
      "keydown",
      (event) => {
        const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
        if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        event.preventDefault();
        const buttons = [...this.moves.querySelectorAll("button[data-index]")];
        buttons[buttons.indexOf(event.target.closest("button")) + step]?.focus();
      },
      { signal },
    );
    this.moreMoves.addEventListener("click", more, { signal });
    this.root.addEventListener(
      "keydown",
      (event) => {
        if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        if (event.key === "ArrowLeft") back();
        else if (event.key === "Home") start();
        else return;
        event.preventDefault();
      },
      { signal },
    );
    this.download.addEventListener("click", download, { signal });
  }

  // Draws `state`; `focus`, when given, is the index of the move to give the focus to (or the
  // first, or Back, or the turn when there is none).
  draw(state, { focus = null } = {}) {
    this.root.dataset.state = state.status;
    if (state.status === "loading") this.root.setAttribute("aria-busy", "true");
    else this.root.removeAttribute("aria-busy");
    const shown = here(state);
    if (!shown) {
      this.message.textContent = state.failure;
      return;
    }
    if (shown !== this.drawn.entry) this.drawPosition(state);
    else if (shown.moves.length > this.drawn.listed) this.drawMoreMoves(state);
    if (shown !== this.drawn.entry || state.flipped !== this.drawn.flipped) this.drawBoard(state);
    this.drawn = { entry: shown, flipped: state.flipped, listed: shown.moves.length, plies: state.line.length };
    this.message.textContent = state.failure || messagesHere(state).join("\n");
    this.download.href = state.download.url ?? "#";
    this.downloadNote.textContent = state.download.note;

    if (focus !== null) {
      const buttons = this.moves.querySelectorAll("button");
      (buttons[focus] || buttons[0] || (this.backButton.disabled ? this.turnButton : this.backButton)).focus();
    }
  }

  // Makes `button` the moves' one stop of Tab.
  rove(button) {
    for (const other of this.moves.querySelectorAll('button[tabindex="0"]')) if (other !== button) other.tabIndex = -1;
    button.tabIndex = 0;
  }

  // Starts the download of `url`, once, as the link of the position shown names it. Chromium
  // and WebKit start no download from click() on the link that Enter activated: a link of its
  // own, for this one click, does.
  startDownload(url) {
    const once = make("a", { href: url, download: this.download.download, hidden: "" });
    document.body.append(once);
    once.click();
    once.remove();
  }

  // Empties the root, as it was before the explorer.
  destroy() {
    this.root.replaceChildren();
    this.root.classList.remove("explorer");
    this.root.removeAttribute("tabindex");
    this.root.removeAttribute("aria-busy");
    delete this.root.dataset.state;
  }

  // The line, its moves and its download, for a position not drawn before.
  drawPosition(state) {
    const shown = here(state);
    const text = movetextHere(state);
    this.movetext.textContent =
      state.line.length === 1 ? "none yet, the start position" : text || "entries that write no move";
    this.movetext.classList.toggle("explorer-movetext-none", text === "");
    this.movetext.dataset.movetext = text;
    this.drawLineEnd();
    this.said.textContent = this.drawn.entry ? saidAfter(state, this.drawn) : "";

    this.most = shown.moves.reduce((largest, { lines }) => Math.max(largest, Number(lines)), 1);
    this.moves.replaceChildren(...shown.moves.map((item, index) => this.moveRow(item, index, this.most)));
    this.moves.querySelector("button")?.setAttribute("tabindex", "0");
    this.drawMoreControl(shown);
    this.lineEnd.hidden = shown.moves.length !== 0;
    this.lineEnd.textContent = shown.item
      ? "The line ends here: the book has no answer to this move."
      : "The book has no first move.";
    this.startButton.disabled = this.backButton.disabled = state.line.length < 2;

    const games = gamesHere(state);
    this.download.dataset.games = String(games.lines);
    this.download.dataset.capped = String(games.capped);
    this.download.dataset.cutShort = String(games.cutShort);
    this.download.textContent = downloadWords(games);
    this.download.download = downloadName(state);
  }

  // The rows of the moves listed since the position was drawn, after those drawn.
  drawMoreMoves(state) {
    const shown = here(state);
    this.moves.append(
      ...shown.moves
        .slice(this.drawn.listed)
        .map((item, index) => this.moveRow(item, this.drawn.listed + index, this.most)),
    );
    this.drawMoreControl(shown);
  }

  // The control for more moves, while there are moves not listed.
  drawMoreControl(shown) {
    const others = Number(shown.otherMoves);
    this.moreMoves.parentElement.hidden = !others;
    this.moreMoves.dataset.moreMoves = String(others);
    this.moreMoves.textContent = `List more moves (${number(others)} more)`;
  }

  // The line so far shows its end: a line longer than a few lines of the page becomes a box of
  // its own under the label, which scrolls, shows its end and takes the focus, so that keys can
  // scroll it too.
  drawLineEnd() {
    const box = this.movetext;
    box.classList.remove("explorer-movetext-long");
    const lineHeight = parseFloat(getComputedStyle(this.line).lineHeight);
    const long = this.line.clientHeight > LINE_BOX_LINES * lineHeight;
    box.classList.toggle("explorer-movetext-long", long);
    if (long) {
      box.tabIndex = 0;
      box.setAttribute("role", "region");
      box.setAttribute("aria-label", "Moves so far");
      box.scrollTop = box.scrollHeight;
    } else {
      box.removeAttribute("tabindex");
      box.removeAttribute("role");
      box.removeAttribute("aria-label");
    }
  }

  // A move's button, named by what it shows: the move, then its lines ("e2e4 696 lines").
  moveRow(item, index, most) {
    const silent = item.silent || item.move === "";
    const count = [
      number(item.lines),
      make("span", { class: "explorer-hidden", text: Number(item.lines) === 1 && !item.capped ? " line" : " lines" }),
    ];
    const bar = make("span", { class: "explorer-bar" });
    bar.style.width = `${(100 * Number(item.lines)) / most}%`; // the style object, which no policy refuses
    const button = make(
      "button",
      {
        type: "button",
        class: "explorer-move",
        tabindex: "-1",
        "data-index": String(index),
        "data-move": item.move,
        "data-lines": String(item.lines),
        "data-entry": String(item.entry),
      },
      [
        make("span", {
          class: silent ? "explorer-move-name explorer-silent" : "explorer-move-name",
          text: silent ? "no move" : item.move,
        }),
        " ",
        make("span", { class: "explorer-track" }, [bar]),
        " ",
        make(
          "span",
          { class: "explorer-lines" },
          item.capped ? [make("small", { text: "more than " }), ...count] : count,
        ),
      ],
    );
    if (item.capped) button.dataset.capped = "true";
    const row = make("li", {}, [button]);
    if (item.message) {
      const note = make("p", { class: "explorer-move-message", id: `${this.id}-message-${index}`, text: item.message });
      button.setAttribute("aria-describedby", note.id);
      row.append(note);
    }
    return row;
  }

  drawBoard(state) {
    const { position } = here(state);
    const placement = placementOf(position);
    if (placement === null) this.board.removeAttribute("data-fen");
    else this.board.dataset.fen = placement;
    this.board.dataset.shown = String(position.shown);
    this.boardDescription.textContent = describePosition(position);
    const label = !position.shown
      ? "Board: the position is not shown"
      : `Board${state.flipped ? ", Black at the bottom" : ""}`;
    const svg = drawBoard(position, { flipped: state.flipped, label });
    svg.setAttribute("aria-describedby", this.boardDescription.id);
    this.board.replaceChildren(svg);
    this.boardNote.textContent = position.shown ? "" : position.reason;
    this.turnButton.setAttribute("aria-pressed", String(state.flipped));
  }
}
