// The browser test: varline.html opened in one browser engine from disk and from a web server
// on this machine, driven as a person would, its results checked against the command line's own.
//
//   node page_test.mjs ENGINE PAGE VARLINE SOURCE_DIR OUTPUT_DIR [FEATURES]
//
// ENGINE is chromium, firefox or webkit; PAGE the built varline.html, VARLINE the built
// command-line tool, OUTPUT_DIR where the screenshots go; FEATURES WebKit's runtime features
// for MiniBrowser's --features (e.g. +FileSystem,+StorageAPI). Exits 77 (skipped) when the page
// was not built, or the browser, its driver or the test's packages are not installed.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { START_PLACEMENT } from "../board.js";
import { PIECE_SIZE } from "../protocol.js";
import { accessibilityViolations, answerSaveDialogs, launch, readStoredFile, servePage } from "./browsers.mjs";
import { commandLine, polyglotCommandLine } from "./command_line.mjs";

const [engine, pageArg, varlineArg, sourceArg, outputArg, features = null] = process.argv.slice(2);
const SKIPPED = 77;
if (!pageArg || !fs.existsSync(pageArg)) {
  console.log(`the page was not built (${pageArg || "no VARLINE_PAGE"}; Emscripten's em++ is needed): skipped`);
  process.exit(SKIPPED);
}
const [pagePath, varline, sourceDir, outputDir] = [pageArg, varlineArg, sourceArg, outputArg].map((arg) =>
  path.resolve(arg),
);
// The name screenshots carry: the engine, and the features asked for.
const shotName = features
  ? `${engine}-${features
      .replace(/[^A-Za-z]+/g, "-")
      .replace(/^-|-$/g, "")
      .toLowerCase()}`
  : engine;

// Where each engine keeps the PGN it converts (the page says so in data-pgn-store): in the
// origin-private file system where the browser grants the page a file it writes at once
// ("private"), else as Blob pieces ("pieces"). Chromium grants it only to a served page;
// WebKitGTK never does, not even with its file system features on, in a session it automates.
const EXPECTED_STORE = {
  chromium: { disk: "pieces", served: "private" },
  firefox: { disk: "private", served: "private" },
  webkit: { disk: "pieces", served: "pieces" },
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), `varline-page-${shotName}-`));
const failures = [];
const startedAt = Date.now();
// Each check with the seconds since the start, so that a slow step shows in the log.
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log(`${condition ? "ok  " : "FAIL"} ${((Date.now() - startedAt) / 1000).toFixed(1).padStart(5)} s  ${what}`);
}

// A book built byte by byte: entries of 28 bytes, links little-endian at offsets 20 and 24.
function book(entries, count) {
  const bytes = Buffer.alloc(28 * count);
  for (const [index, from, to, firstChild, nextSibling] of entries) {
    bytes[28 * index] = from;
    bytes[28 * index + 1] = to;
    bytes.writeInt32LE(firstChild, 28 * index + 20);
    bytes.writeInt32LE(nextSibling, 28 * index + 24);
  }
  return bytes;
}
const E2 = 12,
  E4 = 28,
  E7 = 52,
  E5 = 36;

// A book of a long line whose last move has `alternatives` answers, each a game that repeats
// the line: a small book that makes a large PGN.
function longLine(shared, alternatives) {
  const entries = [];
  for (let ply = 0; ply < shared; ++ply) entries.push([900 + ply, ply % 64, (ply + 9) % 64, 901 + ply, -1]);
  for (let i = 0; i < alternatives; ++i)
    entries.push([900 + shared + i, i % 64, (i + 3) % 64, -1, i + 1 < alternatives ? 901 + shared + i : -1]);
  return book(entries, 900 + shared + alternatives);
}

// The books every engine converts through the file picker, one after the other on the same
// page, each with the message the page must show (the command line's, as `cli` checks it);
// `offered` false where no PGN may be offered, else the download equals the command line's
// out.pgn and is named after the book; `more(shown, origin, barSteps)` what else to check.
const BOOKS = [
  {
    name: "sample",
    path: path.join(sourceDir, "data", "sample.abk"),
    cli: "",
    more: async (shown, origin, steps, session) => {
      check(shown.text?.equals(samplePgn), `from ${origin}, the sample's PGN equals data/sample.pgn byte for byte`);
      check(/Games\s+1,165/.test(shown.summary), `from ${origin}, the summary counts the sample's 1,165 games`);
      await exploreSample(session, origin);
      await polyglotBook(session, origin, path.join(sourceDir, "data", "sample.abk"));
      checkStore(shown, origin);
      if (origin === "disk") lightBackground = await lookAt(session, "light");
    },
  },
  // The root's answer lies past the book's end: the command line's message and partial text.
  {
    name: "broken",
    bytes: () => book([[900, E2, E4, 5000000, -1]], 901),
    cli: "Error: out of file\n",
    shot: "partial",
  },
  {
    name: "looping",
    bytes: () =>
      book(
        [
          [900, E2, E4, 901, -1],
          [901, E7, E5, 900, -1],
        ],
        902,
      ),
    cli: "Error: loop in book at entry 900\n",
  },
  { name: "sample again", path: path.join(sourceDir, "data", "sample.abk"), cli: "" },
  // A large book: the bar moves while it converts.
  {
    name: "bushy",
    cli: "",
    watchBar: true,
    bytes: () => {
      const lines = 400000;
      const entries = [];
      for (let i = 0; i < lines; ++i)
        entries.push(
          [900 + 2 * i, i % 64, (i + 9) % 64, 901 + 2 * i, i + 1 < lines ? 902 + 2 * i : -1],
          [901 + 2 * i, E7, E5, -1, -1],
        );
      return book(entries, 900 + 2 * lines);
    },
    more: (shown, origin, steps) =>
      check(steps >= 2, `from ${origin}, the progress bar moves on a large book (${steps} steps seen)`),
  },
  // The worker hands the text on a piece at a time: a PGN of several pieces (of 32 MiB).
  {
    name: "long-line",
    bytes: () => longLine(400, 50000),
    cli: "",
    settled: true,
    more: (shown, origin) =>
      check(
        shown.text?.length > 3 * PIECE_SIZE,
        `from ${origin}, a PGN of several pieces (${shown.text?.length} bytes)`,
      ),
  },
  // Past 2 GiB, more than the browser's heap gives in one block: the converter's memory holds it
  // all the same, up to its 4 GiB, and the page says what the command line says.
  // Its explorer too, which has the room to count its lines.
  {
    name: "past-2-gib",
    size: 2049 * 2 ** 20,
    cli: "Error: loop in book at entry 0\n",
    more: async (shown, origin, steps, session) => {
      // Shown with the summary, as the conversion is done, or not at all; once shown, it starts
      // or fails.
      const explorer = () =>
        !document.getElementById("explorer-part").hidden && document.getElementById("explorer").dataset.state;
      await session.waitFor(
        () =>
          document.getElementById("explorer-part").hidden ||
          ["ready", "failed"].includes(document.getElementById("explorer").dataset.state),
        { timeout: 30000 },
      );
      const state = await session.evaluate(explorer);
      check(state === "ready", `from ${origin}, past-2-gib: the explorer shows its start (${state || "not shown"})`);
    },
  },
  // Within 4 GiB, but leaving the walk no room beside it: the memory message, not the build's.
  { name: "nearly-4-gib", size: 4095 * 2 ** 20, page: "Not enough memory to load nearly-4-gib.abk\n", offered: false },
  // Larger than any browser can hold: the memory message, and nothing to download.
  { name: "huge", size: 5 * 1024 * 1024 * 1024, page: "Not enough memory to load huge.abk\n", offered: false },
];
for (const entry of BOOKS) {
  if (!entry.path) {
    entry.path = path.join(work, `${entry.name}.abk`);
    if (entry.size) {
      fs.writeFileSync(entry.path, "");
      fs.truncateSync(entry.path, entry.size);
    } else fs.writeFileSync(entry.path, entry.bytes());
  }
  if (entry.cli !== undefined) Object.assign(entry, commandLine(varline, entry.path, work));
}
const sampleBook = BOOKS[0].path;
const samplePgn = fs.readFileSync(path.join(sourceDir, "data", "sample.pgn"));
const golden = path.join(sourceDir, "tests", "golden");
// A book that converts for several seconds (1.4 GB of PGN), to be cut short.
const slowBook = path.join(work, "slow.abk");
fs.writeFileSync(slowBook, longLine(400, 600000));

// What the page shows and offers now.
function shownNow(session) {
  return session.evaluate(() => ({
    messages: document.getElementById("messages").textContent,
    offered: !document.getElementById("result").hidden && !document.getElementById("download").hidden,
    summary: document.getElementById("summary").innerText,
    status: document.getElementById("status").textContent,
    dropped: document.getElementById("dropped").hidden ? "" : document.getElementById("dropped").textContent,
    preview: document.getElementById("preview").textContent,
    store: document.body.dataset.pgnStore ?? null,
    bookRead: document.body.dataset.bookRead ?? null,
  }));
}

const finishedConverting = () => document.body.dataset.conversion === "done";

// Converts a book through the file picker; gives what the page shows and offers, and the
// bytes of the download when one is offered.
async function convert(session, bookPath) {
  await session.pick(bookPath);
  await session.waitFor(
    () => document.body.dataset.conversion === "running" || document.body.dataset.conversion === "done",
  );
  await session.waitFor(finishedConverting);
  return withDownload(session, await shownNow(session));
}

async function withDownload(session, shown) {
  shown.text = null;
  if (shown.offered) {
    const saved = await session.download("#download");
    shown.savedAs = saved && path.basename(saved);
    shown.text = saved && fs.readFileSync(saved);
  }
  return shown;
}

// The book as a Polyglot book: the download, made in the worker by the command line's code, is
// varline-polyglot's BOOK.bin byte for byte, named after the book.
async function polyglotBook(session, origin, bookPath) {
  const expected = polyglotCommandLine(varline, bookPath, work);
  check(expected.bytes !== null, `varline-polyglot writes ${path.basename(bookPath)}'s Polyglot book`);
  const saved = await session.download("[data-polyglot]");
  const named = `${path.basename(bookPath, ".abk")}.bin`;
  check(saved && path.basename(saved) === named, `from ${origin}, the Polyglot book is named ${named} (${saved})`);
  check(
    saved && expected.bytes && fs.readFileSync(saved).equals(expected.bytes),
    `from ${origin}, the Polyglot book equals varline-polyglot's BOOK.bin byte for byte`,
  );
  const state = await session.evaluate(() => ({
    said: document.getElementById("polyglot-said").textContent,
    state: document.querySelector("[data-polyglot]").dataset.polyglot,
  }));
  check(state.state === "ready", `from ${origin}, the Polyglot book's link is ready (${state.state}: ${state.said})`);
}

// The explorer after a conversion of the sample: it shows the book's first moves, with the
// lines through each, and a click plays one. (web/test/explorer_test.mjs drives it through.)
async function exploreSample(session, origin) {
  const ready = () => document.getElementById("explorer").dataset.state === "ready";
  await session.waitFor(ready);
  const start = await session.evaluate(() => ({
    shown: !document.getElementById("explorer-part").hidden,
    moves: [...document.querySelectorAll("#explorer [data-move]")].map((button) => [
      button.dataset.move,
      Number(button.dataset.lines),
    ]),
    games: document.querySelector("#explorer [data-games]")?.dataset.games,
  }));
  const lines = start.moves.reduce((sum, [, count]) => sum + count, 0);
  check(
    start.shown && start.moves.length > 1 && lines === 1165 && start.games === "1165",
    `from ${origin}, the explorer shows the sample's first moves, their lines adding up to its 1,165 games (${start.moves.map((m) => m.join(" ")).join(", ")})`,
  );
  const [move, through] = start.moves[0] ?? [];
  await session.click(`#explorer [data-move="${move}"]`);
  await session.waitFor(ready);
  const played = await session.evaluate(() => ({
    movetext: document.querySelector("#explorer .explorer-movetext").dataset.movetext,
    fen: document.querySelector("#explorer [data-fen]")?.dataset.fen,
    games: document.querySelector("#explorer [data-games]").dataset.games,
    answers: document.querySelectorAll("#explorer [data-move]").length,
  }));
  check(
    played.movetext === `1.${move}` &&
      played.games === String(through) &&
      played.answers > 0 &&
      played.fen !== START_PLACEMENT,
    `from ${origin}, a click on ${move} plays it: ${JSON.stringify(played)}`,
  );
}

// Who reads the book (data-book-read): the worker, save in WebKit from disk, which refuses the
// worker the File, and the page reads it for the worker.
const EXPECTED_READER = {
  chromium: { disk: "worker", served: "worker" },
  firefox: { disk: "worker", served: "worker" },
  webkit: { disk: "page", served: "worker" },
};

let lightBackground = null;
function checkStore(shown, origin) {
  const expected = EXPECTED_STORE[engine][origin];
  check(
    shown.store === expected,
    `from ${origin}, the page keeps the PGN as "${expected}" (data-pgn-store: ${shown.store})`,
  );
  const reader = EXPECTED_READER[engine][origin];
  check(shown.bookRead === reader, `from ${origin}, the book is read by the ${reader} (${shown.bookRead})`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A screenshot once the page has been painted: WebKit's first ones, just after the page opens,
// may otherwise come out blank.
async function shoot(session, name) {
  await session.evaluate(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
  await sleep(300);
  await session.screenshot(path.join(outputDir, `page-${shotName}-${name}.png`));
}

// The page's colour scheme and its checks by axe-core, with screenshots at a desktop's width and
// a phone's.
async function lookAt(session, scheme) {
  const dark = await session.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);
  check(dark === (scheme === "dark"), `the page sees the ${scheme} colour scheme`);
  const violations = await accessibilityViolations(session);
  check(
    violations.length === 0,
    `axe-core finds nothing in the ${scheme} scheme (${violations.join(" | ") || "none"})`,
  );
  await session.screenshot(path.join(outputDir, `page-${shotName}-desktop-${scheme}.png`), { fullPage: true });
  await session.setViewport(390, 844, 2);
  const width = await session.evaluate(() => window.innerWidth);
  if (width !== 390)
    console.log(`the phone's screenshot is ${width} px wide, the narrowest this browser's window gets`);
  await session.screenshot(path.join(outputDir, `page-${shotName}-phone-${scheme}.png`));
  await session.setViewport(1000, 900);
  // How light the page's background is, 0 to 255.
  return session.evaluate(() => {
    const [r, g, b] = getComputedStyle(document.documentElement).backgroundColor.match(/\d+/g).map(Number);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  });
}

// Every block of the test, on the page opened at `url` (from `origin`: disk or served); a block
// that cannot go on fails its own checks, not the other blocks'.
async function testPage(session, origin, url) {
  await session.open(url);
  const blocks = [
    ["the keyboard", keyboard],
    ["the books", everyBook],
    ["the focus after a download", focusAfterDownload],
    ["a drop", drops],
    ["saving", saving],
    ["a full private file", fullPrivateFile],
    ["a lost PGN", lostPieces],
    ["cut short", cutShort],
    ["a changed book", changedBook],
    ["a failing worker", failingWorker],
    ["a vanishing worker", vanishingWorker],
    ["a collection while reading", collectedWhileReading],
  ];
  for (const [name, block] of blocks) {
    try {
      await block(session, origin, url);
    } catch (error) {
      check(false, `from ${origin}, ${name} could be driven to the end: ${error.stack || error}`);
      await session.open(url).catch(() => {});
    }
  }
  const asked = (await session.takeRequests()).filter((request) => request !== url && !/^(blob|data):/.test(request));
  check(
    asked.length === 0,
    `from ${origin}, the page asks for nothing but itself (${asked.join(" ") || "nothing else"})`,
  );
}

async function keyboard(session, origin) {
  check(
    await session.evaluate(() => Array.isArray(window.varlineProblems)),
    `from ${origin}, the page's own record of errors is kept`,
  );
  if (features) {
    // With the file system features on, the page is offered a private file system, which the
    // browser may still refuse as the page asks: the page must then keep the PGN as pieces.
    const offered = await session.evaluate(async () => {
      if (typeof navigator.storage?.getDirectory !== "function") return null;
      return navigator.storage.getDirectory().then(
        () => "granted",
        (error) => `refused: ${error.name}`,
      );
    });
    check(offered !== null, `from ${origin}, ${features} offers the page a private file system (${offered})`);
  }
  check(
    (await session.evaluate(() => document.querySelectorAll('input[type="file"]').length)) === 1,
    `from ${origin}, the page has exactly one file input`,
  );
  await session.pressTab();
  check(
    await session.evaluate(() => document.activeElement.id === "book"),
    `from ${origin}, the first Tab reaches the file picker`,
  );
  // After a click of the mouse, the keyboard's focus on the picker still shows (Firefox then
  // stops counting a file input's focus as visible).
  await session.click("h1");
  await session.pressTab();
  const ring = await session.evaluate(() => ({
    focused: document.activeElement.id,
    outline: getComputedStyle(document.querySelector('label[for="book"]')).outlineStyle,
    matches: document.activeElement.matches(":focus"),
    page: document.hasFocus(),
  }));
  // A Tab that reached the page is the keyboard's: the ring shows where it left the focus, also
  // in a tab that does not have the window's focus (Firefox's new tab after one was closed),
  // where the browser matches no :focus.
  check(
    ring.focused === "book" && ring.outline !== "none",
    `from ${origin}, after a mouse click the picker's focus shows as a ring (${ring.focused}: ${ring.outline}; :focus ${ring.matches}, the page has focus: ${ring.page})`,
  );
  if (origin === "disk") await shoot(session, "focus");
}

// Download clicked with the mouse, the page reloaded, Tab: the picker has the focus and shows it
// (Firefox, whose download took the window's focus, matched no :focus there and showed no ring).
async function focusAfterDownload(session, origin, url) {
  await convert(session, sampleBook);
  await session.open(url);
  await session.pressTab();
  const ring = await session.evaluate(() => ({
    focused: document.activeElement.id,
    outline: getComputedStyle(document.querySelector('label[for="book"]')).outlineStyle,
    matches: document.activeElement.matches(":focus"),
  }));
  check(
    ring.focused === "book" && ring.outline !== "none",
    `from ${origin}, after Download clicked, a reload and Tab, the picker's focus shows as a ring (${ring.focused}: ${ring.outline}; :focus ${ring.matches})`,
  );
  if (origin === "disk") await shoot(session, "focus-reloaded");
}

// The table of books, converted one after the other on the same page.
async function everyBook(session, origin) {
  for (const entry of BOOKS) {
    if (entry.settled) {
      // Chromium keeps Blobs on disk only from a few seconds after it starts; on a machine of
      // little memory a PGN of several pieces would not fit in what it keeps in memory before that.
      await sleep(Math.max(0, 5000 - (Date.now() - session.launchedAt)));
    }
    if (entry.watchBar) {
      await session.evaluate(() => {
        window.progressSeen = new Set();
        new MutationObserver(() => window.progressSeen.add(document.getElementById("progress").value)).observe(
          document.getElementById("progress"),
          { attributes: true, attributeFilter: ["value"] },
        );
      });
    }
    const shown = await convert(session, entry.path);
    const steps = entry.watchBar
      ? await session.evaluate(() => [...window.progressSeen].filter((value) => value > 0 && value < 1).length)
      : 0;
    const what = `from ${origin}, ${entry.name}`;
    if (entry.cli !== undefined)
      check(
        entry.messages === entry.cli,
        `the command line's message for ${entry.name} (${JSON.stringify(entry.messages)})`,
      );
    const messages = entry.page ?? entry.messages;
    check(
      shown.messages === messages,
      `${what}: the page shows ${JSON.stringify(messages)} (${JSON.stringify(shown.messages)})`,
    );
    if (entry.offered === false) {
      check(!shown.offered, `${what}: nothing to download`);
    } else {
      check(
        shown.text !== null && entry.text !== null && shown.text.equals(entry.text),
        `${what}: the download equals the command line's out.pgn`,
      );
      const named = `${path.basename(entry.path, ".abk")}.pgn`;
      check(shown.savedAs === named, `${what}: the download is named ${named} (${shown.savedAs})`);
    }
    await entry.more?.(shown, origin, steps, session);
    if (entry.shot && origin === "disk") await shoot(session, entry.shot);
  }
}

// Books dropped anywhere on the page convert as one picked; of more than one, the first, and the
// page says so.
async function drops(session, origin) {
  const example = [...fs.readFileSync(path.join(golden, "example.abk"))];
  const expected = fs.readFileSync(path.join(golden, "example.pgn"), "latin1");
  for (const count of [1, 3]) {
    await session.evaluate(
      (bytes, count) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], "example.abk"));
        for (let more = 1; more < count; ++more)
          transfer.items.add(new File([new Uint8Array(bytes)], `other-${more}.abk`));
        document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
      },
      example,
      count,
    );
    await session.waitFor(
      () =>
        document.body.dataset.conversion === "done" &&
        document.getElementById("status").textContent.includes("example"),
    );
    const shown = await shownNow(session);
    check(
      shown.preview === expected,
      `from ${origin}, ${count} book${count > 1 ? "s" : ""} dropped on the page: the first converts`,
    );
    check(
      count === 1
        ? shown.dropped === ""
        : /^3 files were dropped; only the first, example\.abk, is converted\./.test(shown.dropped),
      `from ${origin}, ${count} dropped: ${count === 1 ? "no word on others" : "a word that only the first converts"} (${shown.dropped})`,
    );
    if (count > 1 && origin === "disk") await shoot(session, "dropped");
  }
}

// Saving to a file the user picks, where the browser lets a page do so: the dialog answers with
// a file of the page's own store, which a served page has, and the saved text is read back.
async function saving(session, origin) {
  await convert(session, sampleBook);
  const picker = await session.evaluate(() => Boolean(window.showSaveFilePicker));
  const offers = await session.evaluate(() => ({
    save: !document.getElementById("save").hidden,
    straight: !document.getElementById("straight").hidden,
  }));
  check(
    offers.save === picker && offers.straight === picker,
    `from ${origin}, saving to a file is offered only where the browser can (${picker ? "can" : "cannot"})`,
  );
  if (!picker || origin !== "served") return;
  await session.evaluate(answerSaveDialogs);
  await session.click("#save");
  await session.waitFor(() => /^Saved|could not/.test(document.getElementById("saved").textContent));
  const storedFile = async (name) => Buffer.from(await session.evaluate(readStoredFile, name));
  const savedShown = await session.evaluate(() => document.getElementById("saved").textContent);
  check((await storedFile("sample.pgn")).equals(samplePgn), `the file saved equals data/sample.pgn (${savedShown})`);
  // Straight to a file: the book picked, then where its PGN goes, and the file is the text.
  await session.evaluate(async () => {
    await (await navigator.storage.getDirectory()).removeEntry("sample.pgn");
    document.body.dataset.conversion = "idle";
  });
  await session.click("#to-file");
  await session.pick(sampleBook);
  await session.waitFor(() => !document.getElementById("save-as").hidden);
  await session.click("#save-as");
  await session.waitFor(finishedConverting);
  const straight = await shownNow(session);
  check(
    (await storedFile("sample.pgn")).equals(samplePgn) &&
      straight.status === "sample.abk converted into sample.pgn." &&
      !straight.offered,
    `written straight to a file, it equals data/sample.pgn (${straight.status})`,
  );
  await session.evaluate(async () =>
    (await navigator.storage.getDirectory()).removeEntry("sample.pgn").catch(() => {}),
  );
  await session.click("#to-file");
}

// A private file that runs out of room (the browser's share of the disk used up): what it holds
// moves into pieces and the walk goes on, so the download is still the whole PGN and the page
// says why it took the other way. Chromium lets a test shrink an origin's quota.
async function fullPrivateFile(session, origin, url) {
  if (engine !== "chromium" || origin !== "served") return;
  const longLineBook = BOOKS.find((entry) => entry.name === "long-line");
  const cdp = await session.page.createCDPSession();
  const quota = { origin: new URL(url).origin };
  await cdp.send("Storage.overrideQuotaForOrigin", { ...quota, quotaSize: 50 * 2 ** 20 });
  const full = await convert(session, longLineBook.path);
  await cdp.send("Storage.overrideQuotaForOrigin", quota);
  check(
    full.store === "pieces" &&
      full.messages === "" &&
      full.text?.equals(longLineBook.text) &&
      /ran out of room/.test(full.status),
    `a private file that runs out of room goes on as pieces, whole (${full.store}: ${full.status})`,
  );
}

// A browser that lost the end of the text kept as pieces (Chromium, a PGN of gigabytes converted
// in the first seconds after it starts): nothing offered, a word why, and converting again works.
async function lostPieces(session, origin) {
  if (EXPECTED_STORE[engine][origin] !== "pieces") return;
  await session.evaluate(() => {
    window.readBlob = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      return this.size === 1
        ? Promise.reject(new DOMException("lost", "NotReadableError"))
        : window.readBlob.call(this);
    };
  });
  const shown = await convert(session, sampleBook);
  check(
    !shown.offered && /could not keep all of its PGN.*Convert it again/.test(shown.status),
    `from ${origin}, nothing offered when the browser lost part of the PGN (${shown.status})`,
  );
  if (origin === "disk") await shoot(session, "lost");
  await session.evaluate(() => (Blob.prototype.arrayBuffer = window.readBlob));
  await session.click("#again");
  await session.waitFor(() => document.body.dataset.conversion === "done" && !document.getElementById("result").hidden);
  check(
    await session.evaluate(() => document.getElementById("again").hidden),
    `from ${origin}, converting again offers the PGN`,
  );
}

// The names of the page's private files (varline-….pgn) in its private file system.
function privateFiles(session) {
  return session.evaluate(async () => {
    try {
      const names = [];
      for await (const name of (await navigator.storage.getDirectory()).keys())
        if (name.startsWith("varline-")) names.push(name);
      return names;
    } catch {
      return [];
    }
  });
}

// Picks the slow book and waits until it is well under way.
async function startSlowBook(session) {
  await session.pick(slowBook);
  await session.waitFor(
    () =>
      Number(
        /([\d,]+) MB of PGN written/.exec(document.getElementById("status").textContent)?.[1].replaceAll(",", ""),
      ) >= 20,
    { poll: 20 },
  );
}

// After a conversion was cut short at `cutAt`: within 5 s no private file is left but the
// `offered` ones, and then nothing grows on the disk where the private files are.
async function checkNothingLeft(session, origin, what, cutAt, offered) {
  if (EXPECTED_STORE[engine][origin] !== "private") return;
  let names = await privateFiles(session);
  while (names.length !== offered && Date.now() - cutAt < 5000) {
    await sleep(100);
    names = await privateFiles(session);
  }
  const seconds = ((Date.now() - cutAt) / 1000).toFixed(1);
  check(
    names.length === offered,
    `from ${origin}, ${what}: ${offered} private file${offered === 1 ? "" : "s"} left within 5 s (${names.length} after ${seconds} s: ${names.join(" ")})`,
  );
  const before = session.privateBytes();
  await sleep(2000);
  const after = session.privateBytes();
  check(
    after <= before,
    `from ${origin}, ${what}: nothing grows where the private files are (${before} bytes, then ${after} 2 s later)`,
  );
}

// A conversion cut short is ended: by a second book picked mid-way, by a reload, by the tab
// closed; the second book converts as if alone.
async function cutShort(session, origin, url) {
  await startSlowBook(session);
  let cutAt = Date.now();
  const shown = await convert(session, sampleBook);
  check(
    shown.messages === "" && shown.text?.equals(samplePgn) && /^sample\.abk converted/.test(shown.status),
    `from ${origin}, a second book picked mid-conversion converts as if alone (${shown.status})`,
  );
  await checkNothingLeft(
    session,
    origin,
    "after a second book picked mid-conversion",
    cutAt,
    shown.store === "private" ? 1 : 0,
  );

  await startSlowBook(session);
  cutAt = Date.now();
  await session.open(url);
  const reloaded = await shownNow(session);
  check(
    reloaded.status === "No book converted yet.",
    `from ${origin}, a page reloaded mid-conversion starts afresh (${reloaded.status})`,
  );
  await checkNothingLeft(session, origin, "after a reload mid-conversion", cutAt, 0);

  if (!session.closeTabAndOpen) return;
  // Closed as a user closes it: the page removes its private file itself, though no page of it
  // is open any more. The file held 20 MB and more; the file system's own records may grow by a
  // few bytes.
  if (EXPECTED_STORE[engine][origin] === "private") {
    const empty = session.privateBytes();
    const RECORDS = 2 ** 20;
    await startSlowBook(session);
    cutAt = Date.now();
    await session.closeTab();
    let left = session.privateBytes();
    while (left - empty >= RECORDS && Date.now() - cutAt < 5000) {
      await sleep(100);
      left = session.privateBytes();
    }
    check(
      left - empty < RECORDS,
      `from ${origin}, a tab closed mid-conversion leaves no private file with no page open (${left - empty} bytes more than before after ${((Date.now() - cutAt) / 1000).toFixed(1)} s)`,
    );
    await session.open(url);
  }

  // Closed without its beforeunload, as the browser may: the file goes when the page opens next.
  await startSlowBook(session);
  cutAt = Date.now();
  await session.closeTabAndOpen(url);
  await checkNothingLeft(session, origin, "after the tab closed mid-conversion and the page opened again", cutAt, 0);
}

// What the page can tell of a book changed after the pick. Firefox tells a file gone from one it
// may not read in no way the page sees.
const SINCE_PICKED = {
  deleted:
    engine === "firefox"
      ? /it can no longer be read as it was picked: deleted, moved or changed since/
      : /it was deleted, moved or changed after it was picked/,
  truncated: /changed after it was picked/,
};

// A book deleted or truncated after the pick, before the worker reads it (the test holds the
// page's message to its worker until the book has changed): "Can't read file", nothing offered,
// what became of the book in the tool's words, the browser's ("network error", "Error in input
// stream", "The object can not be found here.") only after them.
async function changedBook(session, origin) {
  const changes = { deleted: (file) => fs.rmSync(file), truncated: (file) => fs.truncateSync(file, 28 * 1000) };
  for (const [change, act] of Object.entries(changes)) {
    const name = `${change}.abk`;
    const file = path.join(work, name);
    fs.copyFileSync(sampleBook, file);
    await session.evaluate(() => {
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (message, ...rest) {
        if (message?.kind !== "convert") return post.call(this, message, ...rest);
        Worker.prototype.postMessage = post;
        window.releaseConvert = () => post.call(this, message, ...rest);
      };
    });
    await session.pick(file);
    await session.waitFor(() => typeof window.releaseConvert === "function");
    act(file);
    await session.evaluate(() => window.releaseConvert());
    await session.waitFor(finishedConverting);
    const shown = await withDownload(session, await shownNow(session));
    await session.evaluate(() => delete window.releaseConvert);
    const said = `${JSON.stringify(shown.messages)}, ${shown.status}`;
    const ownWords =
      shown.status.startsWith(`${name} was not converted (`) &&
      SINCE_PICKED[change].test(shown.status) &&
      !/Error/.test(shown.status.split("; the browser says ")[0]);
    check(
      shown.messages === `Can't read file ${name}\n` && !shown.offered && ownWords,
      `from ${origin}, a book ${change} after the pick: "Can't read file", what became of it in the tool's words, nothing offered (${said})`,
    );
    if (change === "deleted" && origin === "disk") await shoot(session, "changed");
  }
}

// The failure the test makes the worker meet, which the page must tell by its name and message;
// the problem it leaves in the page's record of errors is the test's own.
const MADE_TO_FAIL = "made to fail by the test";

// A worker that fails beyond what it can answer (its script throws): the page tells the
// failure as it is, never as memory, and offers nothing; the next book converts.
async function failingWorker(session, origin) {
  await session.evaluate((reason) => {
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor() {
        super(
          URL.createObjectURL(
            new Blob([`throw new RangeError(${JSON.stringify(reason)});`], { type: "text/javascript" }),
          ),
        );
        window.Worker = PageWorker;
      }
    };
  }, MADE_TO_FAIL);
  const recorded = await session.evaluate(() => window.varlineProblems.length);
  const shown = await convert(session, sampleBook);
  // WebKit tells a page from disk no more of its worker's error than "Script error.".
  const told = engine === "webkit" && origin === "disk" ? "Script error." : `RangeError: ${MADE_TO_FAIL}`;
  check(
    shown.messages === "" && !shown.offered && shown.status.includes(told),
    `from ${origin}, a worker whose script fails: its error told as the browser gives it (${told}), nothing offered (${shown.status})`,
  );
  // The page's own record keeps the worker's error, which is this block's doing.
  await session.evaluate((from) => {
    const after = window.varlineProblems.splice(from);
    window.varlineProblems.push(...after.filter((problem) => !problem.startsWith("worker error: ")));
  }, recorded);
  const again = await convert(session, sampleBook);
  check(again.text?.equals(samplePgn), `from ${origin}, after a failed worker the next book converts`);
}

// A worker the browser ends without a word, as Chromium may when short of memory (the test
// ends it from the page, at once, which sends no error event either): the page notices within
// seconds, says so, offers nothing, and converting again works.
async function vanishingWorker(session, origin) {
  await session.evaluate(() => {
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        window.Worker = PageWorker;
        PageWorker.prototype.terminate.call(this);
      }
    };
  });
  const startedAt = Date.now();
  await session.pick(sampleBook);
  await session.waitFor(finishedConverting, { timeout: 20000 });
  const seconds = (Date.now() - startedAt) / 1000;
  const shown = await shownNow(session);
  const again = await session.evaluate(() => !document.getElementById("again").hidden);
  check(
    !shown.offered &&
      again &&
      shown.messages === "" &&
      /^sample\.abk was not converted: the browser ended its converter without a word.*Convert it again\.$/.test(
        shown.status,
      ) &&
      seconds < 10,
    `from ${origin}, a worker ended without a word is noticed within 10 s and the book offered again (${seconds.toFixed(1)} s: ${shown.status})`,
  );
  if (origin === "disk") await shoot(session, "vanished");
  await session.click("#again");
  await session.waitFor(() => document.body.dataset.conversion === "done" && !document.getElementById("result").hidden);
  const again2 = await withDownload(session, await shownNow(session));
  check(again2.text?.equals(samplePgn), `from ${origin}, converting again after a vanished worker gives the PGN`);
}

// The worker's garbage collected, again and again, while it reads a book (Chromium, through its
// DevTools): Chromium collects a Blob's stream that no script holds, its pending read with it,
// and the conversion waiting for the read then waited for good, the page showing "Reading…".
async function collectedWhileReading(session, origin) {
  if (engine !== "chromium") return;
  const collected = path.join(work, "collected.abk");
  fs.copyFileSync(sampleBook, collected);
  fs.truncateSync(collected, 300 * 2 ** 20);
  const expected = commandLine(varline, collected, work);
  let worker = null;
  const created = (made) => (worker = made);
  session.page.on("workercreated", created);
  let collections = 0;
  try {
    await session.pick(collected);
    for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
      const state = await session.evaluate(() => [
        document.body.dataset.conversion,
        document.getElementById("status").textContent,
      ]);
      if (state[0] === "done") break;
      if (worker && state[1].startsWith("Reading")) {
        await worker.client.send("HeapProfiler.collectGarbage").catch(() => {});
        ++collections;
      } else await sleep(20);
    }
  } finally {
    session.page.off("workercreated", created);
  }
  const shown = await withDownload(session, await shownNow(session));
  check(
    shown.messages === expected.messages && shown.text?.equals(expected.text),
    `from ${origin}, a book read while the worker's garbage is collected ${collections} times converts (${shown.status})`,
  );
}

let exitCode = 1;
let sessions = [];
try {
  const started = await launch(engine, { work: path.join(work, "light"), features });
  if (!started.session) {
    console.log(`${started.missing}: skipped`);
    exitCode = SKIPPED;
  } else {
    const session = started.session;
    sessions.push(session);
    console.log(`${await session.version()}${features ? ` --features=${features}` : ""}`);
    await session.setViewport(1000, 900);
    const opened = session.pageFile(pagePath);
    await testPage(session, "disk", pathToFileURL(opened).href);

    // The same page from a web server on this machine: nothing is asked of it but the page.
    const server = await servePage(opened);
    try {
      await testPage(session, "served", server.url);
      check(
        server.served.length > 0 && server.served.every((asked) => asked === `/${path.basename(opened)}`),
        `from a web server, the server is asked for the page alone (${server.served.join(" ")})`,
      );
    } finally {
      await server.close();
    }
    const problems = (await session.problems()).filter((problem) => !problem.includes(MADE_TO_FAIL));
    check(problems.length === 0, `no script errors (${problems.join(" | ") || "none"})`);
    console.log(
      `peak memory: ${session
        .processes()
        .map((p) => `${p.role} ${p.pid} ${p.peakMiB.toFixed(0)} MiB`)
        .join(", ")}`,
    );
    await session.close();
    sessions = [];

    // The dark colour scheme, in a browser of its own: Firefox and WebKit take it only as they start.
    const { session: darkSession } = await launch(engine, {
      work: path.join(work, "dark"),
      colorScheme: "dark",
      features,
    });
    sessions.push(darkSession);
    await darkSession.setViewport(1000, 900);
    await darkSession.open(pathToFileURL(darkSession.pageFile(pagePath)).href);
    const shown = await convert(darkSession, sampleBook);
    check(shown.text?.equals(samplePgn), "in the dark scheme, the sample converts");
    const darkBackground = await lookAt(darkSession, "dark");
    check(
      darkBackground < 64 && lightBackground > 192,
      `the page is dark in the dark scheme, light in the light one (background ${darkBackground?.toFixed(0)} and ${lightBackground?.toFixed(0)} of 255)`,
    );
    const darkProblems = await darkSession.problems();
    check(darkProblems.length === 0, `in the dark scheme, no script errors (${darkProblems.join(" | ") || "none"})`);
    exitCode = failures.length ? 1 : 0;
  }
} catch (error) {
  console.log(`FAIL ${error.stack || error}`);
} finally {
  for (const session of sessions) await session.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
// Named again at the end: a log cut to its head and tail still says which checks failed.
if (failures.length)
  console.log(`${failures.length} checks failed:\n${failures.map((what) => `FAIL ${what}`).join("\n")}`);
process.exit(exitCode);
