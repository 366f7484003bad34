#!/usr/bin/env bash
# Installs, as root, the Debian packages of tools/debian_packages.txt that are missing: those the
# README's test command uses, and with --all also those of .ci/run's further checks.
#   tools/install_packages.sh [--all]
set -euo pipefail
cd "$(dirname "$0")"
groups=test
[ "${1:-}" = --all ] && groups="test ci"

# True when one of the a|b ways of telling the package is there finds it.
present() {
    local way
    for way in ${1//|/ }; do
        if [[ $way == /* ]]; then
            compgen -G "$way" >/dev/null && return 0
        else
            command -v "$way" >/dev/null && return 0
        fi
    done
    return 1
}

missing=()
while read -r package group check; do
    [[ -z $package || $package == \#* ]] && continue
    [[ " $groups " == *" $group "* ]] || continue
    present "$check" || missing+=("$package")
done < debian_packages.txt

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
