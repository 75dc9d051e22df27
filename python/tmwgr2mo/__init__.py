"""Tmwgr2mo for Python: 8-bit gray page scans to 1-bit black and white,
bit for bit as the C library converts them.

    >>> import tmwgr2mo
    >>> black = tmwgr2mo.binarize(gray_array, dpi=300)   # numpy bool, True = black
    >>> for page in tmwgr2mo.open_scan("scan.tif"):      # a file as gray2mono reads it
    ...     black = tmwgr2mo.binarize(page.gray, dpi=page.dpi)
    >>> cleaned = tmwgr2mo.clean(gray_array, dpi=300)    # as gray2mono --clean
    >>> black = tmwgr2mo.binarize(cleaned.gray, dpi=300)
    >>> layers = tmwgr2mo.mrc_layers(rgb_array, dpi=300)   # as gray2mono --mrc

The package loads the shared libraries through ctypes: the conversion
library (libTmwgr2mo.so, Tmwgr2mo.dll; see library_path()) and, for
open_scan, the gray2mono tool's readers (libtmwscan.so; see
scan_library_path()). Every call releases the GIL while the library
works, so a thread pool converts pages in parallel.
"""

from ._binarize import (
    DEFAULT_DPI,
    MAX_DPI,
    REGION_STAGE_MAX_SIDE,
    DpiWarning,
    InvalidInputError,
    OutOfMemoryError,
    PackedRaster,
    Tmwgr2moError,
    binarize,
    stored_dpi,
)
from ._clean import Cleaned, clean
from ._mrc import MrcLayers, mrc_layers
from ._gray import to_gray
from ._native import LIBRARY_VARIABLE, SCAN_LIBRARY_VARIABLE, LibraryNotFoundError
from ._open import (
    DamagedFileError,
    Page,
    PageTooLargeError,
    PrecisionWarning,
    ScanFile,
    UnsupportedFileError,
    detect_format,
    open_scan,
)

# The project's version (CMakeLists.txt); a test holds the two together.
__version__ = "0.1.0"

__all__ = [
    "DEFAULT_DPI",
    "DamagedFileError",
    "DpiWarning",
    "InvalidInputError",
    "LIBRARY_VARIABLE",
    "LibraryNotFoundError",
    "MAX_DPI",
    "OutOfMemoryError",
    "PackedRaster",
    "Page",
    "PageTooLargeError",
    "PrecisionWarning",
    "REGION_STAGE_MAX_SIDE",
    "SCAN_LIBRARY_VARIABLE",
    "ScanFile",
    "Tmwgr2moError",
    "UnsupportedFileError",
    "Cleaned",
    "binarize",
    "clean",
    "mrc_layers",
    "MrcLayers",
    "detect_format",
    "library_path",
    "open_scan",
    "scan_library_path",
    "stored_dpi",
    "to_gray",
]


def library_path():
    """The path (or, when the loader searched for it, the name) of the
    shared library in use; loads it on first call."""
    from . import _native

    return _native.library().path


def scan_library_path():
    """The path (or the name the loader searched for) of the readers'
    shared library that open_scan uses; loads it on first call."""
    from . import _native

    return _native.scan_library().path
