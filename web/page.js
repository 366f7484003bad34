// The page: has the worker convert each book it is given and hands what comes back to the parts
// that keep and show it. All the converting is the worker's; the page's scripts, inlined one after
// the other into one scope, are:
//   page.js         the conversion: its worker, its start, its end;
//   page_book.js    taking the book in: the picker, a drop, reading it for a worker that cannot;
//   page_store.js   where the PGN goes: the private file, Blob pieces, a file of the user's choice;
//   page_result.js  showing the result: status, bar, summary, first moves, preview.
const $ = (id) => document.getElementById(id);

const workerSource = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));
let worker = null;
let book = null;  // the book converting or last converted
let startedAt = 0;

function setConversion(state) {
  document.body.dataset.conversion = state;
}

// Ends the worker and with it everything the converter holds: the book, its memory.
function endWorker() {
  if (worker) worker.terminate();
  worker = null;
}

// Drops the last conversion, and one under way with its worker, and clears what it showed.
function clearConversion() {
  endWorker();
  releaseText();
  clearResult();
}

// Converts `file`; its text goes to the file `target` when one was chosen, else it is kept for
// the download: in a private file where the browser grants one, else in Blob pieces.
async function convert(file, target = null) {
  if (!file) return;
  clearConversion();
  book = file;
  startedAt = performance.now();
  setConversion("running");
  showStarting(file);
  const privateName = target ? null : await claimPrivateFile(file);
  if (book !== file) return;  // another book was picked meanwhile
  // Every book gets a worker of its own.
  const converting = new Worker(workerSource);
  worker = converting;
  converting.onmessage = ({ data }) => {
    if (data.kind === "read") readForWorker(converting, file, data);
    else if (data.kind === "progress") showProgress(data);
    else finished(data);
  };
  converting.onerror = () => finished({ summary: { messages: "" } });
  converting.postMessage({ book: file, target, privateName });
}

// The worker's answer: the worker is done, and ending it gives back the book's memory; the text
// stays, in its store.
async function finished(answer) {
  endWorker();
  const forBook = book;
  const whole = answer.text ? await kept(answer.text, answer.pieces, forBook) : false;
  if (book !== forBook) return;  // another book was picked meanwhile
  if (whole) offerText(answer.text, answer.pieces, pgnName(book.name), !answer.summary.messages);
  showResult(answer, whole, (performance.now() - startedAt) / 1000);
}

$("again").addEventListener("click", () => convert(book));

// A page closed or left lets go of its text at once, and of its private file.
window.addEventListener("pagehide", clearConversion);
