"""open_scan(): a page scan file read by the gray2mono tool's own readers.

The package calls the readers' shared library (libtmwscan, tmwscan.h)
through ctypes, so a file gives here what it gives the tool:

- The format comes from the first bytes (PNG, TIFF, JPEG, GIF, PNM with
  PAM), never from the name; anything else is refused with the tool's
  message.
- Every page of a TIFF; one page of the other formats.
- The tool's gray samples (see the manual page: luma with integer
  rounding, 16-bit and other depths rounded to 8 bits, alpha on white, the
  transparent index of a GIF white, CMYK JPEG and 16-bit colour planes
  read).
- The resolution from the file's own fields, rounded to whole dots per
  inch, one stated direction standing for both; without one, Page.dpi is
  None and binarize() falls back to 300 dpi with a DpiWarning, as the tool
  does.
- The JPEG EXIF orientation applied, a quarter turn swapping the two
  resolutions, unless apply_orientation=False (the tool's
  --ignore-orientation).

Failures are told apart by the kind the readers give, never by their
words: files that cannot be opened or read raise OSError; files the tool
refuses raise UnsupportedFileError with the tool's reason, or one of its
subclasses, DamagedFileError (truncated or corrupt data) and
PageTooLargeError (a page beyond max_pixels or max_memory); MemoryError
when memory is short. Pillow is not used for reading files: it stays for
Pillow images handed to binarize() and returned by it.
"""

import ctypes
import errno
import os
import threading
from typing import NamedTuple, Optional, Tuple

import numpy as np

from . import _native

MAX_DPI = 1000000


class UnsupportedFileError(ValueError):
    """The file is not one the tool reads (its first bytes name no
    supported format), or its content cannot be read as a page. `path`,
    `page` (from 1, or None) and `reason`, the tool's words, are its parts."""

    def __init__(self, reason, path=None, page=None):
        where = "".join(part for part in (
            "%s: " % path if path is not None else "",
            "page %d: " % page if page is not None else ""))
        super().__init__(where + reason)
        self.reason = reason
        self.path = path
        self.page = page


class DamagedFileError(UnsupportedFileError):
    """A file of a format the tool reads whose data is truncated or
    corrupt."""


class PageTooLargeError(UnsupportedFileError):
    """A page beyond the pixel or memory limit (max_pixels, max_memory; the
    tool's --max-pixels and --max-memory)."""


class PrecisionWarning(UserWarning):
    """Kept for programs that filter it: open_scan no longer issues it,
    since 16-bit samples are now rounded to 8 bits as the tool rounds them."""


class Page(NamedTuple):
    """One page: `gray` a 2-D numpy.uint8 array (0 = black), `dpi` the
    (x, y) resolution the file states, or None, and `index` from 0."""

    gray: np.ndarray
    dpi: Optional[Tuple[int, int]]
    index: int


def detect_format(head):
    """'PNG', 'TIFF', 'JPEG', 'GIF', 'PNM' or None for the first bytes of a
    file, by the tool's rules."""
    head = bytes(head[:16])
    found = _native.scan_library().detect_format(head, len(head))
    return None if found is None else found.decode("ascii")


def dots_per_inch(dots, unit_inches):
    """A resolution in dots per `unit_inches` inches rounded to whole dots
    per inch as the readers round the files' fields (tmwscan_dots_per_inch:
    halves away from zero); 0 when it is not a number, not finite or lies
    outside 1..1000000 dpi."""
    try:
        value, unit = float(dots), float(unit_inches)
    except (TypeError, ValueError, OverflowError, ZeroDivisionError):
        return 0
    return _native.scan_library().dots_per_inch(value, unit)


def complete_resolution(x, y):
    """(x, y) with an unstated direction (0) taken from the other; None
    when neither is stated."""
    x, y = x or y, y or x
    return (x, y) if x else None


def _os_error(path, reason):
    """The OSError of a file the readers could not open: the system's own
    (FileNotFoundError, PermissionError, ...) when it still fails so,
    else one carrying the readers' reason."""
    try:
        os.stat(path)
        if os.path.isdir(path):
            return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
        with open(path, "rb"):
            pass
    except OSError as error:
        return error
    return OSError("%s: %s" % (path, reason))


def _scan_error(kind, reason, path, page=None):
    """The exception of a readers' failure of `kind` (tmwscan.h's
    TMWSCAN_KIND_ values)."""
    if kind == _native.SCAN_KIND_CANNOT_OPEN:
        return _os_error(path, reason)
    if kind == _native.SCAN_KIND_NO_MEMORY:
        return MemoryError("%s: %s" % (path, reason))
    if kind == _native.SCAN_KIND_DAMAGED:
        return DamagedFileError(reason, path, page)
    if kind == _native.SCAN_KIND_TOO_LARGE:
        return PageTooLargeError(reason, path, page)
    return UnsupportedFileError(reason, path, page)


class ScanFile:
    """An open page scan: `format`, `page_count`, page(index) and iteration
    over its pages. Close it, or use it in a with block. One thread at a
    time reads a ScanFile (calls are serialised); different ScanFiles may be
    read in parallel, the GIL released while the readers work."""

    def __init__(self, path, apply_orientation=True, max_pixels=None, max_memory=None):
        self.path = path
        self._lock = threading.Lock()
        self._dpi = {}
        self._library = _native.scan_library()
        options = _native.ScanOptions(maxPixels=max_pixels or 0, maxMemory=max_memory or 0,
                                      ignoreOrientation=0 if apply_orientation else 1)
        self._handle = self._library.open_file(os.fsencode(path), ctypes.byref(options))
        if not self._handle:
            raise MemoryError("not enough memory to open %s" % path)
        if self._library.status(self._handle) != _native.SCAN_OK:
            kind, reason = self._library.failure_kind(self._handle), self._reason()
            self.close()
            raise _scan_error(kind, reason, path)
        self.format = self._library.format(self._handle).decode("ascii")
        self.page_count = self._library.page_count(self._handle)

    def _reason(self):
        return self._library.reason(self._handle).decode("utf-8", "replace")

    def _check(self, index):
        if self._handle is None:
            raise ValueError("%s: the scan is closed" % self.path)
        if not isinstance(index, int) or isinstance(index, bool):
            raise TypeError("page index must be an int, not %s" % type(index).__name__)
        if not 0 <= index < self.page_count:
            raise IndexError("%s: page %d does not exist" % (self.path, index + 1))

    def page(self, index):
        """Page `index` (from 0) as a Page."""
        index = int(index) if isinstance(index, np.integer) else index
        with self._lock:
            self._check(index)
            record = _native.ScanPage()
            status = self._library.read_page(self._handle, index, ctypes.byref(record))
            if status != _native.SCAN_OK:
                raise _scan_error(self._library.failure_kind(self._handle), self._reason(),
                                  self.path, index + 1 if self.page_count > 1 else None)
            try:
                gray = np.empty((record.height, record.width), np.uint8)
                ctypes.memmove(gray.ctypes.data, record.gray, gray.size)
                dpi = complete_resolution(record.xDpi, record.yDpi)
            finally:
                self._library.free_page(ctypes.byref(record))
            self._dpi[index] = dpi
            return Page(gray, dpi, index)

    def page_dpi(self, index):
        """The resolution page(index).dpi gives. The readers learn it with
        the page, so a page not read yet is read (and its pixels dropped)."""
        index = int(index) if isinstance(index, np.integer) else index
        with self._lock:
            self._check(index)
            if index in self._dpi:
                return self._dpi[index]
        return self.page(index).dpi

    def __len__(self):
        return self.page_count

    def __iter__(self):
        for index in range(self.page_count):
            yield self.page(index)

    def close(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._library.close(handle)

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_scan(path, apply_orientation=True, max_pixels=None, max_memory=None):
    """Opens a page scan with the gray2mono tool's readers (see the module's
    documentation): a ScanFile whose pages give the tool's gray pixels and
    resolution. `max_pixels` and `max_memory` (bytes) are the tool's
    --max-pixels and --max-memory (default 1000000000 pixels and 4 GiB a
    page). Raises UnsupportedFileError (a ValueError) with the tool's reason
    for a file the tool does not read (DamagedFileError for truncated or
    corrupt data, PageTooLargeError for a page beyond the limits), OSError
    when it cannot be opened or read, MemoryError when memory is short."""
    return ScanFile(path, apply_orientation, max_pixels, max_memory)
