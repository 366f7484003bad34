// The worker's protocol: every message between the page and a conversion's worker, in both
// directions, and the one shape of the worker's answer. The page (page.js, page_book.js) and the
// worker (worker.js) make their messages here and nowhere else.
//
// Page to worker:
//   convert  { book: File, size, lastModified: the book as it was picked;
//              outputName: the name the messages give the PGN (the download's, or the user's file's);
//              target: the user's file (FileSystemFileHandle) the PGN goes straight to, or null;
//              privateName: the page's private file for the PGN (see page_store.js), or null }
//   piece    { at, piece: ArrayBuffer (transferred) } or { at, failure: { name, message } }:
//              bytes of the book the worker asked for with `read`
// Worker to page:
//   read     { at, end }: the worker cannot read the File itself (WebKit, a page from disk) and
//              asks the page for the book's bytes [at, end)
//   progress { phase: "load" | "walk" | "finish", fraction: 0 to 1, bytes: PGN written so far }
//   answer   the conversion is over: answer() below; the page then ends the worker.

// The text reaches the store in pieces of this size, each of which the worker writes to the
// page's private file or keeps as a Blob of its own that the browser may hold on disk: so the
// page holds about one piece of the text, not all of it. Chromium takes pieces of 32 MiB and
// more in half the time of 8 MiB ones.
export const PIECE_SIZE = 32 << 20;

export const toWorker = {
  convert: ({ book, size, lastModified, outputName, target = null, privateName = null }) =>
    ({ kind: "convert", book, size, lastModified, outputName, target, privateName }),
  piece: (at, piece) => ({ kind: "piece", at, piece }),
  pieceFailure: (at, error) => ({ kind: "piece", at, failure: { name: error?.name || "Error", message: error?.message || String(error) } }),
};

export const toPage = {
  read: (at, end) => ({ kind: "read", at, end }),
  progress: (phase, fraction, bytes) => ({ kind: "progress", phase, fraction: Math.min(1, fraction), bytes }),
  answer: (fields) => ({ ...NO_ANSWER, ...fields, kind: "answer" }),
};

// Every answer has every field; a conversion that went nowhere keeps these.
const NO_ANSWER = {
  messages: "",           // the command line's lines for what went wrong ("" when nothing did)
  reason: "",             // a failure the lines do not tell, as the browser or the worker met it: failureText()
  counts: null,           // { games, moves, bytes, entries } once the walk ran
  firstMoves: [],         // the most played first moves: [{ move, lines }]
  otherFirstMoves: 0,     // how many first moves more the book has
  preview: "",            // the first bytes of the PGN
  bookRead: null,         // who read the book: "worker", or "page" for a worker that could not
  store: null,            // where the PGN went: "private", "pieces" or "file"
  text: null,             // the PGN to offer (a Blob or File), null when there is none
  pieces: [],             // the Blobs `text` is made of, in order
  written: null,          // the name of the user's file the PGN went to
  lost: "",               // why the browser could not keep the whole PGN
  full: "",               // why the private file ran out of room, so that the PGN went on as pieces
};

// A failure as a person reads it: its name and its message ("NotReadableError: …").
export function failureText(error) {
  if (!error) return "unknown failure";
  if (error.name && error.message) return `${error.name}: ${error.message}`;
  return String(error.message || error.name || error);
}

// A failure that came as { name, message } (a piece the page could not read) as an exception.
export function failureError({ name, message }) {
  return new DOMException(message, name);
}
