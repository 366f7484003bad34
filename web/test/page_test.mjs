// The browser test: varline.html opened from disk in headless Chromium, driven like a person
// would, with its results checked against the command line's own.
//
//   node page_test.mjs PAGE VARLINE SOURCE_DIR OUTPUT_DIR
//
// PAGE is the built varline.html, VARLINE the built command-line tool, OUTPUT_DIR where the
// screenshots go. Exits 77 (skipped) when Chromium or puppeteer-core is not installed.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [pagePath, varline, sourceDir, outputDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
const SKIPPED = 77;

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.log("puppeteer-core is not installed (npm ci in web/): skipped");
  process.exit(SKIPPED);
}

// Chromium from a setting, else from PATH: users' browsers live in many places.
function findChromium() {
  if (process.env.VARLINE_CHROMIUM) return process.env.VARLINE_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  return null;
}
const chromium = findChromium();
if (!chromium) {
  console.log("no chromium on PATH (or in VARLINE_CHROMIUM): skipped");
  process.exit(SKIPPED);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "varline-page-"));
const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  console.log(`${condition ? "ok  " : "FAIL"} ${what}`);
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
  let messages = "";
  try {
    messages = execFileSync(varline, [bookPath], { cwd: dir, encoding: "latin1" });
  } catch (error) {
    messages = error.stdout;
  }
  const out = path.join(dir, "out.pgn");
  return { messages, text: fs.existsSync(out) ? fs.readFileSync(out) : null };
}

const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${path.join(work, "profile")}`];
if (process.getuid?.() === 0) args.push("--no-sandbox");  // Chromium refuses to start as root without it
const launched = Date.now();
const browser = await puppeteer.launch({ executablePath: chromium, args });
let exitCode = 1;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 900 });
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  // Script errors, console errors (the worker's reach the page's console too) and every
  // request the page's own policy refuses, in the page and in its workers.
  const problems = [];
  const problem = (text) => problems.push(text.length > 300 ? `${text.slice(0, 300)}…` : text);
  page.on("pageerror", (error) => problem(String(error)));
  page.on("console", (message) => message.type() === "error" && problem(message.text()));
  page.on("workercreated", async (worker) => {
    // The log replays what the worker printed before the listener was there.
    worker.client.on("Log.entryAdded", ({ entry }) => entry.level === "error" && problem(`worker: ${entry.text}`));
    await worker.client.send("Log.enable").catch(() => {});
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (event) =>
      console.error(`policy refused ${event.violatedDirective}: ${event.blockedURI}`));
  });

  const downloads = path.join(work, "downloads");
  fs.mkdirSync(downloads);
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  const finished = new Map();
  session.on("Browser.downloadProgress", (event) => event.state === "completed" && finished.set(event.guid, true));
  session.on("Browser.downloadWillBegin", (event) => finished.set(event.guid, false));

  await page.goto(pathToFileURL(pagePath).href, { waitUntil: "load" });
  check((await page.$$('input[type="file"]')).length === 1, "the page has exactly one file input");
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => document.activeElement.id === "book"), "the first Tab reaches the file picker");

  // Converts a book through the file picker; gives what the page shows and offers.
  async function convert(bookPath) {
    const input = await page.$('input[type="file"]');
    await input.uploadFile(bookPath);
    await page.waitForFunction(() => document.body.dataset.conversion === "running" || document.body.dataset.conversion === "done");
    await page.waitForFunction(() => document.body.dataset.conversion === "done", { timeout: 120000 });
    const shown = await page.evaluate(() => ({
      messages: document.getElementById("messages").textContent,
      offered: !document.getElementById("result").hidden && !document.getElementById("download").hidden,
      name: document.getElementById("download").getAttribute("download"),
      summary: document.getElementById("summary").innerText,
      bars: document.querySelectorAll("#first-moves li").length,
    }));
    shown.text = null;
    if (shown.offered) {
      for (const file of fs.readdirSync(downloads)) fs.unlinkSync(path.join(downloads, file));
      const before = finished.size;
      await page.click("#download");
      const deadline = Date.now() + 30000;
      while (!(finished.size > before && [...finished.values()].every(Boolean)) && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 50));
      const saved = fs.readdirSync(downloads);
      shown.savedAs = saved[0];
      shown.text = saved.length === 1 ? fs.readFileSync(path.join(downloads, saved[0])) : null;
    }
    return shown;
  }

  const sample = path.join(sourceDir, "data", "sample.abk");
  let shown = await convert(sample);
  const expected = fs.readFileSync(path.join(sourceDir, "data", "sample.pgn"));
  check(shown.messages === "", "the sample book converts without a message");
  check(shown.savedAs === "sample.pgn", `the download is named after the book (${shown.savedAs})`);
  check(shown.text && shown.text.equals(expected), "the downloaded PGN equals data/sample.pgn byte for byte");
  check(/Games\s+1,165/.test(shown.summary), "the summary counts the sample's 1,165 games");
  check(shown.bars > 0, "the first moves are drawn as bars");
  await page.screenshot({ path: path.join(outputDir, "varline-page.png"), fullPage: true });

  // A book whose root's answer lies past its end: the command line's message and partial text.
  const broken = path.join(work, "broken.abk");
  fs.writeFileSync(broken, book([[900, E2, E4, 5000000, -1]], 901));
  const cli = commandLine(broken);
  shown = await convert(broken);
  check(cli.messages === "Error: out of file\n", "the command line stops on the broken book");
  check(shown.messages === cli.messages, `the page shows the command line's message (${JSON.stringify(shown.messages)})`);
  check(shown.text && cli.text && shown.text.equals(cli.text), "the partial PGN equals the command line's out.pgn");
  check(shown.savedAs === "broken.pgn", "the partial download is named after the book");
  await page.screenshot({ path: path.join(outputDir, "varline-page-partial.png"), fullPage: false });

  // The same page, a second and third book: a looping one, then a complete one again.
  const looping = path.join(work, "looping.abk");
  fs.writeFileSync(looping, book([[900, E2, E4, 901, -1], [901, E7, E5, 900, -1]], 902));
  const loopCli = commandLine(looping);
  shown = await convert(looping);
  check(shown.messages === loopCli.messages && shown.messages === "Error: loop in book at entry 900\n",
        "a second book on the same page: the loop's message");
  check(shown.text && shown.text.equals(loopCli.text), "a second book on the same page: the command line's text");
  shown = await convert(sample);
  check(shown.messages === "" && shown.text && shown.text.equals(expected), "a third book converts completely again");

  // A large book: the bar moves while it converts, and the text is still the command line's.
  const bushy = path.join(work, "bushy.abk");
  const lines = 400000;
  const entries = [];
  for (let i = 0; i < lines; ++i)
    entries.push([900 + 2 * i, i % 64, (i + 9) % 64, 901 + 2 * i, i + 1 < lines ? 902 + 2 * i : -1], [901 + 2 * i, E7, E5, -1, -1]);
  fs.writeFileSync(bushy, book(entries, 900 + 2 * lines));
  await page.evaluate(() => {
    window.progressSeen = new Set();
    new MutationObserver(() => window.progressSeen.add(document.getElementById("progress").value))
      .observe(document.getElementById("progress"), { attributes: true, attributeFilter: ["value"] });
  });
  shown = await convert(bushy);
  const progressSeen = await page.evaluate(() => [...window.progressSeen].filter((value) => value > 0 && value < 1).length);
  check(progressSeen >= 2, `the progress bar moves on a large book (${progressSeen} steps seen)`);
  check(shown.text && shown.text.equals(commandLine(bushy).text), "the large book's PGN equals the command line's out.pgn");

  // The worker holds the text 32 MiB at a time, a Blob a piece: a PGN of several pieces, from a
  // line of 400 moves whose last has 50,000 alternatives, each a game that repeats the line.
  const PAGE_PIECE_SIZE = 32 << 20;
  const longLine = path.join(work, "long-line.abk");
  const shared = 400, alternatives = 50000;
  const lineEntries = [];
  for (let ply = 0; ply < shared; ++ply) lineEntries.push([900 + ply, ply % 64, (ply + 9) % 64, 901 + ply, -1]);
  for (let i = 0; i < alternatives; ++i)
    lineEntries.push([900 + shared + i, i % 64, (i + 3) % 64, -1, i + 1 < alternatives ? 901 + shared + i : -1]);
  fs.writeFileSync(longLine, book(lineEntries, 900 + shared + alternatives));
  // Chromium keeps Blobs on disk only from a few seconds after it starts; on a machine of little
  // memory this PGN would not fit in what it keeps in memory before that.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, 5000 - (Date.now() - launched))));
  shown = await convert(longLine);
  check(shown.text && shown.text.length > 3 * PAGE_PIECE_SIZE, `a PGN of several pieces (${shown.text?.length} bytes)`);
  check(shown.text && shown.text.equals(commandLine(longLine).text), "a PGN of several pieces equals the command line's out.pgn");

  // A book dropped anywhere on the page converts as one picked.
  const golden = path.join(sourceDir, "tests", "golden");
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], "example.abk"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
  }, [...fs.readFileSync(path.join(golden, "example.abk"))]);
  await page.waitForFunction(() => document.body.dataset.conversion === "done");
  const dropped = await page.evaluate(() => document.getElementById("preview").textContent);
  check(dropped === fs.readFileSync(path.join(golden, "example.pgn"), "latin1"), "a book dropped on the page converts");

  // Larger than any browser can hold: the memory message, and nothing to download.
  const huge = path.join(work, "huge.abk");
  fs.writeFileSync(huge, "");
  fs.truncateSync(huge, 5 * 1024 * 1024 * 1024);
  shown = await convert(huge);
  check(shown.messages === "Not enough memory to load huge.abk\n", `a book too large for the page (${JSON.stringify(shown.messages)})`);
  check(!shown.offered, "nothing to download when the book could not be loaded");

  // A phone's screen, for a look.
  await convert(sample);
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
  await page.screenshot({ path: path.join(outputDir, "varline-page-phone.png"), fullPage: false });

  const outside = requests.filter((url) => !/^(file|blob|data):/.test(url));
  check(outside.length === 0, `no request leaves the page (${outside.join(" ") || "none"})`);

  // The same page from a web server on this machine: nothing is asked of it but the page.
  const served = [];
  const server = http.createServer((request, response) => {
    served.push(request.url);
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(fs.readFileSync(pagePath));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const pageUrl = `http://127.0.0.1:${server.address().port}/varline.html`;
    requests.length = 0;
    await page.setViewport({ width: 1000, height: 900 });
    await page.goto(pageUrl, { waitUntil: "load" });
    shown = await convert(sample);
    check(shown.messages === "" && shown.text && shown.text.equals(expected), "from a web server, the page converts the sample");
    // Saving to a file the user picks: the picker answers with a file of the page's own store,
    // which a page from a server may have, and the saved text is read back.
    check(await page.evaluate(() => !document.getElementById("save").hidden), "the page offers to save to a file");
    await page.evaluate(() => {
      window.showSaveFilePicker = async ({ suggestedName }) =>
        (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
    });
    await page.click("#save");
    await page.waitForFunction(() => /^Saved|could not/.test(document.getElementById("saved").textContent));
    // The bytes of a file in the page's own store.
    const storedFile = async (name) => Buffer.from(await page.evaluate(async (name) => {
      const file = await (await (await navigator.storage.getDirectory()).getFileHandle(name)).getFile();
      return [...new Uint8Array(await file.arrayBuffer())];
    }, name));
    const savedShown = await page.evaluate(() => document.getElementById("saved").textContent);
    check((await storedFile("sample.pgn")).equals(expected), `the file saved equals data/sample.pgn (${savedShown})`);
    // Straight to a file: the book picked, then where its PGN goes, and the file is the text.
    check(await page.evaluate(() => !document.getElementById("straight").hidden), "the page offers to write straight to a file");
    await page.evaluate(async () => {
      await (await navigator.storage.getDirectory()).removeEntry("sample.pgn");
      document.body.dataset.conversion = "idle";
    });
    await page.click("#to-file");
    await (await page.$('input[type="file"]')).uploadFile(sample);
    await page.waitForFunction(() => !document.getElementById("save-as").hidden);
    await page.click("#save-as");
    await page.waitForFunction(() => document.body.dataset.conversion === "done");
    const straight = await page.evaluate(() => ({
      status: document.getElementById("status").textContent,
      download: !document.getElementById("download").hidden,
    }));
    check((await storedFile("sample.pgn")).equals(expected) && straight.status === "sample.abk converted into sample.pgn." &&
          !straight.download, `written straight to a file, it equals data/sample.pgn (${straight.status})`);
    await page.click("#to-file");

    // A browser that lost the end of the text (Chromium, a PGN of gigabytes converted in the
    // first seconds after it starts): nothing offered, a word why, and converting again works.
    await page.evaluate(() => {
      window.readBlob = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function () {
        return this.size === 1 ? Promise.reject(new DOMException("lost", "NotReadableError")) : window.readBlob.call(this);
      };
    });
    shown = await convert(sample);
    const status = await page.evaluate(() => document.getElementById("status").textContent);
    check(!shown.offered && /could not keep all of its PGN.*Convert it again/.test(status),
          `nothing offered when the browser lost part of the PGN (${status})`);
    await page.screenshot({ path: path.join(outputDir, "varline-page-lost.png"), fullPage: false });
    await page.evaluate(() => (Blob.prototype.arrayBuffer = window.readBlob));
    await page.click("#again");
    await page.waitForFunction(() => document.body.dataset.conversion === "done" &&
                                     !document.getElementById("result").hidden);
    check(await page.evaluate(() => document.getElementById("again").hidden), "converting again offers the PGN");
    const asked = requests.filter((url) => url !== pageUrl && !/^(blob|data):/.test(url));
    check(asked.length === 0 && served.join(" ") === "/varline.html",
          `from a web server, the page asks for nothing but itself (${[...asked, ...served].join(" ")})`);
  } finally {
    server.close();
  }
  check(problems.length === 0, `no script errors (${problems.join(" | ") || "none"})`);
  exitCode = failures.length ? 1 : 0;
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (failures.length) console.log(`${failures.length} checks failed`);
process.exit(exitCode);
