#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS seconds
# (default 60) from its committed seed corpus.
#   scripts/run-fuzzers.sh [SECONDS] [TARGET...]
# Inputs of past findings in fuzz/regressions/<name>/ run first, with the
# seeds. New inputs go to build-fuzz/inputs/<target>/ (the seeds are never
# modified); a crash, leak, sanitizer report or broken rule stops the run and
# leaves the input in build-fuzz/artifacts/<target>/. Replay one with
#   build-fuzz/fuzz/<target> FILE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_gray2mono fuzz_kernels)
  if [ -f fuzz/fuzz_readers.cpp ]; then targets+=(fuzz_readers); fi
  if [ -f fuzz/fuzz_jbig2.cpp ]; then targets+=(fuzz_jbig2); fi
  if [ -f fuzz/fuzz_pdf.cpp ]; then targets+=(fuzz_pdf); fi
  if [ -f fuzz/fuzz_tiff_codecs.cpp ]; then targets+=(fuzz_tiff_codecs); fi
  if [ -f fuzz/fuzz_mrc.cpp ]; then targets+=(fuzz_mrc); fi
fi
jobs="${TMW_JOBS:-$(nproc 2>/dev/null || echo 2)}"
build="${TMW_FUZZ_BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTMW_BUILD_FUZZERS=ON -DTMW_BUILD_TOOLS=ON -DTMW_BUILD_TESTS=OFF -DTMW_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  work="$build/inputs/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  echo "--- $target: ${seconds}s"
  dirs=("$work" "fuzz/corpus/$name")
  if [ -d "fuzz/regressions/$name" ]; then dirs+=("fuzz/regressions/$name"); fi
  # The readers allocate with nothrow new and report a failed allocation, so
  # an allocation beyond the machine returns null to them, as it does outside
  # the sanitizer; one that succeeds beyond the RSS limit is still a finding.
  asan_options=""
  case "$target" in
    fuzz_readers | fuzz_tiff_codecs | fuzz_pdf) asan_options="allocator_may_return_null=1" ;;
  esac
  ASAN_OPTIONS="$asan_options" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${dirs[@]}"
done
