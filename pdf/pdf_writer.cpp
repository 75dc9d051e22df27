// The PDF writer proper, built apart from the tool as the module
// gray2mono-pdf.so (the only part that needs libqpdf); see pdf_writer.h.
#include "pdf/pdf_writer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <qpdf/Pipeline.hh>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "jbig2/jbig2_encoder.h"
#include "pdf/pdf_image_encoding.h"
#include "pdf/pdf_module.h"
#include "scan/codecs.h"

namespace tmwio {

// G4 (CCITT T.6): the G4 data codes the black pixels as black runs, so the
// decoded samples are 0 for black, /BlackIs1 false. JBIG2: one embedded
// stream of a lossless generic region, no /JBIG2Globals; the filter gives
// JBIG2's black pixels as 0 too.
bool encodePdfImage(const MonoPage& page, bool jbig2, std::string& data, QPDFObjectHandle& filter,
                    QPDFObjectHandle& decodeParms, std::string& error) {
    if (jbig2) {
        tmwjbig2::EncodeOptions options;
        options.xDpi = page.xDpi;
        options.yDpi = page.yDpi;
        const tmwjbig2::BitView view{page.bits, page.width, page.height, page.stride};
        std::vector<std::uint8_t> stream;
        if (!tmwjbig2::encodeEmbeddedStream(view, options, stream, error)) return false;
        data.assign(stream.begin(), stream.end());
        filter = QPDFObjectHandle::newName("/JBIG2Decode");
        decodeParms = QPDFObjectHandle::newNull();
        return true;
    }
    std::vector<std::uint8_t> g4;
    if (!encodeG4(page, g4, error)) return false;
    data.assign(g4.begin(), g4.end());
    filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
    decodeParms = QPDFObjectHandle::newDictionary();
    decodeParms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
    decodeParms.replaceKey("/Columns", QPDFObjectHandle::newInteger(page.width));
    decodeParms.replaceKey("/Rows", QPDFObjectHandle::newInteger(page.height));
    decodeParms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
    return true;
}

bool writePdfDocument(QPDF& pdf, std::FILE* file, const std::function<void(QPDFWriter&)>& settings,
                      std::string& error) {
    try {
        QPDFWriter writer(pdf);
        writer.setOutputFile("PDF output", file, false);
        settings(writer);
        writer.write();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        error = "PDF: " + oneLine(failure.what());
        return false;
    }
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

// The image data of the pages written so far, kept in an unnamed
// temporary file until finish() writes the document, so that a long
// document holds its page objects in memory but not their data. Without a
// temporary file the data stays in memory.
class SpilledData {
public:
    // A stream's data, from the spill when there is one.
    std::function<void(Pipeline*)> keep(const std::string& data) {
        if (!tried_) {
            tried_ = true;
            file_.reset(std::tmpfile(), [](std::FILE* file) { std::fclose(file); });
        }
        long at = -1;
        if (file_ && std::fseek(file_.get(), 0, SEEK_END) == 0) at = std::ftell(file_.get());
        if (at < 0 || std::fwrite(data.data(), 1, data.size(), file_.get()) != data.size()) {
            auto copy = std::make_shared<std::string>(data);
            return [copy](Pipeline* out) {
                out->write(reinterpret_cast<const unsigned char*>(copy->data()), copy->size());
                out->finish();
            };
        }
        const std::shared_ptr<std::FILE> file = file_;
        const std::size_t size = data.size();
        return [file, at, size](Pipeline* out) {
            unsigned char buffer[1 << 16];
            std::size_t left = size;
            if (std::fflush(file.get()) != 0 || std::fseek(file.get(), at, SEEK_SET) != 0)
                throw std::runtime_error("cannot read back the spilled image data");
            while (left > 0) {
                const std::size_t got = std::fread(buffer, 1, left < sizeof buffer ? left : sizeof buffer, file.get());
                if (got == 0) throw std::runtime_error("cannot read back the spilled image data");
                out->write(buffer, got);
                left -= got;
            }
            out->finish();
        };
    }

private:
    bool tried_ = false;
    std::shared_ptr<std::FILE> file_;
};

class PdfWriter final : public ImageWriter {
public:
    PdfWriter(std::FILE* file, const PdfInfo& info) : file_(file), info_(info) {}

    bool writePage(const MonoPage& page, std::string& error) override {
        std::string data;
        Object filter, parameters;
        try {
            if (!encodePdfImage(page, info_.jbig2, data, filter, parameters, error)) return false;
            if (!started_) start();
            addPage(page, data, filter, parameters);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& failure) {
            error = "PDF: " + oneLine(failure.what());
            return false;
        }
        return true;
    }

    bool writeMrcPage(const MrcPage& page, std::string& error) override {
        try {
            if (!started_) start();
            Object form = pdf_.newStream();
            if (!makeMrcForm(pdf_, page, info_.jbig2, form, error)) return false;
            if (info_.jbig2) needsJbig2_ = true;
            addDrawing(form, page.width, page.height, page.xDpi, page.yDpi);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& failure) {
            error = "PDF: " + oneLine(failure.what());
            return false;
        }
        return true;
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

    bool finish(std::string& error) override {
        return writePdfDocument(
            pdf_, file_,
            [this](QPDFWriter& writer) {
                if (!started_) start();
                writer.setDeterministicID(true);
                // /JBIG2Decode came with PDF 1.4; G4 files stay 1.3.
                if (info_.jbig2 || needsJbig2_) writer.setMinimumPDFVersion("1.4");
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

    void addPage(const MonoPage& page, const std::string& data, const Object& filter, const Object& parameters) {
        Object image = pdf_.newStream();
        Object imageDict = image.getDict();
        imageDict.replaceKey("/Type", Object::newName("/XObject"));
        imageDict.replaceKey("/Subtype", Object::newName("/Image"));
        imageDict.replaceKey("/Width", Object::newInteger(page.width));
        imageDict.replaceKey("/Height", Object::newInteger(page.height));
        imageDict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
        imageDict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        image.replaceStreamData(spill_.keep(data), filter, parameters);
        addDrawing(image, page.width, page.height, page.xDpi, page.yDpi);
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
    bool needsJbig2_ = false;
};

}  // namespace

bool appendPdfPages(ImageWriter& writer, QPDF& source, std::string& error) {
    try {
        // This module's writers are all PdfWriters.
        static_cast<PdfWriter&>(writer).addPagesOf(source);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        error = "PDF: " + oneLine(failure.what());
        return false;
    }
    return true;
}

char* moduleReason(const std::string& reason) {
    char* copy = static_cast<char*>(std::malloc(reason.size() + 1));
    if (copy != nullptr) std::memcpy(copy, reason.c_str(), reason.size() + 1);
    return copy;
}

}  // namespace tmwio

// The module's entry point for PDF output (pdf_module.h), looked up by
// loadPdfModule().
extern "C" __attribute__((visibility("default"))) tmwpdf_writer* tmwio_new_pdf_writer(std::FILE* file,
                                                                                      const tmwpdf_info* info,
                                                                                      char** error) {
    try {
        tmwio::PdfInfo pdfInfo;
        if (info->producer != nullptr) pdfInfo.producer = info->producer;
        pdfInfo.creationTime = info->creation_time;
        pdfInfo.jbig2 = info->jbig2 != 0;
        tmwio::ImageWriter* writer = new tmwio::PdfWriter(file, pdfInfo);
        return reinterpret_cast<tmwpdf_writer*>(writer);
    } catch (const std::bad_alloc&) {
        *error = tmwio::moduleReason("not enough memory to start the PDF");
    } catch (const std::exception& failure) {
        *error = tmwio::moduleReason("PDF: " + tmwio::oneLine(failure.what()));
    } catch (...) {
        *error = tmwio::moduleReason("PDF: the writer cannot start");
    }
    return nullptr;
}
