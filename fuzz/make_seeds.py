#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_gray2mono (layout in gray2mono_harness.h)
and fuzz_kernels (layout in fuzz_kernels.cpp).

Usage: make_seeds.py PAGES_DIR CORPUS_DIR, where PAGES_DIR holds the
unpacked test pages (build/corpus/pages after configuring); the seeds go to
CORPUS_DIR/gray2mono and CORPUS_DIR/kernels.
"""
import os
import struct
import sys

from netpbm import read_netpbm

INT_MIN, INT_MAX = -2**31, 2**31 - 1
NULL_DATA, RAW_BPP, FIT, MODEST_DPI = 1, 2, 4, 8


def read_pgm(path):
    return read_netpbm(path, b"P5")


def crop(page, left, top, width, height):
    w, _, pixels = page
    return b"".join(pixels[(top + y) * w + left:(top + y) * w + left + width] for y in range(height))


def seed(control=0, fail_at=0, bpp=8, stride=0, left=0, top=0, right=0, bottom=0,
         xres=300, yres=300, mode=1, density=0, pattern=b""):
    header = struct.pack("<BBxx10i", control, fail_at, bpp, stride, left, top, right, bottom,
                         xres, yres, mode, density)
    return header + pattern


def rect_seed(pattern, width, height, left=0, top=0, pad=0, **kw):
    return seed(stride=left + width + pad, left=left, top=top, right=left + width - 1,
                bottom=top + height - 1, pattern=pattern, **kw)


def kernel_seeds(page):
    """Every loop on widths around the vector sizes, rectangles at the
    plane's edges and inside it, text pixels from a page."""
    pattern = crop(page, 100, 100, 64, 16)
    seeds = {}
    for kernel in range(8):
        for width, height, pad, rect in ((1, 1, 0, (0, 0, 0, 0)), (17, 5, 3, (0, 0, 16, 4)),
                                         (65, 40, 0, (3, 2, 61, 37)), (299, 80, 7, (20, 9, 250, 70))):
            header = bytes([kernel, (width - 1) % 256, (width - 1) // 256, height - 1, pad,
                            rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1],
                            130, 12, 240, 20, kernel % 2, 0, 0])
            seeds["k%d-%dx%d" % (kernel, width, height)] = header + pattern
    return seeds


def main():
    pages, corpus = sys.argv[1], sys.argv[2]
    out = os.path.join(corpus, "gray2mono")
    os.makedirs(out, exist_ok=True)
    clean = read_pgm(os.path.join(pages, "crop300-clean.pgm"))
    heavy = read_pgm(os.path.join(pages, "crop300-heavy.pgm"))
    salt = read_pgm(os.path.join(pages, "crop300-saltpepper.pgm"))
    speckle = read_pgm(os.path.join(pages, "speckle-a4-300.pgm"))
    text = crop(clean, 100, 100, 160, 120)
    small = crop(clean, 100, 100, 80, 60)
    dashes = (b"\x14" * 12 + b"\xe6" * 20) * 2
    seeds = {
        "tiny-whole-image": rect_seed(bytes([20, 230] * 8) + bytes([230] * 16), 16, 8, mode=-1),
        "folded": seed(control=FIT | MODEST_DPI, stride=77, left=5, top=9, right=99, bottom=63,
                       xres=300, pattern=text[:4000]),
        "clean-m1": rect_seed(text, 160, 120),
        "clean-m-1": rect_seed(small, 80, 60, mode=-1),
        "heavy-m0-offset": rect_seed(crop(heavy, 300, 200, 160, 120), 160, 120, left=3, top=2,
                                     pad=5, mode=0, density=3),
        "saltpepper-m2-600dpi": rect_seed(crop(salt, 0, 0, 128, 128), 128, 128, mode=2, xres=600),
        "speckle-m1": rect_seed(crop(speckle, 600, 800, 180, 180), 180, 180),
        "clean-dpi0": rect_seed(small, 80, 60, xres=0),
        "clean-dpi-24-m0": rect_seed(small, 80, 60, xres=-24, mode=0),
        "clean-dpi-max": rect_seed(small, 80, 60, xres=INT_MAX),
        "clean-dpi-25": rect_seed(small, 80, 60, xres=-25),
        "clean-density-min": rect_seed(small, 80, 60, density=INT_MIN),
        "wide-32767-m1": rect_seed(dashes, 32767, 2),
        "wide-32768-m1": rect_seed(dashes, 32768, 1),
        "wide-32768-m-1": rect_seed(dashes, 32768, 1, mode=-1),
        "tall-32767-m1": rect_seed(dashes, 2, 32767),
        "stride-max-row": seed(stride=INT_MAX, right=99, bottom=0, pattern=dashes),
        "result-over-2g": seed(stride=1048576, right=1048575, bottom=16383, mode=-1),
        "result-just-under-2g": seed(stride=7456, right=7455, bottom=2304166, mode=-1),
        "negative-left": rect_seed(small, 80, 60, left=-1),
        "null-data": seed(control=NULL_DATA, stride=16, right=15, bottom=3),
        "bpp-24": seed(control=RAW_BPP, bpp=24, stride=16, right=15, bottom=3, pattern=dashes),
    }
    # Allocations of a one-band conversion: 1 context, 2 result, 3 copy,
    # 4-9 labeling buffers, 10 box array, 11 selected boxes, 12 processed.
    for n in (1, 2, 3, 4, 6, 9, 10, 11, 12):
        seeds["clean-m1-fail%d" % n] = rect_seed(small, 80, 60, fail_at=n)
    # Isolated pixels at even columns of even rows: 67600 components exhaust
    # the label budget, so the labeling runs in two bands (allocation 11
    # enlarges the box array); 1024 x 1024 needs five.
    speckle_rows = lambda n: bytes([20, 230] * (n // 2)) + bytes([230] * n)
    seeds["bands-520"] = rect_seed(speckle_rows(520), 520, 520)
    seeds["bands-520-fail11"] = rect_seed(speckle_rows(520), 520, 520, fail_at=11)
    seeds["bands-1024-dpi0"] = rect_seed(speckle_rows(1024), 1024, 1024, xres=0, mode=0)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    out = os.path.join(corpus, "kernels")
    os.makedirs(out, exist_ok=True)
    for name, data in kernel_seeds(clean).items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
