// What the PDF module's reader and writer share (part of the module only):
// the encoding of a 1-bit image as a PDF image XObject's data and the spill
// that holds it until the document is written, used for new pages and for
// images replaced in place alike, so that both follow --compression and
// neither holds a long document's new data in memory; the copying of a read
// document's pages into a writer; the CCITT decoder (ccitt_decoder.cpp); and
// the reasons its entry points give.
#pragma once

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pdf/pdf_module.h"
#include "scan/codecs.h"
#include "scan/image_io.h"

namespace tmwio {

// The data of `page` as lossless JBIG2 or, without `jbig2`, CCITT G4, and
// the /Filter and /DecodeParms of a width x height image of that data; the
// image is /DeviceGray, 1 bit, default /Decode, 0 black. JBIG2 needs PDF
// 1.4. The coding touches no document, so that any thread may code a page
// that one thread then adds. False with a one-line reason.
bool encodePdfData(const MonoPage& page, bool jbig2, std::vector<std::uint8_t>& data, std::string& error);
void pdfImageFilter(bool jbig2, std::int32_t width, std::int32_t height, QPDFObjectHandle& filter,
                    QPDFObjectHandle& decodeParms);

// A new image XObject stream of `pdf`, width x height; the caller adds
// the colour space or /ImageMask, the bits and the data.
QPDFObjectHandle newImageStream(QPDF& pdf, std::int32_t width, std::int32_t height);

// The new image data of a document (the pages of a new PDF, the images
// replaced in place), kept in an unnamed temporary file until the document
// is written, so that a long document holds its objects in memory but not
// their data. Without a temporary file the data stays in memory. keep()
// may be called from several threads at once; the providers it returns
// read the data back from any thread, as often as the writer asks.
class SpilledData {
public:
    SpilledData() = default;
    SpilledData(const SpilledData&) = delete;
    SpilledData& operator=(const SpilledData&) = delete;

    // A stream data provider of `size` bytes at `data`, copied now.
    std::function<void(Pipeline*)> keep(const std::uint8_t* data, std::size_t size);

private:
    struct File;
    std::mutex lock_;
    bool tried_ = false;
    std::shared_ptr<File> file_;
    std::uint64_t end_ = 0;  // of the data written, under lock_
};

// A mixed raster content page coded apart from any document, so that any
// thread may code a page that one thread then adds: each picture as JPEG
// (libjpeg with fixed settings: baseline, optimised Huffman tables, the slow
// exact DCT, 2x2 chroma subsampling, at the page's quality) with its box,
// then each ink's mask of the whole page as lossless JBIG2 or, without
// `jbig2`, CCITT G4, with its colour, packed into `data` in the module's own
// layout, which only makeMrcForm() reads. False with a one-line reason.
bool encodeMrcPage(const MrcPage& page, bool jbig2, std::vector<std::uint8_t>& data, std::string& error);

// The drawing of a page coded by encodeMrcPage() (with the same `jbig2`) as
// a form XObject of the unit square (/BBox [0 0 1 1], as an image's unit
// square is drawn): each picture a /DCTDecode image placed over its box,
// then each ink a 1-bit /ImageMask of the whole page filled in its colour,
// their data kept in `spill`. `form` is a new stream of `pdf`, or an
// existing image stream made into the form. JBIG2 needs PDF 1.4. False
// with a one-line reason.
bool makeMrcForm(QPDF& pdf, const std::uint8_t* data, std::size_t size, bool jbig2, SpilledData& spill,
                 QPDFObjectHandle& form, std::string& error);

// Writes `pdf` whole to `file` with the writer settings that `settings`
// makes, and flushes it. False with a one-line reason; running out of
// memory is rethrown, as everywhere in the module.
bool writePdfDocument(QPDF& pdf, std::FILE* file, const std::function<void(QPDFWriter&)>& settings, std::string& error);

// Appends every page of `source` to a PDF writer of this module; `source`
// must outlive the writer's finish().
bool appendPdfPages(tmwpdf_writer* writer, QPDF& source, std::string& error);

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

// Runs `body()` (true on success) and gives what it gives; a standard
// exception makes it false with `prefix` and the exception's one-line
// message in `error`. Running out of memory is rethrown, for the entry
// point to say so.
template <typename Body>
bool catchFailure(const char* prefix, std::string& error, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        error = prefix + oneLine(failure.what());
        return false;
    }
}

// The body of an entry point of pdf_module.h, which lets no exception out:
// `call(reason)` true is success; false, or anything it throws, puts a
// reason into *error and gives false. Running out of memory gives
// `noMemory`, a standard exception its one-line message after "PDF: ",
// anything else `unknown`.
template <typename Call>
bool guardEntryPoint(const char* noMemory, const char* unknown, char** error, Call&& call) {
    std::string reason;
    try {
        if (call(reason)) return true;
    } catch (const std::bad_alloc&) {
        reason = noMemory;
    } catch (const std::exception& failure) {
        reason = "PDF: " + oneLine(failure.what());
    } catch (...) {
        reason = unknown;
    }
    *error = moduleReason(reason);
    return false;
}

}  // namespace tmwio
