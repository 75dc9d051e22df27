// Helpers of the labeling tests: a plain flood-fill labeler that the scan
// kernel is held against, and a band loop that runs the kernel directly with
// a chosen label budget.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "bitmap/ca_bitmap.h"

namespace tmw {
// Comparison and printing for the tests' expectations.
inline bool operator==(const BoxRect& a, const BoxRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& out, const BoxRect& box);
}  // namespace tmw

namespace tmwtest {

// A component's box in the tests: the labeling's own inclusive rectangle.
using PixelBox = tmw::BoxRect;

// Bounding boxes of the 8-connected black components inside the inclusive
// rectangle (pixels outside it do not exist), in the order of each
// component's first pixel in raster order.
std::vector<PixelBox> floodFillComponents(const std::uint8_t* raster, std::int32_t stride,
                                          std::int32_t left, std::int32_t top, std::int32_t right,
                                          std::int32_t bottom);

// One call of labelBand and what it left behind.
struct BandRun {
    std::int32_t result = 0;
    std::int32_t startRow = 0;
    std::int32_t resumeRow = 0;
    std::int32_t provisionalCount = 0;
    std::int32_t componentCount = 0;
    std::vector<std::uint16_t> labelTable;              // entries 0 .. provisionalCount
    std::vector<tmw::ProvisionalBox> provisionalBoxes;  // entries 0 .. provisionalCount
    std::vector<PixelBox> components;  // union of the provisional boxes of component 1, 2, ...
    // The last row of the rectangle that the band examined.
    std::int32_t lastRow(std::int32_t bottom) const { return result == 1 ? resumeRow : bottom; }
};

// A form of the scan kernel: the arguments of CABitmap::labelBand after the
// bitmap it labels.
using BandKernel = std::int32_t (*)(tmw::CABitmap&, const tmw::BoxRect&, std::int32_t&,
                                    const tmw::BandBuffers&, tmw::BandCounts&);

// The plain kernel, CABitmap::labelBand, as a BandKernel.
std::int32_t plainBandKernel(tmw::CABitmap& bitmap, const tmw::BoxRect& area,
                             std::int32_t& resumeRow, const tmw::BandBuffers& buffers,
                             tmw::BandCounts& counts);

// Calls the kernel (the plain one unless given) band after band over the
// rectangle, with the buffers laid out and re-zeroed as the driver does and
// the given label budget, until it reports the rectangle finished (at most
// `maxBands` calls).
std::vector<BandRun> runKernelBands(tmw::CABitmap& bitmap, const tmw::BoxRect& rect,
                                    std::uint16_t labelBudget, int maxBands = 100000,
                                    BandKernel kernel = plainBandKernel);

// The smallest budget the kernel accepts for a rectangle of this width.
inline std::uint16_t minimumBudget(std::int32_t left, std::int32_t right) {
    return static_cast<std::uint16_t>(2 * ((right - left + 2) / 2));
}

}  // namespace tmwtest
