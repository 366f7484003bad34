// Where the worker puts the text of out.pgn as the walk writes it, piece by piece. Three stores,
// each with take(view, progress), answering whether the piece is kept (the walk stops on false)
// and calling progress(written), the bytes of the piece written so far, where it takes a piece a
// part at a time (the private file), and finish(messages), given the walk's messages and
// answering the fields of the worker's answer that say what the page offers (protocol.js), the
// messages among them; the private file also has abandon(), for a page that is going:
//   "private": a file of the page's private file system, written through a sync access handle
//              straight from the converter's memory; the disk holds the text, not the browser.
//   "pieces":  a Blob per piece, which the browser keeps in memory or on disk as it chooses.
//   "file":    a file the user chose, written as the walk goes on.

import { PIECE_SIZE, failureText } from "./protocol.js";

const PGN_TYPE = "application/vnd.chess-pgn";
// At most this many pieces are on their way to the browser's store at once: the walk waits for
// the oldest, so that the browser holds a bounded part of the text in memory.
const PIECES_STORING = 4;
// The private file takes a piece in writes of a quarter of it, the bar moving after each: a disk
// that is slow to take the text (a browser writing gigabytes behind it) may take seconds for a
// piece. Each write costs Firefox a little: on a 3.8 GB PGN, writes of 4 MiB took 7% longer in
// all than writes of 32 MiB.
const PRIVATE_WRITE = PIECE_SIZE / 4;
// Each piece becomes a Blob at once: the Blob takes its copy straight from the converter's
// memory, which the next piece then reuses. A piece the browser loses is found by the page,
// which reads every piece's last byte before it offers the text.
export function piecesStore() {
  const pieces = [];
  const underway = [];
  return {
    kind: "pieces",
    async take(view) {
      const piece = new Blob([view]);
      pieces.push(piece);
      underway.push(
        piece
          .slice(piece.size - 1)
          .arrayBuffer()
          .catch(() => {}),
      );
      while (underway.length > PIECES_STORING) await underway.shift();
      return true;
    },
    async finish(messages) {
      // A Blob of Blobs copies nothing. The pieces go along too: the page follows the browser
      // storing them, and saving to a file writes them one by one.
      return { messages, text: new Blob(pieces, { type: PGN_TYPE }), pieces };
    },
  };
}

// The file the user chose, written as the walk goes on; a refused write stops the walk.
// `writeFailure(name)` is the command line's message for an output it could not finish.
export async function chosenFileStore(target, report, writeFailure) {
  const file = await target.createWritable();
  const underway = [];
  return {
    kind: "file",
    async take(view) {
      underway.push(
        file.write(new Blob([view])).then(
          () => true,
          () => false,
        ),
      );
      while (underway.length > PIECES_STORING) if (!(await underway.shift())) return false;
      return true;
    },
    // What was written stays, a partial text too, as out.pgn does; but a refused write leaves
    // the file unable to keep anything, and it is given up. The walk's messages already name
    // the user's file.
    async finish(messages) {
      let written = true;
      for (let done = 0, left = underway.length; done < left; ++done) {
        written = (await underway[done]) && written;
        report("finish", (done + 1) / (left + 1));
      }
      const closed =
        written &&
        (await file.close().then(
          () => true,
          () => false,
        ));
      if (!written) await file.abort().catch(() => {});
      return { messages: closed || messages ? messages : writeFailure(target.name), written: target.name };
    },
  };
}

// The page's private file `name`, which the page made and whose lock it holds while it offers
// the file; null where the browser does not let the worker write it (WebKitGTK), which is no
// fault: the pieces serve instead, and the page removes the file. The worker never makes the
// file itself, so that a worker ended mid-way can leave none behind that the page does not know.
export async function privateStore(name) {
  let root, entry, access;
  try {
    root = await navigator.storage.getDirectory();
    entry = await root.getFileHandle(name);
    access = await entry.createSyncAccessHandle();
    access.truncate(0);
  } catch {
    if (access) access.close();
    return null;
  }
  let bytes = 0;
  let pieces = null; // where the text goes on once the disk refused some of it
  let lost = ""; // why the text could not be kept whole
  let full = ""; // why the disk refused the text

  // The disk is full, or the browser's share of it is used up (QuotaExceededError, or a write
  // that took less than it was given): what the file holds so far moves into Blob pieces, and the
  // text goes on as pieces, so that the page never offers a short PGN as the whole one.
  async function moveToPieces() {
    pieces = piecesStore();
    try {
      const piece = new Uint8Array(Math.min(bytes, PIECE_SIZE));
      for (let at = 0; at < bytes;) {
        const read = access.read(piece.subarray(0, Math.min(piece.length, bytes - at)), { at });
        if (read <= 0) throw new Error("the private file ended early");
        await pieces.take(piece.subarray(0, read));
        at += read;
      }
    } catch (error) {
      lost = `the private file could not be read back (${failureText(error)})`;
    }
    // The file is emptied, not removed: the page removes it, as it does every private file.
    access.truncate(0);
    access.close();
    return !lost;
  }

  return {
    kind: "private",
    // The page is going: the file emptied and closed at once, so that it holds nothing however
    // its removal ends, and removed, which the page asks too.
    abandon() {
      try {
        access.truncate(0);
        access.close();
      } catch {
        // closed already, after a disk that refused the text
      }
      root.removeEntry(name).catch(() => {});
    },
    async take(view, progress) {
      if (!pieces) {
        let written = 0;
        try {
          while (written < view.length) {
            const part = view.subarray(written, Math.min(written + PRIVATE_WRITE, view.length));
            const took = access.write(part, { at: bytes + written });
            written += took;
            if (took !== part.length) {
              full = `the private file took ${written} of ${view.length} bytes`;
              break;
            }
            progress(written);
          }
        } catch (error) {
          full = failureText(error); // QuotaExceededError, or a disk that fails: the pieces take over
        }
        if (!full) {
          bytes += written;
          return true;
        }
        if (!(await moveToPieces())) return false;
      }
      return pieces.take(view);
    },
    async finish(messages) {
      if (lost) return { messages, lost };
      if (pieces) return { ...(await pieces.finish(messages)), store: "pieces", full };
      try {
        access.flush();
        access.close();
        const file = await entry.getFile();
        if (file.size !== bytes) return { messages, lost: `the private file holds ${file.size} of ${bytes} bytes` };
        return { messages, text: file, pieces: [file] };
      } catch (error) {
        return { messages, lost: `the private file could not be finished (${failureText(error)})` };
      }
    },
  };
}
