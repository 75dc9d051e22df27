// The C interface of the tool's readers (include/tmwscan.h): a handle around
// one ImageReader, the status and reason of its last call, and no exception
// across the boundary.
#include "tmwscan.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "scan/image_io.h"
#include "scan/refusal_words.h"

struct TmwScan {
    std::vector<std::uint8_t> bytes;  // what tmwscan_open_memory copied; the reader reads it
    std::unique_ptr<tmwio::ImageReader> reader;
    std::int32_t status = TMWSCAN_OK;
    std::string reason;
};

namespace {

tmwio::DecodeOptions decodeOptions(const TmwScanOptions* options) {
    tmwio::DecodeOptions decode;
    if (options != nullptr) {
        if (options->maxPixels != 0) decode.maxPixels = options->maxPixels;
        if (options->maxMemory != 0) decode.maxMemory = options->maxMemory;
        decode.applyOrientation = options->ignoreOrientation == 0;
    }
    return decode;
}

std::int32_t fail(TmwScan* scan, std::int32_t status, std::string reason) {
    scan->status = status;
    scan->reason = std::move(reason);
    return status;
}

std::int32_t succeed(TmwScan* scan) {
    scan->status = TMWSCAN_OK;
    scan->reason.clear();
    return TMWSCAN_OK;
}

// The byte source words a file it cannot open or read "cannot open: ..." or
// "cannot read: ..."; every other failure of opening is the content's.
bool isInputOutputFailure(const std::string& reason) {
    return reason.rfind("cannot open: ", 0) == 0 || reason.rfind("cannot read: ", 0) == 0;
}

// Runs `open` on a new handle, turning an allocation failure or any other
// exception of the readers into the handle's status.
template <typename Open>
TmwScan* openWith(Open open) {
    TmwScan* scan = new (std::nothrow) TmwScan;
    if (scan == nullptr) return nullptr;
    try {
        std::string error;
        scan->reader = open(*scan, error);
        if (scan->reader == nullptr) {
            fail(scan, isInputOutputFailure(error) ? TMWSCAN_ERROR_IO : TMWSCAN_ERROR_UNSUPPORTED, error);
        }
    } catch (const std::bad_alloc&) {
        scan->reader.reset();
        fail(scan, TMWSCAN_ERROR_NO_MEMORY, "not enough memory to read the file");
    } catch (...) {
        scan->reader.reset();
        fail(scan, TMWSCAN_ERROR_UNSUPPORTED, "the file cannot be read");
    }
    return scan;
}

}  // namespace

extern "C" {

TmwScan* tmwscan_open_file(const char* path, const TmwScanOptions* options) {
    if (path == nullptr) {
        TmwScan* scan = new (std::nothrow) TmwScan;
        if (scan != nullptr) fail(scan, TMWSCAN_ERROR_ARGUMENT, "no file name given");
        return scan;
    }
    const tmwio::DecodeOptions decode = decodeOptions(options);
    return openWith([&](TmwScan&, std::string& error) { return tmwio::openImageFile(path, decode, error); });
}

TmwScan* tmwscan_open_memory(const void* data, std::size_t size, const TmwScanOptions* options) {
    const tmwio::DecodeOptions decode = decodeOptions(options);
    return openWith([&](TmwScan& scan, std::string& error) {
        if (data != nullptr && size > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            scan.bytes.assign(bytes, bytes + size);
        }
        return tmwio::openImageMemory(scan.bytes.data(), scan.bytes.size(), decode, error);
    });
}

std::int32_t tmwscan_status(const TmwScan* scan) { return scan == nullptr ? TMWSCAN_ERROR_NO_MEMORY : scan->status; }

const char* tmwscan_reason(const TmwScan* scan) {
    return scan == nullptr ? "not enough memory to open the file" : scan->reason.c_str();
}

const char* tmwscan_format(const TmwScan* scan) {
    if (scan == nullptr || scan->reader == nullptr) return nullptr;
    return tmwio::inputFormatName(scan->reader->format());
}

std::int32_t tmwscan_page_count(const TmwScan* scan) {
    return scan == nullptr || scan->reader == nullptr ? 0 : scan->reader->pageCount();
}

std::int32_t tmwscan_read_page(TmwScan* scan, std::int32_t index, TmwScanPage* page) {
    if (page != nullptr) *page = TmwScanPage{};
    if (scan == nullptr) return TMWSCAN_ERROR_NO_MEMORY;
    if (page == nullptr) return fail(scan, TMWSCAN_ERROR_ARGUMENT, "no page record given");
    if (scan->reader == nullptr) return fail(scan, scan->status, scan->reason);
    if (index < 0 || index >= scan->reader->pageCount()) {
        return fail(scan, TMWSCAN_ERROR_ARGUMENT,
                    "page " + std::to_string(static_cast<long long>(index) + 1) + " does not exist");
    }
    try {
        auto gray = std::make_unique<tmwio::GrayPage>();
        std::string error;
        if (!scan->reader->readPage(index, *gray, error)) return fail(scan, TMWSCAN_ERROR_UNSUPPORTED, error);
        // The page leaves with its own buffer, not a copy: tmwscan_free_page
        // deletes the record that owns it.
        *page = TmwScanPage{gray->pixels.data(), gray->width, gray->height, gray->xDpi, gray->yDpi, gray.get()};
        gray.release();
        return succeed(scan);
    } catch (const std::bad_alloc&) {
        return fail(scan, TMWSCAN_ERROR_NO_MEMORY, "not enough memory to read the page");
    } catch (...) {
        return fail(scan, TMWSCAN_ERROR_UNSUPPORTED, "the page cannot be read");
    }
}

void tmwscan_free_page(TmwScanPage* page) {
    if (page == nullptr) return;
    delete static_cast<tmwio::GrayPage*>(page->owner);
    *page = TmwScanPage{};
}

void tmwscan_close(TmwScan* scan) { delete scan; }

const char* tmwscan_detect_format(const void* head, std::size_t size) {
    if (head == nullptr) return nullptr;
    const tmwio::InputFormat format = tmwio::detectFormat(static_cast<const std::uint8_t*>(head), size);
    return format == tmwio::InputFormat::unknown ? nullptr : tmwio::inputFormatName(format);
}

std::size_t tmwscan_conversion_refusal(std::int32_t code, const ImageInfo* input, const ConvertOptions* options,
                                       char* text, std::size_t capacity) {
    std::string reason;
    try {
        reason = input != nullptr && options != nullptr
                     ? tmwscan::conversionRefusal(code, *input, *options)
                     : "the conversion library refused the page (code " + std::to_string(code) + ")";
    } catch (...) {
        reason = "not enough memory to word the refusal";
    }
    if (text != nullptr && capacity > 0) {
        const std::size_t count = reason.size() < capacity ? reason.size() : capacity - 1;
        std::memcpy(text, reason.data(), count);
        text[count] = '\0';
    }
    return reason.size();
}

}  // extern "C"
