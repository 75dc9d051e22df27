#!/usr/bin/python3
"""The pages of one output on several threads, as whole processes.

Three outputs of 120 A4 pages at 300 dpi (2480 x 3508 gray, lines of text):
- a scanned PDF (img2pdf of gray JPEG pages) converted in place;
- the same scan into a multi-page TIFF;
- 120 PNG pages into one PDF;
each with --jobs 1 and --jobs N (default 8), median wall time of --runs runs
(default 3), the time ratio jN / j1 and the peak resident size of each run.
Checks that both job counts give the same bytes (SOURCE_DATE_EPOCH is set).

Needs python3-pil and img2pdf. Run on an idle machine with N free cores:
    bench/pdf_pages.py --build build [--jobs 8] [--pages 120]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw


def run_once(command):
    """Wall seconds and peak resident KiB of one run of the command."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s: %s" % (" ".join(command), process.stderr.read().decode()))
    return wall, usage.ru_maxrss


def measure(command, runs):
    walls, peaks = [], []
    for _ in range(runs):
        wall, peak = run_once(command)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


def make_pages(folder, count):
    """`count` different A4 pages as PNG and JPEG files."""
    names = []
    for i in range(count):
        page = Image.new("L", (2480, 3508), 226)
        draw = ImageDraw.Draw(page)
        for y in range(150, 3350, 40):
            draw.text((150, y), "Page %d, line %d: the quick brown fox jumps over the lazy dog" % (i + 1, y), fill=30)
        base = os.path.join(folder, "page-%03d" % i)
        page.save(base + ".png", dpi=(300, 300))
        page.save(base + ".jpg", dpi=(300, 300), quality=80)
        names.append(base)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--pages", type=int, default=120)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "gray2mono")
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
    with tempfile.TemporaryDirectory() as folder:
        pages = make_pages(folder, args.pages)
        scan = os.path.join(folder, "scan.pdf")
        subprocess.run(["img2pdf"] + [p + ".jpg" for p in pages] + ["-o", scan], check=True)
        cases = [
            ("scanned PDF in place", [scan], ".pdf"),
            ("scanned PDF to TIFF", [scan], ".tif"),
            ("PNG pages into one PDF", [p + ".png" for p in pages], ".pdf"),
        ]
        print("%d A4 pages at 300 dpi, -j 1 against -j %d, median of %d runs" % (args.pages, args.jobs, args.runs))
        for name, inputs, extension in cases:
            results = {}
            outputs = {}
            for jobs in (1, args.jobs):
                out = os.path.join(folder, "out-%d%s" % (jobs, extension))
                results[jobs] = measure([tool, "-q", "-j", str(jobs)] + inputs + [out], args.runs)
                with open(out, "rb") as f:
                    outputs[jobs] = f.read()
            same = outputs[1] == outputs[args.jobs]
            (t1, m1), (tn, mn) = results[1], results[args.jobs]
            print("%-24s j1 %6.2f s %5.0f MB   j%d %6.2f s %5.0f MB   ratio %.2f   %s" %
                  (name, t1, m1 / 1024, args.jobs, tn, mn / 1024, tn / t1, "same bytes" if same else "BYTES DIFFER"))
            if not same:
                sys.exit(1)


if __name__ == "__main__":
    main()
