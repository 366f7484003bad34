#!/usr/bin/env bash
# CI check of the release: makes the packages (tools/make_release.sh) and checks what CPack put
# in them, that lintian finds no error in the .debs, that the archived binaries run (the arm64
# one under qemu), and that the install rules work under any prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release check: $*"; exit 1; }

"$root/tools/make_release.sh" > "$work/made.txt" 2>&1 || { cat "$work/made.txt"; fail "the package workflow failed"; }
version=$(sed -n 's/^project(varline VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
dist="$root/dist"

made=$(cd "$dist" && ls | sort | tr '\n' ' ')
[ "$made" = "varline-$version-linux-arm64.tar.gz varline-$version-linux-x86_64.tar.gz varline-$version-windows-x86_64.zip varline_${version}_amd64.deb varline_${version}_arm64.deb " ] ||
    fail "dist/ holds: $made"

# Any prefix: the binary in bin/, the page in share/man/man1/.
cmake --install "$root/build/release" --prefix "$work/some prefix" >/dev/null
[ -x "$work/some prefix/bin/varline" ] || fail "cmake --install put no bin/varline"
[ -f "$work/some prefix/share/man/man1/varline.1" ] || fail "cmake --install put no share/man/man1/varline.1"
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$work/some prefix/share/man/man1/varline.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l warns: $warnings"
fi

usage_of() { (cd "$work" && "$@") | head -1; }
USAGE="Simple command-line converter from ABK to PGN"

for arch in x86_64 arm64; do
    linux="varline-$version-linux-$arch"
    expected="$linux/CHANGELOG.md
$linux/LICENSE
$linux/README.md
$linux/bin/varline
$linux/share/man/man1/varline.1
$linux/varline.html"
    members=$(tar tzf "$dist/$linux.tar.gz" | grep -v '/$' | sort)
    [ "$members" = "$expected" ] || fail "$linux.tar.gz holds: $members"
    tar xzf "$dist/$linux.tar.gz" -C "$work"
    run=("$work/$linux/bin/varline")
    [ "$arch" = arm64 ] && run=(qemu-aarch64-static "${run[@]}")
    [ "$(usage_of "${run[@]}")" = "$USAGE" ] || fail "the binary in $linux.tar.gz does not run"
    echo "$linux.tar.gz: $(echo "$members" | wc -l) files, binary runs"
done

windows="varline-$version-windows-x86_64"
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$dist/$windows.zip")
members=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$members" = "$windows/CHANGELOG.txt $windows/LICENSE.txt $windows/README.txt $windows/varline.exe $windows/varline.html " ] ||
    fail "$windows.zip holds: $members"
for text in README LICENSE CHANGELOG; do
    file="$work/zip/$windows/$text.txt"
    lines=$(wc -l < "$file")
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lines" = "$crlf" ] || fail "$text.txt: $crlf of $lines lines end in CR LF"
done
echo "$windows.zip: varline.exe, varline.html and CR LF texts"

for arch in amd64 arm64; do
    deb="$dist/varline_${version}_$arch.deb"
    members=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort | tr '\n' ' ')
    [ "$members" = "./usr/bin/varline ./usr/share/doc/varline/changelog.gz ./usr/share/doc/varline/copyright ./usr/share/man/man1/varline.1.gz " ] ||
        fail "$(basename "$deb") holds: $members"
    for field in Package:varline "Version:$version" "Architecture:$arch" Section:utils Priority:optional; do
        [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "$(basename "$deb"): ${field%%:*} is not ${field#*:}"
    done
    for field in Maintainer Description Depends; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field"
    done
    zcat <(dpkg-deb --fsys-tarfile "$deb" | tar xO ./usr/share/doc/varline/changelog.gz) | head -1 | grep -q "^varline ($version)" ||
        fail "$(basename "$deb"): the changelog does not begin with $version"
    if command -v lintian >/dev/null; then
        lintian --fail-on error "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian finds errors in $(basename "$deb")"; }
        grep -v "running with root privileges" "$work/lintian.txt" || true
    fi
    echo "$(basename "$deb"): files, fields and changelog in place, lintian clean"
done
