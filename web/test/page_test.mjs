// The browser test: varline.html opened in one browser engine from disk and from a web server
// on this machine, driven as a person would, its results checked against the command line's own.
//
//   node page_test.mjs ENGINE PAGE VARLINE SOURCE_DIR OUTPUT_DIR [FEATURES]
//
// ENGINE is chromium, firefox or webkit; PAGE the built varline.html, VARLINE the built
// command-line tool, OUTPUT_DIR where the screenshots go; FEATURES WebKit's runtime features
// for MiniBrowser's --features (e.g. +FileSystem,+StorageAPI). Exits 77 (skipped) when the page
// was not built, or the browser, its driver or the test's packages are not installed.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { PIECE_SIZE } from "../protocol.js";
import { accessibilityViolations, answerSaveDialogs, launch, readStoredFile, servePage } from "./browsers.mjs";

const [engine, pageArg, varlineArg, sourceArg, outputArg, features = null] = process.argv.slice(2);
const SKIPPED = 77;
if (!pageArg || !fs.existsSync(pageArg)) {
  console.log(`the page was not built (${pageArg || "no VARLINE_PAGE"}; Emscripten's em++ is needed): skipped`);
  process.exit(SKIPPED);
}
const [pagePath, varline, sourceDir, outputDir] = [pageArg, varlineArg, sourceArg, outputArg].map((arg) => path.resolve(arg));
// The name screenshots carry: the engine, and the features asked for.
const shotName = features ? `${engine}-${features.replace(/[^A-Za-z]+/g, "-").replace(/^-|-$/g, "").toLowerCase()}` : engine;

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
const E2 = 12, E4 = 28, E7 = 52, E5 = 36;

// What the command line makes of a book: its messages and out.pgn (absent: null).
function commandLine(bookPath) {
  const dir = fs.mkdtempSync(path.join(work, "cli-"));
  let messages;
  try {
    messages = execFileSync(varline, [bookPath], { cwd: dir, encoding: "latin1" });
  } catch (error) {
    messages = error.stdout;
  }
  const out = path.join(dir, "out.pgn");
  return { messages, text: fs.existsSync(out) ? fs.readFileSync(out) : null };
}

// The books every engine converts, made once, with the command line's answers.
const books = {};
books.sample = { path: path.join(sourceDir, "data", "sample.abk") };
// A book whose root's answer lies past its end: the command line's message and partial text.
books.broken = { path: path.join(work, "broken.abk") };
fs.writeFileSync(books.broken.path, book([[900, E2, E4, 5000000, -1]], 901));
books.looping = { path: path.join(work, "looping.abk") };
fs.writeFileSync(books.looping.path, book([[900, E2, E4, 901, -1], [901, E7, E5, 900, -1]], 902));
// A large book: the bar moves while it converts.
books.bushy = { path: path.join(work, "bushy.abk") };
{
  const lines = 400000;
  const entries = [];
  for (let i = 0; i < lines; ++i)
    entries.push([900 + 2 * i, i % 64, (i + 9) % 64, 901 + 2 * i, i + 1 < lines ? 902 + 2 * i : -1], [901 + 2 * i, E7, E5, -1, -1]);
  fs.writeFileSync(books.bushy.path, book(entries, 900 + 2 * lines));
}
// The worker hands the text on a piece at a time: a PGN of several pieces (of 32 MiB), from a
// line of 400 moves whose last has 50,000 alternatives, each a game that repeats the line.
books.longLine = { path: path.join(work, "long-line.abk") };
{
  const shared = 400, alternatives = 50000;
  const entries = [];
  for (let ply = 0; ply < shared; ++ply) entries.push([900 + ply, ply % 64, (ply + 9) % 64, 901 + ply, -1]);
  for (let i = 0; i < alternatives; ++i)
    entries.push([900 + shared + i, i % 64, (i + 3) % 64, -1, i + 1 < alternatives ? 901 + shared + i : -1]);
  fs.writeFileSync(books.longLine.path, book(entries, 900 + shared + alternatives));
}
// Larger than any browser can hold: the memory message, and nothing to download.
books.huge = { path: path.join(work, "huge.abk") };
fs.writeFileSync(books.huge.path, "");
fs.truncateSync(books.huge.path, 5 * 1024 * 1024 * 1024);
for (const name of ["sample", "broken", "looping", "bushy", "longLine"]) Object.assign(books[name], commandLine(books[name].path));
const samplePgn = fs.readFileSync(path.join(sourceDir, "data", "sample.pgn"));
const golden = path.join(sourceDir, "tests", "golden");

// Converts a book through the file picker; gives what the page shows and offers, and the
// bytes of the download when one is offered.
async function convert(session, bookPath) {
  await session.pick(bookPath);
  await session.waitFor(() => document.body.dataset.conversion === "running" || document.body.dataset.conversion === "done");
  await session.waitFor(() => document.body.dataset.conversion === "done");
  const shown = await session.evaluate(() => ({
    messages: document.getElementById("messages").textContent,
    offered: !document.getElementById("result").hidden && !document.getElementById("download").hidden,
    name: document.getElementById("download").getAttribute("download"),
    summary: document.getElementById("summary").innerText,
    status: document.getElementById("status").textContent,
    bars: document.querySelectorAll("#first-moves li").length,
    store: document.body.dataset.pgnStore ?? null,
    bookRead: document.body.dataset.bookRead ?? null,
  }));
  shown.text = null;
  if (shown.offered) {
    const saved = await session.download("#download");
    shown.savedAs = saved && path.basename(saved);
    shown.text = saved && fs.readFileSync(saved);
  }
  return shown;
}

// Who reads the book (data-book-read): the worker, save in WebKit from disk, which refuses the
// worker the File, and the page reads it for the worker.
const EXPECTED_READER = { chromium: { disk: "worker", served: "worker" }, firefox: { disk: "worker", served: "worker" },
                          webkit: { disk: "page", served: "worker" } };

let storeUntold = false;
let lightBackground = null;
function checkStore(shown, origin) {
  if (shown.store === null) {
    storeUntold = true;
    return;
  }
  const expected = EXPECTED_STORE[engine][origin];
  check(shown.store === expected, `from ${origin}, the page keeps the PGN as "${expected}" (${shown.store})`);
  const reader = EXPECTED_READER[engine][origin];
  check(shown.bookRead === reader, `from ${origin}, the book is read by the ${reader} (${shown.bookRead})`);
}

// The page's colour scheme and its checks by axe-core, with screenshots at a desktop's width and
// a phone's.
async function lookAt(session, scheme) {
  const dark = await session.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches);
  check(dark === (scheme === "dark"), `the page sees the ${scheme} colour scheme`);
  const violations = await accessibilityViolations(session);
  check(violations.length === 0, `axe-core finds nothing in the ${scheme} scheme (${violations.join(" | ") || "none"})`);
  await session.screenshot(path.join(outputDir, `page-${shotName}-desktop-${scheme}.png`), { fullPage: true });
  await session.setViewport(390, 844, 2);
  const width = await session.evaluate(() => window.innerWidth);
  if (width !== 390) console.log(`the phone's screenshot is ${width} px wide, the narrowest this browser's window gets`);
  await session.screenshot(path.join(outputDir, `page-${shotName}-phone-${scheme}.png`));
  await session.setViewport(1000, 900);
  // How light the page's background is, 0 to 255.
  return session.evaluate(() => {
    const [r, g, b] = getComputedStyle(document.documentElement).backgroundColor.match(/\d+/g).map(Number);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  });
}

// Every book of the test, on the page opened at `url` (from `origin`: disk or served); a step
// that cannot go on fails the rest of that origin's checks, not the other origin's.
async function convertEveryBook(session, origin, url) {
  try {
    await convertEveryBookFrom(session, origin, url);
  } catch (error) {
    check(false, `from ${origin}, the page could be driven to the end: ${error.stack || error}`);
  }
}

async function convertEveryBookFrom(session, origin, url) {
  const pageUrl = url;
  await session.open(pageUrl);
  check(await session.evaluate(() => Array.isArray(window.varlineProblems)), `from ${origin}, the page's own record of errors is kept`);
  if (features) {
    // With the file system features on, the page is offered a private file system, which the
    // browser may still refuse as the page asks: the page must then keep the PGN as pieces.
    const offered = await session.evaluate(async () => {
      if (typeof navigator.storage?.getDirectory !== "function") return null;
      return navigator.storage.getDirectory().then(() => "granted", (error) => `refused: ${error.name}`);
    });
    check(offered !== null, `from ${origin}, ${features} offers the page a private file system (${offered})`);
  }
  check((await session.evaluate(() => document.querySelectorAll('input[type="file"]').length)) === 1,
        `from ${origin}, the page has exactly one file input`);
  await session.pressTab();
  check(await session.evaluate(() => document.activeElement.id === "book"), `from ${origin}, the first Tab reaches the file picker`);

  const sample = books.sample;
  let shown = await convert(session, sample.path);
  check(shown.messages === "", `from ${origin}, the sample book converts without a message`);
  check(shown.savedAs === "sample.pgn", `from ${origin}, the download is named after the book (${shown.savedAs})`);
  check(shown.text?.equals(samplePgn), `from ${origin}, the downloaded PGN equals data/sample.pgn byte for byte`);
  check(/Games\s+1,165/.test(shown.summary), `from ${origin}, the summary counts the sample's 1,165 games`);
  check(shown.bars > 0, `from ${origin}, the first moves are drawn as bars`);
  checkStore(shown, origin);
  if (origin === "disk") lightBackground = await lookAt(session, "light");

  const broken = books.broken;
  shown = await convert(session, broken.path);
  check(broken.messages === "Error: out of file\n", "the command line stops on the broken book");
  check(shown.messages === broken.messages, `from ${origin}, the page shows the command line's message (${JSON.stringify(shown.messages)})`);
  check(shown.text && broken.text && shown.text.equals(broken.text), `from ${origin}, the partial PGN equals the command line's out.pgn`);
  check(shown.savedAs === "broken.pgn", `from ${origin}, the partial download is named after the book`);
  if (origin === "disk") await session.screenshot(path.join(outputDir, `page-${shotName}-partial.png`));

  // The same page, a second and third book: a looping one, then a complete one again.
  const looping = books.looping;
  shown = await convert(session, looping.path);
  check(shown.messages === looping.messages && shown.messages === "Error: loop in book at entry 900\n",
        `from ${origin}, a second book on the same page: the loop's message`);
  check(shown.text?.equals(looping.text), `from ${origin}, a second book on the same page: the command line's text`);
  shown = await convert(session, sample.path);
  check(shown.messages === "" && shown.text?.equals(samplePgn), `from ${origin}, a third book converts completely again`);

  await session.evaluate(() => {
    window.progressSeen = new Set();
    new MutationObserver(() => window.progressSeen.add(document.getElementById("progress").value))
      .observe(document.getElementById("progress"), { attributes: true, attributeFilter: ["value"] });
  });
  shown = await convert(session, books.bushy.path);
  const progressSeen = await session.evaluate(() => [...window.progressSeen].filter((value) => value > 0 && value < 1).length);
  check(progressSeen >= 2, `from ${origin}, the progress bar moves on a large book (${progressSeen} steps seen)`);
  check(shown.messages === books.bushy.messages && shown.text?.equals(books.bushy.text),
        `from ${origin}, the large book's PGN equals the command line's out.pgn`);

  // Chromium keeps Blobs on disk only from a few seconds after it starts; on a machine of little
  // memory this PGN would not fit in what it keeps in memory before that.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, 5000 - (Date.now() - session.launchedAt))));
  shown = await convert(session, books.longLine.path);
  check(shown.text?.length > 3 * PIECE_SIZE, `from ${origin}, a PGN of several pieces (${shown.text?.length} bytes)`);
  check(shown.messages === books.longLine.messages && shown.text?.equals(books.longLine.text),
        `from ${origin}, a PGN of several pieces equals the command line's out.pgn`);

  // A book dropped anywhere on the page converts as one picked.
  await session.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "example.abk"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
  }, [...fs.readFileSync(path.join(golden, "example.abk"))]);
  await session.waitFor(() => document.body.dataset.conversion === "done" && document.getElementById("status").textContent.includes("example"));
  const dropped = await session.evaluate(() => document.getElementById("preview").textContent);
  check(dropped === fs.readFileSync(path.join(golden, "example.pgn"), "latin1"), `from ${origin}, a book dropped on the page converts`);

  shown = await convert(session, books.huge.path);
  check(shown.messages === "Not enough memory to load huge.abk\n", `from ${origin}, a book too large for the page (${JSON.stringify(shown.messages)})`);
  check(!shown.offered, `from ${origin}, nothing to download when the book could not be loaded`);

  // Saving to a file the user picks, where the browser lets a page do so: the dialog answers
  // with a file of the page's own store, which a served page has, and the saved text is read back.
  shown = await convert(session, sample.path);
  const picker = await session.evaluate(() => Boolean(window.showSaveFilePicker));
  const offers = await session.evaluate(() => ({ save: !document.getElementById("save").hidden,
                                                 straight: !document.getElementById("straight").hidden }));
  check(offers.save === picker && offers.straight === picker,
        `from ${origin}, saving to a file is offered only where the browser can (${picker ? "can" : "cannot"})`);
  if (picker && origin === "served") {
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
    await session.pick(sample.path);
    await session.waitFor(() => !document.getElementById("save-as").hidden);
    await session.click("#save-as");
    await session.waitFor(() => document.body.dataset.conversion === "done");
    const straight = await session.evaluate(() => ({
      status: document.getElementById("status").textContent,
      download: !document.getElementById("download").hidden,
    }));
    check((await storedFile("sample.pgn")).equals(samplePgn) && straight.status === "sample.abk converted into sample.pgn." &&
          !straight.download, `written straight to a file, it equals data/sample.pgn (${straight.status})`);
    await session.click("#to-file");
  }

  // A private file that runs out of room (the browser's share of the disk used up): what it
  // holds moves into pieces and the walk goes on, so the download is still the whole PGN and
  // the page says why it took the other way. Chromium lets a test shrink an origin's quota.
  if (engine === "chromium" && origin === "served") {
    const cdp = await session.page.createCDPSession();
    const quota = { origin: new URL(pageUrl).origin };
    await cdp.send("Storage.overrideQuotaForOrigin", { ...quota, quotaSize: 50 * 2 ** 20 });
    const full = await convert(session, books.longLine.path);
    await cdp.send("Storage.overrideQuotaForOrigin", quota);
    check(full.store === "pieces" && full.messages === "" && full.text?.equals(books.longLine.text) &&
          /ran out of room/.test(full.status),
          `a private file that runs out of room goes on as pieces, whole (${full.store}: ${full.status})`);
  }

  // A browser that lost the end of the text kept as pieces (Chromium, a PGN of gigabytes
  // converted in the first seconds after it starts): nothing offered, a word why, and
  // converting again works.
  if (shown.store === null || shown.store === "pieces") {
    await session.evaluate(() => {
      window.readBlob = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        return this.size === 1 ? Promise.reject(new DOMException("lost", "NotReadableError")) : window.readBlob.call(this);
      };
    });
    shown = await convert(session, sample.path);
    check(!shown.offered && /could not keep all of its PGN.*Convert it again/.test(shown.status),
          `from ${origin}, nothing offered when the browser lost part of the PGN (${shown.status})`);
    if (origin === "disk") await session.screenshot(path.join(outputDir, `page-${shotName}-lost.png`));
    await session.evaluate(() => (Blob.prototype.arrayBuffer = window.readBlob));
    await session.click("#again");
    await session.waitFor(() => document.body.dataset.conversion === "done" && !document.getElementById("result").hidden);
    check(await session.evaluate(() => document.getElementById("again").hidden), `from ${origin}, converting again offers the PGN`);
  }

  const asked = (await session.takeRequests()).filter((request) => request !== pageUrl && !/^(blob|data):/.test(request));
  check(asked.length === 0, `from ${origin}, the page asks for nothing but itself (${asked.join(" ") || "nothing else"})`);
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
    await convertEveryBook(session, "disk", pathToFileURL(opened).href);

    // The same page from a web server on this machine: nothing is asked of it but the page.
    const server = await servePage(opened);
    try {
      await convertEveryBook(session, "served", server.url);
      check(server.served.join(" ") === `/${path.basename(opened)}`,
            `from a web server, the server is asked for the page alone (${server.served.join(" ")})`);
    } finally {
      await server.close();
    }
    const problems = await session.problems();
    check(problems.length === 0, `no script errors (${problems.join(" | ") || "none"})`);
    console.log(`peak memory: ${session.processes().map((p) => `${p.role} ${p.pid} ${p.peakMiB.toFixed(0)} MiB`).join(", ")}`);
    await session.close();
    sessions = [];

    // The dark colour scheme, in a browser of its own: Firefox and WebKit take it only as they start.
    const { session: darkSession } = await launch(engine, { work: path.join(work, "dark"), colorScheme: "dark", features });
    sessions.push(darkSession);
    await darkSession.setViewport(1000, 900);
    await darkSession.open(pathToFileURL(darkSession.pageFile(pagePath)).href);
    const shown = await convert(darkSession, books.sample.path);
    check(shown.text?.equals(samplePgn), "in the dark scheme, the sample converts");
    const darkBackground = await lookAt(darkSession, "dark");
    check(darkBackground < 64 && lightBackground > 192,
          `the page is dark in the dark scheme, light in the light one (background ${darkBackground?.toFixed(0)} and ${lightBackground?.toFixed(0)} of 255)`);
    const darkProblems = await darkSession.problems();
    check(darkProblems.length === 0, `in the dark scheme, no script errors (${darkProblems.join(" | ") || "none"})`);
    if (storeUntold) console.log("skipped: the page does not say where it keeps the PGN (no data-pgn-store)");
    exitCode = failures.length ? 1 : 0;
  }
} catch (error) {
  console.log(`FAIL ${error.stack || error}`);
} finally {
  for (const session of sessions) await session.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
if (failures.length) console.log(`${failures.length} checks failed`);
process.exit(exitCode);
