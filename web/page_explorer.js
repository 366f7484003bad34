// The explorer of the book just converted: the explorer (explorer.js) on a source that asks the
// conversion's worker, which keeps the book for it (protocol.js: explore, gamesUnder). The games
// under a position go, as a conversion's text does, to a private file of their own where the
// browser grants one (made here and held by its lock, like the conversion's), else into Blob
// pieces; a position's file is removed when another position's games are written, and when the
// explorer ends, with the conversion; games the explorer no longer wants when they come (the
// user left their position) are removed at once.
import { Explorer } from "./explorer.js";
import { $ } from "./page_dom.js";
import { claimPrivateFile, kept, removePrivateFile } from "./page_files.js";
import { failureError, toWorker } from "./protocol.js";

// The explorer's source (explorer.js) on `worker` (page_worker.js), which answers each request in
// turn; `startText` is the conversion's text, the games under the start, when it is offered.
function bookSource(worker, { outputName, startText }) {
  let gamesFile = null; // the private file of the last games written
  let writing = 0; // the games being written into private files of their own
  let lastAsked = 0; // the number of the last games asked for, whose file is the one kept
  let ended = false;
  const dropGamesFile = () => {
    if (gamesFile) removePrivateFile(gamesFile);
    gamesFile = null;
  };

  return {
    async movesAt(path, { order = "lines", after = null, scope = "here" } = {}) {
      const answer = await worker.ask((asked) =>
        toWorker.explore(asked, path, order, after && { lines: after.lines, entry: after.entry }, scope),
      );
      if (answer.failure) throw failureError(answer.failure);
      const { moves, message, otherMoves, capped, cutShort, everywhere, roads } = answer;
      return { moves, message, otherMoves, capped, cutShort, everywhere, roads };
    },
    async roadsAt(path, first) {
      const answer = await worker.ask((asked) => toWorker.roads(asked, path, first));
      if (answer.failure) throw failureError(answer.failure);
      const { known, indexed, whole, others, roads } = answer;
      return { known, indexed, whole, others, roads };
    },
    async findPosition(fen) {
      const answer = await worker.ask((asked) => toWorker.find(asked, fen));
      if (answer.failure) throw failureError(answer.failure);
      return { read: answer.read, indexed: answer.indexed, road: answer.road };
    },
    async treeOrder(path, order, most) {
      const answer = await worker.ask((asked) => toWorker.treeOrder(asked, path, order, most));
      if (answer.failure) throw failureError(answer.failure);
      return answer.runs;
    },
    async gamesUnder(path, wanted = () => true) {
      if (path.length === 0 && startText) return startText;
      const asked = ++lastAsked;
      const file = await claimPrivateFile();
      if (ended) {
        if (file) removePrivateFile(file);
        throw new Error("the explorer has ended");
      }
      let answer;
      if (file) ++writing;
      try {
        answer = await worker.ask((asked) => toWorker.gamesUnder(asked, path, outputName, file?.name ?? null));
        if (!answer.failure && !(await kept(answer.text, answer.pieces, { wanted: () => !ended, stored: () => {} })))
          answer.failure = "the browser could not keep all of these games";
      } catch (error) {
        if (file) removePrivateFile(file);
        throw error;
      } finally {
        if (file) --writing;
      }
      // The games of one position are kept at a time, the last offered: the file of the games
      // before them goes now. Games asked for before others, that come after them, and games
      // no longer wanted (the user left their position), go at once and are not offered.
      const offered = asked === lastAsked && !ended && !answer.failure && wanted();
      if (offered) dropGamesFile();
      if (offered && file && answer.store === "private") gamesFile = file;
      else if (file) removePrivateFile(file);
      if (answer.failure) throw answer.failure.trim();
      return offered ? answer.text : null;
    },
    // Whether the worker is writing games into a private file.
    writesPrivateFile: () => writing > 0,
    // The games' files go; the page ends the worker, which fails every request still waiting.
    end() {
      ended = true;
      dropGamesFile();
    },
  };
}

// Shows the explorer of the book `name` (its file name without .abk), which `worker` keeps, in
// place of the first moves; `games` is the number of games of out.pgn, `startText` the text
// offered, when there is one, for the download at the start. Answers { end(), writesPrivateFile() }:
// end() takes it down and lets go of what it holds (the page ends the worker itself);
// writesPrivateFile() says whether the worker is writing games into a private file, which a
// closing page must tell it to remove.
export function showExplorer(worker, { name, games, outputName, startText }) {
  const source = bookSource(worker, { outputName, startText });
  const explorer = new Explorer($("explorer"), source, { games, name });
  $("explorer-part").hidden = false;
  explorer.start();
  return {
    writesPrivateFile: source.writesPrivateFile,
    end() {
      source.end();
      explorer.destroy();
      $("explorer-part").hidden = true;
    },
  };
}
