"""The corpus through the package: the published expected raster wherever
this build reproduces it, and the C interface's own bytes for every case.
Cases with a resolution the tool refuses (below 1 dpi) are refused by the
package before any call, whatever the library would make of them."""

import pytest

import tmwgr2mo
from support import CASES, c_convert, sha256


def _refused_by_the_package(case, page):
    if all(1 <= v <= tmwgr2mo.MAX_DPI for v in case.dpi):
        return False
    with pytest.raises(ValueError, match="dpi must be 1..1000000"):
        _binarize(page, case)
    return True


def _binarize(page, case):
    return tmwgr2mo.binarize(page, dpi=case.dpi, density=case.density,
                             region_mode=case.region_mode, rect=case.rect, output="packed")


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_matches_the_expected_raster(case, load_page):
    page = load_page(case.page)
    if _refused_by_the_package(case, page):
        return
    if case.rc != 0:
        with pytest.raises(tmwgr2mo.Tmwgr2moError) as raised:
            _binarize(page, case)
        assert raised.value.code == case.rc
        return
    packed = _binarize(page, case)
    assert (packed.width, packed.height, packed.stride) == (case.width, case.height, case.stride)
    assert packed.dpi == case.dpi
    assert len(packed.data) == case.stride * case.height
    assert sha256(packed.data) == case.sha256


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.id)
def test_matches_the_c_interface(case, load_page):
    page = load_page(case.page)
    rc, raster = c_convert(page, case.dpi, case.density, case.region_mode, case.rect)
    assert rc == case.rc
    if _refused_by_the_package(case, page):
        return
    if rc != 0:
        with pytest.raises(tmwgr2mo.Tmwgr2moError) as raised:
            _binarize(page, case)
        assert raised.value.code == rc
        return
    assert _binarize(page, case).data == raster
