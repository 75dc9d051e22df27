"""tmwgr2mo.ocrmypdf run by Debian's ocrmypdf on two small scanned PDFs made
by img2pdf: a gray one of two pages and a colour JPEG one. OCR must read
exactly gray2mono's bits of the page OCRmyPDF rasterized (its kept
temporary files show both), the output keeps its page images and gains a
text layer, --gray2mono-pages makes every page image 1-bit G4, and a page
the library refuses is OCRmyPDF's own error."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import support

PIL = pytest.importorskip("PIL")
from PIL import Image, ImageDraw, ImageFont  # noqa: E402

_MISSING = [what for what, present in (
    ("ocrmypdf (Debian package ocrmypdf)", importlib.util.find_spec("ocrmypdf") is not None),
    ("img2pdf (Debian package img2pdf)", importlib.util.find_spec("img2pdf") is not None),
    ("tesseract (Debian packages tesseract-ocr, tesseract-ocr-eng)", shutil.which("tesseract")),
    ("pdfimages and pdftotext (Debian package poppler-utils)",
     shutil.which("pdfimages") and shutil.which("pdftotext")),
) if not present]
pytestmark = pytest.mark.skipif(bool(_MISSING), reason="needs " + ", ".join(_MISSING))

_FONTS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
          "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
TOOL = support.built_program(support.TOOL_VARIABLE)

# The words of each page, which the text layer must hold.
GRAY_PAGES = (("Quick", "brown", "foxes", "jump"), ("Lazy", "dogs", "sleep", "soundly"))
# The stain under the last two is longer than 25 mm at 200 dpi but not at
# 300, so the page's bits depend on its resolution.
COLOUR_WORDS = ("Yellow", "paper", "blue", "ink", "coffee", "stain")


def _font(size):
    for path in _FONTS:
        if os.path.isfile(path):
            return ImageFont.truetype(path, size)
    pytest.skip("needs a TrueType font (Debian package fonts-dejavu-core)")


def _scanned(words, size, ink, paper, rng, stain=None):
    """A small page of `words` under light falling off to one side, with
    sensor noise; `stain`, (box, colour), puts the last two words on a
    darker ellipse."""
    width, height = size
    page = Image.new("RGB", size, paper)
    draw = ImageDraw.Draw(page)
    font = _font(height // 6)
    text = " ".join(words)
    if stain is not None:
        box, colour = stain
        draw.ellipse(box, fill=colour)
        text = " ".join(words[:-2])
        draw.text((box[0] + 20, height // 3), " ".join(words[-2:]), font=font, fill=ink)
    draw.text((24, height // 3), text, font=font, fill=ink)
    pixels = np.asarray(page).astype(np.float32)
    light = np.linspace(0.8, 1.0, width, dtype=np.float32)[None, :, None]
    noisy = pixels * light + rng.normal(0, 4, pixels.shape).astype(np.float32)
    return noisy.clip(0, 255).astype(np.uint8)


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    import img2pdf

    folder = tmp_path_factory.mktemp("scans")
    rng = np.random.default_rng(7)
    gray_pages = []
    for number, words in enumerate(GRAY_PAGES):
        pixels = _scanned(words, (1100, 200), (30, 30, 30), (255, 255, 255), rng)[..., 0]
        path = folder / ("gray-%d.png" % number)
        Image.fromarray(pixels).save(path, dpi=(300, 300))
        gray_pages.append(pixels)
    pages = [str(p) for p in sorted(folder.glob("gray-*.png"))]
    (folder / "gray.pdf").write_bytes(img2pdf.convert(pages))
    colour = _scanned(COLOUR_WORDS, (700, 160), (30, 40, 140), (250, 240, 200), rng,
                      stain=((380, 10, 660, 150), (200, 170, 120)))
    Image.fromarray(colour).save(folder / "colour.jpg", dpi=(200, 200), quality=92)
    (folder / "colour.pdf").write_bytes(img2pdf.convert(str(folder / "colour.jpg")))
    return {"folder": folder, "gray": folder / "gray.pdf", "colour": folder / "colour.pdf",
            "gray_pages": gray_pages}


def run_ocrmypdf(args, scratch, environment=None):
    """ocrmypdf of Debian with the plugin, under the Python running the
    tests (which sees this package); temporary folders go into `scratch`."""
    env = support.example_environment()
    env["TMPDIR"] = str(scratch)
    env.update(environment or {})
    return subprocess.run(
        [sys.executable, "-m", "ocrmypdf", "--plugin", "tmwgr2mo.ocrmypdf"]
        + [str(a) for a in args],
        cwd=scratch, env=env, capture_output=True, text=True, timeout=240)


def kept_folder(finished):
    found = re.search(r"Temporary working files retained at:\n(\S+)", finished.stderr)
    assert found, finished.stderr
    return Path(found.group(1))


def black_of(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("L")) == 0


def gray2mono_of(path, scratch, tool_args=()):
    """The tool's bits for an image file (True = black); where the tool was
    not built, the package's, which the other tests hold equal to it."""
    if TOOL is None:
        import tmwgr2mo

        with Image.open(path) as image:
            return tmwgr2mo.binarize(image, **{
                {"-d": "density", "-m": "region_mode", "--dpi": "dpi"}[flag]: int(value)
                for flag, value in zip(tool_args[::2], tool_args[1::2])})
    target = scratch / (Path(path).stem + ".pbm")
    finished = subprocess.run([TOOL, "-q", str(path), str(target)] + list(tool_args),
                              capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr
    return black_of(target)


def image_list(pdf):
    """pdfimages -list: one dict per image (page, color, bpc, enc)."""
    lines = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True,
                           check=True).stdout.splitlines()[2:]
    names = ("page", "num", "type", "width", "height", "color", "comp", "bpc", "enc")
    return [dict(zip(names, line.split())) for line in lines if line.strip()]


def text_of(pdf):
    return subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True,
                          check=True).stdout


def assert_words(pdf, words):
    text = text_of(pdf)
    for word in words:
        assert word in text, "%r not in the text layer:\n%s" % (word, text)


def test_help_lists_the_options(tmp_path):
    finished = run_ocrmypdf(["--help"], tmp_path)
    assert finished.returncode == 0, finished.stderr
    for option in ("--gray2mono-region-mode", "--gray2mono-density", "--gray2mono-clean",
                   "--gray2mono-pages"):
        assert option in finished.stdout


@pytest.mark.parametrize("pdf, options, tool_args", [
    ("gray", [], []),
    ("colour", [], []),
    ("gray", ["--gray2mono-density", "2", "--gray2mono-region-mode", "-1"],
     ["-d", "2", "-m", "-1"]),
    ("gray", ["--gray2mono-clean"], ["--clean"]),
], ids=["gray", "colour", "gray-density-2-mode-1", "gray-clean"])
def test_ocr_reads_gray2mono_of_the_rasterized_page(scans, tmp_path, pdf, options, tool_args):
    out = tmp_path / "out.pdf"
    finished = run_ocrmypdf(["-k", "--output-type", "pdf", "-O", "0"] + options
                            + [scans[pdf], out], tmp_path)
    assert finished.returncode == 0, finished.stderr
    work = kept_folder(finished)
    pages = sorted(work.glob("*_rasterize.png"))
    assert len(pages) == (2 if pdf == "gray" else 1)
    for rasterized in pages:
        ocr_image = work / rasterized.name.replace("rasterize", "ocr")
        with Image.open(ocr_image) as image:
            assert image.mode == "1"
        expected = gray2mono_of(rasterized, tmp_path, tool_args)
        assert np.array_equal(black_of(ocr_image), expected), rasterized.name
    if pdf == "colour":
        # The page's own 200 dpi, not a default of 300, made those bits.
        assert not np.array_equal(expected, gray2mono_of(rasterized, tmp_path, ["--dpi", "300"]))


def test_output_keeps_the_page_images_and_gains_a_text_layer(scans, tmp_path):
    out = tmp_path / "gray-ocr.pdf"
    finished = run_ocrmypdf(["--output-type", "pdf", scans["gray"], out], tmp_path)
    assert finished.returncode == 0, finished.stderr
    assert [(i["page"], i["color"], i["bpc"]) for i in image_list(out)] == [
        ("1", "gray", "8"), ("2", "gray", "8")]
    subprocess.run(["pdfimages", "-png", str(out), str(tmp_path / "page")], check=True)
    for number, pixels in enumerate(scans["gray_pages"]):
        with Image.open(tmp_path / ("page-%03d.png" % number)) as image:
            assert np.array_equal(np.asarray(image), pixels)
    assert_words(out, [w for words in GRAY_PAGES for w in words])

    out = tmp_path / "colour-ocr.pdf"
    finished = run_ocrmypdf(["--output-type", "pdf", scans["colour"], out], tmp_path)
    assert finished.returncode == 0, finished.stderr
    assert [(i["color"], i["bpc"], i["enc"]) for i in image_list(out)] == [("rgb", "8", "jpeg")]
    subprocess.run(["pdfimages", "-j", str(out), str(tmp_path / "colour")], check=True)
    embedded = (tmp_path / "colour-000.jpg").read_bytes()
    assert embedded == (scans["folder"] / "colour.jpg").read_bytes()
    assert_words(out, COLOUR_WORDS)


@pytest.mark.parametrize("pdf, workers", [
    ("gray", ["--jobs", "2"]),
    ("colour", ["--jobs", "2"]),
    ("gray", ["--jobs", "2", "--use-threads"]),
], ids=["gray-processes", "colour-processes", "gray-threads"])
def test_gray2mono_pages_makes_every_page_image_1_bit(scans, tmp_path, pdf, workers):
    # The default output, PDF/A through Ghostscript.
    words = [w for ws in GRAY_PAGES for w in ws] if pdf == "gray" else COLOUR_WORDS
    out = tmp_path / "out.pdf"
    finished = run_ocrmypdf(["-k", "--gray2mono-pages", "--force-ocr"] + workers
                            + [scans[pdf], out], tmp_path)
    assert finished.returncode == 0, finished.stderr
    images = image_list(out)
    assert len(images) == (2 if pdf == "gray" else 1)
    assert all(i["bpc"] == "1" for i in images), images
    assert_words(out, words)
    # The page shown is what OCR read: the same bits, kept whole (the colour
    # page's JPEG re-encoding by OCRmyPDF is not what gets binarized).
    work = kept_folder(finished)
    subprocess.run(["pdfimages", "-png", str(out), str(tmp_path / "page")], check=True)
    for number in range(len(images)):
        shown = black_of(tmp_path / ("page-%03d.png" % number))
        assert np.array_equal(shown, black_of(work / ("%06d_ocr.png" % (number + 1))))


def test_a_page_the_library_refuses_is_ocrmypdfs_error(scans, tmp_path):
    import img2pdf

    # Page 2 is wider than the region stage takes.
    wide = np.full((64, 32768), 255, np.uint8)
    wide[20:40, 100:300] = 0
    Image.fromarray(wide).save(tmp_path / "wide.png", dpi=(300, 300))
    Image.fromarray(scans["gray_pages"][0]).save(tmp_path / "first.png", dpi=(300, 300))
    pdf = tmp_path / "wide.pdf"
    pdf.write_bytes(img2pdf.convert([str(tmp_path / "first.png"), str(tmp_path / "wide.png")]))
    out = tmp_path / "out.pdf"
    finished = run_ocrmypdf(["--jobs", "2", "--output-type", "pdf", pdf, out], tmp_path)
    assert finished.returncode == 2, finished.stderr  # OCRmyPDF's ExitCode.input_file
    assert re.search(r"InputFileError: page 2: Tmw_gray2mono refused the input: the page is "
                     r"wider or taller than 32767 pixels, the limit of the region stage "
                     r"\(--gray2mono-region-mode -1 converts it with the whole-image pass only\)",
                     finished.stderr), \
        finished.stderr
    assert "Traceback" not in finished.stderr
    assert not out.exists()


@pytest.mark.parametrize("args, environment, code, message", [
    (["--gray2mono-pages"], {}, 1, "--gray2mono-pages needs --force-ocr (or --deskew or "
     "--clean-final)"),
    (["--gray2mono-density", "4294967296"], {}, 1,
     "--gray2mono-density must fit in a signed 32-bit integer, got 4294967296"),
    ([], {"TMWGR2MO_LIBRARY": "/nonexistent/libTmwgr2mo.so"}, 3,
     "cannot load the Tmwgr2mo library"),
], ids=["pages-without-rebuild", "density-beyond-32-bits", "no-library"])
def test_refused_options_stop_before_any_page(scans, tmp_path, args, environment, code, message):
    out = tmp_path / "out.pdf"
    finished = run_ocrmypdf(args + [scans["gray"], out], tmp_path, environment)
    assert finished.returncode == code, finished.stderr
    assert message in finished.stderr
    assert not out.exists()


def test_gray2mono_mrc_keeps_pictures_under_the_1_bit_text(scans, tmp_path):
    import img2pdf

    # A colour page of words above a photo-like block, then the gray pages.
    rng = np.random.default_rng(11)
    page = _scanned(COLOUR_WORDS, (900, 700), (30, 30, 30), (250, 250, 250), rng)
    y, x = np.mgrid[0:380, 0:700]
    tone = 60 + (x * 140 // 700) + ((x // 7 + y // 5) % 9) * 4
    page[300:680, 100:800] = np.stack([np.minimum(255, tone + 40), tone, np.maximum(0, tone - 50)],
                                      axis=-1).astype(np.uint8)
    Image.fromarray(page).save(tmp_path / "photo.jpg", dpi=(300, 300), quality=90)
    source = tmp_path / "in.pdf"
    source.write_bytes(img2pdf.convert([str(tmp_path / "photo.jpg")]
                                       + [str(p) for p in sorted(scans["folder"].glob("gray-*.png"))]))
    out = tmp_path / "out.pdf"
    finished = run_ocrmypdf(["--gray2mono-mrc", "--force-ocr", "--output-type", "pdf", source, out], tmp_path)
    assert finished.returncode == 0, finished.stderr
    images = image_list(out)
    # Page 1: its picture as JPEG under a stencil; the text pages: stencils only.
    assert [i["enc"] for i in images if i["page"] == "1" and i["type"] == "image"] == ["jpeg"], images
    assert any(i["page"] == "1" and i["type"] == "stencil" for i in images), images
    assert all(i["type"] == "stencil" for i in images if i["page"] != "1"), images
    assert_words(out, [w for ws in GRAY_PAGES for w in ws])
