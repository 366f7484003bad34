// The page: takes a book from the file picker or a drop, has the worker convert it, and shows
// the result. All the converting is the worker's; this script only shows.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const GAMES_PREVIEWED = 6;

  const workerSource = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));
  let worker = null;
  let downloadUrl = null;
  let pgn = null;  // the last conversion's text: its name, size and pieces, for saving
  let book = null;
  let startedAt = 0;

  // The bar's shares of a conversion, as its parts take time (bench/page): reading the book into
  // the converter, the walk, which writes the text, and the browser storing the last of it.
  const READ_SHARE = 0.2;
  const FINISH_SHARE = 0.1;
  const WALK_SHARE = 1 - READ_SHARE - FINISH_SHARE;

  const number = (n) => Number(n).toLocaleString("en-US");
  const megabytes = (bytes) => `${number(Math.round(bytes / 1e6))} MB`;

  // The book's own name with .pgn: "gm2600.abk" gives "gm2600.pgn".
  function pgnName(name) {
    const dot = name.lastIndexOf(".");
    return (dot > 0 ? name.slice(0, dot) : name || "book") + ".pgn";
  }

  function setConversion(state) {
    document.body.dataset.conversion = state;
  }

  // Whether the browser kept the whole text, told once it has stored every piece, which it may
  // do a second or more after the walk. Chromium keeps large Blobs on disk, but only from a few
  // seconds after it starts: a PGN of more than a share of the machine's memory (about 500 MB on
  // 24 GB) converted sooner loses its last pieces, which their last bytes tell.
  async function kept(text, pieces, forBook) {
    const lastByte = (blob) => blob.slice(blob.size - 1).arrayBuffer();
    try {
      let bytes = 0;
      for (let stored = 0; stored < pieces.length; ++stored) {
        await lastByte(pieces[stored]);
        if (book !== forBook) return false;  // another book is converting: the bar is its own
        bytes += pieces[stored].size;
        $("progress").value = READ_SHARE + WALK_SHARE + (FINISH_SHARE * (stored + 1)) / pieces.length;
        $("status").textContent = `Finishing: the browser stores the PGN, ${megabytes(bytes)} of ${megabytes(text.size)}…`;
      }
      if (text.size > 0) await lastByte(text);
      return true;
    } catch (error) {
      return false;
    }
  }

  // Lets go of the last conversion's text, so that the browser can free it.
  function releaseText() {
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
    pgn = null;
  }

  // Ends the worker and with it everything the converter holds: the book, its memory.
  function endWorker() {
    if (worker) worker.terminate();
    worker = null;
  }

  // Converts `file`; its text goes to the file `target` when one was chosen, else it is kept
  // for the download.
  // Drops the last conversion, and one under way with its worker, and clears what it showed.
  function clearConversion() {
    endWorker();
    releaseText();
    $("messages").textContent = "";
    $("result").hidden = true;
    $("again").hidden = true;
    $("save-as").hidden = true;
  }

  function convert(file, target = null) {
    if (!file) return;
    // Every book gets a worker of its own.
    clearConversion();
    worker = new Worker(workerSource);
    worker.onmessage = (event) => (event.data.kind === "progress" ? showProgress(event.data) : showResult(event.data));
    worker.onerror = () => showResult({ summary: { messages: "" } });
    book = file;
    startedAt = performance.now();
    setConversion("running");
    $("status").textContent = `Reading ${file.name}…`;
    const progress = $("progress");
    progress.hidden = false;
    progress.removeAttribute("value");  // moving, until the worker says how far
    worker.postMessage({ book: file, target });
  }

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

  function showProgress({ phase, fraction, bytes }) {
    if (phase === "load") {
      $("progress").value = READ_SHARE * fraction;
      $("status").textContent = `Reading ${book.name}… ${Math.floor(100 * fraction)}%`;
    } else if (phase === "walk") {
      $("progress").value = READ_SHARE + WALK_SHARE * fraction;
      $("status").textContent = `Converting ${book.name}… ${megabytes(bytes)} of PGN written`;
    } else {
      $("progress").value = READ_SHARE + WALK_SHARE + FINISH_SHARE * fraction;
      $("status").textContent = `Finishing: the browser writes the last of ${megabytes(bytes)} to the file…`;
    }
  }

  async function showResult({ summary, text, pieces, written, preview }) {
    // The worker is done: ending it gives back the book's memory. The text stays, in the
    // browser's store.
    endWorker();
    const forBook = book;
    $("messages").textContent = summary.messages || "";
    if (!text && !written) {
      $("progress").hidden = true;
      // Nothing was written: there is no PGN to offer.
      $("status").textContent = `${book.name} was not converted.`;
      $("result").hidden = true;
      setConversion("done");
      return;
    }
    const complete = !summary.messages;
    if (written) {
      $("progress").hidden = true;
      $("status").textContent = complete
        ? `${book.name} converted into ${written}.`
        : `${book.name} was converted only in part: ${written} holds what was written before the stop.`;
      showSummary(summary, (performance.now() - startedAt) / 1000, preview);
      $("download").hidden = true;
      $("save").hidden = true;
      $("saved").textContent = "";
      return;
    }
    const whole = await kept(text, pieces, forBook);
    if (book !== forBook) return;  // another book was picked meanwhile
    const seconds = (performance.now() - startedAt) / 1000;
    $("progress").hidden = true;
    if (!whole) {
      $("status").textContent = `${book.name} was converted, but the browser could not keep all of its PGN, ` +
        "as happens in the first seconds after it starts. Convert it again.";
      $("again").hidden = false;
      setConversion("done");
      return;
    }
    pgn = { name: pgnName(book.name), pieces, size: text.size };
    downloadUrl = URL.createObjectURL(text);
    const link = $("download");
    link.href = downloadUrl;
    link.download = pgn.name;
    link.textContent = complete ? `Download ${link.download}` : `Download the partial ${link.download}`;
    link.hidden = false;
    $("save").hidden = !window.showSaveFilePicker;
    $("saved").textContent = "";
    $("status").textContent = complete
      ? `${book.name} converted.`
      : `${book.name} was converted only in part: the PGN holds what was written before the stop.`;
    showSummary(summary, seconds, preview);
  }

  // The facts of a conversion, its first moves and its first games.
  function showSummary(summary, seconds, preview) {
    const facts = [
      ["Games", number(summary.games)],
      ["Moves", number(summary.moves)],
      ["Bytes written", number(summary.bytes)],
      ["Time taken", seconds < 1 ? `${Math.round(seconds * 1000)} ms` : `${seconds.toFixed(2)} s`],
    ];
    $("summary").replaceChildren(...facts.map(([name, value]) => {
      const item = document.createElement("div");
      const term = document.createElement("dt");
      const detail = document.createElement("dd");
      term.textContent = name;
      detail.textContent = value;
      item.append(term, detail);
      return item;
    }));

    showFirstMoves(summary.firstMoves || [], summary.otherFirstMoves || 0);
    $("preview").textContent = firstGames(preview || "");
    $("result").hidden = false;
    setConversion("done");
  }

  // The most played first moves, as the worker ranks them, and how many more there are.
  function showFirstMoves(firstMoves, others) {
    const most = firstMoves.reduce((largest, m) => Math.max(largest, m.lines), 1);
    const items = firstMoves.map(({ move, lines }) => {
      const item = document.createElement("li");
      const name = document.createElement("span");
      const track = document.createElement("span");
      const bar = document.createElement("span");
      const count = document.createElement("span");
      name.className = "move";
      name.textContent = move;
      track.className = "track";
      bar.className = "bar";
      bar.style.width = `${(100 * lines) / most}%`;
      track.append(bar);
      count.className = "lines";
      count.textContent = number(lines);
      item.setAttribute("aria-label", `${move}: ${number(lines)} ${lines === 1 ? "line" : "lines"}`);
      item.append(name, track, count);
      return item;
    });
    if (others > 0) {
      const more = document.createElement("li");
      more.textContent = `and ${number(others)} more ${others === 1 ? "first move" : "first moves"}`;
      items.push(more);
    }
    $("first-moves").replaceChildren(...items);
    $("first-moves-part").hidden = items.length === 0;
  }

  // The preview's text up to the end of its first few games.
  function firstGames(text) {
    let at = 0;
    for (let game = 0; game < GAMES_PREVIEWED; ++game) {
      const next = text.indexOf("[Event ", at + 1);
      if (next < 0) return text;
      at = next;
    }
    return text.slice(0, at);
  }

  // A file the user picks to write the PGN to; null when they chose none.
  async function pickFile(suggestedName) {
    try {
      return await window.showSaveFilePicker({
        suggestedName,
        types: [{ description: "PGN file", accept: { "application/vnd.chess-pgn": [".pgn"] } }],
      });
    } catch (error) {
      return null;
    }
  }

  // Where the browser lets the page write a file the user picks (Chromium and Edge, from disk
  // too), a finished conversion goes there piece by piece, straight from the browser's store.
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
      $("saved").textContent = `${handle.name} could not be saved: ${error.message || error}`;
    }
  });

  $("again").addEventListener("click", () => convert(book));

  // A page closed or left lets go of its text at once.
  window.addEventListener("pagehide", clearConversion);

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
})();
