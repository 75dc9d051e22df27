#!/usr/bin/env bash
# The aarch64 work of one conversion at each kernel level, measured under
# qemu-user: the guest instructions executed (bench/qemu_instruction_count.c)
# and the emulated time, for the synthetic page in each region mode, with
# each level's ratio to the plain forms. Instruction counts are the figure
# to go by: qemu emulates vector instructions in helper calls, so emulated
# time says little about a real processor's.
#   scripts/arm64-instructions.sh [DPI]      (default 300)
# Builds into build-arm64-count/ (the library configured with
# TMW_KERNEL_SWITCH, so that TMW_KERNEL_LEVEL selects the level).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
dpi="${1:-300}"
build=build-arm64-count
sysroot=/usr/aarch64-linux-gnu
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTMW_KERNEL_SWITCH=ON -DTMW_BUILD_TESTS=OFF \
  -DTMW_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "${TMW_JOBS:-2}" --target convert_once >/dev/null
cc -O2 -shared -fPIC -o "$build/libinstructions.so" bench/qemu_instruction_count.c

# Instructions of one run; the page's own construction is subtracted below.
instructions() {
  TMW_KERNEL_LEVEL="$1" qemu-aarch64 -L "$sysroot" -plugin "$build/libinstructions.so" \
    "$build/bench/convert_once" "$2" "$dpi" 2>&1 >/dev/null | awk '/^instructions / { print $2 }'
}
# Milliseconds of one emulated run, the page included.
milliseconds() {
  local start end
  start=$(date +%s%N)
  TMW_KERNEL_LEVEL="$1" qemu-aarch64 -L "$sysroot" "$build/bench/convert_once" "$2" "$dpi" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

page=$(instructions plain page)
pageMs=$(milliseconds plain page)
printf '%-6s %-6s %14s %8s %10s %8s\n' level mode instructions ratio emulatedMs ratio
for mode in -1 0 1; do
  plainCount=0 plainMs=0
  for level in plain neon; do
    n=$(($(instructions "$level" "$mode") - page))
    ms=$(($(milliseconds "$level" "$mode") - pageMs))
    if [ "$level" = plain ]; then plainCount=$n plainMs=$ms; fi
    printf '%-6s %-6s %14d %8s %10d %8s\n' "$level" "$mode" "$n" \
      "$(awk -v a="$plainCount" -v b="$n" 'BEGIN { printf "%.2f", a / b }')" "$ms" \
      "$(awk -v a="$plainMs" -v b="$ms" 'BEGIN { printf "%.2f", b > 0 ? a / b : 0 }')"
  done
done
