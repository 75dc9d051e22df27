// PDF as an input: the raster images of a document, decoded to gray, and
// the document written back with the converted images in their place.
//
// The document comes from the PDF module (gray2mono-pdf.so, see
// pdf_writer.h), loaded only when a PDF is read. Every image XObject drawn
// by a page is listed once, at the first page that draws it, with the
// resolution of that first drawing: the content stream's cm, q and Q (and
// those of the Form XObjects on the way) give the size of the image's unit
// square on the page, and its pixels over that size in inches give pixels
// per inch along each of the image's axes. Images already 1-bit, image
// masks, images with a soft or colour-key mask, inline images and data that
// cannot be decoded are kept as they are, each with the reason; 1-bit
// images may instead be re-encoded as JBIG2 with the same samples.
//
// Only image XObject streams are replaced: every other object (page boxes,
// text, annotations, document information, XMP metadata, encryption of an
// owner-password-only file) is written back as it was read.
//
// Thread safety: decodeImage(), replaceImage() and replaceImageMrc() may be called from
// several threads at once (the document's own objects are touched under a
// lock; the decoding of the image data and the conversion are not). The
// other functions are called from one thread, with no decode running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/image_io.h"

namespace tmwio {

// One image XObject of the document.
struct PdfImage {
    int page = 0;    // 1-based: the first page that draws it
    int object = 0;  // its object number (0: an inline image)
    int generation = 0;
    std::int32_t width = 0;  // pixels
    std::int32_t height = 0;
    std::int32_t xDpi = 0;  // of its first drawing; 0 when degenerate
    std::int32_t yDpi = 0;
    bool convertible = false;
    // For an image that is kept: why ("already 1-bit" and "an image mask"
    // are expected and not warned about; the others are).
    std::string keptReason;
    bool warn = false;
    // A kept image of 1-bit samples (one gray component, or an image mask)
    // whose data --compression jbig2 may re-encode with the same samples.
    bool bilevel = false;
    std::string filter;  // its last filter ("/CCITTFaxDecode"), empty for none
};

// What PdfDocument::recodeImage() did, with the one-line reason of a kept
// image or a failure.
struct RecodeResult {
    enum class Kind { recoded, kept, failed };
    Kind kind = Kind::recoded;
    std::string reason;
};

class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    virtual int pageCount() const = 0;
    // Every image drawn, in page order, then in drawing order.
    virtual const std::vector<PdfImage>& images() const = 0;
    // What qpdf said while reading (a repaired cross-reference table): the
    // first few, then a line counting the rest.
    virtual const std::vector<std::string>& warnings() const = 0;
    // What the reading itself found worth saying, one line each ("page 2:
    // ..."): forms not followed, a drawing that gives one axis no
    // resolution.
    virtual const std::vector<std::string>& notices() const = 0;
    // The index in images() of page `page`'s (1-based) largest convertible
    // image, -1 when it draws none.
    virtual int largestImage(int page) const = 0;
    // Decodes a convertible image to 8-bit gray (the tool's luma rule for
    // colour, /Decode applied), with its drawing's resolution; the memory
    // is admitted through `options` first. False with a one-line reason.
    virtual bool decodeImage(std::size_t index, const DecodeOptions& options, GrayPage& page, std::string& error) = 0;
    // Replaces the image's stream by `mono` (of the image's own size),
    // encoded as lossless JBIG2 or, without `jbig2`, as CCITT G4.
    virtual bool replaceImage(std::size_t index, const MonoPage& mono, bool jbig2, std::string& error) = 0;
    // Replaces the image by a mixed raster content drawing of the same
    // place (`page` of the image's own size): the image becomes a form of
    // the unit square that draws the pictures as JPEG images, then the
    // inks' masks as stencils (JBIG2 or G4), so that the page draws it
    // where it drew the image.
    virtual bool replaceImageMrc(std::size_t index, const MrcPage& page, bool jbig2, std::string& error) = 0;
    // Re-encodes a bilevel image's data as lossless JBIG2 with exactly the
    // samples its filters gave: /Decode, /ImageMask and the colour space
    // stay, so every pixel paints as before. The memory is admitted through
    // `options` first. The image is kept as it is when its data does not
    // decode cleanly; a failure such as refused memory fails.
    virtual RecodeResult recodeImage(std::size_t index, const DecodeOptions& options) = 0;
    // Writes the whole document, every stream but the replaced ones as it
    // was read. The /ID is a digest of the contents, so equal inputs give
    // equal bytes; an encrypted file keeps its own /ID, which its keys use.
    virtual bool write(std::FILE* file, std::string& error) = 0;
};

// Reads the PDF at `path`, or the `size` bytes at `data` when data is not
// null (they must outlive the document). Null with the reason: the module
// cannot be loaded, "encrypted: needs a password", a damaged file whose
// repair loses a page or an image.
std::unique_ptr<PdfDocument> openPdfDocument(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             std::string& error);

// Pages of a document, 1-based, both ends included.
struct PdfPageRange {
    std::int32_t first = 1;
    std::int32_t last = 1;
};

// The same, reading the drawings of the pages in `pages` only (none when
// empty), for the images of those pages: the page tree is still read and
// checked whole, so pageCount() counts every page, but images() and
// largestImage() know those pages' images only, and the document is not to
// be written.
std::unique_ptr<PdfDocument> openPdfPages(const std::string& path, const std::uint8_t* data, std::size_t size,
                                          const std::vector<PdfPageRange>& pages, std::string& error);

// Appends every page of `document` (its images as they are now), with all
// it holds, to `writer`, a PDF writer from createPdfWriter(); `document`
// must outlive the writer's finish(). Document-wide parts (outlines, forms,
// information) stay behind.
bool appendPdfPages(ImageWriter& writer, PdfDocument& document, std::string& error);

}  // namespace tmwio
