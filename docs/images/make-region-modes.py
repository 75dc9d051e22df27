#!/usr/bin/python3
"""Draws docs/images/region-modes.png for the README: a piece of the bundled
sample page in gray and as gray2mono converts it in each region mode.

    docs/images/make-region-modes.py [build/tools/gray2mono]

Needs Debian's python3-pil; the tool defaults to the build folder's.
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "examples", "sample-300dpi.png")
TARGET = os.path.join(ROOT, "docs", "images", "region-modes.png")
# Two lines of body text, where the modes differ; shown at twice the size.
CROP = (90, 250, 450, 360)
ZOOM = 2
PANELS = [
    (None, "the gray page (300 dpi)"),
    ("-1", "gray2mono -m -1: whole-image threshold only"),
    ("0", "gray2mono (-m 0, the default): region stage, small band as medium"),
    ("1", "gray2mono -m 1: region stage, all four size classes"),
]
LABEL_HEIGHT = 18


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "tools", "gray2mono")
    width = (CROP[2] - CROP[0]) * ZOOM
    height = (CROP[3] - CROP[1]) * ZOOM
    sheet = Image.new("L", (width, len(PANELS) * (height + LABEL_HEIGHT)), 255)
    draw = ImageDraw.Draw(sheet)
    with tempfile.TemporaryDirectory() as scratch:
        for row, (mode, label) in enumerate(PANELS):
            if mode is None:
                page = Image.open(SAMPLE).convert("L")
            else:
                converted = os.path.join(scratch, "mode%s.pbm" % mode)
                subprocess.run([tool, "-q", "-m", mode, SAMPLE, converted], check=True)
                page = Image.open(converted).convert("L")
            piece = page.crop(CROP).resize((width, height), Image.NEAREST)
            top = row * (height + LABEL_HEIGHT)
            draw.text((4, top + 3), label, fill=0)
            sheet.paste(piece, (0, top + LABEL_HEIGHT))
    sheet.save(TARGET, optimize=True)
    print(TARGET)


if __name__ == "__main__":
    main()
