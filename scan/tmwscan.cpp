// The C interface of the tool's readers (include/tmwscan.h): a handle around
// one ImageReader, the status and reason of its last call, and no exception
// across the boundary.
#include "tmwscan.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "scan/gray_samples.h"
#include "scan/image_io.h"
#include "scan/refusal_words.h"
#include "scan/stated_resolution.h"

struct TmwScan {
    std::vector<std::uint8_t> bytes;  // what tmwscan_open_memory copied; the reader reads it
    std::unique_ptr<tmwio::ImageReader> reader;
    std::int32_t status = TMWSCAN_OK;
    std::int32_t kind = TMWSCAN_KIND_NONE;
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

std::int32_t fail(TmwScan* scan, std::int32_t kind, std::string reason) {
    switch (kind) {
        case TMWSCAN_KIND_CANNOT_OPEN: scan->status = TMWSCAN_ERROR_IO; break;
        case TMWSCAN_KIND_NO_MEMORY: scan->status = TMWSCAN_ERROR_NO_MEMORY; break;
        case TMWSCAN_KIND_ARGUMENT: scan->status = TMWSCAN_ERROR_ARGUMENT; break;
        default: scan->status = TMWSCAN_ERROR_UNSUPPORTED; break;
    }
    scan->kind = kind;
    scan->reason = std::move(reason);
    return scan->status;
}

std::int32_t succeed(TmwScan* scan) {
    scan->status = TMWSCAN_OK;
    scan->kind = TMWSCAN_KIND_NONE;
    scan->reason.clear();
    return TMWSCAN_OK;
}

std::int32_t kindOf(tmwio::ReadFailure failure) {
    switch (failure) {
        case tmwio::ReadFailure::none: break;
        case tmwio::ReadFailure::cannotOpen: return TMWSCAN_KIND_CANNOT_OPEN;
        case tmwio::ReadFailure::unsupported: return TMWSCAN_KIND_UNSUPPORTED;
        case tmwio::ReadFailure::damaged: return TMWSCAN_KIND_DAMAGED;
        case tmwio::ReadFailure::tooLarge: return TMWSCAN_KIND_TOO_LARGE;
        case tmwio::ReadFailure::outOfMemory: return TMWSCAN_KIND_NO_MEMORY;
    }
    return TMWSCAN_KIND_DAMAGED;
}

std::int32_t fail(TmwScan* scan, tmwio::ReadError error) {
    return fail(scan, kindOf(error.kind), std::move(error.reason));
}

// Runs `open` on a new handle, turning an allocation failure or any other
// exception of the readers into the handle's status.
template <typename Open>
TmwScan* openWith(Open open) {
    TmwScan* scan = new (std::nothrow) TmwScan;
    if (scan == nullptr) return nullptr;
    try {
        tmwio::ReadError error;
        scan->reader = open(*scan, error);
        if (scan->reader == nullptr) fail(scan, std::move(error));
    } catch (const std::bad_alloc&) {
        scan->reader.reset();
        fail(scan, TMWSCAN_KIND_NO_MEMORY, "not enough memory to read the file");
    } catch (...) {
        scan->reader.reset();
        fail(scan, TMWSCAN_KIND_DAMAGED, "the file cannot be read");
    }
    return scan;
}

// A handle that holds only the refusal of a call's arguments.
TmwScan* refused(std::string reason) {
    TmwScan* scan = new (std::nothrow) TmwScan;
    if (scan != nullptr) fail(scan, TMWSCAN_KIND_ARGUMENT, std::move(reason));
    return scan;
}

// Copies `reason` to `text`, cut to `capacity` bytes with a terminating
// NUL; returns the length of the whole reason.
std::size_t copyReason(const std::string& reason, char* text, std::size_t capacity) {
    if (text != nullptr && capacity > 0) {
        const std::size_t count = reason.size() < capacity ? reason.size() : capacity - 1;
        std::memcpy(text, reason.data(), count);
        text[count] = '\0';
    }
    return reason.size();
}

}  // namespace

extern "C" {

TmwScan* tmwscan_open_file(const char* path, const TmwScanOptions* options) {
    if (path == nullptr) return refused("no file name given");
    const tmwio::DecodeOptions decode = decodeOptions(options);
    return openWith([&](TmwScan&, tmwio::ReadError& error) { return tmwio::openImageFile(path, decode, error); });
}

TmwScan* tmwscan_open_memory(const void* data, std::size_t size, const TmwScanOptions* options) {
    // No bytes at all are an empty file; a size without the bytes is the caller's mistake.
    if (data == nullptr && size > 0) return refused("no data given for " + std::to_string(size) + " bytes");
    const tmwio::DecodeOptions decode = decodeOptions(options);
    return openWith([&](TmwScan& scan, tmwio::ReadError& error) {
        if (data != nullptr && size > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            scan.bytes.assign(bytes, bytes + size);
        }
        return tmwio::openImageMemory(scan.bytes.data(), scan.bytes.size(), decode, error);
    });
}

std::int32_t tmwscan_status(const TmwScan* scan) { return scan == nullptr ? TMWSCAN_ERROR_NO_MEMORY : scan->status; }

std::int32_t tmwscan_failure_kind(const TmwScan* scan) { return scan == nullptr ? TMWSCAN_KIND_NO_MEMORY : scan->kind; }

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
    if (page == nullptr) return fail(scan, TMWSCAN_KIND_ARGUMENT, "no page record given");
    if (scan->reader == nullptr) return fail(scan, scan->kind, scan->reason);
    if (index < 0 || index >= scan->reader->pageCount()) {
        return fail(scan, TMWSCAN_KIND_ARGUMENT,
                    "page " + std::to_string(static_cast<long long>(index) + 1) + " does not exist");
    }
    try {
        auto gray = std::make_unique<tmwio::GrayPage>();
        tmwio::ReadError error;
        if (!scan->reader->readPage(index, *gray, error)) return fail(scan, std::move(error));
        // The page leaves with its own buffer, not a copy: tmwscan_free_page
        // deletes the record that owns it.
        page->gray = gray->pixels.data();
        page->width = gray->width;
        page->height = gray->height;
        page->xDpi = gray->xDpi;
        page->yDpi = gray->yDpi;
        page->owner = gray.get();
        gray.release();
        return succeed(scan);
    } catch (const std::bad_alloc&) {
        return fail(scan, TMWSCAN_KIND_NO_MEMORY, "not enough memory to read the page");
    } catch (...) {
        return fail(scan, TMWSCAN_KIND_DAMAGED, "the page cannot be read");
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

std::size_t tmwscan_conversion_refusal_for(std::int32_t code, const ImageInfo* input, const ConvertOptions* options,
                                           const char* regionMode, char* text, std::size_t capacity) {
    std::string reason;
    try {
        reason =
            input != nullptr && options != nullptr
                ? tmwscan::conversionRefusal(code, *input, *options, regionMode != nullptr ? regionMode : "region mode")
                : "the conversion library refused the page (code " + std::to_string(code) + ")";
    } catch (...) {
        reason = "not enough memory to word the refusal";
    }
    return copyReason(reason, text, capacity);
}

std::size_t tmwscan_conversion_refusal(std::int32_t code, const ImageInfo* input, const ConvertOptions* options,
                                       char* text, std::size_t capacity) {
    return tmwscan_conversion_refusal_for(code, input, options, nullptr, text, capacity);
}

std::int32_t tmwscan_dots_per_inch(double dots, double unitInches) { return tmwio::toDotsPerInch(dots, unitInches); }

std::int32_t tmwscan_gray_from_rgb(const unsigned char* samples, std::size_t count, std::int32_t channels,
                                   unsigned char* gray) {
    if (samples == nullptr || gray == nullptr || (channels != 3 && channels != 4)) return TMWSCAN_ERROR_ARGUMENT;
    if (channels == 3) {
        // lumaRow takes a row's count as int32_t: long runs go in parts.
        constexpr std::size_t kPart = std::size_t{1} << 30;
        for (std::size_t done = 0; done < count; done += kPart) {
            const std::size_t part = count - done < kPart ? count - done : kPart;
            tmwio::lumaRow(samples + 3 * done, static_cast<std::int32_t>(part), gray + done);
        }
        return TMWSCAN_OK;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = samples + 4 * i;
        gray[i] = tmwio::compositeOnWhite(tmwio::lumaOf(p[0], p[1], p[2]), p[3]);
    }
    return TMWSCAN_OK;
}

std::int32_t tmwscan_stated_resolution(const void* data, std::size_t size, std::int32_t* xDpi, std::int32_t* yDpi) {
    std::int32_t x = 0, y = 0;
    const bool stated = data != nullptr && tmwio::statedResolution(static_cast<const std::uint8_t*>(data), size, x, y);
    if (xDpi != nullptr) *xDpi = x;
    if (yDpi != nullptr) *yDpi = y;
    return stated ? 1 : 0;
}

}  // extern "C"
