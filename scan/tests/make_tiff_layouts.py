#!/usr/bin/env python3
"""Writes one small TIFF file for every layout class the TIFF reader accepts
(photometric x bit depth x alpha x compression x planar configuration x
strips or tiles x byte and bit order), each with the gray page it must decode
to, and the classes it must refuse.

The pictures are made with numpy. A plain uncompressed file of each
photometric and bit depth is written here; every other layout is made from
it by libtiff's tiffcp. The expected gray page follows from the source
samples by the reader's documented rules (luma, scaling, MinIsWhite, palette,
alpha over white), not from any TIFF decoder; lossy JPEG classes are compared
within a tolerance.

Usage: make_tiff_layouts.py DIR
Writes DIR/NAME.tif, DIR/NAME.pgm (the expected page) and DIR/manifest.txt,
one line a class: "accept NAME TOLERANCE" or "refuse NAME WORDS...".
"""
import concurrent.futures
import os
import struct
import subprocess
import sys

import numpy as np

WIDTH, HEIGHT = 37, 23  # odd sides: partial tiles and strips on both edges

MINISWHITE, MINISBLACK, RGB, PALETTE = 0, 1, 2, 3
ASSOCIATED, UNASSOCIATED = 1, 2


def pattern(levels, seed):
    """Samples 0..levels-1 using every level, no two neighbours alike."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return ((x * 7 + y * 13 + seed * 5 + (x * y) % 11) % levels).astype(np.int64)


def smooth(seed):
    """8-bit samples varying slowly, which JPEG keeps within a few levels."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return (40 + (x * 4 + y * 3 + seed * 30) % 170).astype(np.int64)


def to8(v, bits):
    if bits == 8:
        return v
    if bits == 16:
        return (v * 255 + 32767) // 65535
    return v * 255 // ((1 << bits) - 1)


def luma(r, g, b):
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def pack_rows(samples, bits, byteorder):
    """Rows of interleaved samples (HEIGHT x WIDTH x channels) as bytes."""
    rows = []
    for row in samples.reshape(HEIGHT, -1):
        if bits == 16:
            rows.append(row.astype(byteorder + "u2").tobytes())
        elif bits == 8:
            rows.append(row.astype(np.uint8).tobytes())
        else:
            value, count, out = 0, 0, bytearray()
            for v in row:
                value = (value << bits) | int(v)
                count += bits
                if count == 8:
                    out.append(value)
                    value, count = 0, 0
            if count:
                out.append(value << (8 - count))
            rows.append(bytes(out))
    return b"".join(rows)


def write_tiff(path, samples, bits, photometric, extra=None, colormap=None):
    """A little-endian, uncompressed, one-strip TIFF."""
    channels = samples.shape[2]
    data = pack_rows(samples, bits, "<")
    entries = []  # (tag, type, values)
    entries.append((256, 3, [WIDTH]))
    entries.append((257, 3, [HEIGHT]))
    entries.append((258, 3, [bits] * channels))
    entries.append((259, 3, [1]))
    entries.append((262, 3, [photometric]))
    entries.append((273, 4, [0]))  # patched below
    entries.append((277, 3, [channels]))
    entries.append((278, 3, [HEIGHT]))
    entries.append((279, 4, [len(data)]))
    entries.append((284, 3, [1]))
    if colormap is not None:
        entries.append((320, 3, list(colormap)))
    if extra is not None:
        entries.append((338, 3, [extra]))
    entries.sort()
    sizes = {3: 2, 4: 4}
    header = 8
    ifd_size = 2 + 12 * len(entries) + 4
    blobs_at = header + ifd_size
    blobs = bytearray()
    out_entries = []
    for tag, kind, values in entries:
        payload = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(payload) <= 4:
            out_entries.append((tag, kind, len(values), payload.ljust(4, b"\0"), None))
        else:
            out_entries.append((tag, kind, len(values), None, len(blobs)))
            blobs += payload
            if len(blobs) % 2:
                blobs += b"\0"
    data_at = blobs_at + len(blobs)
    ifd = struct.pack("<H", len(out_entries))
    for tag, kind, count, inline, blob in out_entries:
        if tag == 273:
            inline = struct.pack("<I", data_at)
        value = inline if inline is not None else struct.pack("<I", blobs_at + blob)
        ifd += struct.pack("<HHI", tag, kind, count) + value
    ifd += b"\0\0\0\0"
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", header) + ifd + bytes(blobs) + data)


class Picture:
    """The samples of one photometric and bit depth and the page they give."""

    def __init__(self, name, photometric, bits, channels, extra=None, slow=False):
        self.name, self.photometric, self.bits = name, photometric, bits
        self.extra, self.colormap = extra, None
        levels = 1 << bits
        colour = 3 if photometric == RGB else 1
        # Lossy JPEG is held to slowly varying samples, the others to every level.
        planes = [smooth(c) if slow else pattern(levels, c) for c in range(channels)]
        if extra is not None:  # alpha: a ramp over the whole range, and opaque and clear corners
            top = levels - 1
            alpha = (np.mgrid[0:HEIGHT, 0:WIDTH][1] * top // (WIDTH - 1)).astype(np.int64)
            if not slow:
                alpha[0, 0], alpha[-1, -1] = top, 0
            planes[-1] = alpha
            if extra == ASSOCIATED:  # colour never above alpha
                for c in range(colour):
                    planes[c] = planes[c] * alpha // top
        self.samples = np.stack(planes, axis=2)
        self.gray = self.expected(colour)

    def expected(self, colour):
        s = self.samples
        if self.photometric == PALETTE:
            entries = 1 << self.bits
            index = np.arange(entries)
            red = (index * 40503) % 65536
            green = (index * 25713 + 7) % 65536
            blue = 65535 - index * 65535 // max(entries - 1, 1)
            self.colormap = np.concatenate([red, green, blue])
            gray_of = luma(to8(red, 16), to8(green, 16), to8(blue, 16))
            return gray_of[s[:, :, 0]]
        if colour == 3:
            v = luma(to8(s[:, :, 0], self.bits), to8(s[:, :, 1], self.bits), to8(s[:, :, 2], self.bits))
        else:
            v = to8(s[:, :, 0], self.bits)
        if self.photometric == MINISWHITE:
            v = 255 - v
        if self.extra is not None:
            a = to8(s[:, :, colour], self.bits)
            if self.extra == ASSOCIATED:
                v = np.minimum(v + 255 - a, 255)
            else:
                v = (v * a + 255 * (255 - a) + 127) // 255
        return v


def pictures():
    """(name, photometric, bits, channels, extra sample)."""
    out = []
    for photometric, label in ((MINISBLACK, "minisblack"), (MINISWHITE, "miniswhite")):
        for bits in (1, 2, 4, 8, 16):
            out.append(("%s%d" % (label, bits), photometric, bits, 1, None))
    for bits in (1, 2, 4, 8):
        out.append(("palette%d" % bits, PALETTE, bits, 1, None))
    for bits in (8, 16):
        out.append(("rgb%d" % bits, RGB, bits, 3, None))
        out.append(("rgba%d" % bits, RGB, bits, 4, UNASSOCIATED))
        out.append(("grayalpha%d" % bits, MINISBLACK, bits, 2, UNASSOCIATED))
    out.append(("rgbpremultiplied8", RGB, 8, 4, ASSOCIATED))
    return out


def compressions(picture):
    """(name, tiffcp -c argument or None, JPEG tolerance or 0)."""
    out = [("none", None, 0), ("lzw", "lzw", 0), ("zip", "zip", 0), ("packbits", "packbits", 0),
           ("lzma", "lzma", 0), ("zstd", "zstd", 0)]
    if picture.bits >= 8:
        out += [("lzwpredictor", "lzw:2", 0), ("zippredictor", "zip:2", 0)]
    if picture.bits == 1 and picture.samples.shape[2] == 1 and picture.photometric != PALETTE:
        out += [("g3", "g3", 0), ("g3-2d", "g3:2d", 0), ("g4", "g4", 0)]
    if picture.bits == 8 and picture.photometric != PALETTE:
        # YCbCr for colour unless ":r" keeps RGB; gray stays gray.
        out += [("jpeg", "jpeg:95", 8)]
        if picture.photometric == RGB:
            out += [("jpegrgb", "jpeg:r:95", 8)]
    return out


def layouts(picture):
    """(name, tiffcp arguments) of the storage and order variants."""
    # JPEG wants strips of a multiple of 16 rows (two rows of 2 x 2
    # subsampled blocks); 16 of 23 rows leaves a partial strip.
    out = [("strips", ["-r", "16"]), ("tiles", ["-t", "-w", "16", "-l", "16"])]
    if picture.samples.shape[2] > 1:
        out += [("separate", ["-p", "separate", "-r", "16"]),
                ("separatetiles", ["-p", "separate", "-t", "-w", "16", "-l", "16"])]
    if picture.bits == 16:
        out += [("bigendian", ["-B", "-r", "7"])]
    if picture.bits == 1:
        out += [("lsb2msb", ["-f", "lsb2msb", "-r", "7"])]
    return out


# Every compression is tried in strips; the storage variants (tiles,
# separate planes, byte and bit order) with the compressions whose decoding
# they change.
LAYOUT_COMPRESSIONS = ("none", "lzwpredictor", "g4", "jpeg", "jpegrgb")


def write_pgm(path, gray):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(gray.astype(np.uint8).tobytes())


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    jobs = []
    for args in pictures():
        pictures_of = {}
        for slow in (False, True) if args[2] == 8 else (False,):
            picture = Picture(*args, slow=slow)
            base = os.path.join(folder, picture.name + ("-slow" if slow else "") + "-base.tif")
            write_tiff(base, picture.samples, picture.bits, picture.photometric, picture.extra,
                       None if picture.colormap is None else picture.colormap.tolist())
            pictures_of[slow] = (picture, base)
        for cname, carg, tolerance in compressions(pictures_of[False][0]):
            picture, base = pictures_of[tolerance > 0]
            for lname, largs in layouts(picture):
                if lname != "strips" and cname not in LAYOUT_COMPRESSIONS:
                    continue
                name = "%s-%s-%s" % (picture.name, cname, lname)
                command = ["tiffcp"] + (["-c", carg] if carg else []) + largs
                jobs.append((name, command, base, picture, tolerance))

    def make(job):
        name, command, base, picture, tolerance = job
        target = os.path.join(folder, name + ".tif")
        made = subprocess.run(command + [base, target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            if os.path.exists(target):
                os.remove(target)
            return None  # a combination libtiff cannot write
        ycbcr = "-c" in command and command[command.index("-c") + 1].startswith("jpeg") and \
            ":r" not in command[command.index("-c") + 1] and picture.photometric == RGB
        if ycbcr and "separate" in command:
            return "refuse %s YCbCr in separate planes" % name
        write_pgm(os.path.join(folder, name + ".pgm"), picture.gray)
        return "accept %s %d" % (name, tolerance)

    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        manifest = [line for line in pool.map(make, jobs) if line is not None]
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
