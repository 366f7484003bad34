// The page's worker: loads the converter, converts the book the page sends it and answers with
// the text of out.pgn (a private file, or Blob pieces; or it went to the user's file), a summary
// and the first bytes for a preview. Then it keeps the book for the page's explorer, answering the
// moves at a position and writing the games under one, one request at a time. The page starts a
// worker for every book and ends it once the answer is in, or, while it shows the explorer, when
// the next book starts or the page goes, or as soon as the conversion is cut short: ending it
// gives back all its memory.
import createVarline from "varline:converter";
import { readRange } from "./book_bytes.js";
import { MOST_MOVES, PIECE_SIZE, failureError, failureText, toPage } from "./protocol.js";
import { chosenFileStore, piecesStore, privateStore } from "./worker_store.js";

// The book is copied into the converter's memory piece by piece, so that it is never held twice.
const READ_PIECE = 8 * 1024 * 1024;
const READS_AHEAD = 3;
const PREVIEW_BYTES = 16 * 1024;
const PROGRESS_INTERVAL_MS = 30;

let conversion = null;  // the text under way: the conversion's, or the games under a position
let converter = null;   // the converter that holds the book converted, for the explorer

function report(phase, fraction) {
  if (!conversion.reportsProgress) return;
  const now = Date.now();
  if (phase !== "finish" && now - conversion.reportedAt < PROGRESS_INTERVAL_MS) return;
  conversion.reportedAt = now;
  postMessage(toPage.progress(phase, fraction, conversion.bytes));
}

function loadConverter() {
  return createVarline({
    // The walk waits here (asyncify) while the store is busy: the browser storing pieces, or the
    // user's file writing them. The bar follows the text as it is stored: this piece takes it from
    // where the last one left it to how far the walk had come when the piece filled.
    async takeText(view, entriesVisited) {
      if (conversion.preview === null) conversion.preview = new TextDecoder().decode(view.subarray(0, PREVIEW_BYTES));
      const from = conversion.stored;
      const to = entriesVisited / conversion.entriesInTree;
      const bytes = conversion.bytes;
      const kept = await conversion.store.take(view, (written) => {
        conversion.bytes = bytes + written;
        report("walk", from + ((to - from) * written) / view.length);
      });
      conversion.stored = to;
      conversion.bytes = bytes + view.length;
      report("walk", to);
      return kept;
    },
    takeAnswer(answer) {
      conversion.walked = answer;
    },
  });
}

// A book that reads as something else than was picked: the file changed or went since, which
// the browser would tell as a NotReadableError where it sees it.
class BookChanged extends Error {
  constructor(message) {
    super(message);
    this.name = "NotReadableError";
  }
}

// Reads [from, bytes) of the book through `read(at, end)`, a few pieces asked for ahead so that
// the next is read while this one is copied, handing each to `take(piece)` in order.
async function readAhead(read, from, bytes, take) {
  const reads = [];
  const ask = (at) => {
    if (at >= bytes) return;
    const end = Math.min(at + READ_PIECE, bytes);
    const piece = read(at, end).then((buffer) => {
      if (buffer.byteLength !== end - at) throw new BookChanged(`the book ended early, at ${at + buffer.byteLength} of ${bytes} bytes`);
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
  } catch {
    // Blob streams that are not byte streams (WebKit): pieces read one by one
  }
  if (!reader) return readAhead((at, end) => readRange(book, at, end), 0, bytes, take);
  let buffer = new ArrayBuffer(READ_PIECE);
  for (let at = 0; at < bytes;) {
    const { done, value } = await reader.read(new Uint8Array(buffer, 0, Math.min(READ_PIECE, bytes - at)));
    if (done) throw new BookChanged(`the book ended early, at ${at} of ${bytes} bytes`);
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
    postMessage(toPage.read(at, end));
  });
}
function pieceFromPage({ at, piece, failure }) {
  const read = pageReads.get(at);
  pageReads.delete(at);
  if (read) piece ? read.resolve(piece) : read.reject(failureError(failure));
}

// Reads the first `bytes` of the book into the converter's memory at `memory`, in the worker, or,
// from where the worker could not read on, through the page. Answers who read it, "worker" or
// "page"; throws the page's failure when neither could, or when the book came up short.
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
    if (error instanceof BookChanged) throw error;
    await readAhead(readInPage, taken, bytes, take);
    return "page";
  }
}

// The book as it reads now against the book as it was picked: a file deleted, truncated or
// rewritten since is not converted as something else. Chromium takes a picked file's size and
// date when they are first asked for, which the page does as the book is picked.
function changeSincePicked(book, size, lastModified) {
  if (book.size !== size) return `the book was ${size} bytes when it was picked and is ${book.size} now`;
  if (book.lastModified !== lastModified) return "the book was changed after it was picked";
  return "";
}

// The text about to be written: the conversion's, which the bar and the preview follow, or the
// games under a position, written with neither (the page shows the explorer, not a conversion).
function textUnderWay(store, { ofConversion }) {
  return { store, bytes: 0, stored: 0, preview: ofConversion ? null : "", entriesInTree: 1, reportedAt: 0,
           reportsProgress: ofConversion, walked: null };
}

// Converts `book`; its text goes to `target`, a file the user chose, when there is one, else to
// the private file `privateName` where the browser grants one, else into Blob pieces.
async function convert({ book, size, lastModified, outputName, target, privateName }) {
  const varline = await loadConverter();
  const cannotRead = (reason) =>
    toPage.answer({ messages: varline.loadFailureMessage(varline.LoadStatus.cannot_read, book.name), reason });
  conversion = textUnderWay(null, { ofConversion: true });
  const changed = changeSincePicked(book, size, lastModified);
  if (changed) return cannotRead(failureText(new BookChanged(changed)));
  // Addresses past 2 GiB come back as negative numbers.
  const memory = varline._varline_book_memory(size) >>> 0;
  if (!memory) return toPage.answer({ messages: varline.loadFailureMessage(varline.LoadStatus.out_of_memory, book.name) });
  const bookBytes = varline._varline_book_bytes();
  let bookRead;
  try {
    bookRead = await readBook(varline, book, bookBytes, memory);
  } catch (error) {
    return cannotRead(failureText(error));
  }
  conversion.entriesInTree = varline._varline_tree_entries();
  if (target) {
    try {
      conversion.store = await chosenFileStore(target, report, varline.writeFailureMessage);
    } catch (error) {
      return toPage.answer({ messages: varline.createFailureMessage(target.name), reason: failureText(error), bookRead });
    }
  } else {
    conversion.store = (privateName && (await privateStore(privateName))) || piecesStore();
  }
  // The walk's start is told at once: the bar moves again only once a piece is stored.
  conversion.reportedAt = 0;
  report("walk", 0);
  await varline.ccall("varline_convert", null, ["string", "number"], [outputName, PIECE_SIZE], { async: true });
  const { messages, ...counts } = conversion.walked;
  const kept = await conversion.store.finish(messages);
  converter = varline;
  return toPage.answer({ counts, explorable: true, store: conversion.store.kind, bookRead,
                         preview: conversion.preview || "", ...kept });
}

// The games of out.pgn under the position after `path`, written as the conversion wrote its
// text: to the private file `privateName` where the browser grants it, else into Blob pieces.
async function gamesUnder({ asked, path, outputName, privateName }) {
  const store = (privateName && (await privateStore(privateName))) || piecesStore();
  conversion = textUnderWay(store, { ofConversion: false });
  // The entries go in as 32-bit integers, on the converter's stack for the walk's time.
  const entries = new Uint8Array(Int32Array.from(path).buffer);
  await converter.ccall("varline_games_under", null, ["array", "number", "string", "number"],
                        [entries, path.length, outputName, PIECE_SIZE], { async: true });
  const { messages, written } = conversion.walked;
  // A walk that stopped under the position stopped out.pgn there too: its games are as out.pgn has them.
  const kept = await store.finish(messages);
  if (!written || kept.lost) return toPage.games(asked, { failure: kept.lost || messages });
  return toPage.games(asked, { ...kept, store: kept.store || store.kind });
}

// The page's requests, one at a time: the converter is in one walk at a time, and a walk that
// waits for its store (asyncify) must not be entered again.
let requests = Promise.resolve();
async function answer(data) {
  if (data.kind === "convert") {
    try {
      return await convert(data);
    } catch (error) {
      // Whatever it is, told as it is: a name and a message.
      return toPage.answer({ reason: failureText(error) });
    } finally {
      conversion = null;
    }
  }
  if (data.kind === "explore") {
    try {
      return toPage.position(data.asked, converter.explore(data.path, MOST_MOVES));
    } catch (error) {
      return toPage.positionFailure(data.asked, error);
    }
  }
  try {
    return await gamesUnder(data);
  } catch (error) {
    return toPage.games(data.asked, { failure: failureText(error) });
  } finally {
    conversion = null;
  }
}

onmessage = ({ data }) => {
  if (data.kind === "piece") pieceFromPage(data);
  else requests = requests.then(() => answer(data)).then((reply) => postMessage(reply));
};
