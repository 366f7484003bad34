// The worker's protocol: every message between the page and a conversion's worker, in both
// directions, and the one shape of the worker's answer. The page (page.js, page_book.js,
// page_explorer.js, page_worker.js) and the worker (worker.js) make their messages here and
// nowhere else. Every message has a `kind`; a request carries its number, `asked`, and the
// worker replies to it with a message of the request's reply kind (REPLY_KIND) and the same
// number, one request at a time, in the order asked.
//
// Page to worker, requests:
//   convert  { asked; book: File, size, lastModified: the book as it was picked;
//              outputName: the name the messages give the PGN (the download's, or the user's file's);
//              target: the user's file (FileSystemFileHandle) the PGN goes straight to, or null;
//              privateName: the page's private file for the PGN (see page_files.js), or null }
//   explore  { asked, path, order, after, scope }: the moves at the position after `path`, the
//              entries of the moves played from the start ([] at the start), the first in `order`
//              ("lines", "priority" or "games"); `after` null for the first MOST_MOVES, else the
//              last move listed ({ lines, entry }) for the next in that order; `scope` "here" for
//              the moves of the place of `path`, "everywhere" for those of every place of its
//              position, each move once; once the answer said `explorable`
//   gamesUnder { asked, path, outputName, privateName }: the games of out.pgn under the position,
//              written as a conversion writes its text, to the private file `privateName` (made
//              by the page for them) where the browser grants it, else into Blob pieces
//   roads    { asked, path, first }: the other places of the book where the chess position after
//              `path` stands, MOST_ROADS of them from the `first` in the book's walking order
//   treeOrder { asked, path, order, most }: the order of the games under the position after
//              `path` for the one game with variations whose every position has its moves in
//              `order`, asked for at most `most` games
//   find     { asked, fen }: the first place of the book, in its walking order, that holds the
//              position of `fen`
//   polyglot { asked, outputName }: the book converted as a Polyglot book, as varline-polyglot
//              writes it, `outputName` the name its messages give it; once the answer said
//              `explorable`
// Page to worker, with no reply:
//   piece    { at, piece: ArrayBuffer (transferred) } or { at, failure: { name, message } }:
//              bytes of the book the worker asked for with `read`
//   ping     {}: whether the worker is still there, asked once a second while it converts
//   stop     {}: the page is going; the private file being written is emptied, closed and
//              removed at once, and nothing more is written
// Worker to page, replies:
//   answer   { asked, ... } to `convert`: the conversion is over, answer() below. The page ends
//            the worker then, or, when the answer is `explorable` and the page shows the
//            explorer, when the next book starts or the page goes: until then the worker keeps
//            the book and answers
//   position { asked, moves: [{ move, silent, lines, capped, entry, message, figures, highest,
//              places, elsewhere }], otherMoves, message, capped, cutShort, everywhere } or
//              { asked, failure } to `explore`: moves as out.pgn writes them, the most first in
//              the order asked and the book's order among equals, with the walk's own messages and
//              the book's own figures ({ priority, games, won, lost } as stored, or null; from
//              every place the lowest of each, `highest` the highest); `places` the places that
//              have the move, `elsewhere` the entries of the place it is played at when not the
//              one of `path` (else null); `otherMoves` those not listed yet; `cutShort` where the
//              walk under the position stopped (its games end with one cut short), `capped` at the
//              move limit; `everywhere` where the moves are every place's (asked for, and the
//              position is one the index of positions knows)
//            With no `after`, also `roads`, the first of the position's other places as `roads`
//            answers them
//   roads    { asked, known, indexed, whole, others, roads: [{ entries, moves }], failure } to
//            `roads`: `others` the position's other places, `roads` the lines of those asked for,
//            their entries and moves as out.pgn writes them; `known` false where a move of the
//            line is one the rules refuse, so that it reaches no position, or where there is no
//            index; `indexed` false where the worker had no room for the book's positions;
//            `whole` false where the book has more places than the worker could index
//   treeOrder { asked, runs, failure } to `treeOrder`: `runs` [first, count, ...], runs of the
//            games by their places among the position's games as `gamesUnder` writes them, in
//            the tree's order; null past `most` games, or where the book's walk stopped
//   found    { asked, read, indexed, road: { entries, moves } | null, failure } to `find`: `read`
//            false for a text that is no position, `indexed` false where the worker had no room
//            for the book's positions; `road` the first place, or null where the book never
//            reaches it
//   games    { asked, text, pieces, store, full, failure } to `gamesUnder`: the text and where
//            it went as in answer(); `failure` says why there is none, or "" when there is
//   polyglotBook { asked, book, messages, failure } to `polyglot`: the Polyglot book as a Blob,
//            or null when none was written; `messages` the command line's line (moves left out,
//            or why there is no book), `failure` a failure of the worker's own, or ""
// Worker to page, during a conversion:
//   read     { at, end }: the worker cannot read the File itself (WebKit, a page from disk) and
//              asks the page for the book's bytes [at, end)
//   progress { phase: "load" | "walk" | "finish", fraction: 0 to 1, bytes: PGN written so far }
//   alive    {}: the answer to `ping`, at once, or once the piece the worker is at is done

// The text reaches the store in pieces of this size, each of which the worker writes to the
// page's private file or keeps as a Blob of its own that the browser may hold on disk: so the
// page holds about one piece of the text, not all of it. Chromium takes pieces of 32 MiB and
// more in half the time of 8 MiB ones.
export const PIECE_SIZE = 32 << 20;

export const toWorker = {
  convert: (asked, { book, size, lastModified, outputName, target = null, privateName = null }) => ({
    kind: "convert",
    asked,
    book,
    size,
    lastModified,
    outputName,
    target,
    privateName,
  }),
  piece: (at, piece) => ({ kind: "piece", at, piece }),
  pieceFailure: (at, error) => ({ kind: "piece", at, failure: failureFields(error) }),
  explore: (asked, path, order = "lines", after = null, scope = "here") => ({
    kind: "explore",
    asked,
    path,
    order,
    after,
    scope,
  }),
  gamesUnder: (asked, path, outputName, privateName = null) => ({
    kind: "gamesUnder",
    asked,
    path,
    outputName,
    privateName,
  }),
  roads: (asked, path, first = 0) => ({ kind: "roads", asked, path, first }),
  find: (asked, fen) => ({ kind: "find", asked, fen }),
  treeOrder: (asked, path, order, most) => ({ kind: "treeOrder", asked, path, order, most }),
  polyglot: (asked, outputName) => ({ kind: "polyglot", asked, outputName }),
  ping: () => ({ kind: "ping" }),
  stop: () => ({ kind: "stop" }),
};

// The kind of the reply to each kind of request.
export const REPLY_KIND = {
  convert: "answer",
  explore: "position",
  roads: "roads",
  find: "found",
  treeOrder: "treeOrder",
  gamesUnder: "games",
  polyglot: "polyglotBook",
};

// The worker's replies are made without their number, which replyTo() gives them as they go.
export const toPage = {
  read: (at, end) => ({ kind: "read", at, end }),
  progress: (phase, fraction, bytes) => ({ kind: "progress", phase, fraction: Math.min(1, fraction), bytes }),
  alive: () => ({ kind: "alive" }),
  answer: (fields) => ({ ...NO_ANSWER, ...fields, kind: "answer" }),
  position: ({ moves, otherMoves, message, capped, cutShort, everywhere }, roads = null) => ({
    kind: "position",
    moves,
    otherMoves,
    message,
    capped,
    cutShort,
    everywhere,
    roads,
  }),
  roads: ({ known = false, indexed = true, whole = true, others = 0, roads = [], failure = null }) => ({
    kind: "roads",
    known,
    indexed,
    whole,
    others,
    roads,
    failure,
  }),
  roadsFailure: (error) => ({ ...toPage.roads({}), failure: failureFields(error) }),
  found: ({ read = false, indexed = true, road = null, failure = null }) => ({
    kind: "found",
    read,
    indexed,
    road,
    failure,
  }),
  foundFailure: (error) => ({ ...toPage.found({}), failure: failureFields(error) }),
  treeOrder: ({ runs = null, failure = null }) => ({ kind: "treeOrder", runs, failure }),
  treeOrderFailure: (error) => toPage.treeOrder({ failure: failureFields(error) }),
  positionFailure: (error) => ({ kind: "position", failure: failureFields(error) }),
  games: ({ text = null, pieces = [], store = null, full = "", failure = "" }) => ({
    kind: "games",
    text,
    pieces,
    store,
    full,
    failure,
  }),
  polyglotBook: ({ book = null, messages = "", failure = "" }) => ({ kind: "polyglotBook", book, messages, failure }),
  replyTo: (asked, reply) => ({ ...reply, asked }),
};

// The most moves an answer to `explore` lists, the first in the order asked; a list may hold a million
// answers, of which nobody reads more than a few. The others are counted (otherMoves), and come
// a page at a time, each after the last move of the page before, so that no page costs more.
export const MOST_MOVES = 100;

// The most other places of a position an answer lists; a position may stand in a million places,
// which come a page at a time.
export const MOST_ROADS = 20;

// Every answer has every field; a conversion that went nowhere keeps these.
const NO_ANSWER = {
  messages: "", // the command line's lines for what went wrong ("" when nothing did)
  reason: "", // a failure the lines do not tell, as the browser or the worker met it: failureText()
  counts: null, // { games, moves, bytes, entries } once the walk ran
  explorable: false, // the worker keeps the book and answers `explore` and `gamesUnder`
  preview: "", // the first bytes of the PGN
  bookRead: null, // who read the book: "worker", or "page" for a worker that could not
  store: null, // where the PGN went: "private", "pieces" or "file"
  text: null, // the PGN to offer (a Blob or File), null when there is none
  pieces: [], // the Blobs `text` is made of, in order
  written: null, // the name of the user's file the PGN went to
  lost: "", // why the browser could not keep the whole PGN
  full: "", // why the private file ran out of room, so that the PGN went on as pieces
  vanished: false, // the page stopped hearing from the worker (the browser ended it): no answer came
  unread: null, // the book could not be read as it was picked: { change } the worker saw ("" for none)
};

// A failure as a person reads it: its name and its message ("NotReadableError: …").
export function failureText(error) {
  if (!error) return "unknown failure";
  if (error.name && error.message) return `${error.name}: ${error.message}`;
  return String(error.message || error.name || error);
}

// A failure as it travels in a message: { name, message }.
function failureFields(error) {
  return { name: error?.name || "Error", message: error?.message || String(error) };
}

// A failure that came as { name, message } (a piece the page could not read) as an exception.
export function failureError({ name, message }) {
  return new DOMException(message, name);
}
