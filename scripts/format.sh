#!/usr/bin/env bash
# Checks that clang-format would change none of the tracked C and C++ sources
# in include/, src/, the parts (jbig2/, scan/, pdf/, clean/, tools/), tests/, bench/,
# fuzz/ and web/ (.clang-format, and each part's own .clang-format), and
# that no finding of shellcheck stands in the tracked shell scripts. With
# --fix it rewrites the C and C++ sources in place instead (shellcheck's
# findings are fixed by hand). CLANG_FORMAT names
# another binary; the style is checked with Debian 12's clang-format
# (version 14), and other versions may differ.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/format.sh [--fix]" >&2; exit 2 ;;
esac

formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "format.sh: $formatter not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi

files=()
while IFS= read -r -d '' file; do
  files+=("$file")
done < <(git ls-files -z -- \
  'include/*.h' 'include/*.c' 'src/*.h' 'src/*.cpp' 'jbig2/*.h' 'jbig2/*.cpp' 'scan/*.h' 'scan/*.cpp' \
  'pdf/*.h' 'pdf/*.cpp' 'clean/*.h' 'clean/*.cpp' 'tools/*.h' 'tools/*.cpp' \
  'tests/*.h' 'tests/*.c' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp' \
  'web/*.h' 'web/*.cpp' 'clean/*.h' 'clean/*.cpp')

if [ "$fix" -eq 1 ]; then
  "$formatter" -i --style=file -- "${files[@]}"
  echo "format.sh: ${#files[@]} files formatted"
  exit 0
fi

# Every tracked shell script: *.sh, the bash completion and the CI entry.
scripts=()
while IFS= read -r -d '' file; do
  scripts+=("$file")
done < <(git ls-files -z -- '*.sh' '*.bash' .ci/run)
if ! command -v shellcheck >/dev/null 2>&1; then
  echo "format.sh: shellcheck not found (Debian: apt-get install shellcheck)" >&2
  exit 2
fi
linted=0
if ! shellcheck -x -- "${scripts[@]}"; then
  echo "format.sh: shellcheck finds the above in the shell scripts" >&2
  linted=1
fi

changed=0
for file in "${files[@]}"; do
  if ! "$formatter" --style=file -- "$file" | cmp -s - "$file"; then
    echo "needs formatting: $file"
    changed=$((changed + 1))
  fi
done
if [ "$changed" -ne 0 ]; then
  echo "format.sh: clang-format would change $changed of ${#files[@]} files;" \
       "scripts/format.sh --fix rewrites them" >&2
  exit 1
fi
[ "$linted" -eq 0 ] || exit 1
echo "format.sh: ${#files[@]} files as clang-format writes them, ${#scripts[@]} shell scripts clean"
