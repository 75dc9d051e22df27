#!/usr/bin/python3
"""Word errors of tesseract on degraded pages of known text: the gray page,
the tool's default conversion, ImageMagick's local adaptive threshold
(convert -lat 60x60-8%) and the clean-up stage before the default conversion.

A4 pages at 300 dpi, seeded lines of common English words in DejaVu Sans or
Serif at 10 to 11 pt (the words of bench/ocr_word_errors.py), of five kinds:
- book: a shadowed gutter falling off to a black band at one edge, light
  falling off across the page, tinted paper, blur and noise;
- skewed: a book page turned by 1.5 to 4 degrees either way;
- picture: a photograph-like area between the lines, under uneven light;
- clean: white paper, a little noise;
- corner: light falling off into a dark corner over the text (the kind of
  page a border step must not take for a border).
The word error rate of a run is the word-level edit distance between
tesseract's text of each page (--psm 4) and its known text, over the
known words, words lower-cased without punctuation. The skew the stage
measured is set against the angle each skewed page was turned by.

Not a test: it takes a few minutes. Needs tesseract-ocr-eng, imagemagick,
python3-pil, python3-numpy and fonts-dejavu-core, and bench/clean_page and
tools/gray2mono built in --build. Example:
    bench/clean_word_errors.py --build build --jobs 6 --json clean-ocr.json
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image, ImageFilter

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ocr_word_errors import A4, DPI, clean_page, edit_distance, font_path, light_field, words_of  # noqa: E402

KINDS = ("book", "skewed", "picture", "clean", "corner")
PAGES_PER_KIND = 2


def gutter(rng, page):
    """A book's gutter at the left or right edge: a black band, then a shadow
    rising back to the paper over about 25 mm."""
    width = A4[0]
    x = np.arange(width, dtype=np.float32)
    band = rng.uniform(30, 70)
    reach = rng.uniform(220, 320)
    low = rng.uniform(0.12, 0.25)
    distance = np.clip(x - band, 0, None)
    shade = 1.0 - (1.0 - low) * np.exp(-distance / (reach / 3.0))
    shade = np.where(x < band, 0.08, shade)
    if rng.random() < 0.5:
        shade = shade[::-1]
    return page * shade[None, :]


def picture(rng, page, top, bottom):
    """A photograph-like area across the text column: soft shapes of many
    tones, edges and grain."""
    height, left, right = bottom - top, 320, A4[0] - 320
    small = rng.uniform(30, 230, size=(max(2, height // 60), max(2, (right - left) // 60)))
    soft = Image.fromarray(small.astype(np.uint8)).resize((right - left, height), Image.BICUBIC)
    detail = Image.fromarray(rng.uniform(0, 255, size=(height // 8, (right - left) // 8)).astype(np.uint8))
    detail = detail.resize((right - left, height), Image.BILINEAR).filter(ImageFilter.GaussianBlur(2))
    area = 0.7 * np.asarray(soft, np.float32) + 0.3 * np.asarray(detail, np.float32)
    page = page.copy()
    page[top:bottom, left:right] = area
    return page


def dark_corner(rng, page):
    """Light falling off steeply into one corner, over the text."""
    height, width = A4[1], A4[0]
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    corner_x = 0 if rng.random() < 0.5 else width
    corner_y = height
    distance = np.sqrt((x - corner_x) ** 2 + (y - corner_y) ** 2)
    falloff = np.clip(distance / (0.45 * width), 0, 1)
    return page * (0.22 + 0.78 * falloff ** 1.5)


def finish(rng, page, noise, blur):
    image = Image.fromarray(np.clip(page, 0, 255).astype(np.uint8))
    if blur:
        image = image.filter(ImageFilter.GaussianBlur(blur))
    array = np.asarray(image, np.float32) + rng.normal(0, noise, (A4[1], A4[0]))
    return np.clip(array, 0, 255).astype(np.uint8)


def make_page(kind, rng, font_file):
    size = int(rng.integers(42, 47))
    angle = 0.0
    if kind == "picture":
        top = int(rng.integers(1100, 1500))
        clean, text = clean_page(rng, font_file, size, skip=(top - 40, top + 900 + 40))
        page = picture(rng, clean, top, top + 900) * light_field(rng, 0.6)
        return finish(rng, page, 5, 0.8), text, angle
    clean, text = clean_page(rng, font_file, size)
    if kind == "clean":
        return finish(rng, clean, 3, 0), text, angle
    if kind == "corner":
        return finish(rng, dark_corner(rng, clean * 0.9), 4, 0.8), text, angle
    page = gutter(rng, clean * rng.uniform(0.8, 0.9)) * light_field(rng, 0.7)
    page = finish(rng, page, 5, 1.0)
    if kind == "skewed":
        angle = float(rng.choice([-1, 1]) * rng.uniform(1.5, 4.0))
        paper = int(np.percentile(page, 90))
        page = np.asarray(Image.fromarray(page).rotate(angle, resample=Image.BILINEAR, fillcolor=paper))
    return page, text, angle


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def ocr(image_path):
    return run(["tesseract", str(image_path), "stdout", "--psm", "4", "-l", "eng"]).stdout


def page_runs(build, folder, path, convert):
    """The outputs of every run on one page: name -> (image, extra)."""
    stem = path.stem
    outputs = {"gray": (path, None)}
    default = folder / (stem + "-default.png")
    run([str(build / "tools" / "gray2mono"), "-q", "-j", "1", "--dpi", str(DPI), str(path), str(default)])
    outputs["default"] = (default, None)
    local = folder / (stem + "-lat.png")
    run([convert, str(path), "-lat", "60x60-8%", str(local)])
    outputs["lat"] = (local, None)
    cleaned = folder / (stem + "-clean.pbm")
    measured = json.loads(run([str(build / "bench" / "clean_page"), "-d", str(DPI), str(path), str(cleaned)]).stdout)
    outputs["clean"] = (cleaned, measured)
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(Path(__file__).resolve().parents[1] / "build"))
    parser.add_argument("--jobs", type=int, default=4, help="pages OCR'd at the same time")
    parser.add_argument("--seed", type=int, default=34)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--keep", help="keep the pages and outputs in this folder")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    convert = shutil.which("convert", path="/usr/bin") or "convert"
    kinds = [k for k in args.kinds.split(",") if k]
    fonts = font_path()

    with tempfile.TemporaryDirectory(prefix="clean-word-errors.") as scratch:
        folder = Path(args.keep or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        rng = np.random.default_rng(args.seed)
        pages = []
        for kind in kinds:
            for index in range(PAGES_PER_KIND):
                gray, text, angle = make_page(kind, rng, fonts[index % 2])
                path = folder / ("%s-%d.pgm" % (kind, index + 1))
                Image.fromarray(gray).save(path)
                pages.append({"kind": kind, "path": path, "words": words_of(text), "angle": angle})

        with ThreadPoolExecutor(max_workers=args.jobs) as pool:
            outputs = list(pool.map(lambda p: page_runs(build, folder, p["path"], convert), pages))
            jobs = [(i, name, image) for i, runs in enumerate(outputs) for name, (image, _) in runs.items()]
            texts = list(pool.map(lambda job: ocr(job[2]), jobs))
        errors = {}
        for (i, name, _), text in zip(jobs, texts):
            errors[(i, name)] = edit_distance(pages[i]["words"], words_of(text))

        names = ["gray", "default", "lat", "clean"]
        summary = {"pages": len(pages), "kinds": {}, "skew": []}
        print("%-8s %7s  %s" % ("kind", "words", "  ".join("%9s" % n for n in names)))
        for kind in kinds:
            members = [i for i, p in enumerate(pages) if p["kind"] == kind]
            words = sum(len(pages[i]["words"]) for i in members)
            rates = {n: sum(errors[(i, n)] for i in members) / words for n in names}
            summary["kinds"][kind] = {"words": words, "word_error_rate": rates}
            print("%-8s %7d  %s" % (kind, words, "  ".join("%7.2f %%" % (100 * rates[n]) for n in names)))
        for i, page in enumerate(pages):
            measured = outputs[i]["clean"][1]
            if page["kind"] == "skewed" or measured["skewDegrees"] != 0:
                summary["skew"].append({"page": page["path"].name, "turned": round(page["angle"], 3),
                                        "measured": measured["skewDegrees"]})
        for entry in summary["skew"]:
            print("skew %-12s turned %+7.3f  measured %+7.3f  error %.3f" % (
                entry["page"], entry["turned"], entry["measured"], abs(entry["turned"] - entry["measured"])))
        if args.json:
            Path(args.json).write_text(json.dumps(summary, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
