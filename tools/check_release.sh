#!/usr/bin/env bash
# CI check of the release: makes the packages (the package workflow) and checks what CPack put
# in them, varline.html in every one, that SHA256SUMS checks, that lintian finds no error or
# warning in the .debs, that the archived binaries run (the arm64 one under qemu) with the
# protections cmake/hardening.cmake gives them, as far as each check below can see them, that the
# README's worked example works where it ships and that what it links ships beside it, and that
# the install rules work under any prefix. The package workflow refuses a tree with changes that
# are not committed (cmake/check_committed.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "release check: $*"; exit 1; }

(cd "$root" && cmake --workflow --preset package) > "$work/made.txt" 2>&1 || { cat "$work/made.txt"; fail "the package workflow failed"; }
version=$(sed -n 's/^project(varline VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
dist="$root/dist"

made=$(cd "$dist" && ls | sort | tr '\n' ' ')
[ "$made" = "SHA256SUMS varline-$version-linux-arm64.tar.gz varline-$version-linux-x86_64.tar.gz varline-$version-windows-x86_64.zip varline_${version}_amd64.deb varline_${version}_arm64.deb " ] ||
    fail "dist/ holds: $made"

(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l < "$dist/SHA256SUMS")" = 5 ] || fail "SHA256SUMS does not list the five packages"

# Position-independent (a static binary as static-pie), read-only relocations, bound at once.
elf_protected() {
    local binary=$1 what=$2 linking=$3
    readelf -hW "$binary" | grep -Eq 'Type: *DYN' || fail "$what is not position-independent"
    readelf -lW "$binary" | grep -q GNU_RELRO || fail "$what has no read-only relocations"
    readelf -dW "$binary" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$what binds lazily"
    if [ "$linking" = static ]; then
        ! readelf -lW "$binary" | grep -q INTERP || fail "$what is not static-pie"
    fi
}
# On x86-64, where the disassembler reads the code: the stack-clash probes (a page's step down
# the stack, then a touch of it), and control-flow protection: main, whose address the C
# library's start takes, begins with endbr64. hardening-check knows only the probing loop of
# frames over four pages, and Debian's C start files carry no CET mark, so the link drops it.
x86_64_protected() {
    local binary=$1 what=$2 code entry main
    code=$(objdump -d -M intel --no-show-raw-insn "$binary")
    # Counted rather than grep -q, which would end the pipe early and fail it under pipefail.
    [ "$(grep -A1 -E 'sub +rsp,0x1000$' <<< "$code" | grep -cE 'or +QWORD PTR \[rsp\],0x0')" -gt 0 ] ||
        fail "$what has no stack-clash probes"
    entry=$(readelf -hW "$binary" | awk '/Entry point/ {print $4}')
    main=$(objdump -d -M intel --no-show-raw-insn --start-address="$entry" --stop-address=$((entry + 64)) "$binary" |
           sed -n 's/.*lea \+rdi,\[rip+0x[0-9a-f]*\] *# \(0x\)\?\([0-9a-f]*\).*/\2/p' | head -1)
    [ -n "$main" ] || fail "$what: the start does not name main"
    objdump -d --no-show-raw-insn --start-address=$((0x$main)) --stop-address=$((0x$main + 4)) "$binary" |
        grep -q endbr64 || fail "$what has no control-flow protection (main does not begin with endbr64)"
}

# On arm64: return addresses signed, which is what the packages get of -mbranch-protection:
# Debian's C and C++ libraries carry no paciasp, so one found is varline's own code. That code
# has BTI's landing pads too, but as on x86-64 the binaries are not marked for them (no
# GNU_PROPERTY_AARCH64_FEATURE_1_AND note), since Debian's C start files are not, so no kernel
# enforces BTI on them. The stack-clash probes can't be seen: GCC on arm64 probes only frames and
# allocations past the 64 KiB guard it assumes, and varline has none, so what is checked is that
# ninja compiled every source of the binary with -fstack-clash-protection.
arm64_protected() {
    local binary=$1 what=$2 build=$3 compiles
    [ "$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$binary" | grep -cw paciasp)" -gt 0 ] ||
        fail "$what signs no return address (no paciasp: built without -mbranch-protection)"
    compiles=$(ninja -C "$root/build/$build" -t commands varline | grep -E ' -c ') ||
        fail "$what: build/$build tells no commands that compile varline"
    [ "$(grep -vc -- -fstack-clash-protection <<< "$compiles")" = 0 ] ||
        fail "$what: build/$build compiles sources without -fstack-clash-protection"
}

# Any prefix: the binary in bin/, the page in share/man/man1/.
cmake --install "$root/build/release" --prefix "$work/some prefix" >/dev/null
[ -x "$work/some prefix/bin/varline" ] || fail "cmake --install put no bin/varline"
[ -x "$work/some prefix/bin/varline-polyglot" ] || fail "cmake --install put no bin/varline-polyglot"
for page in varline varline-polyglot; do
    [ -f "$work/some prefix/share/man/man1/$page.1" ] || fail "cmake --install put no share/man/man1/$page.1"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -l "$work/some prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man -l warns on $page.1: $warnings"
    fi
done

usage_of() { (cd "$work" && "$@") | head -1; }
USAGE="Simple command-line converter from ABK to PGN"
POLYGLOT_USAGE="Writes an ABK opening book as a Polyglot opening book"

# The page in a package is the one the web build made.
page_shipped() {
    cmp -s "$1" "$root/build/web/varline.html" || fail "$2 holds a varline.html that is not build/web/varline.html"
}
# The README's worked example where it ships: its book beside it, converted by the package's
# binary into the golden book's PGN, in a copy of the unpacked folder.
example_works() {
    local folder=$1 what=$2
    shift 2
    rm -rf "$work/example" && cp -r "$folder" "$work/example"
    (cd "$work/example" && "$@" example.abk) || fail "the binary in $what does not convert its example.abk"
    cmp -s "$work/example/out.pgn" "$root/tests/golden/example.pgn" || fail "example.abk in $what does not give tests/golden/example.pgn"
}
# What the shipped README links lies beside it: every link that is not a heading of its own or
# a web address names a file of the package (the zip's texts carry .txt, as README.txt does).
links_shipped() {
    local readme=$1 what=$2 target
    while read -r target; do
        target=${target%%#*}
        [ -e "$(dirname "$readme")/$target" ] || [ -e "$(dirname "$readme")/${target%.md}.txt" ] ||
            fail "the README in $what links $target, which $what does not hold"
    done < <(grep -oE '\]\([^)#[:space:]][^)[:space:]]*\)' "$readme" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:' || true)
}

for arch in x86_64 arm64; do
    linux="varline-$version-linux-$arch"
    expected="$linux/CHANGELOG.md
$linux/LICENSE
$linux/README.md
$linux/bin/varline
$linux/bin/varline-polyglot
$linux/doc/varline-explorer.png
$linux/example.abk
$linux/share/man/man1/varline-polyglot.1
$linux/share/man/man1/varline.1
$linux/varline.html"
    members=$(tar tzf "$dist/$linux.tar.gz" | grep -v '/$' | sort)
    [ "$members" = "$expected" ] || fail "$linux.tar.gz holds: $members"
    tar xzf "$dist/$linux.tar.gz" -C "$work"
    run=("$work/$linux/bin/varline")
    [ "$arch" = arm64 ] && run=(qemu-aarch64-static "${run[@]}")
    [ "$(usage_of "${run[@]}")" = "$USAGE" ] || fail "the binary in $linux.tar.gz does not run"
    elf_protected "$work/$linux/bin/varline" "the binary in $linux.tar.gz" static
    polyglot_run=("${run[@]}")
    polyglot_run[${#polyglot_run[@]}-1]="$work/$linux/bin/varline-polyglot"
    [ "$(usage_of "${polyglot_run[@]}")" = "$POLYGLOT_USAGE" ] || fail "varline-polyglot in $linux.tar.gz does not run"
    elf_protected "$work/$linux/bin/varline-polyglot" "varline-polyglot in $linux.tar.gz" static
    if [ "$arch" = arm64 ]; then
        arm64_protected "$work/$linux/bin/varline" "the binary in $linux.tar.gz" linux-arm64
    else
        x86_64_protected "$work/$linux/bin/varline" "the binary in $linux.tar.gz"
    fi
    page_shipped "$work/$linux/varline.html" "$linux.tar.gz"
    example=("$work/example/bin/varline")
    [ "$arch" = arm64 ] && example=(qemu-aarch64-static "${example[@]}")
    example_works "$work/$linux" "$linux.tar.gz" "${example[@]}"
    links_shipped "$work/$linux/README.md" "$linux.tar.gz"
    echo "$linux.tar.gz: $(echo "$members" | wc -l) files, binary runs, static-pie and hardened, the page, the README's example and links"
done

windows="varline-$version-windows-x86_64"
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$dist/$windows.zip")
members=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$members" = "$windows/CHANGELOG.txt $windows/LICENSE.txt $windows/README.txt $windows/doc/varline-explorer.png $windows/example.abk $windows/varline-polyglot.exe $windows/varline.exe $windows/varline.html " ] ||
    fail "$windows.zip holds: $members"
for text in README LICENSE CHANGELOG; do
    file="$work/zip/$windows/$text.txt"
    lines=$(wc -l < "$file")
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lines" = "$crlf" ] || fail "$text.txt: $crlf of $lines lines end in CR LF"
done
for exe in "$work/zip/$windows/varline.exe" "$work/zip/$windows/varline-polyglot.exe"; do
    headers=$(objdump -p "$exe")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<< "$headers" || fail "$(basename "$exe") lost $flag"
    done
    [ "$(nm "$exe" | grep -cw __stack_chk_fail)" -gt 0 ] || fail "$(basename "$exe") has no stack protector"
done
exe="$work/zip/$windows/varline.exe"
# Fortified: libssp's checked functions (__memcpy_chk, ...) are linked in only for a call the
# compiler could not prove within its buffer, and Debian's mingw-w64 libraries call none of them;
# __chk_fail comes with the stack protector's own part of libssp and tells nothing.
[ "$(nm "$exe" | grep -cE ' T __[a-z0-9]+_chk$')" -gt 0 ] || fail "varline.exe has no fortified call (no __*_chk of libssp)"
page_shipped "$work/zip/$windows/varline.html" "$windows.zip"
cmp -s "$work/zip/$windows/example.abk" "$root/tests/golden/example.abk" || fail "example.abk in $windows.zip is not tests/golden/example.abk"
links_shipped "$work/zip/$windows/README.txt" "$windows.zip"
echo "$windows.zip: varline.exe (randomised, DEP, stack protector, fortified), varline.html, example.abk and CR LF texts"

for arch in amd64 arm64; do
    deb="$dist/varline_${version}_$arch.deb"
    members=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort | tr '\n' ' ')
    [ "$members" = "./usr/bin/varline ./usr/bin/varline-polyglot ./usr/share/doc/varline/changelog.gz ./usr/share/doc/varline/copyright ./usr/share/lintian/overrides/varline ./usr/share/man/man1/varline-polyglot.1.gz ./usr/share/man/man1/varline.1.gz ./usr/share/varline/varline.html " ] ||
        fail "$(basename "$deb") holds: $members"
    for field in Package:varline "Version:$version" "Architecture:$arch" Section:utils Priority:optional; do
        [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "$(basename "$deb"): ${field%%:*} is not ${field#*:}"
    done
    for field in Maintainer Description Depends; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb") has no $field"
    done
    dpkg-deb -x "$deb" "$work/deb-$arch"
    hardening-check --nocfprotection "$work/deb-$arch/usr/bin/varline-polyglot" > "$work/hardening.txt" 2>&1 ||
        { cat "$work/hardening.txt"; fail "$(basename "$deb"): hardening-check finds a protection missing in varline-polyglot"; }
    binary="$work/deb-$arch/usr/bin/varline"
    # Debian's own check of the distribution's protections, control flow aside (see above). On
    # arm64 it cannot read the code for stack-clash probes (its objdump is the machine's), so it
    # says "unknown" there, which passes: arm64_protected checks the flag.
    hardening-check --nocfprotection "$binary" > "$work/hardening.txt" 2>&1 ||
        { cat "$work/hardening.txt"; fail "$(basename "$deb"): hardening-check finds a protection missing"; }
    elf_protected "$binary" "the binary in $(basename "$deb")" dynamic
    if [ "$arch" = arm64 ]; then
        arm64_protected "$binary" "the binary in $(basename "$deb")" deb-arm64
    else
        x86_64_protected "$binary" "the binary in $(basename "$deb")"
    fi
    zcat <(dpkg-deb --fsys-tarfile "$deb" | tar xO ./usr/share/doc/varline/changelog.gz) | head -1 | grep -q "^varline ($version)" ||
        fail "$(basename "$deb"): the changelog does not begin with $version"
    page_shipped "$work/deb-$arch/usr/share/varline/varline.html" "$(basename "$deb")"
    zcat "$work/deb-$arch/usr/share/man/man1/varline.1.gz" | grep -q '^\.I /usr/share/varline/varline.html$' ||
        fail "$(basename "$deb"): the manual page does not point to /usr/share/varline/varline.html"
    if command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian finds errors or warnings in $(basename "$deb")"; }
        grep -v "running with root privileges" "$work/lintian.txt" || true
    fi
    echo "$(basename "$deb"): files, fields and changelog in place, the page where the manual says, hardened, lintian clean"
done
