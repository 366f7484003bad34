// The page: has a worker convert each book it is given and hands what comes back to the modules
// that keep and show it. All the converting is the worker's (worker.js, which the build bundles
// with the converter and hands the page as text); the page's modules are:
//   page.js         the conversion: its worker, its start, its end, cut short or not;
//   page_book.js    taking the book in: the picker, a drop, reading it for a worker that cannot;
//   page_store.js   where the PGN goes: the private file, Blob pieces, a file of the user's choice;
//   page_result.js  showing the result: status, bar, summary, preview;
//   page_explorer.js the explorer of the book converted, which the worker keeps for it;
//   protocol.js     every message between the page and the worker.
import workerSource from "varline:worker";
import { pgnName, readForWorker, watchForBooks } from "./page_book.js";
import { $ } from "./page_dom.js";
import { showExplorer } from "./page_explorer.js";
import {
  clearResult, setConversion, showDropped, showIdle, showProgress, showResult, showStarting, showStoring,
} from "./page_result.js";
import {
  claimPrivateFile, kept, offeredUrl, offerText, pickFile, releaseText, removePrivateFile, sweepLeftovers, watchSaving,
} from "./page_store.js";
import { failureText, toPage, toWorker } from "./protocol.js";

const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));

// The conversion under way or last done: { book (as page_book.js picked it), worker while it
// runs and while it keeps the book for the explorer, answered once its answer is in, explorer
// while it is shown, privateFile while it is the page's, startedAt }; null before the first.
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
  last.worker?.terminate();
  last.worker = null;
  if (last.privateFile) removePrivateFile(last.privateFile);
  last.privateFile = null;
}

// Converts `book`; its text goes to the file `target` when one was chosen, else it is kept for
// the download: in a private file where the browser grants one, else in Blob pieces.
async function convert(book, target = null) {
  endConversion();
  const conversion = { book, worker: null, answered: false, explorer: null, privateFile: null, startedAt: performance.now() };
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
  // Every book gets a worker of its own.
  const worker = new Worker(workerUrl);
  conversion.worker = worker;
  worker.onmessage = ({ data }) => {
    if (current !== conversion) return;
    if (data.kind === "read") readForWorker(worker, book.file, data);
    else if (data.kind === "progress") showProgress(book.file, data);
    else finished(conversion, data);
  };
  // An error the worker did not catch: its script failed, or the browser ended it. The page tells
  // it; it is no error of the page's own.
  worker.onerror = (event) => {
    event.preventDefault();
    if (current === conversion && !conversion.answered) finished(conversion, toPage.answer({ reason: `the converter failed (${event.message || "the browser gave no reason"})` }));
  };
  try {
    worker.postMessage(toWorker.convert({
      book: book.file, size: book.size, lastModified: book.lastModified, target,
      outputName: target ? target.name : pgnName(book.file.name), privateName: conversion.privateFile?.name ?? null,
    }));
  } catch (error) {
    finished(conversion, toPage.answer({ reason: `the page could not hand the book over (${failureText(error)})` }));
  }
}

// The worker's answer: the text stays, in its store, and a private file that holds nothing to
// offer goes at once. The worker keeps the book for the explorer when the page shows the book's
// summary; else it is done, and ending it gives back the book's memory.
async function finished(conversion, answer) {
  if (!conversion.worker || conversion.answered) return;  // an error event after the answer says no more
  conversion.answered = true;
  const letWorkerGo = () => {
    conversion.worker?.terminate();
    conversion.worker = null;
  };
  if (!answer.explorable) letWorkerGo();
  const { file } = conversion.book;
  try {
    const whole = answer.text !== null && (await kept(answer.text, answer.pieces, {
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
        name: pgnName(file.name).slice(0, -".pgn".length), games: answer.counts.games, outputName: pgnName(file.name),
        startText: whole && answer.text ? offeredUrl : null,
      });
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
// A page closed, reloaded or left ends its conversion at once and lets go of its text and its
// private file; one that comes back from the browser's cache starts afresh.
window.addEventListener("pagehide", () => {
  endConversion();
  showIdle();
});
sweepLeftovers();
