"""Mixed raster content layers (tmwclean.h, exported by the readers'
library libtmwscan): a page's pictures found and its layers made, as
gray2mono --mrc writes them into a PDF.
"""
import ctypes
from collections import namedtuple

import numpy as np

from . import _native
from ._binarize import OutOfMemoryError, _is_pil_image, _resolution, binarize, stored_dpi
from ._gray import _gray_of, to_gray

MrcLayers = namedtuple("MrcLayers", ["mask", "boxes", "background", "inks"])
MrcLayers.__doc__ = """The layers of a page.

mask: the page's 1-bit result (2-D numpy bool, True = black), as binarize()
    gives it; the PDF draws it without the pixels that the pictures carry.
boxes: the picture boxes in page pixels, a list of (left, top, right,
    bottom), right and bottom exclusive; empty when the page holds no
    picture (gray2mono --mrc then writes it as a plain 1-bit page).
background: the background image at `background_dpi`, covering the whole
    page (2-D uint8 for a gray page, (h, w, 3) uint8 for a colour one):
    inside the boxes the pictures, paper white elsewhere; None without boxes.
inks: (rgb, mask) pairs, the colours the mask's pixels are drawn in and the
    pixels of each (2-D numpy bool), black first; empty without boxes."""


class _Page(ctypes.Structure):
    _fields_ = [("gray", ctypes.c_void_p), ("rgb", ctypes.c_void_p), ("mono", ctypes.c_void_p),
                ("grayStride", ctypes.c_int32), ("rgbStride", ctypes.c_int32),
                ("monoStride", ctypes.c_int32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("xDpi", ctypes.c_int32), ("yDpi", ctypes.c_int32), ("reserved", ctypes.c_int32)]


class _Options(ctypes.Structure):
    _fields_ = [("backgroundDpi", ctypes.c_int32), ("reserved", ctypes.c_int32)]


class _Box(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("left", "top", "right", "bottom", "bgLeft", "bgTop", "bgRight", "bgBottom")]


class _Ink(ctypes.Structure):
    _fields_ = [("mask", ctypes.c_void_p), ("red", ctypes.c_uint8), ("green", ctypes.c_uint8),
                ("blue", ctypes.c_uint8), ("reserved", ctypes.c_uint8), ("pixels", ctypes.c_int32)]


MAX_INKS = 8


class _Layers(ctypes.Structure):
    _fields_ = [("boxes", ctypes.POINTER(_Box)), ("boxCount", ctypes.c_int32),
                ("bgWidth", ctypes.c_int32), ("bgHeight", ctypes.c_int32), ("bgChannels", ctypes.c_int32),
                ("bgStride", ctypes.c_int32), ("bgXDpi", ctypes.c_int32), ("bgYDpi", ctypes.c_int32),
                ("background", ctypes.c_void_p), ("maskStride", ctypes.c_int32),
                ("inkCount", ctypes.c_int32), ("inks", _Ink * MAX_INKS)]


def _functions(library):
    dll = library._dll
    make = dll.tmwclean_mrc_layers
    make.restype = ctypes.c_int32
    make.argtypes = [ctypes.POINTER(_Page), ctypes.POINTER(_Options), ctypes.POINTER(_Layers)]
    free = dll.tmwclean_mrc_free
    free.restype = None
    free.argtypes = [ctypes.POINTER(_Layers)]
    return make, free


def _bits(pointer, stride, width, height):
    rows = np.frombuffer(ctypes.string_at(pointer, stride * height), dtype=np.uint8).reshape(height, stride)
    return np.unpackbits(rows, axis=1, count=width).view(np.bool_)


def mrc_layers(image, dpi=None, background_dpi=None, density=0, region_mode=0):
    """Finds the pictures of one page and makes its mixed raster content
    layers, as gray2mono --mrc does.

    image: a 2-D numpy.uint8 array (gray), an (h, w, 3) numpy.uint8 array
        (RGB; the mask comes from its gray by the tool's luma rule), or a
        Pillow image (colour images keep their colour).
    dpi: the page's resolution, or an (x, y) pair; when None, a Pillow
        image's stored resolution, else 300 with a DpiWarning.
    background_dpi: the background's resolution (None: the tool's default,
        120 dpi; at most the page's).
    density, region_mode: as for binarize(), for the mask.

    Returns MrcLayers(mask, boxes, background, inks). Raises
    OutOfMemoryError when the library runs out of memory, ValueError for a
    page or resolution it refuses. Safe to call from many threads.
    """
    if _is_pil_image(image):
        if dpi is None:
            dpi = stored_dpi(image)
        if image.mode in ("RGB", "RGBA", "P", "CMYK", "YCbCr", "LAB", "HSV"):
            image = np.asarray(image.convert("RGB"))
        else:
            image = to_gray(image)
    array = np.asarray(image)
    if array.dtype != np.uint8 or array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] != 3):
        raise TypeError("expected a 2-D gray or (h, w, 3) RGB uint8 array, got %s %r"
                        % (array.dtype, array.shape))
    rgb = None
    if array.ndim == 3:
        rgb = np.ascontiguousarray(array)
        gray = _gray_of(rgb)
    else:
        gray = np.ascontiguousarray(array)
    packed = binarize(gray, dpi=dpi, density=density, region_mode=region_mode, output="packed")
    mono = np.frombuffer(packed.data, dtype=np.uint8)
    height, width = gray.shape
    x_dpi, y_dpi = _resolution(dpi)
    page = _Page(gray=gray.ctypes.data, rgb=rgb.ctypes.data if rgb is not None else None,
                 mono=mono.ctypes.data, grayStride=width, rgbStride=3 * width, monoStride=packed.stride,
                 width=width, height=height, xDpi=x_dpi, yDpi=y_dpi, reserved=0)
    options = _Options(backgroundDpi=0 if background_dpi is None else int(background_dpi), reserved=0)
    make, free = _functions(_native.scan_library())
    layers = _Layers()
    code = make(ctypes.byref(page), ctypes.byref(options), ctypes.byref(layers))
    try:
        if code == -1:
            raise OutOfMemoryError(code, "not enough memory for the page's pictures")
        if code != 0:
            raise ValueError("the page's pictures cannot be made at this size or resolution")
        boxes = [(b.left, b.top, b.right, b.bottom) for b in layers.boxes[:layers.boxCount]]
        background = None
        inks = []
        if layers.boxCount > 0:
            raw = np.frombuffer(ctypes.string_at(layers.background, layers.bgStride * layers.bgHeight),
                                dtype=np.uint8).copy()
            shape = (layers.bgHeight, layers.bgWidth) + ((3,) if layers.bgChannels == 3 else ())
            background = raw.reshape(shape)
            for ink in layers.inks[:layers.inkCount]:
                inks.append(((ink.red, ink.green, ink.blue),
                             _bits(ink.mask, layers.maskStride, width, height)))
    finally:
        free(ctypes.byref(layers))
    return MrcLayers(packed.to_array(), boxes, background, inks)
