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

cmake --preset web -S "$root" -B "$work" -DTMW_WEB_OUT="$out" \
  -DTMW_BUILD_TESTS="${TMW_WEB_TESTS:-OFF}" -DTMW_WERROR="${TMW_WEB_WERROR:-OFF}" \
  -DTMW_WASM_SIMD="$simd" >/dev/null
# The module is the CMake target tmwgr2mo_web (web/CMakeLists.txt).
cmake --build "$work" -j "$jobs" --target tmwgr2mo_web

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
