// The page's worker: loads the converter, converts the book the page sends it and answers with
// the text of out.pgn (a private file, or Blob pieces; or it went to the user's file), a summary
// and the first bytes for a preview. Then it keeps the book for the page's explorer, answering the
// moves at a position and writing the games under one, one request at a time. The page starts a
// worker for every book and ends it once the answer is in, or, while it shows the explorer, when
// the next book starts or the page goes, or as soon as the conversion is cut short: ending it
// gives back all its memory.
import createVarline from "varline:converter";
import { readersAtWork, readRange } from "./book_bytes.js";
import { MOST_MOVES, MOST_ROADS, PIECE_SIZE, failureError, failureText, toPage } from "./protocol.js";
import { chosenFileStore, piecesStore, privateStore } from "./worker_store.js";

// The book is copied into the converter's memory piece by piece, so that it is never held twice.
const READ_PIECE = 8 * 1024 * 1024;
const READS_AHEAD = 3;
const PREVIEW_BYTES = 16 * 1024;
const PROGRESS_INTERVAL_MS = 30;

let text = null; // the text under way (textUnderWay): the conversion's, or the games under a position
let converter = null; // the converter, loaded at the first book
let kept = null; // the Book of the converter (varline_web.cpp) that holds the book converted, for the explorer
let pageGoing = false; // the page said `stop`: no text is written any more

// The page is going (closed, reloaded, left), and cannot wait for the browser to end this worker
// and free the private file it writes: the file is emptied, closed and removed at once, and the
// walk writes nothing more.
function stopForGood() {
  pageGoing = true;
  text?.store?.abandon?.();
}

// A task's turn for the page's messages, between two pieces of the walk, so that the worker
// answers the page's `ping` while it converts: a store that takes a piece at once (the private
// file) would otherwise keep the walk from giving way until it ends.
function nextTask() {
  return new Promise((resolve) => {
    const turn = new MessageChannel();
    turn.port1.onmessage = () => {
      turn.port1.close();
      resolve();
    };
    turn.port2.postMessage(null);
  });
}

function report(phase, fraction) {
  if (!text.reportsProgress) return;
  const now = Date.now();
  if (phase !== "finish" && now - text.reportedAt < PROGRESS_INTERVAL_MS) return;
  text.reportedAt = now;
  postMessage(toPage.progress(phase, fraction, text.bytes));
}

function loadConverter() {
  return createVarline({
    // The walk waits here (asyncify) while the store is busy: the browser storing pieces, or the
    // user's file writing them. The bar follows the text as it is stored: this piece takes it from
    // where the last one left it to how far the walk had come when the piece filled.
    async takeText(view, entriesVisited) {
      if (pageGoing) return false;
      if (text.preview === null) text.preview = new TextDecoder().decode(view.subarray(0, PREVIEW_BYTES));
      const from = text.stored;
      const to = entriesVisited / text.entriesInTree;
      const bytes = text.bytes;
      const taken = await text.store.take(view, (written) => {
        text.bytes = bytes + written;
        report("walk", from + ((to - from) * written) / view.length);
      });
      text.stored = to;
      text.bytes = bytes + view.length;
      report("walk", to);
      await nextTask();
      return taken;
    },
  });
}

// Walks `book` from the position after `path` ([] for the conversion), its text going to
// `store`, which the text under way holds until the request is answered: answers the walk's
// answer (varline_web.cpp). Debian's Emscripten binds no call that waits, as the walk does for
// the store: ccall runs it, given the Book's address.
async function walk(book, path, outputName, store, { ofConversion }) {
  text = textUnderWay(store, { ofConversion, entriesInTree: book.treeEntries() });
  book.prepareWalk(path, outputName, PIECE_SIZE);
  // The walk's start is told at once: the bar moves again only once a piece is stored.
  report("walk", 0);
  await converter.ccall("varline_walk", null, ["number"], [book.address()], { async: true });
  return book.walked();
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
      if (buffer.byteLength !== end - at)
        throw new BookChanged(`the book ended early, at ${at + buffer.byteLength} of ${bytes} bytes`);
      return buffer;
    });
    piece.catch(() => {}); // a failure is told once, by the read that is awaited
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
  readersAtWork.add(reader);
  try {
    let buffer = new ArrayBuffer(READ_PIECE);
    for (let at = 0; at < bytes;) {
      const { done, value } = await reader.read(new Uint8Array(buffer, 0, Math.min(READ_PIECE, bytes - at)));
      if (done) throw new BookChanged(`the book ended early, at ${at} of ${bytes} bytes`);
      take(value);
      at += value.length;
      buffer = value.buffer;
    }
  } finally {
    readersAtWork.delete(reader);
  }
  reader.cancel().catch(() => {}); // what is left is less than an entry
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
async function readBook(book, bytes, memory) {
  let taken = 0;
  const take = (piece) => {
    converter.HEAPU8.set(piece, memory + taken);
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
function textUnderWay(store, { ofConversion, entriesInTree }) {
  return {
    store,
    bytes: 0,
    stored: 0,
    preview: ofConversion ? null : "",
    entriesInTree,
    reportedAt: 0,
    reportsProgress: ofConversion,
  };
}

// Converts `book`; its text goes to `target`, a file the user chose, when there is one, else to
// the private file `privateName` where the browser grants one, else into Blob pieces. The Book
// made for it stays for the explorer once the walk has run; a book converted before goes.
async function convert({ book, size, lastModified, outputName, target, privateName }) {
  kept?.delete();
  kept = null;
  converter ??= await loadConverter();
  // The book could not be read as it was picked: what the worker saw change (`change`, or ""),
  // and the browser's own words for a read that failed; the page tells what became of it.
  const cannotRead = (change, error = null) =>
    toPage.answer({
      messages: converter.loadFailureMessage(converter.LoadStatus.cannot_read, book.name),
      reason: error ? failureText(error) : "",
      unread: { change },
    });
  const changed = changeSincePicked(book, size, lastModified);
  if (changed) return cannotRead(changed);
  const converted = new converter.Book(size);
  try {
    // Addresses past 2 GiB come back as negative numbers.
    const memory = converted.memory() >>> 0;
    if (!memory)
      return toPage.answer({ messages: converter.loadFailureMessage(converter.LoadStatus.out_of_memory, book.name) });
    let bookRead;
    text = textUnderWay(null, { ofConversion: true, entriesInTree: 1 });
    try {
      bookRead = await readBook(book, converted.bytes(), memory);
    } catch (error) {
      return error instanceof BookChanged ? cannotRead(error.message) : cannotRead("", error);
    }
    let store;
    if (target) {
      try {
        store = await chosenFileStore(target, report, converter.writeFailureMessage);
      } catch (error) {
        return toPage.answer({
          messages: converter.createFailureMessage(target.name),
          reason: failureText(error),
          bookRead,
        });
      }
    } else {
      store = (privateName && (await privateStore(privateName))) || piecesStore();
    }
    const { messages, games, moves, bytes, entries } = await walk(converted, [], outputName, store, {
      ofConversion: true,
    });
    const stored = await store.finish(messages);
    kept = converted;
    return toPage.answer({
      counts: { games, moves, bytes, entries },
      explorable: true,
      store: store.kind,
      bookRead,
      preview: text.preview || "",
      ...stored,
    });
  } finally {
    if (kept !== converted) converted.delete();
  }
}

// The moves at the position after `path`, of the book converted, the first MOST_MOVES in `order`,
// or the next after the move `after` in that order: its place's, or, `scope` "everywhere", every
// place's of its position.
function explore({ path, order = "lines", after, scope = "here" }) {
  const position = kept.explore(path, MOST_MOVES, order, after ?? null, scope);
  return toPage.position(position, after ? null : kept.roads(path, 0, MOST_ROADS));
}

// The other places of the position after `path`, MOST_ROADS of them from the `first`.
function roads({ path, first = 0 }) {
  return toPage.roads(kept.roads(path, first, MOST_ROADS));
}

// The order of the games under the position after `path` in its one game with variations.
function treeOrder({ path, order, most }) {
  return toPage.treeOrder({ runs: kept.gamesInOrder(path, order, most) });
}

// The first place of the book that holds the position of `fen`.
function find({ fen }) {
  return toPage.found(kept.findPosition(fen));
}

// The games of out.pgn under the position after `path`, written as the conversion wrote its
// text: to the private file `privateName` where the browser grants it, else into Blob pieces.
async function gamesUnder({ path, outputName, privateName }) {
  const store = (privateName && (await privateStore(privateName))) || piecesStore();
  const { messages, written } = await walk(kept, path, outputName, store, { ofConversion: false });
  // A walk that stopped under the position stopped out.pgn there too: its games are as out.pgn has them.
  const stored = await store.finish(messages);
  if (!written || stored.lost) return toPage.games({ failure: stored.lost || messages });
  return toPage.games({ ...stored, store: stored.store || store.kind });
}

// The book converted as a Polyglot book, made by the command line's own code: a Blob of its bytes,
// held in memory only, or none, with the command line's line.
function polyglot({ outputName }) {
  const { bytes, messages } = kept.polyglot(outputName);
  return toPage.polyglotBook({ book: bytes.length ? new Blob([bytes]) : null, messages });
}

// The page's requests by kind: what answers each, and the reply when that fails, whatever the
// failure is, told as it is (a name and a message).
const REQUESTS = {
  convert: { answer: convert, failed: (error) => toPage.answer({ reason: failureText(error) }) },
  explore: { answer: explore, failed: (error) => toPage.positionFailure(error) },
  roads: { answer: roads, failed: (error) => toPage.roadsFailure(error) },
  find: { answer: find, failed: (error) => toPage.foundFailure(error) },
  treeOrder: { answer: treeOrder, failed: (error) => toPage.treeOrderFailure(error) },
  gamesUnder: { answer: gamesUnder, failed: (error) => toPage.games({ failure: failureText(error) }) },
  polyglot: { answer: polyglot, failed: (error) => toPage.polyglotBook({ failure: failureText(error) }) },
};

// Answers the request `data`, of a kind REQUESTS knows, with its number; a reply the browser
// cannot send is answered by its failure instead.
async function answer(data) {
  const { answer: run, failed } = REQUESTS[data.kind];
  let reply;
  try {
    reply = await run(data);
  } catch (error) {
    reply = failed(error);
  } finally {
    text = null;
  }
  try {
    postMessage(toPage.replyTo(data.asked, reply));
  } catch (error) {
    postMessage(toPage.replyTo(data.asked, failed(error)));
  }
}

// The page's requests, one at a time: the converter is in one walk at a time, and a walk that
// waits for its store (asyncify) must not be entered again. A request that fails in a way even
// its answer cannot tell fails the worker, as an error the page sees, and the next still runs.
let requests = Promise.resolve();
// The page's messages that have no reply, taken as they come, between two pieces of a walk too.
const NOTICES = { piece: pieceFromPage, ping: () => postMessage(toPage.alive()), stop: stopForGood };
onmessage = ({ data }) => {
  if (Object.hasOwn(NOTICES, data?.kind)) return NOTICES[data.kind](data);
  if (!Object.hasOwn(REQUESTS, data?.kind))
    throw new Error(`the worker got a message of unknown kind ${JSON.stringify(data?.kind)}`);
  requests = requests
    .then(() => answer(data))
    .catch((error) =>
      setTimeout(() => {
        throw error;
      }),
    );
};
