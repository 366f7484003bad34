// Where the PGN goes, as the page sees it: the private file the worker writes, and its lock;
// the last conversion's text offered for the download, and saved to a file of the user's choice.
//
// A private file is named varline-<16 hex digits>.pgn in the root of the page's private file
// system, and held by a Web Lock of the same name for as long as a page offers it. The page
// removes its file when the next conversion starts or when it closes; a file a closed or crashed
// page left behind has a free lock, and goes at the next visit: the page never quietly fills the
// user's disk, nor takes a file from another tab still showing it.
const PRIVATE_FILE = /^varline-[0-9a-f]{16}\.pgn$/;

let downloadUrl = null;
let pgn = null;          // the last conversion's text: its name, size and pieces, for saving
let privateFile = null;  // the private file this page holds: its name and its lock's release

// The private file system's root, where the browser grants one to this page; null elsewhere
// (Chromium refuses one to a page from disk, WebKitGTK has none), which is no fault.
const privateRoot = (async () => {
  try {
    return navigator.locks ? await navigator.storage.getDirectory() : null;
  } catch (error) {
    return null;
  }
})();

// The book's own name with .pgn: "gm2600.abk" gives "gm2600.pgn".
function pgnName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name || "book") + ".pgn";
}

// Removes the private files whose pages are gone: those whose lock nobody holds.
async function clearLeftovers() {
  const root = await privateRoot;
  if (!root) return;
  try {
    const names = [];
    for await (const name of root.keys()) if (PRIVATE_FILE.test(name)) names.push(name);
    for (const name of names)
      await navigator.locks.request(name, { ifAvailable: true }, (lock) => lock && root.removeEntry(name).catch(() => {}));
  } catch (error) {
    // a file that stays is cleared at the next visit
  }
}

// A new private file's name for `forBook`'s text, its lock held; null where there is no private
// file system, or when another book was picked meanwhile.
async function claimPrivateFile(forBook) {
  if (!(await privateRoot)) return null;
  clearLeftovers();
  const digits = [...crypto.getRandomValues(new Uint8Array(8))].map((byte) => byte.toString(16).padStart(2, "0"));
  const name = `varline-${digits.join("")}.pgn`;
  // The lock is held until `release` is called, or the page is gone.
  const release = await new Promise((granted) => {
    navigator.locks.request(name, () => new Promise((release) => granted(release))).catch(() => granted(null));
  });
  if (!release) return null;
  if (book !== forBook) {
    release();
    return null;
  }
  privateFile = { name, release };
  return name;
}

// Removes this page's private file and lets go of its lock. A file the browser does not let go
// of yet (the worker just ended) stays until the next sweep.
function dropPrivateFile() {
  if (!privateFile) return;
  const { name, release } = privateFile;
  privateFile = null;
  privateRoot.then((root) => root.removeEntry(name)).catch(() => {}).finally(release);
}

// Lets go of the last conversion's text, so that the browser can free it.
function releaseText() {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  pgn = null;
  dropPrivateFile();
}

// Whether the browser kept the whole text, told once it has read back every piece's last byte,
// which it may do a second or more after the walk. Chromium keeps large Blobs on disk, but only
// from a few seconds after it starts: a PGN of more than a share of the machine's memory (about
// 500 MB on 24 GB) converted sooner loses its last pieces, which their last bytes tell.
async function kept(text, pieces, forBook) {
  const lastByte = (blob) => blob.slice(blob.size - 1).arrayBuffer();
  try {
    let bytes = 0;
    for (let stored = 0; stored < pieces.length; ++stored) {
      await lastByte(pieces[stored]);
      if (book !== forBook) return false;  // another book is converting: the bar is its own
      bytes += pieces[stored].size;
      showStoring(bytes, text.size, (stored + 1) / pieces.length);
    }
    if (text.size > 0) await lastByte(text);
    return true;
  } catch (error) {
    return false;
  }
}

// Offers `text`, made of `pieces`, for the download as `name`, and for saving where the browser
// lets the page write a file the user picks.
function offerText(text, pieces, name, complete) {
  pgn = { name, pieces, size: text.size };
  downloadUrl = URL.createObjectURL(text);
  const link = $("download");
  link.href = downloadUrl;
  link.download = name;
  link.textContent = complete ? `Download ${name}` : `Download the partial ${name}`;
  link.hidden = false;
  $("save").hidden = !window.showSaveFilePicker;
  $("saved").textContent = "";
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

clearLeftovers();
