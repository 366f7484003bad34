// The browsers that the page's test and bench/page drive, each as a user would: pick a book
// with the page's file input, click its download, and find the file where the browser saved it.
// Chromium and Firefox are driven with puppeteer-core (Firefox over WebDriver BiDi), WebKitGTK's
// MiniBrowser with selenium-webdriver through WebKitWebDriver, on an Xvfb display of its own.
// Every session starts a fresh profile in a folder of the caller's.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

export const ENGINES = ["chromium", "firefox", "webkit"];

// Where a browser lives: a setting first, then PATH, then the places Debian puts it. Users'
// browsers live in many places.
const WHERE = {
  chromium: {
    setting: "VARLINE_CHROMIUM",
    names: ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"],
    paths: ["/usr/bin/chromium", "/usr/lib/chromium/chromium"],
  },
  firefox: {
    setting: "VARLINE_FIREFOX",
    names: ["firefox-esr", "firefox"],
    paths: ["/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox"],
  },
  webkit: {
    setting: "VARLINE_MINIBROWSER",
    names: ["MiniBrowser"],
    paths: [
      `/usr/lib/${process.arch === "arm64" ? "aarch64" : "x86_64"}-linux-gnu/webkit2gtk-4.1/MiniBrowser`,
      "/usr/libexec/webkit2gtk-4.1/MiniBrowser",
      "/usr/libexec/webkit2gtk-4.0/MiniBrowser",
    ],
  },
};

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter))
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate)) return candidate;
    }
  return null;
}

// The browser's program, or null with what is missing.
export function findBrowser(engine) {
  const where = WHERE[engine];
  if (!where) throw new Error(`no such engine: ${engine} (one of ${ENGINES.join(", ")})`);
  const binary = process.env[where.setting] || onPath(where.names) || where.paths.find((p) => fs.existsSync(p)) || null;
  if (!binary)
    return { binary: null, missing: `no ${engine} on PATH, in ${where.paths.join(" or ")} or in ${where.setting}` };
  if (engine === "webkit") {
    if (!onPath(["WebKitWebDriver"]))
      return { binary: null, missing: "no WebKitWebDriver on PATH (Debian: webkit2gtk-driver)" };
    if (!onPath(["Xvfb"])) return { binary: null, missing: "no Xvfb on PATH (Debian: xvfb)" };
  }
  return { binary, missing: null };
}

// The page's own record of what went wrong, put in front of its scripts: console errors, script
// errors and unhandled rejections, requests its policy refused, the worker's errors (an error
// the worker does not catch reaches the page as its Worker's error event; its console does not),
// and every resource the page loaded. WebKit's driver has no console log of its own to read.
const WATCHER = `(() => {
  const seen = (window.varlineProblems = []);
  const note = (text) => seen.push(String(text).length > 300 ? String(text).slice(0, 300) + "…" : String(text));
  const consoleError = console.error.bind(console);
  console.error = (...args) => { note(args.map(String).join(" ")); consoleError(...args); };
  addEventListener("error", (event) => note("script error: " + event.message + " (" + event.filename + ":" + event.lineno + ")"));
  addEventListener("unhandledrejection", (event) => note("unhandled rejection: " + event.reason));
  document.addEventListener("securitypolicyviolation", (event) =>
    note("policy refused " + event.violatedDirective + ": " + event.blockedURI));
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener("error", (event) => note("worker error: " + (event.message || "uncaught")));
      this.addEventListener("messageerror", () => note("worker: a message could not be read"));
    }
  };
  window.varlineRequests = () => performance.getEntriesByType("resource").map((entry) => entry.name);
})();`;

// The page's file with the watcher in front of its scripts, right after its content security
// policy, so that the watcher runs under the page's own policy.
function watchedCopy(pagePath, dir) {
  const page = fs.readFileSync(pagePath, "utf8");
  const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>/.exec(page);
  if (!policy) throw new Error(`${pagePath} has no content security policy to put the watcher after`);
  const at = policy.index + policy[0].length;
  fs.mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, path.basename(pagePath));
  fs.writeFileSync(copy, `${page.slice(0, at)}\n<script>${WATCHER}</script>${page.slice(at)}`);
  return copy;
}

// Serves one file at /NAME on 127.0.0.1 only; `served` lists every path asked for.
export async function servePage(pagePath) {
  const served = [];
  const server = http.createServer((request, response) => {
    served.push(request.url);
    if (request.url !== `/${path.basename(pagePath)}`) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end(fs.readFileSync(pagePath));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/${path.basename(pagePath)}`,
    served,
    // The browser keeps its connection open: closed here, or the server waits for it.
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}

// The stand-in for the browser's save dialog: it answers with a file of the page's own store
// (the origin-private file system), which a served page may have, and which the caller can
// read back.
export function answerSaveDialogs() {
  window.showSaveFilePicker = async ({ suggestedName }) =>
    (await navigator.storage.getDirectory()).getFileHandle(suggestedName, { create: true });
}

// The bytes of a file in the page's own store.
export function readStoredFile(name) {
  return (async () => {
    const file = await (await (await navigator.storage.getDirectory()).getFileHandle(name)).getFile();
    return [...new Uint8Array(await file.arrayBuffer())];
  })();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The peak resident memory (VmHWM) of `pid` in MiB, and its parent; null once it has ended.
function processStatus(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "latin1");
    return {
      peakMiB: Number(/^VmHWM:\s+(\d+) kB/m.exec(status)?.[1] || 0) / 1024,
      parent: Number(/^PPid:\s+(\d+)$/m.exec(status)[1]),
    };
  } catch {
    return null;
  }
}

// Every process below `root`, with its command line.
function descendants(root) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const status = processStatus(Number(name));
    if (!status) continue;
    if (!children.has(status.parent)) children.set(status.parent, []);
    children.get(status.parent).push(Number(name));
  }
  const found = [];
  for (const queue = [root]; queue.length;) {
    const pid = queue.shift();
    let command;
    try {
      command = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").filter(Boolean);
      // Chromium rewrites its command line as one string of words.
      if (command.length === 1) command = command[0].split(" ");
    } catch {
      continue;
    }
    found.push({ pid, command });
    queue.push(...(children.get(pid) || []));
  }
  return found;
}

// What a process does for the browser, from its command line: Chromium's --type, Firefox's
// content process type (its last word), WebKit's program name.
function role(engine, pid, root, command) {
  if (engine === "chromium") {
    if (pid === root) return "browser";
    const type = command.find((arg) => arg.startsWith("--type="));
    return type ? type.slice("--type=".length) : "other";
  }
  if (engine === "firefox") {
    if (command.includes("-contentproc")) return command[command.length - 1];
    return pid === root ? "parent" : "other";
  }
  const program = path.basename(command[0] || "");
  return (
    {
      MiniBrowser: "browser",
      WebKitWebProcess: "web",
      WebKitNetworkProcess: "network",
      WebKitGPUProcess: "gpu",
      WebKitWebDriver: "driver",
    }[program] || program
  );
}

// The roles bench/page reports, per engine: the process that holds the page, and the one that
// holds the browser's side of the text (Blobs, files, downloads).
export const ROLES = { chromium: ["renderer", "browser"], firefox: ["tab", "parent"], webkit: ["web", "network"] };

// Follows the browser's processes: their peaks are read every `intervalMs` while the session
// lasts, so that a process that ends keeps the peak last seen.
class ProcessWatch {
  constructor(engine, root, intervalMs = 250) {
    this.engine = engine;
    this.root = root;
    this.seen = new Map();
    this.timer = setInterval(() => this.read(), intervalMs);
    this.timer.unref();
  }

  read() {
    for (const { pid, command } of descendants(this.root)) {
      const status = processStatus(pid);
      if (!status) continue;
      const known = this.seen.get(pid) || { pid, role: role(this.engine, pid, this.root, command), peakMiB: 0 };
      known.peakMiB = Math.max(known.peakMiB, status.peakMiB);
      this.seen.set(pid, known);
    }
    return [...this.seen.values()];
  }

  stop() {
    clearInterval(this.timer);
  }
}

// A file the browser finished saving in `dir`: the one there is, once no name of a download
// under way is left and its size has stood still for a moment.
async function savedFile(dir, timeoutMs) {
  const underWay = /\.(part|crdownload|download|wkdownload)$/;
  let last = null;
  for (const deadline = Date.now() + timeoutMs; Date.now() < deadline; await sleep(200)) {
    const names = fs.readdirSync(dir);
    if (names.length !== 1 || underWay.test(names[0])) {
      last = null;
      continue;
    }
    // Firefox may rename its file between the listing and this look: then it is not saved yet.
    const size = fs.statSync(path.join(dir, names[0]), { throwIfNoEntry: false })?.size;
    if (size === undefined) {
      last = null;
      continue;
    }
    if (last && last.name === names[0] && last.size === size) return path.join(dir, names[0]);
    last = { name: names[0], size };
  }
  return null;
}

// What every session offers, whichever driver is under it.
class Session {
  constructor(engine, work) {
    this.engine = engine;
    this.work = work;
    this.downloads = path.join(work, "downloads");
    fs.mkdirSync(this.downloads, { recursive: true });
    this.problemsSeen = [];
    this.requestsSeen = [];
  }

  // The file to open for `pagePath`: the page itself where the driver can put the watcher in
  // front of its scripts, else a copy with the watcher in front (WebKit).
  pageFile(pagePath) {
    return pagePath;
  }

  async waitFor(condition, { timeout = 120000, poll = 100, args = [] } = {}) {
    for (const deadline = Date.now() + timeout; ;) {
      if (await this.evaluate(condition, ...args)) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${String(condition).slice(0, 160)}`);
      await sleep(poll);
    }
  }

  // Console errors, script errors and refused requests seen so far, the page's own record too.
  async problems() {
    await this.collect();
    return this.problemsSeen;
  }

  // Every request the page made since the last call, as the driver and the page saw them.
  async takeRequests() {
    await this.collect();
    const requests = this.requestsSeen;
    this.requestsSeen = [];
    return [...new Set(requests)];
  }

  // Reads the page's record before it is left.
  async collect() {
    const record = await this.evaluate(
      () =>
        window.varlineProblems && {
          problems: window.varlineProblems.splice(0),
          requests: window.varlineRequests(),
        },
    ).catch(() => null);
    if (!record) return;
    this.problemsSeen.push(...record.problems);
    this.requestsSeen.push(...record.requests);
    await this.evaluate(() => performance.clearResourceTimings()).catch(() => {});
  }

  async open(url) {
    await this.collect();
    await this.navigate(url);
  }

  // Clicks `selector`, which starts a download, and gives the path of the saved file (null
  // when none came).
  async download(selector, { timeout = 60000 } = {}) {
    for (const name of fs.readdirSync(this.downloads)) fs.rmSync(path.join(this.downloads, name), { force: true });
    await this.click(selector);
    return savedFile(this.downloads, timeout);
  }

  processes() {
    return this.watch.read();
  }

  async close() {
    this.watch?.stop();
  }
}

// Chromium and Firefox through puppeteer-core.
class PuppeteerSession extends Session {
  static async launch(engine, binary, work, { colorScheme, protocolTimeout }) {
    let puppeteer;
    try {
      puppeteer = (await import("puppeteer-core")).default;
    } catch {
      return { missing: "puppeteer-core is not installed (npm ci in web/)" };
    }
    const session = new PuppeteerSession(engine, work);
    const profile = path.join(work, "profile");
    fs.rmSync(profile, { recursive: true, force: true });
    if (engine === "chromium") {
      const args = [
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        `--user-data-dir=${profile}`,
      ];
      if (process.getuid?.() === 0) args.push("--no-sandbox"); // Chromium refuses to start as root without it
      session.browser = await puppeteer.launch({ executablePath: binary, args, protocolTimeout });
    } else {
      session.browser = await puppeteer.launch({
        browser: "firefox",
        executablePath: binary,
        headless: true,
        userDataDir: profile,
        protocolTimeout,
        extraPrefsFirefox: {
          // Downloads go to the session's folder without a question.
          "browser.download.dir": session.downloads,
          "browser.download.folderList": 2,
          "browser.download.useDownloadDir": true,
          "browser.download.always_ask_before_handling_new_types": false,
          "browser.download.start_downloads_in_tmp_dir": false,
          // The colour scheme the page sees: BiDi has no way to emulate it.
          "layout.css.prefers-color-scheme.content-override": colorScheme === "dark" ? 0 : 1,
        },
      });
    }
    session.launchedAt = Date.now();
    session.profile = profile;
    session.colorScheme = colorScheme;
    session.watch = new ProcessWatch(engine, session.browser.process().pid);
    if (engine === "chromium") {
      const cdp = await session.browser.target().createCDPSession();
      await cdp.send("Browser.setDownloadBehavior", {
        behavior: "allow",
        downloadPath: session.downloads,
        eventsEnabled: true,
      });
    }
    await session.newTab();
    return { session };
  }

  // A tab of its own for the session, watched as the first was.
  async newTab() {
    const page = (this.page = await this.browser.newPage());
    if (this.engine === "chromium")
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: this.colorScheme }]);
    page.on("request", (request) => this.requestsSeen.push(request.url()));
    page.on("pageerror", (error) => this.problemsSeen.push(String(error)));
    page.on("console", (message) => message.type() === "error" && this.problemsSeen.push(message.text()));
    if (this.engine === "chromium") {
      page.on("workercreated", async (worker) => {
        // The log replays what the worker printed before the listener was there.
        worker.client.on(
          "Log.entryAdded",
          ({ entry }) => entry.level === "error" && this.problemsSeen.push(`worker: ${entry.text}`),
        );
        await worker.client.send("Log.enable").catch(() => {});
      });
    }
    await page.evaluateOnNewDocument(WATCHER);
  }

  // Closes the tab as a user does, its beforeunload run, whatever it is doing; a blank tab
  // stays in its place.
  async closeTab() {
    await this.collect();
    const closing = this.page;
    await this.newTab();
    await closing.close({ runBeforeUnload: true });
    for (const deadline = Date.now() + 10000; !closing.isClosed() && Date.now() < deadline;) await sleep(50);
  }

  // Closes the tab without its beforeunload, as the browser may, whatever it is doing, and opens
  // `url` in a new one.
  async closeTabAndOpen(url) {
    await this.collect();
    const closing = this.page;
    await this.newTab();
    await closing.close({ runBeforeUnload: false });
    await this.navigate(url);
  }

  // The bytes the browser keeps in the page's private file systems, all origins: the files
  // under the profile's folder for them (Chromium: File System; Firefox: storage/default/*/fs).
  privateBytes() {
    let bytes = 0;
    const walk = (dir, inside) => {
      let entries;
      try {
        entries = fs.readdirSync(dir, { withFileTypes: true });
      } catch {
        return;
      }
      for (const entry of entries) {
        const where = path.join(dir, entry.name);
        const within =
          inside ||
          entry.name === "File System" ||
          (entry.name === "fs" && dir.includes(`${path.sep}storage${path.sep}`));
        if (entry.isDirectory()) walk(where, within);
        else if (within && entry.isFile()) bytes += fs.statSync(where, { throwIfNoEntry: false })?.size || 0;
      }
    };
    walk(this.profile, false);
    return bytes;
  }

  version() {
    return this.browser.version();
  }

  async navigate(url) {
    await this.page.goto(url, { waitUntil: "load" });
  }

  evaluate(fn, ...args) {
    return this.page.evaluate(fn, ...args);
  }

  async runScript(source) {
    await this.page.evaluate(source);
  }

  async pick(bookPath) {
    const inputs = await this.page.$$('input[type="file"]');
    if (inputs.length !== 1) throw new Error(`the page has ${inputs.length} file inputs`);
    await inputs[0].uploadFile(bookPath);
  }

  async click(selector) {
    await this.page.click(selector);
  }

  async pressTab() {
    await this.page.keyboard.press("Tab");
  }

  // A key pressed where the focus is: Tab, Enter, ArrowLeft, ArrowDown, ArrowUp, Home.
  async press(key) {
    await this.page.keyboard.press(key);
  }

  async setViewport(width, height, scale = 1) {
    await this.page.setViewport({ width, height, deviceScaleFactor: scale });
  }

  async screenshot(file, { fullPage = false } = {}) {
    await this.page.screenshot({ path: file, fullPage });
  }

  async close() {
    await super.close();
    await this.browser.close();
  }
}

// A display of its own for WebKit: Xvfb picks a free number and says which.
async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let said = "";
    xvfb.stdio[3].on("data", (data) => {
      said += data;
      if (said.includes("\n")) resolve(`:${said.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it gave a display`)));
  });
  return { display, stop: () => xvfb.kill() };
}

// WebKitGTK's MiniBrowser through WebKitWebDriver and selenium-webdriver.
class WebKitSession extends Session {
  static async launch(engine, binary, work, { colorScheme, features }) {
    let selenium;
    try {
      selenium = await import("selenium-webdriver");
    } catch {
      return { missing: "selenium-webdriver is not installed (npm ci in web/)" };
    }
    const session = new WebKitSession(engine, work);
    session.selenium = selenium;
    // MiniBrowser saves a download in the user's download folder: here the session's own, under
    // a home of its own, which is also its fresh profile.
    const home = path.join(work, "home");
    fs.rmSync(home, { recursive: true, force: true });
    fs.mkdirSync(path.join(home, ".config"), { recursive: true });
    fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${session.downloads}"\n`);
    session.xvfb = await startXvfb();
    const env = {
      ...process.env,
      DISPLAY: session.xvfb.display,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local", "share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      // Nothing left behind for the test's folder, which goes once the session ends.
      MESA_SHADER_CACHE_DISABLE: "true",
      // Painted by the processor, not through GL: on a machine without a GPU, GL is Mesa's
      // software rasterizer, which now and then crashed WebKit's web process (segfaults in
      // swrast_dri.so from its Skia painting threads), a crash of the machine's drawing, not of
      // the page. Its compositor stays on GL: without it (WEBKIT_DISABLE_COMPOSITING_MODE) the
      // board's test waited forever in WebKit.
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
    };
    const port = await freePort();
    session.driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
      env,
      stdio: ["ignore", "ignore", "inherit"],
    });
    session.watch = new ProcessWatch(engine, session.driverProcess.pid);
    const args = ["--automation"];
    if (colorScheme === "dark") args.push("--dark-mode");
    if (features) args.push(`--features=${features}`);
    const capabilities = { browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary, args } };
    for (let tries = 0; ; ++tries) {
      try {
        session.driver = await new selenium.Builder()
          .usingServer(`http://127.0.0.1:${port}`)
          .withCapabilities(capabilities)
          .build();
        break;
      } catch (error) {
        if (tries > 50) throw error;
        await sleep(100); // the driver is still starting
      }
    }
    session.launchedAt = Date.now();
    return { session };
  }

  async version() {
    const capabilities = await this.driver.getCapabilities();
    return `${capabilities.get("browserName")}/${capabilities.get("browserVersion")}`;
  }

  pageFile(pagePath) {
    return watchedCopy(pagePath, path.join(this.work, "watched"));
  }

  async navigate(url) {
    await this.driver.get(url);
  }

  // A function run in the page, given its arguments; a promise it gives is awaited.
  evaluate(fn, ...args) {
    return this.driver.executeScript(`return (${fn}).apply(null, arguments);`, ...args);
  }

  async runScript(source) {
    await this.driver.executeScript(source);
  }

  async pick(bookPath) {
    const inputs = await this.driver.findElements(this.selenium.By.css('input[type="file"]'));
    if (inputs.length !== 1) throw new Error(`the page has ${inputs.length} file inputs`);
    await inputs[0].sendKeys(bookPath);
  }

  async click(selector) {
    await this.driver.findElement(this.selenium.By.css(selector)).click();
  }

  async pressTab() {
    await this.driver.actions().sendKeys(this.selenium.Key.TAB).perform();
  }

  async press(key) {
    const { Key } = this.selenium;
    const keys = {
      Tab: Key.TAB,
      Enter: Key.ENTER,
      ArrowLeft: Key.ARROW_LEFT,
      ArrowDown: Key.ARROW_DOWN,
      ArrowUp: Key.ARROW_UP,
      Home: Key.HOME,
    };
    if (!keys[key]) throw new Error(`no key ${key} for WebKit's driver`);
    await this.driver.actions().sendKeys(keys[key]).perform();
  }

  // The window made as large as needed for the page's viewport to be `width` × `height`; MiniBrowser's
  // toolbar keeps it from being narrower than about 450 px.
  // A resize may land after the driver says it is done (screenshots 192 px tall came of one), so
  // the size is set again from what the page sees, until the viewport is the one asked for.
  async setViewport(width, height) {
    const window = this.driver.manage().window();
    let outer = { width, height };
    for (let tries = 0; tries < 10; ++tries) {
      await window.setRect(outer);
      await sleep(100);
      const [innerWidth, innerHeight] = await this.evaluate(() => [window.innerWidth, window.innerHeight]);
      const narrowest = innerWidth > width && outer.width === width;
      if (innerHeight === height && (innerWidth === width || narrowest)) return;
      outer = {
        width: Math.max(width, outer.width + width - innerWidth),
        height: Math.max(1, outer.height + height - innerHeight),
      };
    }
  }

  async screenshot(file) {
    fs.writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
  }

  async close() {
    await this.collect();
    await super.close();
    await this.driver?.quit().catch(() => {});
    this.driverProcess?.kill();
    this.xvfb?.stop();
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = http.createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts `engine` with a fresh profile in `work`: { session } or { missing } when the browser
// or its driver is not installed. `features` are WebKit's runtime features (--features).
export async function launch(engine, { work, colorScheme = "light", features = null, protocolTimeout = 180000 }) {
  const { binary, missing } = findBrowser(engine);
  if (!binary) return { missing };
  fs.mkdirSync(work, { recursive: true });
  const options = { colorScheme, features, protocolTimeout };
  return engine === "webkit"
    ? WebKitSession.launch(engine, binary, work, options)
    : PuppeteerSession.launch(engine, binary, work, options);
}

// axe-core's checks of the page as it stands: the violations, each with the elements it names.
export async function accessibilityViolations(session) {
  const { createRequire } = await import("node:module");
  const source = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  // A script of the driver's, which the page's policy does not govern: the page refuses eval.
  await session.runScript(source);
  return session.evaluate(async () => {
    const { violations } = await window.axe.run(document);
    return violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

// The explorer's colours as the engine computes them, measured against what each is drawn on
// (WCAG's contrast ratio): every text under `selector` at least 4.5:1 against its background,
// every mark of the board (a target's dot, the rings of the piece picked and of the last move)
// and every piece (by its body or its edge) against its square, the bar of lines against its track, each share of a bar of results against
// its neighbours, and the bar's and the legend's outlines against their background, at least 3:1.
// Answers the ones that fall short, and how many were measured.
export function contrastShortfalls(session, selector = ".explorer") {
  return session.evaluate((selector) => {
    const parse = (text) => {
      const [r, g, b, a = 1] = (text.match(/[\d.]+/g) ?? []).map(Number);
      return text.startsWith("rgb") ? { r, g, b, a } : null;
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    // The colour under `element`: its own background, or its ancestors', blended down to the page's.
    const backgroundOf = (element) => {
      const layers = [];
      for (let at = element; at; at = at.parentElement) {
        const colour = parse(getComputedStyle(at).backgroundColor);
        if (colour && colour.a > 0) layers.push(colour);
        if (colour?.a === 1) break;
      }
      return layers.reduceRight((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
    };
    const luminance = ({ r, g, b }) =>
      [r, g, b]
        .map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((sum, v, index) => sum + v * [0.2126, 0.7152, 0.0722][index], 0);
    const ratio = (one, two) => {
      const [high, low] = [luminance(one), luminance(two)].sort((x, y) => y - x);
      return (high + 0.05) / (low + 0.05);
    };
    const root = document.querySelector(selector);
    const shortfalls = [];
    let measured = 0;
    const measure = (what, colour, under, least) => {
      ++measured;
      const found = ratio(over(colour, under), under);
      if (found < least) shortfalls.push(`${what}: ${found.toFixed(2)}:1, under ${least}:1`);
    };
    const squareUnder = (element) => {
      const box = element.getBoundingClientRect();
      const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      const square = [...element.closest("svg").querySelectorAll("[data-square]")].find((candidate) => {
        const { left, right, top, bottom } = candidate.getBoundingClientRect();
        return left <= x && x < right && top <= y && y < bottom;
      });
      return over(parse(getComputedStyle(square).fill), backgroundOf(square.closest(".explorer-board")));
    };
    const seen = (element) => element.getClientRects().length > 0 && !element.closest(".explorer-hidden, [hidden]");
    for (const element of root.querySelectorAll("*")) {
      if (!seen(element) || element.closest(":disabled")) continue;
      const texts = [...element.childNodes].filter((node) => node.nodeType === 3 && node.textContent.trim());
      if (!texts.length) continue;
      const name = `text “${texts[0].textContent.trim().slice(0, 30)}”`;
      if (element instanceof SVGElement) {
        if (!element.matches(".board-coordinate")) continue;
        measure(name, parse(getComputedStyle(element).fill), squareUnder(element), 4.5);
      } else {
        measure(name, parse(getComputedStyle(element).color), backgroundOf(element), 4.5);
      }
    }
    for (const dot of root.querySelectorAll(".board-target")) {
      measure(`the dot on ${dot.dataset.target}`, parse(getComputedStyle(dot).fill), squareUnder(dot), 3);
    }
    for (const ring of root.querySelectorAll(".board-selected, .board-mark")) {
      measure(`the ring ${ring.getAttribute("class")}`, parse(getComputedStyle(ring).stroke), squareUnder(ring), 3);
    }
    // A piece stands out from its square by its body or by its edge.
    for (const piece of root.querySelectorAll(".board-piece")) {
      const body = getComputedStyle(piece.querySelector(".board-piece-body"));
      const under = squareUnder(piece);
      const [inner, edge] = [body.fill, body.stroke].map((colour) => ratio(over(parse(colour), under), under));
      ++measured;
      if (Math.max(inner, edge) < 3) {
        shortfalls.push(`the piece on ${piece.dataset.on}: ${Math.max(inner, edge).toFixed(2)}:1, under 3:1`);
      }
    }
    for (const bar of root.querySelectorAll(".explorer-bar")) {
      measure("a bar of lines", parse(getComputedStyle(bar).backgroundColor), backgroundOf(bar.parentElement), 3);
    }
    for (const results of root.querySelectorAll(".explorer-results, .explorer-legend-key")) {
      if (!seen(results)) continue;
      const edge = parse(getComputedStyle(results).borderTopColor);
      measure(`the outline of ${results.className}`, edge, backgroundOf(results.parentElement), 3);
      const shares = [...results.children].filter((share) => share.getBoundingClientRect().width > 0);
      shares.slice(1).forEach((share, index) => {
        const colour = parse(getComputedStyle(share).backgroundColor);
        measure(`${share.className} beside ${shares[index].className}`, colour, backgroundOf(shares[index]), 3);
      });
    }
    return { shortfalls, measured };
  }, selector);
}
