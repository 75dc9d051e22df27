// The rasters of one conversion and the 1-bit row format they share.
//
// The geometry records of the library, at a glance: what each describes,
// in which coordinates, and who owns it. Rectangles are inclusive on all
// four sides; the working area's origin is the top-left pixel of the input
// rectangle, and the gray plane, firstPassCopy and the output raster share
// it.
// - ImageInfo (tmwgr2mo.h): the caller's input and the result at the
//   boundary. Input: the caller's image and rectangle, pixels the caller's.
//   Output: the result's own coordinates; its raster is the caller's once
//   handed over, released by Tmw_gray2mono_free.
// - RasterRecord (here): one raster of the context, in the working area.
//   grayPlane borrows the caller's pixels; the driver owns firstPassCopy
//   and outputRaster and releases both, except a published outputRaster.
// - RasterInfo (bitmap/ca_bitmap.h): the descriptor a CABitmap is attached
//   from, built by the region stage from firstPassCopy; borrows the pixels.
// - CABitmap: the labeling's view of that raster, for one labeling call.
// - SizeRect: first pixel and size, the area labelComponents is asked for.
// - BoxRect: an inclusive rectangle: the area labelRect labels, clipped to
//   the raster, kept in RegionList.area.
// - RegionBox: one component's bounding box in the working area, 16-bit,
//   plus the region stage's long and short sides. The boxes array is the
//   RegionList's heap block, released by releaseRegionList.
// - ProvisionalBox: the box of one provisional label of a band, signed
//   16-bit working-area coordinates, in the labeling's band buffers.
#pragma once

#include <cstdint>

namespace tmw {

// One raster held by the conversion context. Rectangles are inclusive.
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
