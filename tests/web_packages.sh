#!/usr/bin/env bash
# Installs the browser tests' locked packages (web/package-lock.json) where they are missing or
# older than the lock, so that a fresh clone's test command drives the browsers too. Without npm
# the browser tests report skipped.
set -euo pipefail
cd "$1"
[ node_modules/.package-lock.json -nt package-lock.json ] && exit 0
command -v npm >/dev/null || { echo "npm is not installed: the browser tests will be skipped"; exit 0; }
npm ci --no-audit --no-fund
