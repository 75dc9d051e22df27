"""Pillow images to the library's input: 8-bit gray, 0 = black.

The rules, in integer arithmetic with every division truncating:
- colour: ITU-R BT.601 luma, gray = (299 R + 587 G + 114 B + 500) / 1000;
- alpha (an alpha band, or a transparent colour or palette entry): after the
  luma, composited onto white, gray' = (gray A + 255 (255 - A) + 127) / 255;
- palette: each index is replaced by its palette colour, then as colour;
- 16-bit gray (modes I;16, I;16L, I;16B, and mode I holding 0..65535, which
  is how Pillow opens 16-bit PNG): gray = (v 255 + 32767) / 65535;
- bilevel (mode 1): black 0, white 255.
A gray pixel passed through the colour rule keeps its value, so a gray page
stored as RGB or RGBA converts exactly like the gray page.
"""

import numpy as np

_SIXTEEN_BIT_MODES = ("I;16", "I;16L", "I;16B", "I;16N")
_COLOUR_MODES = ("RGB", "RGBA", "RGBX", "LA", "P", "PA")


def _has_alpha(image):
    return image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info or (
        image.mode == "P" and image.palette is not None and image.palette.mode == "RGBA"
    )


def _luma(rgb):
    """BT.601 luma of an (h, w, 3) array of 0..255 values in uint32."""
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    return ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)


def _over_white(gray, alpha):
    """Composites gray levels (uint32) with their alpha onto white."""
    return ((gray * alpha + 255 * (255 - alpha) + 127) // 255).astype(np.uint8)


def _scale_sixteen_bit(values):
    wide = values.astype(np.uint32)
    return ((wide * 255 + 32767) // 65535).astype(np.uint8)


def to_gray(image):
    """The 8-bit gray plane (2-D numpy.uint8, C order) that binarize()
    converts for the Pillow image `image`; raises TypeError for modes it
    does not take (CMYK, YCbCr, LAB, HSV, F): convert those first."""
    mode = image.mode
    if mode == "L" and "transparency" not in image.info:
        return np.array(image, dtype=np.uint8)
    if mode == "1":
        return np.array(image.convert("L"), dtype=np.uint8)
    if mode in _SIXTEEN_BIT_MODES:
        return _scale_sixteen_bit(np.asarray(image))
    if mode == "I":
        values = np.asarray(image)
        if values.size and (values.min() < 0 or values.max() > 65535):
            raise ValueError("a mode I image must hold 16-bit values (0..65535) to be read as gray")
        return _scale_sixteen_bit(values)
    if mode in _COLOUR_MODES or mode == "L":
        if _has_alpha(image):
            rgba = np.asarray(image.convert("RGBA")).astype(np.uint32)
            return _over_white(_luma(rgba[..., :3]).astype(np.uint32), rgba[..., 3])
        return _luma(np.asarray(image.convert("RGB")).astype(np.uint32))
    raise TypeError(
        "cannot read a Pillow image of mode %r as gray; convert it to 'L' or 'RGB' first" % mode
    )
