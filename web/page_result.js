// Showing the result: the status line and the bar while a book converts, then the messages,
// the summary, the first moves and the first games. The body's data attributes tell tests what
// happened: conversion ("idle", "running", "done"), bookRead ("worker", "page": who read the book)
// and pgnStore ("private", "pieces", "file": where the PGN went), the last two once known.
const GAMES_PREVIEWED = 6;

// The bar's shares of a conversion, as its parts take time (bench/page): reading the book into
// the converter, the walk, which writes the text, and the browser storing the last of it.
const READ_SHARE = 0.2;
const FINISH_SHARE = 0.1;
const WALK_SHARE = 1 - READ_SHARE - FINISH_SHARE;

const number = (n) => Number(n).toLocaleString("en-US");
const megabytes = (bytes) => `${number(Math.round(bytes / 1e6))} MB`;

function clearResult() {
  $("messages").textContent = "";
  $("result").hidden = true;
  $("again").hidden = true;
  $("save-as").hidden = true;
  delete document.body.dataset.bookRead;
  delete document.body.dataset.pgnStore;
}

function showStarting(file) {
  $("status").textContent = `Reading ${file.name}…`;
  const progress = $("progress");
  progress.hidden = false;
  progress.removeAttribute("value");  // moving, until the worker says how far
}

function showProgress({ phase, fraction, bytes }) {
  if (phase === "load") {
    $("progress").value = READ_SHARE * fraction;
    $("status").textContent = `Reading ${book.name}… ${Math.floor(100 * fraction)}%`;
  } else if (phase === "walk") {
    $("progress").value = READ_SHARE + WALK_SHARE * fraction;
    $("status").textContent = `Converting ${book.name}… ${megabytes(bytes)} of PGN written`;
  } else {
    $("progress").value = READ_SHARE + WALK_SHARE + FINISH_SHARE * fraction;
    $("status").textContent = `Finishing: the browser writes the last of ${megabytes(bytes)} to the file…`;
  }
}

// The browser reading back the text's pieces, `bytes` of `size` so far.
function showStoring(bytes, size, fraction) {
  $("progress").value = READ_SHARE + WALK_SHARE + FINISH_SHARE * fraction;
  $("status").textContent = `Finishing: the browser stores the PGN, ${megabytes(bytes)} of ${megabytes(size)}…`;
}

// What became of the book: `whole` tells whether the browser kept all of the text it answered.
function showResult({ summary, store, bookRead, text, written, preview, reason, lost, full }, whole, seconds) {
  $("progress").hidden = true;
  $("messages").textContent = summary.messages || "";
  if (bookRead) document.body.dataset.bookRead = bookRead;
  const status = $("status");
  const complete = !summary.messages;
  if (written) {
    status.textContent = complete
      ? `${book.name} converted into ${written}.`
      : `${book.name} was converted only in part: ${written} holds what was written before the stop.`;
    $("download").hidden = true;
    $("save").hidden = true;
    $("saved").textContent = "";
  } else if (text === undefined) {
    // Nothing was written: there is no PGN to offer.
    status.textContent = `${book.name} was not converted.` + (reason ? ` The browser could not read it (${reason}).` : "");
    setConversion("done");
    return;
  } else if (!whole) {
    status.textContent = `${book.name} was converted, but the browser could not keep all of its PGN` +
      (lost ? ` (${lost}).` : store === "pieces" ? ", as happens in the first seconds after it starts." : ".") +
      " Convert it again.";
    $("again").hidden = false;
    setConversion("done");
    return;
  } else {
    status.textContent = (complete
      ? `${book.name} converted.`
      : `${book.name} was converted only in part: the PGN holds what was written before the stop.`) +
      (full ? ` The page's private storage ran out of room (${full}), so the browser keeps the PGN itself.` : "");
  }
  document.body.dataset.pgnStore = store;
  showSummary(summary, seconds, preview);
}

// The facts of a conversion, its first moves and its first games.
function showSummary(summary, seconds, preview) {
  const facts = [
    ["Games", number(summary.games)],
    ["Moves", number(summary.moves)],
    ["Bytes written", number(summary.bytes)],
    ["Time taken", seconds < 1 ? `${Math.round(seconds * 1000)} ms` : `${seconds.toFixed(2)} s`],
  ];
  $("summary").replaceChildren(...facts.map(([name, value]) => {
    const item = document.createElement("div");
    const term = document.createElement("dt");
    const detail = document.createElement("dd");
    term.textContent = name;
    detail.textContent = value;
    item.append(term, detail);
    return item;
  }));

  showFirstMoves(summary.firstMoves || [], summary.otherFirstMoves || 0);
  $("preview").textContent = firstGames(preview || "");
  $("result").hidden = false;
  setConversion("done");
}

// The most played first moves, as the worker ranks them, and how many more there are.
function showFirstMoves(firstMoves, others) {
  const most = firstMoves.reduce((largest, m) => Math.max(largest, m.lines), 1);
  const items = firstMoves.map(({ move, lines }) => {
    const item = document.createElement("li");
    const name = document.createElement("span");
    const track = document.createElement("span");
    const bar = document.createElement("span");
    const count = document.createElement("span");
    name.className = "move";
    name.textContent = move;
    track.className = "track";
    bar.className = "bar";
    bar.style.width = `${(100 * lines) / most}%`;
    track.append(bar);
    count.className = "lines";
    count.textContent = number(lines);
    item.setAttribute("aria-label", `${move}: ${number(lines)} ${lines === 1 ? "line" : "lines"}`);
    item.append(name, track, count);
    return item;
  });
  if (others > 0) {
    const more = document.createElement("li");
    more.textContent = `and ${number(others)} more ${others === 1 ? "first move" : "first moves"}`;
    items.push(more);
  }
  $("first-moves").replaceChildren(...items);
  $("first-moves-part").hidden = items.length === 0;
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
