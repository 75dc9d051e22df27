// Summaries of the first result and of the gray levels under its black
// pixels, from which the region stage tells, without counting pixels, many
// of the large boxes that the masked rule would leave as they are.
//
// On line art the masked rule's boxes are long, large and overlap (hatching,
// nested frames): hundreds of boxes, each nearly as large as the page, and
// the rule leaves most of them unchanged because the black pixels under them
// fill too little of the box or span too few gray levels. Both tests need
// only two figures of the box: the exact number of black pixels, and the
// range of their gray levels. The number comes from prefix counts over
// 64-pixel words (exact; the partial words at the box's left and right edges
// cost one load per row), the range from the lowest and highest masked gray
// level of 64 x 64 tiles (a superset of the box, so a range found narrow is
// narrow). The work per box follows its height, not its area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/box_rect.h"

namespace tmw {

struct MaskSummary {
    std::int32_t width;
    std::int32_t height;
    std::int32_t wordColumns;  // 64-pixel words per row, the last one partial
    std::int32_t tileRows;     // 64-row tiles down, the last one partial
    std::int32_t levels;       // sparse-table levels over the tile columns
    const std::uint8_t* mask;  // the first result (1 = black, MSB first)
    std::int32_t maskStride;
    // inkPrefix[y * (wordColumns + 1) + w]: black pixels in rows < y and
    // words < w.
    std::uint32_t* inkPrefix;
    // tileLow/tileHigh[(row * levels + k) * wordColumns + c]: the lowest and
    // highest gray level of the black pixels of tiles c .. c + 2^k - 1 of
    // tile row `row` (255 and 0 when there are none).
    std::uint8_t* tileLow;
    std::uint8_t* tileHigh;
};

// Bytes of the summary of a width x height page (0 when it does not fit
// size_t).
std::size_t maskSummaryBytes(std::int32_t width, std::int32_t height);

// Fills the summary in `block` (maskSummaryBytes of them) from the gray
// plane and the 1-bit first result of a width x height page.
void buildMaskSummary(MaskSummary& summary, void* block, const std::uint8_t* plane,
                      std::int32_t planeStride, const std::uint8_t* mask, std::int32_t maskStride,
                      std::int32_t width, std::int32_t height);

// The number of black pixels of the mask in the inclusive rectangle, exact.
std::int64_t countMaskPixels(const MaskSummary& summary, const BoxRect& rect);

// Bounds of the gray levels of the black pixels in the rectangle: every one
// of them lies in low .. high (low 255 and high 0 when the tiles around the
// rectangle hold no black pixel).
void boundMaskedGray(const MaskSummary& summary, const BoxRect& rect, std::int32_t& low,
                     std::int32_t& high);

}  // namespace tmw
