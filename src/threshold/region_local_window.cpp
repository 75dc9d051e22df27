// Sliding-window rule for small components: every pixel of the box's core
// gets its own threshold from the square window around it, moved to a
// neighbouring occupied level of the window by how many of its already
// written neighbours (above, left) are black.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "threshold/kernel_dispatch.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"

namespace tmw {

std::int32_t computeWindowThreshold(GrayView gray, PixelRect window, WindowRule rule) {
    const std::int32_t neighbourRank = rule.neighbourRank;
    GrayHistogram histogram;
    std::memset(histogram.count, 0, sizeof histogram.count);
    std::int32_t sum = 0;
    std::int32_t sumOfSquares = 0;
    std::int32_t maximum = 0;
    std::int32_t minimum = 999;
    for (std::int32_t y = window.top; y <= window.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        for (std::int32_t x = window.left; x <= window.right; ++x) {
            const std::int32_t g = row[x];
            ++histogram.count[g];
            sum += g;
            sumOfSquares += g * g;
            if (g > maximum) maximum = g;
            if (g < minimum) minimum = g;
        }
    }
    if (maximum - minimum <= rule.minWindowContrast) return -1;

    const std::int32_t f = truncatedWindowLevel(sum, sumOfSquares, rule.windowPixelCount);

    // t0 stays below the window maximum, so f + 1 is always a gray level.
    if (neighbourRank > 0 && f < 255) {
        // Upward from f + 1 through 254; level 255 is looked at only when it
        // is the first level of the search.
        std::int32_t found = 0;
        std::int32_t level = f + 1;
        do {
            if (histogram.count[level] != 0 && ++found == neighbourRank) return level;
            ++level;
        } while (level < 255);
    } else if (neighbourRank < 0 && f > 0) {
        // Downward from f - 1 through 1; level 0 is looked at only when it is
        // the first level of the search.
        std::int32_t level = f - 1;
        do {
            if (histogram.count[level] != 0) return level;
            --level;
        } while (level > 0);
    }
    return f;
}

bool planLocalWindow(std::int32_t imageWidth, std::int32_t imageHeight, PixelRect box,
                     LocalWindowLevels levels, LocalWindowCore& core) {
    core.bandHigh = std::max(levels.globalHighLevel - 4, levels.seedThreshold);
    core.bandLow = std::min(levels.globalLowLevel + 4, levels.seedThreshold);
    core.seedThreshold = levels.seedThreshold;

    const std::int32_t dx = (box.right - box.left + 1) / 14;
    const std::int32_t dy = (box.bottom - box.top + 1) / 14;
    core.left = box.left + dx;
    core.right = box.right - dx;
    core.top = box.top + dy;
    core.bottom = box.bottom - dy;

    const std::int32_t a = std::min(core.right - core.left + 1, core.bottom - core.top + 1) / 10;
    core.halfWindow = a <= 2 ? 2 : 3;
    core.windowPixelCount = a <= 2 ? 25 : 49;
    core.minWindowContrast = a <= 2 ? 30 : 32;

    // The margin also keeps the row above the core and the column left of it
    // inside the raster for the neighbour reads.
    return core.left - core.halfWindow >= 0 && core.top - core.halfWindow >= 0 &&
           core.right + core.halfWindow < imageWidth && core.bottom + core.halfWindow < imageHeight;
}

void rewriteLocalWindowCore(GrayView gray, BitView raster, const LocalWindowCore& core) {
    const std::int32_t halfWindow = core.halfWindow;
    std::int32_t runningThreshold = core.seedThreshold;
    for (std::int32_t y = core.top; y <= core.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        std::uint8_t* bits = bitRow(raster, y);
        const std::uint8_t* bitsAbove = bitRow(raster, y - 1);
        for (std::int32_t x = core.left; x <= core.right; ++x) {
            const std::int32_t g = row[x];
            if (g < core.bandLow || g > core.bandHigh) continue;
            // Read now, after this run has rewritten the pixels before this one.
            const std::int32_t blackNeighbours =
                (testBit(bitsAbove, x) ? 1 : 0) + (testBit(bits, x - 1) ? 1 : 0);
            const std::int32_t rank = blackNeighbours == 0 ? -1 : blackNeighbours;
            const std::int32_t windowThreshold = computeWindowThreshold(
                gray, {x - halfWindow, y - halfWindow, x + halfWindow, y + halfWindow},
                {core.windowPixelCount, core.minWindowContrast, rank});
            if (windowThreshold >= 0) runningThreshold = windowThreshold;
            if (g > runningThreshold) {
                clearBit(bits, x);
            } else {
                setBit(bits, x);
            }
        }
    }
}

bool binarizeRegionLocalWindow(GrayView gray, BitView raster, PixelRect box,
                               const ConversionContext& context, LocalWindowLevels levels) {
    LocalWindowCore core;
    if (!planLocalWindow(gray.width, gray.height, box, levels, core)) return false;
    kernelsOf(context).rewriteLocalWindowCore(gray, raster, core);
    return true;
}

}  // namespace tmw
