#!/bin/sh
# The whole job at scale, timed from outside with farm-bench (whole
# processes, start-up included; ratios taken pair by pair in one run):
#   - 120 PNG pages (A4, 300 dpi) into one PDF at -j (cores - 1), G4 and
#     JBIG2, against the tool's own decode floor (-m -1 -f pbm -o DIR over
#     the same pages at the same -j);
#   - JBIG2 into one PDF at -j (cores - 1) against -j 1;
#   - 500 pages into one JBIG2 PDF at -j cores;
#   - with a second build (BEFORE), each of these for it too, and AFTER
#     against BEFORE on the 500 pages;
#   - pages per second over -j for the tool into one PDF, its decode floor
#     and the peers, each page to a G4 TIFF at a plain threshold, -j
#     processes at a time: ImageMagick's convert, vips, and netpbm's
#     pngtopam | pamthreshold | pamtotiff.
#
#   bench/whole_job.sh [AFTER [BEFORE]]   (AFTER default build/tools/gray2mono)
#
# The pages are made from the corpus's A4 page (build/corpus/pages, the
# build's unpacked corpus, or TMW_BENCH_PAGE), four variants of it (as
# scanned, mirrored, turned, flipped) over and over. TMW_BENCH_RUNS sets
# farm-bench's runs per command (default 5; the table takes 3),
# TMW_BENCH_TABLE=0 leaves out the table and TMW_BENCH_PAIRS=0 everything
# else. Not part of CI.
set -eu
after="${1:-build/tools/gray2mono}"
before="${2:-}"
page="${TMW_BENCH_PAGE:-build/corpus/pages/a4-300-uneven.pgm}"
runs="${TMW_BENCH_RUNS:-5}"
cores="$(nproc)"
jobs=$((cores > 1 ? cores - 1 : 1))
for tool in "$after" ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 2; }
done
[ -f "$page" ] || { echo "no $page: configure the build with its tests, or give TMW_BENCH_PAGE" >&2; exit 2; }
command -v farm-bench >/dev/null || { echo "farm-bench is not on PATH" >&2; exit 2; }
after="$(realpath "$after")"
[ -z "$before" ] || before="$(realpath "$before")"
page="$(realpath "$page")"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/whole-job.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# ---- the pages ----
convert "$page" -density 300 -units PixelsPerInch v0.png
convert "$page" -flop -density 300 -units PixelsPerInch v1.png
convert "$page" -rotate 180 -density 300 -units PixelsPerInch v2.png
convert "$page" -flip -density 300 -units PixelsPerInch v3.png
mkdir p500 p120 p56
i=0
while [ "$i" -lt 500 ]; do
  name="$(printf 'p%03d.png' "$i")"
  cp "v$((i % 4)).png" "p500/$name"
  [ "$i" -ge 120 ] || ln "p500/$name" "p120/$name"
  [ "$i" -ge 56 ] || ln "p500/$name" "p56/$name"
  i=$((i + 1))
done

# ---- farm-bench ----
# The median of one row of farm-bench's report ("A wall s", "A/B wall").
median() { awk -v row="$1" 'index($0, row) == 1 { print $(NF - 1); exit }' "$2"; }

# pair NAME A B: A against B, both shell command lines; prints A's and B's
# median wall seconds, the median ratio of A to B, and their median CPU
# seconds (user + system), which a loaded machine moves less.
pair() {
  report="$(echo "$1" | tr -c 'A-Za-z0-9\n' '_').report"
  farm-bench -n "$runs" --timeout 1200 --vs "sh -c '$3'" -- sh -c "$2" >"$report" 2>&1 ||
    { cat "$report" >&2; exit 1; }
  printf '%-50s A %6.3f s  B %6.3f s  A/B %5.3f  (cpu A %6.2f s  B %6.2f s)\n' "$1" \
    "$(median 'A wall s' "$report")" "$(median 'B wall s' "$report")" "$(median 'A/B wall' "$report")" \
    "$(median 'A cpu s' "$report")" "$(median 'B cpu s' "$report")"
}

# alone NAME RUNS COMMAND: the median wall seconds of COMMAND alone.
alone() {
  farm-bench -n "$2" --warmup 0 --timeout 3000 -- sh -c "$3" >"$1.report" 2>&1 || { cat "$1.report" >&2; exit 1; }
  median 'A wall s' "$1.report"
}

# The tool's own commands (TOOL, JOBS, PAGES, then options).
into_pdf() { echo "rm -f out.pdf; exec $1 -q -j $2 $4 $3/*.png out.pdf"; }
floor() { echo "rm -rf floor; exec $1 -q -j $2 -m -1 -f pbm -o floor $3/*.png"; }

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "${TMW_BENCH_PAIRS:-1}" != 0 ]; then
  for tool in "$after" ${before:+"$before"}; do
    which=after
    [ "$tool" = "$after" ] || which=before
    pair "$which: 120 pages G4 PDF -j $jobs / floor" "$(into_pdf "$tool" $jobs p120 '')" "$(floor "$tool" $jobs p120)"
    pair "$which: 120 pages JBIG2 PDF -j $jobs / floor" "$(into_pdf "$tool" $jobs p120 '--compression jbig2')" \
      "$(floor "$tool" $jobs p120)"
    pair "$which: 120 pages JBIG2 PDF -j $jobs / -j 1" "$(into_pdf "$tool" $jobs p120 '--compression jbig2')" \
      "$(into_pdf "$tool" 1 p120 '--compression jbig2')"
  done
  if [ -n "$before" ]; then
    pair "after / before: 500 pages JBIG2 PDF -j $cores" "$(into_pdf "$after" "$cores" p500 '--compression jbig2')" \
      "$(into_pdf "$before" "$cores" p500 '--compression jbig2')"
    pair "after / before: 500 pages G4 PDF -j $cores" "$(into_pdf "$after" "$cores" p500 '')" \
      "$(into_pdf "$before" "$cores" p500 '')"
  else
    pair "500 pages JBIG2 PDF -j $cores / G4" "$(into_pdf "$after" "$cores" p500 '--compression jbig2')" \
      "$(into_pdf "$after" "$cores" p500 '')"
  fi
fi

[ "${TMW_BENCH_TABLE:-1}" != 0 ] || exit 0
# ---- pages per second over -j, 56 pages ----
# Each peer converts one page into a G4 TIFF at a plain threshold; -j of
# them run at a time. ImageMagick is held to one thread a process.
peers="convert vips netpbm"
command -v vips >/dev/null || peers="convert netpbm"
peer() {
  case "$1" in
    convert) echo "MAGICK_THREAD_LIMIT=1 convert {} -threshold 50% -type bilevel -compress Group4 {}.tif" ;;
    vips) echo "vips relational_const {} \"{}.tif[compression=ccittfax4,bitdepth=1]\" more 128" ;;
    netpbm) echo "pngtopam {} | pamthreshold -simple -threshold=0.5 | pamtotiff -g4 > {}.tif" ;;
  esac
}
echo
printf '%-28s' "pages per second, -j:"
for j in 1 4 $jobs; do printf ' %8s' "$j"; done
echo
rate() { awk -v s="$1" 'BEGIN { printf " %8.1f", 56 / s }'; }
printf '%-28s' "gray2mono G4 PDF"
for j in 1 4 $jobs; do rate "$(alone "g4-$j" 3 "$(into_pdf "$after" "$j" p56 '')")"; done
echo
printf '%-28s' "gray2mono JBIG2 PDF"
for j in 1 4 $jobs; do rate "$(alone "jbig2-$j" 3 "$(into_pdf "$after" "$j" p56 '--compression jbig2')")"; done
echo
printf '%-28s' "gray2mono decode floor"
for j in 1 4 $jobs; do rate "$(alone "floor-$j" 3 "$(floor "$after" "$j" p56)")"; done
echo
for name in $peers; do
  printf '%-28s' "$name (G4 TIFF a page)"
  n=3
  [ "$name" != convert ] || n=1
  for j in 1 4 $jobs; do
    rate "$(alone "$name-$j" $n "rm -f p56/*.tif; ls p56/*.png | xargs -P $j -I{} sh -c '$(peer "$name")'")"
  done
  echo
done
