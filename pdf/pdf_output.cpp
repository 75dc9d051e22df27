// The pieces of PDF output that need no PDF library, and the loading of
// the module that writes PDF.
#include "pdf/pdf_writer.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <mutex>

#include "pdf/pdf_document.h"

namespace tmwio {

namespace {

// Days since 1970-01-01 to the proleptic Gregorian calendar date.
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    // Moves the epoch to 0000-03-01. With years starting in March, the leap day is the last day of
    // its year and needs no case of its own.
    days += 719468;
    // An era is 400 years of 146097 days. Division truncates towards zero, so negative days are
    // lowered first to round down, which keeps dayOfEra in 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. For 2000-02-29 (day 11016), era is 4 and
    // dayOfEra 146096, which gives (146096 - 100 + 4 - 1) / 365 = 399.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and each five from there span 153 days. Day 365 of the year
    // gives month 11, then day 29.
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February belong to the March-based year before, hence the added 1: 399 + 1600 +
    // 1 = 2000.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string pdfDate(std::int64_t seconds) {
    // Times before 1970 become 1970-01-01 00:00:00, which also keeps the remainder below from
    // being negative.
    if (seconds < 0) seconds = 0;
    const std::int64_t days = seconds / 86400;
    const std::int64_t inDay = seconds % 86400;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    // 951786061 seconds gives "D:20000229010101Z". Even the largest 64-bit time has a 12-digit
    // year, which fits the buffer.
    std::snprintf(text, sizeof text, "D:%04lld%02d%02d%02d%02d%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return text;
}

namespace {

using NewPdfWriter = ImageWriter* (*)(std::FILE*, const PdfInfo*);
using OpenPdfDocument = PdfDocument* (*)(const char*, const std::uint8_t*, std::size_t, std::string*);
using AppendPdfPages = bool (*)(ImageWriter*, PdfDocument*, std::string*);

// Filled once by pdfModule(). Whenever a pointer is left null, error says why, so callers test the
// pointer they need.
struct PdfModule {
    NewPdfWriter create = nullptr;
    OpenPdfDocument open = nullptr;
    AppendPdfPages append = nullptr;
    std::string error;
};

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
    // Keeps the final slash, so the module's relative path can be appended directly.
    path.erase(path.rfind('/') + 1);
    return path + TMW_PDF_MODULE_PATH;
}

// Concurrent first callers wait for one load. A failure is kept too: later calls return the same
// error without trying again.
const PdfModule& pdfModule() {
    static PdfModule module;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const std::string path = modulePath(module.error);
        if (path.empty()) return;
        // Never closed: the writers it makes run its code until exit.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror() may return null, which must not be appended to a std::string.
            const char* why = dlerror();
            module.error = "PDF output needs " + path + ", which cannot be loaded: " + (why != nullptr ? why : "");
            return;
        }
        module.create = reinterpret_cast<NewPdfWriter>(dlsym(handle, "tmwio_new_pdf_writer"));
        module.open = reinterpret_cast<OpenPdfDocument>(dlsym(handle, "tmwio_open_pdf_document"));
        module.append = reinterpret_cast<AppendPdfPages>(dlsym(handle, "tmwio_append_pdf_pages"));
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

// Null when the module lacks its writer function; the reason comes from loadPdfModule(), not from
// here. The caller owns the writer.
std::unique_ptr<ImageWriter> createPdfWriter(std::FILE* file, const PdfInfo& info) {
    const PdfModule& module = pdfModule();
    if (module.create == nullptr) return nullptr;
    return std::unique_ptr<ImageWriter>(module.create(file, &info));
}

std::unique_ptr<PdfDocument> openPdfDocument(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             std::string& error) {
    const PdfModule& module = pdfModule();
    // A module that failed to load is reported through the same error as an unreadable document.
    if (module.open == nullptr) {
        error = module.error;
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(module.open(path.c_str(), data, size, &error));
}

bool appendPdfPages(ImageWriter& writer, PdfDocument& document, std::string& error) {
    const PdfModule& module = pdfModule();
    if (module.append == nullptr) {
        error = module.error;
        return false;
    }
    return module.append(&writer, &document, &error);
}

bool looksLikePdf(const std::uint8_t* head, std::size_t size) {
    const std::size_t limit = size < 1024 ? size : 1024;
    // The whole marker must lie within the first 1024 bytes, so the last start tried is 1019.
    // Adding 5 to the position, not subtracting it from limit, avoids wrapping below zero for
    // shorter input.
    for (std::size_t at = 0; at + 5 <= limit; ++at) {
        if (memcmp(head + at, "%PDF-", 5) == 0) return true;
    }
    return false;
}

}  // namespace tmwio
