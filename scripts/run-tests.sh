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

# Cross-builds Tmwgr2mo.dll and the test programs for 64-bit Windows and runs
# them under Wine, all in one prefix booted for this run.
stage_windows() {
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON -DTMW_BUILD_TOOLS=OFF -DTMW_BUILD_BENCH=OFF
  cmake --build build-windows -j "$jobs"
  local prefix status=0
  prefix="$(mktemp -d "${TMPDIR:-/tmp}/tmw-wine.XXXXXX")"
  WINEPREFIX="$prefix" scripts/wine-run.sh --boot || status=$?
  if [ "$status" -eq 0 ]; then
    WINEPREFIX="$prefix" ctest --test-dir build-windows --output-on-failure -j "$jobs" || status=$?
  fi
  WINEPREFIX="$prefix" scripts/wine-run.sh --shutdown
  rm -rf "$prefix"
  return "$status"
}

stages="${TMW_STAGES:-linux windows}"
for stage in $stages; do
  echo "=== stage: $stage"
  "stage_$stage"
done
echo "=== all stages passed: $stages"
