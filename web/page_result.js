// Showing the result: the status line and the bar while a book converts, then the messages,
// the summary and the first games (page_explorer.js shows the explorer beside them). The body's data attributes tell tests what
// happened: conversion ("idle", "running", "done"), bookRead ("worker", "page": who read the book)
// and pgnStore ("private", "pieces", "file": where the PGN went), the last two once known.
import { number } from "./numbers.js";
import { $ } from "./page_dom.js";

const GAMES_PREVIEWED = 6;

// The bar's shares of a conversion, as its parts take time (bench/page): reading the book into
// the converter, the walk, which writes the text, and the browser storing the last of it.
const READ_SHARE = 0.2;
const FINISH_SHARE = 0.1;
const WALK_SHARE = 1 - READ_SHARE - FINISH_SHARE;

const megabytes = (bytes) => `${number(Math.round(bytes / 1e6))} MB`;

export function setConversion(state) {
  document.body.dataset.conversion = state;
}

// The page as it opens: no book, nothing shown.
export function showIdle() {
  clearResult();
  $("status").textContent = "No book converted yet.";
  $("progress").hidden = true;
  setConversion("idle");
}

export function clearResult() {
  $("messages").textContent = "";
  $("dropped").hidden = true;
  $("result").hidden = true;
  $("again").hidden = true;
  $("save-as").hidden = true;
  delete document.body.dataset.bookRead;
  delete document.body.dataset.pgnStore;
}

export function showStarting(file) {
  $("status").textContent = `Reading ${file.name}…`;
  const progress = $("progress");
  progress.hidden = false;
  progress.removeAttribute("value"); // moving, until the worker says how far
}

// More books dropped than one: only the first converts, and the page says so.
export function showDropped(count, file) {
  $("dropped").textContent =
    `${count} files were dropped; only the first, ${file.name}, is converted. Choose or drop the others one at a time.`;
  $("dropped").hidden = false;
}

export function showProgress(file, { phase, fraction, bytes }) {
  if (phase === "load") {
    $("progress").value = READ_SHARE * fraction;
    $("status").textContent = `Reading ${file.name}… ${Math.floor(100 * fraction)}%`;
  } else if (phase === "walk") {
    $("progress").value = READ_SHARE + WALK_SHARE * fraction;
    $("status").textContent = `Converting ${file.name}… ${megabytes(bytes)} of PGN written`;
  } else {
    $("progress").value = READ_SHARE + WALK_SHARE + FINISH_SHARE * fraction;
    $("status").textContent = `Finishing: the browser writes the last of ${megabytes(bytes)} to the file…`;
  }
}

// The browser reading back the text's pieces, `bytes` of `size` so far.
export function showStoring(bytes, size, fraction) {
  $("progress").value = READ_SHARE + WALK_SHARE + FINISH_SHARE * fraction;
  $("status").textContent = `Finishing: the browser stores the PGN, ${megabytes(bytes)} of ${megabytes(size)}…`;
}

// What became of `file`, as the worker answered (protocol.js): `whole` tells whether the browser
// kept all of the text it answered. Answers whether the summary is shown: the book was walked,
// and its text offered or written to the user's file, so that the explorer has its place.
export function showResult(
  file,
  { messages, reason, counts, preview, store, bookRead, text, written, lost, full, vanished },
  whole,
  seconds,
) {
  $("progress").hidden = true;
  $("messages").textContent = messages;
  if (bookRead) document.body.dataset.bookRead = bookRead;
  setConversion("done");
  const status = $("status");
  const complete = !messages;
  if (written) {
    status.textContent = complete
      ? `${file.name} converted into ${written}.`
      : `${file.name} was converted only in part: ${written} holds what was written before the stop.`;
  } else if (!text) {
    // Nothing was written that the page could offer.
    if (lost)
      status.textContent = `${file.name} was converted, but the browser could not keep its PGN (${lost}). Convert it again.`;
    else if (vanished) {
      status.textContent =
        `${file.name} was not converted: the browser ended its converter without a word, ` +
        "as it may when it is short of memory. Convert it again.";
    } else status.textContent = `${file.name} was not converted` + (reason ? ` (${reason.trim()}).` : ".");
    $("again").hidden = !lost && !vanished;
    return false;
  } else if (!whole) {
    status.textContent =
      `${file.name} was converted, but the browser could not keep all of its PGN` +
      (store === "pieces" ? ", as happens in the first seconds after it starts." : ".") +
      " Convert it again.";
    $("again").hidden = false;
    return false;
  } else {
    status.textContent =
      (complete
        ? `${file.name} converted.`
        : `${file.name} was converted only in part: the PGN holds what was written before the stop.`) +
      (full ? ` The page's private storage ran out of room (${full}), so the browser keeps the PGN itself.` : "");
  }
  if (!counts) return false;
  document.body.dataset.pgnStore = store;
  showSummary(counts, preview, seconds);
  return true;
}

// The facts of a conversion and its first games.
function showSummary(counts, preview, seconds) {
  const facts = [
    ["Games", number(counts.games)],
    ["Moves", number(counts.moves)],
    ["Bytes written", number(counts.bytes)],
    ["Time taken", seconds < 1 ? `${Math.round(seconds * 1000)} ms` : `${seconds.toFixed(2)} s`],
  ];
  $("summary").replaceChildren(
    ...facts.map(([name, value]) => {
      const item = document.createElement("div");
      const term = document.createElement("dt");
      const detail = document.createElement("dd");
      term.textContent = name;
      detail.textContent = value;
      item.append(term, detail);
      return item;
    }),
  );

  $("preview").textContent = firstGames(preview);
  $("result").hidden = false;
}

// The preview's text up to the end of its first few games.
function firstGames(text) {
  let at = 0;
  for (let game = 0; game < GAMES_PREVIEWED; ++game) {
    const next = text.indexOf("[Event ", at + 1);
    if (next < 0) return text;
    at = next;
  }
  return text.slice(0, at);
}
