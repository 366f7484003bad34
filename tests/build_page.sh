#!/usr/bin/env bash
# Prepares the browser test: builds build/web/varline.html and, where npm is there, installs the
# test's locked packages (web/package-lock.json) when they are missing, so that a fresh clone's
# test command drives the page too. Exits 77 (skipped) without emscripten; without npm or the
# packages the page test itself reports skipped.
set -euo pipefail
cd "$1"
command -v em++ >/dev/null || { echo "em++ is not installed (Debian: emscripten): skipped"; exit 77; }
if [ ! -d web/node_modules/puppeteer-core ] && command -v npm >/dev/null; then
    (cd web && npm ci --no-audit --no-fund) || echo "npm ci in web/ failed: the page test will be skipped"
fi
cmake --workflow --preset web
