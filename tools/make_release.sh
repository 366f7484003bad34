#!/usr/bin/env bash
# Makes the release archives in DIST (default dist/):
#   varline-VERSION-linux-x86_64.tar.gz    bin/varline, share/man/man1/varline.1, README.md,
#                                          LICENSE, CHANGELOG.md, varline.html
#   varline-VERSION-windows-x86_64.zip     varline.exe, README.txt, LICENSE.txt, CHANGELOG.txt,
#                                          the texts with CR LF line ends, varline.html (when the
#                                          Windows build is there)
# from the release build (and the windows build). Run from anywhere:
#   tools/make_release.sh [DIST]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)
version=$(sed -n 's/^project(varline VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --workflow --preset release >/dev/null
cmake --workflow --preset web >/dev/null
page="$root/build/web/varline.html"
linux="varline-$version-linux-x86_64"
cmake --install "$root/build/release" --prefix "$work/$linux" >/dev/null
cp "$root/README.md" "$root/LICENSE" "$root/CHANGELOG.md" "$page" "$work/$linux/"
(cd "$work" && cmake -E tar czf "$dist/$linux.tar.gz" "$linux")
echo "$dist/$linux.tar.gz"

exe="$root/build/windows/varline.exe"
if [ -f "$exe" ]; then
    windows="varline-$version-windows-x86_64"
    mkdir -p "$work/$windows"
    cp "$exe" "$page" "$work/$windows/"
    for text in README.md:README.txt LICENSE:LICENSE.txt CHANGELOG.md:CHANGELOG.txt; do
        sed 's/\r*$/\r/' "$root/${text%%:*}" > "$work/$windows/${text##*:}"
    done
    (cd "$work" && cmake -E tar cf "$dist/$windows.zip" --format=zip "$windows")
    echo "$dist/$windows.zip"
fi
