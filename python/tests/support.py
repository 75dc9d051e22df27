"""Shared helpers of the Python tests: the conformance corpus, PGM pages and
a direct call of the C interface to hold the package against."""

import ctypes
import hashlib
import os
import tarfile
from pathlib import Path
from typing import NamedTuple, Optional, Tuple

import numpy as np

from tmwgr2mo import _native

REPOSITORY = Path(__file__).resolve().parents[2]
CORPUS_DATA = REPOSITORY / "tests" / "data" / "corpus"
# The CMake build unpacks the pages here; without it the tests unpack them.
PAGES_VARIABLE = "TMW_CORPUS_PAGES"


class CorpusCase(NamedTuple):
    id: str
    page: str
    dpi: Tuple[int, int]
    density: int
    region_mode: int
    rect: Optional[Tuple[int, int, int, int]]
    rc: int
    width: int
    height: int
    stride: int
    sha256: str


def _rows(path):
    with open(path, encoding="utf-8") as lines:
        return [line.rstrip("\n").split("\t") for line in lines if not line.startswith("#")]


def load_cases():
    expected = {row[0]: row for row in _rows(CORPUS_DATA / "expected.tsv")}
    cases = []
    for case_id, page, x_dpi, y_dpi, density, region_mode, rect in _rows(CORPUS_DATA / "cases.tsv"):
        outcome = expected[case_id]
        rc = int(outcome[1])
        width, height, stride = (int(v) for v in outcome[2:5]) if rc == 0 else (0, 0, 0)
        cases.append(CorpusCase(
            case_id, page, (int(x_dpi), int(y_dpi)), int(density), int(region_mode),
            None if rect == "full" else tuple(int(v) for v in rect.split(",")),
            rc, width, height, stride, outcome[6] if rc == 0 else ""))
    return cases



CASES = load_cases()


def pages_dir(scratch):
    """The folder of corpus pages: the build's, or unpacked into `scratch`."""
    named = os.environ.get(PAGES_VARIABLE)
    if named and Path(named).is_dir():
        return Path(named)
    target = Path(scratch)
    with tarfile.open(CORPUS_DATA / "pages.tar.xz") as archive:
        archive.extractall(target)
    return target / "pages"


def read_pgm(path):
    """An 8-bit binary PGM (P5) as a 2-D uint8 array."""
    data = Path(path).read_bytes()
    fields, at = [], 2
    assert data[:2] == b"P5", path
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height, maximum = fields
    assert maximum == 255, path
    pixels = np.frombuffer(data, dtype=np.uint8, count=width * height, offset=at + 1)
    return pixels.reshape(height, width)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def c_convert(page, dpi=(300, 300), density=0, region_mode=0, rect=None):
    """Tmw_gray2mono on the whole page (stride = width) with `rect` in the
    descriptor, as a C caller would: (return code, raster bytes or None)."""
    page = np.ascontiguousarray(page)
    height, width = page.shape
    left, top, right, bottom = rect if rect is not None else (0, 0, width - 1, height - 1)
    info = _native.ImageInfo(
        data=page.ctypes.data, bitsPerPixel=8, width=width, height=height, stride=width,
        dataSize=width * height, xResolution=dpi[0], yResolution=dpi[1],
        left=left, top=top, right=right, bottom=bottom)
    options = _native.ConvertOptions(regionMode=region_mode, density=density)
    result = _native.ImageInfo()
    library = _native.library()
    rc = library.convert(ctypes.byref(info), ctypes.byref(options), ctypes.byref(result))
    if rc != 0:
        return rc, None
    raster = ctypes.string_at(result.data, result.dataSize)
    library.free(None, None, ctypes.byref(result))
    return rc, raster


# The tool and the writer of the readers' input forms, from the CMake build
# (scripts/run-tests.sh, stage python, names them).
TOOL_VARIABLE = "TMW_GRAY2MONO"
FORMS_VARIABLE = "TMW_READER_FORMS"


def built_program(variable):
    """The program the environment names, or None."""
    named = os.environ.get(variable)
    return named if named and os.access(named, os.X_OK) else None


def example_environment():
    """The environment for processes that must import this very package
    and load this very library: the Dask example and cluster workers."""
    import tmwgr2mo

    environment = dict(os.environ)
    package_root = os.path.dirname(os.path.dirname(tmwgr2mo.__file__))
    environment["PYTHONPATH"] = os.pathsep.join(
        [package_root] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
    if os.path.isabs(tmwgr2mo.library_path()):
        environment[tmwgr2mo.LIBRARY_VARIABLE] = tmwgr2mo.library_path()
    if os.path.isabs(tmwgr2mo.scan_library_path()):
        environment[tmwgr2mo.SCAN_LIBRARY_VARIABLE] = tmwgr2mo.scan_library_path()
    return environment


class TiffPage(NamedTuple):
    black: np.ndarray
    dpi: Tuple[float, float]
    subfile_type: Optional[int]
    page_number: Optional[Tuple[int, int]]


def read_tiff_pages(path):
    """Every page of a 1-bit TIFF: its pixels (True = black), resolution,
    SubfileType and PageNumber."""
    from PIL import Image, ImageSequence

    pages = []
    with Image.open(path) as tiff:
        for frame in ImageSequence.Iterator(tiff):
            number = frame.tag_v2.get(297)
            pages.append(TiffPage(np.asarray(frame.convert("L")) == 0, frame.info.get("dpi"),
                                  frame.tag_v2.get(254), tuple(number) if number else None))
    return pages


def _descendants(pids):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, queue = set(), list(pids)
    while queue:
        pid = queue.pop()
        if pid not in found:
            found.add(pid)
            queue.extend(children.get(pid, []))
    return found


def listening_addresses(pids):
    """(host, port) of every TCP socket that the processes `pids` and their
    descendants listen on (Linux /proc)."""
    inodes = set()
    for pid in _descendants(pids):
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    addresses = []
    for table in ("tcp", "tcp6"):
        with open("/proc/net/" + table) as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] != "0A" or fields[9] not in inodes:  # 0A: LISTEN
                    continue
                host, port = fields[1].split(":")
                raw = bytes.fromhex(host)
                if len(raw) == 4:
                    text = ".".join(str(b) for b in raw[::-1])
                elif raw[:12] == bytes(10) + b"\xff\xff":
                    text = ".".join(str(b) for b in raw[12:][::-1])
                else:
                    words = [raw[i:i + 4][::-1].hex() for i in range(0, 16, 4)]
                    text = "ipv6:" + "".join(words)
                addresses.append((text, int(port, 16)))
    return addresses
