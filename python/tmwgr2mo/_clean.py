"""The clean-up stage before conversion (tmwclean.h, exported by the
readers' library libtmwscan): the gray page's background flattened, its
dark borders whitened and its skew turned back, as gray2mono --clean does.
"""
import ctypes
from collections import namedtuple

import numpy as np

from . import _native
from ._binarize import OutOfMemoryError, _gray_array, _is_pil_image, _resolution, stored_dpi
from ._gray import to_gray

Cleaned = namedtuple("Cleaned", ["gray", "skew_degrees"])
Cleaned.__doc__ = """A cleaned page: `gray` (2-D numpy.uint8 array of the page's size) and
`skew_degrees`, the angle the page was turned back by, counter-clockwise
positive (the angle by which its content had been turned), 0.0 when it was
not turned."""


def clean(image, dpi=None, flatten=True, deskew=True, borders=True):
    """Cleans one gray page before conversion, as gray2mono's --clean (or
    --flatten, --deskew, --borders one by one) does.

    image: a 2-D numpy.uint8 array or a Pillow image (converted to gray as
        to_gray() documents).
    dpi: the page's horizontal resolution (the steps' lengths are set in
        millimetres), or an (x, y) pair of which x counts; when None, a
        Pillow image's stored resolution, else 300 with a DpiWarning.
    flatten, deskew, borders: the steps to run.

    Returns Cleaned(gray, skew_degrees); binarize(result.gray, dpi=dpi)
    gives the tool's --clean output bit for bit. Raises OutOfMemoryError
    when the stage runs out of memory. Safe to call from many threads.
    """
    if _is_pil_image(image):
        if dpi is None:
            dpi = stored_dpi(image)
        image = to_gray(image)
    array = np.ascontiguousarray(_gray_array(image))
    x_dpi, _ = _resolution(dpi)
    flags = ((_native.CLEAN_FLATTEN if flatten else 0) | (_native.CLEAN_DESKEW if deskew else 0)
             | (_native.CLEAN_BORDERS if borders else 0))
    height, width = array.shape
    out = np.empty_like(array)
    result = _native.CleanResult()
    library = _native.scan_library()
    code = library.clean_page(array.ctypes.data, width, height, width, x_dpi, flags, out.ctypes.data,
                              ctypes.byref(result))
    if code != _native.CLEAN_OK:
        words = library.clean_status_text(code).decode("utf-8", "replace")
        if code == _native.CLEAN_ERROR_NO_MEMORY:
            raise OutOfMemoryError(code, words)
        raise ValueError(words)
    return Cleaned(out, result.skewMillidegrees / 1000.0)
