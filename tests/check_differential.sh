#!/usr/bin/env bash
# The differential check: varline's out.pgn against that of bench/plain_walk.cpp, the same walk
# written apart with a formatted write for each piece, on a book that bench/make_book.cpp makes
# in one of its shapes. Any difference, or any message from varline, fails. varline converts it
# as it chooses (on this machine's cores), then, where it reads VARLINE_WALK_THREADS (the test
# build), on one thread and on three.
#   check_differential.sh VARLINE MAKE_BOOK PLAIN_WALK SHAPE ENTRIES
set -euo pipefail
varline=$1 make_book=$2 plain_walk=$3 shape=$4 entries=$5
work=$(mktemp -d -t varline-differential-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/varline" "$work/plain"
"$make_book" "$shape" "$entries" "$work/book.abk"
(cd "$work/plain" && "$plain_walk" ../book.abk)
for threads in "" 1 3; do
    printed=$(cd "$work/varline" && VARLINE_WALK_THREADS=$threads "$varline" ../book.abk) ||
        { echo "varline failed: $printed"; exit 1; }
    [ -z "$printed" ] || { echo "varline printed: $printed"; exit 1; }
    cmp "$work/varline/out.pgn" "$work/plain/out.pgn" ||
        { echo "$shape, $entries entries, threads '${threads}': varline's out.pgn differs from the plain walk's"; exit 1; }
    echo "$shape, $entries entries, threads '${threads}': identical, $(wc -c < "$work/varline/out.pgn") bytes"
done
