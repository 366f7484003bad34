// The explorer's board and view, under node's own test runner:
//
//   node --test web/test/board_test.mjs      (or node web/test/board_test.mjs: 77 when skipped)
//
// The board's positions against chess.js's for every game of the sample's out.pgn and for a
// table of the moves the book's rules single out; eslint on the modules; and the view itself in
// each browser engine that is installed, built into one file under the page's own policy and
// driven by clicks and keys. Screenshots go to $VARLINE_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

let Chess;
try {
  ({ Chess } = await import("chess.js"));
} catch {
  console.log("chess.js is not installed (npm ci in web/): skipped");
  process.exit(77);
}
// The board reads its moves as the rules' line does (chess_line.js, on chess.js).
const { START_PLACEMENT, fromPlacement, placementOf, playMove, positionAfter, startPosition } =
  await import("../board.js");
const { bookMovetextOf: movetextOf, extendLine, startLine } = await import("../chess_line.js");
const readLine = (bookMoves) => bookMoves.reduce(extendLine, startLine());

const WEB = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const SOURCE = path.dirname(WEB);

// The games of an out.pgn, each as its list of moves ("e2e4", "e7e8Q").
function gamesOf(pgn) {
  return pgn.split("\n\n[Event ").map((game) => {
    const movetext = game.slice(game.indexOf("\n\n") + 2, game.lastIndexOf("\n*"));
    return {
      movetext,
      moves: movetext
        .split(/\s+/)
        .filter(Boolean)
        .map((token) => token.replace(/^\d+\./, "")),
    };
  });
}

// The placement chess.js gives after `moves` from `fen`.
function chessPlacement(fen, moves) {
  const chess = fen ? new Chess(fen) : new Chess();
  for (const move of moves) {
    chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
  }
  return chess.fen().split(" ")[0];
}

// The board's positions after each of `moves` in turn.
function positionsAfter(moves, from = startPosition()) {
  const positions = [];
  let position = from;
  for (const move of moves) positions.push((position = playMove(position, typeof move === "string" ? { move } : move)));
  return positions;
}

describe("the board's positions", () => {
  const sample = gamesOf(fs.readFileSync(path.join(SOURCE, "data", "sample.pgn"), "utf8"));

  test("the start position", () => {
    assert.equal(placementOf(startPosition()), new Chess().fen().split(" ")[0]);
    assert.equal(START_PLACEMENT, new Chess().fen().split(" ")[0]);
  });

  test("every game of the sample, at every ply, gives chess.js's placement", () => {
    // The sample's lines go well past six moves; the check must reach them.
    assert.ok(sample.length > 1000 && sample.filter(({ moves }) => moves.length >= 12).length > 500);
    for (const { moves } of sample) {
      const chess = new Chess();
      positionsAfter(moves).forEach((position, ply) => {
        const move = moves[ply];
        chess.move({ from: move.slice(0, 2), to: move.slice(2, 4), promotion: move[4]?.toLowerCase() });
        assert.equal(placementOf(position), chess.fen().split(" ")[0], `${moves.slice(0, ply + 1).join(" ")}`);
      });
    }
  });

  test("the moves so far are written as out.pgn writes them", () => {
    for (const { movetext, moves } of sample) {
      assert.equal(movetextOf(moves.map((move) => ({ move }))), movetext.trim().replace(/\s+/g, " "));
    }
  });

  test("a silent entry takes its ply and writes nothing", () => {
    const silent = { move: "", silent: true };
    assert.equal(movetextOf([{ move: "e2e4" }, silent, { move: "g1f3" }]), "1.e2e4 2.g1f3");
    assert.equal(movetextOf([silent, { move: "e7e5" }, { move: "g1f3" }]), "e7e5 2.g1f3");
  });

  // Moves the book's rules single out, from the start position or from `fen`: either chess.js's
  // placement (`chess`), or a position the board does not show, saying why (`unshown`).
  const CASES = [
    { name: "White castles king's side", moves: "e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1", chess: true },
    { name: "Black castles king's side", moves: "e2e4 e7e5 g1f3 g8f6 f1c4 f8c5 e1g1 e8g8", chess: true },
    { name: "both castle queen's side", moves: "d2d4 d7d5 b1c3 b8c6 c1f4 c8f5 d1d2 d8d7 e1c1 e8c8", chess: true },
    { name: "White takes en passant", moves: "e2e4 a7a6 e4e5 d7d5 e5d6", chess: true },
    { name: "Black takes en passant", moves: "a2a3 e7e5 a3a4 e5e4 d2d4 e4d3", chess: true },
    ...["Q", "R", "B", "N"].flatMap((letter) => [
      {
        name: `White promotes to ${letter}`,
        fen: "4k3/P7/8/8/8/8/p7/4K3 w - - 0 1",
        moves: `a7a8${letter}`,
        chess: true,
      },
      // out.pgn writes Black's promotions with the same upper-case letters.
      {
        name: `Black promotes to ${letter}`,
        fen: "4k3/P7/8/8/8/8/p7/4K3 b - - 0 1",
        moves: `a2a1${letter}`,
        chess: true,
      },
      {
        name: `White promotes to ${letter} taking`,
        fen: "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1",
        moves: `a7b8${letter}`,
        chess: true,
      },
    ]),
    { name: "a silent entry", moves: [{ move: "", silent: true }], unshown: /writes no move/ },
    { name: "a silent entry's squares", moves: [{ move: "a32h32", silent: true }], unshown: /writes no move/ },
    { name: "a square on rank 9", moves: "a9a8", unshown: /a9, past the eighth rank/ },
    { name: "a move onto rank 9", moves: "e2e9", unshown: /e9, past the eighth rank/ },
    { name: "a square on rank 32", moves: "h32e2", unshown: /h32, past the eighth rank/ },
    { name: "an empty origin square", moves: "e3e4", unshown: /e3, where there is no piece/ },
    { name: "an empty origin square later in a line", moves: "e2e4 e7e5 e2e3", unshown: /e2, where there is no piece/ },
    { name: "a text that is no move", moves: "e2", unshown: /not a move the board can read/ },
    {
      name: "a king moving two files from elsewhere",
      fen: "4k3/8/8/8/3K4/8/8/8 w - - 0 1",
      moves: "d4f4",
      unshown: /castles only by/,
    },
    {
      name: "castling with no rook",
      fen: "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
      moves: "e1g1",
      unshown: /no white rook on h1/,
    },
    {
      name: "castling with the other side's rook",
      fen: "4k3/8/8/8/8/8/8/r3K3 w - - 0 1",
      moves: "e1c1",
      unshown: /no white rook on a1/,
    },
    { name: "castling through pieces", moves: "e1g1", unshown: /between the king and the rook/ },
    {
      name: "en passant with nothing to take",
      fen: "4k3/8/8/4P3/8/8/8/4K3 w - - 0 1",
      moves: "e5d6",
      unshown: /no black pawn on d5/,
    },
    {
      name: "a pawn on the last rank without a letter",
      fen: "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
      moves: "a7a8",
      unshown: /without a promotion letter/,
    },
  ];
  for (const { name, fen, moves, chess, unshown } of CASES) {
    test(name, () => {
      const list = typeof moves === "string" ? moves.split(" ") : moves;
      const from = fen ? fromPlacement(fen.split(" ")[0]) : startPosition();
      const last = positionsAfter(list, from).at(-1);
      if (chess) {
        assert.equal(placementOf(last), chessPlacement(fen, list));
      } else {
        assert.equal(last.shown, false);
        assert.equal(placementOf(last), null);
        assert.match(last.reason, unshown);
        // Later positions on the line are not shown either, whatever the moves.
        const later = playMove(playMove(last, { move: "e7e5" }), { move: "g1f3" });
        assert.equal(later.shown, false);
        assert.match(later.reason, /either/);
      }
    });
  }

  test("a legal move's position is the rules', a refused one's the board's own", async () => {
    const line = readLine([{ move: "e2e4" }, { move: "e7e5" }, { move: "g1f3" }]);
    const refused = extendLine(line, { move: "d2d4" });
    const start = startPosition();
    const afterE4 = positionAfter(start, { move: "e2e4" }, line.plies[0]);
    assert.equal(placementOf(afterE4), chessPlacement(null, ["e2e4"]));
    assert.deepEqual(afterE4.lastMove, { from: 12, to: 28 });
    const afterNf3 = positionAfter(playMove(afterE4, { move: "e7e5" }), { move: "g1f3" }, line.plies[2]);
    assert.equal(placementOf(afterNf3), line.fen.split(" ")[0]);
    // White's move on Black's turn: the rules refuse it, and the board plays it as the book gives it.
    const byHand = positionAfter(afterNf3, { move: "d2d4" }, refused.plies.at(-1));
    assert.deepEqual([byHand.shown, placementOf(byHand)], [true, placementOf(playMove(afterNf3, { move: "d2d4" }))]);
    assert.equal(refused.plies.at(-1).legal, false);
    // A ply the rules read as legal wins over the board's own rules: its position is the ply's FEN.
    const fake = { legal: true, fen: "4k3/8/8/8/8/8/8/4K3 w - - 0 1", from: "e2", to: "e4" };
    assert.equal(placementOf(positionAfter(start, { move: "e2e4" }, fake)), "4k3/8/8/8/8/8/8/4K3");
  });

  test("a position stays as it was once a move is played from it", () => {
    const start = startPosition();
    const lost = playMove(start, { move: "e3e4" });
    assert.equal(lost.shown, false);
    assert.equal(placementOf(start), START_PLACEMENT);
    assert.equal(placementOf(playMove(start, { move: "e2e4" })), chessPlacement(null, ["e2e4"]));
  });
});

test("eslint finds no undefined or unused name in the modules and the demo", async () => {
  const { ESLint } = await import("eslint");
  // The page's own settings (web/eslint.config.js), which cover the demo's script as a test's.
  const eslint = new ESLint({ cwd: WEB });
  const demo = fs.readFileSync(path.join(WEB, "test", "explorer_demo.html"), "utf8");
  const results = [
    ...(await eslint.lintFiles([
      "board.js",
      "board_drawing.js",
      "explorer.js",
      "explorer_input.js",
      "explorer_skeleton.js",
      "explorer_state.js",
      "explorer_view.js",
      "test/board_test.mjs",
    ])),
    ...(await eslint.lintText(/<script type="module">([\s\S]*?)<\/script>/.exec(demo)[1], {
      filePath: path.join(WEB, "test", "explorer_demo.js"),
    })),
  ];
  assert.equal(results.length, 9);
  assert.deepEqual(
    results.flatMap(({ filePath, messages }) =>
      messages.map(({ line, message }) => `${path.relative(WEB, filePath)}:${line}: ${message}`),
    ),
    [],
  );
});

// The view, in each engine that is installed: the demo page built into one file as the page's
// build makes it (the modules bundled by esbuild, the styles inlined, the page's own policy),
// over the sample's out.pgn and a few games of moves the board does not show.
const EXTRA_GAMES = ["1.-- e7e5 2.g1f3", "1.e3e4 e7e5", "1.h32e2", "1.a9a8"];
const NOTES = {
  "1.d2d4 g8f6": { message: "Error: loop in book at entry 1204" },
  "1.c2c4": { capped: true },
  "1.b2b4": { fails: "the worker has stopped" },
  "1.b2b3": { positionMessage: "Error: out of file" },
  // The book's own figures, for the bar of results and its legend; a share of each.
  "1.e2e4": { figures: { priority: 9, games: 1200, won: 480, lost: 330 } },
  "1.e2e4 e7e5": { figures: { priority: 3, games: 40, won: 0, lost: 40 } },
  "1.e2e4 c7c5": { figures: { priority: 5, games: 90, won: 30, lost: 20 } },
};
const TAGS = '[Event "?"]\n[Site "?"]\n[Date "????.??.??"]\n[Round "?"]\n[Result "*"]\n[White "?"]\n[Black "?"]\n\n';

async function buildDemo(dir, pgn) {
  const esbuild = await import("esbuild");
  const demo = fs.readFileSync(path.join(WEB, "test", "explorer_demo.html"), "utf8");
  const module = /<script type="module">([\s\S]*?)<\/script>/.exec(demo);
  const built = await esbuild.build({
    stdin: { contents: module[1], resolveDir: path.join(WEB, "test"), sourcefile: "explorer_demo.js" },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  });
  const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>/.exec(
    fs.readFileSync(path.join(WEB, "page.html"), "utf8"),
  );
  assert.ok(policy, "page.html has a content security policy");
  const data = JSON.stringify({ pgn, notes: NOTES }).replaceAll("<", "\\u003c");
  const page = demo
    .replace('<meta charset="utf-8">', () => `<meta charset="utf-8">\n${policy[0]}`)
    .replace(
      /<link rel="stylesheet" href="([^"]+)">/g,
      (_, href) => `<style>${fs.readFileSync(path.join(WEB, "test", href), "utf8")}</style>`,
    )
    .replace(
      module[0],
      () =>
        `<script>{ const demo = ${data}; globalThis.explorerDemoPgn = demo.pgn; ` +
        `globalThis.explorerDemoNotes = demo.notes; }</script>\n` +
        `<script>${built.outputFiles[0].text.replaceAll("</script", "<\\/script")}</script>`,
    );
  const file = path.join(dir, "explorer_demo.html");
  fs.writeFileSync(file, page);
  return file;
}

// A key pressed where the focus is, whichever driver runs the engine.
async function press(session, key) {
  if (session.page) return session.page.keyboard.press(key);
  const { Key } = session.selenium;
  const keys = {
    ArrowLeft: Key.ARROW_LEFT,
    ArrowRight: Key.ARROW_RIGHT,
    ArrowUp: Key.ARROW_UP,
    ArrowDown: Key.ARROW_DOWN,
    Home: Key.HOME,
    Enter: Key.ENTER,
    Tab: Key.TAB,
    Escape: Key.ESCAPE,
    " ": Key.SPACE,
  };
  await session.driver.actions().sendKeys(keys[key]).perform();
}

describe("the explorer in the browsers", { concurrency: true }, async () => {
  const { ENGINES, accessibilityViolations, contrastShortfalls, launch } = await import("./browsers.mjs");
  const os = await import("node:os");
  const samplePgn = fs.readFileSync(path.join(SOURCE, "data", "sample.pgn"), "utf8");
  const pgn = samplePgn + EXTRA_GAMES.map((line) => `${TAGS}${line} \n*\n\n`).join("");
  const games = gamesOf(pgn).map(({ moves }) => moves.map((move) => (move === "--" ? "" : move)));
  // The games of `pgn` that begin with `moves`, in their order, as out.pgn has them.
  const texts = pgn.split(/(?=^\[Event )/m);
  const gamesUnder = (moves) => texts.filter((_, game) => moves.every((move, ply) => games[game][ply] === move));
  const line = gamesOf(samplePgn).find(({ moves }) => moves.length >= 14).moves;
  const shots = process.env.VARLINE_SCREENSHOTS;

  for (const engine of ENGINES) {
    test(engine, async (t) => {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), `varline-explorer-${engine}-`));
      t.after(() => fs.rmSync(work, { recursive: true, force: true }));
      const page = await buildDemo(work, pgn);
      for (const colorScheme of ["light", "dark"]) {
        const { session, missing } = await launch(engine, { work: path.join(work, colorScheme), colorScheme });
        if (missing) {
          t.skip(missing);
          return;
        }
        try {
          await session.setViewport(1000, 900);
          await session.open(pathToFileURL(session.pageFile(page)).href);
          const state = () =>
            session.evaluate(() => {
              const root = document.getElementById("explorer");
              const board = root.querySelector(".explorer-board");
              return {
                ready: root.dataset.state === "ready",
                fen: board.dataset.fen ?? null,
                shown: board.dataset.shown,
                note: root.querySelector(".explorer-board-note").textContent,
                movetext: root.querySelector(".explorer-movetext").dataset.movetext,
                moves: [...root.querySelectorAll(".explorer-move")].map((b) => [
                  b.dataset.move,
                  Number(b.dataset.lines),
                ]),
                games: Number(root.querySelector(".explorer-download").dataset.games),
                message: root.querySelector(".explorer-message").textContent,
                focused: document.activeElement?.dataset?.move ?? null,
                keyed: document.activeElement?.dataset?.square ?? null,
                picked: root.querySelector(".board-selected") !== null,
                targets: [...root.querySelectorAll("[data-target]")].map((dot) => dot.dataset.target),
                sideToMove: root.querySelector(".explorer-side-to-move").textContent,
                said: document.activeElement?.getAttribute("aria-label") ?? null,
              };
            });
          // The explorer once it shows `moves` played.
          const at = async (moves) => {
            const text = movetextOf(moves.map((move) => ({ move })));
            await session.waitFor(
              (expected) => {
                const root = document.getElementById("explorer");
                return (
                  root.dataset.state === "ready" &&
                  root.querySelector(".explorer-movetext").dataset.movetext === expected
                );
              },
              { args: [text], timeout: 10000 },
            );
            return state();
          };
          const playByClick = (move) => session.click(`#explorer .explorer-move[data-move="${move}"]`);
          // The moves listed at a position: each with the games that begin with it, the most first.
          const expectedMoves = (moves) => {
            const counts = new Map();
            for (const game of games.filter(
              (g) => moves.every((move, ply) => g[ply] === move) && g.length > moves.length,
            )) {
              counts.set(game[moves.length], (counts.get(game[moves.length]) || 0) + 1);
            }
            return [...counts].sort((a, b) => b[1] - a[1]);
          };

          let seen = await at([]);
          assert.equal(seen.fen, START_PLACEMENT);
          assert.deepEqual(seen.moves, expectedMoves([]));
          assert.equal(seen.games, games.length);

          if (colorScheme === "light") {
            // A line of the sample played by clicks: chess.js's placement and out.pgn's counts at each step.
            for (let ply = 1; ply <= line.length; ++ply) {
              const before = seen;
              await playByClick(line[ply - 1]);
              seen = await at(line.slice(0, ply));
              assert.equal(seen.fen, chessPlacement(null, line.slice(0, ply)), `after ${line.slice(0, ply).join(" ")}`);
              assert.deepEqual(seen.moves, expectedMoves(line.slice(0, ply)));
              const played = before.moves.find(([move]) => move === line[ply - 1]);
              assert.equal(played[1], gamesUnder(line.slice(0, ply)).length);
              assert.equal(seen.games, played[1]);
            }
            // Back by key, to the move taken back; Enter plays it again; Home goes to the start.
            await press(session, "ArrowLeft");
            seen = await at(line.slice(0, -1));
            assert.equal(seen.fen, chessPlacement(null, line.slice(0, -1)));
            assert.equal(seen.focused, line.at(-1));
            await press(session, "Enter");
            seen = await at(line);
            await press(session, "Home");
            seen = await at([]);
            assert.equal(seen.fen, START_PLACEMENT);
            assert.equal(seen.focused, line[0]);
            // Keyboard only: Enter plays the focused move, then the focus is on the new position's first.
            const [top] = expectedMoves([line[0]])[0];
            await press(session, "Enter");
            seen = await at([line[0]]);
            assert.equal(seen.focused, top);
            await press(session, "Enter");
            seen = await at([line[0], top]);
            assert.equal(seen.fen, chessPlacement(null, [line[0], top]));
            await session.click("#explorer .explorer-controls button:nth-child(2)"); // Back
            seen = await at([line[0]]);

            // The board by keys: its stop of Tab is where the first move listed starts; Enter
            // picks the piece, the arrows go to where it goes, Enter plays it, and the focus
            // stays on its square; Space picks, Escape lets go.
            await press(session, "Home");
            seen = await at([]);
            assert.equal(seen.sideToMove, "White to move");
            const [first] = expectedMoves([])[0];
            await session.evaluate(() => document.querySelector('#explorer [data-square][tabindex="0"]').focus());
            seen = await state();
            assert.equal(seen.keyed, first.slice(0, 2));
            assert.match(seen.said, /^e2, white pawn, the book has moves of it$/);
            await press(session, "Enter");
            seen = await state();
            assert.ok(seen.picked && seen.targets.includes(first.slice(2, 4)), JSON.stringify(seen));
            assert.match(seen.said, /picked/);
            for (let rank = Number(first[1]); rank < Number(first[3]); ++rank) await press(session, "ArrowUp");
            seen = await state();
            assert.equal(seen.keyed, first.slice(2, 4));
            assert.match(seen.said, /a book move of the piece picked goes here/);
            await press(session, "Enter");
            seen = await at([first]);
            assert.equal(seen.keyed, first.slice(2, 4));
            assert.equal(seen.sideToMove, "Black to move");
            // Across the board and back: ← on the board is the board's, not Back.
            await press(session, "ArrowLeft");
            await press(session, "ArrowRight");
            seen = await at([first]);
            assert.equal(seen.keyed, first.slice(2, 4));
            await press(session, "Home");
            seen = await at([]);
            // The stop stays on the square it was on, now empty: back down to the pawn.
            await session.evaluate(() => document.querySelector('#explorer [data-square][tabindex="0"]').focus());
            for (let rank = Number(first[3]); rank > Number(first[1]); --rank) await press(session, "ArrowDown");
            await press(session, " ");
            assert.ok((await state()).picked);
            await press(session, "Escape");
            seen = await state();
            assert.ok(!seen.picked && seen.targets.length === 0, JSON.stringify(seen));
            await playByClick(line[0]);
            seen = await at([line[0]]);

            // By keys alone: Tab to the download and Enter; the games under the position, byte
            // for byte. (Firefox gives its downloads the focus: Enter plays no move after one.)
            for (const name of fs.readdirSync(session.downloads)) fs.rmSync(path.join(session.downloads, name));
            for (
              let tabs = 0;
              !(await session.evaluate(() => document.activeElement?.matches(".explorer-download")));
              ++tabs
            ) {
              assert.ok(tabs < 50, "Tab reaches the download");
              await press(session, "Tab");
            }
            await press(session, "Enter");
            const expected = gamesUnder([line[0]]).join("");
            // The file once it has its full size, as the browser may make it empty first.
            const saved = () =>
              fs
                .readdirSync(session.downloads)
                .filter((name) => name.endsWith(".pgn"))
                .map((name) => path.join(session.downloads, name))
                .find((file) => fs.statSync(file).size >= Buffer.byteLength(expected));
            for (const deadline = Date.now() + 20000; !saved() && Date.now() < deadline;) {
              await new Promise((resolve) => setTimeout(resolve, 200));
            }
            assert.ok(saved(), "a download came by keys");
            assert.equal(fs.readFileSync(saved(), "utf8"), expected);

            // By a click: the same, and under the start the whole out.pgn.
            const clicked = await session.download("#explorer .explorer-download");
            assert.ok(clicked, "a download came");
            // Named by the move as the list shows it, in SAN.
            const san = new Chess().move({ from: line[0].slice(0, 2), to: line[0].slice(2, 4) }).san;
            assert.equal(path.basename(clicked), `demo-${san}.pgn`);
            assert.equal(fs.readFileSync(clicked, "utf8"), expected);
            await session.click("#explorer .explorer-controls button:nth-child(1)"); // Start
            seen = await at([]);
            assert.equal(fs.readFileSync(await session.download("#explorer .explorer-download"), "utf8"), pgn);

            // The walk's message where it belongs, and a capped count.
            await playByClick("d2d4");
            seen = await at(["d2d4"]);
            assert.equal(
              await session.evaluate(
                () =>
                  document.querySelector('#explorer .explorer-move[data-move="g8f6"] + .explorer-move-message')
                    .textContent,
              ),
              NOTES["1.d2d4 g8f6"].message,
            );
            await playByClick("g8f6");
            seen = await at(["d2d4", "g8f6"]);
            assert.equal(seen.message, NOTES["1.d2d4 g8f6"].message);
            await press(session, "Home");
            seen = await at([]);
            await playByClick("b2b3");
            seen = await at(["b2b3"]);
            assert.equal(seen.message, NOTES["1.b2b3"].positionMessage);
            await press(session, "Home");
            seen = await at([]);
            assert.match(
              await session.evaluate(
                () => document.querySelector('#explorer .explorer-move[data-move="c2c4"]').textContent,
              ),
              /more than\s*57/,
            );

            // A source that fails is told as it is, and the position stays.
            await playByClick("b2b4");
            await session.waitFor(() => document.querySelector("#explorer .explorer-message").textContent !== "", {
              timeout: 10000,
            });
            seen = await at([]);
            assert.equal(seen.message, "Error: the worker has stopped");
            assert.equal(seen.fen, START_PLACEMENT);

            // Moves the board does not show: listed, played, said so, no placement claimed.
            for (const [moves, why] of [
              [["", "e7e5", "g1f3"], /writes no move/],
              [["e3e4", "e7e5"], /no piece/],
              [["h32e2"], /past the eighth rank/],
              [["a9a8"], /past the eighth rank/],
            ]) {
              for (let ply = 1; ply <= moves.length; ++ply) {
                await playByClick(moves[ply - 1]);
                seen = await at(moves.slice(0, ply));
                assert.equal(seen.fen, null);
                assert.equal(seen.shown, "false");
                assert.match(seen.note, ply === 1 ? why : /either/);
              }
              if (moves[0] === "") {
                if (shots) await session.screenshot(path.join(shots, `explorer-${engine}-unshown.png`));
                // A click on the board there plays nothing, and says so.
                await session.click('#explorer .explorer-board [data-square="e2"]');
                await session.waitFor(() => document.querySelector("#explorer .explorer-note").textContent !== "", {
                  timeout: 10000,
                });
                assert.match(
                  await session.evaluate(() => document.querySelector("#explorer .explorer-note").textContent),
                  /^The rules of chess can't tell this position, so no move is played on the board/,
                );
              }
              await press(session, "Home");
              seen = await at([]);
              assert.equal(seen.fen, START_PLACEMENT);
            }

            // Turned round: White's king on e1 at the top.
            await session.click("#explorer .explorer-controls button:nth-child(3)");
            assert.equal(
              await session.evaluate(() =>
                document.querySelector('#explorer [data-piece="K"]').getAttribute("transform"),
              ),
              "translate(300 0)",
            );
            await session.click("#explorer .explorer-controls button:nth-child(3)");
            assert.equal(
              await session.evaluate(() =>
                document.querySelector('#explorer [data-piece="K"]').getAttribute("transform"),
              ),
              "translate(400 700)",
            );
          }

          // Looked at, and checked by axe, a few of the most played moves in.
          const played = [];
          for (let ply = 1; ply <= 3; ++ply) {
            played.push(expectedMoves(played)[0][0]);
            await playByClick(played.at(-1));
            seen = await at(played);
          }
          // A piece picked, so that its marks are measured too, and a position with the book's figures.
          const from = await session.evaluate(() =>
            document.querySelector("#explorer .explorer-move[data-san]").dataset.move.slice(0, 2),
          );
          await session.evaluate(() =>
            document.querySelector("#explorer .explorer-board").scrollIntoView({ block: "center" }),
          );
          await session.click(`#explorer .explorer-board [data-square="${from}"]`);
          await session.waitFor(() => document.querySelector("#explorer [data-target]") !== null, { timeout: 10000 });
          for (const [width, height, size] of [
            [1000, 900, "desktop"],
            [390, 844, "phone"],
          ]) {
            await session.setViewport(width, height);
            const { shortfalls, measured } = await contrastShortfalls(session, "#explorer");
            assert.deepEqual(shortfalls, [], `${size}, ${colorScheme}`);
            assert.ok(measured > 40, `${measured} colours measured`);
            assert.deepEqual(await accessibilityViolations(session), []);
            if (shots) await session.screenshot(path.join(shots, `explorer-${engine}-${size}-${colorScheme}.png`));
          }
          await press(session, "Home");
          seen = await at([]);
          await playByClick("e2e4");
          seen = await at(["e2e4"]);
          const figures = await session.evaluate(() => ({
            legend: !document.querySelector("#explorer .explorer-legend").hidden,
            counts: [...document.querySelectorAll("#explorer .explorer-counts")].map((counts) => counts.textContent),
          }));
          assert.ok(figures.legend, "the legend of the bars is shown");
          assert.ok(figures.counts.includes("won 30, drawn 40, lost 20"), JSON.stringify(figures.counts));
          for (const size of ["phone", "desktop"]) {
            const { shortfalls } = await contrastShortfalls(session, "#explorer");
            assert.deepEqual(shortfalls, [], `${size}, ${colorScheme}, with figures`);
            if (shots)
              await session.screenshot(path.join(shots, `explorer-${engine}-${size}-${colorScheme}-figures.png`));
            await session.setViewport(1000, 900);
          }
          assert.deepEqual(await accessibilityViolations(session), []);
          assert.deepEqual(await session.problems(), []);
          const pageUrl = pathToFileURL(session.pageFile(page)).href;
          assert.deepEqual(
            (await session.takeRequests()).filter((url) => url !== pageUrl && !url.startsWith("blob:")),
            [],
          );
        } finally {
          await session.close();
        }
      }
    });
  }
});
