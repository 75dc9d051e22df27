#!/usr/bin/env bash
# Installs, on Debian 12, what building the library, gray2mono and its PDF
# module needs (scripts/packages-build.txt); with --test also what the test
# stages need (scripts/packages.txt). Installs only what is missing; safe to
# run again. --check installs nothing: it fails when the two lists share a
# package or the build list names a test-only one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  echo "usage: scripts/install-deps.sh [--test | --check]" >&2
  exit 2
}

# The packages of the list files given, one per line, without comments.
read_lists() {
  local file line
  for file in "$@"; do
    while IFS= read -r line; do
      line="${line%%#*}"
      line="${line//[[:space:]]/}"
      [ -n "$line" ] && printf '%s\n' "$line"
    done <"$file"
  done
}

# Kinds of package that only the test stages need: test frameworks, other
# compilers and cross toolchains, emulators, browsers, peers and OCR.
test_only_pattern='^(libgtest|libgmock|libbenchmark|wine|qemu|chromium|emscripten|nodejs|node-|clang|libclang|.*-mingw-w64|.*-cross$|g(cc|\+\+)-(aarch64|s390x)|libopencv|libleptonica|tesseract|ocrmypdf|python3-|mupdf|poppler|qpdf$|lintian|debhelper|shellcheck)'

check_lists() {
  local status=0 package
  while IFS= read -r package; do
    if read_lists "$here/packages.txt" | grep -qxF -- "$package"; then
      echo "install-deps: $package is in both packages-build.txt and packages.txt" >&2
      status=1
    fi
    if printf '%s\n' "$package" | grep -Eq -- "$test_only_pattern"; then
      echo "install-deps: packages-build.txt names $package, which only the tests need" >&2
      status=1
    fi
  done <<<"$(read_lists "$here/packages-build.txt")"
  [ "$status" -eq 0 ] && echo "install-deps: the build list names no test-only package"
  return "$status"
}

lists=("$here/packages-build.txt")
case "${1:-}" in
  "") ;;
  --test) lists+=("$here/packages.txt") ;;
  --check) check_lists; exit ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage

missing=()
while IFS= read -r package; do
  [ -n "$package" ] || continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done <<<"$(read_lists "${lists[@]}" | sort -u)"
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
