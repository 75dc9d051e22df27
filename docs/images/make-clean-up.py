#!/usr/bin/python3
"""Draws docs/images/clean-up.png for docs/tool.md: a degraded book page
(a shadowed gutter with its black band, light falling off, tinted paper,
turned by a few degrees; the benchmark's "skewed" kind,
bench/clean_word_errors.py) in gray, as gray2mono converts it, and as
gray2mono --clean converts it, each whole and a piece of it at full size.

    docs/images/make-clean-up.py [build/tools/gray2mono]

Needs Debian's python3-pil, python3-numpy and fonts-dejavu-core; the tool
defaults to the build folder's.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from clean_word_errors import font_path, make_page  # noqa: E402

TARGET = os.path.join(ROOT, "docs", "images", "clean-up.png")
SCALE = 5  # the whole page at a fifth of its size
PIECE = (0, 200, 700, 520)  # the gutter side's first lines, at full size
PANELS = [
    (None, "the gray page (300 dpi)"),
    ([], "gray2mono"),
    (["--clean"], "gray2mono --clean"),
]
LABEL_HEIGHT = 18
GAP = 8


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "tools", "gray2mono")
    rng = np.random.default_rng(7)
    gray, _, angle = make_page("skewed", rng, font_path()[1])
    page_width, page_height = gray.shape[1] // SCALE, gray.shape[0] // SCALE
    piece_width, piece_height = PIECE[2] - PIECE[0], PIECE[3] - PIECE[1]
    column = max(page_width, piece_width)
    sheet = Image.new("L", (len(PANELS) * (column + GAP) - GAP,
                            LABEL_HEIGHT + page_height + GAP + piece_height), 255)
    draw = ImageDraw.Draw(sheet)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "page.pgm")
        Image.fromarray(gray).save(source)
        for index, (options, label) in enumerate(PANELS):
            if options is None:
                image = Image.open(source).convert("L")
            else:
                converted = os.path.join(scratch, "out%d.pbm" % index)
                subprocess.run([tool, "-q", "--dpi", "300"] + options + [source, converted], check=True)
                image = Image.open(converted).convert("L")
            left = index * (column + GAP)
            draw.text((left + 4, 3), label if index else "%s, turned by %.1f degrees" % (label, angle), fill=0)
            sheet.paste(image.resize((page_width, page_height), Image.BOX), (left, LABEL_HEIGHT))
            sheet.paste(image.crop(PIECE), (left, LABEL_HEIGHT + page_height + GAP))
    sheet.save(TARGET, optimize=True)
    print(TARGET)


if __name__ == "__main__":
    main()
