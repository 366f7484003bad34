// Taking the book in: from the file picker or a drop anywhere on the page, converted at once or,
// to go straight to a file, once the user has said where; and reading it for a worker that
// cannot read the File itself.

// A book picked or dropped: converted at once, or, to go straight to a file, once the user has
// said where (the browser asks only in answer to a click).
let waiting = null;
function take(file) {
  if (!file) return;
  if (!$("to-file").checked) {
    convert(file);
    return;
  }
  clearConversion();
  waiting = file;
  $("status").textContent = `Choose where ${pgnName(file.name)} goes.`;
  $("save-as").textContent = `Save ${pgnName(file.name)} as…`;
  $("save-as").hidden = false;
}

$("save-as").addEventListener("click", async () => {
  const target = await pickFile(pgnName(waiting.name));
  if (target) convert(waiting, target);
});

$("straight").hidden = !window.showSaveFilePicker;

$("book").addEventListener("change", (event) => {
  take(event.target.files[0]);
  event.target.value = "";  // the same file picked again converts again
});

// A book dropped anywhere on the page.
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
  if (event.dataTransfer.files.length) take(event.dataTransfer.files[0]);
});

// The bytes [at, end) of `file` for `reader`, a worker that asked for them because it cannot
// read the File itself (WebKit, a page opened from disk). The piece moves to the worker without
// a copy; the worker asks for a few at a time, so that the page holds a bounded part of the book.
function readForWorker(reader, file, { at, end }) {
  file.slice(at, end).arrayBuffer().then(
    (piece) => reader.postMessage({ kind: "piece", at, piece }, [piece]),
    (error) => reader.postMessage({ kind: "piece", at, failure: { name: error.name, message: error.message } }));
}
