// The page's worker: loads the converter, converts the book the page sends it and answers with
// the text of out.pgn as a Blob (and the pieces it is made of), a summary and the first bytes
// for a preview. The page starts a worker for every book and ends it once the answer is in,
// which gives back all its memory.
"use strict";

// The book is copied into the converter's memory piece by piece, so that it is never held twice.
const READ_PIECE = 8 * 1024 * 1024;
const READS_AHEAD = 3;
const PREVIEW_BYTES = 16 * 1024;
const PROGRESS_INTERVAL_MS = 30;
const PIECES_STORING = 4;

let conversion = null;  // the conversion under way

function report(phase, fraction) {
  const now = Date.now();
  if (now - conversion.reportedAt < PROGRESS_INTERVAL_MS) return;
  conversion.reportedAt = now;
  postMessage({ kind: "progress", phase, fraction: Math.min(1, fraction), bytes: conversion.bytes });
}

function loadConverter() {
  return createVarline({
    // Each piece of text becomes a Blob at once: the Blob takes its copy straight from the
    // converter's memory, which the next piece then reuses, and the browser may keep it on disk.
    // At most PIECES_STORING pieces are on their way at once: the walk waits for the oldest,
    // which either the browser stores for the download (a lost one is told by the page later)
    // or the user's file takes (a refused write stops the walk).
    async takeText(view) {
      if (conversion.preview === null) conversion.preview = new TextDecoder().decode(view.subarray(0, PREVIEW_BYTES));
      const piece = new Blob([view]);
      conversion.bytes += view.length;
      if (conversion.file) {
        conversion.underway.push(conversion.file.write(piece).then(() => true, () => false));
      } else {
        conversion.pieces.push(piece);
        conversion.underway.push(piece.slice(piece.size - 1).arrayBuffer().then(() => true, () => true));
      }
      while (conversion.underway.length > PIECES_STORING) if (!(await conversion.underway.shift())) return false;
      return true;
    },
    takeProgress(entriesVisited) {
      report("walk", entriesVisited / conversion.entriesInTree);
    },
  });
}

// Reads the first `bytes` of the book in pieces, handing each to `take(at, piece)` before the
// next is read. Where the browser reads a file into a buffer of the page's (Chromium, Firefox),
// one buffer serves every piece: reading a large book then leaves no garbage behind, which the
// worker, busy in the walk next, would hold until it ends. Elsewhere a few pieces are asked for
// ahead, so that the browser reads the next while this one is copied.
async function readBook(book, bytes, take) {
  let reader = null;
  try {
    reader = book.stream().getReader({ mode: "byob" });
  } catch (error) {
    // no reading into a buffer of our own
  }
  if (reader) {
    let buffer = new ArrayBuffer(READ_PIECE);
    for (let at = 0; at < bytes;) {
      const { done, value } = await reader.read(new Uint8Array(buffer, 0, Math.min(READ_PIECE, bytes - at)));
      if (done) throw new Error("the book ended early");
      take(at, value);
      at += value.length;
      buffer = value.buffer;
    }
    reader.cancel().catch(() => {});  // what is left is less than an entry
    return;
  }
  const reads = [];
  const ask = (at) => {
    if (at >= bytes) return;
    const read = book.slice(at, Math.min(at + READ_PIECE, bytes)).arrayBuffer();
    read.catch(() => {});  // a failure is told once, by the read that is awaited
    reads.push(read);
  };
  for (let ahead = 0; ahead < READS_AHEAD; ++ahead) ask(ahead * READ_PIECE);
  for (let at = 0; at < bytes; at += READ_PIECE) {
    const piece = new Uint8Array(await reads.shift());
    ask(at + READS_AHEAD * READ_PIECE);
    take(at, piece);
  }
}

function loadFailure(varline, name, held) {
  return varline.ccall("varline_load_message", "string", ["string", "number"], [name, held ? 1 : 0]);
}

// Told when the converter fails beyond what it can report itself: in a page that can only mean
// that the browser's memory ran out.
let outOfMemory = "";

// Converts `book`; its text goes to `target`, a file the user chose, when there is one.
async function convert(book, target) {
  const varline = await loadConverter();
  conversion = { pieces: [], underway: [], file: null, bytes: 0, preview: null, entriesInTree: 1, reportedAt: 0 };
  outOfMemory = loadFailure(varline, book.name, false);
  // Addresses past 2 GiB come back as negative numbers.
  const memory = varline._varline_book_memory(book.size) >>> 0;
  if (!memory) return { summary: { messages: outOfMemory } };
  const bookBytes = varline._varline_book_bytes();
  try {
    await readBook(book, bookBytes, (at, piece) => {
      varline.HEAPU8.set(piece, memory + at);
      report("load", (at + piece.length) / bookBytes);
    });
  } catch (error) {
    return { summary: { messages: loadFailure(varline, book.name, true) } };
  }
  conversion.entriesInTree = varline._varline_tree_entries();
  if (target) {
    try {
      conversion.file = await target.createWritable();
    } catch (error) {
      return { summary: { messages: `Can't create file ${target.name}\n` } };
    }
  }
  const summary = JSON.parse(await varline.ccall("varline_convert", "string", [], [], { async: true }));
  if (target) {
    // What was written stays, a partial text too, as out.pgn does; but a refused write leaves
    // the file unable to keep anything, and it is given up. The tool's messages name out.pgn,
    // which here is the user's file.
    let written = true;
    for (let done = 0, left = conversion.underway.length; done < left; ++done) {
      written = (await conversion.underway[done]) && written;
      postMessage({ kind: "progress", phase: "finish", fraction: (done + 1) / (left + 1), bytes: conversion.bytes });
    }
    const closed = written && (await conversion.file.close().then(() => true, () => false));
    if (!written) await conversion.file.abort().catch(() => {});
    summary.messages = summary.messages.replaceAll("out.pgn", target.name);
    if (!closed && !summary.messages) summary.messages = `Error: can't write ${target.name}\n`;
    return { summary, written: target.name, preview: conversion.preview || "" };
  }
  // A Blob of Blobs copies nothing. The pieces go along too: the page follows the browser
  // storing them, and saving to a file writes them one by one.
  const text = new Blob(conversion.pieces, { type: "application/vnd.chess-pgn" });
  return { summary, text, pieces: conversion.pieces, preview: conversion.preview || "" };
}

onmessage = async (event) => {
  let answer;
  try {
    answer = await convert(event.data.book, event.data.target);
  } catch (error) {
    answer = { summary: { messages: outOfMemory } };
  }
  conversion = null;
  postMessage({ kind: "done", ...answer });
};
