"""An OCRmyPDF plugin: OCR reads the page as this library binarizes it.

    ocrmypdf --plugin tmwgr2mo.ocrmypdf in.pdf out.pdf

The image OCRmyPDF hands to its OCR engine is replaced by the library's
1-bit result for the page (region mode 0 and density 0 unless the options
below say otherwise; colour through the package's luma rule; the
resolution the rasterized page carries, rounded as gray2mono rounds it), so
the OCR engine sees the same bits as `gray2mono` gives for the rasterized
page. The pages of the output are left as they were.

Options:
  --gray2mono-region-mode N   region mode, as gray2mono --region-mode
  --gray2mono-density D       density -5..5, as gray2mono --density
  --gray2mono-clean           the clean-up stage first, as gray2mono --clean:
                              flattened background, borders, deskew (the OCR
                              text then follows the straightened page, which
                              --gray2mono-pages also shows)
  --gray2mono-pages           the output pages become the 1-bit result too,
                              CCITT G4, wherever OCRmyPDF rebuilds the page
                              image (--force-ocr, --deskew, --clean-final)

Hooks run in OCRmyPDF's worker processes (or threads); each process loads
the library once, on first use. A page the library refuses stops the run
with OCRmyPDF's InputFileError naming the page.
"""

import logging
import math
from pathlib import Path

from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError, InputFileError, MissingDependencyError

from . import (MAX_DPI, LibraryNotFoundError, Tmwgr2moError, binarize, clean, library_path,
               scan_library_path, stored_dpi, to_gray)

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

log = logging.getLogger(__name__)

# OCRmyPDF's page-rebuilding options: only with one of them is there a page
# image for filter_page_image to replace.
_REBUILDING_OPTIONS = ("force_ocr", "deskew", "clean_final", "remove_background")


@hookimpl
def add_options(parser):
    group = parser.add_argument_group(
        "Tmwgr2mo binarization",
        "OCR reads each page as the Tmwgr2mo library binarizes it (the bits of "
        "gray2mono on the rasterized page); the pages of the output stay as "
        "they are unless --gray2mono-pages is given.")
    group.add_argument(
        "--gray2mono-region-mode", metavar="MODE", type=int, default=0,
        help="-1: whole-page threshold only; 0: region stage, small components "
        "as medium (default); other: the full region stage")
    group.add_argument(
        "--gray2mono-density", metavar="DENSITY", type=int, default=0,
        help="-5..5, higher gives more black (default 0; values beyond act as "
        "the nearest end)")
    group.add_argument(
        "--gray2mono-clean", action="store_true",
        help="clean the page before binarizing it, as gray2mono --clean: "
        "background flattened, dark borders whitened, skew turned back (the "
        "text layer then follows the straightened page, which "
        "--gray2mono-pages also shows)")
    group.add_argument(
        "--gray2mono-pages", action="store_true",
        help="make the output pages the 1-bit result too, embedded losslessly "
        "as CCITT G4; needs --force-ocr (or --deskew or --clean-final), since "
        "OCRmyPDF keeps the page images otherwise")


def _whole_number(options, name, flag):
    value = getattr(options, name, 0)
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadArgsError("%s must be a whole number, not %r" % (flag, value))
    if not INT32_MIN <= value <= INT32_MAX:
        raise BadArgsError("%s must fit in a signed 32-bit integer, got %d" % (flag, value))
    return value


@hookimpl
def check_options(options):
    # argparse (which ocrmypdf.ocr() goes through as well) takes any whole
    # number; the library takes 32 bits.
    _whole_number(options, "gray2mono_region_mode", "--gray2mono-region-mode")
    _whole_number(options, "gray2mono_density", "--gray2mono-density")
    if getattr(options, "gray2mono_pages", False) and not any(
            getattr(options, name, False) for name in _REBUILDING_OPTIONS):
        raise BadArgsError(
            "--gray2mono-pages needs --force-ocr (or --deskew or --clean-final): "
            "OCRmyPDF rebuilds a page's image only with one of these and keeps "
            "the pages as they are otherwise, so there is no page image to make "
            "1-bit; add --force-ocr, or leave out --gray2mono-pages to keep the "
            "gray pages and binarize only what OCR reads")
    # Loaded here, in the main process, so that a missing library stops the
    # run before any page; forked workers inherit it.
    try:
        library_path()
        if getattr(options, "gray2mono_clean", False):
            scan_library_path()
    except LibraryNotFoundError as error:
        raise MissingDependencyError(str(error)) from None


def _rounded_dpi(value):
    """gray2mono's rounding: halves away from zero, 0 outside 1..1000000."""
    rounded = math.floor(value + 0.5)
    return int(rounded) if 1 <= rounded <= MAX_DPI else 0


def _page_dpi(page, image):
    """The (x, y) resolution to convert `image` at: the one it carries,
    rounded as gray2mono rounds the file's (a PNG's dots per metre times
    0.0254 round to the tool's whole dots per inch, halves included), else
    OCRmyPDF's square resolution for the page."""
    dpi = stored_dpi(image)
    if dpi is not None:
        return dpi
    from ocrmypdf._pipeline import get_page_square_dpi

    square = _rounded_dpi(float(get_page_square_dpi(page.pageinfo, page.options).x))
    return (square, square) if square else (300, 300)


def _binarized(page, image):
    """The library's result for `image` as a Pillow mode '1' image carrying
    the input's own info['dpi']; a refusal becomes OCRmyPDF's InputFileError
    for the page."""
    dpi = _page_dpi(page, image)
    info_dpi = image.info.get("dpi", dpi)
    density = getattr(page.options, "gray2mono_density", 0)
    region_mode = getattr(page.options, "gray2mono_region_mode", 0)
    try:
        if getattr(page.options, "gray2mono_clean", False):
            cleaned = clean(to_gray(image), dpi=dpi)
            log.debug("cleaned, skew %.2f degrees", cleaned.skew_degrees)
            image = cleaned.gray
        result = binarize(image, dpi=dpi, density=density, region_mode=region_mode,
                          output="pil")
    except (Tmwgr2moError, TypeError, ValueError) as error:
        # The package names its own argument; here the option is the way.
        reason = str(error).replace("region_mode=-1", "--gray2mono-region-mode -1")
        reason = reason.replace("(region mode -1 converts", "(--gray2mono-region-mode -1 converts")
        raise InputFileError("page %d: %s" % (page.pageno + 1, reason)) from None
    except LibraryNotFoundError as error:
        raise MissingDependencyError(str(error)) from None
    log.debug("binarized %d x %d at %d x %d dpi, region mode %d, density %d",
              result.width, result.height, dpi[0], dpi[1], region_mode, density)
    result.info["dpi"] = info_dpi
    return result


@hookimpl
def filter_ocr_image(page, image):
    return _binarized(page, image)


def _visible_source(page, image_filename):
    """The PNG OCRmyPDF made the visible page from. Where every image of the
    input page is a JPEG, OCRmyPDF re-encodes the page as JPEG before this
    hook; binarizing that lossy copy would differ from what OCR read, so the
    PNG it came from is taken instead (when it is there and of the same
    size)."""
    if image_filename.suffix.lower() not in (".jpg", ".jpeg"):
        return image_filename
    options = page.options
    if getattr(options, "clean_final", False):
        name = "pp_clean.png"
    elif getattr(options, "deskew", False):
        name = "pp_deskew.png"
    else:
        name = "rasterize.png"
    source = Path(page.get_path(name))
    return source if source.is_file() else image_filename


def _same_size(first, second):
    from PIL import Image

    with Image.open(first) as a, Image.open(second) as b:
        return a.size == b.size


@hookimpl
def filter_page_image(page, image_filename):
    if not getattr(page.options, "gray2mono_pages", False):
        return None
    from PIL import Image

    image_filename = Path(image_filename)
    source = _visible_source(page, image_filename)
    if source != image_filename and not _same_size(source, image_filename):
        source = image_filename
    output = Path(page.get_path("gray2mono.tif"))
    with Image.open(source) as image:
        black = _binarized(page, image)
    stride = (black.width + 7) // 8
    # One strip: img2pdf copies a single-strip G4 TIFF into the PDF as it
    # is (CCITTFaxDecode), without decoding or re-encoding it.
    black.save(output, format="TIFF", compression="group4", dpi=black.info["dpi"],
               strip_size=stride * black.height)
    return output
