// The PDF writer proper, built apart from the tool as the module
// gray2mono-pdf.so (the only part that needs libqpdf); see pdf_writer.h.
#include "pdf/pdf_writer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <qpdf/Pipeline.hh>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "jbig2/jbig2_encoder.h"
#include "pdf/module_records.h"
#include "pdf/pdf_image_encoding.h"
#include "pdf/pdf_module.h"
#include "scan/codecs.h"

namespace tmwio {

// G4 (CCITT T.6): the G4 data codes the black pixels as black runs, so the
// decoded samples are 0 for black, /BlackIs1 false. JBIG2: one embedded
// stream of a lossless generic region, no /JBIG2Globals; the filter gives
// JBIG2's black pixels as 0 too.
bool encodePdfData(const MonoPage& page, bool jbig2, std::vector<std::uint8_t>& data, std::string& error) {
    if (jbig2) {
        tmwjbig2::EncodeOptions options;
        options.xDpi = page.xDpi;
        options.yDpi = page.yDpi;
        const tmwjbig2::BitView view{page.bits, page.width, page.height, page.stride};
        return tmwjbig2::encodeEmbeddedStream(view, options, data, error);
    }
    return encodeG4(page, data, error);
}

QPDFObjectHandle newImageStream(QPDF& pdf, std::int32_t width, std::int32_t height) {
    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    return image;
}

void pdfImageFilter(bool jbig2, std::int32_t width, std::int32_t height, QPDFObjectHandle& filter,
                    QPDFObjectHandle& decodeParms) {
    if (jbig2) {
        filter = QPDFObjectHandle::newName("/JBIG2Decode");
        decodeParms = QPDFObjectHandle::newNull();
        return;
    }
    filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
    decodeParms = QPDFObjectHandle::newDictionary();
    decodeParms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
    decodeParms.replaceKey("/Columns", QPDFObjectHandle::newInteger(width));
    decodeParms.replaceKey("/Rows", QPDFObjectHandle::newInteger(height));
    decodeParms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
}

// The spill's file, closed once the document and every provider of its data
// are gone.
struct SpilledData::File {
    std::FILE* file = nullptr;
    ~File() {
        if (file != nullptr) std::fclose(file);
    }
};

// Data goes to the spill with pwrite() at offsets handed out under the lock
// and comes back with pread(): neither moves a shared file position, so
// keeping and reading back need no lock between them.
std::function<void(Pipeline*)> SpilledData::keep(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<File> file;
    std::uint64_t at = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!tried_) {
            tried_ = true;
            auto made = std::make_shared<File>();
            made->file = std::tmpfile();
            if (made->file != nullptr) file_ = std::move(made);
        }
        file = file_;
        at = end_;
        if (file) end_ += size;
    }
    bool spilled = file != nullptr;
    for (std::size_t done = 0; spilled && done < size;) {
        const ssize_t wrote = pwrite(fileno(file->file), data + done, size - done, static_cast<off_t>(at + done));
        if (wrote < 0 && errno == EINTR) continue;
        spilled = wrote > 0;
        if (spilled) done += static_cast<std::size_t>(wrote);
    }
    if (!spilled) {
        // No temporary file, or it is full: this stream's data stays in memory.
        auto copy = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
        return [copy](Pipeline* out) {
            out->write(reinterpret_cast<const unsigned char*>(copy->data()), copy->size());
            out->finish();
        };
    }
    return [file, at, size](Pipeline* out) {
        unsigned char buffer[1 << 16];
        std::uint64_t from = at;
        std::size_t left = size;
        while (left > 0) {
            const ssize_t got = pread(fileno(file->file), buffer, left < sizeof buffer ? left : sizeof buffer,
                                      static_cast<off_t>(from));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::runtime_error("cannot read back the spilled image data");
            out->write(buffer, static_cast<std::size_t>(got));
            left -= static_cast<std::size_t>(got);
            from += static_cast<std::uint64_t>(got);
        }
        out->finish();
    };
}

bool writePdfDocument(QPDF& pdf, std::FILE* file, const std::function<void(QPDFWriter&)>& settings,
                      std::string& error) {
    const bool written = catchFailure("PDF: ", error, [&] {
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF output", file, false);
        settings(writer);
        writer.write();
        return true;
    });
    if (!written) return false;
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        error = "write error";
        return false;
    }
    return true;
}

namespace {

using Object = QPDFObjectHandle;

// Page dimensions in points, with enough decimals that a renderer at the
// page's own resolution finds exactly the image's pixel count.
Object points(std::int64_t pixels, std::int32_t dpi) {
    return Object::newReal(static_cast<double>(pixels) * 72.0 / dpi, 6, true);
}

// A new PDF's pages, added in order as coded by encodePdfData() (on any
// thread, before they reach the writer), their data in the spill.
class PdfWriter {
public:
    PdfWriter(std::FILE* file, const PdfInfo& info) : file_(file), info_(info) {}

    bool addPage(const tmwpdf_coded_image& image, std::string& error) {
        if ((image.jbig2 != 0) != info_.jbig2) {
            error = "PDF: the page was coded for the other compression";
            return false;
        }
        return catchFailure("PDF: ", error, [&] {
            if (!started_) start();
            Object filter, parameters;
            pdfImageFilter(info_.jbig2, image.width, image.height, filter, parameters);
            addPage(image, spill_.keep(image.data, image.size), filter, parameters);
            return true;
        });
    }

    // A mixed raster content page coded by encodeMrcPage() with this
    // writer's compression.
    bool addMrcPage(const tmwpdf_coded_image& image, std::string& error) {
        if ((image.jbig2 != 0) != info_.jbig2) {
            error = "PDF: the page was coded for the other compression";
            return false;
        }
        return catchFailure("PDF: ", error, [&] {
            if (!started_) start();
            Object form = pdf_.newStream();
            if (!makeMrcForm(pdf_, image.data, image.size, info_.jbig2, spill_, form, error)) return false;
            addDrawing(form, image.width, image.height, image.x_dpi, image.y_dpi);
            return true;
        });
    }

    // Appends every page of `source`, with all it holds; `source` is read
    // again by finish(), so it must outlive this writer's finish().
    void addPagesOf(QPDF& source) {
        if (!started_) start();
        QPDFPageDocumentHelper from(source);
        // Resources, boxes and rotation a page inherits go with the page.
        from.pushInheritedAttributesToPage();
        QPDFPageDocumentHelper to(pdf_);
        for (auto& page : from.getAllPages()) to.addPage(page, false);
        // The pages may use what their own version allows.
        if (copiedVersion_.empty() || source.getPDFVersion() > copiedVersion_) copiedVersion_ = source.getPDFVersion();
    }

    bool finish(std::string& error) {
        return writePdfDocument(
            pdf_, file_,
            [this](QPDFWriter& writer) {
                if (!started_) start();
                writer.setDeterministicID(true);
                // /JBIG2Decode came with PDF 1.4; G4 files stay 1.3.
                if (info_.jbig2) writer.setMinimumPDFVersion("1.4");
                // The image streams go out as they are; the page contents are a few
                // bytes that compression would only lengthen.
                writer.setDecodeLevel(qpdf_dl_none);
                writer.setCompressStreams(false);
                if (!copiedVersion_.empty()) writer.setMinimumPDFVersion(copiedVersion_);
            },
            error);
    }

private:
    void start() {
        pdf_.emptyPDF();
        pdf_.setSuppressWarnings(true);
        Object information = pdf_.makeIndirectObject(Object::newDictionary());
        information.replaceKey("/Producer", Object::newUnicodeString(info_.producer));
        information.replaceKey("/CreationDate", Object::newString(pdfDate(info_.creationTime)));
        pdf_.getTrailer().replaceKey("/Info", information);
        started_ = true;
    }

    void addPage(const tmwpdf_coded_image& page, std::function<void(Pipeline*)> data, const Object& filter,
                 const Object& parameters) {
        Object image = newImageStream(pdf_, page.width, page.height);
        Object imageDict = image.getDict();
        imageDict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
        imageDict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        image.replaceStreamData(std::move(data), filter, parameters);
        addDrawing(image, page.width, page.height, page.x_dpi, page.y_dpi);
    }

    // A page of `pixels` at the resolution that draws `xobject` (an image,
    // or a form of the unit square) over the whole page.
    void addDrawing(const Object& xobject, std::int32_t pixelWidth, std::int32_t pixelHeight, std::int32_t pageXDpi,
                    std::int32_t pageYDpi) {
        const bool hasResolution = pageXDpi > 0 && pageYDpi > 0;
        const std::int32_t xDpi = hasResolution ? pageXDpi : kPdfFallbackDpi;
        const std::int32_t yDpi = hasResolution ? pageYDpi : kPdfFallbackDpi;
        Object width = points(pixelWidth, xDpi);
        Object height = points(pixelHeight, yDpi);
        // The image space's unit square scaled to the whole page.
        const std::string drawing = "q\n" + width.unparse() + " 0 0 " + height.unparse() + " 0 0 cm\n/Im0 Do\nQ\n";
        Object contents = pdf_.newStream(drawing);

        Object xobjects = Object::newDictionary();
        xobjects.replaceKey("/Im0", xobject);
        Object resources = Object::newDictionary();
        resources.replaceKey("/XObject", xobjects);

        Object pageDict = pdf_.makeIndirectObject(Object::newDictionary());
        pageDict.replaceKey("/Type", Object::newName("/Page"));
        pageDict.replaceKey("/MediaBox",
                            Object::newArray({Object::newInteger(0), Object::newInteger(0), width, height}));
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", contents);
        QPDFPageDocumentHelper(pdf_).addPage(pageDict, false);
    }

    std::FILE* file_;
    PdfInfo info_;
    QPDF pdf_;
    SpilledData spill_;
    std::string copiedVersion_;  // the highest version of the documents pages came from
    bool started_ = false;
};

}  // namespace

bool appendPdfPages(tmwpdf_writer* writer, QPDF& source, std::string& error) {
    return catchFailure("PDF: ", error, [&] {
        reinterpret_cast<PdfWriter*>(writer)->addPagesOf(source);
        return true;
    });
}

char* moduleReason(const std::string& reason) {
    char* copy = static_cast<char*>(std::malloc(reason.size() + 1));
    if (copy != nullptr) std::memcpy(copy, reason.c_str(), reason.size() + 1);
    return copy;
}

namespace {

// The body of an entry point that codes a page: `encode(coded, reason)`
// codes it, and the data goes to the caller as a malloc() copy in *data and
// *size (a byte even when empty, so that the copy is never null).
template <typename Encode>
int encodeEntryPoint(std::uint8_t** data, std::size_t* size, char** error, Encode&& encode) {
    const bool coded = guardEntryPoint(
        "not enough memory to encode the page", "PDF: the page cannot be encoded", error, [&](std::string& reason) {
            std::vector<std::uint8_t> bytes;
            if (!encode(bytes, reason)) return false;
            auto* copy = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
            if (copy == nullptr) throw std::bad_alloc();
            if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
            *data = copy;
            *size = bytes.size();
            return true;
        });
    return coded ? 1 : 0;
}

// The body of an entry point that adds a coded page with `add`.
int addEntryPoint(tmwpdf_writer* writer, const tmwpdf_coded_image* image, char** error,
                  bool (PdfWriter::*add)(const tmwpdf_coded_image&, std::string&)) {
    const bool added = guardEntryPoint(
        "not enough memory to add the page", "PDF: the page cannot be added", error,
        [&](std::string& reason) { return (reinterpret_cast<PdfWriter*>(writer)->*add)(*image, reason); });
    return added ? 1 : 0;
}

}  // namespace

}  // namespace tmwio

// The module's entry points for PDF output (pdf_module.h), looked up by
// loadPdfModule().
extern "C" __attribute__((visibility("default"))) tmwpdf_writer* tmwio_new_pdf_writer(std::FILE* file,
                                                                                      const tmwpdf_info* info,
                                                                                      char** error) {
    tmwpdf_writer* writer = nullptr;
    tmwio::guardEntryPoint("not enough memory to start the PDF", "PDF: the writer cannot start", error,
                           [&](std::string&) {
                               tmwio::PdfInfo pdfInfo;
                               if (info->producer != nullptr) pdfInfo.producer = info->producer;
                               pdfInfo.creationTime = info->creation_time;
                               pdfInfo.jbig2 = info->jbig2 != 0;
                               writer = reinterpret_cast<tmwpdf_writer*>(new tmwio::PdfWriter(file, pdfInfo));
                               return true;
                           });
    return writer;
}

extern "C" __attribute__((visibility("default"))) int tmwio_encode_pdf_image(const tmwpdf_page_image* page, int jbig2,
                                                                             std::uint8_t** data, std::size_t* size,
                                                                             char** error) {
    return tmwio::encodeEntryPoint(data, size, error, [&](std::vector<std::uint8_t>& coded, std::string& reason) {
        tmwio::MonoPage mono;
        tmwio::copyMonoImage(*page, mono);
        return tmwio::encodePdfData(mono, jbig2 != 0, coded, reason);
    });
}

extern "C" __attribute__((visibility("default"))) int tmwio_add_pdf_page(tmwpdf_writer* writer,
                                                                         const tmwpdf_coded_image* image,
                                                                         char** error) {
    return tmwio::addEntryPoint(writer, image, error, &tmwio::PdfWriter::addPage);
}

extern "C" __attribute__((visibility("default"))) int tmwio_encode_pdf_mrc_page(const tmwpdf_mrc_page* page, int jbig2,
                                                                                std::uint8_t** data, std::size_t* size,
                                                                                char** error) {
    return tmwio::encodeEntryPoint(data, size, error, [&](std::vector<std::uint8_t>& coded, std::string& reason) {
        tmwio::MrcPage mrc;
        mrc.width = page->width;
        mrc.height = page->height;
        mrc.xDpi = page->x_dpi;
        mrc.yDpi = page->y_dpi;
        mrc.jpegQuality = page->jpeg_quality;
        for (std::size_t i = 0; i < page->picture_count; ++i) {
            tmwio::MrcPicture picture;
            tmwio::copyMrcPicture(page->pictures[i], picture);
            mrc.pictures.push_back(picture);
        }
        for (std::size_t i = 0; i < page->ink_count; ++i) {
            tmwio::MrcInk ink;
            tmwio::copyMrcInk(page->inks[i], ink);
            mrc.inks.push_back(ink);
        }
        return tmwio::encodeMrcPage(mrc, jbig2 != 0, coded, reason);
    });
}

extern "C" __attribute__((visibility("default"))) int tmwio_add_pdf_mrc_page(tmwpdf_writer* writer,
                                                                             const tmwpdf_coded_image* image,
                                                                             char** error) {
    return tmwio::addEntryPoint(writer, image, error, &tmwio::PdfWriter::addMrcPage);
}

extern "C" __attribute__((visibility("default"))) int tmwio_finish_pdf_writer(tmwpdf_writer* writer, char** error) {
    return tmwio::guardEntryPoint(
               "not enough memory to write the PDF", "PDF: the document cannot be written", error,
               [&](std::string& reason) { return reinterpret_cast<tmwio::PdfWriter*>(writer)->finish(reason); })
               ? 1
               : 0;
}

extern "C" __attribute__((visibility("default"))) void tmwio_free_pdf_writer(tmwpdf_writer* writer) {
    // The destructor of qpdf's objects throws nothing.
    delete reinterpret_cast<tmwio::PdfWriter*>(writer);
}
