// Taking the book in: from the file picker or a drop anywhere on the page, and reading it for a
// worker that cannot read the File itself.
import { readRange } from "./book_bytes.js";
import { $ } from "./page_dom.js";
import { toWorker } from "./protocol.js";

// A book as it was picked: its size and date taken at once, so that a file changed or deleted
// before the worker reads it is told as such (Chromium takes them only when first asked for).
function picked(file) {
  return { file, size: file.size, lastModified: file.lastModified };
}

// The book's own name with .pgn: "gm2600.abk" gives "gm2600.pgn".
export function pgnName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name || "book") + ".pgn";
}

// Calls `take(book, dropped)` for every book picked or dropped, as picked() gives it; `dropped`
// is how many files came in the drop (1 for a pick), of which only the first is converted.
export function watchForBooks(take) {
  $("book").addEventListener("change", (event) => {
    if (event.target.files[0]) take(picked(event.target.files[0]), 1);
    event.target.value = ""; // the same file picked again converts again
  });

  let dragDepth = 0;
  document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    if (++dragDepth === 1) document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => {
    if (--dragDepth === 0) document.body.classList.remove("dragging");
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    dragDepth = 0;
    document.body.classList.remove("dragging");
    const files = event.dataTransfer.files;
    if (files.length) take(picked(files[0]), files.length);
  });
}

// The bytes [at, end) of `file` for `reader` (page_worker.js), a worker that asked for them
// because it cannot read the File itself (WebKit, a page opened from disk). The piece moves to the
// worker without a copy; the worker asks for a few at a time, so that the page holds a bounded
// part of the book.
export function readForWorker(reader, file, { at, end }) {
  readRange(file, at, end).then(
    (piece) => reader.tell(toWorker.piece(at, piece), [piece]),
    (error) => reader.tell(toWorker.pieceFailure(at, error)),
  );
}

// What became of `book` (as picked() gave it), which the worker could not read as it was picked,
// in the tool's words: changed, gone, or no longer readable, as the page finds the
// file now and from what the worker saw `change` (its size or date, a read that came short; "").
// The browser's own words (`browserSaid`), which may speak of a network or a stream, follow as a
// detail. Chromium tells a file gone from one changed (NotFoundError, NotReadableError) only
// when the bytes are asked for as a whole, WebKit tells it gone, Firefox tells neither.
export async function sincePicked(book, change, browserSaid) {
  let now = "";
  try {
    await book.file.slice(0, 1).arrayBuffer();
  } catch (error) {
    now = error?.name || "";
  }
  const detail = browserSaid ? `; the browser says ${browserSaid.trim()}` : "";
  // WebKit answers NotFoundError for a file cut short as well as for one gone, and gives a file
  // gone a new date: then neither tells which it was.
  if (now === "NotFoundError") return `it was deleted, moved or changed after it was picked${detail}`;
  if (change) return `it changed after it was picked: ${change}${detail}`;
  if (now === "NotReadableError") return `it changed after it was picked, or can no longer be read${detail}`;
  return `it can no longer be read as it was picked: deleted, moved or changed since${detail}`;
}
