"""binarize(): one page through Tmw_gray2mono, and its errors."""

import ctypes
import numbers
import operator
import warnings
from typing import NamedTuple, Tuple

import numpy as np

from . import _native
from ._gray import to_gray
from ._open import MAX_DPI, complete_resolution, dots_per_inch

DEFAULT_DPI = 300
_OUTPUTS = ("array", "packed", "pil")


class Tmwgr2moError(Exception):
    """A conversion the library refused; `code` is its return code."""

    def __init__(self, code, message):
        super().__init__("%s (code %d)" % (message, code))
        self.code = code


class InvalidInputError(Tmwgr2moError, ValueError):
    """Code -3: the library refused the input."""


class OutOfMemoryError(Tmwgr2moError, MemoryError):
    """Code -1: the library could not allocate a working buffer."""


class DpiWarning(UserWarning):
    """No resolution was given or stored with the image; 300 dpi was used."""


class PackedRaster(NamedTuple):
    """The library's result as published: `height` rows of `stride` bytes,
    pixel x of a row at bit 0x80 >> (x % 8) of byte x // 8, 1 = black,
    padding bits 0."""

    data: bytes
    width: int
    height: int
    stride: int
    dpi: Tuple[int, int]

    def to_array(self):
        """The raster as a 2-D numpy bool array, True = black."""
        rows = np.frombuffer(self.data, dtype=np.uint8).reshape(self.height, self.stride)
        return np.unpackbits(rows, axis=1, count=self.width).view(np.bool_)

    def to_pil(self):
        """The raster as a Pillow mode '1' image with info['dpi']."""
        from PIL import Image

        # Pillow's mode 1 keeps 1 = white; the inverting raw mode reads 1 = black.
        image = Image.frombytes("1", (self.width, self.height), self.data, "raw", "1;I",
                                self.stride, 1)
        image.info["dpi"] = self.dpi
        return image


# The longest side the region stage takes; longer pages need region mode -1.
REGION_STAGE_MAX_SIDE = 32767


def _refusal_words(code, info, options, region_mode_name=None):
    """The conversion library's own words for refusal `code` (from the
    readers' library, which every face asks), naming `region_mode_name` as
    the way to set the region mode (None: "region mode"), or None without
    the library."""
    if info is None or options is None:
        return None
    try:
        return _native.scan_library().conversion_refusal(code, info, options, region_mode_name)
    except (_native.LibraryNotFoundError, AttributeError):
        return None


def _error_for(code, info=None, options=None, region_mode_name=None):
    words = _refusal_words(code, info, options, region_mode_name)
    if code == _native.ERROR_INVALID_INPUT:
        return InvalidInputError(
            code, "Tmw_gray2mono refused the input: %s" % (words or "the conversion library refused it"))
    if code == _native.ERROR_NO_MEMORY:
        return OutOfMemoryError(code, "Tmw_gray2mono could not allocate a working buffer")
    return Tmwgr2moError(code, "Tmw_gray2mono failed with an unknown code")


def _int32(value, name):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be an integer, not a boolean" % name)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None
    if not _native.INT32_MIN <= number <= _native.INT32_MAX:
        raise ValueError("%s must fit in a signed 32-bit integer, got %d" % (name, number))
    return number


_TIFF_X_RESOLUTION = 282


def stored_dpi(image):
    """The (x, y) resolution a Pillow image carries in info['dpi'], rounded to
    whole dots per inch (PNG stores dots per metre, so 300 dpi reads as
    299.9994), or None when it has no usable one: none stored, or a TIFF
    without an XResolution tag, for which Pillow reports (1, 1). As in the
    tool, a direction outside 1..1000000 dpi counts as unstated and takes
    the other's value. open_scan() reads the file's own fields instead, as
    the tool does (Pillow drops JFIF densities in dots per centimetre)."""
    tags = getattr(image, "tag_v2", None)
    if tags is not None and _TIFF_X_RESOLUTION not in tags:
        return None
    stored = image.info.get("dpi")
    if isinstance(stored, numbers.Real):
        stored = (stored, stored)
    try:
        x, y = (dots_per_inch(v, 1.0) for v in stored)
    except (TypeError, ValueError):
        return None
    return complete_resolution(x, y)


def _resolution(dpi):
    if dpi is None:
        # Warned at the caller of binarize() (or binarize_for()).
        warnings.warn("no resolution given or stored with the image; converting at %d dpi"
                      % DEFAULT_DPI, DpiWarning, stacklevel=4)
        return DEFAULT_DPI, DEFAULT_DPI
    if isinstance(dpi, (tuple, list)):
        if len(dpi) != 2:
            raise ValueError("dpi must be one number or an (x, y) pair")
        return _dpi(dpi[0]), _dpi(dpi[1])
    x = _dpi(dpi)
    return x, x


def _dpi(value):
    """One resolution, in the tool's range 1..1000000 dots per inch."""
    number = _int32(value, "dpi")
    if not 1 <= number <= MAX_DPI:
        raise ValueError("dpi must be 1..%d dots per inch, got %d" % (MAX_DPI, number))
    return number


def _gray_array(image):
    array = np.asarray(image)
    if array.dtype != np.uint8:
        raise TypeError("image must be a numpy.uint8 array or a Pillow image, got dtype %s"
                        % array.dtype)
    if array.ndim != 2:
        raise ValueError("image must be a 2-D gray array, got shape %s" % (array.shape,))
    if array.size == 0:
        raise ValueError("image has no pixels (shape %s)" % (array.shape,))
    if max(array.shape) > _native.INT32_MAX:
        raise ValueError("image of shape %s is too large for the library" % (array.shape,))
    return array


def _crop(array, rect):
    """The part of `array` inside the inclusive rectangle (left, top, right,
    bottom), as a view."""
    if rect is None:
        return array
    height, width = array.shape
    try:
        left, top, right, bottom = (operator.index(v) for v in rect)
    except (TypeError, ValueError):
        raise TypeError("rect must be four integers (left, top, right, bottom)") from None
    if not (0 <= left <= right < width and 0 <= top <= bottom < height):
        raise ValueError("rect %s is not an inclusive rectangle inside the %d x %d image"
                         % ((left, top, right, bottom), width, height))
    return array[top:bottom + 1, left:right + 1]


def _describable(view):
    """Whether the library can read `view` in place: bytes of a row next to
    each other, rows a whole positive stride apart that fits in 32 bits."""
    row_step, column_step = view.strides
    return column_step == 1 and view.shape[1] <= row_step <= _native.INT32_MAX


def _describe(view, x_dpi, y_dpi):
    height, width = view.shape
    stride = view.strides[0]
    return _native.ImageInfo(
        data=view.ctypes.data, bitsPerPixel=8, width=width, height=height, stride=stride,
        dataSize=min((height - 1) * stride + width, _native.INT32_MAX),
        xResolution=x_dpi, yResolution=y_dpi, left=0, top=0, right=width - 1,
        bottom=height - 1)


_CONVERTERS = {
    "array": PackedRaster.to_array,
    "packed": lambda packed: packed,
    "pil": PackedRaster.to_pil,
}


def _run(library, info, options, output, region_mode_name):
    result = _native.ImageInfo()
    try:
        code = library.convert(ctypes.byref(info), ctypes.byref(options), ctypes.byref(result))
        if code != _native.OK:
            raise _error_for(code, info, options, region_mode_name)
        packed = PackedRaster(ctypes.string_at(result.data, result.dataSize), result.width,
                              result.height, result.stride,
                              (result.xResolution, result.yResolution))
        return _CONVERTERS[output](packed)
    finally:
        # A failed call leaves `data` as it was (null here), which the free
        # function ignores; after success this is the one release.
        library.free(None, None, ctypes.byref(result))


def _is_pil_image(image):
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(image, Image.Image)


def binarize(image, dpi=None, density=0, region_mode=0, rect=None, output="array"):
    """Converts one gray page to black and white.

    image: a 2-D numpy.uint8 array (0 = black, 255 = white) or a Pillow image
        (converted to gray as to_gray() documents).
    dpi: horizontal resolution in dots per inch, or an (x, y) pair, each
        1..1000000 as the tool takes them. When None, a Pillow image's
        stored resolution (stored_dpi()) is used; without one, 300 with a
        DpiWarning. The x resolution sets the size rules of the region
        stage.
    density: -5..5 (values beyond act as the nearest end); higher is blacker.
    region_mode: -1 whole-image threshold only; 0 (the default, as in the
        tool) region stage with small components treated as medium; any
        other value the full region stage.
    rect: inclusive (left, top, right, bottom) to convert; the whole image
        when None. The result covers exactly this rectangle.
    output: 'array' (2-D numpy bool, True = black), 'packed' (PackedRaster of
        the library's bytes) or 'pil' (Pillow mode '1' image carrying dpi).

    Raises InvalidInputError (a ValueError, code -3) or OutOfMemoryError (a
    MemoryError, code -1) when the library refuses; TypeError (booleans
    included) or ValueError (a dpi outside 1..1000000) for arguments the
    tool would refuse or the library cannot be given. Safe to call from
    many threads.
    """
    return _binarize(image, dpi, density, region_mode, rect, output, None)


def binarize_for(region_mode_name, image, dpi=None, density=0, region_mode=0, rect=None,
                 output="array"):
    """binarize() for a front end with its own way to set the region mode:
    the library's refusals name `region_mode_name` (an option such as
    "--gray2mono-region-mode") where they say how to stay within a limit."""
    return _binarize(image, dpi, density, region_mode, rect, output, region_mode_name)


def _binarize(image, dpi, density, region_mode, rect, output, region_mode_name):
    if output not in _CONVERTERS:
        raise ValueError("output must be one of %s, got %r" % (", ".join(_OUTPUTS), output))
    if _is_pil_image(image):
        if dpi is None:
            dpi = stored_dpi(image)
        image = to_gray(image)
    array = _gray_array(image)
    x_dpi, y_dpi = _resolution(dpi)
    options = _native.ConvertOptions(regionMode=_int32(region_mode, "region_mode"),
                                     density=_int32(density, "density"))
    view = _crop(array, rect)
    if not _describable(view):
        view = np.ascontiguousarray(view)
    return _run(_native.library(), _describe(view, x_dpi, y_dpi), options, output, region_mode_name)
