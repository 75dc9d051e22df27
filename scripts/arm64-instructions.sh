#!/usr/bin/env bash
# The aarch64 work of one conversion at each kernel level, measured under
# qemu-user: the guest instructions executed (bench/qemu_instruction_count.c)
# and the emulated time (the fastest of five conversions), for the synthetic
# page in each region mode, with each level's speed-up over the plain forms.
# Instruction counts are the figure to go by: qemu emulates vector
# instructions through helper calls, so emulated time under-rates them.
#   scripts/arm64-instructions.sh [DPI]      (default 300)
# Builds into build-arm64-count/ (the library configured with
# TMW_KERNEL_SWITCH, so that TMW_KERNEL_LEVEL selects the level). Every
# level's raster must be the same; the script stops when one differs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
dpi="${1:-300}"
build="build-arm64-count"
sysroot=/usr/aarch64-linux-gnu
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTMW_KERNEL_SWITCH=ON -DTMW_BUILD_TESTS=OFF \
  -DTMW_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "${TMW_JOBS:-2}" --target convert_once >/dev/null
cc -O2 -shared -fPIC -o "$build/libinstructions.so" bench/qemu_instruction_count.c

# Instructions of one process converting once (or only building the page).
instructions() {
  TMW_KERNEL_LEVEL="$1" qemu-aarch64 -L "$sysroot" -plugin "$build/libinstructions.so" \
    "$build/bench/convert_once" "$2" "$dpi" 2>&1 >/dev/null | awk '/^instructions / { print $2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

page=$(instructions plain page)
printf '%-6s %5s %14s %8s %12s %8s\n' level mode instructions speed-up emulated-ms speed-up
for mode in -1 0 1; do
  plainCount=0 plainMs=0 plainHash=""
  for level in plain neon; do
    n=$(($(instructions "$level" "$mode") - page))
    read -r hash ms < <(TMW_KERNEL_LEVEL="$level" qemu-aarch64 -L "$sysroot" \
      "$build/bench/convert_once" "$mode" "$dpi" 5)
    if [ "$level" = plain ]; then
      plainCount=$n plainMs=$ms plainHash=$hash
    elif [ "$hash" != "$plainHash" ]; then
      echo "mode $mode: the $level raster differs from the plain one" >&2
      exit 1
    fi
    printf '%-6s %5s %14d %8s %12s %8s\n' "$level" "$mode" "$n" "$(ratio "$plainCount" "$n")" \
      "$ms" "$(ratio "$plainMs" "$ms")"
  done
done
