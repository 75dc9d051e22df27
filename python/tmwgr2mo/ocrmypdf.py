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
  --gray2mono-mrc             the pages' mrc choice: as --gray2mono-pages, but
                              pages with pictures keep them as a JPEG layer
                              under the 1-bit text, as gray2mono --mrc does
                              (pages without stay 1-bit). A separate flag:
                              an optional value of --gray2mono-pages would
                              swallow the input file that follows it.

OCRmyPDF's image hooks: filter_page_image hands back one image file, from
which OCRmyPDF makes the page (its format decides the embedding), so it
cannot carry layers; filter_pdf_page, called with the page image wherever
OCRmyPDF rebuilds the page, may make the page's PDF itself, which is how
--gray2mono-mrc draws its JPEG pictures and the 1-bit masks over them. OCRmyPDF's
PDF/A output (the default) then passes the page through Ghostscript, which
keeps both; --output-type pdf keeps the page as made.

Hooks run in OCRmyPDF's worker processes (or threads); each process loads
the library once, on first use. A page the library refuses stops the run
with OCRmyPDF's InputFileError naming the page, in the library's words for
this plugin's options.

The plugin uses OCRmyPDF's public plugin interface (hookimpl, the hooks'
PageContext, ocrmypdf.exceptions) and one internal function,
ocrmypdf._pipeline.get_page_square_dpi, for a page image that carries no
resolution; docs/python.md says why.
"""

import logging
from pathlib import Path

from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError, InputFileError, MissingDependencyError

from . import (LibraryNotFoundError, Tmwgr2moError, clean, library_path, mrc_layers, scan_library_path,
               stored_dpi, to_gray)
from ._binarize import binarize_for
from ._open import dots_per_inch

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
    group.add_argument(
        "--gray2mono-mrc", action="store_true",
        help="the output pages as gray2mono --mrc makes them: a page's pictures "
        "(photographs, halftones, colour areas) as a JPEG layer under its "
        "1-bit text, pages without pictures 1-bit; needs --force-ocr (or "
        "--deskew or --clean-final) as --gray2mono-pages does")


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
    if getattr(options, "gray2mono_mrc", False) and getattr(options, "gray2mono_pages", False):
        raise BadArgsError("--gray2mono-pages and --gray2mono-mrc are two ways of making the pages: give one")
    pages = "--gray2mono-mrc" if getattr(options, "gray2mono_mrc", False) else "--gray2mono-pages"
    if (getattr(options, "gray2mono_pages", False) or getattr(options, "gray2mono_mrc", False)) and not any(
            getattr(options, name, False) for name in _REBUILDING_OPTIONS):
        raise BadArgsError(
            "%s needs --force-ocr (or --deskew or --clean-final): "
            "OCRmyPDF rebuilds a page's image only with one of these and keeps "
            "the pages as they are otherwise, so there is no page image to make "
            "1-bit; add --force-ocr, or leave out %s to keep the "
            "gray pages and binarize only what OCR reads" % (pages, pages))
    # Loaded here, in the main process, so that a missing library stops the
    # run before any page; forked workers inherit it.
    try:
        library_path()
        if getattr(options, "gray2mono_clean", False) or getattr(options, "gray2mono_mrc", False):
            scan_library_path()
    except LibraryNotFoundError as error:
        raise MissingDependencyError(str(error)) from None


def _page_dpi(page, image):
    """The (x, y) resolution to convert `image` at: the one it carries,
    rounded as gray2mono rounds the file's (a PNG's dots per metre times
    0.0254 round to the tool's whole dots per inch, halves included), else
    OCRmyPDF's square resolution for the page."""
    dpi = stored_dpi(image)
    if dpi is not None:
        return dpi
    # OCRmyPDF's own choice of the page's raster resolution; its public
    # interface does not hand it to the hook (docs/python.md).
    from ocrmypdf._pipeline import get_page_square_dpi

    square = dots_per_inch(get_page_square_dpi(page.pageinfo, page.options).x, 1.0)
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
        # The library's refusals name this plugin's option as the way out.
        result = binarize_for("--gray2mono-region-mode", image, dpi=dpi, density=density,
                              region_mode=region_mode, output="pil")
    except (Tmwgr2moError, TypeError, ValueError) as error:
        raise InputFileError("page %d: %s" % (page.pageno + 1, error)) from None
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


def _mrc_page_pdf(layers, size, dpi, output_pdf):
    """A one-page PDF of `size` pixels at `dpi` drawing the layers: each
    picture box a JPEG (quality 60) of the background, then each ink a 1-bit
    /ImageMask (Flate) painted in its colour."""
    import io
    import zlib

    import numpy as np
    import pikepdf
    from PIL import Image

    width, height = size
    points = (width * 72.0 / dpi[0], height * 72.0 / dpi[1])
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=points)
    page = pdf.pages[0]
    xobjects = {}
    drawing = []
    background = layers.background
    bg_height, bg_width = background.shape[:2] if background is not None else (0, 0)
    for number, (left, top, right, bottom) in enumerate(layers.boxes):
        # The boxes lie on the background's grid: pixel x of the page is in
        # background column x * bg_width // width.
        cells = (left * bg_width // width, top * bg_height // height,
                 (right - 1) * bg_width // width + 1, (bottom - 1) * bg_height // height + 1)
        piece = np.ascontiguousarray(background[cells[1]:cells[3], cells[0]:cells[2]])
        buffer = io.BytesIO()
        Image.fromarray(piece).save(buffer, format="JPEG", quality=60, optimize=True, subsampling=2)
        image = pikepdf.Stream(pdf, buffer.getvalue())
        image.Type = pikepdf.Name.XObject
        image.Subtype = pikepdf.Name.Image
        image.Width, image.Height = piece.shape[1], piece.shape[0]
        image.ColorSpace = pikepdf.Name.DeviceRGB if piece.ndim == 3 else pikepdf.Name.DeviceGray
        image.BitsPerComponent = 8
        image.Filter = pikepdf.Name.DCTDecode
        name = "/B%d" % number
        xobjects[name] = image
        drawing.append("q %.6f 0 0 %.6f %.6f %.6f cm %s Do Q" % (
            (right - left) * 72.0 / dpi[0], (bottom - top) * 72.0 / dpi[1], left * 72.0 / dpi[0],
            (height - bottom) * 72.0 / dpi[1], name))
    drawing.append("q %.6f 0 0 %.6f 0 0 cm" % points)
    for number, (colour, mask) in enumerate(layers.inks):
        if not mask.any():
            continue
        # Stencil samples of 0 paint (the default /Decode): black is 0.
        bits = np.packbits(~mask, axis=1)
        stencil = pikepdf.Stream(pdf, zlib.compress(bits.tobytes(), 9))
        stencil.Type = pikepdf.Name.XObject
        stencil.Subtype = pikepdf.Name.Image
        stencil.Width, stencil.Height = width, height
        stencil.ImageMask = True
        stencil.BitsPerComponent = 1
        stencil.Filter = pikepdf.Name.FlateDecode
        name = "/M%d" % number
        xobjects[name] = stencil
        drawing.append("%.4f %.4f %.4f rg %s Do" % (colour[0] / 255, colour[1] / 255, colour[2] / 255, name))
    drawing.append("Q")
    page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(xobjects))
    page.Contents = pikepdf.Stream(pdf, "\n".join(drawing).encode("ascii"))
    pdf.save(output_pdf)


@hookimpl
def filter_pdf_page(page, image_filename, output_pdf):
    if not getattr(page.options, "gray2mono_mrc", False):
        return None
    from PIL import Image

    image_filename = Path(image_filename)
    source = _visible_source(page, image_filename)
    if source != image_filename and not _same_size(source, image_filename):
        source = image_filename
    with Image.open(source) as image:
        dpi = _page_dpi(page, image)
        density = getattr(page.options, "gray2mono_density", 0)
        region_mode = getattr(page.options, "gray2mono_region_mode", 0)
        try:
            if getattr(page.options, "gray2mono_clean", False):
                pixels = clean(to_gray(image), dpi=dpi).gray
            elif image.mode in ("RGB", "RGBA", "P", "CMYK"):
                import numpy as np

                pixels = np.asarray(image.convert("RGB"))
            else:
                pixels = to_gray(image)
            layers = mrc_layers(pixels, dpi=dpi, density=density, region_mode=region_mode)
        except (Tmwgr2moError, TypeError, ValueError) as error:
            raise InputFileError("page %d: %s" % (page.pageno + 1, error)) from None
        except LibraryNotFoundError as error:
            raise MissingDependencyError(str(error)) from None
        size = image.size
    if not layers.boxes:
        # No picture: the 1-bit page alone, one stencil in black.
        layers = layers._replace(inks=[((0, 0, 0), layers.mask)])
    _mrc_page_pdf(layers, size, dpi, output_pdf)
    log.debug("page %d: %d pictures", page.pageno + 1, len(layers.boxes))
    return output_pdf

