#!/usr/bin/env bash
# Converts the bundled sample book and has pgn-extract read the result as a chess program would:
# every game must parse and every move must be legal.
#   check_sample.sh VARLINE SOURCE_DIR
set -euo pipefail
varline=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printed=$("$varline" "$source_dir/data/sample.abk" 2>&1)
if [ -n "$printed" ]; then echo "varline printed: $printed"; exit 1; fi
cmp out.pgn "$source_dir/data/sample.pgn"

pgn_extract=$(command -v pgn-extract || command -v /usr/games/pgn-extract || true)
if [ -z "$pgn_extract" ]; then
    echo "pgn-extract is not installed (Debian: pgn-extract)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
"$pgn_extract" -s -l log.txt out.pgn -o parsed.pgn
# Two opening lines end in mate; their "*" result draws a warning that says nothing about the moves.
problems=$(grep -v -e '^Warning: Result of \* is inconsistent with checkmate' -e '^? - ? ? ? ????.??.?? $' \
    -e '^File out.pgn: Line number: [0-9]*$' log.txt || true)
if [ -n "$problems" ]; then echo "pgn-extract reported:"; cat log.txt; exit 1; fi
written=$(grep -c '^\[Event ' out.pgn)
parsed=$(grep -c '^\[Event ' parsed.pgn)
if [ "$written" != "$parsed" ]; then echo "pgn-extract kept $parsed of $written games"; exit 1; fi
if grep -q '^\[Event ' parsed.pgn && grep -q '[a-h][1-8][a-h][1-8]' parsed.pgn; then
    echo "pgn-extract left coordinate moves unparsed"; exit 1
fi
echo "sample: $written games, all legal"
