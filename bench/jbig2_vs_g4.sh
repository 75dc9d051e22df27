#!/bin/sh
# JBIG2 against G4 in PDF output, measured with the tool in one run:
#   - every corpus page converted with the defaults into a PDF of its own,
#     once per compression: each page's size ratio and the total's;
#   - the A4 pages of the corpus into one PDF with one job, best of REPEATS
#     runs per compression: the time ratio.
#
#   bench/jbig2_vs_g4.sh [BUILD_DIR] [REPEATS]    (defaults: build, 5)
#
# Needs the build's tool and its unpacked corpus (BUILD_DIR/corpus/pages).
# Prints one line per page and a summary; exits 1 when a JBIG2 PDF is
# larger than its G4 PDF.
set -eu
build="${1:-build}"
repeats="${2:-5}"
tool="$build/tools/gray2mono"
pages="$build/corpus/pages"
[ -x "$tool" ] || { echo "no $tool: build the project first" >&2; exit 2; }
[ -d "$pages" ] || { echo "no $pages: configure the build with its tests" >&2; exit 2; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/jbig2-bench.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

size() { wc -c <"$1" | tr -d ' '; }

total_g4=0
total_jbig2=0
larger=0
printf '%-28s %10s %10s %7s\n' page g4 jbig2 ratio
for page in "$pages"/*.pgm; do
  name="$(basename "$page" .pgm)"
  # The corpus names carry the pages' resolutions; the PGM files do not.
  case "$name" in *600*) dpi=600 ;; *200*) dpi=200 ;; *) dpi=300 ;; esac
  "$tool" -q --dpi "$dpi" "$page" "$scratch/$name-g4.pdf"
  "$tool" -q --dpi "$dpi" --compression jbig2 "$page" "$scratch/$name-jbig2.pdf"
  g4="$(size "$scratch/$name-g4.pdf")"
  jbig2="$(size "$scratch/$name-jbig2.pdf")"
  total_g4=$((total_g4 + g4))
  total_jbig2=$((total_jbig2 + jbig2))
  [ "$jbig2" -le "$g4" ] || larger=$((larger + 1))
  printf '%-28s %10d %10d %7s\n' "$name" "$g4" "$jbig2" "$(awk "BEGIN { printf \"%.3f\", $jbig2 / $g4 }")"
done
printf '%-28s %10d %10d %7s\n' total "$total_g4" "$total_jbig2" \
  "$(awk "BEGIN { printf \"%.3f\", $total_jbig2 / $total_g4 }")"

# Best time of REPEATS runs, in milliseconds.
best_ms() {
  best=""
  i=0
  while [ "$i" -lt "$repeats" ]; do
    start="$(date +%s%N)"
    "$@"
    end="$(date +%s%N)"
    ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best="$ms"; fi
    i=$((i + 1))
  done
  echo "$best"
}
a4="$(find "$pages" -maxdepth 1 \( -name 'a4-*.pgm' -o -name '*-a4-*.pgm' \) | sort -u)"
# shellcheck disable=SC2086 # the page list is words
g4_ms="$(best_ms "$tool" -q -j 1 --dpi 300 $a4 "$scratch/a4-g4.pdf")"
# shellcheck disable=SC2086
jbig2_ms="$(best_ms "$tool" -q -j 1 --dpi 300 --compression jbig2 $a4 "$scratch/a4-jbig2.pdf")"
echo "A4 pages into one PDF, one job ($(echo "$a4" | wc -l) pages, best of $repeats): g4 $g4_ms ms, jbig2 $jbig2_ms ms," \
  "ratio $(awk "BEGIN { printf \"%.2f\", $jbig2_ms / $g4_ms }")"
if [ "$larger" -gt 0 ]; then
  echo "$larger JBIG2 PDFs are larger than their G4 PDFs" >&2
  exit 1
fi
