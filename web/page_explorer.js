// The explorer of the book just converted: the view (explorer.js) on a source that asks the
// conversion's worker, which keeps the book for it (protocol.js: explore, gamesUnder). The games
// under a position go, as a conversion's text does, to a private file of their own where the
// browser grants one (made here and held by its lock, like the conversion's), else into Blob
// pieces; a position's file is removed when another position's games are written, and when the
// explorer ends, with the conversion.
import { Explorer } from "./explorer.js";
import { $ } from "./page_dom.js";
import { claimPrivateFile, kept, removePrivateFile } from "./page_store.js";
import { failureError, toWorker } from "./protocol.js";

// A source for the view: every request to the worker answered by the message of its `asked`.
function workerSource(worker, { outputName, startText }) {
  const waiting = new Map();
  let asked = 0;
  let gamesFile = null;  // the private file of the last games written
  let ended = false;
  let broken = null;     // the worker's failure, once it has failed
  const request = (make) => new Promise((resolve, reject) => {
    if (broken) return reject(broken);
    waiting.set(++asked, { resolve, reject });
    worker.postMessage(make(asked));
  });
  // Every request still waiting fails with `failure`: a games file made for one then goes.
  const failWaiting = (failure) => {
    for (const { reject } of waiting.values()) reject(failure);
    waiting.clear();
  };
  const dropGamesFile = () => {
    if (gamesFile) removePrivateFile(gamesFile);
    gamesFile = null;
  };

  worker.onmessage = ({ data }) => {
    const answer = waiting.get(data.asked);
    waiting.delete(data.asked);
    if (answer) answer.resolve(data);
  };
  // The worker's script failed, or the browser ended it: every request is told so.
  worker.onerror = (event) => {
    event.preventDefault();
    broken = new Error(`the converter failed (${event.message || "the browser gave no reason"})`);
    failWaiting(broken);
  };

  return {
    async movesAt(path) {
      const answer = await request((id) => toWorker.explore(id, path));
      if (answer.failure) throw failureError(answer.failure);
      // Past the moves listed, how many more there are, none with more lines.
      return { moves: answer.moves, message: answer.message, otherMoves: answer.otherMoves };
    },
    async gamesUnder(path) {
      if (path.length === 0 && startText) return startText();
      const file = await claimPrivateFile();
      if (ended) {
        if (file) removePrivateFile(file);
        throw broken;
      }
      let answer;
      try {
        answer = await request((id) => toWorker.gamesUnder(id, path, outputName, file?.name ?? null));
        if (!answer.failure && !(await kept(answer.text, answer.pieces, { wanted: () => !ended, stored: () => {} })))
          answer.failure = "the browser could not keep all of these games";
      } catch (error) {
        if (file) removePrivateFile(file);
        throw error;
      }
      // The games of one position are kept at a time: the last position's file goes now.
      dropGamesFile();
      if (file && answer.store === "private" && !answer.failure && !ended) gamesFile = file;
      else if (file) removePrivateFile(file);
      if (answer.failure) throw answer.failure.trim();
      return answer.text;
    },
    // No request is sent after this, none waiting is answered, and the games' files go.
    end() {
      ended = true;
      broken = new Error("the explorer has ended");
      failWaiting(broken);
      dropGamesFile();
    },
  };
}

// Shows the explorer of the book `name` (its file name without .abk), which `worker` keeps, in
// place of the first moves; `games` is the number of games of out.pgn, `startText()` the URL of
// the text offered, when there is one, for the download at the start. Answers { end() }, which
// takes it down and lets go of what it holds; the page ends the worker itself.
export function showExplorer(worker, { name, games, outputName, startText }) {
  const source = workerSource(worker, { outputName, startText });
  const explorer = new Explorer($("explorer"), source, { games, name });
  $("explorer-part").hidden = false;
  explorer.start();
  return {
    end() {
      source.end();
      explorer.destroy();
      $("explorer-part").hidden = true;
    },
  };
}
