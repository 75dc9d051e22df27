"""tmwgr2mo.clean: the clean-up stage of gray2mono --clean, through the
readers' library; binarize(clean(page).gray) is the tool's --clean output."""
import subprocess

import numpy as np
import pytest

import support
import tmwgr2mo

TOOL = support.built_program(support.TOOL_VARIABLE)


def turned_text_page(degrees):
    """A 150 dpi page of text lines turned counter-clockwise by `degrees`."""
    from PIL import Image, ImageDraw

    image = Image.new("L", (900, 1200), 235)
    draw = ImageDraw.Draw(image)
    for y in range(80, 1100, 28):
        draw.text((70, y), "Lines of words for the skew of a page " * 2, fill=20)
    return np.asarray(image.rotate(degrees, resample=Image.BILINEAR, fillcolor=235))


@pytest.mark.skipif(TOOL is None, reason="needs the built tool (TMW_GRAY2MONO)")
@pytest.mark.parametrize("steps", [["--clean"], ["--flatten", "--borders"], ["--deskew"]])
def test_binarize_of_clean_is_the_tools_clean_output(crop_page, tmp_path, steps):
    height, width = crop_page.shape
    (tmp_path / "page.pgm").write_bytes(b"P5\n%d %d\n255\n" % (width, height) + crop_page.tobytes())
    subprocess.run([TOOL, "-q", "--dpi", "300", *steps, "page.pgm", "out.pbm"], cwd=tmp_path, check=True)
    cleaned = tmwgr2mo.clean(crop_page, dpi=300, flatten="--deskew" not in steps,
                             deskew="--borders" not in steps, borders="--deskew" not in steps)
    assert cleaned.gray.shape == crop_page.shape and cleaned.gray.dtype == np.uint8
    packed = tmwgr2mo.binarize(cleaned.gray, dpi=300, output="packed")
    rows = (width + 7) // 8
    expected = b"".join(packed.data[y * packed.stride:y * packed.stride + rows] for y in range(height))
    assert (tmp_path / "out.pbm").read_bytes().split(b"\n", 2)[2] == expected


def test_the_skew_is_measured_and_turned_back():
    page = turned_text_page(2.5)
    cleaned = tmwgr2mo.clean(page, dpi=150)
    assert abs(cleaned.skew_degrees - 2.5) <= 0.1
    again = tmwgr2mo.clean(cleaned.gray, dpi=150)
    assert again.skew_degrees == 0.0
    assert tmwgr2mo.clean(page, dpi=150, deskew=False).skew_degrees == 0.0


def test_no_steps_copy_and_bad_pages_are_refused():
    page = turned_text_page(0.0)
    same = tmwgr2mo.clean(page, dpi=150, flatten=False, deskew=False, borders=False)
    assert np.array_equal(same.gray, page) and same.skew_degrees == 0.0
    with pytest.raises(ValueError):
        tmwgr2mo.clean(page, dpi=0)
    with pytest.raises(TypeError):
        tmwgr2mo.clean(page.astype(np.uint16), dpi=150)
