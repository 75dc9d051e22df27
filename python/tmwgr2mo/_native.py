"""The libraries' C interfaces through ctypes: the conversion library's two
records and two functions, the readers' library (tmwscan.h) that open_scan
reads files with, and the search for both shared libraries.

The search for the conversion library tries, in this order: the file named
by the environment variable TMWGR2MO_LIBRARY (a file, or a folder holding
the library), the library beside this package, and the platform loader's
own search path. The readers' library is searched the same way, with
TMWSCAN_LIBRARY first, then the folder TMWGR2MO_LIBRARY names (or the
folder of the file it names). An explicit variable that names a library
which does not load is an error, not a reason to fall back to another copy.

Calls go through ctypes.CDLL, which releases the GIL for the length of each
foreign call, so several threads convert pages at the same time.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

LIBRARY_VARIABLE = "TMWGR2MO_LIBRARY"
SCAN_LIBRARY_VARIABLE = "TMWSCAN_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "Tmwgr2mo.dll"
    SCAN_LIBRARY_NAME = "tmwscan.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libTmwgr2mo.dylib"
    SCAN_LIBRARY_NAME = "libtmwscan.dylib"
else:
    LIBRARY_NAME = "libTmwgr2mo.so"
    SCAN_LIBRARY_NAME = "libtmwscan.so"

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


def _candidates(environ, package_dir, name=LIBRARY_NAME, variable=LIBRARY_VARIABLE):
    """Yields (description, path to load, explicit) in search order."""
    named = environ.get(variable)
    if named:
        path = os.path.join(named, name) if os.path.isdir(named) else named
        path = os.path.abspath(path)
        yield "%s=%s" % (variable, named), path, True
    elif name != LIBRARY_NAME and environ.get(LIBRARY_VARIABLE):
        # The readers' library where the conversion library was named.
        named = environ[LIBRARY_VARIABLE]
        folder = named if os.path.isdir(named) else os.path.dirname(named)
        yield ("beside %s=%s" % (LIBRARY_VARIABLE, named),
               os.path.abspath(os.path.join(folder, name)), False)
    yield "beside the package", os.path.join(package_dir, name), False
    if sys.platform == "win32":
        found = ctypes.util.find_library(os.path.splitext(name)[0])
        yield "the loader's search path (PATH)", found, False
    else:
        # A bare name makes the dynamic loader search LD_LIBRARY_PATH, its
        # cache and the system folders.
        yield "the loader's search path", name, False


def _load(environ, package_dir, name, variable, make):
    environ = os.environ if environ is None else environ
    if package_dir is None:
        package_dir = os.path.dirname(os.path.abspath(__file__))
    tried = []
    for description, path, explicit in _candidates(environ, package_dir, name, variable):
        if path is None:
            tried.append("%s: not found" % description)
            continue
        if os.path.dirname(path) and not os.path.isfile(path):
            tried.append("%s: %s: no such file" % (description, path))
        else:
            try:
                return make(ctypes.CDLL(path), path)
            except (OSError, AttributeError) as error:
                tried.append("%s: %s: %s" % (description, path, error))
        if explicit:
            break
    raise LibraryNotFoundError(
        "cannot load the %s library (%s); looked in:\n  %s\n"
        "Build it with CMake, then install the package again or set %s to its path."
        % ("Tmwgr2mo" if name == LIBRARY_NAME else "tmwscan", name, "\n  ".join(tried), variable)
    )


def find_library(environ=None, package_dir=None):
    """Loads the library from the first place that has it; raises
    LibraryNotFoundError naming every place tried and why each failed."""
    return _load(environ, package_dir, LIBRARY_NAME, LIBRARY_VARIABLE, Library)


def find_scan_library(environ=None, package_dir=None):
    """Loads the readers' library (libtmwscan) the same way."""
    return _load(environ, package_dir, SCAN_LIBRARY_NAME, SCAN_LIBRARY_VARIABLE, ScanLibrary)


# tmwscan.h: status codes, the options and page records.
SCAN_OK = 0
SCAN_ERROR_NO_MEMORY = -1
SCAN_ERROR_ARGUMENT = -2
SCAN_ERROR_UNSUPPORTED = -3
SCAN_ERROR_IO = -5

# tmwscan.h: the kinds of failure beside the status codes.
SCAN_KIND_NONE = 0
SCAN_KIND_CANNOT_OPEN = 1
SCAN_KIND_UNSUPPORTED = 2
SCAN_KIND_DAMAGED = 3
SCAN_KIND_TOO_LARGE = 4
SCAN_KIND_NO_MEMORY = 5
SCAN_KIND_ARGUMENT = 6


class ScanOptions(ctypes.Structure):
    _fields_ = [
        ("maxPixels", ctypes.c_uint64),
        ("maxMemory", ctypes.c_uint64),
        ("ignoreOrientation", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class ScanPage(ctypes.Structure):
    _fields_ = [
        ("gray", ctypes.c_void_p),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("xDpi", ctypes.c_int32),
        ("yDpi", ctypes.c_int32),
        ("owner", ctypes.c_void_p),
    ]


# tmwclean.h: the clean-up steps and their outcome.
CLEAN_FLATTEN = 1
CLEAN_DESKEW = 2
CLEAN_BORDERS = 4
CLEAN_OK = 0
CLEAN_ERROR_NO_MEMORY = -1


class CleanResult(ctypes.Structure):
    _fields_ = [
        ("skewMillidegrees", ctypes.c_int32),
        ("textLinesFound", ctypes.c_int32),
        ("reserved", ctypes.c_int32 * 2),
    ]


class ScanLibrary:
    """The loaded readers' library: `path` and its functions with their
    signatures declared (see tmwscan.h)."""

    def __init__(self, dll, path):
        self.path = path
        handle = ctypes.c_void_p
        self._dll = dll
        self.open_file = self._declare("tmwscan_open_file", handle,
                                       [ctypes.c_char_p, ctypes.POINTER(ScanOptions)])
        self.open_memory = self._declare("tmwscan_open_memory", handle,
                                         [ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(ScanOptions)])
        self.status = self._declare("tmwscan_status", ctypes.c_int32, [handle])
        self.failure_kind = self._declare("tmwscan_failure_kind", ctypes.c_int32, [handle])
        self.reason = self._declare("tmwscan_reason", ctypes.c_char_p, [handle])
        self.format = self._declare("tmwscan_format", ctypes.c_char_p, [handle])
        self.page_count = self._declare("tmwscan_page_count", ctypes.c_int32, [handle])
        self.read_page = self._declare("tmwscan_read_page", ctypes.c_int32,
                                       [handle, ctypes.c_int32, ctypes.POINTER(ScanPage)])
        self.free_page = self._declare("tmwscan_free_page", None, [ctypes.POINTER(ScanPage)])
        self.close = self._declare("tmwscan_close", None, [handle])
        self.detect_format = self._declare("tmwscan_detect_format", ctypes.c_char_p,
                                           [ctypes.c_char_p, ctypes.c_size_t])
        self.clean_page = self._declare("tmwclean_page", ctypes.c_int32,
                                        [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                         ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p,
                                         ctypes.POINTER(CleanResult)])
        self.clean_status_text = self._declare("tmwclean_status_text", ctypes.c_char_p, [ctypes.c_int32])
        self._refusal = self._declare("tmwscan_conversion_refusal_for", ctypes.c_size_t,
                                      [ctypes.c_int32, ctypes.POINTER(ImageInfo),
                                       ctypes.POINTER(ConvertOptions), ctypes.c_char_p,
                                       ctypes.c_char_p, ctypes.c_size_t])
        self.dots_per_inch = self._declare("tmwscan_dots_per_inch", ctypes.c_int32,
                                           [ctypes.c_double, ctypes.c_double])
        self.gray_from_rgb = self._declare("tmwscan_gray_from_rgb", ctypes.c_int32,
                                           [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int32,
                                            ctypes.c_void_p])

    def _declare(self, name, restype, argtypes):
        function = getattr(self._dll, name)
        function.restype = restype
        function.argtypes = argtypes
        return function

    def conversion_refusal(self, code, info, options, region_mode=None):
        """The words of Tmw_gray2mono's refusal `code` of `info` with
        `options`; `region_mode` names the caller's way to set the region
        mode (an option such as "--gray2mono-region-mode"), None the
        library's "region mode"."""
        name = None if region_mode is None else region_mode.encode("utf-8")
        text = ctypes.create_string_buffer(256)
        size = self._refusal(code, ctypes.byref(info), ctypes.byref(options), name, text, len(text))
        if size >= len(text):
            text = ctypes.create_string_buffer(size + 1)
            self._refusal(code, ctypes.byref(info), ctypes.byref(options), name, text, len(text))
        return text.value.decode("utf-8", "replace")


_lock = threading.Lock()
_library = None
_scan_library = None


def library():
    """The process-wide library, loaded on first use."""
    global _library
    if _library is None:
        with _lock:
            if _library is None:
                _library = find_library()
    return _library


def scan_library():
    """The process-wide readers' library, loaded on first use."""
    global _scan_library
    if _scan_library is None:
        with _lock:
            if _scan_library is None:
                _scan_library = find_scan_library()
    return _scan_library
