#!/usr/bin/env bash
# Makes the release packages in dist/ with CPack, from every platform's build:
#   varline_VERSION_amd64.deb, varline_VERSION_arm64.deb
#   varline-VERSION-linux-x86_64.tar.gz, varline-VERSION-linux-arm64.tar.gz
#   varline-VERSION-windows-x86_64.zip
#   SHA256SUMS, a line for each
# It is the package workflow; tools/check_release.sh checks what it made.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset package
