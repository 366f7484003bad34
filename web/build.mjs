// Bundles the page into varline.html, one file that stands alone: esbuild follows the imports of
// worker.js (with the converter that Emscripten built) and of page.js, which takes the worker's
// bundle as text, and the bundle and the style (page.css, then the explorer's) go into page.html.
//
//   node build.mjs CONVERTER OUTPUT
//
// CONVERTER is Emscripten's varline_module.js, OUTPUT the varline.html to write.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const [converter, output] = process.argv.slice(2);
if (!converter || !output) throw new Error("usage: node build.mjs CONVERTER OUTPUT");
const here = path.dirname(fileURLToPath(import.meta.url));

// The imports that are no file of web/: the converter, a build product, and the worker's
// bundle, which the page starts its workers from.
function builtModules(workerSource) {
  return {
    name: "varline-built",
    setup(build) {
      build.onResolve({ filter: /^varline:/ }, ({ path: name }) => ({ path: name, namespace: "varline" }));
      build.onLoad({ filter: /.*/, namespace: "varline" }, ({ path: name }) => {
        if (name === "varline:converter")
          return { contents: fs.readFileSync(converter, "utf8"), loader: "js", resolveDir: here };
        if (name === "varline:worker" && workerSource !== null) return { contents: workerSource, loader: "text" };
        return { errors: [{ text: `no module ${name} here` }] };
      });
    },
  };
}

// One script: `entry` and all it imports, as a classic script (a worker made from a blob: URL,
// or a script element, both of which a page opened from disk runs).
async function bundle(entry, workerSource = null) {
  const result = await esbuild.build({
    entryPoints: [path.join(here, entry)],
    // The bundle's comments name each module from web/, whatever the folder the build runs in:
    // the same sources give the same bytes.
    absWorkingDir: here,
    bundle: true,
    format: "iife",
    platform: "browser",
    target: "es2022",
    minify: false,
    legalComments: "none",
    banner: { js: '"use strict";' },
    write: false,
    metafile: true,
    logLevel: "warning",
    plugins: [builtModules(workerSource)],
  });
  return noticesOf(result.metafile) + result.outputFiles[0].text;
}

// The licence of every npm package the bundle takes code from, as a comment at its head: the
// page travels as one file, so the notices that its packages ask for travel inside it.
// (legalComments drops the comments in the code itself.)
function noticesOf(metafile) {
  const packages = new Set();
  for (const input of Object.keys(metafile.inputs)) {
    const name = /^node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(input)?.[1];
    if (name) packages.add(name);
  }
  return [...packages]
    .sort()
    .map((name) => {
      const folder = path.join(here, "node_modules", name);
      const { version, license } = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
      const file = fs.readdirSync(folder).find((entry) => /^(LICEN[CS]E|COPYING)(\.(md|txt))?$/i.test(entry));
      if (!file) throw new Error(`${name} ${version} has no licence file to ship with the page`);
      const text = fs.readFileSync(path.join(folder, file), "utf8").trim().replaceAll("*/", "* /");
      return `/* This script includes ${name} ${version} (${license}), under this licence:\n\n${text}\n*/\n`;
    })
    .join("");
}

// Inside a script element only "</script" ends it; in JavaScript "<\/script" means the same,
// in a string, a template or a regular expression alike.
const inScript = (text) => text.replaceAll("</script", "<\\/script");

const worker = await bundle("worker.js");
const script = await bundle("page.js", worker);
const style = ["page.css", "explorer.css"].map((name) => fs.readFileSync(path.join(here, name), "utf8")).join("\n");
let page = fs.readFileSync(path.join(here, "page.html"), "utf8");
for (const [mark, text] of [
  ["/*== style ==*/", style],
  ["/*== script ==*/", inScript(script)],
]) {
  if (!page.includes(mark)) throw new Error(`page.html has no ${mark}`);
  page = page.replace(mark, () => text);
}
fs.writeFileSync(output, page);
