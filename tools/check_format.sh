#!/usr/bin/env bash
# Fails when a file of the tree is not as its formatter writes it: the C++ by clang-format
# (.clang-format), the page's modules and style by prettier (web/.prettierrc.json, the version
# web/package-lock.json pins). Exits 77, skipped, when the formatter is not installed.
#   tools/check_format.sh cpp|web
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
cpp)
    # clang-format's output changes between major versions: this tree is formatted by Debian 12's.
    command -v clang-format >/dev/null || { echo "clang-format is not installed: skipped"; exit 77; }
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files '*.cpp' '*.h')
    else
        mapfile -t files < <(find src tests bench tools web -name node_modules -prune -o \
            \( -name '*.cpp' -o -name '*.h' \) -print | sort)
    fi
    [ ${#files[@]} -gt 0 ] || { echo "no C++ files found"; exit 1; }
    clang-format --dry-run -Werror "${files[@]}"
    echo "${#files[@]} C++ files as clang-format $(clang-format --version | grep -o '[0-9][0-9.]*' | head -1) writes them"
    ;;
web)
    cd web
    [ -e node_modules/prettier/bin/prettier.cjs ] || { echo "prettier is not installed (npm ci in web/): skipped"; exit 77; }
    node node_modules/prettier/bin/prettier.cjs --check .
    ;;
*)
    echo "usage: tools/check_format.sh cpp|web" >&2
    exit 2
    ;;
esac
