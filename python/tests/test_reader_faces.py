"""open_scan against gray2mono on the files Pillow reads differently or not
at all, and on hostile ones: both read them with the same readers, so a file
gives the same bits and resolution, or the same reason, never another
exception and never a crash. (The table of every reader form is
test_three_faces.py.)"""

import io
import random
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import tmwgr2mo
from support import TOOL_VARIABLE, built_program, read_tiff_pages

TOOL = built_program(TOOL_VARIABLE)
needs_tool = pytest.mark.skipif(TOOL is None, reason="%s names the build's gray2mono" % TOOL_VARIABLE)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_bomb(width, height):
    """A PNG of `width` x `height` gray pixels whose data is four rows of
    at most 65536 bytes."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    rows = zlib.compress(b"\0" * (min(width, 65535) + 1) * 4, 9)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", rows)
            + png_chunk(b"IEND", b""))


@pytest.fixture(scope="module")
def gray():
    rng = np.random.default_rng(7)
    return rng.integers(0, 256, size=(60, 90), dtype=np.uint8)


def encoded(image, **options):
    stream = io.BytesIO()
    image.save(stream, **options)
    return stream.getvalue()


def readable_forms(gray):
    """Files Pillow reads other than the tool, or not at all."""
    rgb16 = np.stack([gray.astype(np.uint16) * 257 + 91, gray.astype(np.uint16) * 200,
                      65535 - gray.astype(np.uint16) * 3], axis=-1)
    planes = io.BytesIO()
    # Pillow cannot write 16-bit planes: the file is written by hand, one
    # strip per plane, big-endian.
    height, width = gray.shape
    data = b"".join(rgb16[..., c].astype(">u2").tobytes() for c in range(3))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, None), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 3, None), (277, 3, 1, 3), (278, 3, 1, height),
               (279, 4, 3, None), (282, 5, 1, None), (283, 5, 1, None), (284, 3, 1, 2),
               (296, 3, 1, 2)]
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    extras = {258: struct.pack(">HHH", 16, 16, 16), 282: struct.pack(">II", 240, 1),
              283: struct.pack(">II", 120, 1)}
    layout, at = {}, extra_at
    for tag in (258, 273, 279, 282, 283):
        layout[tag] = at
        at += 12 if tag in (273, 279) else len(extras[tag])
    data_at = at
    plane = width * height * 2
    extras[273] = struct.pack(">III", data_at, data_at + plane, data_at + 2 * plane)
    extras[279] = struct.pack(">III", plane, plane, plane)
    planes.write(b"MM\0\x2a" + struct.pack(">I", ifd_at) + struct.pack(">H", len(entries)))
    for tag, kind, count, value in entries:
        if value is None:
            planes.write(struct.pack(">HHII", tag, kind, count, layout[tag]))
        else:
            planes.write(struct.pack(">HHIHH", tag, kind, count, value, 0)
                         if kind == 3 else struct.pack(">HHII", tag, kind, count, value))
    planes.write(b"\0\0\0\0")
    for tag in (258, 273, 279, 282, 283):
        planes.write(extras[tag])
    planes.write(data)

    png16 = encoded(Image.fromarray(rgb16[..., 0]), format="PNG", dpi=(300, 300))
    alpha = np.where(gray > 128, 255, 40).astype(np.uint8)
    pam = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
           % (width, height) + np.stack([gray, alpha], axis=-1).tobytes())
    plain = ["P2", "# scanned 2019", "%d %d" % (width, height), "# maxval", "1000"]
    values = (gray.astype(np.int64) * 1000 // 255).ravel()
    plain += [" ".join(str(v) for v in values[i:i + 17]) + " # row %d" % i
              for i in range(0, values.size, 17)]
    palette = Image.fromarray(gray // 16, mode="P")
    palette.putpalette([v for i in range(16) for v in (i * 17, i * 17, i * 17)])
    return {
        "rgb16-planes.tif": planes.getvalue(),
        "gray16-no-dpi.png": encoded(Image.fromarray(rgb16[..., 2]), format="PNG"),
        "gray16.png": png16,
        "gray-alpha.pam": pam,
        "plain-comments.pgm": ("\n".join(plain) + "\n").encode(),
        "transparent.gif": encoded(palette, format="GIF", transparency=3),
    }


def hostile_forms(gray):
    png = encoded(Image.fromarray(gray), format="PNG")
    tiff = encoded(Image.fromarray(gray), format="TIFF", compression="tiff_lzw")
    cmyk = Image.merge("CMYK", [Image.fromarray(255 - gray), Image.fromarray(gray // 2),
                                Image.fromarray(gray // 3), Image.fromarray(gray // 4)])
    pgm = encoded(Image.fromarray(gray), format="PPM")
    forms = {
        "empty.png": b"",
        "notes.tif": b"just some notes\n",
        "scan.bmp": encoded(Image.fromarray(gray), format="BMP"),
        "truncated.png": png[:len(png) // 2],
        "bomb.png": png_bomb(60000, 60000),
        "short.pgm": pgm[:len(pgm) - 100],
        "wide.png": png_bomb(2**31 - 1, 1),
        "cmyk.jpg": encoded(cmyk, format="JPEG", quality=95, dpi=(200, 200)),
    }
    rng = random.Random(26)
    for n in range(24):
        mutant = bytearray(tiff if n % 2 == 0 else png)
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(8, 200 if n % 4 < 2 else len(mutant))
            mutant[at] = rng.randrange(256)
        forms["mutant%02d.%s" % (n, "tif" if n % 2 == 0 else "png")] = bytes(mutant)
    return forms


def tool_reading(path, folder):
    """(pages as the tool converts them, None) or (None, the tool's last
    line of error)."""
    out = folder / (path.name + ".out.tif")
    finished = subprocess.run([TOOL, "-q", "-f", "tiff", str(path), str(out)], capture_output=True,
                              text=True, timeout=60)
    if finished.returncode == 0:
        return read_tiff_pages(out), None
    assert finished.returncode == 1, finished.stderr
    return None, finished.stderr.strip().splitlines()[-1]


def package_reading(path):
    """(pages as the package converts them, None) or (None, its message
    worded as the tool's error line)."""
    try:
        with tmwgr2mo.open_scan(str(path)) as scan:
            return [(tmwgr2mo.binarize(page.gray, dpi=page.dpi or 300), page.dpi or (300, 300))
                    for page in scan], None
    except tmwgr2mo.UnsupportedFileError as error:
        return None, "gray2mono: %s" % error


def assert_same_reading(path, folder):
    by_tool, tool_error = tool_reading(path, folder)
    by_package, package_error = package_reading(path)
    assert package_error == tool_error, path.name
    if by_tool is None:
        return tool_error
    assert len(by_tool) == len(by_package), path.name
    for number, (tool_page, (black, dpi)) in enumerate(zip(by_tool, by_package)):
        assert np.array_equal(tool_page.black, black), (path.name, number)
        assert tool_page.dpi == tuple(float(v) for v in dpi), (path.name, number)
    return None


@needs_tool
def test_files_pillow_misreads_give_the_tools_bits_and_resolution(gray, tmp_path):
    for name, content in readable_forms(gray).items():
        path = tmp_path / name
        path.write_bytes(content)
        assert assert_same_reading(path, tmp_path) is None, name
    with tmwgr2mo.open_scan(str(tmp_path / "rgb16-planes.tif")) as scan:
        assert scan.page(0).dpi == (240, 120)
    with tmwgr2mo.open_scan(str(tmp_path / "plain-comments.pgm")) as scan:
        # 1000 levels rounded back: every 8-bit value returns.
        assert np.array_equal(scan.page(0).gray, gray)


REASONS = {
    "empty.png": "the file is empty",
    "notes.tif": "not a PNG, TIFF, JPEG, GIF or PNM file",
    "scan.bmp": "BMP images are not supported",
    "truncated.png": "PNG",
    "bomb.png": "",
    "short.pgm": "truncated",
    "cmyk.jpg": "CMYK JPEG is not supported",
}


@needs_tool
def test_hostile_files_give_the_tools_reason_and_no_other_exception(gray, tmp_path):
    refused = 0
    for name, content in hostile_forms(gray).items():
        path = tmp_path / name
        path.write_bytes(content)
        error = assert_same_reading(path, tmp_path)
        if name in REASONS:
            assert error is not None and REASONS[name] in error, (name, error)
        refused += error is not None
    assert refused >= 12


# Each refused file's kind, as the class of the exception it raises; all
# are UnsupportedFileError, as before the kinds.
KINDS = {
    "empty.png": tmwgr2mo.UnsupportedFileError,
    "notes.tif": tmwgr2mo.UnsupportedFileError,
    "scan.bmp": tmwgr2mo.UnsupportedFileError,
    "cmyk.jpg": tmwgr2mo.UnsupportedFileError,
    "truncated.png": tmwgr2mo.DamagedFileError,
    "short.pgm": tmwgr2mo.DamagedFileError,
    "bomb.png": tmwgr2mo.PageTooLargeError,
    "wide.png": tmwgr2mo.PageTooLargeError,
}


def test_each_refusal_raises_the_exception_of_its_kind(gray, tmp_path):
    forms = hostile_forms(gray)
    for name, kind in KINDS.items():
        path = tmp_path / name
        path.write_bytes(forms[name])
        with pytest.raises(tmwgr2mo.UnsupportedFileError) as raised:
            with tmwgr2mo.open_scan(str(path)) as scan:
                scan.page(0)
        assert type(raised.value) is kind, (name, raised.value)
        assert isinstance(raised.value, ValueError) and raised.value.path == str(path)


def test_a_file_that_cannot_be_opened_raises_the_systems_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        tmwgr2mo.open_scan(str(tmp_path / "missing.png"))
    with pytest.raises(IsADirectoryError):
        tmwgr2mo.open_scan(str(tmp_path))


def test_limits_are_the_tools_options(gray, tmp_path):
    path = tmp_path / "page.png"
    path.write_bytes(encoded(Image.fromarray(gray), format="PNG"))
    with pytest.raises(tmwgr2mo.PageTooLargeError, match="pixels"):
        with tmwgr2mo.open_scan(str(path), max_pixels=100) as scan:
            scan.page(0)
    with pytest.raises(tmwgr2mo.PageTooLargeError, match="--max-memory"):
        with tmwgr2mo.open_scan(str(path), max_memory=100) as scan:
            scan.page(0)
    with tmwgr2mo.open_scan(str(path), max_pixels=gray.size) as scan:
        assert np.array_equal(scan.page(0).gray, gray)


def test_the_formats_are_named_by_the_readers():
    assert tmwgr2mo.detect_format(b"P7\nWIDTH") == "PNM"
    assert tmwgr2mo.detect_format(b"GIF89a") == "GIF"
    assert tmwgr2mo.detect_format(b"BM") is None
    assert tmwgr2mo.scan_library_path().endswith(tmwgr2mo._native.SCAN_LIBRARY_NAME)
