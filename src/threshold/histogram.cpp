#include "threshold/histogram.h"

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

std::int32_t selectOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats) {
    return selectOtsuLevelWithFloor(histogram, stats, kOtsuVarianceFloor);
}

}  // namespace tmw
