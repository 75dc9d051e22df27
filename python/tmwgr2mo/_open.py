"""open_scan(): a page scan file read the way the gray2mono tool reads it.

- The format comes from the first bytes (PNG, TIFF, JPEG, GIF, PNM with
  PAM), never from the name; anything else is refused with the tool's
  message.
- Every page of a TIFF; one page of the other formats.
- Gray as the tool makes it (to_gray's rules; PNM and PAM samples of any
  maxval rounded to 8 bits; of a GIF the first image's own rectangle, its
  transparent index white).
- The resolution from the file's own fields: TIFF XResolution/YResolution
  with ResolutionUnit (inch or centimetre), PNG pHYs in pixels per metre,
  JPEG JFIF density (dots per inch or per centimetre), else the JPEG EXIF
  resolution; rounded to whole dots per inch; a unit of none or a value
  outside 1..1000000 dpi is no resolution, and one stated direction stands
  for both. Without one, Page.dpi is None and binarize() falls back to
  300 dpi with a DpiWarning, as the tool does.
- The JPEG EXIF orientation applied, a quarter turn swapping the two
  resolutions (TIFF and PNG orientation fields are not applied).
"""

import math
import re
import struct
import warnings
from typing import NamedTuple, Optional, Tuple

import numpy as np

from ._gray import to_gray

MAX_DPI = 1000000
_INCHES_PER_CENTIMETRE = 1.0 / 2.54
_INCHES_PER_METRE = 1.0 / 0.0254
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_SIXTEEN_BIT_GRAY = ("I", "I;16", "I;16B", "I;16L", "I;16N")


class UnsupportedFileError(ValueError):
    """The file is not one the tool reads (its first bytes name no
    supported format), or its content cannot be read as a page. `path`,
    `page` (from 1, or None) and `reason` are its parts."""

    def __init__(self, reason, path=None, page=None):
        where = "".join(part for part in (
            "%s: " % path if path is not None else "",
            "page %d: " % page if page is not None else ""))
        super().__init__(where + reason)
        self.reason = reason
        self.path = path
        self.page = page


class PrecisionWarning(UserWarning):
    """Pillow reads 16-bit colour samples as their high byte; the tool
    rounds them to 8 bits, so a page may differ from the tool's by one gray
    level where the low byte is not the high byte repeated."""


class Page(NamedTuple):
    """One page: `gray` a 2-D numpy.uint8 array (0 = black), `dpi` the
    (x, y) resolution the file states, or None, and `index` from 0."""

    gray: np.ndarray
    dpi: Optional[Tuple[int, int]]
    index: int


def detect_format(head):
    """'PNG', 'TIFF', 'JPEG', 'GIF', 'PNM' or None for the first bytes of a
    file, by the tool's rules."""
    if head[:8] == _PNG_SIGNATURE:
        return "PNG"
    if len(head) >= 4 and (head[:2] == b"II" and head[2] in (42, 43) and head[3] == 0
                           or head[:2] == b"MM" and head[2] == 0 and head[3] in (42, 43)):
        return "TIFF"
    if head[:3] == b"\xff\xd8\xff":
        return "JPEG"
    if len(head) >= 2 and head[0:1] == b"P" and b"1" <= head[1:2] <= b"7":
        return "PNM"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "GIF"
    return None


def dots_per_inch(dots, unit_inches):
    """A resolution in dots per `unit_inches` inches rounded to whole dots
    per inch (halves away from zero); 0 when it is not finite or lies
    outside 1..1000000 dpi."""
    try:
        value = float(dots)
    except (TypeError, ValueError, OverflowError, ZeroDivisionError):
        return 0
    if not math.isfinite(value) or unit_inches <= 0:
        return 0
    scaled = value / unit_inches
    rounded = math.floor(scaled + 0.5) if scaled >= 0 else math.ceil(scaled - 0.5)
    return int(rounded) if 1 <= rounded <= MAX_DPI else 0


def complete_resolution(x, y):
    """(x, y) with an unstated direction (0) taken from the other; None
    when neither is stated."""
    x, y = x or y, y or x
    return (x, y) if x else None


# ---- PNM, read here: Pillow's rounding of other maxvals is not the tool's ----

_PAM_TYPES = {"GRAYSCALE": 1, "GRAYSCALE_ALPHA": 2, "RGB": 3, "RGB_ALPHA": 4,
              "BLACKANDWHITE": 1, "BLACKANDWHITE_ALPHA": 2}


def _pam_header(data):
    """(width, height, depth, maxval, offset of the samples) of a P7 file."""
    fields, tuple_type, at = {}, None, 2
    while True:
        end = data.find(b"\n", at)
        if end < 0:
            raise UnsupportedFileError("PAM header is truncated")
        line = data[at:end].decode("ascii", "replace").strip()
        at = end + 1
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word == "ENDHDR":
            break
        if word == "TUPLTYPE":
            tuple_type = rest.strip()
        elif word in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL") and rest.strip().isdigit():
            fields[word] = int(rest)
        else:
            raise UnsupportedFileError("PAM header holds an unknown field '%s'" % word[:20])
    if len(fields) < 4:
        raise UnsupportedFileError("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL")
    depth = fields["DEPTH"]
    if not 1 <= depth <= 4 or tuple_type is not None and _PAM_TYPES.get(tuple_type) != depth:
        raise UnsupportedFileError(
            "PAM with %d channels%s is not supported (gray or RGB, with or without alpha)"
            % (depth, "" if tuple_type is None else " of tuple type " + tuple_type[:30]))
    return fields["WIDTH"], fields["HEIGHT"], depth, fields["MAXVAL"], at


_PNM_SPACE = b" \t\n\r\v\f"
_PNM_COMMENT = re.compile(rb"#[^\n\r]*")


def _skip_to_token(data, at):
    """The offset of the next byte that is neither whitespace nor part of a
    comment (# to the end of the line)."""
    while at < len(data):
        if data[at] == 0x23:
            match = _PNM_COMMENT.match(data, at)
            at = match.end()
        elif data[at] in _PNM_SPACE:
            at += 1
        else:
            break
    return at


def _plain_samples(raster, kind, count, maxval):
    """The first `count` samples of a plain raster, read as the tool reads
    them: whitespace and comments between samples, PBM digits 0 and 1 that
    may touch, any other byte among them refused; what follows the last
    sample is not read."""
    text = _PNM_COMMENT.sub(b" ", raster)
    # One token per PBM digit, per decimal number otherwise, and per byte of
    # anything else, which is refused when it is reached.
    tokens = re.findall(rb"\S" if kind == 1 else rb"[0-9]+|[^0-9 \t\n\r\v\f]", text)
    if len(tokens) < count:
        raise UnsupportedFileError("PNM: file is truncated")
    tokens = tokens[:count]
    digits = b"01" if kind == 1 else b"0123456789"
    if any(token[0] not in digits for token in tokens):
        raise UnsupportedFileError("PNM raster holds an invalid character")
    return np.array([int(token) for token in tokens], dtype=np.int64)


def _pnm_page(data):
    kind = data[1] - ord("0")
    if kind == 7:
        return _pam_page(data)
    at, fields = 2, []
    wanted = 2 if kind in (1, 4) else 3
    while len(fields) < wanted:
        at = _skip_to_token(data, at)
        start = at
        while at < len(data) and 0x30 <= data[at] <= 0x39:
            at += 1
        # Each header number ends in one whitespace byte, as the tool reads it.
        if start == at or at >= len(data) or data[at] not in _PNM_SPACE:
            raise UnsupportedFileError("PNM: bad header")
        fields.append(int(data[start:at]))
    width, height = fields[:2]
    maxval = fields[2] if wanted == 3 else 1
    if not 1 <= maxval <= 65535:
        raise UnsupportedFileError("PNM maxval %d is outside 1..65535" % maxval)
    if width < 1 or height < 1:
        raise UnsupportedFileError("PNM: no pixels")
    channels = 3 if kind in (3, 6) else 1
    count = width * height * channels
    if kind in (1, 2, 3):
        samples = _plain_samples(data[at:], kind, count, maxval)
    elif kind == 4:
        row_bytes = (width + 7) // 8
        raw = np.frombuffer(data, np.uint8, count=row_bytes * height, offset=at + 1) \
            if len(data) >= at + 1 + row_bytes * height else None
        if raw is None:
            raise UnsupportedFileError("PNM: file is truncated")
        samples = np.unpackbits(raw.reshape(height, row_bytes), axis=1)[:, :width].astype(np.int64)
    else:
        size = 2 if maxval > 255 else 1
        if len(data) < at + 1 + count * size:
            raise UnsupportedFileError("PNM: file is truncated")
        samples = np.frombuffer(data, ">u2" if size == 2 else np.uint8, count=count,
                                offset=at + 1).astype(np.int64)
    if kind in (1, 4):
        gray = np.where(samples.reshape(height, width) != 0, 0, 255)
    else:
        if samples.size and samples.max() > maxval:
            raise UnsupportedFileError("PNM: a sample exceeds maxval %d" % maxval)
        scaled = (samples * 255 + maxval // 2) // maxval
        if channels == 3:
            rgb = scaled.reshape(height, width, 3)
            gray = (299 * rgb[..., 0] + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500) // 1000
        else:
            gray = scaled.reshape(height, width)
    return np.ascontiguousarray(gray, dtype=np.uint8)


def _pam_page(data):
    width, height, depth, maxval, at = _pam_header(data)
    if not 1 <= maxval <= 65535:
        raise UnsupportedFileError("PNM maxval %d is outside 1..65535" % maxval)
    if width < 1 or height < 1:
        raise UnsupportedFileError("PNM: no pixels")
    size = 2 if maxval > 255 else 1
    count = width * height * depth
    if len(data) < at + count * size:
        raise UnsupportedFileError("PNM: file is truncated")
    samples = np.frombuffer(data, ">u2" if size == 2 else np.uint8, count=count,
                            offset=at).astype(np.int64)
    if samples.size and samples.max() > maxval:
        raise UnsupportedFileError("PNM: a sample exceeds maxval %d" % maxval)
    scaled = ((samples * 255 + maxval // 2) // maxval).reshape(height, width, depth)
    colours = 3 if depth >= 3 else 1
    if colours == 3:
        gray = (299 * scaled[..., 0] + 587 * scaled[..., 1] + 114 * scaled[..., 2] + 500) // 1000
    else:
        gray = scaled[..., 0]
    if depth in (2, 4):
        alpha = scaled[..., colours]
        gray = (gray * alpha + 255 * (255 - alpha) + 127) // 255
    return np.ascontiguousarray(gray, dtype=np.uint8)


def _gif_page(image, extent):
    """The first image of a GIF, its own rectangle `extent` without the
    screen around it; a transparent index is white."""
    gray = to_gray(image)
    left, top, right, bottom = extent
    return np.ascontiguousarray(gray[top:bottom, left:right])


# ---- resolution fields ----

def _png_header(path):
    """(bit depth, colour type, pHYs (x, y, unit) or None) from the chunks
    before the image data."""
    depth = colour = None
    phys = None
    with open(path, "rb") as stream:
        stream.read(8)
        while True:
            head = stream.read(8)
            if len(head) < 8:
                break
            length, kind = struct.unpack(">I4s", head)
            if kind == b"IHDR":
                body = stream.read(length)
                depth, colour = body[8], body[9]
                stream.seek(4, 1)
            elif kind == b"pHYs" and length == 9:
                phys = struct.unpack(">IIB", stream.read(9))
                stream.seek(4, 1)
            elif kind in (b"IDAT", b"IEND"):
                break
            else:
                stream.seek(length + 4, 1)
    return depth, colour, phys


def _png_dpi(phys):
    if phys is None or phys[2] != 1:
        return None
    return complete_resolution(dots_per_inch(phys[0], _INCHES_PER_METRE),
                               dots_per_inch(phys[1], _INCHES_PER_METRE))


def _tiff_dpi(tags):
    unit = tags.get(296, 2)
    if unit not in (2, 3):
        return None
    inches = 1.0 if unit == 2 else _INCHES_PER_CENTIMETRE

    def one(tag):
        value = tags.get(tag)
        if value is None:
            return 0
        try:
            # libtiff hands the tool the rational as a float.
            return dots_per_inch(float(np.float32(float(value))), inches)
        except (TypeError, ValueError, OverflowError, ZeroDivisionError):
            return 0

    return complete_resolution(one(282), one(283))


def _jpeg_dpi_and_orientation(image):
    x = y = 0
    unit = image.info.get("jfif_unit")
    if "jfif" in image.info and unit in (1, 2):
        inches = 1.0 if unit == 1 else _INCHES_PER_CENTIMETRE
        density = image.info.get("jfif_density", (0, 0))
        x, y = dots_per_inch(density[0], inches), dots_per_inch(density[1], inches)
    orientation = 1
    if "exif" in image.info:
        exif = image.getexif()
        value = exif.get(0x0112)
        if isinstance(value, int) and 1 <= value <= 8:
            orientation = value
        exif_unit = exif.get(296)
        if x == 0 and y == 0 and exif_unit in (2, 3):
            inches = 1.0 if exif_unit == 2 else _INCHES_PER_CENTIMETRE
            x, y = dots_per_inch(exif.get(282, 0), inches), dots_per_inch(exif.get(283, 0), inches)
    return complete_resolution(x, y), orientation


def apply_orientation(gray, dpi, orientation):
    """The page as EXIF orientation 2..8 prescribes it to be shown; a
    quarter turn (5..8) swaps the two resolutions."""
    turned = {
        2: lambda a: a[:, ::-1],
        3: lambda a: a[::-1, ::-1],
        4: lambda a: a[::-1, :],
        5: lambda a: a.T,
        6: lambda a: a.T[:, ::-1],
        7: lambda a: a.T[::-1, ::-1],
        8: lambda a: a.T[::-1, :],
    }.get(orientation)
    if turned is None:
        return gray, dpi
    if orientation >= 5 and dpi is not None:
        dpi = (dpi[1], dpi[0])
    return np.ascontiguousarray(turned(gray)), dpi


class ScanFile:
    """An open page scan: `format`, `page_count`, page(index) and iteration
    over its pages. Close it, or use it in a with block."""

    def __init__(self, path, apply_orientation=True):
        self.path = path
        self._orientation = apply_orientation
        self._image = None
        self._pnm = None
        with open(path, "rb") as stream:
            head = stream.read(8)
        self.format = detect_format(head)
        if self.format is None:
            reason = "not a PNG, TIFF, JPEG, GIF or PNM file"
            if not head:
                reason = "the file is empty"
            elif head[:2] == b"BM":
                reason = ("BMP images are not supported: convert the file to PNG or PNM first "
                          "(for example with bmptopnm from netpbm)")
            raise UnsupportedFileError(reason, path)
        if self.format == "PNM":
            with open(path, "rb") as stream:
                self._pnm = stream.read()
            self.page_count = 1
            return
        from PIL import Image

        self._png = _png_header(path) if self.format == "PNG" else None
        self._image = Image.open(path, formats=[self.format])
        self.page_count = getattr(self._image, "n_frames", 1) if self.format == "TIFF" else 1
        # Before the first load: the first image's rectangle on the screen.
        self._gif_extent = (self._image.tile[0][1] if self.format == "GIF" and self._image.tile
                            else (0, 0) + self._image.size)

    def page(self, index):
        """Page `index` (from 0) as a Page."""
        if not 0 <= index < self.page_count:
            raise IndexError("%s: page %d does not exist" % (self.path, index + 1))
        if self._pnm is not None:
            try:
                return Page(_pnm_page(self._pnm), None, index)
            except UnsupportedFileError as error:
                raise UnsupportedFileError(error.reason, self.path) from None
        image = self._image
        image.seek(index)
        if self.format == "PNG":
            depth, colour, phys = self._png
            sixteen = depth == 16
            if sixteen and colour != 0:
                self._warn_precision()
            return Page(to_gray(image, sixteen_bit=sixteen), _png_dpi(phys), index)
        if self.format == "TIFF":
            return Page(self._tiff_gray(image, index), _tiff_dpi(image.tag_v2), index)
        if self.format == "GIF":
            return Page(_gif_page(image, self._gif_extent), None, index)
        dpi, orientation = _jpeg_dpi_and_orientation(image)
        gray = to_gray(image)
        if self._orientation:
            gray, dpi = apply_orientation(gray, dpi, orientation)
        return Page(gray, dpi, index)

    def page_dpi(self, index):
        """The resolution page(index).dpi gives, read from the file's fields
        alone, without decoding the pixels."""
        if not 0 <= index < self.page_count:
            raise IndexError("%s: page %d does not exist" % (self.path, index + 1))
        if self._pnm is not None or self.format == "GIF":
            return None
        if self.format == "PNG":
            return _png_dpi(self._png[2])
        self._image.seek(index)
        if self.format == "TIFF":
            return _tiff_dpi(self._image.tag_v2)
        dpi, orientation = _jpeg_dpi_and_orientation(self._image)
        if self._orientation and orientation >= 5 and dpi is not None:
            dpi = (dpi[1], dpi[0])
        return dpi

    def _tiff_gray(self, image, index):
        tags = image.tag_v2
        bits = tags.get(258, (1,))
        sixteen = max(bits if isinstance(bits, tuple) else (bits,)) == 16
        if not sixteen:
            return to_gray(image)
        if image.mode in _SIXTEEN_BIT_GRAY:
            gray = to_gray(image, sixteen_bit=True)
            # Pillow leaves 16-bit MinIsWhite samples as stored; 255 - v of
            # the rounded value equals the rounding of 65535 - v.
            return 255 - gray if tags.get(262) == 0 else gray
        if tags.get(284, 1) == 2:
            raise UnsupportedFileError(
                "16-bit colour TIFF with separate planes, which Pillow misreads; "
                "convert it with gray2mono or to 8 bits", self.path, index + 1)
        self._warn_precision()
        return to_gray(image)

    def _warn_precision(self):
        warnings.warn("%s: 16-bit colour samples are read as their high byte by Pillow; "
                      "gray2mono rounds them and may differ by one level" % self.path,
                      PrecisionWarning, stacklevel=3)

    def __len__(self):
        return self.page_count

    def __iter__(self):
        for index in range(self.page_count):
            yield self.page(index)

    def close(self):
        if self._image is not None:
            self._image.close()
            self._image = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_scan(path, apply_orientation=True):
    """Opens a page scan the way gray2mono does (see the module's
    documentation): a ScanFile whose pages give the tool's gray pixels and
    resolution. Raises UnsupportedFileError (a ValueError) for a file the
    tool does not read, OSError when it cannot be opened."""
    return ScanFile(path, apply_orientation)
