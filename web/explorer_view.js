// The explorer's view: draws a state (explorer_state.js) into its root, and nothing else. It
// builds the elements once; each draw sets what the state says, and makes afresh only what
// changed: the board, the moves and the line for another position, the board for a turn or a
// piece picked, the rows of moves listed since for more moves, so that a failure or a download
// leaves the focus where it is. The attributes tests read are drawn from the state: the root's
// data-state (its status) and data-order (the order the moves shown are listed in), the board's data-fen (the placement) and data-shown,
// each square's data-square, the line's data-movetext (as out.pgn writes it) and data-line (as
// PGN reads it, in SAN), each move's data-move, data-san (where it is a legal move),
// data-legal, data-lines, data-capped and data-entry, and where the book keeps figures for it
// data-priority, data-book-games, data-won and data-lost (as stored); the control for more
// moves' data-more-moves (how many are not listed); the download's data-games, data-capped and
// data-cut-short; the typed line's field data-goto.
//
// The moves are one stop of Tab (a roving tabindex): ↑ and ↓ go from move to move. Home stays
// the explorer's Start, as ← is its Back. The line so far is a box of a few lines that shows its
// end; what a screen reader is told after a move is the move alone (the box is not live).
import { describePosition, placementOf } from "./board.js";
import { drawBoard } from "./board_drawing.js";
import { moveNumberOf } from "./chess_line.js";
import { downloadName, gamesHere, here, lineHere, messagesHere, movetextHere, targetsHere } from "./explorer_state.js";
import { MOVE_ORDERS, figuresShown } from "./move_figures.js";
import { number } from "./numbers.js";

const ORDER_NAMES = { lines: "lines", priority: "the book's priority", games: "the book's games" };
const percent = (share) => `${(100 * share).toFixed(1)}%`;

function make(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

// The most lines of the moves listed, which the bars of lines are drawn against.
const mostLines = (moves) => moves.reduce((largest, { lines }) => Math.max(largest, Number(lines)), 1);
const barWidth = ({ lines }, most) => `${(100 * Number(lines)) / most}%`;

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

// What a screen reader is told of the position drawn after `before` ({ entry, line }, the
// position drawn last and its line): the move just played, or what was taken back, or the
// position a typed line went to; nothing for the same position listed again. Not the whole line,
// which the line's box holds. A move reads as the list shows it: in SAN where it is legal.
function saidAfter(state, before) {
  const shown = here(state);
  const plies = state.line.length;
  const was = before.line.length;
  const moveWords = (item) => item.text || "an entry that writes no move";
  if (shown.item === before.entry.item && plies === was) return "";
  if (plies === 1) return "Back at the start";
  if (plies === was + 1 && state.line.at(-2) === before.entry) return `Played ${moveWords(shown.item)}`;
  if (plies < was && before.line[plies - 1] === shown) {
    return was - plies === 1 ? `Took back ${moveWords(before.entry.item)}` : `Took back ${was - plies} moves`;
  }
  const last = shown.item.text ? `${moveNumberOf(plies - 2)}${shown.item.text}` : "an entry that writes no move";
  return `Went to the position after ${last}`;
}

export class ExplorerView {
  // Fills `root` (an empty element of the page's) with the explorer's elements.
  constructor(root) {
    this.root = root;
    const id = `explorer-${++viewsMade}`;
    this.id = id;
    this.drawn = { entry: null, flipped: null, listed: 0, line: [], selected: null }; // what is drawn now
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
    this.note = make("p", { class: "explorer-note", role: "status" });
    this.choice = make("div", { class: "explorer-choice", role: "group", "aria-label": "Which move?", hidden: "" });
    this.order = make(
      "select",
      { class: "explorer-order", "data-order": "", id: `${id}-order` },
      Object.keys(MOVE_ORDERS).map((order) => make("option", { value: order, text: ORDER_NAMES[order] })),
    );
    // A text area, not a field of one line, which would drop the line ends that close PGN's
    // comments to the line's end (";").
    this.gotoField = make("textarea", {
      rows: "1",
      id: `${id}-goto`,
      "data-goto": "",
      spellcheck: "false",
      autocomplete: "off",
      placeholder: "1.e4 e5 2.Nf3",
      wrap: "off",
      maxlength: "20000",
    });
    this.goto = make("form", { class: "explorer-goto" }, [
      make("label", { for: this.gotoField.id, text: "Go to a line " }),
      this.gotoField,
      make("button", { type: "submit", class: "button secondary", text: "Go" }),
    ]);
    this.copyFen = make("button", { type: "button", class: "button secondary", text: "Copy FEN", "data-copy": "fen" });
    this.copyPgn = make("button", { type: "button", class: "button secondary", text: "Copy PGN", "data-copy": "pgn" });
    this.copiedText = make("textarea", {
      class: "explorer-copied-text",
      readonly: "",
      rows: "4",
      "aria-label": "Text to copy",
    });
    this.copiedLabel = make("span", { class: "explorer-label" });
    this.copiedDone = make("button", { type: "button", class: "button secondary", text: "Done" });
    this.copied = make("div", { class: "explorer-copied", hidden: "" }, [
      this.copiedLabel,
      this.copiedText,
      this.copiedDone,
    ]);
    root.replaceChildren(
      make("div", { class: "explorer-board-side" }, [
        this.board,
        this.boardDescription,
        this.boardNote,
        this.choice,
        make("p", { class: "explorer-controls" }, [this.startButton, this.backButton, this.turnButton]),
        make("p", { class: "explorer-controls" }, [this.copyFen, this.copyPgn]),
        this.copied,
      ]),
      make("div", { class: "explorer-moves-side" }, [
        this.line,
        this.said,
        this.goto,
        this.note,
        this.message,
        make("p", { class: "explorer-ordering" }, [
          make("label", { for: this.order.id, text: "Order the moves by " }),
          this.order,
        ]),
        this.moves,
        make("p", { class: "explorer-more" }, [this.moreMoves]),
        this.lineEnd,
        make("p", { class: "explorer-offer" }, [this.download, " ", this.downloadNote]),
      ]),
    );
  }

  // Calls the handlers as the user asks: start(), back(), turn(), play(index) with the index of
  // the move as listed, more() for more moves, download(event) on the download's click,
  // order(order) for another order, square(square, from) for a square clicked or a piece dragged
  // to it, choose(index) for a move chosen among several to one square, goTo(text) for a typed
  // line, copy(what) ("fen" or "pgn"), dismiss() for the text to copy put away; until `signal`
  // aborts.
  bind({ start, back, turn, play, more, download, order, square, choose, goTo, copy, dismiss }, signal) {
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
        // In the typed line's field, the order's list and the text to copy the keys are theirs.
        if (event.target.closest("input, select, textarea")) return;
        if (event.key === "ArrowLeft") back();
        else if (event.key === "Home") start();
        else return;
        event.preventDefault();
      },
      { signal },
    );
    this.download.addEventListener("click", download, { signal });
    this.order.addEventListener("change", () => order(this.order.value), { signal });
    this.goto.addEventListener(
      "submit",
      (event) => {
        event.preventDefault();
        goTo(this.gotoField.value);
      },
      { signal },
    );
    // Enter goes to the line, as in a field of one line; Shift+Enter starts a new line.
    this.gotoField.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
        event.preventDefault();
        goTo(this.gotoField.value);
      },
      { signal },
    );
    this.choice.addEventListener(
      "click",
      (event) => {
        const button = event.target.closest("button[data-index]");
        if (button) choose(Number(button.dataset.index));
      },
      { signal },
    );
    for (const button of [this.copyFen, this.copyPgn]) {
      button.addEventListener("click", () => copy(button.dataset.copy), { signal });
    }
    this.copiedDone.addEventListener("click", dismiss, { signal });
    // A press and its release on one square pick or put down; on two, the piece goes from the first
    // to the second: a click then a click, or a drag, both.
    let pressed = null;
    const squareAt = (event) => document.elementFromPoint(event.clientX, event.clientY)?.closest?.("[data-square]");
    this.board.addEventListener(
      "pointerdown",
      (event) => {
        const at = event.target.closest("[data-square]");
        if (!at || event.button !== 0) return;
        pressed = at.dataset.square;
        event.preventDefault(); // no text selected, no image dragged
        // Nor is the focus moved: it goes to the explorer, whose keys then still work, from
        // wherever it was (a move of the list the board's move takes away, the page's body).
        this.root.focus({ preventScroll: true });
      },
      { signal },
    );
    document.addEventListener(
      "pointerup",
      (event) => {
        if (pressed === null) return;
        const from = pressed;
        pressed = null;
        const at = squareAt(event);
        if (!at || !this.board.contains(at)) return;
        if (at.dataset.square === from) square(from);
        else square(at.dataset.square, from);
      },
      { signal },
    );
    document.addEventListener("pointercancel", () => (pressed = null), { signal });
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
    const another = shown !== this.drawn.entry;
    const listed = shown.moves.length !== this.drawn.listed;
    // The same position listed again in another order keeps the focus on the move it was on.
    const relisted = another && shown.item === this.drawn.entry?.item && state.line.length === this.drawn.line.length;
    const focusedEntry =
      relisted && this.moves.contains(document.activeElement) && document.activeElement.dataset.entry;
    if (another) this.drawPosition(state);
    else if (listed) this.drawMoreMoves(state);
    if (focusedEntry && focus === null) {
      const again = [...this.moves.querySelectorAll("button[data-index]")].find(
        (button) => button.dataset.entry === focusedEntry,
      );
      if (again) {
        this.rove(again);
        again.focus();
      }
    }
    // More moves listed may reach more squares from the piece picked.
    if (another || listed || state.flipped !== this.drawn.flipped || state.selected !== this.drawn.selected) {
      this.drawBoard(state);
    }
    this.drawn = {
      entry: shown,
      flipped: state.flipped,
      listed: shown.moves.length,
      line: state.line,
      selected: state.selected,
    };
    this.message.textContent = state.failure || messagesHere(state).join("\n");
    this.download.href = state.download.url ?? "#";
    this.downloadNote.textContent = state.download.note;
    this.note.textContent = state.note;
    this.order.value = state.order;
    this.root.dataset.order = shown.order;
    this.drawChoice(state);
    this.drawCopied(state);

    if (focus === "goto") {
      this.gotoField.focus();
    } else if (focus !== null) {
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
    const line = lineHere(state);
    this.movetext.textContent =
      state.line.length === 1 ? "none yet, the start position" : line || "entries that write no move";
    this.movetext.classList.toggle("explorer-movetext-none", line === "");
    this.movetext.dataset.movetext = text;
    this.movetext.dataset.line = line;
    this.drawLineEnd();
    this.said.textContent = this.drawn.entry ? saidAfter(state, this.drawn) : "";

    this.most = mostLines(shown.moves);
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

  // The rows of the moves listed since the position was drawn, after those drawn; the bars drawn
  // are drawn again where one listed has more lines than any before (in another order than by
  // lines, a later page may).
  drawMoreMoves(state) {
    const shown = here(state);
    const most = mostLines(shown.moves);
    if (most !== this.most) {
      this.most = most;
      this.moves.querySelectorAll(".explorer-bar").forEach((bar, index) => {
        bar.style.width = barWidth(shown.moves[index], most);
      });
    }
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

  // A move's button, named by what it shows: the move, then its lines ("e4 696 lines"), then the
  // book's own figures where it keeps them.
  moveRow(item, index, most) {
    const silent = item.silent || item.move === "";
    const name = silent ? "no move" : item.text;
    const count = [
      number(item.lines),
      make("span", { class: "explorer-hidden", text: Number(item.lines) === 1 && !item.capped ? " line" : " lines" }),
    ];
    const bar = make("span", { class: "explorer-bar" });
    bar.style.width = barWidth(item, most); // the style object, which no policy refuses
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
        make(
          "span",
          { class: silent ? "explorer-move-name explorer-silent" : "explorer-move-name", text: name },
          item.legal || silent
            ? []
            : [
                make("small", {
                  class: "explorer-illegal",
                  text: item.known ? "not a legal move" : "after one not legal",
                }),
              ],
        ),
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
    button.dataset.legal = String(item.legal);
    if (item.legal) button.dataset.san = item.san;
    const figures = item.figures ? figuresShown(item.figures) : null;
    if (figures?.has) {
      Object.assign(button.dataset, {
        priority: String(figures.priority),
        bookGames: String(figures.games),
        won: String(figures.won),
        lost: String(figures.lost),
      });
      button.append(this.figuresOf(figures));
    }
    const row = make("li", {}, [button]);
    if (item.message) {
      const note = make("p", { class: "explorer-move-message", id: `${this.id}-message-${index}`, text: item.message });
      button.setAttribute("aria-describedby", note.id);
      row.append(note);
    }
    return row;
  }

  // The book's own figures of a move: its priority and games, the games won, drawn and lost as a
  // bar where they add up, and a word where they do not.
  figuresOf(figures) {
    const counts = `won ${number(figures.won)}, drawn ${number(figures.drawn)}, lost ${number(figures.lost)}`;
    const games = `${number(figures.games)} ${figures.games === 1 ? "game" : "games"}`;
    const parts = [make("span", { text: `priority ${figures.priority} · ${games}` })];
    if (figures.shares) {
      const bar = make(
        "span",
        { class: "explorer-results", title: counts },
        ["won", "drawn", "lost"].map((part) => {
          const piece = make("span", { class: `explorer-result-${part}` });
          piece.style.width = percent(figures.shares[part]);
          return piece;
        }),
      );
      parts.push(bar, make("span", { class: "explorer-hidden", text: counts }));
    } else if (!figures.addsUp) {
      const wrong = `${counts}: the book's figures do not add up`;
      parts.push(make("span", { class: "explorer-figures-wrong", text: wrong }));
    }
    return make("span", { class: "explorer-figures" }, parts);
  }

  // The moves to choose from where a piece goes to one square by several (promotions).
  drawChoice(state) {
    const shown = here(state);
    this.choice.hidden = !state.choice;
    if (!state.choice) return this.choice.replaceChildren();
    this.choice.replaceChildren(
      make("span", { class: "explorer-label", text: "Which move? " }),
      ...state.choice.map((index) =>
        make("button", {
          type: "button",
          class: "button secondary",
          "data-index": String(index),
          text: shown.moves[index].text,
        }),
      ),
    );
  }

  // The text the clipboard refused, selected, for the user to copy by hand.
  drawCopied(state) {
    const shown = state.copied;
    if (!shown) {
      this.copied.hidden = true;
      return;
    }
    const wasHidden = this.copied.hidden;
    this.copied.hidden = false;
    const what = shown.what === "fen" ? "FEN" : "PGN";
    this.copiedLabel.textContent = `The browser did not let the page copy the ${what}: select it here and copy it.`;
    this.copiedText.value = shown.text;
    if (wasHidden) {
      this.copiedText.focus();
      this.copiedText.select();
    }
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
    const svg = drawBoard(position, {
      flipped: state.flipped,
      label,
      selected: state.selected,
      targets: targetsHere(state),
    });
    svg.setAttribute("aria-describedby", this.boardDescription.id);
    this.board.replaceChildren(svg);
    this.boardNote.textContent = position.shown ? "" : position.reason;
    this.turnButton.setAttribute("aria-pressed", String(state.flipped));
  }
}
