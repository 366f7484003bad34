#!/usr/bin/env bash
# Builds build/web/varline.html for the browser test; exits 77 (skipped) without emscripten.
set -euo pipefail
cd "$1"
command -v em++ >/dev/null || { echo "em++ is not installed (Debian: emscripten): skipped"; exit 77; }
cmake --workflow --preset web
