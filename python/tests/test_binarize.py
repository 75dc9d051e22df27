"""binarize() on numpy arrays: layouts, outputs, errors, the release of
every result, and threads."""

import concurrent.futures
import ctypes
import os
import sys

import numpy as np
import pytest

import tmwgr2mo
from tmwgr2mo import _binarize, _native
from support import c_convert


@pytest.fixture
def page(crop_page):
    return crop_page[:301, :413]


@pytest.fixture
def spy(monkeypatch):
    """Records every descriptor the library receives and every release."""
    library = _native.library()
    calls = {"inputs": [], "freed": []}
    convert, free = library.convert, library.free

    def spy_convert(info, options, result):
        calls["inputs"].append(_fields_of(info._obj))
        return convert(info, options, result)

    def spy_free(unused1, unused2, image):
        calls["freed"].append(image._obj.data)
        return free(unused1, unused2, image)

    monkeypatch.setattr(library, "convert", spy_convert)
    monkeypatch.setattr(library, "free", spy_free)
    return calls


def _fields_of(info):
    return {name: getattr(info, name) for name, _ in _native.ImageInfo._fields_}


def _padded(page):
    wide = np.full((page.shape[0], page.shape[1] + 29), 7, np.uint8)
    wide[:, :page.shape[1]] = page
    return wide[:, :page.shape[1]]


def _read_only(page):
    frozen = page.copy()
    frozen.flags.writeable = False
    return frozen


# (name, how the layout is made from a page, whether the library reads it in place)
LAYOUTS = [
    ("contiguous", np.ascontiguousarray, True),
    ("padded rows", _padded, True),
    ("read-only", _read_only, True),
    ("every other column", lambda p: np.repeat(p, 2, axis=1)[:, ::2], False),
    ("fortran order", np.asfortranarray, False),
    ("rows reversed", lambda p: np.ascontiguousarray(p[::-1])[::-1], False),
    ("transposed twice", lambda p: np.ascontiguousarray(p.T).T, False),
    ("one row broadcast", lambda p: np.broadcast_to(p[5], p.shape), False),
]


@pytest.mark.parametrize("make, in_place", [l[1:] for l in LAYOUTS], ids=[l[0] for l in LAYOUTS])
def test_layouts_give_the_c_result(make, in_place, page, spy):
    image = make(page)
    expected = c_convert(np.ascontiguousarray(image), region_mode=-1)[1]
    assert tmwgr2mo.binarize(image, dpi=300, region_mode=-1, output="packed").data == expected
    received = spy["inputs"][-1]
    assert (received["data"] == image.ctypes.data) == in_place
    assert received["stride"] == (image.strides[0] if in_place else image.shape[1])
    assert (received["width"], received["height"]) == (image.shape[1], image.shape[0])


def test_rect_of_a_strided_view_reads_only_the_rectangle(page, spy):
    padded = _padded(page)
    rect = (17, 9, 300, 250)
    expected = c_convert(page, rect=rect)[1]
    assert tmwgr2mo.binarize(padded, dpi=300, rect=rect, output="packed").data == expected
    received = spy["inputs"][-1]
    assert received["data"] == padded.ctypes.data + 9 * padded.strides[0] + 17
    assert received["stride"] == padded.strides[0]
    assert (received["right"], received["bottom"]) == (283, 241)


def test_outputs_agree(page):
    black = tmwgr2mo.binarize(page, dpi=(300, 150))
    packed = tmwgr2mo.binarize(page, dpi=(300, 150), output="packed")
    image = tmwgr2mo.binarize(page, dpi=(300, 150), output="pil")
    assert black.dtype == np.bool_ and black.shape == page.shape
    assert 0 < black.sum() < black.size
    assert (packed.width, packed.height, packed.stride, packed.dpi) == (413, 301, 52, (300, 150))
    rows = np.frombuffer(packed.data, np.uint8).reshape(301, 52)
    assert np.array_equal(np.unpackbits(rows, axis=1)[:, :413].astype(bool), black)
    assert image.mode == "1" and image.size == (413, 301) and image.info["dpi"] == (300, 150)
    assert np.array_equal(np.asarray(image), ~black)  # Pillow's 1 is white


@pytest.mark.parametrize("image, kwargs, error", [
    (np.zeros((4, 4), np.float32), {}, TypeError),
    (np.zeros((4, 4), np.uint16), {}, TypeError),
    (np.zeros((4, 4, 3), np.uint8), {}, ValueError),
    (np.zeros((0, 4), np.uint8), {}, ValueError),
    (np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), (2**31, 1), (0, 1)), {}, ValueError),
    (np.zeros((4, 4), np.uint8), {"rect": (0, 0, 4, 3)}, ValueError),
    (np.zeros((4, 4), np.uint8), {"rect": (2, 0, 1, 3)}, ValueError),
    (np.zeros((4, 4), np.uint8), {"rect": (-1, 0, 1, 3)}, ValueError),
    (np.zeros((4, 4), np.uint8), {"rect": (0, 0, 1)}, TypeError),
    (np.zeros((4, 4), np.uint8), {"output": "tiff"}, ValueError),
    (np.zeros((4, 4), np.uint8), {"region_mode": 2**32 - 1}, ValueError),
    (np.zeros((4, 4), np.uint8), {"density": 2**31}, ValueError),
    (np.zeros((4, 4), np.uint8), {"density": 1.5}, TypeError),
    (np.zeros((4, 4), np.uint8), {"dpi": (300,)}, ValueError),
], ids=["float", "uint16", "3-D", "empty", "height beyond 32 bits", "rect right", "rect reversed", "rect left",
        "rect short", "output", "region_mode wraps", "density too large", "density float",
        "dpi pair"])
def test_arguments_it_cannot_describe(image, kwargs, error, spy):
    kwargs.setdefault("dpi", 300)
    with pytest.raises(error):
        tmwgr2mo.binarize(image, **kwargs)
    assert spy["inputs"] == []


@pytest.mark.parametrize("kwargs, error", [
    ({"dpi": 0}, ValueError),
    ({"dpi": -1}, ValueError),
    ({"dpi": -25}, ValueError),
    ({"dpi": -2**31}, ValueError),
    ({"dpi": 1000001}, ValueError),
    ({"dpi": (300, 0)}, ValueError),
    ({"dpi": True}, TypeError),
    ({"dpi": np.True_}, TypeError),
    ({"dpi": 300, "density": True}, TypeError),
    ({"dpi": 300, "region_mode": False}, TypeError),
], ids=["dpi 0", "dpi -1", "dpi -25", "dpi int32 min", "dpi above the tool's range", "y dpi 0",
        "dpi True", "dpi numpy True", "density True", "region_mode False"])
def test_values_the_tool_refuses_are_refused_before_the_call(kwargs, error, spy):
    with pytest.raises(error):
        tmwgr2mo.binarize(np.zeros((8, 8), np.uint8), **kwargs)
    assert spy["inputs"] == []


def test_the_tools_resolution_range_is_accepted():
    for dpi in (1, 1000000, (1, 1000000)):
        assert tmwgr2mo.binarize(np.zeros((8, 8), np.uint8), dpi=dpi).all()


@pytest.mark.parametrize("shape, region_mode", [((1, 32768), 0), ((32768, 1), 1)],
                         ids=["too wide for the region stage", "too tall for the region stage"])
def test_library_refusals_raise_value_error_with_code(shape, region_mode, spy):
    with pytest.raises(ValueError) as raised:
        tmwgr2mo.binarize(np.zeros(shape, np.uint8), dpi=300, region_mode=region_mode)
    assert isinstance(raised.value, tmwgr2mo.InvalidInputError)
    assert raised.value.code == -3 and "code -3" in str(raised.value)
    # The library's words, as the tool gives them: the limit and the way
    # round it, not a resolution.
    assert "wider or taller than 32767 pixels, the limit of the region stage" in str(raised.value)
    assert "region mode -1" in str(raised.value) and "dpi" not in str(raised.value)
    assert all(data is None for data in spy["freed"])


def test_the_whole_image_pass_takes_longer_sides():
    assert tmwgr2mo.binarize(np.zeros((1, 32768), np.uint8), dpi=300, region_mode=-1).all()


def test_the_default_region_mode_is_the_tools(page):
    assert tmwgr2mo.binarize(page, dpi=300, output="packed").data == \
        c_convert(np.ascontiguousarray(page), region_mode=0)[1]
    assert c_convert(np.ascontiguousarray(page), region_mode=0)[1] != \
        c_convert(np.ascontiguousarray(page), region_mode=1)[1]


@pytest.mark.parametrize("code, error", [
    (-1, MemoryError), (-1, tmwgr2mo.OutOfMemoryError), (-2, tmwgr2mo.Tmwgr2moError),
])
def test_library_codes_become_exceptions(code, error, monkeypatch):
    library = _native.library()
    monkeypatch.setattr(library, "convert", lambda info, options, result: code)
    with pytest.raises(error) as raised:
        tmwgr2mo.binarize(np.zeros((8, 8), np.uint8), dpi=300)
    assert raised.value.code == code


def test_result_released_when_building_the_output_fails(page, spy, monkeypatch):
    def broken(packed):
        raise RuntimeError("output conversion failed")

    monkeypatch.setitem(_binarize._CONVERTERS, "array", broken)
    with pytest.raises(RuntimeError, match="output conversion failed"):
        tmwgr2mo.binarize(page, dpi=300)
    assert len(spy["freed"]) == 1 and spy["freed"][0] is not None


@pytest.mark.parametrize("output", ["array", "packed", "pil"])
def test_every_result_released_once(output, page, spy):
    tmwgr2mo.binarize(page, dpi=300, output=output)
    assert len(spy["freed"]) == 1 and spy["freed"][0] is not None


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_no_growth_over_many_calls():
    # Each result is 504 KiB: 200 unreleased results would add about 100 MiB.
    image = np.tile(np.arange(256, dtype=np.uint8), (2000, 8))[:, :2000]
    for _ in range(10):
        tmwgr2mo.binarize(image, dpi=300, region_mode=1)
    before = _resident_bytes()
    for _ in range(200):
        tmwgr2mo.binarize(image, dpi=300, region_mode=1)
    assert _resident_bytes() - before < 16 * 2**20


def test_threads_give_the_sequential_results(load_page):
    pages = [load_page(name) for name in
             ("crop300-stains.pgm", "crop300-heavy.pgm", "crop200-bleed.pgm", "strip300-noise.pgm")]
    jobs = [(p, mode, density) for p in pages for mode in (-1, 0, 1) for density in (-2, 0, 3)]

    def run(job):
        image, mode, density = job
        return tmwgr2mo.binarize(image, dpi=300, region_mode=mode, density=density,
                                 output="packed").data

    expected = [run(job) for job in jobs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for _ in range(3):
            assert list(pool.map(run, jobs)) == expected


def test_the_call_releases_the_gil():
    # ctypes.CDLL functions drop the GIL for the foreign call; PyDLL would not.
    assert not isinstance(_native.library()._dll, ctypes.PyDLL)
