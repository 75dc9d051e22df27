// The typed views every threshold loop takes in place of long lists of
// integers: which pixels (a rectangle), read from which gray plane, written
// into which 1-bit raster. Swapping two of them does not compile, where two
// neighbouring integers would.
//
// Coordinates are those of the gray plane; rectangles are inclusive on all
// four sides. A raster row holds pixel x in bit 7 - (x mod 8) of byte x / 8
// (1 = black). The views borrow their pixels and never own them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/raster_record.h"

namespace tmw {

// Pixels left..right of rows top..bottom, every side included.
struct PixelRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// An 8-bit gray plane: `width` x `height` pixels, rows `stride` bytes apart.
// The loops read only the pixels of the rectangle they are given; the size
// is what the rules that test the image's edges compare with.
struct GrayView {
    const std::uint8_t* data;
    std::int32_t stride;
    std::int32_t width;
    std::int32_t height;
};

// A 1-bit raster that a loop writes, rows `stride` bytes apart.
struct BitView {
    std::uint8_t* data;
    std::int32_t stride;
};

// A 1-bit raster that a loop only reads (a mask).
struct MaskView {
    const std::uint8_t* data;
    std::int32_t stride;
};

inline const std::uint8_t* grayRow(const GrayView& gray, std::int32_t y) {
    return gray.data + static_cast<std::ptrdiff_t>(y) * gray.stride;
}

inline std::uint8_t* bitRow(const BitView& raster, std::int32_t y) {
    return raster.data + static_cast<std::ptrdiff_t>(y) * raster.stride;
}

inline const std::uint8_t* maskRow(const MaskView& mask, std::int32_t y) {
    return mask.data + static_cast<std::ptrdiff_t>(y) * mask.stride;
}

// The views of a conversion's rasters (common/raster_record.h).
inline GrayView grayViewOf(const RasterRecord& plane) {
    return {plane.data, plane.stride, plane.width, plane.height};
}

inline BitView bitViewOf(const RasterRecord& raster) { return {raster.data, raster.stride}; }

inline MaskView maskViewOf(const RasterRecord& raster) { return {raster.data, raster.stride}; }

}  // namespace tmw
