// libFuzzer target on the TIFF codecs beyond the common ones, which
// libtiff hands to other libraries: JBIG (libjbig), old-style JPEG
// (libjpeg through libtiff's own reader of the old tags), LZMA (liblzma),
// ZSTD (libzstd) and WebP (libwebp). The input is a small header and one
// strip of coded data; the target wraps the strip in a valid TIFF
// directory, so that the fuzzer spends its work on the codec's own data and
// headers (the JBIG BIH, the LZMA and ZSTD frame headers, the WebP RIFF
// header, the JPEG markers) rather than on the directory.
//
// Layout: byte 0 the codec (its value mod 5: JBIG, old JPEG, LZMA, ZSTD,
// WebP); bytes 1-2 and 3-4 the width and height (little-endian, each taken
// mod 1024, plus 1); byte 5 the variant bits: bit 0 the fill order
// (LSB-first when set), bit 1 colour (RGB for old JPEG, LZMA and ZSTD; RGBA
// for WebP), bit 2 16-bit samples (LZMA and ZSTD), bit 3 the horizontal
// predictor (LZMA and ZSTD), bits 4-5 the rows per strip (all, half, 1, 7);
// the rest is the data of the first strip (every strip of the page reads
// it). Whatever the bytes, the reader must refuse with a one-line reason or
// give the page of the directory's size, and decode it again to the same
// pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/image_io.h"
#include "tiff_codec_harness.h"

namespace {

void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "TIFF codec rule broken: %s\n", rule);
    std::abort();
}

bool isOneLine(const std::string& message) {
    return !message.empty() && message.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tiff_codec_harness;
    if (size < kHeader) return 0;
    const std::vector<std::uint8_t> file = wrap(data, size);
    tmwio::DecodeOptions options;
    options.maxPixels = std::uint64_t{1} << 20;
    options.maxMemory = std::uint64_t{256} << 20;
    std::string error;
    auto reader =
        tmwio::openImageMemory(file.data(), file.size(), options, error, tmwio::InputFormat::tiff);
    if (!reader) {
        require(isOneLine(error), "refusal without a one-line reason");
        return 0;
    }
    require(reader->pageCount() == 1, "one directory read as several pages");
    tmwio::GrayPage first;
    if (!reader->readPage(0, first, error)) {
        require(isOneLine(error), "page refusal without a one-line reason");
        return 0;
    }
    const std::uint32_t width = widthOf(data), height = heightOf(data);
    require(first.width == static_cast<std::int32_t>(width) &&
                first.height == static_cast<std::int32_t>(height),
            "page of another size than its directory");
    require(first.pixels.size() == static_cast<std::size_t>(width) * height,
            "pixel count is not width * height");
    tmwio::GrayPage again;
    if (reader->readPage(0, again, error)) {
        require(again.pixels == first.pixels, "the page decoded twice to different pixels");
    } else {
        require(false, "a page that decoded once is refused the second time");
    }
    return 0;
}
