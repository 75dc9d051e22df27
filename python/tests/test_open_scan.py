"""open_scan() and the package's refusals where the tool refuses: files
named for one format holding another, files the tool does not read, the
EXIF orientation switch, absurd stored resolutions, and 16-bit modes whose
samples leave 8 or 16 bits open. (The table of every reader form against
the tool is test_three_faces.py.)"""

import re
import warnings

import numpy as np
import pytest
from PIL import Image

import tmwgr2mo
from support import REPOSITORY


@pytest.fixture
def gray(crop_page):
    return np.ascontiguousarray(crop_page[:120, :200])


def test_the_format_comes_from_the_first_bytes(gray, tmp_path):
    path = tmp_path / "looks-like.jpg"
    Image.fromarray(gray).save(path, format="PNG", dpi=(200, 200))
    with tmwgr2mo.open_scan(str(path)) as scan:
        assert scan.format == "PNG" and scan.page_count == 1
        page = scan.page(0)
    assert np.array_equal(page.gray, gray) and page.dpi == (200, 200)


@pytest.mark.parametrize("content, message", [
    (b"", "the file is empty"),
    (b"just some notes\n", "not a PNG, TIFF, JPEG, GIF or PNM file"),
    (b"BM\x00\x00", "BMP images are not supported: convert the file to PNG or PNM first "
                     "(for example with bmptopnm from netpbm)"),
], ids=["empty", "text", "BMP"])
def test_files_the_tool_does_not_read_are_refused(content, message, tmp_path):
    path = tmp_path / "scan.png"
    path.write_bytes(content)
    with pytest.raises(tmwgr2mo.UnsupportedFileError, match=re.escape(message)) as raised:
        tmwgr2mo.open_scan(str(path))
    assert raised.value.path == str(path) and raised.value.reason == message


# Plain PNM as the tool reads it: comments between samples (digits in them
# are no samples), nothing read after the last sample, and any other byte
# among the samples or after a header number refused.
@pytest.mark.parametrize("content, gray", [
    (b"P1\n# scanned 2019\n3 2\n1 0 1\n010", [[0, 255, 0], [255, 0, 255]]),
    (b"P2 2 1 255\n0 # 5 6\n255 trailing words", [[0, 255]]),
], ids=["P1 comment with digits", "P2 comment and trailer"])
def test_plain_pnm_samples_are_read_as_the_tool_reads_them(content, gray, tmp_path):
    path = tmp_path / "plain.pnm"
    path.write_bytes(content)
    with tmwgr2mo.open_scan(str(path)) as scan:
        assert np.array_equal(scan.page(0).gray, np.array(gray, dtype=np.uint8))


@pytest.mark.parametrize("content, message", [
    (b"P2 2 1 255\n0 a", "PNM raster holds an invalid character"),
    (b"P1 2 1\n12", "PNM raster holds an invalid character"),
    (b"P2 2 1 255\n0", "file is truncated: a 2 x 1 raster needs at least 3 bytes, the file holds 1"),
    (b"P5 1 1 255#x\n\0", "PNM header is malformed"),
], ids=["letter", "PBM digit 2", "short", "comment after a header number"])
def test_plain_pnm_the_tool_refuses_is_refused(content, message, tmp_path):
    path = tmp_path / "plain.pnm"
    path.write_bytes(content)
    with pytest.raises(tmwgr2mo.UnsupportedFileError, match=re.escape(message)):
        with tmwgr2mo.open_scan(str(path)) as scan:
            scan.page(0)


def test_pages_beyond_the_last_do_not_exist(gray, tmp_path):
    path = tmp_path / "one.tif"
    Image.fromarray(gray).save(path)
    with tmwgr2mo.open_scan(str(path)) as scan, pytest.raises(IndexError, match="page 2"):
        scan.page(1)


def test_the_orientation_can_be_left_unapplied(gray, tmp_path):
    path = tmp_path / "turned.jpg"
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.fromarray(gray).save(path, dpi=(300, 100), exif=exif, quality=95)
    with tmwgr2mo.open_scan(str(path)) as scan:
        turned = scan.page(0)
    with tmwgr2mo.open_scan(str(path), apply_orientation=False) as scan:
        stored = scan.page(0)
    assert stored.gray.shape == (120, 200) and stored.dpi == (300, 100)
    assert turned.gray.shape == (200, 120) and turned.dpi == (100, 300)
    assert np.array_equal(turned.gray, np.rot90(stored.gray, -1))


@pytest.mark.parametrize("stored, used", [
    ((1e12, 1e12), None),
    ((1e12, 200), (200, 200)),
    ((0.2, 0.2), None),
    ((float("nan"), 150), (150, 150)),
], ids=["absurd", "absurd x", "below 1", "not a number"])
def test_a_stored_resolution_out_of_range_counts_as_none(gray, stored, used):
    image = Image.fromarray(gray)
    image.info["dpi"] = stored
    assert tmwgr2mo.stored_dpi(image) == used
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        packed = tmwgr2mo.binarize(image, output="packed")
    assert packed.dpi == (used or (300, 300))
    assert any(w.category is tmwgr2mo.DpiWarning for w in caught) == (used is None)


def test_mode_i_holding_only_8_bit_values_is_refused_until_told(gray):
    image = Image.fromarray(gray).convert("I")
    with pytest.raises(ValueError, match="8-bit page .* or a very dark 16-bit one"):
        tmwgr2mo.binarize(image, dpi=300)
    with pytest.raises(ValueError, match="say which"):
        tmwgr2mo.to_gray(Image.fromarray(gray.astype(np.uint16)))
    assert np.array_equal(tmwgr2mo.to_gray(image, sixteen_bit=False), gray)
    assert tmwgr2mo.to_gray(image, sixteen_bit=True).max() <= 1
    with pytest.raises(ValueError, match="above 255"):
        tmwgr2mo.to_gray(Image.fromarray(gray.astype(np.uint16) * 257), sixteen_bit=False)


def test_a_dark_16_bit_png_opens_as_16_bit(tmp_path):
    dark = np.arange(200, dtype=np.uint16).reshape(10, 20)
    path = tmp_path / "dark.png"
    Image.fromarray(dark).save(path)
    with tmwgr2mo.open_scan(str(path)) as scan:
        assert scan.page(0).gray.max() == 1  # 199 of 65535


def test_the_package_version_is_the_projects():
    project = (REPOSITORY / "CMakeLists.txt").read_text()
    assert re.search(r"project\(Tmwgr2mo VERSION ([0-9.]+)", project).group(1) == tmwgr2mo.__version__
