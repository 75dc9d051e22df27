#!/usr/bin/env python3
"""Times the WebAssembly module in headless Chromium and under Node against
the native library on the benchmark's synthetic A4 page at 300 dpi, in each
region mode: best of 7, the module's times including the copies in and out.

    bench/web/bench_web.py [--build build] [--web build-web] [--repetitions 7]

Native times come from bench_conversion (300dpi/library/regionMode:N, the
minimum of its repetitions) in the same run. Pin the whole script to a core
(taskset -c N) for steady figures.
"""
import argparse
import functools
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
MODES = (-1, 0, 1)

# Best of REPS per region mode, after one conversion that warms the module up;
# `page` is the page read by the module's readScan.
TIMING_LOOP = """
const times = {};
for (const mode of MODES) {
  let best = Infinity;
  tmw.convert(page.gray, page.width, page.height, { dpi: 300, regionMode: mode });
  for (let i = 0; i < REPS; ++i) {
    const start = performance.now();
    tmw.convert(page.gray, page.width, page.height, { dpi: 300, regionMode: mode });
    best = Math.min(best, performance.now() - start);
  }
  times[mode] = best;
}
"""

BENCH_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title>
<script type="module">
import { createConverter } from './tmwgr2mo.mjs';
const tmw = await createConverter();
const page = tmw.readScan(new Uint8Array(await (await fetch('page.pgm')).arrayBuffer()));
TIMING_LOOP
document.body.dataset.times = JSON.stringify(times);
</script><body></body>
"""

NODE_BENCH = """
import { createConverter } from 'MODULE';
import { readFileSync } from 'node:fs';
const tmw = await createConverter();
const page = tmw.readScan(readFileSync('PAGE'));
TIMING_LOOP
console.log(JSON.stringify(times));
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def native_times(build, repetitions, folder):
    report = folder / "native.json"
    subprocess.run(
        [str(build / "bench" / "bench_conversion"), "--benchmark_filter=^300dpi/library/",
         f"--benchmark_repetitions={repetitions}", f"--benchmark_out={report}",
         "--benchmark_out_format=json", "--benchmark_enable_random_interleaving=false"],
        check=True, capture_output=True)
    report = report.read_text()
    best = {}
    for run in json.loads(report)["benchmarks"]:
        # Each repetition's time, or the benchmark's own minimum of them.
        if run.get("run_type") != "iteration" and not run["name"].endswith("_min"):
            continue
        mode = int(run["name"].split("regionMode:")[1].split("/")[0])
        ms = run["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[run["time_unit"]]
        best[mode] = min(best.get(mode, float("inf")), ms)
    return best


def browser_times(folder, repetitions):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait

    (folder / "bench.html").write_text(
        BENCH_PAGE.replace("TIMING_LOOP", TIMING_LOOP)
        .replace("MODES", json.dumps(list(MODES))).replace("REPS", str(repetitions)))
    handler = functools.partial(QuietHandler, directory=str(folder))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("TMW_CHROMIUM") or shutil.which("chromium")
    profile = tempfile.mkdtemp(prefix="tmw-chromium-")
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=os.environ.get("TMW_CHROMEDRIVER") or shutil.which("chromedriver"))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        driver.get(f"http://127.0.0.1:{httpd.server_address[1]}/bench.html")
        times = WebDriverWait(driver, 600).until(
            lambda d: d.execute_script("return document.body && document.body.dataset.times"))
        return {int(k): v for k, v in json.loads(times).items()}
    finally:
        driver.quit()
        httpd.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


def node_times(folder, repetitions):
    script = folder / "bench.mjs"
    script.write_text(NODE_BENCH.replace("TIMING_LOOP", TIMING_LOOP)
                      .replace("MODULE", (folder / "tmwgr2mo.mjs").as_uri())
                      .replace("PAGE", str(folder / "page.pgm"))
                      .replace("MODES", json.dumps(list(MODES))).replace("REPS", str(repetitions)))
    out = subprocess.run(["node", str(script)], check=True, capture_output=True, text=True).stdout
    return {int(k): v for k, v in json.loads(out).items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    parser.add_argument("--web", type=pathlib.Path, default=ROOT / "build-web")
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tmw-web-bench-") as scratch:
        folder = pathlib.Path(scratch)
        shutil.copy(args.web / "tmwgr2mo.mjs", folder / "tmwgr2mo.mjs")
        with open(folder / "page.pgm", "wb") as page:
            subprocess.run([str(args.build / "bench" / "write_synthetic_page"), "300"],
                           check=True, stdout=page)
        native = native_times(args.build, args.repetitions, folder)
        browser = browser_times(folder, args.repetitions)
        node = node_times(folder, args.repetitions)
    print("A4 300 dpi (2480 x 3508), best of", args.repetitions, "- milliseconds")
    print(f"{'regionMode':>10} {'native':>9} {'Chromium':>9} {'ratio':>6} {'Node':>9} {'ratio':>6}")
    for mode in MODES:
        n, b, j = native[mode], browser[mode], node[mode]
        print(f"{mode:>10} {n:9.2f} {b:9.2f} {b / n:6.2f} {j:9.2f} {j / n:6.2f}")


if __name__ == "__main__":
    main()
