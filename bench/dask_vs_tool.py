#!/usr/bin/python3
"""examples/dask_batch.py against `gray2mono -j N -o` on the same pages and
the same N local worker threads, as whole commands run in turn.

The pages: A4 corpus pages at 300 dpi as gray and colour PNGs, a few
multi-page TIFFs and scanned PDFs (img2pdf, Flate) among them. The example
runs a LocalCluster of N worker processes of one thread each; its time
includes starting and closing that cluster, as a user sees it. Every
output of the example is checked against the tool's (same pixels) before
the figures are printed. Needs python3-pil, python3-numpy, img2pdf and
python3-distributed. Example:
    bench/dask_vs_tool.py --build build --jobs 8 --pages 120 --runs 3
    bench/dask_vs_tool.py --build build --pages 120 --book 48   # and a 48-page PDF
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image, ImageSequence

ROOT = Path(__file__).resolve().parent.parent
CORPUS_PAGES = ("a4-300-uneven.pgm", "speckle-a4-300.pgm")


def make_pages(corpus, folder, count, book=0):
    """`count` pages: a PDF of 6 pages and a TIFF of 3 pages in every 24,
    the others one-page PNGs, alternately gray and colour; and with `book`,
    one more PDF of that many pages."""
    import img2pdf

    sources = [np.asarray(Image.open(Path(corpus) / name)) for name in CORPUS_PAGES]

    def page(n):
        gray = np.roll(sources[n % len(sources)], 11 * n, axis=1)
        if n % 2:
            return Image.fromarray(np.stack([gray, np.roll(gray, 3, axis=1), gray // 2 + 100], 2), "RGB")
        return Image.fromarray(gray)

    def write(item):
        kind, name, numbers = item
        images = [page(n) for n in numbers]
        if kind == "png":
            images[0].save(folder / name, dpi=(300, 300))
        elif kind == "tif":
            images[0].save(folder / name, save_all=True, append_images=images[1:], dpi=(300, 300),
                           compression="tiff_adobe_deflate")
        else:
            parts = []
            for number, image in enumerate(images):
                part = folder / (".%s-%d.png" % (name, number))
                image.save(part, dpi=(300, 300))
                parts.append(str(part))
            (folder / name).write_bytes(img2pdf.convert(parts))
            for part in parts:
                os.unlink(part)

    items, n = [], 0
    while n < count:
        if n % 24 == 0 and n + 6 <= count:
            items.append(("pdf", "p%04d.pdf" % n, range(n, n + 6)))
            n += 6
        elif n % 24 == 6 and n + 3 <= count:
            items.append(("tif", "p%04d.tif" % n, range(n, n + 3)))
            n += 3
        else:
            items.append(("png", "p%04d.png" % n, [n]))
            n += 1
    if book:
        items.append(("pdf", "book.pdf", range(count, count + book)))
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(write, items))


def run_once(command, environment):
    start = time.perf_counter()
    finished = subprocess.run(command, env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if finished.returncode != 0:
        sys.exit("failed: %s:\n%s" % (" ".join(command), finished.stderr))
    return wall


def same_pixels(a, b):
    with Image.open(a) as first, Image.open(b) as second:
        pages_a = [np.asarray(f.convert("L")) for f in ImageSequence.Iterator(first)]
        pages_b = [np.asarray(f.convert("L")) for f in ImageSequence.Iterator(second)]
    return len(pages_a) == len(pages_b) and all(np.array_equal(x, y) for x, y in zip(pages_a, pages_b))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--corpus", help="folder of the corpus pages (default: the ones in the build folder)")
    parser.add_argument("--jobs", type=int, default=8, help="N: tool jobs and worker processes")
    parser.add_argument("--pages", type=int, default=120)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--book", type=int, default=0,
                        help="pages of one more scanned PDF among the inputs (default none)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads of each worker process: N / THREADS processes")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    tool = str(build / "tools" / "gray2mono")
    environment = dict(os.environ, PYTHONPATH=str(ROOT / "python"),
                       TMWGR2MO_LIBRARY=str(build / "libTmwgr2mo.so"),
                       TMWSCAN_LIBRARY=str(build / "libtmwscan.so"))
    work = Path(tempfile.mkdtemp(prefix="dask-vs-tool-"))
    try:
        scans = work / "scans"
        scans.mkdir()
        make_pages(args.corpus or str(build / "corpus" / "pages"), scans, args.pages, args.book)
        inputs = sorted(str(p) for p in scans.iterdir())
        tool_out, dask_out = work / "tool", work / "dask"

        def by_tool():
            shutil.rmtree(tool_out, ignore_errors=True)
            return run_once([tool, "-q", "-j", str(args.jobs), "-o", str(tool_out)] + inputs, environment)

        def by_dask():
            shutil.rmtree(dask_out, ignore_errors=True)
            return run_once([sys.executable, str(ROOT / "examples" / "dask_batch.py"), str(scans),
                             str(dask_out), "--workers", str(args.jobs // args.threads),
                             "--threads", str(args.threads), "--gray2mono", tool, "--quiet"],
                            environment)

        by_tool(), by_dask()  # warm the page cache and Python's imports
        tool_times, dask_times = [], []
        for _ in range(args.runs):
            tool_times.append(by_tool())
            dask_times.append(by_dask())
        names = sorted(p.name for p in tool_out.iterdir())
        if names != sorted(p.name for p in dask_out.iterdir()):
            sys.exit("the example and the tool wrote different files")
        for name in names:
            if not same_pixels(tool_out / name, dask_out / name):
                sys.exit("%s: the example's pixels differ from the tool's" % name)
        tool_time, dask_time = statistics.median(tool_times), statistics.median(dask_times)
        print("%d pages in %d files (%d PDFs), N = %d" % (args.pages + args.book, len(inputs),
                                                          sum(i.endswith(".pdf") for i in inputs), args.jobs))
        print("gray2mono -j %d -o:        %.2f s (median of %d)" % (args.jobs, tool_time, args.runs))
        print("dask_batch.py --workers %d --threads %d: %.2f s" % (args.jobs // args.threads, args.threads,
                                                                  dask_time))
        print("ratio: %.2fx" % (dask_time / tool_time))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
