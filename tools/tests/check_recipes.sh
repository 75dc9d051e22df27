#!/bin/sh
# Runs every shell recipe of the documentation that is marked
# "<!-- recipe: N outputs -->" on a small tree of scans, twice (the second
# run is a resume), and checks that it succeeds, writes N outputs and
# leaves no temporary file: no recipe may lose a page.
#   check_recipes.sh TOOL_DIR DOC...
set -eu
tool_dir=$(cd "$1" && pwd)
shift
PATH="$tool_dir:$PATH"
export PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/gray2mono-recipes.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! command -v parallel >/dev/null 2>&1; then
  echo "GNU parallel is not installed (Debian package parallel)"
  exit 77
fi

# The tree: two p001.tif in different folders, a page deeper down, two
# files at the top for the job-array recipe, and a file that is no image.
mkdir -p "$work/tree/scans/ch1" "$work/tree/scans/ch2/deep"
{
  printf 'P5 64 48 255\n'
  i=0
  while [ $i -lt 3072 ]; do printf '\000\377\200\100'; i=$((i + 4)); done
} >"$work/page.pgm"
gray2mono -q --dpi 300 "$work/page.pgm" "$work/tree/scans/a.tif"
gray2mono -q --dpi 300 "$work/page.pgm" "$work/tree/scans/b.tif"
gray2mono -q --dpi 300 "$work/page.pgm" "$work/tree/scans/ch1/p001.tif"
gray2mono -q --dpi 300 -m -1 "$work/page.pgm" "$work/tree/scans/ch2/p001.tif"
cp "$work/page.pgm" "$work/tree/scans/ch2/deep/p002.pgm"
echo "notes" >"$work/tree/scans/notes.txt"

recipes=0
for doc in "$@"; do
  # Each marked block becomes recipe-K.sh with its expected output count.
  awk -v dir="$work" -v base="$(basename "$doc" .md)" '
    /<!-- recipe: [0-9]+ outputs -->/ { match($0, /[0-9]+/); expected = substr($0, RSTART, RLENGTH); wanted = 1; next }
    wanted && /^```sh/ { n++; file = dir "/" base "-" n ".sh"; print expected > (file ".expected"); inside = 1; wanted = 0; next }
    inside && /^```/ { inside = 0; close(file); next }
    inside { print > file }
  ' "$doc"
done
for recipe in "$work"/*.sh; do
  [ -f "$recipe" ] || continue
  recipes=$((recipes + 1))
  expected=$(cat "$recipe.expected")
  rm -rf "$work/run"
  cp -r "$work/tree" "$work/run"
  for attempt in first resume; do
    if grep -q '^#SBATCH --array=0-99' "$recipe"; then
      id=0
      while [ $id -le 99 ]; do
        (cd "$work/run" && SLURM_ARRAY_TASK_ID=$id SLURM_ARRAY_TASK_COUNT=100 SLURM_CPUS_PER_TASK=2 bash -e "$recipe") ||
          { echo "$(basename "$recipe") task $id failed ($attempt run)"; exit 1; }
        id=$((id + 1))
      done
    else
      (cd "$work/run" && bash -e -o pipefail "$recipe") ||
        { echo "$(basename "$recipe") failed ($attempt run):"; cat "$recipe"; exit 1; }
    fi
    got=$(find "$work/run/out" -type f ! -name '.*' | wc -l)
    if [ "$got" -ne "$expected" ]; then
      echo "$(basename "$recipe"): $got outputs instead of $expected ($attempt run):"
      find "$work/run/out" -type f
      exit 1
    fi
    if [ -n "$(find "$work/run" -name '.*.tmp')" ]; then
      echo "$(basename "$recipe"): temporary files left"; exit 1
    fi
  done
  echo "$(basename "$recipe"): $expected outputs"
done
[ "$recipes" -gt 0 ] || { echo "no recipes found"; exit 1; }
