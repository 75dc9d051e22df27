#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Each stage is a function;
# set TMW_STAGES to run only some of them (e.g. TMW_STAGES="linux").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"

stage_linux() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

stages="${TMW_STAGES:-linux}"
for stage in $stages; do
  echo "=== stage: $stage"
  "stage_$stage"
done
echo "=== all stages passed: $stages"
