#!/usr/bin/env bash
# Runs the book fuzzer with the sanitizers for a given time, starting from the seed corpus.
#   tools/fuzz.sh SECONDS [JOBS]
# New inputs it finds are kept in build/fuzz/corpus; a crash is written to build/fuzz/ and the
# script fails. A finding becomes a test before it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target book_fuzzer
mkdir -p build/fuzz/corpus
cd build/fuzz
# -timeout: one input that runs for seconds is a hang; -rss_limit_mb: one that grows is a leak.
args=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      corpus ../../tests/fuzz/corpus)
if [ "$jobs" -gt 1 ]; then
    ./book_fuzzer -fork="$jobs" "${args[@]}"
else
    ./book_fuzzer "${args[@]}"
fi
