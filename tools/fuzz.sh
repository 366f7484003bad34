#!/usr/bin/env bash
# Runs the book fuzzer with the sanitizers for a given time, starting from the seed corpus.
#   tools/fuzz.sh SECONDS [JOBS]
# New inputs it finds are kept in build/fuzz/corpus; a crash is written to build/fuzz/ and the
# script fails. A finding becomes a test before it is fixed. At the end it prints libFuzzer's
# final figures (coverage, features, corpus) and fails if the fuzzer cannot see the core's units.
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
    ./book_fuzzer -fork="$jobs" "${args[@]}" 2>&1 | tee fuzz.log
else
    ./book_fuzzer "${args[@]}" 2>&1 | tee fuzz.log
fi

# The whole corpus run once more in one process, so that runs of one job and of several give
# figures of the same kind, with the functions it reached.
./book_fuzzer -runs=0 -print_coverage=1 corpus ../../tests/fuzz/corpus > coverage.txt 2>&1
echo "fuzz: $seconds s on $jobs job(s); last figures of the run:"
grep -E '(DONE|^#[0-9]+:) +cov:' fuzz.log | tail -1 || echo '(none yet: the run was too short)'
echo "fuzz: the corpus ($(ls corpus | wc -l) inputs kept in build/fuzz/corpus, with the seeds) replayed:"
grep -E 'INITED +cov:' coverage.txt
# Coverage of the fuzzer's target alone means the core was built without libFuzzer's counters,
# and the fuzzer mutates blind to the walk.
for unit in book_image.cpp line_walk.cpp conversion.cpp parallel_walk.cpp walk_plan.cpp pgn_output.cpp line_count.cpp book_explorer.cpp; do
    grep -E "^COVERED_FUNC: .*src/$unit:" coverage.txt >/dev/null ||
        { echo "fuzz: the fuzzer reaches no code of src/$unit it can see: is the core built with -fsanitize=fuzzer-no-link?"; exit 1; }
done
