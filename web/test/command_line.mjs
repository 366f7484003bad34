// The command line's own result on a book, which the browser tests hold the page to.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// Runs `varline` on `bookPath` in a folder of its own under `work`: its messages (standard
// output, also when it fails) and the bytes of its out.pgn (null when it wrote none).
export function commandLine(varline, bookPath, work) {
  const dir = fs.mkdtempSync(path.join(work, "cli-"));
  let messages;
  try {
    messages = execFileSync(varline, [bookPath], { cwd: dir, encoding: "latin1" });
  } catch (error) {
    messages = error.stdout;
  }
  const out = path.join(dir, "out.pgn");
  return { messages, text: fs.existsSync(out) ? fs.readFileSync(out) : null };
}

// Runs `varline-polyglot` (beside `varline`) on `bookPath` in a folder of its own under `work`:
// its messages and the bytes of its BOOK.bin (null when it wrote none).
export function polyglotCommandLine(varline, bookPath, work) {
  const dir = fs.mkdtempSync(path.join(work, "cli-polyglot-"));
  const tool = path.join(path.dirname(varline), "varline-polyglot");
  let messages;
  try {
    messages = execFileSync(tool, [bookPath, "BOOK.bin"], { cwd: dir, encoding: "latin1" });
  } catch (error) {
    messages = error.stdout;
  }
  const bin = path.join(dir, "BOOK.bin");
  return { messages, bytes: fs.existsSync(bin) ? fs.readFileSync(bin) : null };
}
