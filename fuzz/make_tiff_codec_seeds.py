#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_tiff_codecs: small pages coded by JBIG,
old-style JPEG, LZMA, ZSTD and WebP, each as the target's 6-byte header
(codec, width, height, variant; see fuzz/fuzz_tiff_codecs.cpp) and the
coded data of its one strip.

The strips are coded by Debian's libtiff itself (through ctypes), which
links libjbig, liblzma, libzstd and libwebp; the old-style JPEG strip is a
baseline JPEG stream from Pillow. Every seed decodes to its page but
those named *-refused, which the reader refuses for what they hold.

Usage: make_tiff_codec_seeds.py OUT_DIR (needs libtiff6 and Pillow).
"""
import ctypes
import ctypes.util
import io
import os
import struct
import sys
import tempfile

from PIL import Image

TIFF = ctypes.CDLL(ctypes.util.find_library("tiff") or "libtiff.so.6")
TIFF.TIFFOpen.restype = ctypes.c_void_p
TIFF.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
TIFF.TIFFClose.argtypes = [ctypes.c_void_p]
TIFF.TIFFWriteEncodedStrip.restype = ctypes.c_ssize_t
TIFF.TIFFWriteEncodedStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_ssize_t]
TIFF.TIFFRawStripSize.restype = ctypes.c_ssize_t
TIFF.TIFFRawStripSize.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
TIFF.TIFFReadRawStrip.restype = ctypes.c_ssize_t
TIFF.TIFFReadRawStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_ssize_t]

JBIG, OJPEG, LZMA, ZSTD, WEBP = range(5)
COMPRESSION = {JBIG: 34661, LZMA: 34925, ZSTD: 50000, WEBP: 50001}
FILL_LSB, COLOUR, SIXTEEN, PREDICTOR = 1, 2, 4, 8


def header(codec, width, height, variant):
    return struct.pack("<BHHB", codec, width - 1, height - 1, variant)


def samples(width, height, channels, bits):
    values = [((x * 11 + y * 17 + c * 60) % 256) for y in range(height) for x in range(width) for c in range(channels)]
    if bits == 16:
        return b"".join(struct.pack("=H", v * 257) for v in values)
    return bytes(values)


def coded_strip(codec, width, height, variant):
    """One strip of the whole page, coded by libtiff."""
    colour = variant & COLOUR
    if codec == JBIG:
        bits, spp, photometric = 1, 1, 0
        data = bytes((i * 37) % 251 for i in range((width + 7) // 8 * height))
    elif codec == WEBP:
        bits, spp, photometric = 8, 4 if colour else 3, 2
        data = samples(width, height, spp, 8)
    else:
        bits = 16 if variant & SIXTEEN else 8
        spp, photometric = (3, 2) if colour else (1, 1)
        data = samples(width, height, spp, bits)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "seed.tif").encode()
        tif = TIFF.TIFFOpen(path, b"w")
        fields = [(256, width), (257, height), (258, bits), (259, COMPRESSION[codec]), (262, photometric),
                  (266, 2 if variant & FILL_LSB else 1), (277, spp), (278, height), (284, 1)]
        if spp == 4:
            TIFF.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(338), ctypes.c_int(1),
                              (ctypes.c_uint16 * 1)(2))
        if variant & PREDICTOR:
            fields.append((317, 2))
        for tag, value in fields:
            TIFF.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), ctypes.c_int(value))
        if TIFF.TIFFWriteEncodedStrip(tif, 0, data, len(data)) < 0:
            raise RuntimeError("libtiff cannot code codec %d" % codec)
        TIFF.TIFFClose(tif)
        tif = TIFF.TIFFOpen(path, b"r")
        size = TIFF.TIFFRawStripSize(tif, 0)
        raw = ctypes.create_string_buffer(size)
        got = TIFF.TIFFReadRawStrip(tif, 0, raw, size)
        TIFF.TIFFClose(tif)
        return raw.raw[:got]


def jpeg_stream(width, height, colour):
    pixels = samples(width, height, 3 if colour else 1, 8)
    image = Image.frombytes("RGB" if colour else "L", (width, height), pixels)
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    return out.getvalue()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for variant, name in ((0, "msb"), (FILL_LSB, "lsb")):
        seeds["jbig-" + name] = (JBIG, 37, 5, variant)
    seeds["jbig-wide"] = (JBIG, 300, 40, 0)
    for codec, label in ((LZMA, "lzma"), (ZSTD, "zstd")):
        seeds[label + "-gray"] = (codec, 24, 16, 0)
        seeds[label + "-rgb"] = (codec, 24, 16, COLOUR)
        seeds[label + "-gray16"] = (codec, 24, 16, SIXTEEN)
        seeds[label + "-predictor"] = (codec, 24, 16, PREDICTOR)
    seeds["webp-rgb"] = (WEBP, 24, 16, 0)
    seeds["webp-rgba"] = (WEBP, 24, 16, COLOUR)
    for name, (codec, width, height, variant) in seeds.items():
        data = header(codec, width, height, variant) + coded_strip(codec, width, height, variant)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    # The reader refuses old-style JPEG in colour (libtiff gives it as
    # subsampled YCbCr), after libtiff has read the stream's header.
    for colour, name in ((False, "ojpeg-gray"), (True, "ojpeg-ycbcr-refused")):
        data = header(OJPEG, 24, 16, COLOUR if colour else 0) + jpeg_stream(24, 16, colour)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
