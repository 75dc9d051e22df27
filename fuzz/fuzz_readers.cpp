// libFuzzer target on the command-line tool's image readers. Byte 0 picks
// the reader (its value mod 5: detection from the leading bytes, PNM, PNG,
// TIFF, JPEG) and, in its top bit, switches EXIF orientation off; the rest
// is the file. Whatever the bytes, a reader must refuse with a one-line
// reason or give pages whose size, pixels and resolution keep their rules,
// and must decode a page again, in any order, to the same pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/image_io.h"

namespace {

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "image reader rule broken: %s\n", rule);
    std::abort();
}

bool isOneLine(const std::string& message) {
    return !message.empty() && message.find('\n') == std::string::npos;
}

void checkPage(const tmwio::GrayPage& page) {
    require(page.width > 0 && page.height > 0, "page without pixels");
    require(static_cast<std::uint64_t>(page.width) * page.height <= kMaxPixels,
            "page beyond the pixel limit decoded");
    require(page.pixels.size() == static_cast<std::size_t>(page.width) * page.height,
            "pixel count is not width * height");
    auto dpiOk = [](std::int32_t dpi) { return dpi == 0 || (dpi >= 1 && dpi <= 1000000); };
    require(dpiOk(page.xDpi) && dpiOk(page.yDpi), "resolution outside 0 or 1..1000000");
    require((page.xDpi == 0) == (page.yDpi == 0), "only one resolution stated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const tmwio::InputFormat kFormats[] = {
        tmwio::InputFormat::unknown, tmwio::InputFormat::pnm, tmwio::InputFormat::png,
        tmwio::InputFormat::tiff, tmwio::InputFormat::jpeg};
    const tmwio::InputFormat forced = kFormats[(data[0] & 0x7F) % 5];
    tmwio::DecodeOptions options;
    options.maxPixels = kMaxPixels;
    options.applyOrientation = (data[0] & 0x80) == 0;
    const std::uint8_t* file = data + 1;
    const std::size_t fileSize = size - 1;

    std::string error;
    auto reader = tmwio::openImageMemory(file, fileSize, options, error, forced);
    if (!reader) {
        require(isOneLine(error), "refusal without a one-line reason");
        return 0;
    }
    const tmwio::InputFormat expected =
        forced != tmwio::InputFormat::unknown ? forced : tmwio::detectFormat(file, fileSize);
    require(reader->format() == expected, "reader of another format");
    require(reader->pageCount() >= 1, "no page");

    // Pages last to first, then the first again: page order must not matter.
    const int pages = reader->pageCount() < 4 ? reader->pageCount() : 4;
    tmwio::GrayPage first;
    bool firstRead = false;
    for (int i = pages - 1; i >= 0; --i) {
        tmwio::GrayPage page;
        error.clear();
        if (!reader->readPage(i, page, error)) {
            require(isOneLine(error), "failed page without a one-line reason");
            continue;
        }
        checkPage(page);
        if (i == 0) {
            first = std::move(page);
            firstRead = true;
        }
    }
    if (firstRead) {
        tmwio::GrayPage again;
        error.clear();
        require(reader->readPage(0, again, error), "page decoded once fails the second time");
        require(again.width == first.width && again.height == first.height &&
                    again.pixels == first.pixels && again.xDpi == first.xDpi &&
                    again.yDpi == first.yDpi,
                "page decodes differently the second time");
    }
    error.clear();
    tmwio::GrayPage beyond;
    require(!reader->readPage(reader->pageCount(), beyond, error) && isOneLine(error),
            "page beyond the last accepted");
    return 0;
}
