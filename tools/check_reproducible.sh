#!/usr/bin/env bash
# CI check that a release is reproducible: makes the packages twice, from two clones of the last
# commit at different paths, with different umasks, one after the other, and checks that the two
# dist/ folders hold the same bytes, SHA256SUMS included, and that SHA256SUMS checks. The second
# build starts as the first ends, some seconds later on a machine of many cores (each prints the
# time it ended): a time stamp taken from the clock differs between them only if it counts seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "reproducibility check: $*"; exit 1; }

package_in() {
    local clone=$1 mask=$2
    git clone --quiet --no-hardlinks "$root" "$clone"
    (cd "$clone" && umask "$mask" && cmake --workflow --preset package) > "$work/log.txt" 2>&1 ||
        { tail -40 "$work/log.txt"; fail "the package workflow failed in $clone"; }
    (cd "$clone/dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not check in $clone/dist"
    echo "packages made in $clone (umask $mask) at $(date -u +%H:%M:%S)"
}

package_in "$work/first" 022
package_in "$work/another/place/second" 027

first=$work/first/dist
second=$work/another/place/second/dist
[ "$(ls "$first")" = "$(ls "$second")" ] || fail "the two builds made different files: $(ls "$first") / $(ls "$second")"
differing=""
for file in "$first"/*; do
    name=$(basename "$file")
    cmp -s "$file" "$second/$name" || differing+=" $name"
done
[ -z "$differing" ] || fail "these differ between the two builds:$differing"
echo "both builds gave the same bytes:"
cat "$first/SHA256SUMS"
