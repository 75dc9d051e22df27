#!/usr/bin/env bash
# Builds the project and runs the whole test suite. Each stage is a function;
# set TMW_STAGES to run only some of them (e.g. TMW_STAGES="linux"). The
# quick stage, a contributor's subset of linux, is not in the default list.
# Each build is configured from a preset of CMakePresets.json (ci, quick,
# clang, asan, tsan, windows, arm64, s390x, web), in the folder it names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${TMW_JOBS:-$(nproc 2>/dev/null || echo 2)}"

stage_linux() {
  cmake --preset ci
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

# A contributor's quick check: the library and its unit tests only (no tool,
# no benchmarks, no peers, no Wine), in build-quick/. Needs cmake, g++ and
# libgtest-dev. About 50 seconds on 2 cores from a clean tree.
stage_quick() {
  cmake --preset quick
  cmake --build build-quick -j "$jobs"
  ctest --test-dir build-quick --output-on-failure -j "$jobs"
}

# Fails when clang-format would change a tracked C or C++ source
# (scripts/format.sh; --fix there rewrites them), or when the build's package
# list names a package that only the tests need. Needs clang-format. About
# 15 seconds on 2 cores.
stage_format() {
  scripts/format.sh
  scripts/install-deps.sh --check
}

# The Python package and the Dask example against the library in build/
# (stage_linux's when it ran; configured and built here otherwise). The
# package is installed as the README says, into a virtual environment that
# sees Debian's packages, and its tests run there with the library found
# beside the installed package. gray2mono and the writer of the readers'
# input forms let the tests hold the package and the Dask example (on a
# scheduler and two worker processes) against the tool; the OCRmyPDF
# plugin runs under Debian's ocrmypdf on two small scanned PDFs. About 30 s
# on 2 cores after stage_linux.
stage_python() {
  local python="${TMW_PYTHON:-/usr/bin/python3}"
  local venv="$root/build/python-venv"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset ci
  fi
  cmake --build build -j "$jobs" --target Tmwgr2mo tmwscan gray2mono write_reader_forms
  rm -rf "$venv"
  "$python" -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install --quiet --no-build-isolation --no-index ./python
  local found
  found="$(cd "$venv" && env -u TMWGR2MO_LIBRARY -u TMWSCAN_LIBRARY "$venv/bin/python" -c \
    'import tmwgr2mo; print(tmwgr2mo.library_path()); print(tmwgr2mo.scan_library_path())')"
  for one in $found; do
    case "$one" in
      "$venv"/*) ;;
      *) echo "the installed package loaded $one instead of its own library" >&2; return 1 ;;
    esac
  done
  (cd "$venv" && env -u TMWGR2MO_LIBRARY -u TMWSCAN_LIBRARY TMW_CORPUS_PAGES="$root/build/corpus/pages" \
    TMW_GRAY2MONO="$root/build/tools/gray2mono" \
    TMW_READER_FORMS="$root/build/scan/tests/write_reader_forms" \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests")
}

# The WebAssembly module and the page (scripts/build-web.sh into build-web/):
# the module converts the corpus exactly under Node, and headless Chromium
# runs the page against the native gray2mono. About 1.5 minutes on 2 cores
# after stage_linux (1 min 34 s; 2 min 48 s on a heavily loaded machine),
# most of it building the WebAssembly test suite.
stage_web() {
  local python="${TMW_PYTHON:-/usr/bin/python3}"
  if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset ci
  fi
  cmake --build build -j "$jobs" --target gray2mono
  TMW_JOBS="$jobs" TMW_WEB_OUT="$root/build-web" TMW_WEB_TESTS=ON TMW_WEB_WERROR=ON \
    scripts/build-web.sh
  # The C++ suite built to WebAssembly in the same build and run under Node,
  # the dispatching suites once more at each kernel level (plain, wasm_simd)
  # like the native ones.
  NODE_PATH=/usr/share/nodejs cmake --build build-web/cmake -j "$jobs"
  ctest --test-dir build-web/cmake --output-on-failure -j "$jobs"
  local settings=(TMW_WEB_OUT="$root/build-web" TMW_CORPUS_PAGES="$root/build/corpus/pages"
                  TMW_GRAY2MONO="$root/build/tools/gray2mono")
  env "${settings[@]}" node --test tests/web/test_module.mjs
  env "${settings[@]}" "$python" -m pytest -q -p no:cacheprovider tests/web/test_page.py
}

# The library as users get it (about 50 s on 2 cores after stage_linux, the
# Debian packages included): installed into a scratch prefix that is then
# moved (the package files must not hold the build machine's paths), used by
# two programs built outside the tree, one through pkg-config and one through
# find_package(Tmwgr2mo), each converting the sample page; the installed
# manual page checked against the installed tool's --help; then the Debian
# packages (debian_checks). Uses stage_linux's build when there is one.
stage_install() {
  if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset ci
  fi
  cmake --build build -j "$jobs"
  # Called outside any || list, so that set -e stops at the first failure;
  # the scratch folder goes on every exit.
  install_scratch="$(mktemp -d "${TMPDIR:-/tmp}/tmw-install.XXXXXX")"
  trap 'rm -rf "$install_scratch"' EXIT
  install_checks "$install_scratch"
  rm -rf "$install_scratch"
  trap - EXIT
}

# The Debian packages (debian/) built by dpkg-buildpackage from a copy of the
# tracked files, as from a clean clone, with the library's unit tests run by
# dh_auto_test; lintian's errors and warnings fail the stage. The packages
# are then unpacked with dpkg -x and used from there: gray2mono on the sample
# (PBM and PDF), and a C program built with pkg-config's flags from
# libtmwgr2mo-dev, run against libtmwgr2mo0. About 45 s on 2 cores.
debian_checks() {
  local scratch="$1"
  local sample="$root/examples/sample-300dpi.png"
  local expected="$root/examples/sample-300dpi-expected.pbm"
  local src="$scratch/debian-build/src" debs="$scratch/debian-build"
  mkdir -p "$src"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$src"
  (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs terse" dpkg-buildpackage -us -uc -b >"$debs/build.log" 2>&1) ||
    { tail -n 60 "$debs/build.log" >&2; return 1; }
  local version
  version="$(cd "$src" && dpkg-parsechangelog -S Version)"
  if [ "${version%-*}" != "$(sed -n 's/^project(Tmwgr2mo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]; then
    echo "debian/changelog's version $version is not the project's" >&2
    return 1
  fi
  lintian --fail-on error,warning "$debs/tmwgr2mo_${version}_$(dpkg --print-architecture).changes"
  local package
  for package in libtmwgr2mo0 libtmwscan0 libtmwgr2mo-dev gray2mono; do
    dpkg -x "$debs/${package}_${version}_$(dpkg --print-architecture).deb" "$scratch/debian-root"
  done
  case "$(dpkg-deb -f "$debs/libtmwgr2mo-dev_${version}_"*.deb Depends)" in
    *"libtmwgr2mo0 (= $version)"*) ;;
    *) echo "libtmwgr2mo-dev does not depend on its own libtmwgr2mo0" >&2; return 1 ;;
  esac
  case "$(dpkg-deb -f "$debs/libtmwgr2mo-dev_${version}_"*.deb Depends)" in
    *"libtmwscan0 (= $version)"*) ;;
    *) echo "libtmwgr2mo-dev does not depend on its own libtmwscan0" >&2; return 1 ;;
  esac
  dpkg-deb --ctrl-tarfile "$debs/libtmwgr2mo0_${version}_"*.deb | tar -xO ./symbols |
    grep -q "^ Tmw_gray2mono@Base"
  dpkg-deb --ctrl-tarfile "$debs/libtmwscan0_${version}_"*.deb | tar -xO ./symbols |
    grep -q "^ tmwscan_open_memory@Base"
  local usr="$scratch/debian-root/usr" multiarch
  multiarch="$(dpkg-architecture -q DEB_HOST_MULTIARCH)"
  "$usr/bin/gray2mono" -q "$sample" "$scratch/debian-sample.pbm"
  cmp "$scratch/debian-sample.pbm" "$expected"
  "$usr/bin/gray2mono" -q -f pdf "$sample" - | pdfimages -list fd://0 | grep " ccitt " >/dev/null
  local libs
  libs="$(PKG_CONFIG_PATH="$usr/lib/$multiarch/pkgconfig" pkg-config --libs tmwgr2mo)"
  case "$libs" in
    *"-L$usr/lib/$multiarch"*"-lTmwgr2mo"*) ;;
    *) echo "pkg-config --libs tmwgr2mo from the package: $libs" >&2; return 1 ;;
  esac
  # shellcheck disable=SC2046 # the flags are words
  cc -Wall -Wextra -Werror -o "$scratch/consumer-deb" "$root/tests/install/consumer.c" \
    $(PKG_CONFIG_PATH="$usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs tmwgr2mo libpng)
  LD_LIBRARY_PATH="$usr/lib/$multiarch" "$scratch/consumer-deb" "$sample" "$expected"
  [ "$(LD_LIBRARY_PATH="$usr/lib/$multiarch" ldd "$scratch/consumer-deb" | sed -n 's/.*libTmwgr2mo.so.0 => \([^ ]*\).*/\1/p')" = "$usr/lib/$multiarch/libTmwgr2mo.so.0" ]
  # shellcheck disable=SC2046 # the flags are words
  cc -Wall -Wextra -Werror -o "$scratch/scan-consumer-deb" "$root/tests/install/scan_consumer.c" \
    $(PKG_CONFIG_PATH="$usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs tmwscan tmwgr2mo)
  LD_LIBRARY_PATH="$usr/lib/$multiarch" "$scratch/scan-consumer-deb" "$sample" "$expected"
  [ "$(LD_LIBRARY_PATH="$usr/lib/$multiarch" ldd "$scratch/scan-consumer-deb" | sed -n 's/.*libtmwscan.so.0 => \([^ ]*\).*/\1/p')" = "$usr/lib/$multiarch/libtmwscan.so.0" ]
}

install_checks() {
  local scratch="$1"
  local sample="$root/examples/sample-300dpi.png"
  local expected="$root/examples/sample-300dpi-expected.pbm"
  cmake --install build --prefix "$scratch/staged" >/dev/null
  mv "$scratch/staged" "$scratch/prefix"
  local prefix="$scratch/prefix"
  if grep -rIl -e "$root" -e "$scratch/staged" "$prefix"; then
    echo "installed files above name the build tree or the install prefix" >&2
    return 1
  fi
  local libdir
  libdir="$(dirname "$(find "$prefix" -name libTmwgr2mo.so -print -quit)")"
  readelf -d "$libdir/libTmwgr2mo.so" | grep -q "SONAME.*\[libTmwgr2mo\.so\.[0-9]*\]"
  readelf -d "$libdir/libtmwscan.so" | grep -q "SONAME.*\[libtmwscan\.so\.[0-9]*\]"
  cp "$root"/tests/install/consumer.c "$root"/tests/install/scan_consumer.c "$root"/tests/install/CMakeLists.txt \
    "$scratch/"

  local flags
  flags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tmwgr2mo libpng)"
  case "$flags" in *"$root"*) echo "pkg-config points into the tree: $flags" >&2; return 1 ;; esac
  # shellcheck disable=SC2086 # the flags are words
  cc -Wall -Wextra -Werror -o "$scratch/consumer-pc" "$scratch/consumer.c" $flags -Wl,-rpath,"$libdir"
  "$scratch/consumer-pc" "$sample" "$expected"
  flags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tmwscan tmwgr2mo)"
  # shellcheck disable=SC2086 # the flags are words
  cc -Wall -Wextra -Werror -o "$scratch/scan-consumer-pc" "$scratch/scan_consumer.c" $flags -Wl,-rpath,"$libdir"
  "$scratch/scan-consumer-pc" "$sample" "$expected"

  cmake -S "$scratch" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$scratch/cmake-build" >/dev/null
  if grep -l "$root" "$scratch"/cmake-build/CMakeFiles/consumer.dir/{flags.make,link.txt}; then
    echo "the CMake consumer's compile or link line points into the tree" >&2
    return 1
  fi
  "$scratch/cmake-build/consumer" "$sample" "$expected"
  "$scratch/cmake-build/scan_consumer" "$sample" "$expected"

  # PDF output loads its module from the moved prefix.
  "$prefix/bin/gray2mono" -q -f pdf "$sample" - | pdfimages -list fd://0 | grep " ccitt " >/dev/null
  "$prefix/bin/gray2mono" --version | grep -qx "gray2mono $(sed -n 's/^project(Tmwgr2mo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
  cmake -DTOOL="$prefix/bin/gray2mono" -DMAN="$prefix/share/man/man1/gray2mono.1" \
    -DCOMPLETION="$prefix/share/bash-completion/completions/gray2mono" -DLINTER="$(command -v mandoc)" \
    -P tools/tests/check_man_page.cmake
  # The installed completion completes an option and an option's values.
  bash -c "source '$prefix/share/bash-completion/completions/gray2mono' && complete -p gray2mono >/dev/null &&
    COMP_WORDS=(gray2mono --compr) COMP_CWORD=1 && _gray2mono && [ \"\${COMPREPLY[*]}\" = --compression ] &&
    COMP_WORDS=(gray2mono --compression l) COMP_CWORD=2 && _gray2mono && [ \"\${COMPREPLY[*]}\" = lzw ]"

  debian_checks "$scratch"
  echo "install: prefix, pkg-config and CMake consumers, manual page and Debian packages all good"
}

# Cross-builds Tmwgr2mo.dll and the test programs for 64-bit Windows and runs
# them under Wine, all in one prefix booted for this run.
stage_windows() {
  cmake --preset windows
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

# Cross-builds the library and the test programs for 64-bit ARM Linux and
# runs them under qemu-user (cmake/aarch64-linux-gnu.cmake): the whole suite
# and the corpus, once per kernel level. -O2 keeps the cross build short; the
# results are the same bits at every optimisation level.
stage_arm64() {
  cmake --preset arm64
  cmake --build build-arm64 -j "$jobs"
  ctest --test-dir build-arm64 --output-on-failure -j "$jobs"
}

# Cross-builds the library and the test programs for s390x, the big-endian
# target, and runs them under qemu-user (cmake/s390x-linux-gnu.cmake) at the
# plain level, the only one s390x has: every byte-order assumption of the
# library and its tests shows here. -O2, like arm64.
stage_s390x() {
  cmake --preset s390x
  cmake --build build-s390x -j "$jobs"
  ctest --test-dir build-s390x --output-on-failure -j "$jobs"
}

# The library, the tool and the whole suite built with clang instead of gcc,
# warnings as errors, every test at every kernel level.
stage_clang() {
  cmake --preset clang
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang --output-on-failure -j "$jobs"
}

# Runs the conversion benchmark once, briefly (one repetition, a short
# minimum time), so that it keeps building and running; it checks no
# timing. Uses stage_linux's build when there is one.
stage_bench() {
  if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset ci
  fi
  cmake --build build -j "$jobs" --target bench_conversion
  build/bench/bench_conversion --benchmark_repetitions=1 --benchmark_min_time=0.01 \
    --benchmark_enable_random_interleaving=false
  # JBIG2: the encoder's rows once, and the tool's JBIG2 PDFs against its G4
  # ones (fails when a page's JBIG2 PDF is the larger; about 5 s).
  cmake --build build -j "$jobs" --target bench_jbig2 gray2mono
  build/bench/bench_jbig2 --benchmark_min_time=0.01
  bench/jbig2_vs_g4.sh build 1
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Warnings are the linux stage's business: instrumented builds draw false
# -Wmaybe-uninitialized reports from gcc 12's own headers.
stage_sanitize() {
  cmake --preset asan
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

# The concurrency test under ThreadSanitizer.
stage_tsan() {
  cmake --preset tsan
  cmake --build build-tsan -j "$jobs" --target test_concurrency
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_concurrency
}

# Each fuzz target for TMW_FUZZ_SECONDS (default 60) from its seed corpus.
stage_fuzz() {
  scripts/run-fuzzers.sh "${TMW_FUZZ_SECONDS:-60}"
}

stages="${TMW_STAGES:-linux windows arm64 s390x clang python install web bench sanitize tsan fuzz format}"
times=""
for stage in $stages; do
  echo "=== stage: $stage"
  started=$SECONDS
  "stage_$stage"
  times="$times $stage $((SECONDS - started)) s,"
done
echo "=== all stages passed:${times%,}"
