#!/usr/bin/python3
"""Mixed raster content (--mrc) against the 1-bit PDF and the input, on
synthetic scanned pages (bench/mrc_pages.py): A4 at 300 dpi, JPEG q85,
mixed pages (tinted paper, text, a colour photo-like area, a halftone, a
coloured banner) and text-only pages.

For each page, gray2mono writes a 1-bit PDF and an MRC PDF (one thread).
Figures, in one run:
- size: the MRC PDF against the input JPEG (mixed pages) and against the
  1-bit PDF (text pages);
- pictures: SSIM of the photo and halftone areas against the input, both
  rendered by poppler at 100 dpi and blurred by one pixel (Gaussian,
  sigma 1), for the MRC and the 1-bit page;
- colour: the banner's mean R, G, B against the input's (100 dpi);
- text: tesseract's word errors on the pages rendered at 300 dpi, MRC
  against 1-bit, known text;
- readers: qpdf --check, pdftoppm, mutool draw (-N: without an ICC
  workflow, which Debian's MuPDF lacks and says so for every colour image)
  and Ghostscript, each without a message;
- speed: the fastest of --runs runs of the whole tool, MRC against 1-bit;
- --mrc-dpi: the sizes and SSIM at each resolution of --dpis, for the
  default's choice.

Not a test: it takes a minute or two. Needs python3-pil, python3-numpy,
python3-skimage, img2pdf, poppler-utils, mupdf-tools, ghostscript, qpdf,
tesseract-ocr-eng and fonts-dejavu-core, and the tool built in --build:
    bench/mrc_bench.py --build build [--json mrc.json] [--keep DIR]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image
from skimage.filters import gaussian
from skimage.metrics import structural_similarity

sys.path.insert(0, str(Path(__file__).resolve().parent))
from mrc_pages import make_pages  # noqa: E402
from ocr_word_errors import edit_distance, words_of  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]


# The PDFs' /CreationDate fixed, so that equal pages give equal bytes.
ENVIRONMENT = dict(os.environ, SOURCE_DATE_EPOCH="0")


def run(command, **kw):
    return subprocess.run(command, check=True, capture_output=True, env=ENVIRONMENT, **kw)


def render(pdf, dpi, out_prefix, gray=False):
    """The first page rendered by poppler, as an array."""
    run(["pdftoppm", "-r", str(dpi), "-singlefile"] + (["-gray"] if gray else []) + ["-png", str(pdf),
                                                                                   str(out_prefix)])
    return np.asarray(Image.open(str(out_prefix) + ".png").convert("L" if gray else "RGB"))


def area(image, box, dpi):
    """The page rectangle `box` (300 dpi pixels) of an image rendered at dpi."""
    left, top, right, bottom = (round(v * dpi / 300) for v in box)
    return image[top:bottom, left:right]


def ssim(reference, candidate):
    a = gaussian(reference.astype(np.float64) / 255, sigma=1, channel_axis=-1)
    b = gaussian(candidate.astype(np.float64) / 255, sigma=1, channel_axis=-1)
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    return structural_similarity(a[:h, :w], b[:h, :w], channel_axis=-1, data_range=1.0)


def fastest(command, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        run(command)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def readers_quiet(pdf, folder):
    """Each reader's complaints (empty lists when all draw silently)."""
    said = {}
    check = subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True, text=True)
    said["qpdf"] = [] if check.returncode == 0 and not check.stderr else [check.stdout + check.stderr]
    for name, command in (
            ("poppler", ["pdftoppm", "-r", "50", "-png", str(pdf), str(folder / "quiet-poppler")]),
            ("mupdf", ["mutool", "draw", "-q", "-N", "-r", "50", "-o", str(folder / "quiet-mupdf.png"),
                       str(pdf)]),
            ("ghostscript", ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r50",
                             "-sOutputFile=" + str(folder / "quiet-gs.png"), str(pdf)])):
        result = subprocess.run(command, capture_output=True, text=True)
        said[name] = [] if result.returncode == 0 and not (result.stderr + result.stdout).strip() else [
            (result.stderr + result.stdout).strip() or "exit %d" % result.returncode]
    return said


def ocr(image_path):
    result = run(["tesseract", str(image_path), "-", "-l", "eng", "--psm", "3"], text=True)
    return result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="the CMake build folder")
    parser.add_argument("--mixed", type=int, default=3, help="mixed pages (default 3)")
    parser.add_argument("--text", type=int, default=2, help="text-only pages (default 2)")
    parser.add_argument("--runs", type=int, default=7, help="runs for the speed figure (default 7)")
    parser.add_argument("--dpis", default="100,150", help="--mrc-dpi values compared (default 100,150)")
    parser.add_argument("--seed", type=int, default=35)
    parser.add_argument("--keep", help="keep the pages and outputs in this folder")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    tool = str(Path(args.build).resolve() / "tools" / "gray2mono")

    with tempfile.TemporaryDirectory(prefix="mrc-bench.") as scratch:
        folder = Path(args.keep or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        pages = make_pages(folder, args.seed, args.mixed, args.text)
        dpis = [int(d) for d in args.dpis.split(",") if d]
        results = []
        for page in pages:
            source = Path(page["path"])
            stem = folder / source.stem
            record = {"page": source.name, "kind": page["kind"], "input_bytes": source.stat().st_size}
            one_bit = stem.with_name(stem.name + "-1bit.pdf")
            run([tool, "-q", "-j", "1", str(source), str(one_bit)])
            record["one_bit_bytes"] = one_bit.stat().st_size
            outputs = {}
            for dpi in dpis:
                out = stem.with_name("%s-mrc%d.pdf" % (stem.name, dpi))
                run([tool, "-q", "-j", "1", "--mrc", "--mrc-dpi", str(dpi), str(source), str(out)])
                outputs[dpi] = out
            mrc = stem.with_name(stem.name + "-mrc.pdf")
            run([tool, "-q", "-j", "1", "--mrc", str(source), str(mrc)])
            record["mrc_bytes"] = mrc.stat().st_size
            record["mrc_equals_1bit"] = mrc.read_bytes() == one_bit.read_bytes()
            record["readers"] = readers_quiet(mrc, folder)

            # The input as a PDF of its own, rendered the same way.
            source_pdf = stem.with_name(stem.name + "-input.pdf")
            run(["img2pdf", str(source), "-o", str(source_pdf)])
            reference = render(source_pdf, 100, stem.with_name(stem.name + "-in100"))
            drawn = {"mrc": render(mrc, 100, stem.with_name(stem.name + "-mrc100")),
                     "1bit": render(one_bit, 100, stem.with_name(stem.name + "-1bit100"))}
            for dpi, out in outputs.items():
                drawn["mrc%d" % dpi] = render(out, 100, stem.with_name("%s-mrc%d-100" % (stem.name, dpi)))
                record["mrc%d_bytes" % dpi] = out.stat().st_size
            record["ssim"] = {}
            for name in ("photo", "halftone"):
                if name in page["pictures"]:
                    box = page["pictures"][name]
                    record["ssim"][name] = {k: ssim(area(reference, box, 100), area(v, box, 100))
                                            for k, v in drawn.items()}
            if "banner" in page["pictures"]:
                box = page["pictures"]["banner"]
                want = area(reference, box, 100).reshape(-1, 3).mean(axis=0)
                got = area(drawn["mrc"], box, 100).reshape(-1, 3).mean(axis=0)
                record["banner_rgb"] = {"input": want.round(1).tolist(), "mrc": got.round(1).tolist(),
                                        "largest_difference": float(np.abs(want - got).max())}

            # Text: tesseract on the 300 dpi renderings.
            reference_words = words_of(page["text"])
            record["words"] = len(reference_words)
            for name, pdf in (("1bit", one_bit), ("mrc", mrc)):
                prefix = stem.with_name("%s-%s300" % (stem.name, name))
                render(pdf, 300, prefix, gray=True)
                errors = edit_distance(reference_words, words_of(ocr(str(prefix) + ".png")))
                record["word_errors_" + name] = errors

            record["seconds_1bit"] = fastest([tool, "-q", "-j", "1", str(source), str(folder / "t1.pdf")],
                                             args.runs)
            record["seconds_mrc"] = fastest([tool, "-q", "-j", "1", "--mrc", str(source),
                                             str(folder / "t2.pdf")], args.runs)
            results.append(record)
            print("%s done" % source.name, file=sys.stderr)

        mixed = [r for r in results if r["kind"] == "mixed"]
        text = [r for r in results if r["kind"] == "text"]
        summary = {
            "pages": results,
            "mixed_size_vs_input": sum(r["mrc_bytes"] for r in mixed) / sum(r["input_bytes"] for r in mixed),
            "text_size_vs_1bit": sum(r["mrc_bytes"] for r in text) / sum(r["one_bit_bytes"] for r in text),
            "photo_ssim_mrc": min(r["ssim"]["photo"]["mrc"] for r in mixed),
            "photo_ssim_1bit": max(r["ssim"]["photo"]["1bit"] for r in mixed),
            "halftone_ssim_mrc": min(r["ssim"]["halftone"]["mrc"] for r in mixed),
            "banner_rgb_largest_difference": max(r["banner_rgb"]["largest_difference"] for r in mixed),
            "word_error_rate_1bit": sum(r["word_errors_1bit"] for r in results) / sum(r["words"] for r in results),
            "word_error_rate_mrc": sum(r["word_errors_mrc"] for r in results) / sum(r["words"] for r in results),
            "mixed_time_ratio": max(r["seconds_mrc"] / r["seconds_1bit"] for r in mixed),
            "text_pages_unchanged": all(r["mrc_equals_1bit"] for r in text),
            "readers_silent": all(not any(r["readers"].values()) for r in results),
            "by_mrc_dpi": {dpi: {"size_vs_input": sum(r["mrc%d_bytes" % dpi] for r in mixed)
                                 / sum(r["input_bytes"] for r in mixed),
                                 "photo_ssim": min(r["ssim"]["photo"]["mrc%d" % dpi] for r in mixed),
                                 "halftone_ssim": min(r["ssim"]["halftone"]["mrc%d" % dpi] for r in mixed)}
                           for dpi in dpis},
        }
        print("mixed pages: MRC / input JPEG %.3f (target <= 0.08)" % summary["mixed_size_vs_input"])
        print("text pages:  MRC / 1-bit PDF  %.3f (target <= 1.05), same bytes: %s"
              % (summary["text_size_vs_1bit"], summary["text_pages_unchanged"]))
        print("photo SSIM (100 dpi, blur 1): MRC %.3f (target >= 0.90), 1-bit %.3f"
              % (summary["photo_ssim_mrc"], summary["photo_ssim_1bit"]))
        print("halftone SSIM: MRC %.3f" % summary["halftone_ssim_mrc"])
        print("banner mean RGB: largest difference %.1f (target <= 20)" % summary["banner_rgb_largest_difference"])
        print("word errors: 1-bit %.2f %%, MRC %.2f %% (target: MRC <= 1-bit + 0.3)"
              % (100 * summary["word_error_rate_1bit"], 100 * summary["word_error_rate_mrc"]))
        print("time, mixed page, one thread: MRC / 1-bit %.2f (target <= 2)" % summary["mixed_time_ratio"])
        print("readers silent (qpdf, poppler, mupdf, ghostscript): %s" % summary["readers_silent"])
        for dpi, figures in summary["by_mrc_dpi"].items():
            print("--mrc-dpi %d: size / input %.3f, photo SSIM %.3f, halftone SSIM %.3f"
                  % (dpi, figures["size_vs_input"], figures["photo_ssim"], figures["halftone_ssim"]))
        if args.json:
            Path(args.json).write_text(json.dumps(summary, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
