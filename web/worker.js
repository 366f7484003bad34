// The page's worker: loads the converter once, then converts every book the page sends it and
// answers with the text of out.pgn as a Blob, a summary and the first bytes for a preview.
"use strict";

const ENTRY_SIZE = 28;
const ROOT_ENTRY = 900;
// The book is copied into the converter's memory piece by piece, so that it is never held twice.
const READ_PIECE = 8 * 1024 * 1024;
const PREVIEW_BYTES = 16 * 1024;
const PROGRESS_INTERVAL_MS = 30;

let converter = null;
let conversion = null;  // the parts of the conversion under way

function report(phase, fraction) {
  const now = Date.now();
  if (now - conversion.reportedAt < PROGRESS_INTERVAL_MS) return;
  conversion.reportedAt = now;
  postMessage({ kind: "progress", phase, fraction: Math.min(1, fraction) });
}

async function loadConverter() {
  if (!converter) {
    converter = await createVarline({
      takeText(view) {
        const copy = view.slice();
        conversion.parts.push(copy);
        if (conversion.previewBytes < PREVIEW_BYTES) {
          conversion.preview.push(copy.subarray(0, PREVIEW_BYTES - conversion.previewBytes));
          conversion.previewBytes += Math.min(copy.length, PREVIEW_BYTES - conversion.previewBytes);
        }
      },
      takeProgress(entriesVisited) {
        report("walk", entriesVisited / conversion.entriesInTree);
      },
    });
  }
  return converter;
}

function loadFailure(varline, name, held) {
  return varline.ccall("varline_load_message", "string", ["string", "number"], [name, held ? 1 : 0]);
}

// Told when the converter fails beyond what it can report itself: in a page that can only mean
// that the browser's memory ran out.
let outOfMemory = "";

async function convert(book) {
  const varline = await loadConverter();
  conversion = { parts: [], preview: [], previewBytes: 0, entriesInTree: 1, reportedAt: 0 };
  outOfMemory = loadFailure(varline, book.name, false);
  const entryBytes = Math.floor(book.size / ENTRY_SIZE) * ENTRY_SIZE;
  // Addresses past 2 GiB come back as negative numbers.
  const memory = varline._varline_book_memory(book.size) >>> 0;
  if (!memory) return { summary: { messages: outOfMemory } };
  try {
    for (let at = 0; at < entryBytes; at += READ_PIECE) {
      const piece = await book.slice(at, Math.min(at + READ_PIECE, entryBytes)).arrayBuffer();
      varline.HEAPU8.set(new Uint8Array(piece), memory + at);
      report("load", (at + piece.byteLength) / entryBytes);
    }
  } catch (error) {
    return { summary: { messages: loadFailure(varline, book.name, true) } };
  }
  conversion.entriesInTree = Math.max(1, entryBytes / ENTRY_SIZE - ROOT_ENTRY);
  const summary = JSON.parse(varline.UTF8ToString(varline._varline_convert()));
  const text = new Blob(conversion.parts, { type: "application/vnd.chess-pgn" });
  const preview = new TextDecoder().decode(await new Blob(conversion.preview).arrayBuffer());
  conversion = null;
  return { summary, text, preview };
}

onmessage = async (event) => {
  let answer;
  try {
    answer = await convert(event.data.book);
  } catch (error) {
    // The converter stopped short of its own answer; it is loaded again for the next book.
    converter = null;
    conversion = null;
    answer = { summary: { messages: outOfMemory } };
  }
  postMessage({ kind: "done", ...answer });
};
