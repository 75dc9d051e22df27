#!/usr/bin/python3
"""The tool's own cost around the library, as whole processes.

- gray2mono against bench/bare_convert (decode + library + encode with the
  same codecs, nothing else) for one page PGM -> PBM and PNG -> TIFF G4,
  run in turn, median wall times and their ratio;
- peak resident size of gray2mono for one page in each input format, next
  to the page's own sizes (gray page, result raster);
- batch throughput with --jobs N for N = 1, 2, 4, ... up to the physical
  cores, as pages per second and as a share of N times one job.

Writes a JSON summary (--json) that bench/plot_performance.py draws.
Needs python3-pil for the test inputs and GNU time (Debian's time) for the
peak sizes. Example:
    bench/tool_overhead.py --build build --json docs/figures/tool.json
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image


def run_once(command):
    """Wall seconds and peak resident KiB of one run of the command."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(command), process.stderr.read().decode()))
    return wall, usage.ru_maxrss


def peak_kib(command, work):
    """Peak resident KiB of one run, measured by GNU time: a child of this
    (large) interpreter would inherit its high-water mark across exec."""
    report = os.path.join(work, "time.txt")
    run_once(["/usr/bin/time", "-f", "%M", "-o", report] + command)
    with open(report) as f:
        return int(f.read().split()[-1])


def paired(command_a, command_b, runs):
    """Runs A and B in turn; medians of each and the median of the pairwise ratios."""
    a_times, b_times, ratios = [], [], []
    run_once(command_a)
    run_once(command_b)
    for _ in range(runs):
        a, _ = run_once(command_a)
        b, _ = run_once(command_b)
        a_times.append(a)
        b_times.append(b)
        ratios.append(a / b)
    return statistics.median(a_times), statistics.median(b_times), statistics.median(ratios)


def physical_cores():
    try:
        out = subprocess.run(["lscpu", "-p=core,socket"], capture_output=True, text=True, check=True).stdout
        cores = {line for line in out.splitlines() if line and not line.startswith("#")}
        return max(1, len(cores))
    except (OSError, subprocess.CalledProcessError):
        return os.cpu_count() or 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build folder (default build)")
    parser.add_argument("--page", help="8-bit PGM page (default: the corpus A4 300 dpi page in the build)")
    parser.add_argument("--runs", type=int, default=11, help="runs of each command (default 11)")
    parser.add_argument("--batch", type=int, default=48, help="pages of the batch runs (default 48)")
    parser.add_argument("--json", help="write the figures here")
    args = parser.parse_args()

    tool = os.path.join(args.build, "tools", "gray2mono")
    bare = os.path.join(args.build, "bench", "bare_convert")
    page = args.page or os.path.join(args.build, "corpus", "pages", "a4-300-uneven.pgm")
    for path in (tool, bare, page, "/usr/bin/time"):
        if not os.path.exists(path):
            sys.exit("missing %s (build the tool and bench targets, and the tests for the corpus)" % path)

    work = tempfile.mkdtemp(prefix="tool-overhead-")
    try:
        gray = Image.open(page)
        inputs = {"PGM": os.path.join(work, "page.pgm"), "PNG": os.path.join(work, "page.png"),
                  "TIFF": os.path.join(work, "page.tif"), "JPEG": os.path.join(work, "page.jpg"),
                  "PNG colour": os.path.join(work, "colour.png")}
        shutil.copyfile(page, inputs["PGM"])
        gray.save(inputs["PNG"])
        gray.save(inputs["TIFF"], compression="tiff_lzw")
        gray.save(inputs["JPEG"], quality=90)
        Image.merge("RGB", (gray, gray, gray)).save(inputs["PNG colour"])
        width, height = gray.size
        figures = {"page": {"width": width, "height": height,
                            "grayBytes": width * height,
                            "resultBytes": (width + 31) // 32 * 4 * height}}

        out = os.path.join(work, "out")
        pairs = [("PGM -> PBM", inputs["PGM"], out + ".pbm"), ("PNG -> TIFF G4", inputs["PNG"], out + ".tif")]
        figures["overhead"] = []
        print("tool against the bare program (median wall ms, %d runs each, in turn)" % args.runs)
        for name, source, target in pairs:
            tool_s, bare_s, ratio = paired([tool, "-q", source, target], [bare, source, target], args.runs)
            figures["overhead"].append({"case": name, "toolMs": tool_s * 1e3, "bareMs": bare_s * 1e3, "ratio": ratio})
            print("  %-16s tool %8.1f  bare %8.1f  ratio %.2f" % (name, tool_s * 1e3, bare_s * 1e3, ratio))

        figures["peakMemory"] = []
        print("peak resident size of one conversion to PBM (MiB; gray page %.1f, result raster %.1f)"
              % (width * height / 2**20, figures["page"]["resultBytes"] / 2**20))
        for name, source in inputs.items():
            peaks = [peak_kib([tool, "-q", source, out + ".pbm"], work) for _ in range(3)]
            peak = min(peaks) / 1024.0
            figures["peakMemory"].append({"format": name, "peakMiB": peak})
            print("  %-12s %7.1f" % (name, peak))
        bare_peak = min(peak_kib([bare, inputs["PGM"], out + ".pbm"], work) for _ in range(3)) / 1024.0
        figures["peakMemory"].append({"format": "PGM, bare program", "peakMiB": bare_peak})
        print("  %-12s %7.1f" % ("PGM, bare", bare_peak))

        batch = os.path.join(work, "batch")
        os.mkdir(batch)
        files = []
        for i in range(args.batch):
            files.append(os.path.join(batch, "p%03d.pgm" % i))
            os.link(inputs["PGM"], files[-1])
        cores = physical_cores()
        jobs = [1]
        while jobs[-1] * 2 <= cores:
            jobs.append(jobs[-1] * 2)
        if jobs[-1] != cores:
            jobs.append(cores)
        figures["batch"] = []
        print("batch of %d pages, PGM -> TIFF G4 (%d physical cores)" % (args.batch, cores))
        one = None
        for n in jobs:
            outdir = os.path.join(work, "batch-out")
            times = []
            for _ in range(3):
                shutil.rmtree(outdir, ignore_errors=True)
                times.append(run_once([tool, "-q", "-j", str(n), "-o", outdir] + files)[0])
            rate = args.batch / min(times)
            one = one or rate
            figures["batch"].append({"jobs": n, "pagesPerSecond": rate, "scaling": rate / (n * one)})
            print("  --jobs %-3d %7.1f pages/s  %.2f x (%d x one job)" % (n, rate, rate / (n * one), n))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.json:
        os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
            f.write("\n")


if __name__ == "__main__":
    main()
