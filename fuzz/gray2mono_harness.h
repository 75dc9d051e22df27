// One fuzz case of Tmw_gray2mono: decodes the input bytes into a descriptor,
// options, an injected allocation failure and pixels, converts, and checks
// every rule of the interface that holds whatever the pixels are. Shared by
// the libFuzzer target and the test that replays the committed corpus.
//
// Input layout (little-endian):
//   byte 0      control bits (below)
//   byte 1      allocation to fail, counted from 1 (0: none)
//   bytes 2-3   unused
//   bytes 4-43  ten signed 32-bit values: bitsPerPixel, stride, left, top,
//               right, bottom, xResolution, yResolution, regionMode, density
//   bytes 44-   pixel pattern, repeated over the rectangle in row order
//
// The header values are used as they are whenever the call must be refused
// (nothing is then read) or the rectangle fits into a buffer of at most
// kMaxFootprint bytes, so huge and negative values stay reachable. Otherwise,
// or when kFitGeometry is set, they are folded into a small rectangle inside
// a buffer that the harness allocates: the library does not check the
// rectangle against the image, so a rectangle beyond the buffer is outside
// the contract.
//
// The buffer holds exactly the bytes up to the rectangle's last pixel, so a
// read past it is caught by AddressSanitizer; pixels beside the rectangle
// hold other values, and a conversion that read them would differ from the
// same rectangle converted from a tight copy, which the harness compares.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "common/heap.h"
#include "tmwgr2mo.h"

namespace tmwfuzz {

constexpr std::size_t kHeaderSize = 44;

enum ControlBits : std::uint8_t {
    kNullData = 1,          // pass a null data pointer
    kRawBitsPerPixel = 2,   // take bitsPerPixel from the header (else 8)
    kFitGeometry = 4,       // always fold the rectangle into a small one
    kModestResolution = 8,  // xResolution folded into -1299..1299
};

// Largest pixel buffer a case may use as given, and the sides of a folded
// one. The region stage costs up to its box count times the box area (the
// local-window binarizer reads 49 pixels for every pixel of its box), so a
// few hundred thousand pixels of diagonal stripes already take seconds
// under the sanitizers; these caps keep every run well below the timeout.
constexpr std::int64_t kMaxFootprint = std::int64_t{1} << 20;
constexpr std::int64_t kMaxFoldedSide = 1024;
constexpr std::int64_t kMaxFoldedPixels = std::int64_t{1} << 16;

struct FuzzCase {
    std::uint8_t control = 0;
    std::uint8_t failAt = 0;
    std::int32_t bitsPerPixel = 8;
    std::int32_t stride = 0, left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t xResolution = 0, yResolution = 0;
    std::int32_t regionMode = 0, density = 0;
    std::vector<std::uint8_t> pattern;
};

inline std::int32_t readInt32(const std::uint8_t* bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[i];
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}

inline FuzzCase decodeCase(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, data, size < kHeaderSize ? size : kHeaderSize);
    FuzzCase c;
    c.control = header[0];
    c.failAt = header[1];
    std::int32_t v[10];
    for (int i = 0; i < 10; ++i) v[i] = readInt32(header + 4 + 4 * i);
    c.bitsPerPixel = (c.control & kRawBitsPerPixel) ? v[0] : 8;
    c.stride = v[1];
    c.left = v[2];
    c.top = v[3];
    c.right = v[4];
    c.bottom = v[5];
    c.xResolution = (c.control & kModestResolution) ? v[6] % 1300 : v[6];
    c.yResolution = v[7];
    c.regionMode = v[8];
    c.density = v[9];
    if (size > kHeaderSize) c.pattern.assign(data + kHeaderSize, data + size);
    if (c.pattern.empty()) c.pattern.push_back(0);
    return c;
}

// The documented refusals with -3 that follow from the geometry alone: null
// data, a negative origin, an inverted rectangle, rows too short for it, a
// result of more than INT32_MAX bytes, and sides beyond 32767 when the
// region stage runs.
inline bool geometryRefused(const FuzzCase& c) {
    if (c.control & kNullData) return true;
    if (c.left < 0 || c.top < 0 || c.right < c.left || c.bottom < c.top) return true;
    if (c.stride <= c.right) return true;
    const std::int64_t width = std::int64_t{c.right} - c.left + 1;
    const std::int64_t height = std::int64_t{c.bottom} - c.top + 1;
    if ((width + 31) / 32 * 4 * height > INT32_MAX) return true;
    return c.regionMode != -1 && (width > 32767 || height > 32767);
}

inline bool resolutionRefused(const FuzzCase& c) { return c.xResolution / 25 < 0; }

// Bytes from the first pixel of row 0 to the last pixel of the rectangle.
inline std::int64_t footprint(const FuzzCase& c) {
    return std::int64_t{c.bottom} * c.stride + c.right + 1;
}

// Folds the rectangle into at most kMaxFoldedSide pixels a side and
// kMaxFoldedPixels in all, with a small origin and row padding.
inline void foldGeometry(FuzzCase& c) {
    auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    const std::int64_t width = 1 + u(c.right) % kMaxFoldedSide;
    std::int64_t height = 1 + u(c.bottom) % kMaxFoldedSide;
    if (width * height > kMaxFoldedPixels) height = kMaxFoldedPixels / width;
    c.left = static_cast<std::int32_t>(u(c.left) % 64);
    c.top = static_cast<std::int32_t>(u(c.top) % 64);
    c.right = static_cast<std::int32_t>(c.left + width - 1);
    c.bottom = static_cast<std::int32_t>(c.top + height - 1);
    c.stride = static_cast<std::int32_t>(c.left + width + u(c.stride) % 256);
    c.control = static_cast<std::uint8_t>(c.control & ~kNullData);
}

inline ImageInfo filledDescriptor(std::uint8_t value) {
    ImageInfo info;
    std::memset(&info, value, sizeof info);
    return info;
}

inline bool sameBytes(const ImageInfo& a, const ImageInfo& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a failure other than the bits-per-pixel test leaves: only
// bitsPerPixel and the two resolutions are written.
inline ImageInfo afterFailure(ImageInfo before, const ImageInfo& input) {
    before.bitsPerPixel = 1;
    before.xResolution = input.xResolution;
    before.yResolution = input.yResolution;
    return before;
}

// The published descriptor and raster of a successful call.
inline std::string checkPublished(const ImageInfo& out, const ImageInfo& before,
                                  const ImageInfo& in) {
    const std::int32_t width = in.right - in.left + 1;
    const std::int32_t height = in.bottom - in.top + 1;
    const std::int32_t stride = (width + 31) / 32 * 4;
    if (out.data == nullptr) return "success without data";
    if (out.bitsPerPixel != 1) return "bitsPerPixel not 1";
    if (out.reserved != before.reserved) return "reserved field written";
    if (out.width != width || out.height != height) return "wrong result size";
    if (out.stride != stride) return "stride is not 4 * ceil(width / 32)";
    if (out.dataSize != stride * height) return "dataSize is not stride * height";
    if (out.xResolution != in.xResolution || out.yResolution != in.yResolution)
        return "resolutions not copied";
    if (out.left != 0 || out.top != 0 || out.right != width - 1 || out.bottom != height - 1)
        return "published rectangle is not 0, 0, width - 1, height - 1";
    const std::int32_t usedBytes = width / 8;
    const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFFu >> (width % 8));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = out.data + static_cast<std::size_t>(y) * stride;
        if (width % 8 != 0 && (row[usedBytes] & tailMask) != 0) return "bits beyond the width set";
        for (std::int32_t b = usedBytes + (width % 8 != 0); b < stride; ++b)
            if (row[b] != 0) return "bytes beyond the width set";
    }
    return "";
}

// With the region stage off, every pixel at or below the global threshold is
// black and every other pixel white.
inline std::string checkWholeImagePass(const ImageInfo& out, const std::uint8_t* rect,
                                       std::int32_t rectStride, std::int32_t threshold) {
    if (threshold < 55 || threshold > 225) return "global threshold outside 55..225";
    for (std::int32_t y = 0; y < out.height; ++y) {
        for (std::int32_t x = 0; x < out.width; ++x) {
            const bool black =
                (out.data[static_cast<std::size_t>(y) * out.stride + x / 8] >> (7 - x % 8)) & 1;
            if (black != (rect[static_cast<std::size_t>(y) * rectStride + x] <= threshold))
                return "whole-image pass bit differs from its threshold";
        }
    }
    return "";
}

// Converts the same rectangle from a tight copy (origin 0, stride = width)
// and compares it with `out`; under the whole-image pass alone also checks
// each bit against the threshold.
inline std::string checkAgainstTightCopy(const ImageInfo& out, const ImageInfo& in,
                                         const ConvertOptions& options) {
    const std::int32_t width = out.width;
    const std::int32_t height = out.height;
    std::vector<std::uint8_t> tight(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(tight.data() + static_cast<std::size_t>(y) * width,
                    in.data + (static_cast<std::size_t>(in.top) + y) * in.stride + in.left,
                    static_cast<std::size_t>(width));
    ImageInfo tightIn = in;
    tightIn.data = tight.data();
    tightIn.stride = width;
    tightIn.left = 0;
    tightIn.top = 0;
    tightIn.right = width - 1;
    tightIn.bottom = height - 1;
    ImageInfo tightOut = filledDescriptor(0);
    tmw::ConversionStats stats{};
    tmw::heapFailAt(0);
    if (tmw::gray2monoWithStats(&tightIn, &options, &tightOut, &stats) != 0)
        return "tight copy of an accepted rectangle refused";
    std::string error;
    if (tightOut.dataSize != out.dataSize ||
        std::memcmp(tightOut.data, out.data, static_cast<std::size_t>(out.dataSize)) != 0)
        error = "result depends on pixels outside the rectangle";
    if (error.empty() && options.regionMode == -1)
        error = checkWholeImagePass(out, tight.data(), width, stats.globalThreshold);
    Tmw_gray2mono_free(nullptr, nullptr, &tightOut);
    return error;
}

// A refused call gets the pattern bytes alone, which it must not read
// beyond; an accepted one gets a buffer ending at its last pixel, with the
// pattern repeated over the rectangle and other values beside it.
inline std::vector<std::uint8_t> pixelBuffer(const FuzzCase& c, bool refused) {
    if (refused) return c.pattern;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(footprint(c)));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::size_t next = 0;
    for (std::int64_t y = c.top; y <= c.bottom; ++y) {
        for (std::int64_t x = c.left; x <= c.right; ++x) {
            pixels[static_cast<std::size_t>(y * c.stride + x)] = c.pattern[next];
            next = next + 1 == c.pattern.size() ? 0 : next + 1;
        }
    }
    return pixels;
}

// Runs one case; returns "" when every rule holds, else the first rule broken.
inline std::string runGray2monoCase(const std::uint8_t* data, std::size_t size) {
    FuzzCase c = decodeCase(data, size);
    const bool bitsRefused = c.bitsPerPixel != 8;
    bool refused = bitsRefused || geometryRefused(c) || resolutionRefused(c);
    if ((c.control & kFitGeometry) || (!refused && footprint(c) > kMaxFootprint)) {
        foldGeometry(c);
        refused = bitsRefused || geometryRefused(c) || resolutionRefused(c);
    }
    const bool geometryOnly = !bitsRefused && geometryRefused(c);

    std::vector<std::uint8_t> pixels = pixelBuffer(c, refused);
    const std::vector<std::uint8_t> pixelsBefore = pixels;

    ImageInfo in = filledDescriptor(0x3C);
    in.data = (c.control & kNullData) ? nullptr : pixels.data();
    in.bitsPerPixel = c.bitsPerPixel;
    in.stride = c.stride;
    in.xResolution = c.xResolution;
    in.yResolution = c.yResolution;
    in.left = c.left;
    in.top = c.top;
    in.right = c.right;
    in.bottom = c.bottom;
    const ConvertOptions options{c.regionMode, c.density};
    const ImageInfo inBefore = in;
    const ConvertOptions optionsBefore = options;
    const ImageInfo outBefore = filledDescriptor(0xC7);
    ImageInfo out = outBefore;

    tmw::heapFailAt(c.failAt);
    const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
    const std::int64_t requests = tmw::heapRequestCount();
    tmw::heapFailAt(0);
    const bool injected = c.failAt != 0 && requests >= c.failAt;

    if (!sameBytes(in, inBefore) || std::memcmp(&options, &optionsBefore, sizeof options) != 0)
        return "input descriptor or options changed";
    if (pixels != pixelsBefore) return "input pixels changed";

    std::string error;
    if (bitsRefused) {
        if (rc != TMW_ERROR_INVALID_INPUT) return "bitsPerPixel not 8 accepted";
        if (!sameBytes(out, outBefore)) return "output written after the bitsPerPixel refusal";
        if (requests != 0) return "allocation before the bitsPerPixel refusal";
    } else if (geometryOnly) {
        if (rc != TMW_ERROR_INVALID_INPUT) return "invalid geometry not refused with -3";
        if (!sameBytes(out, afterFailure(outBefore, in)))
            return "output written beyond the rules after -3";
        if (requests != 0) return "allocation before the geometry refusal";
    } else if (refused) {
        if (rc != TMW_ERROR_INVALID_INPUT && !(rc == TMW_ERROR_NO_MEMORY && injected))
            return "resolution of -25 or less not refused with -3";
        if (!sameBytes(out, afterFailure(outBefore, in)))
            return "output written beyond the rules after -3";
    } else if (injected) {
        if (rc != TMW_ERROR_NO_MEMORY) return "failed allocation not reported as -1";
        if (!sameBytes(out, afterFailure(outBefore, in)))
            return "output written beyond the rules after -1";
    } else if (rc != TMW_OK) {
        return "accepted input failed with " + std::to_string(rc);
    } else {
        error = checkPublished(out, outBefore, in);
        const bool tight = in.left == 0 && in.top == 0 && in.stride == out.width;
        if (error.empty() && (!tight || options.regionMode == -1))
            error = checkAgainstTightCopy(out, in, options);
        Tmw_gray2mono_free(nullptr, nullptr, &out);
        if (error.empty() && out.data != nullptr) error = "free left data set";
    }
    if (error.empty() && tmw::heapLiveBlocks() != 0) error = "blocks left allocated";
    return error;
}

}  // namespace tmwfuzz
