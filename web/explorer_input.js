// The explorer's input: what the user does to its skeleton (explorer_skeleton.js), the clicks,
// drags and keys and the typed line, told to the explorer (explorer.js) as the handlers it gives.
// Nothing here draws or changes a state.
//
// The moves are one stop of Tab (a roving tabindex): ↑ and ↓ go from move to move. Home stays
// the explorer's Start, as ← is its Back. A press on the board gives the explorer the focus, so
// that its keys work after a move played there. The board is one stop of Tab too: the arrows go
// from square to square as they lie on the screen, Enter or Space picks the piece there or puts
// the piece picked down on it, as a click does, and Escape lets go of it.
import { rove } from "./explorer_skeleton.js";

// A click on a button of `container` that carries `data-NAME` calls `act` with its number.
function onNumberedButton(container, name, act, signal) {
  container.addEventListener(
    "click",
    (event) => {
      const button = event.target.closest(`button[data-${name}]`);
      if (button) act(Number(button.dataset[name]));
    },
    { signal },
  );
}

// Calls the handlers as the user asks, on the skeleton `parts` (explorer_skeleton.js): start(), back(), turn(), play(index) with the index of
// the move as listed, more() for more moves, download(event) on the download's click, tree(event) on the tree's,
// order(order) for another order, scope(scope) for the moves of another scope ("here" or
// "everywhere"), square(square, from) for a square clicked or a piece dragged
// to it, choose(index) for a move chosen among several to one square, goTo(text) for a typed
// line, copy(what) ("fen" or "pgn"), dismiss() for the text to copy put away, letGo() for the
// piece picked let go of, road(index) for another road to the position taken (its place as
// listed), moreRoads() for more of them; until `signal` aborts.
export function bindInput(
  parts,
  {
    start,
    back,
    turn,
    play,
    more,
    download,
    tree,
    order,
    scope,
    square,
    choose,
    goTo,
    copy,
    dismiss,
    letGo,
    road,
    moreRoads,
  },
  signal,
) {
  onNumberedButton(parts.roads, "road", road, signal);
  parts.moreRoads.addEventListener("click", moreRoads, { signal });
  parts.startButton.addEventListener("click", start, { signal });
  parts.backButton.addEventListener("click", back, { signal });
  parts.turnButton.addEventListener("click", turn, { signal });
  onNumberedButton(parts.moves, "index", play, signal);
  // The move that has the focus is the list's stop of Tab.
  parts.moves.addEventListener(
    "focusin",
    (event) => {
      if (event.target.matches("button[data-index]")) rove(parts.moves, event.target);
    },
    { signal },
  );
  parts.moves.addEventListener(
    "keydown",
    (event) => {
      const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
      if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      event.preventDefault();
      const buttons = [...parts.moves.querySelectorAll("button[data-index]")];
      buttons[buttons.indexOf(event.target.closest("button")) + step]?.focus();
    },
    { signal },
  );
  parts.moreMoves.addEventListener("click", more, { signal });
  parts.board.addEventListener(
    "keydown",
    (event) => {
      const at = event.target.closest?.("[data-square]");
      if (!at || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const step = { ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0] }[event.key];
      if (step) {
        // The square next to this one on the screen, whichever way round the board is.
        const [x, y] = ["x", "y"].map(
          (axis, index) => Number(at.getAttribute(axis)) + step[index] * at.width.baseVal.value,
        );
        parts.board.querySelector(`[data-square][x="${x}"][y="${y}"]`)?.focus();
      } else if (event.key === "Enter" || event.key === " ") square(at.dataset.square);
      else if (event.key === "Escape") letGo();
      else return;
      event.preventDefault();
    },
    { signal },
  );
  // The square that has the focus is the board's stop of Tab.
  parts.board.addEventListener(
    "focusin",
    (event) => {
      const at = event.target.closest?.("[data-square]");
      if (!at) return;
      for (const other of parts.board.querySelectorAll('[data-square][tabindex="0"]')) other.tabIndex = -1;
      at.tabIndex = 0;
    },
    { signal },
  );
  parts.root.addEventListener(
    "keydown",
    (event) => {
      // The board's own keys are the board's.
      if (event.defaultPrevented) return;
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
  parts.download.addEventListener("click", download, { signal });
  parts.tree.addEventListener("click", tree, { signal });
  parts.order.addEventListener("change", () => order(parts.order.value), { signal });
  parts.scope.addEventListener("change", () => scope(parts.scope.value), { signal });
  parts.goto.addEventListener(
    "submit",
    (event) => {
      event.preventDefault();
      goTo(parts.gotoField.value);
    },
    { signal },
  );
  // Enter goes to the line, as in a field of one line; Shift+Enter starts a new line.
  parts.gotoField.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      goTo(parts.gotoField.value);
    },
    { signal },
  );
  onNumberedButton(parts.choice, "index", choose, signal);
  for (const button of [parts.copyFen, parts.copyPgn]) {
    button.addEventListener("click", () => copy(button.dataset.copy), { signal });
  }
  parts.copiedDone.addEventListener("click", dismiss, { signal });
  // A press and its release on one square pick or put down; on two, the piece goes from the first
  // to the second: a click then a click, or a drag, both.
  let pressed = null;
  const squareAt = (event) => document.elementFromPoint(event.clientX, event.clientY)?.closest?.("[data-square]");
  parts.board.addEventListener(
    "pointerdown",
    (event) => {
      const at = event.target.closest("[data-square]");
      if (!at || event.button !== 0) return;
      pressed = at.dataset.square;
      event.preventDefault(); // no text selected, no image dragged
      // Nor is the focus moved: it goes to the explorer, whose keys then still work, from
      // wherever it was (a move of the list the board's move takes away, the page's body).
      parts.root.focus({ preventScroll: true });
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
      if (!at || !parts.board.contains(at)) return;
      if (at.dataset.square === from) square(from);
      else square(at.dataset.square, from);
    },
    { signal },
  );
  document.addEventListener("pointercancel", () => (pressed = null), { signal });
}
