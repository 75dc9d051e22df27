"""Pillow images: the conversion to gray, and their pages converting
exactly as the gray page does."""

import io
import warnings

import numpy as np
import pytest
from PIL import Image

import tmwgr2mo
from support import c_convert


def _image(mode, pixels, **info):
    image = Image.new(mode, (len(pixels), 1))
    image.putdata(pixels)
    image.info.update(info)
    return image


def _palette_image(indices, palette, **info):
    image = Image.new("P", (len(indices), 1))
    image.putpalette(palette)
    image.putdata(indices)
    image.info.update(info)
    return image


# Hand-computed gray values. (0, 255, 51) and (230, 68, 51) are where Pillow's
# own convert("L") gives 156 and 114 instead; (0, 0, 51, 64) gives 192 if the
# channels were composited before the luma, as the command-line tool does not.
GRAY_CASES = [
    ("L", _image("L", [0, 1, 254, 255]), [0, 1, 254, 255]),
    ("1", _image("1", [0, 255]), [0, 255]),
    ("RGB", _image("RGB", [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 51), (230, 68, 51),
                           (9, 9, 9)]), [76, 150, 29, 155, 115, 9]),
    ("RGBA", _image("RGBA", [(0, 0, 0, 128), (0, 0, 0, 0), (200, 100, 50, 255),
                             (0, 255, 51, 128), (0, 0, 51, 64)]), [127, 255, 124, 205, 193]),
    ("LA", _image("LA", [(0, 128), (0, 0), (40, 255)]), [127, 255, 40]),
    ("RGB transparent colour", _image("RGB", [(1, 2, 3), (0, 0, 0)], transparency=(1, 2, 3)),
     [255, 0]),
    ("P", _palette_image([0, 1, 2], [255, 0, 0, 0, 0, 255, 0, 255, 51]), [76, 29, 155]),
    ("P transparent entry", _palette_image([0, 1, 2], [255, 0, 0, 0, 0, 255, 0, 255, 51],
                                           transparency=2), [76, 29, 255]),
    ("I;16", Image.fromarray(np.array([[0, 128, 129, 32767, 32768, 51400, 65535]], np.uint16)),
     [0, 0, 1, 127, 128, 200, 255]),
    ("I;16B", Image.frombytes("I;16B", (2, 1), bytes([0x80, 0x00, 0xFF, 0xFF])), [128, 255]),
    ("I", _image("I", [0, 129, 65535]), [0, 1, 255]),
]


@pytest.mark.parametrize("image, expected", [c[1:] for c in GRAY_CASES],
                         ids=[c[0] for c in GRAY_CASES])
def test_to_gray(image, expected):
    gray = tmwgr2mo.to_gray(image)
    assert gray.dtype == np.uint8 and gray.shape == (1, len(expected))
    assert gray[0].tolist() == expected


@pytest.mark.parametrize("image, error", [
    (Image.new("CMYK", (2, 2)), TypeError),
    (Image.new("F", (2, 2)), TypeError),
    (_image("I", [0, 65536]), ValueError),
    (_image("I", [-1, 0]), ValueError),
], ids=["CMYK", "F", "I above 16 bits", "I negative"])
def test_modes_it_refuses(image, error):
    with pytest.raises(error):
        tmwgr2mo.binarize(image, dpi=300)


def _round_trip(image, format="PNG", **options):
    stream = io.BytesIO()
    image.save(stream, format=format, **options)
    stream.seek(0)
    return Image.open(stream)


PAGE_MODES = [
    ("L", lambda page: Image.fromarray(page, "L")),
    ("RGB", lambda page: Image.fromarray(np.stack([page] * 3, axis=2), "RGB")),
    ("RGBA opaque", lambda page: Image.fromarray(
        np.dstack([page, page, page, np.full_like(page, 255)]), "RGBA")),
    ("P gray palette", lambda page: Image.fromarray(page, "L").convert("P")),
    ("I;16", lambda page: Image.fromarray(page.astype(np.uint16) * 257)),
    ("16-bit PNG", lambda page: _round_trip(Image.fromarray(page.astype(np.uint16) * 257))),
]


@pytest.mark.parametrize("make", [m[1] for m in PAGE_MODES], ids=[m[0] for m in PAGE_MODES])
def test_pages_convert_like_the_gray_page(make, crop_page):
    page = crop_page[:500]
    image = make(page)
    expected = c_convert(page, (300, 300))[1]
    packed = tmwgr2mo.binarize(image, dpi=300, output="packed")
    assert packed.data == expected


def _seen_resolution(image, dpi, monkeypatch):
    seen = []
    monkeypatch.setattr(tmwgr2mo._binarize, "_run",
                        lambda library, descriptor, options, output, *words: seen.append(
                            (descriptor.xResolution, descriptor.yResolution)))
    tmwgr2mo.binarize(image, dpi=dpi)
    return seen[0]


_SMALL = _image("L", [0, 255, 128, 7])


@pytest.mark.parametrize("image, dpi, expected", [
    (_image("L", [0, 255], dpi=(200, 150)), None, (200, 150)),
    (_image("L", [0, 255], dpi=(600, 0)), None, (600, 600)),
    (_image("L", [0, 255], dpi=(200, 200)), 400, (400, 400)),
    (_image("L", [0, 255], dpi=(200, 200)), (400, 100), (400, 100)),
    (_round_trip(_SMALL, "PNG", dpi=(300, 300)), None, (300, 300)),  # 299.9994 as stored
    (_round_trip(_SMALL, "TIFF", dpi=(200, 100)), None, (200, 100)),
    (_round_trip(_SMALL, "JPEG", dpi=(600, 600)), None, (600, 600)),
], ids=["stored", "no y", "given", "given pair", "PNG", "TIFF", "JPEG"])
def test_resolution_from_the_image(image, dpi, expected, monkeypatch):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert _seen_resolution(image, dpi, monkeypatch) == expected


@pytest.mark.parametrize("image", [
    _image("L", [0, 255]),
    _image("L", [0, 255], dpi=(0, 0)),
    _round_trip(_SMALL, "TIFF"),  # Pillow reports (1, 1) for it
    _round_trip(_SMALL, "PNG"),
    np.zeros((2, 2), np.uint8),
], ids=["no dpi", "zero dpi", "TIFF without resolution", "PNG without pHYs", "array"])
def test_missing_resolution_warns_and_uses_300(image, monkeypatch):
    with pytest.warns(tmwgr2mo.DpiWarning, match="300 dpi"):
        assert _seen_resolution(image, None, monkeypatch) == (300, 300)
