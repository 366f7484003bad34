// The page's files: the private files the worker writes the PGN into, and their locks; whether
// the browser kept the whole of a text; a file the user picks to write one to. (page_offer.js
// offers the text; worker_store.js is where the worker puts it.)
//
// A private file is named varline-<16 hex digits>.pgn in the root of the page's private file
// system. The page makes it before the worker starts and holds a Web Lock of the same name for as
// long as the file is the page's: while it converts into it, and while it offers it. The page
// removes it when the conversion is cut short, when it ends with nothing to offer, when the next
// one starts and when the page closes; a file a closed or crashed page left behind has a free
// lock, and goes when the page opens next. The page never quietly fills the user's disk, nor
// takes a file from another tab still showing it.
const PRIVATE_FILE = /^varline-[0-9a-f]{16}\.pgn$/;
// A worker just ended may still hold its private file open for a moment (its sync access
// handle closes as the worker goes), during which the browser refuses to remove the file: the
// page tries again for this long, then leaves it to the next sweep.
const REMOVAL_PATIENCE_MS = 10000;
// How long the sweep waits for the lock of a page that is going.
const LOCK_PATIENCE_MS = 5000;

// The private file system's root, where the browser grants one to this page; null elsewhere
// (Chromium refuses one to a page from disk, WebKitGTK has none), which is no fault.
const privateRoot = (async () => {
  try {
    return navigator.locks ? await navigator.storage.getDirectory() : null;
  } catch {
    return null;
  }
})();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Removes the private file `name`, trying again while the browser still holds it open; whether
// it is gone.
async function removeWhenFree(root, name) {
  for (let waited = 0, delay = 25; ; waited += delay, delay = Math.min(2 * delay, 400)) {
    try {
      await root.removeEntry(name);
      return true;
    } catch (error) {
      if (error.name === "NotFoundError") return true;
      if (waited >= REMOVAL_PATIENCE_MS) return false;
    }
    await sleep(delay);
  }
}

// Removes the private files whose pages are gone: those whose lock nobody holds, or no longer
// holds within a few seconds (a page reloaded or closed lets go of its lock as it goes, maybe
// after this page has opened). Another tab's file, whose lock stays held, stays.
export async function sweepLeftovers() {
  const root = await privateRoot;
  if (!root) return;
  const sweepOne = (name) =>
    navigator.locks
      .request(name, { signal: AbortSignal.timeout(LOCK_PATIENCE_MS) }, () => removeWhenFree(root, name))
      .catch(() => {}); // held by a page still open
  try {
    const names = [];
    for await (const name of root.keys()) if (PRIVATE_FILE.test(name)) names.push(name);
    await Promise.all(names.map(sweepOne));
  } catch {
    // a file that stays is cleared at the next visit
  }
}

// A new private file for a conversion's text, made and its lock held: { name, release }; null
// where there is no private file system.
export async function claimPrivateFile() {
  const root = await privateRoot;
  if (!root) return null;
  sweepLeftovers();
  const digits = [...crypto.getRandomValues(new Uint8Array(8))].map((byte) => byte.toString(16).padStart(2, "0"));
  const name = `varline-${digits.join("")}.pgn`;
  // The lock is held until `release` is called, or the page is gone.
  const release = await new Promise((granted) => {
    navigator.locks.request(name, () => new Promise((release) => granted(release))).catch(() => granted(null));
  });
  if (!release) return null;
  try {
    await root.getFileHandle(name, { create: true });
  } catch {
    release();
    return null;
  }
  return { name, release };
}

// Removes a private file claimPrivateFile() gave, once the browser lets it go, and then lets go
// of its lock.
export async function removePrivateFile({ name, release }) {
  try {
    await removeWhenFree(await privateRoot, name);
  } finally {
    release();
  }
}

// Whether the browser kept the whole text, told once it has read back every piece's last byte,
// which it may do a second or more after the walk; `stored(bytes, fraction)` follows it, as long
// as `wanted()` says the text is still wanted. Chromium keeps large Blobs on disk, but only from
// a few seconds after it starts: a PGN of more than a share of the machine's memory (about 500 MB
// on 24 GB) converted sooner loses its last pieces, which their last bytes tell.
export async function kept(text, pieces, { wanted, stored }) {
  const lastByte = (blob) => blob.slice(blob.size - 1).arrayBuffer();
  try {
    let bytes = 0;
    for (let done = 0; done < pieces.length; ++done) {
      await lastByte(pieces[done]);
      if (!wanted()) return false;
      bytes += pieces[done].size;
      stored(bytes, (done + 1) / pieces.length);
    }
    if (text.size > 0) await lastByte(text);
    return true;
  } catch {
    return false;
  }
}

// A file the user picks to write the PGN to; null when they chose none.
export async function pickFile(suggestedName) {
  try {
    return await window.showSaveFilePicker({
      suggestedName,
      types: [{ description: "PGN file", accept: { "application/vnd.chess-pgn": [".pgn"] } }],
    });
  } catch {
    return null;
  }
}
