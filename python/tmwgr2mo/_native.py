"""The library's C interface through ctypes: the two records, the two
functions and the search for the shared library.

The search tries, in this order: the file named by the environment variable
TMWGR2MO_LIBRARY (a file, or a folder holding the library), the library
beside this package, and the platform loader's own search path. An explicit
variable that names a library which does not load is an error, not a reason
to fall back to another copy.

Calls go through ctypes.CDLL, which releases the GIL for the length of each
foreign call, so several threads convert pages at the same time.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

LIBRARY_VARIABLE = "TMWGR2MO_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "Tmwgr2mo.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libTmwgr2mo.dylib"
else:
    LIBRARY_NAME = "libTmwgr2mo.so"

OK = 0
ERROR_NO_MEMORY = -1
ERROR_INVALID_INPUT = -3

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


class ImageInfo(ctypes.Structure):
    """Image descriptor of the input and of the result: 56 bytes, pointer
    first, then twelve signed 32-bit fields."""

    _fields_ = [
        ("data", ctypes.c_void_p),
        ("bitsPerPixel", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("stride", ctypes.c_int32),
        ("dataSize", ctypes.c_int32),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
    ]


class ConvertOptions(ctypes.Structure):
    _fields_ = [("regionMode", ctypes.c_int32), ("density", ctypes.c_int32)]


if ctypes.sizeof(ctypes.c_void_p) != 8 or ctypes.sizeof(ImageInfo) != 56:
    raise ImportError("tmwgr2mo needs a 64-bit Python: the library's ImageInfo is 56 bytes")


class LibraryNotFoundError(OSError):
    """The shared library could not be loaded from any of the places tried."""


class Library:
    """The loaded library: `path` and its two functions with their
    signatures declared."""

    def __init__(self, dll, path):
        self.path = path
        self.convert = dll.Tmw_gray2mono
        self.convert.argtypes = [
            ctypes.POINTER(ImageInfo),
            ctypes.POINTER(ConvertOptions),
            ctypes.POINTER(ImageInfo),
        ]
        self.convert.restype = ctypes.c_int32
        self.free = dll.Tmw_gray2mono_free
        self.free.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ImageInfo)]
        self.free.restype = ctypes.c_int32
        self._dll = dll


def _candidates(environ, package_dir):
    """Yields (description, path to load, explicit) in search order."""
    named = environ.get(LIBRARY_VARIABLE)
    if named:
        path = os.path.join(named, LIBRARY_NAME) if os.path.isdir(named) else named
        path = os.path.abspath(path)
        yield "%s=%s" % (LIBRARY_VARIABLE, named), path, True
    yield "beside the package", os.path.join(package_dir, LIBRARY_NAME), False
    if sys.platform == "win32":
        found = ctypes.util.find_library("Tmwgr2mo")
        yield "the loader's search path (PATH)", found, False
    else:
        # A bare name makes the dynamic loader search LD_LIBRARY_PATH, its
        # cache and the system folders.
        yield "the loader's search path", LIBRARY_NAME, False


def find_library(environ=None, package_dir=None):
    """Loads the library from the first place that has it; raises
    LibraryNotFoundError naming every place tried and why each failed."""
    environ = os.environ if environ is None else environ
    if package_dir is None:
        package_dir = os.path.dirname(os.path.abspath(__file__))
    tried = []
    for description, path, explicit in _candidates(environ, package_dir):
        if path is None:
            tried.append("%s: not found" % description)
            continue
        if os.path.dirname(path) and not os.path.isfile(path):
            tried.append("%s: %s: no such file" % (description, path))
        else:
            try:
                return Library(ctypes.CDLL(path), path)
            except (OSError, AttributeError) as error:
                tried.append("%s: %s: %s" % (description, path, error))
        if explicit:
            break
    raise LibraryNotFoundError(
        "cannot load the Tmwgr2mo library (%s); looked in:\n  %s\n"
        "Build it with CMake, then install the package again or set %s to its path."
        % (LIBRARY_NAME, "\n  ".join(tried), LIBRARY_VARIABLE)
    )


_lock = threading.Lock()
_library = None


def library():
    """The process-wide library, loaded on first use."""
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                _library = find_library()
    return _library
