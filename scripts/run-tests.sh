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

# The Python package and the Dask example against the library in build/
# (stage_linux's when it ran; configured and built here otherwise). The
# package is installed as the README says, into a virtual environment that
# sees Debian's packages, and its tests run there with the library found
# beside the installed package.
stage_python() {
  local python="${TMW_PYTHON:-/usr/bin/python3}"
  local venv="$root/build/python-venv"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON
  fi
  cmake --build build -j "$jobs" --target Tmwgr2mo
  rm -rf "$venv"
  "$python" -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install --quiet --no-build-isolation --no-index ./python
  local found
  found="$(cd "$venv" && env -u TMWGR2MO_LIBRARY "$venv/bin/python" -c \
    'import tmwgr2mo; print(tmwgr2mo.library_path())')"
  case "$found" in
    "$venv"/*) ;;
    *) echo "the installed package loaded $found instead of its own library" >&2; return 1 ;;
  esac
  (cd "$venv" && env -u TMWGR2MO_LIBRARY TMW_CORPUS_PAGES="$root/build/corpus/pages" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests")
}

# The WebAssembly module and the page (scripts/build-web.sh into build-web/):
# the module converts the corpus exactly under Node, and headless Chromium
# runs the page against the native gray2mono. About 1 minute on 2 cores.
stage_web() {
  local python="${TMW_PYTHON:-/usr/bin/python3}"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON
  fi
  cmake --build build -j "$jobs" --target gray2mono
  TMW_JOBS="$jobs" TMW_WEB_OUT="$root/build-web" scripts/build-web.sh
  export TMW_WEB_OUT="$root/build-web" TMW_CORPUS_PAGES="$root/build/corpus/pages"
  TMW_GRAY2MONO="$root/build/tools/gray2mono" node --test tests/web/test_module.mjs
  TMW_GRAY2MONO="$root/build/tools/gray2mono" "$python" -m pytest -q -p no:cacheprovider tests/web/test_page.py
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

# Runs the conversion benchmark once, briefly (one repetition, a short
# minimum time), so that it keeps building and running; it checks no
# timing. Uses stage_linux's build when there is one.
stage_bench() {
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTMW_WERROR=ON
  fi
  cmake --build build -j "$jobs" --target bench_conversion
  build/bench/bench_conversion --benchmark_repetitions=1 --benchmark_min_time=0.01 \
    --benchmark_enable_random_interleaving=false
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Warnings are the linux stage's business: instrumented builds draw false
# -Wmaybe-uninitialized reports from gcc 12's own headers.
stage_sanitize() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMW_WERROR=OFF \
    -DTMW_SANITIZE=address,undefined -DTMW_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

# The concurrency test under ThreadSanitizer.
stage_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMW_WERROR=OFF \
    -DTMW_SANITIZE=thread -DTMW_BUILD_BENCH=OFF -DTMW_BUILD_TOOLS=OFF
  cmake --build build-tsan -j "$jobs" --target test_concurrency
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_concurrency
}

# Each fuzz target for TMW_FUZZ_SECONDS (default 60) from its seed corpus.
stage_fuzz() {
  scripts/run-fuzzers.sh "${TMW_FUZZ_SECONDS:-60}"
}

stages="${TMW_STAGES:-linux windows python web bench sanitize tsan fuzz}"
for stage in $stages; do
  echo "=== stage: $stage"
  "stage_$stage"
done
echo "=== all stages passed: $stages"
