#!/usr/bin/python3
"""Word errors of OCRmyPDF with and without the tmwgr2mo.ocrmypdf plugin on
degraded synthetic pages whose text is known.

Eight A4 pages at 300 dpi, two of each kind: uneven light, low contrast,
stains, heavy (thick, blurred ink under uneven light). Each page holds
seeded random lines of common English words in DejaVu Sans or Serif at
10 to 11 pt. The pages go into one gray PDF by img2pdf; OCRmyPDF (Debian's,
with tesseract's English data) reads it once without the plugin and once
per region mode with it, writing its text with --sidecar. The word error
rate of a run is the word-level edit distance (substitutions, insertions,
deletions) between each page's OCR text and its known text, summed over
the pages and divided by the number of known words; words are compared
lower-cased, without punctuation.

Not a test: it takes a few minutes. Needs ocrmypdf, tesseract-ocr-eng,
img2pdf, python3-pil, python3-numpy and fonts-dejavu-core, and the library
built in --build (the plugin is run from python/ of this tree). Example:
    bench/ocr_word_errors.py --build build --jobs 4 --json ocr.json
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROOT = Path(__file__).resolve().parents[1]
DPI = 300
A4 = (2480, 3508)
KINDS = ("uneven", "lowcontrast", "stains", "heavy")
FONTS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")
WORDS = """the of and to in is was for that with as on by at from his her which
this be are or an had have not but were they one all their there been has
when who will more no if out so said what up its about into than them can
only other new some could time these two may then do first any my now such
like our over man me even most made after also did many before must through
back years where much your way well down should because each just those
people how too little state good very make world still own see men work
long get here between both life being under never day same another know
while last might us great old year off come since against go came right
used take three states himself few house use during without again place
around however home small found thought went say part once general high
upon school every does got united left number course war until always away
something fact though water less public put think almost hand enough far
took head yet government system better set told nothing night end why
called eyes find going look asked later knew point next city program
business give group toward young days let room president side social
given present order national possible rather second face per among form
important often things looked early white case john become large big need
four within felt along children saw best church ever least power
development light thing family interest want members mind country area
others done turned although open god service certain kind problem began
different door thus help means sense whole matter perhaps itself york
times law human line above name example action company hands local show
whether five history gave today either act feet across taken past quite
anything seen having death experience body word half really week free
field car words""".split()


def font_path():
    for path in FONTS:
        if not os.path.isfile(path):
            sys.exit("needs the DejaVu fonts (Debian package fonts-dejavu-core): %s" % path)
    return FONTS


def clean_page(rng, font_file, size_px, skip=None):
    """A white A4 page of seeded lines of words: (gray float32 array, text).
    Lines crossing `skip` (top, bottom) are left out, drawing no words."""
    page = Image.new("L", A4, 255)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(font_file, size_px)
    margin, line_step = 220, int(size_px * 1.6)
    lines = []
    y = margin
    while y + line_step < A4[1] - margin:
        if skip and y + line_step > skip[0] and y < skip[1]:
            y += line_step
            continue
        words = []
        while True:
            candidate = words + [str(rng.choice(WORDS))]
            if draw.textlength(" ".join(candidate), font=font) > A4[0] - 2 * margin:
                break
            words = candidate
        draw.text((margin, y), " ".join(words), font=font, fill=20)
        lines.append(" ".join(words))
        y += line_step
    return np.asarray(page, dtype=np.float32), "\n".join(lines)


def light_field(rng, low):
    """Illumination falling from 1 to `low` across the page in a random
    direction, with a soft bright spot."""
    height, width = A4[1], A4[0]
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    angle = rng.uniform(0, 2 * np.pi)
    ramp = (np.cos(angle) * x / width + np.sin(angle) * y / height)
    ramp = (ramp - ramp.min()) / (ramp.max() - ramp.min())
    cx, cy = rng.uniform(0.2, 0.8) * width, rng.uniform(0.2, 0.8) * height
    spot = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * (0.35 * width) ** 2))
    field = 1.0 - (1.0 - low) * ramp
    return np.clip(field + 0.15 * spot, 0, 1.0)


def stains(rng, count):
    """Multiplicative darkening of soft blobs and hard-edged rings."""
    height, width = A4[1], A4[0]
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    field = np.ones((height, width), np.float32)
    for _ in range(count):
        cx, cy = rng.uniform(0, width), rng.uniform(0, height)
        radius = rng.uniform(120, 420)
        distance = np.sqrt((x - cx) ** 2 + (y - cy) ** 2)
        if rng.random() < 0.5:
            field *= 1.0 - rng.uniform(0.35, 0.6) * np.exp(-(distance / radius) ** 2)
        else:
            inside = distance < radius
            ring = np.abs(distance - radius) < 10
            field *= np.where(inside, 1.0 - rng.uniform(0.25, 0.4), 1.0)
            field *= np.where(ring, 0.6, 1.0)
    return field


def degrade(kind, clean, rng):
    noise = rng.normal(0, 5, clean.shape).astype(np.float32)
    if kind == "uneven":
        page = clean * light_field(rng, 0.35)
    elif kind == "lowcontrast":
        page = (120 + clean * 0.3) * light_field(rng, 0.85)
    elif kind == "stains":
        page = clean * stains(rng, 9)
    else:  # heavy: thick ink that runs, under uneven light
        image = Image.fromarray(clean.astype(np.uint8))
        thick = image.filter(ImageFilter.MinFilter(5)).filter(ImageFilter.GaussianBlur(2.0))
        page = np.asarray(thick, np.float32) * light_field(rng, 0.45)
    return np.clip(page + noise, 0, 255).astype(np.uint8)


def make_pages(folder, seed):
    rng = np.random.default_rng(seed)
    fonts = font_path()
    paths, texts = [], []
    for index in range(8):
        kind = KINDS[index // 2]
        clean, text = clean_page(rng, fonts[index % 2], int(rng.integers(42, 47)))
        path = folder / ("page-%d-%s.png" % (index + 1, kind))
        Image.fromarray(degrade(kind, clean, rng)).save(path, dpi=(DPI, DPI))
        paths.append(path)
        texts.append(text)
    return paths, texts


def words_of(text):
    return re.findall(r"[a-z0-9]+", text.lower())


def edit_distance(reference, hypothesis):
    previous = list(range(len(hypothesis) + 1))
    for i, word in enumerate(reference, 1):
        current = [i]
        for j, other in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1,
                               previous[j - 1] + (word != other)))
        previous = current
    return previous[-1]


def run(name, plugin_args, pdf, folder, build, jobs):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(ROOT / "python")]
        + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    environment["TMWGR2MO_LIBRARY"] = str(Path(build).resolve() / "libTmwgr2mo.so")
    sidecar = folder / (name + ".txt")
    command = ([sys.executable, "-m", "ocrmypdf", "-q", "--jobs", str(jobs), "--output-type",
                "pdf", "-O", "0", "--sidecar", str(sidecar)] + plugin_args
               + [str(pdf), str(folder / (name + ".pdf"))])
    started = time.monotonic()
    subprocess.run(command, env=environment, check=True)
    seconds = time.monotonic() - started
    return sidecar.read_text(encoding="utf-8").split("\f"), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="the CMake build folder")
    parser.add_argument("--jobs", type=int, default=4, help="OCRmyPDF's --jobs")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--region-modes", default="0,-1,1",
                        help="the plugin's region modes to measure (default 0,-1,1)")
    parser.add_argument("--keep", help="keep the pages and outputs in this folder")
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="ocr-word-errors.") as scratch:
        folder = Path(args.keep or scratch)
        folder.mkdir(parents=True, exist_ok=True)
        import img2pdf

        paths, texts = make_pages(folder, args.seed)
        pdf = folder / "pages.pdf"
        pdf.write_bytes(img2pdf.convert([str(p) for p in paths]))
        references = [words_of(t) for t in texts]
        runs = [("ocrmypdf", [])] + [
            ("plugin-mode%s" % mode,
             ["--plugin", "tmwgr2mo.ocrmypdf", "--gray2mono-region-mode", mode])
            for mode in args.region_modes.split(",") if mode]
        summary = {"pages": [p.name for p in paths], "words": sum(map(len, references)), "runs": {}}
        print("%-16s %8s  %s" % ("run", "WER", "  ".join("%-13s" % k for k in KINDS)))
        for name, plugin_args in runs:
            pages, seconds = run(name, plugin_args, pdf, folder, args.build, args.jobs)
            errors = [edit_distance(ref, words_of(hyp)) for ref, hyp in zip(references, pages)]
            per_kind = {kind: sum(errors[2 * i:2 * i + 2])
                        / sum(map(len, references[2 * i:2 * i + 2]))
                        for i, kind in enumerate(KINDS)}
            rate = sum(errors) / summary["words"]
            summary["runs"][name] = {"word_error_rate": rate, "per_kind": per_kind,
                                     "page_errors": errors, "seconds": seconds}
            print("%-16s %7.1f %%  %s   (%.0f s)" % (
                name, 100 * rate, "  ".join("%11.1f %%" % (100 * per_kind[k]) for k in KINDS),
                seconds))
        print("%d known words on %d pages" % (summary["words"], len(paths)))
        if args.json:
            Path(args.json).write_text(json.dumps(summary, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
