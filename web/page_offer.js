// The text offered: the last conversion's PGN, for the download and, where the browser lets the
// page write a file the user picks, for "Save to a file…"; and the book as a Polyglot book, which
// the worker makes when it is asked for. Its link's data-polyglot tells tests how far it is:
// "" offered, "making", "ready" (its href the book's bytes), or "none" when no book was written.
import { number } from "./numbers.js";
import { $ } from "./page_dom.js";
import { pickFile } from "./page_files.js";
import { failureText } from "./protocol.js";

let downloadUrl = null;
let pgn = null; // the last conversion's text: its name, size and pieces, for saving
let polyglotUrl = null;
let askPolyglot = null; // asks the worker that keeps the book for its Polyglot book (a Promise of its reply)

// Lets go of the last conversion's text, so that the browser can free it: the download's URL
// revoked, no piece held.
export function releaseText() {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  pgn = null;
  const link = $("download");
  link.removeAttribute("href");
  link.hidden = true;
  $("save").hidden = true;
  if (polyglotUrl) URL.revokeObjectURL(polyglotUrl);
  polyglotUrl = null;
  askPolyglot = null;
  $("polyglot").hidden = true;
  $("polyglot-said").textContent = "";
}

// The book's Polyglot book, named after the PGN ("book.pgn" gives "book.bin"), offered for the
// download: `ask(name)` has the worker make it, `name` in its messages, at the first click.
export function offerPolyglot(ask, pgnName) {
  askPolyglot = ask;
  const link = $("polyglot");
  link.download = pgnName.replace(/\.pgn$/, "") + ".bin";
  link.href = "#";
  link.dataset.polyglot = "";
  link.hidden = false;
  $("polyglot-said").textContent = "";
}

// The Polyglot book's link: the first click asks the worker for the book, which the link then
// downloads; a book that could not be made is told by the command line's own line.
export function watchPolyglot() {
  const link = $("polyglot");
  link.addEventListener("click", async (event) => {
    if (polyglotUrl) return;
    event.preventDefault();
    const ask = askPolyglot;
    if (!ask || link.dataset.polyglot === "making") return;
    link.dataset.polyglot = "making";
    const said = $("polyglot-said");
    said.textContent = `Making ${link.download}…`;
    let reply;
    try {
      reply = await ask(link.download);
    } catch (error) {
      reply = { book: null, messages: "", failure: failureText(error) };
    }
    if (ask !== askPolyglot) return; // another book was picked meanwhile
    if (!reply.book) {
      link.dataset.polyglot = "none";
      said.textContent = reply.messages.trim() || `${link.download} could not be made: ${reply.failure}`;
      return;
    }
    said.textContent =
      reply.messages.trim() || `${link.download}: ${number(reply.book.size / 16)} positions and moves.`;
    polyglotUrl = URL.createObjectURL(reply.book);
    link.href = polyglotUrl;
    link.dataset.polyglot = "ready";
    link.click();
  });
}

// Offers `text`, made of `pieces`, for the download as `name`, and for saving where the browser
// lets the page write a file the user picks.
export function offerText(text, pieces, name, complete) {
  pgn = { name, pieces, size: text.size };
  downloadUrl = URL.createObjectURL(text);
  const link = $("download");
  link.href = downloadUrl;
  link.download = name;
  link.textContent = complete ? `Download ${name}` : `Download the partial ${name}`;
  link.hidden = false;
  $("save").hidden = !window.showSaveFilePicker;
  $("saved").textContent = "";
}

// Where the browser lets the page write a file the user picks (Chromium and Edge, from disk
// too), a finished conversion goes there piece by piece, straight from the browser's store.
export function watchSaving() {
  $("save").addEventListener("click", async () => {
    if (!pgn) return;
    const { name, pieces, size } = pgn;
    const handle = await pickFile(name);
    if (!handle) return;
    $("saved").textContent = `Saving ${handle.name}…`;
    let file = null;
    try {
      file = await handle.createWritable();
      for (const piece of pieces) await file.write(piece);
      await file.close();
      $("saved").textContent = `Saved ${handle.name}: ${number(size)} bytes.`;
    } catch (error) {
      if (file) await file.abort().catch(() => {});
      $("saved").textContent = `${handle.name} could not be saved: ${failureText(error)}`;
    }
  });
}
