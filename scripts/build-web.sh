#!/usr/bin/env bash
# Builds the WebAssembly module and the page with Debian's emscripten:
#   build-web/tmwgr2mo.mjs   the ES module (library embedded), for browsers and Node
#   build-web/index.html     the page, one self-contained file
# TMW_WEB_OUT names another output folder. Open index.html from the folder
# or serve the folder with any static server. TMW_WEB_TESTS=ON configures the
# CMake build (in the folder's cmake/) with the test suite too, for
# scripts/run-tests.sh to build and run; TMW_WEB_WERROR=ON adds -Werror;
# TMW_WASM_SIMD=OFF builds the plain forms alone, for engines without
# WebAssembly SIMD.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TMW_WEB_OUT:-$root/build-web}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$out/cmake"
jobs="${TMW_JOBS:-4}"
simd="${TMW_WASM_SIMD:-ON}"

# emscripten's optimiser runs on Node and needs Debian's node-acorn, which
# Node only finds through NODE_PATH.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

cmake -S "$root" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/emscripten-wasm32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTMW_BUILD_TESTS="${TMW_WEB_TESTS:-OFF}" \
  -DTMW_WERROR="${TMW_WEB_WERROR:-OFF}" -DTMW_WASM_SIMD="$simd" >/dev/null
cmake --build "$work" -j "$jobs" --target tmwgr2mo_static

# The wasm is embedded (SINGLE_FILE) and the glue is the web one, also for
# Node: emscripten 3.1.6's loader fetches a .wasm beside it by path, which
# fails on Node 20 and from file:// pages, and its Node branch uses
# __dirname, which ES modules do not have.
link_flags=(
  -O2
  --no-entry
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createTmwModule
  -sSINGLE_FILE=1 -sENVIRONMENT=web,worker
  -sFILESYSTEM=0
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB
  -sEXPORTED_FUNCTIONS=_Tmw_gray2mono,_Tmw_gray2mono_free,_tmwscan_open_memory,_tmwscan_status,_tmwscan_reason,_tmwscan_format,_tmwscan_page_count,_tmwscan_read_page,_tmwscan_free_page,_tmwscan_close,_tmwscan_conversion_refusal,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString
  --extern-post-js "$root/web/converter.js"
)
if [ "$simd" = ON ]; then link_flags+=(-msimd128); fi
compile_flags=(-O2 -std=c++17 -ffp-contract=off -fno-fast-math -Wall -Wextra -Werror
               -I"$root/include" -I"$root/src" -I"$root/tools")
if [ "$simd" = ON ]; then compile_flags+=(-msimd128); fi
# The tool's codec-free readers (PNM and PAM) behind libtmwscan's C
# interface, and its words for the library's refusals; the other formats
# are the browser's (web/browser_formats.cpp).
reader_sources=(tools/scan/tmwscan.cpp tools/scan/refusal_words.cpp tools/image_io/image_io.cpp
                tools/image_io/pnm_reader.cpp tools/image_io/byte_source.cpp tools/image_io/gray_samples.cpp
                web/browser_formats.cpp)
reader_objects=()
for source in "${reader_sources[@]}"; do
  object="$work/$(basename "$source" .cpp).o"
  em++ "${compile_flags[@]}" -c "$root/$source" -o "$object"
  reader_objects+=("$object")
done
em++ "${link_flags[@]}" "${reader_objects[@]}" "$work/libtmwgr2mo_static.a" -o "$out/tmwgr2mo.mjs"

# The page inlines the module and its script: a page opened from file://
# may not load module scripts from files.
# The bundled sample page goes in too, as base64, for the page's sample
# button.
python3 - "$root/web" "$out" "$root/examples/sample-300dpi.png" <<'EOF'
import base64, sys, pathlib
web, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
sample = base64.b64encode(pathlib.Path(sys.argv[3]).read_bytes()).decode("ascii")
module = (out / "tmwgr2mo.mjs").read_text()
app = (web / "app.js").read_text()
script = module + "\nconst TMW_SAMPLE_PAGE = '" + sample + "';\n" + app
if "</script" in script.lower():
    sys.exit("build-web: the page's script contains </script and cannot be inlined")
page = (web / "index.html").read_text()
marker = "<!-- script -->"
if page.count(marker) != 1:
    sys.exit("build-web: web/index.html must hold the marker " + marker + " once")
page = page.replace(marker, '<script type="module">\n' + script + '</script>')
(out / "index.html").write_text(page)
EOF
echo "build-web: $out/index.html and $out/tmwgr2mo.mjs"
