// The explorer's skeleton: its elements, built once into the page's root, which the view
// (explorer_view.js) draws a state into and the input (explorer_input.js) listens to. Nothing
// here changes after it is built but by those two.
import { MOVE_SCOPES } from "./explorer_state.js";
import { MOVE_ORDERS } from "./move_figures.js";

const ORDER_NAMES = { lines: "lines", priority: "the book's priority", games: "the book's games" };
const SCOPE_NAMES = { here: "this place only", everywhere: "every place of this position" };

// An element of `tag` with `attributes` ("text": its text) and `children`.
export function make(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === "text") node.textContent = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

let skeletonsMade = 0;

// Fills `root` (an empty element of the page's) with the explorer's elements; answers them by
// name, `root` and `id` (what names the elements of this explorer apart) among them.
export function buildSkeleton(root) {
  const id = `explorer-${++skeletonsMade}`;
  const parts = { root, id };
  root.classList.add("explorer");
  root.tabIndex = -1; // a click on the explorer gives it the keys
  parts.boardDescription = make("p", { id: `${id}-description`, class: "explorer-hidden" });
  parts.board = make("div", { class: "explorer-board", "data-shown": "true" });
  parts.boardNote = make("p", { class: "explorer-board-note", role: "status" });
  parts.sideToMove = make("p", { class: "explorer-side-to-move" });
  // What the three shades of a bar of results are, once above the moves that have them.
  parts.legend = make("p", { class: "explorer-legend", hidden: "" }, [
    make("span", { text: "The book's games:" }),
    ...["won", "drawn", "lost"].map((part) =>
      make("span", {}, [make("span", { class: `explorer-legend-key explorer-legend-${part}` }), part]),
    ),
  ]);
  parts.startButton = make("button", {
    type: "button",
    class: "button secondary",
    text: "Start",
    "aria-keyshortcuts": "Home",
  });
  parts.backButton = make("button", {
    type: "button",
    class: "button secondary",
    text: "Back",
    "aria-keyshortcuts": "ArrowLeft",
  });
  parts.turnButton = make("button", {
    type: "button",
    class: "button secondary",
    "aria-pressed": "false",
    text: "Turn the board round",
  });
  parts.movetext = make("span", { class: "explorer-movetext" });
  parts.line = make("p", { class: "explorer-line" }, [
    make("span", { class: "explorer-label", text: "Moves so far: " }),
    parts.movetext,
  ]);
  parts.said = make("p", { class: "explorer-hidden", role: "status" });
  parts.message = make("p", { class: "explorer-message", role: "alert" });
  parts.moves = make("ol", { class: "explorer-moves", "aria-label": "The book's moves at this position" });
  parts.lineEnd = make("p", { class: "explorer-line-end note" });
  // The position's other places in the book: the first road in a sentence, the others listed
  // after it a page at a time.
  parts.roadsSaid = make("p", { class: "explorer-roads-said" });
  // What the index of positions could not hold, said where the roads would be.
  parts.roadsNote = make("p", { class: "explorer-roads-note note" });
  parts.roadList = make("ul", { class: "explorer-road-list", "aria-label": "Other roads to this position" });
  parts.moreRoads = make("button", { type: "button", class: "button secondary explorer-more-roads" });
  parts.roads = make("div", { class: "explorer-roads", "data-transpositions": "0", hidden: "" }, [
    parts.roadsNote,
    parts.roadsSaid,
    parts.roadList,
    make("p", { class: "explorer-more" }, [parts.moreRoads]),
  ]);
  parts.moreMoves = make("button", { type: "button", class: "button secondary explorer-more-moves" });
  parts.download = make("a", { class: "button explorer-download", href: "#" });
  parts.downloadNote = make("span", { class: "explorer-download-note", role: "status" });
  parts.tree = make("a", { class: "button secondary explorer-tree", href: "#", "data-tree-games": "" });
  parts.treeNote = make("span", { class: "explorer-download-note", role: "status" });
  parts.note = make("p", { class: "explorer-note", role: "status" });
  parts.choice = make("div", { class: "explorer-choice", role: "group", "aria-label": "Which move?", hidden: "" });
  parts.order = make(
    "select",
    { class: "explorer-order", "data-order": "", id: `${id}-order` },
    MOVE_ORDERS.map((order) => make("option", { value: order, text: ORDER_NAMES[order] })),
  );
  parts.scope = make(
    "select",
    { class: "explorer-scope", "data-scope": "here", id: `${id}-scope` },
    MOVE_SCOPES.map((scope) => make("option", { value: scope, text: SCOPE_NAMES[scope] })),
  );
  // Whose moves are listed, and how those of several places are added up.
  parts.scopeNote = make("p", { class: "explorer-scope-note note" });
  // A text area, not a field of one line, which would drop the line ends that close PGN's
  // comments to the line's end (";").
  parts.gotoField = make("textarea", {
    rows: "1",
    id: `${id}-goto`,
    "data-goto": "",
    spellcheck: "false",
    autocomplete: "off",
    placeholder: "1.e4 e5 2.Nf3, or a FEN",
    wrap: "off",
  });
  parts.goto = make("form", { class: "explorer-goto" }, [
    make("label", { for: parts.gotoField.id, text: "Go to a line or a FEN " }),
    parts.gotoField,
    make("button", { type: "submit", class: "button secondary", text: "Go" }),
  ]);
  parts.copyFen = make("button", { type: "button", class: "button secondary", text: "Copy FEN", "data-copy": "fen" });
  parts.copyPgn = make("button", { type: "button", class: "button secondary", text: "Copy PGN", "data-copy": "pgn" });
  parts.copiedText = make("textarea", {
    class: "explorer-copied-text",
    readonly: "",
    rows: "4",
    "aria-label": "Text to copy",
  });
  parts.copiedLabel = make("span", { class: "explorer-label" });
  parts.copiedDone = make("button", { type: "button", class: "button secondary", text: "Done" });
  parts.copied = make("div", { class: "explorer-copied", hidden: "" }, [
    parts.copiedLabel,
    parts.copiedText,
    parts.copiedDone,
  ]);
  root.replaceChildren(
    make("div", { class: "explorer-board-side" }, [
      parts.board,
      parts.sideToMove,
      parts.boardDescription,
      parts.boardNote,
      parts.choice,
      make("p", { class: "explorer-controls" }, [parts.startButton, parts.backButton, parts.turnButton]),
      make("p", { class: "explorer-controls" }, [parts.copyFen, parts.copyPgn]),
      parts.copied,
    ]),
    make("div", { class: "explorer-moves-side" }, [
      parts.line,
      parts.said,
      parts.goto,
      parts.note,
      parts.message,
      make("p", { class: "explorer-ordering" }, [
        make("label", { for: parts.order.id, text: "Order the moves by " }),
        parts.order,
      ]),
      make("p", { class: "explorer-ordering" }, [
        make("label", { for: parts.scope.id, text: "List the moves of " }),
        parts.scope,
      ]),
      parts.scopeNote,
      parts.legend,
      parts.moves,
      make("p", { class: "explorer-more" }, [parts.moreMoves]),
      parts.lineEnd,
      make("p", { class: "explorer-offer" }, [parts.download, " ", parts.downloadNote]),
      make("p", { class: "explorer-offer" }, [parts.tree, " ", parts.treeNote]),
      parts.roads,
    ]),
  );
  return parts;
}

// Makes `button` the one stop of Tab of the list of moves `moves`.
export function rove(moves, button) {
  for (const other of moves.querySelectorAll('button[tabindex="0"]')) if (other !== button) other.tabIndex = -1;
  button.tabIndex = 0;
}

// Empties the root, as it was before the explorer.
export function clearSkeleton(root) {
  root.replaceChildren();
  root.classList.remove("explorer");
  root.removeAttribute("tabindex");
  root.removeAttribute("aria-busy");
  delete root.dataset.state;
  delete root.dataset.order;
}
