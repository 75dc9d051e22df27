// The embedded JBIG2 stream of one image: a page information segment and
// an immediate lossless generic region segment covering the whole page;
// see jbig2_encoder.h.
#include <cstdint>

#include "jbig2/jbig2_encoder.h"

namespace tmwjbig2 {

namespace {

constexpr std::uint8_t kPageInformation = 48;
constexpr std::uint8_t kImmediateLosslessGenericRegion = 39;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A segment header with no referred-to segments, associated with page 1.
void putSegmentHeader(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t type,
                      std::uint32_t dataLength) {
    put32(out, number);
    out.push_back(type);  // one-byte page association, not deferred
    out.push_back(0);     // no referred-to segments
    out.push_back(1);     // page 1
    put32(out, dataLength);
}

std::uint32_t pixelsPerMetre(std::int32_t dpi) {
    if (dpi <= 0) return 0;
    return static_cast<std::uint32_t>((static_cast<std::int64_t>(dpi) * 10000 + 127) / 254);
}

}  // namespace

bool encodeEmbeddedStream(const BitView& image, const EncodeOptions& options, std::vector<std::uint8_t>& stream,
                          std::string& error) {
    if (image.width <= 0 || image.height <= 0) {
        error = "JBIG2: the image has no pixels";
        return false;
    }
    if (image.bits == nullptr || image.stride < (static_cast<std::ptrdiff_t>(image.width) + 7) / 8) {
        error = "JBIG2: the image has no data or rows shorter than its width";
        return false;
    }
    bool typical = options.typicalPrediction == TypicalPrediction::on;
    std::vector<std::uint8_t> coded;
    if (options.typicalPrediction == TypicalPrediction::automatic && countTypicalRows(image) > 0) {
        coded = encodeGenericRegion(image, true);
        std::vector<std::uint8_t> plain = encodeGenericRegion(image, false);
        typical = coded.size() <= plain.size();
        if (!typical) coded.swap(plain);
    } else {
        coded = encodeGenericRegion(image, typical);
    }

    stream.clear();
    stream.reserve(30 + 37 + coded.size());
    putSegmentHeader(stream, 0, kPageInformation, 19);
    put32(stream, static_cast<std::uint32_t>(image.width));
    put32(stream, static_cast<std::uint32_t>(image.height));
    put32(stream, pixelsPerMetre(options.xDpi));
    put32(stream, pixelsPerMetre(options.yDpi));
    // Eventually lossless; default pixel 0 (white), combination by OR, no
    // refinements, no auxiliary buffers.
    stream.push_back(0x01);
    stream.push_back(0);  // not striped
    stream.push_back(0);

    // Region information (17 bytes), generic region flags (1), the four
    // adaptive pixels (8), then the coded data.
    putSegmentHeader(stream, 1, kImmediateLosslessGenericRegion, static_cast<std::uint32_t>(26 + coded.size()));
    put32(stream, static_cast<std::uint32_t>(image.width));
    put32(stream, static_cast<std::uint32_t>(image.height));
    put32(stream, 0);
    put32(stream, 0);
    stream.push_back(0);                   // combination operator OR
    stream.push_back(typical ? 0x08 : 0);  // arithmetic coding, template 0, TPGDON
    const std::int8_t adaptive[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    for (const std::int8_t offset : adaptive) stream.push_back(static_cast<std::uint8_t>(offset));
    stream.insert(stream.end(), coded.begin(), coded.end());
    return true;
}

}  // namespace tmwjbig2
