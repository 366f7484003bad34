// The text offered: the last conversion's PGN, for the download and, where the browser lets the
// page write a file the user picks, for "Save to a file…".
import { number } from "./numbers.js";
import { $ } from "./page_dom.js";
import { pickFile } from "./page_files.js";
import { failureText } from "./protocol.js";

let downloadUrl = null;
let pgn = null; // the last conversion's text: its name, size and pieces, for saving

// Lets go of the last conversion's text, so that the browser can free it: the download's URL
// revoked, no piece held.
export function releaseText() {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  pgn = null;
  const link = $("download");
  link.removeAttribute("href");
  link.hidden = true;
  $("save").hidden = true;
}

// Offers `text`, made of `pieces`, for the download as `name`, and for saving where the browser
// lets the page write a file the user picks.
export function offerText(text, pieces, name, complete) {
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

// Where the browser lets the page write a file the user picks (Chromium and Edge, from disk
// too), a finished conversion goes there piece by piece, straight from the browser's store.
export function watchSaving() {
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
      $("saved").textContent = `${handle.name} could not be saved: ${failureText(error)}`;
    }
  });
}
