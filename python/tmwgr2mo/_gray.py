"""Pillow images to the library's input: 8-bit gray, 0 = black.

The rules, in integer arithmetic with every division truncating (colour
and alpha through the readers' library, tmwscan_gray_from_rgb, so that the
rule is the tool's own):
- colour: ITU-R BT.601 luma, gray = (299 R + 587 G + 114 B + 500) / 1000;
- alpha (an alpha band, or a transparent colour or palette entry): after the
  luma, composited onto white, gray' = (gray A + 255 (255 - A) + 127) / 255;
- palette: each index is replaced by its palette colour, then as colour;
- 16-bit gray (modes I;16, I;16L, I;16B, and mode I holding 0..65535, which
  is how Pillow opens 16-bit PNG): gray = (v 255 + 32767) / 65535; when
  every sample is 0..255 the caller says whether they are 8 or 16-bit;
- bilevel (mode 1): black 0, white 255.
A gray pixel passed through the colour rule keeps its value, so a gray page
stored as RGB or RGBA converts exactly like the gray page.
"""

import numpy as np

from . import _native

_SIXTEEN_BIT_MODES = ("I;16", "I;16L", "I;16B", "I;16N")
_COLOUR_MODES = ("RGB", "RGBA", "RGBX", "LA", "P", "PA")


def _has_alpha(image):
    return image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info or (
        image.mode == "P" and image.palette is not None and image.palette.mode == "RGBA"
    )


def _gray_of(samples):
    """Gray of an (h, w, 3) RGB or (h, w, 4) RGBA array of 8-bit samples, by
    the readers' rule: BT.601 luma, then alpha composited onto white."""
    samples = np.ascontiguousarray(samples, dtype=np.uint8)
    height, width, channels = samples.shape
    gray = np.empty((height, width), np.uint8)
    status = _native.scan_library().gray_from_rgb(samples.ctypes.data, height * width, channels,
                                                  gray.ctypes.data)
    if status != _native.SCAN_OK:
        raise ValueError("cannot take gray of %d samples a pixel" % channels)
    return gray


def _scale_sixteen_bit(values):
    wide = values.astype(np.uint32)
    return ((wide * 255 + 32767) // 65535).astype(np.uint8)


_AMBIGUOUS = (
    "a mode %s image whose samples all lie in 0..255 may be an 8-bit page (as "
    "Image.convert('I') makes) or a very dark 16-bit one; say which: "
    "to_gray(image, sixteen_bit=False) or image.convert('L') for 8-bit, "
    "to_gray(image, sixteen_bit=True) for 16-bit")


def _wide_gray(image, values, sixteen_bit):
    """Mode I and I;16 samples to 8-bit gray; `sixteen_bit` None decides
    from the samples and refuses what they leave open."""
    if values.size and (values.min() < 0 or values.max() > 65535):
        raise ValueError("a mode %s image must hold 16-bit values (0..65535) to be read as gray"
                         % image.mode)
    if sixteen_bit is None:
        if values.size and values.max() <= 255:
            raise ValueError(_AMBIGUOUS % image.mode)
        sixteen_bit = True
    if sixteen_bit:
        return _scale_sixteen_bit(values)
    if values.size and values.max() > 255:
        raise ValueError("sixteen_bit=False, but the mode %s image holds samples above 255"
                         % image.mode)
    return values.astype(np.uint8)


def to_gray(image, sixteen_bit=None):
    """The 8-bit gray plane (2-D numpy.uint8, C order) that binarize()
    converts for the Pillow image `image`; raises TypeError for modes it
    does not take (CMYK, YCbCr, LAB, HSV, F): convert those first.

    sixteen_bit: for modes I and I;16 only, whether the samples are 16-bit
    (scaled to 8 bits) or 8-bit (taken as they are). None decides from the
    samples: any above 255 makes them 16-bit; when all lie in 0..255 the
    image is ambiguous and ValueError says how to choose."""
    mode = image.mode
    if mode == "L" and "transparency" not in image.info:
        return np.array(image, dtype=np.uint8)
    if mode == "1":
        return np.array(image.convert("L"), dtype=np.uint8)
    if mode in _SIXTEEN_BIT_MODES or mode == "I":
        return _wide_gray(image, np.asarray(image), sixteen_bit)
    if mode in _COLOUR_MODES or mode == "L":
        if _has_alpha(image):
            return _gray_of(np.asarray(image.convert("RGBA")))
        return _gray_of(np.asarray(image.convert("RGB")))
    raise TypeError(
        "cannot read a Pillow image of mode %r as gray; convert it to 'L' or 'RGB' first" % mode
    )
