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
#include <vector>

#include "pdf/module_records.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_module.h"

namespace tmwio {

namespace {

// Forwards PDF writing and reading to a shared library through a table of C function pointers.
// Each public function first calls pdfModule(), which fills the table on first use, and then
// checks the pointer it needs; a null one turns into the stored error text. Page objects are
// flattened into plain records before the call, and coded bytes and failure texts come back as
// malloc memory that is copied and freed here. Pages are encoded without a writer, then handed to
// one made by createPdfWriter, which is finished last. The assertion stops the build if a pointer
// type and its declaration drift apart, which the casts from dlsym would otherwise hide.
static_assert(std::is_same_v<decltype(&tmwio_new_pdf_writer), tmwpdf_new_writer_fn> &&
                  std::is_same_v<decltype(&tmwio_encode_pdf_image), tmwpdf_encode_image_fn> &&
                  std::is_same_v<decltype(&tmwio_add_pdf_page), tmwpdf_add_page_fn> &&
                  std::is_same_v<decltype(&tmwio_encode_pdf_mrc_page), tmwpdf_encode_mrc_fn> &&
                  std::is_same_v<decltype(&tmwio_add_pdf_mrc_page), tmwpdf_add_mrc_page_fn> &&
                  std::is_same_v<decltype(&tmwio_finish_pdf_writer), tmwpdf_finish_writer_fn> &&
                  std::is_same_v<decltype(&tmwio_free_pdf_writer), tmwpdf_free_writer_fn> &&
                  std::is_same_v<decltype(&tmwio_open_pdf_document), tmwpdf_open_document_fn> &&
                  std::is_same_v<decltype(&tmwio_append_pdf_pages), tmwpdf_append_pages_fn>,
              "the entry points' pointer types follow their declarations");

// Filled once inside pdfModule() and handed out only as const afterwards. A null pointer means
// that entry point cannot be used, and error then holds the text the callers pass on.
struct PdfModule {
    tmwpdf_new_writer_fn create = nullptr;
    tmwpdf_encode_image_fn encode = nullptr;
    tmwpdf_add_page_fn add = nullptr;
    tmwpdf_encode_mrc_fn encodeMrc = nullptr;
    tmwpdf_add_mrc_page_fn addMrc = nullptr;
    tmwpdf_finish_writer_fn finish = nullptr;
    tmwpdf_free_writer_fn release = nullptr;
    tmwpdf_open_document_fn open = nullptr;
    tmwpdf_append_pages_fn append = nullptr;
    std::string error;
};

// Looks `name` up as a pointer of the type its declaration has.
template <typename Entry>
void lookUp(void* handle, const char* name, Entry& entry) {
    // dlsym gives null for a symbol it does not find. That null is kept here and tested by
    // pdfModule() once the lookups are done.
    entry = reinterpret_cast<Entry>(dlsym(handle, name));
}

// The module's reason for a failure, freed here; `fallback` when it could
// not even make the copy.
std::string takeReason(char* reason, const char* fallback) {
    // A null reason must be caught before the std::string below is built, since constructing one
    // from a null pointer is undefined.
    if (reason == nullptr) return fallback;
    std::string text(reason);
    std::free(reason);
    return text;
}

// The module's place relative to this program's own file, never from the
// environment or the working folder, so that no outside input chooses the
// code that is loaded.
std::string modulePath(std::string& error) {
    // realpath needs room for PATH_MAX bytes when it is given a buffer. It also resolves symbolic
    // links, so a program started through a link still looks beside its real file.
    char self[PATH_MAX];
    if (realpath("/proc/self/exe", self) == nullptr) {
        error = "PDF output: cannot find the gray2mono program's own file";
        return {};
    }
    std::string path(self);
    // Keeps the folder with its slash: "/opt/tool/gray2mono" becomes "/opt/tool/". The resolved
    // path is absolute, so rfind always finds a slash.
    path.erase(path.rfind('/') + 1);
    return path + TMW_PDF_MODULE_PATH;
}

// Returns the one table shared by the whole program, loading the library on the first call.
// Threads that arrive during the load wait in call_once until it is over. A recorded failure stays
// recorded, so later calls return the same error without trying again.
const PdfModule& pdfModule() {
    static PdfModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // An empty path means modulePath has already written module.error, so the load stops with
        // the pointers still null.
        const std::string path = modulePath(module.error);
        if (path.empty()) return;
        // Never closed: the writers it makes run its code until exit.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror may return null, and adding a null char pointer to a string is undefined,
            // hence the empty text in its place. It has to be read before another dl call replaces
            // the message.
            const char* why = dlerror();
            module.error = "PDF output needs " + path + ", which cannot be loaded: " + (why != nullptr ? why : "");
            return;
        }
        // The types are those of the declarations in pdf_module.h, which the
        // module's definitions are compiled against.
        lookUp(handle, "tmwio_new_pdf_writer", module.create);
        lookUp(handle, "tmwio_encode_pdf_image", module.encode);
        lookUp(handle, "tmwio_add_pdf_page", module.add);
        lookUp(handle, "tmwio_encode_pdf_mrc_page", module.encodeMrc);
        lookUp(handle, "tmwio_add_pdf_mrc_page", module.addMrc);
        lookUp(handle, "tmwio_finish_pdf_writer", module.finish);
        lookUp(handle, "tmwio_free_pdf_writer", module.release);
        lookUp(handle, "tmwio_open_pdf_document", module.open);
        lookUp(handle, "tmwio_append_pdf_pages", module.append);
        // A library can load and still be the wrong one, so a single missing symbol out of the
        // nine is enough to record an error.
        if (module.create == nullptr || module.encode == nullptr || module.add == nullptr ||
            module.encodeMrc == nullptr || module.addMrc == nullptr || module.finish == nullptr ||
            module.release == nullptr || module.open == nullptr || module.append == nullptr)
            module.error = "PDF output: " + path + " is not gray2mono's PDF module";
    });
    return module;
}

// Codes `plain`, the record of `page`, through the module's `encode` entry
// point into `encoded`, a page of page's size and resolution (`mrc`: a
// mixed raster content page); the data the module hands back is copied and
// freed here.
template <typename Plain, typename Page>
bool encodeThrough(int (*encode)(const Plain*, int, std::uint8_t**, std::size_t*, char**), const Plain& plain,
                   bool jbig2, const Page& page, bool mrc, EncodedPage& encoded, std::string& error) {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    char* reason = nullptr;
    // Zero is failure for this entry point. Only reason is taken over then; data is used solely
    // after a nonzero result.
    if (encode(&plain, jbig2 ? 1 : 0, &data, &size, &reason) == 0) {
        error = takeReason(reason, "not enough memory to encode the page");
        return false;
    }
    // Takes ownership before anything below can throw: building the part allocates, and the malloc
    // block must be freed on that path too.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
    // Starting from a fresh object drops parts left from an earlier use, so the page ends with
    // exactly one part, as writeEncoded requires.
    encoded = EncodedPage();
    encoded.width = page.width;
    encoded.height = page.height;
    encoded.xDpi = page.xDpi;
    encoded.yDpi = page.yDpi;
    encoded.mrc = mrc;
    encoded.parts.emplace_back(data, data + size);
    return true;
}

}  // namespace

// Lets a caller find out early whether PDF output is available, as the first call here performs
// the load itself.
bool loadPdfModule(std::string& error) {
    const PdfModule& module = pdfModule();
    error = module.error;
    return module.create != nullptr;
}

bool encodePdfPage(const MonoPage& page, bool jbig2, EncodedPage& encoded, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.encode == nullptr) {
        error = module.error;
        return false;
    }
    // The braces zero the record, so a field that copyMonoImage does not set is 0 or null rather
    // than indeterminate.
    tmwpdf_page_image image{};
    copyMonoImage(page, image);
    return encodeThrough(module.encode, image, jbig2, page, false, encoded, error);
}

bool encodePdfMrcPage(const MrcPage& page, bool jbig2, EncodedPage& encoded, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.encodeMrc == nullptr) {
        error = module.error;
        return false;
    }
    // Both vectors get their full size at once and are not resized later, because plain keeps raw
    // pointers into them. They must live until encodeThrough returns.
    std::vector<tmwpdf_mrc_picture> pictures(page.pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) copyMrcPicture(page.pictures[i], pictures[i]);
    std::vector<tmwpdf_mrc_ink> inks(page.inks.size());
    for (std::size_t i = 0; i < inks.size(); ++i) copyMrcInk(page.inks[i], inks[i]);
    tmwpdf_mrc_page plain{};
    plain.width = page.width;
    plain.height = page.height;
    plain.x_dpi = page.xDpi;
    plain.y_dpi = page.yDpi;
    plain.jpeg_quality = page.jpegQuality;
    plain.pictures = pictures.data();
    // With no pictures the count is 0 and data() may be null, so the count and not the pointer
    // tells whether there are any. The same holds for the inks.
    plain.picture_count = pictures.size();
    plain.inks = inks.data();
    plain.ink_count = inks.size();
    return encodeThrough(module.encodeMrc, plain, jbig2, page, true, encoded, error);
}

namespace {

// A writer of the module, reached only through its entry points.
class LoadedPdfWriter final : public ImageWriter {
public:
    // Takes over writer, which the destructor releases. The module reference stays usable because
    // it points to the static table in pdfModule().
    LoadedPdfWriter(const PdfModule& module, tmwpdf_writer* writer, bool jbig2)
        : module_(module), writer_(writer), jbig2_(jbig2) {}
    // Runs whether or not finish was called or succeeded, so an abandoned PDF is released as well.
    ~LoadedPdfWriter() override { module_.release(writer_); }
    // A copy would hold the same handle and release it a second time.
    LoadedPdfWriter(const LoadedPdfWriter&) = delete;
    LoadedPdfWriter& operator=(const LoadedPdfWriter&) = delete;

    // Lends the handle to appendPdfPages; ownership stays with this object.
    tmwpdf_writer* handle() const { return writer_; }

    // Uses only the jbig2 setting and leaves the module's writer alone, so encoding a page does
    // not change the document being written.
    bool encodePage(const MonoPage& page, EncodedPage& encoded, std::string& error) const override {
        return encodePdfPage(page, jbig2_, encoded, error);
    }

    bool writeEncoded(const EncodedPage& page, std::string& error) override {
        if (page.parts.size() != 1) {
            error = "PDF: a page is one coded image";
            return false;
        }
        tmwpdf_coded_image image{};
        image.data = page.parts[0].data();
        image.size = page.parts[0].size();
        image.width = page.width;
        image.height = page.height;
        image.x_dpi = page.xDpi;
        image.y_dpi = page.yDpi;
        // The flag comes from the writer and not from the page, so the page must have been encoded
        // with the same jbig2 setting. Pages from encodePage of this writer meet that.
        image.jbig2 = jbig2_ ? 1 : 0;
        char* reason = nullptr;
        // The mrc mark set by encodeThrough picks the entry point, so a mixed page goes to addMrc
        // and a plain one to add. Nonzero is success, and reason is read only after a zero.
        if ((page.mrc ? module_.addMrc : module_.add)(writer_, &image, &reason) != 0) return true;
        error = takeReason(reason, "not enough memory to add the page");
        return false;
    }

    bool finish(std::string& error) override {
        char* reason = nullptr;
        if (module_.finish(writer_, &reason) != 0) return true;
        error = takeReason(reason, "not enough memory to write the PDF");
        return false;
    }

private:
    const PdfModule& module_;
    tmwpdf_writer* writer_;
    bool jbig2_;
};

}  // namespace

// Returns null with error set when the module is unavailable or refuses to start. The file is
// passed on to the module and is not closed here, not even on failure.
std::unique_ptr<ImageWriter> createPdfWriter(std::FILE* file, const PdfInfo& info, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.create == nullptr) {
        error = module.error;
        return nullptr;
    }
    tmwpdf_info plain{};
    // Borrowed from info, so the pointer is good only while info.producer exists unchanged.
    plain.producer = info.producer.c_str();
    plain.creation_time = info.creationTime;
    plain.jbig2 = info.jbig2 ? 1 : 0;
    char* reason = nullptr;
    tmwpdf_writer* writer = module.create(file, &plain, &reason);
    if (writer == nullptr) {
        error = takeReason(reason, "not enough memory to start the PDF");
        return nullptr;
    }
    // Until the LoadedPdfWriter exists nothing owns the handle. If make_unique cannot allocate,
    // the handle is released here and the exception goes on to the caller.
    try {
        return std::make_unique<LoadedPdfWriter>(module, writer, info.jbig2);
    } catch (...) {
        module.release(writer);
        throw;
    }
}

namespace {

// Opens a document through the module; `ranges` null: every page.
std::unique_ptr<PdfDocument> openThroughModule(const std::string& path, const std::uint8_t* data, std::size_t size,
                                               const tmwpdf_page_range* ranges, std::size_t rangeCount,
                                               std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.open == nullptr) {
        error = module.error;
        return nullptr;
    }
    char* reason = nullptr;
    tmwpdf_document* document = module.open(path.c_str(), data, size, ranges, rangeCount, &reason);
    if (document == nullptr) error = takeReason(reason, "not enough memory to read the PDF");
    // The module's opaque handle is treated as a PdfDocument pointer, and appendPdfPages casts it
    // back the same way. The unique_ptr owns it from here on; a null handle gives an empty
    // pointer, with error already set.
    return std::unique_ptr<PdfDocument>(reinterpret_cast<PdfDocument*>(document));
}

}  // namespace

std::unique_ptr<PdfDocument> openPdfDocument(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             std::string& error) {
    return openThroughModule(path, data, size, nullptr, 0, error);
}

std::unique_ptr<PdfDocument> openPdfPages(const std::string& path, const std::uint8_t* data, std::size_t size,
                                          const std::vector<PdfPageRange>& pages, std::string& error) {
    // Owns the converted records for the length of the call. Two ranges in pages give a pointer to
    // two records and a count of 2, in the caller's order.
    std::vector<tmwpdf_page_range> ranges;
    for (const PdfPageRange& range : pages) ranges.push_back(tmwpdf_page_range{range.first, range.last});
    // A pointer even for no range: null would mean every page.
    static const tmwpdf_page_range none{0, -1};
    return openThroughModule(path, data, size, ranges.empty() ? &none : ranges.data(), ranges.size(), error);
}

// The writer must come from createPdfWriter, since the static_cast below does no check at run
// time. Both objects stay owned by the caller.
bool appendPdfPages(ImageWriter& writer, PdfDocument& document, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.append == nullptr) {
        error = module.error;
        return false;
    }
    char* reason = nullptr;
    // This loader's PDF writers are all LoadedPdfWriters.
    if (module.append(static_cast<LoadedPdfWriter&>(writer).handle(), reinterpret_cast<tmwpdf_document*>(&document),
                      &reason) != 0)
        return true;
    error = takeReason(reason, "not enough memory to copy the PDF's pages");
    return false;
}

}  // namespace tmwio
