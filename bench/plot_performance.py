#!/usr/bin/python3
"""Draws the benchmark's figures as one PNG chart.

Reads the JSON that bench_conversion writes with
--benchmark_out=FILE --benchmark_out_format=json (medians when it ran
repetitions, else single runs) and, optionally, the JSON of
bench/tool_overhead.py. Panels: time per page of each method and region
mode against the peers at 300 and 600 dpi; each worst-content page against
the text page; with tool figures, batch scaling.

    bench/plot_performance.py BENCH.json [--tool TOOL.json] -o docs/figures/performance.png

Needs python3-matplotlib. bench/make_charts.sh runs everything.
"""
import argparse
import json
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402


def medians(path):
    """Row name -> median real time in ms."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    found, singles = {}, {}
    for run in runs:
        if run.get("error_occurred"):
            continue
        name = re.sub(r"/(min_warmup_time|real_time|iterations|repeats).*$", "", run["run_name"])
        ms = run["real_time"] * scale[run.get("time_unit", "ns")]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                found[name] = ms
        else:
            singles.setdefault(name, []).append(ms)
    for name, values in singles.items():
        if name not in found:
            values.sort()
            found[name] = values[len(values) // 2]
    return found


METHODS = [
    ("library/regionMode:-1", "library, mode -1"),
    ("library/regionMode:0", "library, mode 0"),
    ("library/regionMode:1", "library, mode 1"),
    ("opencv/otsu+pack", "OpenCV Otsu + pack"),
    ("opencv/adaptive-mean", "OpenCV adaptive mean"),
    ("leptonica/otsu-one-tile", "Leptonica Otsu"),
    ("opencv/sauvola", "OpenCV Sauvola"),
    ("leptonica/sauvola", "Leptonica Sauvola"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bench", help="bench_conversion JSON output")
    parser.add_argument("--tool", help="bench/tool_overhead.py JSON output")
    parser.add_argument("-o", "--output", required=True, help="PNG to write")
    args = parser.parse_args()
    rows = medians(args.bench)
    tool = None
    if args.tool:
        with open(args.tool) as f:
            tool = json.load(f)

    panels = 3 if tool else 2
    figure, axes = plt.subplots(1, panels, figsize=(6.0 * panels, 5.2))

    ax = axes[0]
    labels = [label for key, label in METHODS if any(f"{d}dpi/{key}" in rows for d in (300, 600))]
    keys = [key for key, label in METHODS if label in labels]
    width = 0.38
    for i, dpi in enumerate((300, 600)):
        values = [rows.get(f"{dpi}dpi/{key}", 0) for key in keys]
        positions = [k + (i - 0.5) * width for k in range(len(keys))]
        ax.barh(positions, values, height=width, label=f"{dpi} dpi")
    ax.set_yticks(range(len(keys)))
    ax.set_yticklabels(labels)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("ms per A4 page, one thread (log scale)")
    ax.set_title("Time per page")
    ax.legend()

    ax = axes[1]
    worst = sorted({m.group(1) for name in rows for m in [re.match(r"300dpi/worst/([^/]+)/", name)] if m})
    names, ratios0, ratios1 = [], [], []
    for kind in worst:
        for dpi in (300, 1200):
            r0 = rows.get(f"{dpi}dpi/worst/{kind}/library/regionMode:0")
            t0 = rows.get(f"{dpi}dpi/library/regionMode:0")
            r1 = rows.get(f"{dpi}dpi/worst/{kind}/library/regionMode:1")
            t1 = rows.get(f"{dpi}dpi/library/regionMode:1")
            if r0 and t0 and r1 and t1:
                names.append(f"{kind}, {dpi} dpi")
                ratios0.append(r0 / t0)
                ratios1.append(r1 / t1)
    positions = range(len(names))
    ax.barh([p - 0.2 for p in positions], ratios0, height=0.4, label="mode 0")
    ax.barh([p + 0.2 for p in positions], ratios1, height=0.4, label="mode 1")
    ax.axvline(3.0, color="black", linestyle="--", linewidth=1, label="target 3 x")
    ax.set_yticks(list(positions))
    ax.set_yticklabels(names)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    ax.set_xlabel("time / text page of the same size (log scale)")
    ax.set_title("Worst content")
    ax.legend()

    if tool:
        ax = axes[2]
        batch = tool["batch"]
        jobs = [b["jobs"] for b in batch]
        rates = [b["pagesPerSecond"] for b in batch]
        ax.plot(jobs, rates, marker="o", label="measured")
        ax.plot(jobs, [rates[0] * j for j in jobs], linestyle=":", label="N x one job")
        ax.plot(jobs, [0.8 * rates[0] * j for j in jobs], linestyle="--", label="target 0.8 N x one job")
        ax.set_xlabel("--jobs")
        ax.set_ylabel("pages per second")
        ax.set_title("Batch throughput, PGM to TIFF G4")
        ax.legend()

    figure.tight_layout()
    figure.savefig(args.output, dpi=90)


if __name__ == "__main__":
    main()
