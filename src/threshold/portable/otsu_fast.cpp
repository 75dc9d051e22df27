// Faster form of selectOtsuLevelWithFloor for the many small histograms of
// the region Otsu binarizer. The reference walks every level from lowLevel
// and branches on the empty ones; here the occupied levels are gathered
// first, and every step that does not depend on the running sums (the
// shares p, then the candidates' between-class variances) runs as a plain
// loop over all of them, which the compiler vectorises. Each value is still
// the same single-precision operation on the same operands as in the
// reference, so the result is the same bit for bit; only the running sums
// omega and mu stay a serial loop, in the reference's order.
#include "threshold/portable/portable_kernels.h"

namespace tmw {

std::int32_t selectOtsuLevelWithFloorFast(const GrayHistogram& histogram, const LevelStats& stats,
                                          double varianceFloor) {
    std::int32_t levels[256];
    float counts[256];
    std::int32_t n = 0;
    for (std::int32_t k = stats.lowLevel; k < stats.highLevel; ++k) {
        const std::uint32_t count = histogram.count[k];
        levels[n] = k;
        counts[n] = static_cast<float>(count);
        n += count != 0 ? 1 : 0;
    }
    const float total = static_cast<float>(stats.sampleCount);
    float share[256];
    float weighted[256];
    for (std::int32_t i = 0; i < n; ++i) {
        share[i] = counts[i] / total;
        weighted[i] = static_cast<float>(levels[i]) * share[i];
    }
    float omega[256];
    float mu[256];
    float w = 0.0f;
    float m = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        w = w + share[i];
        m = m + weighted[i];
        omega[i] = w;
        mu[i] = m;
    }
    float variance[256];
    bool candidate[256];
    const float meanLevel = stats.meanLevel;
    for (std::int32_t i = 0; i < n; ++i) {
        const float d = (1.0f - omega[i]) * omega[i];
        candidate[i] = static_cast<double>(d) > varianceFloor;
        float v = omega[i] * meanLevel - mu[i];
        v = v * v / d;
        variance[i] = v;
    }
    float best = 0.0f;
    std::int32_t result = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        // Strictly greater replaces, as `!(best >= v)` does for the finite
        // values a candidate has.
        if (candidate[i] && !(best >= variance[i])) {
            best = variance[i];
            result = levels[i];
        }
    }
    return result;
}

}  // namespace tmw
