// The region binarizers' histograms spread over sub-histograms, the masked
// statistics derived from the counts, which gives the reference's figures
// exactly.
#include <algorithm>
#include <cstring>

#include "threshold/portable/portable_kernels.h"
#include "threshold/raster_bits.h"

namespace tmw {

namespace {

using SubHistograms = std::uint32_t[4][256];

void mergeSubHistograms(const SubHistograms& sub, GrayHistogram& histogram) {
    for (std::int32_t level = 0; level < 256; ++level) {
        histogram.count[level] = sub[0][level] + sub[1][level] + sub[2][level] + sub[3][level];
    }
}

}  // namespace

void computeFullHistogramFast(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                              LevelStats& stats) {
    // Two sub-histograms: the boxes are small, so clearing and merging more
    // would cost more than they save.
    std::uint32_t sub[2][256];
    std::memset(sub, 0, sizeof sub);
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        std::int32_t x = rect.left;
        for (; x + 2 <= rect.right + 1; x += 2) {
            ++sub[0][row[x]];
            ++sub[1][row[x + 1]];
        }
        if (x <= rect.right) ++sub[0][row[x]];
    }
    for (std::int32_t level = 0; level < 256; ++level) {
        histogram.count[level] = sub[0][level] + sub[1][level];
    }
    describeFullHistogram(histogram, rect, stats);
}

void measureMaskedGrayFast(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                           LevelStats& stats) {
    SubHistograms sub;
    std::memset(sub, 0, sizeof sub);
    const std::int32_t left = rect.left, right = rect.right;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        const std::uint8_t* bits = maskRow(mask, y);
        for (std::int32_t byteIndex = left >> 3; byteIndex <= right >> 3; ++byteIndex) {
            const std::int32_t x0 = byteIndex * 8;
            std::uint32_t inside = 0xFFu;
            if (x0 < left) inside &= 0xFFu >> (left - x0);
            if (x0 + 7 > right) inside &= (0xFF00u >> (right - x0 + 1)) & 0xFFu;
            std::uint32_t set = bits[byteIndex] & inside;
            if (set == 0) continue;
            if (set == 0xFFu) {
                const std::uint8_t* g = row + x0;
                ++sub[0][g[0]];
                ++sub[1][g[1]];
                ++sub[2][g[2]];
                ++sub[3][g[3]];
                ++sub[0][g[4]];
                ++sub[1][g[5]];
                ++sub[2][g[6]];
                ++sub[3][g[7]];
                continue;
            }
            if (inside == 0xFFu) {
                // A byte of both kinds inside the rectangle: every pixel's
                // level gets its mask bit added, so that no branch depends
                // on the mask's pattern (random on noise).
                const std::uint8_t* g = row + x0;
                for (std::int32_t i = 0; i < 8; ++i) sub[i & 3][g[i]] += (set >> (7 - i)) & 1u;
                continue;
            }
            // Bit 7 is pixel x0: count leading zeros of the byte in 32 bits.
            for (std::int32_t k = 0; set != 0; ++k) {
                const std::int32_t i = __builtin_clz(set) - 24;
                ++sub[k & 3][row[x0 + i]];
                set &= ~(0x80u >> i);
            }
        }
    }
    mergeSubHistograms(sub, histogram);
    describeMaskedCounts(histogram, stats);
}

void describeMaskedCounts(const GrayHistogram& histogram, LevelStats& stats) {
    std::int64_t count = 0;
    std::int64_t sum = 0;
    std::int32_t minimum = 999;
    std::int32_t maximum = 0;
    for (std::int32_t level = 0; level < 256; ++level) {
        const std::uint32_t n = histogram.count[level];
        if (n == 0) continue;
        count += n;
        sum += static_cast<std::int64_t>(level) * n;
        minimum = std::min(minimum, level);
        maximum = level;
    }
    stats.sampleCount = count;
    stats.highLevel = maximum;
    stats.lowLevel = minimum;
    stats.meanLevel = count == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(count);
}

}  // namespace tmw
