// The rasters of one conversion and the 1-bit row format they share.
//
// Coordinates after the driver are those of the working area, whose origin
// is the top-left pixel of the input rectangle; rectangles are inclusive.
// Each record of geometry says at its definition what it describes and who
// owns the pixels: ImageInfo the caller's image and the result at the
// boundary, RasterRecord a raster of the conversion, RasterInfo and CABitmap
// a raster as the labeling sees it, BoxRect and SizeRect a rectangle,
// RegionBox a component, ProvisionalBox a label of one band.
#pragma once

#include <cstdint>

namespace tmw {

// One raster of a conversion: grayPlane borrows the caller's pixels; the
// driver owns firstPassCopy and outputRaster and releases both, except an
// outputRaster handed over as the result.
struct RasterRecord {
    std::uint8_t* data;
    std::int32_t stride;
    std::int32_t width;
    std::int32_t height;
    std::int32_t dataSize;
    std::int32_t xResolution;
    std::int32_t yResolution;
    std::int32_t bitsPerPixel;
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    std::int32_t ownership;  // 0: released by the driver; 1: borrowed, never released
};

constexpr std::int32_t kOwnedByContext = 0;
constexpr std::int32_t kBorrowed = 1;

// Bytes of one 1-bit row of `width` pixels: whole bytes rounded up to a
// multiple of 4, i.e. 4 * ceil(width / 32). 1..32 -> 4, 33..64 -> 8.
// 64-bit so that validation can see sizes beyond the 32-bit range.
inline std::int64_t computeRowBytes(std::int64_t width) { return ((width + 31) / 32) * 4; }

}  // namespace tmw
