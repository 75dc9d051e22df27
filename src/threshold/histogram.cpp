#include "threshold/histogram.h"

#include <cstring>

namespace tmw {

void findOccupiedRange(const GrayHistogram& histogram, std::int32_t& lowLevel,
                       std::int32_t& highLevel) {
    std::int32_t high = 255;
    while (high > 0 && histogram.count[high] == 0) --high;
    std::int32_t low = 0;
    while (low < 255 && histogram.count[low] == 0) ++low;
    lowLevel = low;
    highLevel = high;
}

std::uint64_t sumLevels(const GrayHistogram& histogram, std::int32_t lowLevel,
                        std::int32_t highLevel) {
    std::uint64_t sum = 0;
    for (std::int32_t level = lowLevel; level <= highLevel; ++level) {
        sum += static_cast<std::uint64_t>(level) * histogram.count[level];
    }
    return sum;
}

std::int32_t selectOtsuLevelWithFloor(const GrayHistogram& histogram, const LevelStats& stats,
                                      double varianceFloor) {
    // Every step below is a single-precision operation, rounded as written;
    // only the floor comparison widens to double.
    const float total = static_cast<float>(stats.sampleCount);
    float best = 0.0f;
    std::int32_t result = 0;
    float omega = 0.0f;
    float mu = 0.0f;
    for (std::int32_t k = stats.lowLevel; k < stats.highLevel; ++k) {
        const std::uint32_t count = histogram.count[k];
        if (count == 0) continue;
        const float p = static_cast<float>(count) / total;
        omega = omega + p;
        mu = mu + static_cast<float>(k) * p;
        const float d = (1.0f - omega) * omega;
        if (static_cast<double>(d) > varianceFloor) {
            float v = omega * stats.meanLevel - mu;
            v = v * v / d;
            if (!(best >= v)) {
                best = v;
                result = k;
            }
        }
    }
    return result;
}

void computeFullHistogram(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                          LevelStats& stats) {
    std::memset(histogram.count, 0, sizeof histogram.count);
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        for (std::int32_t x = rect.left; x <= rect.right; ++x) ++histogram.count[row[x]];
    }
    describeFullHistogram(histogram, rect, stats);
}

void describeFullHistogram(const GrayHistogram& histogram, PixelRect rect, LevelStats& stats) {
    stats.sampleCount = (static_cast<std::int64_t>(rect.right) - rect.left + 1) *
                        (static_cast<std::int64_t>(rect.bottom) - rect.top + 1);
    findOccupiedRange(histogram, stats.lowLevel, stats.highLevel);
    // Single precision on purpose: each operand is rounded to float first.
    const std::uint64_t sum = sumLevels(histogram, stats.lowLevel, stats.highLevel);
    stats.meanLevel = static_cast<float>(sum) / static_cast<float>(stats.sampleCount);
}

std::int32_t selectOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats) {
    return selectOtsuLevelWithFloor(histogram, stats, kOtsuVarianceFloor);
}

}  // namespace tmw
