#!/usr/bin/python3
"""The clean-up stage's cost in the whole tool: gray2mono with and without
--clean on the benchmark's synthetic A4 page at 300 dpi (bench/support,
written by write_synthetic_page), level and turned by 3 degrees (so that the
deskew step turns it back), PGM in, TIFF G4 out, one thread (-j 1).

Each command runs --runs times (default 15) in turn with the others; the
median wall times and, within the run, the ratio of --clean to the default.
--baseline BUILD times another build's tool (say, of an earlier commit) in
the same turns, so that a change's before and after come from one run.
Needs python3-pil and the build's tools/gray2mono and
bench/write_synthetic_page. Run on an idle machine:
    bench/clean_cost.py --build build [--runs 15] [--baseline OLD] [--json cost.json]
"""
import argparse
import json
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from PIL import Image


def timed(command):
    started = time.perf_counter()
    subprocess.run(command, check=True)
    return 1000 * (time.perf_counter() - started)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(Path(__file__).resolve().parents[1] / "build"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--baseline", help="another build whose tool is timed in the same run")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    tools = {"": str(build / "tools" / "gray2mono")}
    if args.baseline:
        tools["baseline "] = str(Path(args.baseline).resolve() / "tools" / "gray2mono")
    with tempfile.TemporaryDirectory(prefix="clean-cost.") as scratch:
        folder = Path(scratch)
        level = folder / "level.pgm"
        with open(level, "wb") as out:
            subprocess.run([str(build / "bench" / "write_synthetic_page"), "300"], stdout=out, check=True)
        turned = folder / "turned.pgm"
        Image.open(level).rotate(3, resample=Image.BILINEAR, fillcolor=255).save(turned)
        cases = [(name + page.stem, options, [tool, "-q", "-j", "1", "--dpi", "300"] + options
                  + [str(page), str(folder / "out.tif")])
                 for name, tool in tools.items()
                 for page in (level, turned) for options in ([], ["--clean"])]
        times = {(page, tuple(options)): [] for page, options, _ in cases}
        for _ in range(args.runs):
            for page, options, command in cases:
                times[(page, tuple(options))].append(timed(command))
        summary = {}
        print("%-16s %12s %12s %7s" % ("page", "default ms", "--clean ms", "ratio"))
        for name in tools:
            for page in (name + "level", name + "turned"):
                default = statistics.median(times[(page, ())])
                cleaned = statistics.median(times[(page, ("--clean",))])
                summary[page] = {"default_ms": default, "clean_ms": cleaned, "ratio": cleaned / default}
                print("%-16s %12.1f %12.1f %7.2f" % (page, default, cleaned, cleaned / default))
        if args.json:
            Path(args.json).write_text(json.dumps(summary, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
