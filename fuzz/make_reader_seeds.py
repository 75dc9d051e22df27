#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_readers: small PNM, PAM, PNG, TIFF, JPEG
and GIF files of the forms the readers handle, each behind the target's leading
control byte (0: detect the format).

Usage: make_reader_seeds.py OUT_DIR (needs Pillow with libtiff).
"""
import io
import os
import struct
import sys

from PIL import Image


def gray(w=24, h=16):
    return Image.frombytes("L", (w, h), bytes((x * 11 + y * 17) % 256 for y in range(h) for x in range(w)))


def saved(image, fmt, **kw):
    out = io.BytesIO()
    image.save(out, fmt, **kw)
    return out.getvalue()


def pnm(kind, w=12, h=6, maxval=255, comment=True):
    header = b"P%d\n" % kind + (b"# seed\n" if comment else b"") + b"%d %d\n" % (w, h)
    pixels = [(x * 7 + y * 5) % (maxval + 1) for y in range(h) for x in range(w)]
    if kind in (1, 4):
        bits = [(x + y) % 2 for y in range(h) for x in range(w)]
        if kind == 1:
            return header + b" ".join(b"%d" % b for b in bits) + b"\n"
        rows = b""
        for y in range(h):
            row = bits[y * w:(y + 1) * w] + [0] * (-w % 8)
            rows += bytes(int("".join(map(str, row[i:i + 8])), 2) for i in range(0, len(row), 8))
        return header + rows
    header += b"%d\n" % maxval
    channels = 3 if kind in (3, 6) else 1
    samples = [v for v in pixels for _ in range(channels)]
    if kind in (2, 3):
        return header + b" ".join(b"%d" % v for v in samples) + b"\n"
    if maxval > 255:
        return header + b"".join(struct.pack(">H", v) for v in samples)
    return header + bytes(samples)


def pam(depth, tupltype, w=12, h=6, maxval=255):
    header = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        w, h, depth, maxval, tupltype)
    samples = [(x * 7 + y * 5 + c * 40) % (maxval + 1) for y in range(h) for x in range(w) for c in range(depth)]
    if maxval > 255:
        return header + b"".join(struct.pack(">H", v) for v in samples)
    return header + bytes(samples)


def exif_orientation(value):
    # Little-endian TIFF header, one IFD with the Orientation tag.
    ifd = struct.pack("<HHHIHH", 1, 0x0112, 3, 1, value, 0) + struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", 8) + ifd


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    g = gray()
    rgb = Image.merge("RGB", (g, g.transpose(Image.FLIP_LEFT_RIGHT), g.transpose(Image.FLIP_TOP_BOTTOM)))
    bilevel = g.point(lambda v: 255 if v > 127 else 0).convert("1")
    seeds = {
        "pnm-p1": pnm(1), "pnm-p2": pnm(2), "pnm-p3": pnm(3), "pnm-p4": pnm(4),
        "pnm-p5": pnm(5), "pnm-p6": pnm(6), "pnm-p5-16bit": pnm(5, maxval=65535),
        "pnm-p5-maxval1000": pnm(5, maxval=1000), "pnm-p2-maxval7": pnm(2, maxval=7),
        "pam-gray": pam(1, b"GRAYSCALE"), "pam-rgb-alpha-16bit": pam(4, b"RGB_ALPHA", maxval=65535),
        "gif": saved(g, "GIF"), "gif-interlaced": saved(rgb.quantize(colors=64), "GIF", interlace=True),
        "png-gray8": saved(g, "PNG", dpi=(300, 300)),
        "png-gray16": saved(g.convert("I").point(lambda v: v * 257), "PNG"),
        "png-rgb": saved(rgb, "PNG"),
        "png-rgba": saved(Image.merge("RGBA", (*rgb.split(), g)), "PNG"),
        "png-gray-alpha": saved(Image.merge("LA", (g, g.transpose(Image.ROTATE_180))), "PNG"),
        "png-palette4": saved(g.quantize(colors=16), "PNG", bits=4),
        "png-bilevel": saved(bilevel, "PNG"),
        "png-interlaced": saved(g, "PNG", interlace=1),
        "tiff-gray": saved(g, "TIFF", dpi=(200, 200)),
        "tiff-gray-lzw": saved(g, "TIFF", compression="tiff_lzw"),
        "tiff-gray-packbits": saved(g, "TIFF", compression="packbits"),
        "tiff-gray-deflate": saved(g, "TIFF", compression="tiff_adobe_deflate"),
        "tiff-rgb": saved(rgb, "TIFF", compression="tiff_lzw"),
        "tiff-rgba": saved(Image.merge("RGBA", (*rgb.split(), g)), "TIFF"),
        "tiff-palette": saved(g.quantize(colors=16), "TIFF"),
        "tiff-16bit": saved(g.convert("I;16"), "TIFF"),
        "tiff-g4": saved(bilevel, "TIFF", compression="group4"),
        "tiff-jpeg": saved(rgb, "TIFF", compression="jpeg"),
        "tiff-two-pages": saved(g, "TIFF", save_all=True, append_images=[rgb], compression="tiff_lzw"),
        "jpeg-gray": saved(g, "JPEG", quality=80, dpi=(300, 300)),
        "jpeg-rgb": saved(rgb, "JPEG", quality=80),
        "jpeg-progressive": saved(rgb, "JPEG", quality=60, progressive=True),
        "jpeg-exif-rotated": saved(g, "JPEG", quality=80, exif=exif_orientation(6)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x00" + data)


if __name__ == "__main__":
    main()
