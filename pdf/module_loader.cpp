// The loader of the PDF module: finds gray2mono-pdf.so beside the program,
// loads it once and calls its entry points (pdf_module.h).
#include "pdf/pdf_writer.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "pdf/pdf_document.h"
#include "pdf/pdf_module.h"

namespace tmwio {

namespace {

static_assert(std::is_same_v<decltype(&tmwio_new_pdf_writer), tmwpdf_new_writer_fn> &&
                  std::is_same_v<decltype(&tmwio_open_pdf_document), tmwpdf_open_document_fn> &&
                  std::is_same_v<decltype(&tmwio_append_pdf_pages), tmwpdf_append_pages_fn>,
              "the entry points' pointer types follow their declarations");

struct PdfModule {
    tmwpdf_new_writer_fn create = nullptr;
    tmwpdf_open_document_fn open = nullptr;
    tmwpdf_append_pages_fn append = nullptr;
    std::string error;
};

// The module's reason for a failure, freed here; `fallback` when it could
// not even make the copy.
std::string takeReason(char* reason, const char* fallback) {
    if (reason == nullptr) return fallback;
    std::string text(reason);
    std::free(reason);
    return text;
}

// The module's place relative to this program's own file, never from the
// environment or the working folder, so that no outside input chooses the
// code that is loaded.
std::string modulePath(std::string& error) {
    char self[PATH_MAX];
    if (realpath("/proc/self/exe", self) == nullptr) {
        error = "PDF output: cannot find the gray2mono program's own file";
        return {};
    }
    std::string path(self);
    path.erase(path.rfind('/') + 1);
    return path + TMW_PDF_MODULE_PATH;
}

const PdfModule& pdfModule() {
    static PdfModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const std::string path = modulePath(module.error);
        if (path.empty()) return;
        // Never closed: the writers it makes run its code until exit.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            module.error = "PDF output needs " + path + ", which cannot be loaded: " + (why != nullptr ? why : "");
            return;
        }
        // The types are those of the declarations in pdf_module.h, which the
        // module's definitions are compiled against.
        module.create = reinterpret_cast<decltype(&tmwio_new_pdf_writer)>(dlsym(handle, "tmwio_new_pdf_writer"));
        module.open = reinterpret_cast<decltype(&tmwio_open_pdf_document)>(dlsym(handle, "tmwio_open_pdf_document"));
        module.append = reinterpret_cast<decltype(&tmwio_append_pdf_pages)>(dlsym(handle, "tmwio_append_pdf_pages"));
        if (module.create == nullptr || module.open == nullptr || module.append == nullptr)
            module.error = "PDF output: " + path + " is not gray2mono's PDF module";
    });
    return module;
}

}  // namespace

bool loadPdfModule(std::string& error) {
    const PdfModule& module = pdfModule();
    error = module.error;
    return module.create != nullptr;
}

std::unique_ptr<ImageWriter> createPdfWriter(std::FILE* file, const PdfInfo& info, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.create == nullptr) {
        error = module.error;
        return nullptr;
    }
    tmwpdf_info plain{};
    plain.producer = info.producer.c_str();
    plain.creation_time = info.creationTime;
    plain.jbig2 = info.jbig2 ? 1 : 0;
    char* reason = nullptr;
    tmwpdf_writer* writer = module.create(file, &plain, &reason);
    if (writer == nullptr) error = takeReason(reason, "not enough memory to start the PDF");
    return std::unique_ptr<ImageWriter>(reinterpret_cast<ImageWriter*>(writer));
}

std::unique_ptr<PdfDocument> openPdfDocument(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.open == nullptr) {
        error = module.error;
        return nullptr;
    }
    char* reason = nullptr;
    tmwpdf_document* document = module.open(path.c_str(), data, size, &reason);
    if (document == nullptr) error = takeReason(reason, "not enough memory to read the PDF");
    return std::unique_ptr<PdfDocument>(reinterpret_cast<PdfDocument*>(document));
}

bool appendPdfPages(ImageWriter& writer, PdfDocument& document, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.append == nullptr) {
        error = module.error;
        return false;
    }
    char* reason = nullptr;
    if (module.append(reinterpret_cast<tmwpdf_writer*>(&writer), reinterpret_cast<tmwpdf_document*>(&document),
                      &reason) != 0)
        return true;
    error = takeReason(reason, "not enough memory to copy the PDF's pages");
    return false;
}

}  // namespace tmwio
