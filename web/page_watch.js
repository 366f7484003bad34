// Hearing from a conversion's worker. The browser may end a worker without a word: no error
// event comes, and a conversion would wait for it for good. So while a worker converts, the page
// asks it once a second whether it is still there, and takes it as gone when it has answered
// none of the last few questions.
import { toWorker } from "./protocol.js";

const ASK_INTERVAL_MS = 1000;
// Questions left unanswered before the worker is taken as gone. A worker answers between the
// pieces it reads and writes, each a fraction of a second; the page's own timer runs late, never
// early, when the page is busy, so a slow machine delays the verdict rather than bringing it on.
const UNANSWERED_AT_MOST = 5;

// Watches `worker` until stop(): `heard()` on every message it sends; `gone()` is called once
// when it has answered nothing for UNANSWERED_AT_MOST questions.
export function watchWorker(worker, gone) {
  let unanswered = 0;
  const timer = setInterval(() => {
    if (++unanswered > UNANSWERED_AT_MOST) {
      clearInterval(timer);
      gone();
    } else worker.postMessage(toWorker.ping());
  }, ASK_INTERVAL_MS);
  return {
    heard: () => (unanswered = 0),
    stop: () => clearInterval(timer),
  };
}
