#!/usr/bin/env bash
# CI check of the install rules and the release archives: builds them and checks what they hold.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release check: $*"; exit 1; }

"$root/tools/make_release.sh" "$work/dist" > "$work/made.txt"
version=$(sed -n 's/^project(varline VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# Any prefix: the binary in bin/, the page in share/man/man1/.
cmake --install "$root/build/release" --prefix "$work/some prefix" >/dev/null
[ -x "$work/some prefix/bin/varline" ] || fail "cmake --install put no bin/varline"
[ -f "$work/some prefix/share/man/man1/varline.1" ] || fail "cmake --install put no share/man/man1/varline.1"
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$work/some prefix/share/man/man1/varline.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
fi

linux="varline-$version-linux-x86_64"
expected="$linux/CHANGELOG.md
$linux/LICENSE
$linux/README.md
$linux/bin/varline
$linux/share/man/man1/varline.1
$linux/varline.html"
members=$(tar tzf "$work/dist/$linux.tar.gz" | grep -v '/$' | sort)
[ "$members" = "$expected" ] || fail "$linux.tar.gz holds: $members"
tar xzf "$work/dist/$linux.tar.gz" -C "$work"
usage=$(cd "$work" && "$work/$linux/bin/varline")
[ "${usage%%$'\n'*}" = "Simple command-line converter from ABK to PGN" ] || fail "the archived binary printed: $usage"
echo "$linux.tar.gz: $(echo "$members" | wc -l) files, binary runs"

windows="varline-$version-windows-x86_64"
if [ -f "$root/build/windows/varline.exe" ]; then
    [ -f "$work/dist/$windows.zip" ] || fail "no $windows.zip"
    mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$work/dist/$windows.zip")
    members=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
    [ "$members" = "$windows/CHANGELOG.txt $windows/LICENSE.txt $windows/README.txt $windows/varline.exe $windows/varline.html " ] ||
        fail "$windows.zip holds: $members"
    for text in README LICENSE CHANGELOG; do
        file="$work/zip/$windows/$text.txt"
        lines=$(wc -l < "$file")
        crlf=$(grep -c $'\r$' "$file" || true)
        [ "$lines" = "$crlf" ] || fail "$text.txt: $crlf of $lines lines end in CR LF"
    done
    echo "$windows.zip: varline.exe and CR LF texts"
fi
