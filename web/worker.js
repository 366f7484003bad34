// The page's worker: loads the converter, converts the book the page sends it and answers with
// the text of out.pgn (a private file, or Blob pieces; or it went to the user's file), a summary
// and the first bytes for a preview. The page starts a worker for every book and ends it once the
// answer is in, which gives back all its memory.

// The book is copied into the converter's memory piece by piece, so that it is never held twice.
const READ_PIECE = 8 * 1024 * 1024;
const READS_AHEAD = 3;
const PREVIEW_BYTES = 16 * 1024;
const PROGRESS_INTERVAL_MS = 30;

let conversion = null;  // the conversion under way

function report(phase, fraction) {
  const now = Date.now();
  if (phase !== "finish" && now - conversion.reportedAt < PROGRESS_INTERVAL_MS) return;
  conversion.reportedAt = now;
  postMessage({ kind: "progress", phase, fraction: Math.min(1, fraction), bytes: conversion.bytes });
}

function loadConverter() {
  return createVarline({
    // The walk waits here (asyncify) while the store is busy: the browser storing pieces, or the
    // user's file writing them.
    async takeText(view) {
      if (conversion.preview === null) conversion.preview = new TextDecoder().decode(view.subarray(0, PREVIEW_BYTES));
      conversion.bytes += view.length;
      return conversion.store.take(view);
    },
    takeProgress(entriesVisited) {
      report("walk", entriesVisited / conversion.entriesInTree);
    },
  });
}

// Reads [from, bytes) of the book through `read(at, end)`, a few pieces asked for ahead so that
// the next is read while this one is copied, handing each to `take(piece)` in order.
async function readAhead(read, from, bytes, take) {
  const reads = [];
  const ask = (at) => {
    if (at >= bytes) return;
    const end = Math.min(at + READ_PIECE, bytes);
    const piece = read(at, end).then((buffer) => {
      if (buffer.byteLength !== end - at) throw new Error("the book ended early");
      return buffer;
    });
    piece.catch(() => {});  // a failure is told once, by the read that is awaited
    reads.push(piece);
  };
  for (let ahead = 0; ahead < READS_AHEAD; ++ahead) ask(from + ahead * READ_PIECE);
  for (let at = from; at < bytes; at += READ_PIECE) {
    const piece = new Uint8Array(await reads.shift());
    ask(at + READS_AHEAD * READ_PIECE);
    take(piece);
  }
}

// Reads the first `bytes` of the book in the worker. Where the browser reads a file into a buffer
// of the page's (Chromium, Firefox), one buffer serves every piece: reading a large book then
// leaves no garbage behind, which the worker, busy in the walk next, would hold until it ends.
async function readInWorker(book, bytes, take) {
  let reader = null;
  try {
    reader = book.stream().getReader({ mode: "byob" });
  } catch (error) {
    // Blob streams that are not byte streams (WebKit): pieces read one by one
  }
  if (!reader) return readAhead((at, end) => book.slice(at, end).arrayBuffer(), 0, bytes, take);
  let buffer = new ArrayBuffer(READ_PIECE);
  for (let at = 0; at < bytes;) {
    const { done, value } = await reader.read(new Uint8Array(buffer, 0, Math.min(READ_PIECE, bytes - at)));
    if (done) throw new Error("the book ended early");
    take(value);
    at += value.length;
    buffer = value.buffer;
  }
  reader.cancel().catch(() => {});  // what is left is less than an entry
}

// Pieces of the book the page reads for the worker, by where they start: WebKit refuses a worker
// the File of a page opened from disk, which the page itself reads.
const pageReads = new Map();
function readInPage(at, end) {
  return new Promise((resolve, reject) => {
    pageReads.set(at, { resolve, reject });
    postMessage({ kind: "read", at, end });
  });
}
function pieceFromPage({ at, piece, failure }) {
  const read = pageReads.get(at);
  pageReads.delete(at);
  if (read) piece ? read.resolve(piece) : read.reject(new DOMException(failure.message, failure.name));
}

// Reads the first `bytes` of the book into the converter's memory at `memory`, in the worker, or,
// from where the worker could not read on, through the page. Answers who read it, "worker" or
// "page"; throws the page's failure when neither could.
async function readBook(varline, book, bytes, memory) {
  let taken = 0;
  const take = (piece) => {
    varline.HEAPU8.set(piece, memory + taken);
    taken += piece.length;
    report("load", taken / bytes);
  };
  try {
    await readInWorker(book, bytes, take);
    return "worker";
  } catch (error) {
    await readAhead(readInPage, taken, bytes, take);
    return "page";
  }
}

function loadFailure(varline, name, held) {
  return varline.ccall("varline_load_message", "string", ["string", "number"], [name, held ? 1 : 0]);
}

// Told when the converter fails beyond what it can report itself: in a page that can only mean
// that the browser's memory ran out.
let outOfMemory = "";

// Converts `book`; its text goes to `target`, a file the user chose, when there is one, else to
// the private file `privateName` where the browser grants one, else into Blob pieces.
async function convert(book, target, privateName) {
  const varline = await loadConverter();
  conversion = { store: null, bytes: 0, preview: null, entriesInTree: 1, reportedAt: 0 };
  outOfMemory = loadFailure(varline, book.name, false);
  // Addresses past 2 GiB come back as negative numbers.
  const memory = varline._varline_book_memory(book.size) >>> 0;
  if (!memory) return { summary: { messages: outOfMemory } };
  const bookBytes = varline._varline_book_bytes();
  let bookRead;
  try {
    bookRead = await readBook(varline, book, bookBytes, memory);
  } catch (error) {
    return { summary: { messages: loadFailure(varline, book.name, true) }, reason: reason(error) };
  }
  conversion.entriesInTree = varline._varline_tree_entries();
  if (target) {
    try {
      conversion.store = await chosenFileStore(target, report);
    } catch (error) {
      return { summary: { messages: `Can't create file ${target.name}\n` }, bookRead };
    }
  } else {
    conversion.store = (privateName && (await privateStore(privateName))) || piecesStore();
  }
  const summary = JSON.parse(await varline.ccall("varline_convert", "string", [], [], { async: true }));
  const kept = await conversion.store.finish(summary);
  return { summary, store: conversion.store.kind, bookRead, preview: conversion.preview || "", ...kept };
}

onmessage = async (event) => {
  if (event.data.kind === "piece") {
    pieceFromPage(event.data);
    return;
  }
  let answer;
  try {
    answer = await convert(event.data.book, event.data.target, event.data.privateName);
  } catch (error) {
    answer = { summary: { messages: outOfMemory } };
  }
  conversion = null;
  postMessage({ kind: "done", ...answer });
};
