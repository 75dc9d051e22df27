"""tmwgr2mo.mrc_layers: the pictures and layers of gray2mono --mrc, through
the readers' library; the boxes are the tool's, the mask binarize()'s."""
import json
import subprocess

import numpy as np
import pytest

import support
import tmwgr2mo

TOOL = support.built_program(support.TOOL_VARIABLE)


def mixed_page(colour):
    """A 300 dpi page: lines of text above a photo-like block."""
    from PIL import Image, ImageDraw

    image = Image.new("RGB", (900, 1000), (245, 245, 245))
    draw = ImageDraw.Draw(image)
    for y in range(60, 380, 30):
        draw.text((60, y), "Lines of words beside a picture " * 3, fill=(20, 20, 20))
    y, x = np.mgrid[0:450, 0:600]
    tone = 60 + (x * 140 // 600) + ((x // 7 + y // 5) % 9) * 4
    block = np.stack([np.minimum(255, tone + 40), tone, np.maximum(0, tone - 50)], axis=-1).astype(np.uint8)
    pixels = np.array(image)
    pixels[450:900, 150:750] = block if colour else block.mean(axis=-1, keepdims=True).astype(np.uint8)
    return pixels


def test_a_colour_picture_is_found_and_kept_in_colour():
    page = mixed_page(colour=True)
    layers = tmwgr2mo.mrc_layers(page, dpi=300, background_dpi=100)
    assert len(layers.boxes) == 1
    left, top, right, bottom = layers.boxes[0]
    assert left <= 150 and top <= 450 and right >= 750 and bottom >= 900
    assert layers.background.shape == (334, 300, 3)
    # The mask is the page's 1-bit result; the inks draw it outside the picture.
    gray = tmwgr2mo.to_gray(__import__("PIL.Image", fromlist=["Image"]).fromarray(page))
    assert np.array_equal(layers.mask, tmwgr2mo.binarize(gray, dpi=300))
    assert layers.inks[0][0] == (0, 0, 0)
    drawn = np.zeros_like(layers.mask)
    for _, mask in layers.inks:
        assert not (drawn & mask).any()
        drawn |= mask
    assert not (drawn & ~layers.mask).any()
    assert np.array_equal(drawn[:440], layers.mask[:440])


def test_a_page_of_text_has_no_layers():
    page = mixed_page(colour=False)[:420]
    layers = tmwgr2mo.mrc_layers(page[..., 0], dpi=300)
    assert layers.boxes == [] and layers.background is None and layers.inks == []
    with pytest.raises(TypeError):
        tmwgr2mo.mrc_layers(page.astype(np.uint16), dpi=300)


@pytest.mark.skipif(TOOL is None, reason="needs the built tool (TMW_GRAY2MONO)")
def test_the_boxes_are_the_tools(tmp_path):
    page = mixed_page(colour=False)[..., 0].copy()
    height, width = page.shape
    (tmp_path / "page.pgm").write_bytes(b"P5\n%d %d\n255\n" % (width, height) + page.tobytes())
    result = subprocess.run([TOOL, "-q", "--dpi", "300", "--mrc", "--stats", "page.pgm", "out.pdf"],
                            cwd=tmp_path, check=True, capture_output=True, text=True)
    stats = json.loads(result.stdout)
    assert stats["layers"] == "mrc"
    boxes = [(b["left"], b["top"], b["left"] + b["width"], b["top"] + b["height"]) for b in stats["pictures"]]
    assert tmwgr2mo.mrc_layers(page, dpi=300).boxes == boxes
