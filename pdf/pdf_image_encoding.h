// What the PDF module's reader and writer share (part of the module only):
// the encoding of a 1-bit image as a PDF image XObject's data, used for new
// pages and for images replaced in place alike, so that both follow
// --compression; the copying of a read document's pages into a writer; the
// CCITT decoder (ccitt_decoder.cpp); and the reasons its entry points give.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "scan/image_io.h"

namespace tmwio {

// The data of `page` as lossless JBIG2 or, without `jbig2`, CCITT G4, with
// the stream's /Filter and /DecodeParms; the image is /DeviceGray, 1 bit,
// default /Decode, 0 black. JBIG2 needs PDF 1.4. False with a one-line
// reason.
bool encodePdfImage(const MonoPage& page, bool jbig2, std::string& data, QPDFObjectHandle& filter,
                    QPDFObjectHandle& decodeParms, std::string& error);

// The drawing of a mixed raster content page as a form XObject of the unit
// square (/BBox [0 0 1 1], as an image's unit square is drawn): each
// picture a /DCTDecode image (libjpeg with fixed settings: baseline,
// optimised Huffman tables, the slow exact DCT, 2x2 chroma subsampling, at
// the page's quality) placed over its box, then each ink a 1-bit
// /ImageMask of the whole page (JBIG2 or G4) filled in its colour. `form`
// is a new stream of `pdf`, or an existing image stream made into the form.
// JBIG2 needs PDF 1.4. False with a one-line reason.
bool makeMrcForm(QPDF& pdf, const MrcPage& page, bool jbig2, QPDFObjectHandle& form, std::string& error);

// Writes `pdf` whole to `file` with the writer settings that `settings`
// makes, and flushes it. False with a one-line reason; running out of
// memory is rethrown, as everywhere in the module.
bool writePdfDocument(QPDF& pdf, std::FILE* file, const std::function<void(QPDFWriter&)>& settings, std::string& error);

// Appends every page of `source` to a PDF writer of this module; `source`
// must outlive the writer's finish().
bool appendPdfPages(ImageWriter& writer, QPDF& source, std::string& error);

// The /DecodeParms of /CCITTFaxDecode that decide the decoding.
struct CcittParameters {
    long long k = 0;
    long long columns = 1728;
    long long rows = 0;
    bool blackIs1 = false;
    bool byteAlign = false;  // /EncodedByteAlign
    bool endOfLine = false;
};

// Decodes CCITT data to the samples /CCITTFaxDecode gives (rows of
// (width + 7) / 8 bytes, 0 for black unless /BlackIs1), through libtiff's
// fax decoder. False with the reason when the form is not one a TIFF strip
// holds, the sizes differ, or the decoder says anything at all: then the
// bits are not known exactly.
bool decodeCcitt(const std::string& data, const CcittParameters& parameters, std::int32_t width, std::int32_t height,
                 std::vector<std::uint8_t>& samples, std::string& reason);

// The reason an entry point of pdf_module.h hands back: a copy made with
// malloc() for the caller to free, or null when not even that can be made.
char* moduleReason(const std::string& reason);

}  // namespace tmwio
