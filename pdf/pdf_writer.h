// PDF output with libqpdf: a document of 1-bit pages, one image per page.
//
// Each page is one image XObject, /DeviceGray with 1 bit per component,
// /Filter /CCITTFaxDecode with /K -1, /Columns, /Rows and an explicit
// /BlackIs1 false: the G4 data codes the black pixels as black runs, so the
// decoded samples are 0 for black, which /DeviceGray paints black with the
// default /Decode [0 1]. This is the layout fax-derived PDFs have used since
// PDF 1.0, and the one every reader gets right. With PdfInfo::jbig2 the
// image is /Filter /JBIG2Decode instead: one embedded JBIG2 stream of a
// lossless generic region (jbig2/jbig2_encoder.h), no /JBIG2Globals; the
// filter delivers JBIG2's black pixels as 0, black in /DeviceGray, as the
// G4 data's are. The image fills a page of
// width x 72 / x dpi by height x 72 / y dpi points, so the page prints at
// the scan's size (a page without a resolution is laid out at 300 dpi).
//
// Each page's image is coded apart (encodePdfPage(), on any thread) and
// the writer appends the coded pages in order: the document's objects are
// built in memory, each page's image data is kept in an unnamed temporary
// file (in memory where none can be made), and finish() writes the file: a file holds either every page or, when a page
// fails, whatever the caller discards. The /ID is a digest of the
// contents and the information dictionary holds only /Producer and
// /CreationDate, so equal pages and equal PdfInfo give byte-identical
// files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "scan/image_io.h"

namespace tmwio {

// The document information of a PDF output. Nothing else in the file
// depends on the time or the run, so equal inputs and equal information
// give byte-identical files.
struct PdfInfo {
    std::string producer = "gray2mono";  // /Producer
    std::int64_t creationTime = 0;       // /CreationDate, seconds since 1970-01-01 UTC
    // Page images as lossless JBIG2 generic regions (/JBIG2Decode) instead
    // of CCITT Group 4.
    bool jbig2 = false;
};

// Resolution assumed for a page that carries none.
inline constexpr std::int32_t kPdfFallbackDpi = 300;

// PDF writers come from a module of their own, gray2mono-pdf.so, loaded on
// first use: libqpdf and the libraries it pulls in cost every start of the
// program a few milliseconds, which only PDF output should pay. The module
// sits at TMW_PDF_MODULE_PATH from the program's folder, in the build tree
// as after installation (module_loader.cpp; its entry points are those of
// pdf_module.h). loadPdfModule() loads it once and says why it cannot;
// createPdfWriter() gives null with the reason when it cannot make a writer.
// `file` is as for createImageWriter().
bool loadPdfModule(std::string& error);
std::unique_ptr<ImageWriter> createPdfWriter(std::FILE* file, const PdfInfo& info, std::string& error);

// Encodes `page` as a PDF writer with `jbig2` (PdfInfo) stores it, one part
// (the image stream's data), through the module. Touches no writer: safe on
// any thread, beside the writers' own calls. False with the reason.
bool encodePdfPage(const MonoPage& page, bool jbig2, EncodedPage& encoded, std::string& error);

// Encodes a mixed raster content page as encodePdfPage() encodes a plain
// one: its pictures as JPEG and its inks' masks with `jbig2`, one part that
// only a PDF writer with the same `jbig2` appends (EncodedPage::mrc set).
bool encodePdfMrcPage(const MrcPage& page, bool jbig2, EncodedPage& encoded, std::string& error);

// A PDF date string (pdf_date.cpp), "D:YYYYMMDDHHmmSSZ", of `seconds` since 1970-01-01 UTC
// (0..253402300799, years 1970 to 9999).
std::string pdfDate(std::int64_t seconds);

}  // namespace tmwio
