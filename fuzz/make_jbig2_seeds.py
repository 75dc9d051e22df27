#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_jbig2 (layout in fuzz_jbig2.cpp): pieces
of conversion results (the committed PBM results of the tool's tests and
of the README's sample) and generated bitmaps (noise, stripes, checks, all
white, all black, widths of every remainder modulo 8).

Usage: make_jbig2_seeds.py CORPUS_DIR; the seeds go to CORPUS_DIR/jbig2.
"""
import hashlib
import os
import random
import sys

from netpbm import read_netpbm

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = ["tools/tests/data/crop200-bleed-m-1.pbm", "examples/sample-300dpi-expected.pbm"]


def read_pbm(path):
    return read_netpbm(path, b"P4")


def seed(width, height, choice, rows):
    """rows: height lists of width 0/1 pixels."""
    stride = (width + 7) // 8
    head = bytes([(width - 1) & 0xFF, (width - 1) >> 8, height - 1, choice])
    body = bytearray()
    for row in rows:
        packed = bytearray(stride)
        for x, black in enumerate(row):
            if black:
                packed[x // 8] |= 0x80 >> (x % 8)
        body += packed
    return head + bytes(body)


def crop(path, left, top, width, height):
    page_width, _, data = read_pbm(path)
    stride = (page_width + 7) // 8
    return [[(data[(top + y) * stride + (left + x) // 8] >> (7 - (left + x) % 8)) & 1 for x in range(width)]
            for y in range(height)]


def main():
    out = os.path.join(sys.argv[1], "jbig2")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(24)
    seeds = []
    for i, name in enumerate(RESULTS):
        path = os.path.join(ROOT, name)
        width, height, _ = read_pbm(path)
        for j, (w, h) in enumerate([(640, 200), (333, 256), (1000, 60)]):
            left = rng.randrange(0, max(1, width - w))
            top = rng.randrange(0, max(1, height - h))
            seeds.append(seed(w, h, (i + j) % 3, crop(path, left, top, w, h)))
    patterns = {
        "white": lambda x, y: 0,
        "black": lambda x, y: 1,
        "noise": lambda x, y: rng.random() < 0.5,
        "sparse": lambda x, y: rng.random() < 0.02,
        "checks": lambda x, y: (x + y) % 2,
        "stripes": lambda x, y: y % 4 < 2,
    }
    for k, (name, pixel) in enumerate(sorted(patterns.items())):
        for width in (1, 7 + k, 64 + k, 250 + k):
            height = 1 if width % 2 else 40
            seeds.append(seed(width, height, k % 3, [[pixel(x, y) for x in range(width)] for y in range(height)]))
    for data in seeds:
        with open(os.path.join(out, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
