#!/bin/sh
# Runs the benchmarks and redraws docs/figures/performance.png from them;
# the raw figures stay in BUILD_DIR/charts.
#   bench/make_charts.sh [BUILD_DIR]     (default: build)
# Needs a Release build with the benchmarks, the tool and the tests (for
# the corpus page: cmake --preset ci), python3-matplotlib, python3-pil and GNU time. Takes
# about ten minutes; the 1200 dpi pages are added with WORST_1200=1 (about
# ten more). Pin it to idle cores for figures worth comparing, e.g.
#   taskset -c 2,3 bench/make_charts.sh
set -eu
build=${1:-build}
out="$build/charts"
mkdir -p "$out" docs/figures
extra=""
if [ "${WORST_1200:-0}" = 1 ]; then extra="--worst-1200"; fi
# shellcheck disable=SC2086
"$build/bench/bench_conversion" $extra --benchmark_out="$out/bench.json" --benchmark_out_format=json \
  | tee "$out/bench.txt"
python3 bench/tool_overhead.py --build "$build" --json "$out/tool.json" | tee "$out/tool.txt"
python3 bench/plot_performance.py "$out/bench.json" --tool "$out/tool.json" -o docs/figures/performance.png
