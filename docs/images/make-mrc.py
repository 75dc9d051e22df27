#!/usr/bin/python3
"""Draws docs/images/mrc.png for docs/tool.md and the manual: one mixed page
(bench/mrc_pages.py: text, a colour photo-like area, a banner, a halftone,
tinted paper; A4 at 300 dpi, JPEG q85) as gray2mono writes it into a PDF,
as a 1-bit page and with --mrc, both drawn by poppler at 60 dpi.

    docs/images/make-mrc.py [build/tools/gray2mono]

Needs python3-pil, python3-numpy, fonts-dejavu-core and poppler-utils; the
tool defaults to the build folder's.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
from mrc_pages import make_pages  # noqa: E402

TARGET = ROOT / "docs" / "images" / "mrc.png"
DPI = 60
LABEL_HEIGHT = 18


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build" / "tools" / "gray2mono")
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        page = Path(make_pages(folder, seed=35, mixed=1, text=0)[0]["path"])
        environment = dict(os.environ, SOURCE_DATE_EPOCH="0")
        panels = []
        for name, options, label in (("1bit", [], "gray2mono page.jpg page.pdf"),
                                     ("mrc", ["--mrc"], "gray2mono --mrc page.jpg page.pdf")):
            pdf = folder / (name + ".pdf")
            subprocess.run([tool, "-q", *options, str(page), str(pdf)], check=True, env=environment)
            size = pdf.stat().st_size
            subprocess.run(["pdftoppm", "-r", str(DPI), "-singlefile", "-png", str(pdf), str(folder / name)],
                           check=True)
            panels.append((Image.open(folder / (name + ".png")).convert("RGB"),
                           "%s  (%d KB)" % (label, round(size / 1024))))
        width, height = panels[0][0].size
        sheet = Image.new("RGB", (2 * width + 10, height + LABEL_HEIGHT), (255, 255, 255))
        draw = ImageDraw.Draw(sheet)
        for column, (image, label) in enumerate(panels):
            left = column * (width + 10)
            draw.text((left + 4, 3), label, fill=(0, 0, 0))
            sheet.paste(image, (left, LABEL_HEIGHT))
        # A palette of 128 colours keeps the picture small.
        sheet.quantize(colors=128).save(TARGET, optimize=True)
    print(TARGET)


if __name__ == "__main__":
    main()
