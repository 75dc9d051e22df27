#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_mrc (layout in mrc_harness.h) into
CORPUS_DIR/mrc: pages of odd sizes and extreme contents at several
resolutions, some of them holding pictures.

Usage: make_mrc_seeds.py CORPUS_DIR
"""
import hashlib
import os
import sys

DPI = {72: 0, 100: 1, 150: 2, 200: 3, 300: 4, 400: 5, 600: 6, 1200: 7}


def seed(width, height, gray=0, mono=0, rgb=False, dpi=300, bg_dpi=0, pattern=b""):
    control = gray | (mono << 2) | (16 if rgb else 0) | (DPI[dpi] << 5)
    return bytes([width - 1, height - 1, control, bg_dpi]) + pattern


def main():
    out = os.path.join(sys.argv[1], "mrc")
    os.makedirs(out, exist_ok=True)
    gradient = bytes(range(256))
    # Rows of dots four pixels apart, every other row blank: a halftone.
    halftone = bytes(([30, 30, 240, 240] * 64) + [240] * 256)
    text_like = bytes(([245] * 20 + [20] * 4) * 10 + [245] * 16)
    seeds = [
        seed(256, 256, pattern=gradient),                       # continuous tone across the page
        seed(256, 256, rgb=True, pattern=gradient),             # in colour
        seed(256, 200, dpi=72, pattern=halftone),               # halftone dots, filled and not
        seed(256, 200, dpi=72, mono=1, pattern=halftone),
        seed(256, 256, dpi=100, pattern=text_like),             # stripes like text
        seed(256, 256, gray=1, mono=2, dpi=150),                # all black
        seed(256, 256, gray=2, mono=3, dpi=150),                # all white
        seed(256, 256, gray=2, mono=2, rgb=True, dpi=600),      # white under all black
        seed(1, 1, pattern=b"\x80"),                            # one pixel
        seed(256, 1, dpi=72, pattern=gradient),                 # one row
        seed(1, 256, dpi=72, pattern=gradient),                 # one column
        seed(255, 129, gray=3, mono=1, rgb=True, dpi=1200, bg_dpi=7, pattern=gradient),
        seed(200, 200, dpi=72, bg_dpi=255, pattern=gradient),   # background finer than the page
        seed(97, 61, dpi=72, bg_dpi=1, pattern=b"\x00\xff\x7f"),
    ]
    for data in seeds:
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
