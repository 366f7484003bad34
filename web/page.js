// The page: has a worker convert each book it is given and hands what comes back to the modules
// that keep and show it. All the converting is the worker's (worker.js, which the build bundles
// with the converter and hands the page as text); the page's modules are:
//   page.js          the conversion: its worker, its start, its end, cut short or not;
//   page_worker.js   the page's end of a worker: its requests, and its messages to whoever asked;
//   page_watch.js    hearing from the worker while it converts: one the browser ended is noticed;
//   page_book.js     taking the book in: the picker, a drop, reading it for a worker that cannot;
//   page_files.js    the private files the PGN goes to and their locks, a file the user picks;
//   page_offer.js    the text offered: the download, "Save to a file…";
//   page_result.js   showing the result: status, bar, summary, preview;
//   page_explorer.js the explorer of the book converted, which the worker keeps for it, on
//     explorer.js          the explorer: its input wired to its state and its view;
//     explorer_state.js    what it shows: the line walked, the position asked for, the download;
//     explorer_skeleton.js its elements, built once;
//     explorer_input.js    what the user does: clicks, drags, keys, the typed line;
//     explorer_view.js     drawing a state: the moves, the line, the messages, the download;
//     board.js           the positions the book's moves give: rules, placement, words;
//     board_drawing.js   a position drawn as SVG;
//   page_dom.js      the page's elements by id;  numbers.js  numbers as the page writes them;
//   page_focus.js    the keyboard's focus shown where the browser shows none;
//   book_bytes.js    a range of the book's bytes, read here and in the worker;
//   protocol.js      every message between the page and the worker.
// The worker's own are worker.js and worker_store.js, where it puts the text.
import workerScript from "varline:worker";
import { pgnName, readForWorker, sincePicked, watchForBooks } from "./page_book.js";
import { $ } from "./page_dom.js";
import { showExplorer } from "./page_explorer.js";
import { showKeyboardFocus } from "./page_focus.js";
import { claimPrivateFile, kept, pickFile, removePrivateFile, sweepLeftovers } from "./page_files.js";
import { offerPolyglot, offerText, releaseText, watchPolyglot, watchSaving } from "./page_offer.js";
import {
  clearResult,
  setConversion,
  showDropped,
  showIdle,
  showProgress,
  showResult,
  showStarting,
  showStoring,
} from "./page_result.js";
import { WorkerFailure, startWorker } from "./page_worker.js";
import { failureText, toPage, toWorker } from "./protocol.js";

const workerUrl = URL.createObjectURL(new Blob([workerScript], { type: "text/javascript" }));

// The conversion under way or last done: { book (as page_book.js picked it), worker (page_worker.js)
// while it runs and while it keeps the book for the explorer, converting until its answer is in,
// explorer while it is shown, privateFile while it is the page's, startedAt }; null before the first.
let current = null;
// A book waiting for the user to say where its PGN goes.
let waiting = null;

// Ends the current conversion: a worker still converting, or keeping the book for the explorer,
// is ended at once, which stops every write, and its memory goes with it; the text it made, or
// was making, is let go of, and its private files (the conversion's, the explorer's) removed
// once the browser lets them go.
function endConversion() {
  const last = current;
  current = null;
  waiting = null;
  releaseText();
  clearResult();
  if (!last) return;
  last.explorer?.end();
  last.explorer = null;
  last.worker?.end();
  last.worker = null;
  if (last.privateFile) removePrivateFile(last.privateFile);
  last.privateFile = null;
}

// Converts `book`; its text goes to the file `target` when one was chosen, else it is kept for
// the download: in a private file where the browser grants one, else in Blob pieces.
async function convert(book, target = null) {
  endConversion();
  const conversion = {
    book,
    worker: null,
    converting: true,
    explorer: null,
    privateFile: null,
    startedAt: performance.now(),
  };
  current = conversion;
  setConversion("running");
  showStarting(book.file);
  if (!target) {
    const privateFile = await claimPrivateFile();
    if (current !== conversion) {
      // another book was picked meanwhile
      if (privateFile) removePrivateFile(privateFile);
      return;
    }
    conversion.privateFile = privateFile;
  }
  // Every book gets a worker of its own, which ends with the conversion: no message of it
  // comes after.
  const worker = startWorker(workerUrl, {
    read: (range) => readForWorker(worker, book.file, range),
    progress: (done) => showProgress(book.file, done),
  });
  conversion.worker = worker;
  let answer;
  try {
    answer = await worker.ask((asked) =>
      toWorker.convert(asked, {
        book: book.file,
        size: book.size,
        lastModified: book.lastModified,
        target,
        outputName: target ? target.name : pgnName(book.file.name),
        privateName: conversion.privateFile?.name ?? null,
      }),
    );
  } catch (error) {
    // The worker failed (its error told as it is), or went without a word, or the browser could
    // not hand it the book.
    answer =
      error instanceof WorkerFailure
        ? toPage.answer({ reason: error.message, vanished: error.vanished })
        : toPage.answer({ reason: `the page could not hand the book over (${failureText(error)})` });
  }
  conversion.converting = false;
  if (current === conversion) finished(conversion, answer);
}

// The worker's answer: the text stays, in its store, and a private file that holds nothing to
// offer goes at once. The worker keeps the book for the explorer when the page shows the book's
// summary; else it is done, and ending it gives back the book's memory.
async function finished(conversion, answer) {
  const letWorkerGo = () => {
    conversion.worker?.end();
    conversion.worker = null;
  };
  if (!answer.explorable) letWorkerGo();
  const { file } = conversion.book;
  try {
    if (answer.unread) answer.reason = await sincePicked(conversion.book, answer.unread.change, answer.reason);
    const whole =
      answer.text !== null &&
      (await kept(answer.text, answer.pieces, {
        wanted: () => current === conversion,
        stored: (bytes, fraction) => showStoring(bytes, answer.text.size, fraction),
      }));
    if (current !== conversion) return;
    if (conversion.privateFile && !(whole && answer.store === "private")) {
      removePrivateFile(conversion.privateFile);
      conversion.privateFile = null;
    }
    if (whole) offerText(answer.text, answer.pieces, pgnName(file.name), !answer.messages);
    const summarized = showResult(file, answer, whole, (performance.now() - conversion.startedAt) / 1000);
    if (summarized && conversion.worker) {
      conversion.explorer = showExplorer(conversion.worker, {
        name: pgnName(file.name).slice(0, -".pgn".length),
        games: answer.counts.games,
        outputName: pgnName(file.name),
        startText: whole ? answer.text : null,
      });
      const { worker } = conversion;
      offerPolyglot((name) => worker.ask((asked) => toWorker.polyglot(asked, name)), pgnName(file.name));
    } else letWorkerGo();
  } catch (error) {
    if (current !== conversion) return;
    letWorkerGo();
    showResult(file, toPage.answer({ reason: `the page failed (${failureText(error)})` }), false, 0);
  }
}

// A book picked or dropped: converted at once, or, to go straight to a file, once the user has
// said where (the browser asks only in answer to a click).
function take(book, dropped) {
  if (!$("to-file").checked) convert(book);
  else {
    endConversion();
    waiting = book;
    $("status").textContent = `Choose where ${pgnName(book.file.name)} goes.`;
    $("save-as").textContent = `Save ${pgnName(book.file.name)} as…`;
    $("save-as").hidden = false;
  }
  if (dropped > 1) showDropped(dropped, book.file);
}

$("save-as").addEventListener("click", async () => {
  const book = waiting;
  const target = await pickFile(pgnName(book.file.name));
  if (target && waiting === book) convert(book, target);
});
$("again").addEventListener("click", () => current && convert(current.book));
$("straight").hidden = !window.showSaveFilePicker;

watchForBooks(take);
watchSaving();
watchPolyglot();
showKeyboardFocus();
// A page closed, reloaded or left ends its conversion at once and lets go of its text and its
// private file; one that comes back from the browser's cache starts afresh. A closing page has
// no time to wait for the browser to end its worker and free the private file the worker writes,
// nor to try the removal again: so a worker writing one (the conversion's, or the games under a
// position the explorer asked for) is told to empty, close and remove it,
// and the page gives it a moment to do so (the worker answers between two pieces) before it ends
// it and asks for the removal itself.
const CLOSING_GRACE_MS = 250;
function leave() {
  const writing = current?.converting ? current.privateFile : current?.explorer?.writesPrivateFile();
  if (current?.worker && writing) {
    current.worker.tell(toWorker.stop());
    // A page that is going runs no more timers: the moment is waited out here.
    for (const until = performance.now() + CLOSING_GRACE_MS; performance.now() < until;);
  }
  endConversion();
  showIdle();
}
// Firefox's worker, told at pagehide, does nothing more, so the page starts going at
// beforeunload (it never asks to stay, so the page does go); pagehide serves a page that goes
// without it, and one that comes back from the cache starts afresh.
window.addEventListener("beforeunload", leave);
window.addEventListener("pagehide", leave);
sweepLeftovers();
