// The page's end of a worker: the one place that takes in the worker's messages. Each goes to
// whoever it is for, by its kind (protocol.js): the conversion's `read` and `progress` to the
// handlers the worker was started with, and a reply to the request of its number, which its
// kind must answer. A message of a kind the page does not know, a reply to no request or of
// the wrong kind, and the worker's own error event are failures of the worker: every request
// waiting, and every one after, fails with them.
import { watchWorker } from "./page_watch.js";
import { REPLY_KIND } from "./protocol.js";

// A failure of the worker, as the page tells it: its message says what happened; `vanished` when
// the page stopped hearing from it, as when the browser ended it without a word.
export class WorkerFailure extends Error {
  constructor(message, { vanished = false } = {}) {
    super(message);
    this.vanished = vanished;
  }
}

// Starts a worker from `url`; `read(message)` and `progress(message)` take the conversion's
// messages of those kinds. Answers { ask, tell, end }.
export function startWorker(url, { read, progress }) {
  const worker = new Worker(url);
  const waiting = new Map(); // by number: { kind: the reply's, resolve, reject }
  let asked = 0;
  let broken = null; // the worker's failure, once it has failed
  let ended = false;
  let watch = null; // page_watch.js, while a conversion is asked for

  const fail = (failure) => {
    watch?.stop();
    broken ??= failure;
    for (const { reject } of waiting.values()) reject(broken);
    waiting.clear();
  };
  const settle = (data) => {
    const request = waiting.get(data.asked);
    if (!request)
      return fail(
        new WorkerFailure(`the converter answered a request the page did not make (${data.kind} ${data.asked})`),
      );
    waiting.delete(data.asked);
    if (data.kind !== request.kind) {
      request.reject(new WorkerFailure(`the converter answered with ${data.kind}, not ${request.kind}`));
    } else request.resolve(data);
  };
  // Every reply kind of the protocol settles its request.
  const HANDLERS = {
    read,
    progress,
    alive: () => {},
    ...Object.fromEntries(Object.values(REPLY_KIND).map((kind) => [kind, settle])),
  };

  worker.onmessage = ({ data }) => {
    if (ended) return;
    watch?.heard();
    const handle = Object.hasOwn(HANDLERS, data?.kind) ? HANDLERS[data.kind] : null;
    if (handle) handle(data);
    else
      fail(
        new WorkerFailure(`the converter sent a message the page does not know (kind ${JSON.stringify(data?.kind)})`),
      );
  };
  // An error the worker did not catch: its script failed, or the browser ended it. The page tells
  // it; it is no error of the page's own.
  worker.onerror = (event) => {
    event.preventDefault();
    if (!ended) fail(new WorkerFailure(`the converter failed (${event.message || "the browser gave no reason"})`));
  };

  return {
    // Sends the request `make(number)` makes; resolves with its reply, or rejects with the
    // worker's failure, or with the browser's when it could not send the request.
    ask(make) {
      if (broken) return Promise.reject(broken);
      const message = make(++asked);
      // A conversion is watched: the browser may end the worker and send no word.
      if (message.kind === "convert") {
        watch = watchWorker(worker, () =>
          fail(new WorkerFailure("the browser ended its converter", { vanished: true })),
        );
      }
      return new Promise((resolve, reject) => {
        waiting.set(message.asked, { kind: REPLY_KIND[message.kind], resolve, reject });
        try {
          worker.postMessage(message);
        } catch (error) {
          waiting.delete(message.asked);
          reject(error);
        }
      }).finally(() => {
        if (message.kind === "convert") watch?.stop();
      });
    },
    // Sends a message that has no reply (a piece of the book), moving `transfer` to the worker.
    tell(message, transfer = []) {
      if (!ended) worker.postMessage(message, transfer);
    },
    // Ends the worker at once, which stops every write and gives back its memory; a request still
    // waiting fails with `failure`, and no message comes after.
    end(failure = new WorkerFailure("the converter was ended")) {
      if (ended) return;
      ended = true;
      watch?.stop();
      worker.terminate();
      fail(failure);
    },
  };
}
