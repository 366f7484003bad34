// The explorer's view: draws a state (explorer_state.js) into the explorer's skeleton
// (explorer_skeleton.js), and nothing else; the input (explorer_input.js) listens to the user.
// Each draw sets what the state says, and makes afresh only what changed: the board, the moves
// and the line for another position, the board for a turn or a piece picked, the rows of moves
// listed since for more moves, so that a failure or a download leaves the focus where it is.
// The attributes tests read are drawn from the state: the root's data-state (its status) and
// data-order (the order the moves shown are listed in), the board's data-fen (the placement) and
// data-shown, each square's data-square, the piece's data-piece and the mark of a square the
// piece picked reaches data-target (board_drawing.js), the line's data-movetext (as out.pgn
// writes it) and data-line (as PGN reads it, in SAN), each move's data-index (its place in the
// list), data-move, data-san (where it is a legal move), data-legal, data-lines, data-capped and
// data-entry, and where the book keeps figures for it data-priority, data-book-games, data-won
// and data-lost (as stored; from several places that store them differently, "lowest..highest"),
// listed from every place data-places (the places that have it) and data-elsewhere where it is
// played at another place; the scope's choice data-scope (whose moves are shown: "here" or
// "everywhere"); the control for more moves' data-more-moves (how many are not
// listed); the download's data-games, data-capped and data-cut-short; the tree's data-tree-games (its lines); the typed line's field
// data-goto; the copy buttons' data-copy ("fen" or "pgn"); the other roads' data-transpositions
// (how many other places the position has), each road's data-line (in SAN) and data-entry (of
// its last move).
//
// The line so far is a box of five lines at most (LINE_BOX_LINES) that shows its end; what a
// screen reader is told after a move is the move alone (the box is not live).
import { describePosition, placementOf } from "./board.js";
import { drawBoard } from "./board_drawing.js";
import { moveNumberOf } from "./chess_line.js";
import { buildSkeleton, clearSkeleton, make, rove } from "./explorer_skeleton.js";
import {
  downloadName,
  gamesHere,
  here,
  lineHere,
  messagesHere,
  movetextHere,
  roadsHere,
  sideToMoveHere,
  targetsHere,
} from "./explorer_state.js";
import { figuresAcross } from "./move_figures.js";
import { number } from "./numbers.js";
import { TREE_MOST_LINES } from "./tree_game.js";

// The road of no moves: a position that the book's lines come back to from the start.
const START_ROAD = "no moves: the start position";

const percent = (share) => `${(100 * share).toFixed(1)}%`;

// The most lines of the moves listed, which the bars of lines are drawn against.
const mostLines = (moves) => moves.reduce((largest, { lines }) => Math.max(largest, Number(lines)), 1);
const barWidth = ({ lines }, most) => `${(100 * Number(lines)) / most}%`;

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

// A move offered among `choice` (indices into `moves`) by its text; where two entries of the book
// write the same move, by its lines too and its place among them ("e4, the 2nd of 2, 40 lines").
function choiceWords(moves, choice, index) {
  const { text } = moves[index];
  const twins = choice.filter((other) => moves[other].text === text);
  if (twins.length < 2) return text;
  const place = twins.indexOf(index) + 1;
  const ordinal = `${place}${{ 1: "st", 2: "nd", 3: "rd" }[place] ?? "th"}`;
  const lines = Number(moves[index].lines);
  return `${text}, the ${ordinal} of ${twins.length}, ${number(lines)} ${lines === 1 ? "line" : "lines"}`;
}

// What the index of positions could not hold, in words, where the roads are shown: "" for
// nothing missing.
function missingWords({ known, indexed, whole }) {
  if (!indexed) {
    return "There was not enough memory to index the book's positions: no other roads to a position are shown, and its moves are only its own place's.";
  }
  if (known && !whole) {
    return "The book's answers shared by several moves make more places than the index of positions has room for: some roads to this position, and moves of its other places, may be missing.";
  }
  return "";
}

// Whose moves are listed at the position `shown`, whose roads are `roads`, and how those of
// several places add up: "" for the moves of this place, asked for.
function scopeWords(shown, roads) {
  if (shown.scope !== "everywhere") return "";
  if (!shown.everywhere) {
    if (!roads.indexed) return "The book's positions are not indexed: these are the moves of this place only.";
    if (!roads.known && shown.item) {
      return "A move of this line is one the rules refuse, so its position stands nowhere else: these are the moves of this place only.";
    }
    return "No other place of this position is known: these are the moves of this place only.";
  }
  const places = roads.others + 1;
  const counted =
    places === 1
      ? "The position stands in this place only."
      : `Moves of the ${number(places)} places of this position, each once: the lines through a move are summed over its places; the book's figures are as each place stores them, a range where they differ.`;
  return roads.whole ? counted : `${counted} Some places may be missing: the index of positions had too little room.`;
}

// Where the book has a move listed from every place: "in 3 places" (this one among them), "at
// another place" or "at 2 other places" (not this one), "" for this place alone.
function placesWords({ places = 1, elsewhere }) {
  if (elsewhere) return places === 1 ? " at another place" : ` at ${number(places)} other places`;
  return places > 1 ? ` in ${number(places)} places` : "";
}

export class ExplorerView {
  // Fills `root` (an empty element of the page's) with the explorer's skeleton, which it draws
  // into; `parts` are its elements (explorer_skeleton.js), for the input to listen to.
  constructor(root) {
    this.parts = buildSkeleton(root);
    this.drawn = { entry: null, flipped: null, listed: 0, line: [], selected: null }; // what is drawn now
  }

  // Draws `state`; `focus`, when given, is the index of the move to give the focus to (or the
  // first, or Back, or the turn when there is none).
  draw(state, { focus = null } = {}) {
    this.parts.root.dataset.state = state.status;
    if (state.status === "loading") this.parts.root.setAttribute("aria-busy", "true");
    else this.parts.root.removeAttribute("aria-busy");
    const shown = here(state);
    if (!shown) {
      this.parts.message.textContent = state.failure;
      return;
    }
    const another = shown !== this.drawn.entry;
    const listed = shown.moves.length !== this.drawn.listed;
    // The same position listed again in another order keeps the focus on the move it was on.
    const relisted = another && shown.item === this.drawn.entry?.item && state.line.length === this.drawn.line.length;
    const focusedEntry =
      relisted && this.parts.moves.contains(document.activeElement) && document.activeElement.dataset.entry;
    if (another) this.drawPosition(state);
    else if (listed) this.drawMoreMoves(state);
    if (focusedEntry && focus === null) {
      const again = [...this.parts.moves.querySelectorAll("button[data-index]")].find(
        (button) => button.dataset.entry === focusedEntry,
      );
      if (again) {
        rove(this.parts.moves, again);
        again.focus();
      }
    }
    // More moves listed may reach more squares from the piece picked.
    if (another || listed || state.flipped !== this.drawn.flipped || state.selected !== this.drawn.selected) {
      this.drawBoard(state);
    }
    const roads = roadsHere(state);
    if (roads !== this.drawn.roads) this.drawRoads(roads, { kept: !another });
    this.drawn = {
      entry: shown,
      roads,
      flipped: state.flipped,
      listed: shown.moves.length,
      line: state.line,
      selected: state.selected,
    };
    this.parts.message.textContent = state.failure || messagesHere(state).join("\n");
    this.parts.download.href = state.download.url ?? "#";
    this.parts.downloadNote.textContent = state.download.note;
    this.parts.tree.href = state.tree.url ?? "#";
    this.parts.treeNote.textContent = state.tree.note;
    this.parts.note.textContent = state.note;
    this.parts.order.value = state.order;
    this.parts.root.dataset.order = shown.order;
    this.parts.scope.value = state.scope;
    this.parts.scope.dataset.scope = shown.scope;
    this.parts.scopeNote.textContent = scopeWords(shown, roads);
    this.drawChoice(state);
    this.drawCopied(state);

    if (focus === "goto") {
      this.parts.gotoField.focus();
    } else if (focus !== null) {
      const buttons = this.parts.moves.querySelectorAll("button");
      (
        buttons[focus] ||
        buttons[0] ||
        (this.parts.backButton.disabled ? this.parts.turnButton : this.parts.backButton)
      ).focus();
    }
  }

  // Starts the download of `url`, once, as the link of the position shown names it. Chromium
  // and WebKit start no download from click() on the link that Enter activated: a link of its
  // own, for this one click, does.
  startDownload(url, link = this.parts.download) {
    const once = make("a", { href: url, download: link.download, hidden: "" });
    document.body.append(once);
    once.click();
    once.remove();
  }

  // Empties the root, as it was before the explorer.
  destroy() {
    clearSkeleton(this.parts.root);
  }

  // The line, its moves and its download, for a position not drawn before.
  drawPosition(state) {
    const shown = here(state);
    const text = movetextHere(state);
    const line = lineHere(state);
    this.parts.movetext.textContent =
      state.line.length === 1 ? "none yet, the start position" : line || "entries that write no move";
    this.parts.movetext.classList.toggle("explorer-movetext-none", line === "");
    this.parts.movetext.dataset.movetext = text;
    this.parts.movetext.dataset.line = line;
    this.drawLineEnd();
    this.parts.said.textContent = this.drawn.entry ? saidAfter(state, this.drawn) : "";

    this.most = mostLines(shown.moves);
    this.parts.moves.replaceChildren(
      ...shown.moves.map((item, index) => this.moveRow(item, index, this.most, shown.everywhere)),
    );
    this.parts.moves.querySelector("button")?.setAttribute("tabindex", "0");
    this.drawMoreControl(shown);
    this.drawLegend();
    this.parts.sideToMove.textContent = sideToMoveHere(state);
    this.parts.lineEnd.hidden = shown.moves.length !== 0;
    this.parts.lineEnd.textContent = shown.item
      ? "The line ends here: the book has no answer to this move."
      : "The book has no first move.";
    this.parts.startButton.disabled = this.parts.backButton.disabled = state.line.length < 2;

    const games = gamesHere(state);
    this.parts.download.dataset.games = String(games.lines);
    this.parts.download.dataset.capped = String(games.capped);
    this.parts.download.dataset.cutShort = String(games.cutShort);
    this.parts.download.textContent = downloadWords(games);
    this.parts.download.download = downloadName(state);
    this.parts.tree.dataset.treeGames = String(games.lines);
    this.parts.tree.textContent =
      Number(games.lines) > TREE_MOST_LINES
        ? `As one game with variations: past ${number(TREE_MOST_LINES)} lines`
        : "Download them as one game with variations";
    this.parts.tree.download = downloadName(state, "tree");
  }

  // The rows of the moves listed since the position was drawn, after those drawn; the bars drawn
  // are drawn again where one listed has more lines than any before (in another order than by
  // lines, a later page may).
  drawMoreMoves(state) {
    const shown = here(state);
    const most = mostLines(shown.moves);
    if (most !== this.most) {
      this.most = most;
      this.parts.moves.querySelectorAll(".explorer-bar").forEach((bar, index) => {
        bar.style.width = barWidth(shown.moves[index], most);
      });
    }
    this.parts.moves.append(
      ...shown.moves
        .slice(this.drawn.listed)
        .map((item, index) => this.moveRow(item, this.drawn.listed + index, this.most, shown.everywhere)),
    );
    this.drawMoreControl(shown);
    this.drawLegend();
  }

  // The legend of the bars of results, while a move listed has one.
  drawLegend() {
    this.parts.legend.hidden = !this.parts.moves.querySelector(".explorer-results");
  }

  // The position's other roads: the first in a sentence with how many more there are, the
  // others listed after it, and a control for more while there are roads not listed. More roads
  // listed (`kept`) are added after those drawn, which keep the focus.
  drawRoads(roads, { kept = false } = {}) {
    const { others, listed } = roads;
    const box = this.parts.roads;
    const missing = missingWords(roads);
    box.hidden = others === 0 && !missing;
    box.dataset.transpositions = String(others);
    this.parts.roadsNote.hidden = !missing;
    this.parts.roadsNote.textContent = missing;
    const button = (road, index) =>
      make("button", {
        type: "button",
        class: "explorer-road",
        "data-road": String(index),
        "data-line": road.line,
        "data-entry": road.entry === null ? "" : String(road.entry),
        text: road.line || START_ROAD,
      });
    const drawnBefore = kept ? this.parts.roadList.children.length + (this.parts.roadsSaid.firstChild ? 1 : 0) : 0;
    if (!kept || drawnBefore === 0) {
      this.parts.roadsSaid.replaceChildren(
        ...(listed.length
          ? [
              "This position also arises after ",
              button(listed[0], 0),
              others > 1 ? ` (and ${number(others - 1)} more)` : "",
            ]
          : []),
      );
      this.parts.roadList.replaceChildren();
    }
    const from = Math.max(1, drawnBefore);
    this.parts.roadList.append(
      ...listed.slice(from).map((road, index) => make("li", {}, [button(road, from + index)])),
    );
    const unlisted = others - listed.length;
    this.parts.moreRoads.parentElement.hidden = unlisted <= 0;
    this.parts.moreRoads.dataset.moreRoads = String(Math.max(0, unlisted));
    this.parts.moreRoads.textContent = `List more roads (${number(Math.max(0, unlisted))} more)`;
  }

  // The control for more moves, while there are moves not listed.
  drawMoreControl(shown) {
    const others = Number(shown.otherMoves);
    this.parts.moreMoves.parentElement.hidden = !others;
    this.parts.moreMoves.dataset.moreMoves = String(others);
    this.parts.moreMoves.textContent = `List more moves (${number(others)} more)`;
  }

  // The line so far shows its end: a line longer than a few lines of the page becomes a box of
  // its own under the label, which scrolls, shows its end and takes the focus, so that keys can
  // scroll it too.
  drawLineEnd() {
    const box = this.parts.movetext;
    box.classList.remove("explorer-movetext-long");
    const lineHeight = parseFloat(getComputedStyle(this.parts.line).lineHeight);
    const long = this.parts.line.clientHeight > LINE_BOX_LINES * lineHeight;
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

  // A move's button, named by what it shows: the move (listed from every place of the position,
  // with where the book has it: "in 3 places"), then its lines ("e4 696 lines"), then
  // the book's own figures where it keeps them.
  moveRow(item, index, most, everywhere = false) {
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
    if (everywhere) {
      button.dataset.places = String(item.places ?? 1);
      if (item.elsewhere) button.dataset.elsewhere = "true";
      const places = placesWords(item);
      if (places)
        button.querySelector(".explorer-move-name").append(make("small", { class: "explorer-places", text: places }));
    }
    const figures = item.figures ? figuresAcross(item.figures, item.highest ?? item.figures) : null;
    if (figures?.has) {
      const shown = (name) => (figures.differ ? figures.ranges[name].join("..") : String(figures[name]));
      Object.assign(button.dataset, {
        priority: shown("priority"),
        bookGames: shown("games"),
        won: shown("won"),
        lost: shown("lost"),
      });
      button.append(figures.differ ? this.rangesOf(figures.ranges, item.places) : this.figuresOf(figures));
    }
    const row = make("li", {}, [button]);
    if (item.message) {
      const note = make("p", {
        class: "explorer-move-message",
        id: `${this.parts.id}-message-${index}`,
        text: item.message,
      });
      button.setAttribute("aria-describedby", note.id);
      row.append(note);
    }
    return row;
  }

  // The book's own figures of a move: its priority and games, the games won, drawn and lost in
  // words, and as a bar beside them where they add up; where they do not, a word says so.
  figuresOf(figures) {
    const counts = `won ${number(figures.won)}, drawn ${number(figures.drawn)}, lost ${number(figures.lost)}`;
    const games = `${number(figures.games)} ${figures.games === 1 ? "game" : "games"}`;
    const parts = [make("span", { text: `priority ${figures.priority} · ${games}` })];
    if (figures.shares) {
      const bar = make(
        "span",
        { class: "explorer-results" },
        ["won", "drawn", "lost"].map((part) => {
          const piece = make("span", { class: `explorer-result-${part}` });
          piece.style.width = percent(figures.shares[part]);
          return piece;
        }),
      );
      parts.push(bar, make("span", { class: "explorer-counts", text: counts }));
    } else if (!figures.addsUp) {
      const wrong = `${counts}: the book's figures do not add up`;
      parts.push(make("span", { class: "explorer-figures-wrong", text: wrong }));
    }
    return make("span", { class: "explorer-figures" }, parts);
  }

  // The book's figures of a move that its places store differently: each figure's range, and that
  // they differ, in words.
  rangesOf(ranges, places) {
    const range = ([low, high]) => (low === high ? number(low) : `${number(low)} to ${number(high)}`);
    const games = `${range(ranges.games)} ${ranges.games[0] === 1 && ranges.games[1] === 1 ? "game" : "games"}`;
    return make("span", { class: "explorer-figures" }, [
      make("span", { text: `priority ${range(ranges.priority)} · ${games}` }),
      make("span", { class: "explorer-counts", text: `won ${range(ranges.won)}, lost ${range(ranges.lost)}` }),
      make("span", {
        class: "explorer-figures-apart",
        text:
          places > 1
            ? `the book's figures differ between its ${number(places)} places`
            : "the book's figures differ between the entries that write it",
      }),
    ]);
  }

  // The moves to choose from where a piece goes to one square by several (promotions).
  drawChoice(state) {
    const shown = here(state);
    this.parts.choice.hidden = !state.choice;
    if (!state.choice) return this.parts.choice.replaceChildren();
    this.parts.choice.replaceChildren(
      make("span", { class: "explorer-label", text: "Which move? " }),
      ...state.choice.map((index) =>
        make("button", {
          type: "button",
          class: "button secondary",
          "data-index": String(index),
          text: choiceWords(shown.moves, state.choice, index),
        }),
      ),
    );
  }

  // The text the clipboard refused, selected, for the user to copy by hand.
  drawCopied(state) {
    const shown = state.copied;
    if (!shown) {
      this.parts.copied.hidden = true;
      return;
    }
    const wasHidden = this.parts.copied.hidden;
    this.parts.copied.hidden = false;
    const what = shown.what === "fen" ? "FEN" : "PGN";
    this.parts.copiedLabel.textContent = `The browser did not let the page copy the ${what}: select it here and copy it.`;
    this.parts.copiedText.value = shown.text;
    if (wasHidden) {
      this.parts.copiedText.focus();
      this.parts.copiedText.select();
    }
  }

  drawBoard(state) {
    const shown = here(state);
    const { position } = shown;
    const placement = placementOf(position);
    if (placement === null) this.parts.board.removeAttribute("data-fen");
    else this.parts.board.dataset.fen = placement;
    this.parts.board.dataset.shown = String(position.shown);
    this.parts.boardDescription.textContent = describePosition(position);
    const label = !position.shown
      ? "Board: the position is not shown"
      : `Board${state.flipped ? ", Black at the bottom" : ""}`;
    // The board's stop of Tab stays on its square from one drawing to the next, and so does the
    // focus; at first it is where the book's first move listed starts.
    const before = this.parts.board.querySelector('[data-square][tabindex="0"]');
    const hadFocus = Boolean(before) && before === document.activeElement;
    const movable = shown.moves.filter((move) => move.legal).map(({ from }) => from);
    const keyed = before?.dataset.square ?? state.selected ?? movable[0] ?? "a1";
    const svg = drawBoard(position, {
      flipped: state.flipped,
      label,
      selected: state.selected,
      targets: targetsHere(state),
      movable,
      keyed,
    });
    svg.setAttribute("aria-describedby", this.parts.boardDescription.id);
    this.parts.board.replaceChildren(svg);
    if (hadFocus) svg.querySelector('[data-square][tabindex="0"]').focus({ preventScroll: true });
    this.parts.boardNote.textContent = position.shown ? "" : position.reason;
    this.parts.turnButton.setAttribute("aria-pressed", String(state.flipped));
  }
}
