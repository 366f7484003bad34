#!/usr/bin/env bash
# Remakes data/sample.abk from the ECO opening lines that pgn-extract ships, and data/sample.pgn,
# its conversion, which the tests compare with. Run from the project root after a build:
#   tools/make_sample.sh build/test
set -euo pipefail
build=${1:-build/test}
eco=${ECO_PGN:-/usr/share/pgn-extract/eco.pgn}
pgn_extract=$(command -v pgn-extract || echo /usr/games/pgn-extract)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line of coordinate moves per opening.
"$pgn_extract" --quiet -Wuci --notags --nocomments --novars --nonags --noresults -w 100000 \
    "$eco" -o "$work/lines.txt" 2>"$work/pgn-extract.log"
grep -v '^$' "$work/lines.txt" > "$work/moves.txt"
"$build/build_book" "$work/moves.txt" data/sample.abk
(cd "$work" && "$OLDPWD/$build/varline" "$OLDPWD/data/sample.abk")
cp "$work/out.pgn" data/sample.pgn
