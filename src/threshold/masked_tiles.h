// Masked statistics of large rectangles without reading all their pixels.
//
// The masked rule measures the gray levels of the first pass's black pixels
// under each large box. On line art the boxes are long, large and overlap
// without containing each other (hatching, nested frames), and counting
// them pixel by pixel costs the sum of their areas, many times the page.
// These tables hold, for every tile corner, the histogram of the masked
// pixels of all tiles above and to the left of it (prefix sums over tiles).
// A rectangle's histogram is then four corner histograms combined over the
// whole tiles it covers, plus its border strips counted pixel by pixel: the
// same counts, hence the same statistics, as measureMaskedGray.
#pragma once

#include <cstddef>
#include <cstdint>

#include "threshold/histogram.h"
#include "threshold/views.h"

namespace tmw {

struct ThresholdKernels;

struct MaskedTiles {
    std::int32_t tileShift;  // tiles are 2^tileShift pixels square
    std::int32_t columns;    // whole tiles across: width >> tileShift
    std::int32_t rows;       // whole tiles down
    std::uint32_t* prefix;   // (rows + 1) x (columns + 1) corners x 256 counts
};

// Tile side for a page: 32 pixels, doubled until the table has at most
// about 10,000 corners (10 MB), whatever the resolution.
std::int32_t maskedTileShift(std::int32_t width, std::int32_t height);

// Bytes of the table of a page with that tile side.
std::size_t maskedTilesBytes(std::int32_t width, std::int32_t height, std::int32_t tileShift);

// Fills the table in `block` (maskedTilesBytes of them) from the whole gray
// plane (gray.width x gray.height pixels) and the mask. Pixels are counted
// with the kernels' measureMaskedGray.
void buildMaskedTiles(const ThresholdKernels& kernels, MaskedTiles& tiles, void* block,
                      GrayView gray, MaskView mask, std::int32_t tileShift);

// measureMaskedGray of the rectangle, from the table and the border strips
// (counted with the kernels' measureMaskedGray).
void measureMaskedGrayTiled(const ThresholdKernels& kernels, const MaskedTiles& tiles,
                            GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                            LevelStats& stats);

}  // namespace tmw
