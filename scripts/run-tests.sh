#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Each stage is a function;
# set TMW_STAGES to run only some of them (e.g. TMW_STAGES="linux").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${TMW_JOBS:-$(nproc 2>/dev/null || echo 2)}"

stage_linux() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
stage_sanitize() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMW_WERROR=ON \
    -DTMW_SANITIZE=address,undefined -DTMW_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

# The concurrency test under ThreadSanitizer.
stage_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMW_WERROR=ON \
    -DTMW_SANITIZE=thread -DTMW_BUILD_BENCH=OFF -DTMW_BUILD_TOOLS=OFF
  cmake --build build-tsan -j "$jobs" --target test_concurrency
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_concurrency
}

# Each fuzz target for TMW_FUZZ_SECONDS (default 60) from its seed corpus.
stage_fuzz() {
  scripts/run-fuzzers.sh "${TMW_FUZZ_SECONDS:-60}"
}

stages="${TMW_STAGES:-linux sanitize tsan fuzz}"
for stage in $stages; do
  echo "=== stage: $stage"
  "stage_$stage"
done
echo "=== all stages passed: $stages"
