// Gray-level histograms and the Otsu level selection shared by the
// whole-image pass and the region binarizers. The sampled histogram of the
// whole-image pass is with that pass (whole_image.h), the masked one with
// the masked rule (region_binarizers.h).
#pragma once

#include <cstdint>

#include "threshold/views.h"

namespace tmw {

// 256 counters indexed by gray level; cleared by whichever operation fills it.
struct GrayHistogram {
    std::uint32_t count[256];
};

// Statistics of one histogram. sampleCount is 64-bit so that pages of more
// than 2^31 counted pixels keep an exact count; below that it is the same
// value a 32-bit count would hold.
struct LevelStats {
    std::int64_t sampleCount;
    std::int32_t lowLevel;   // lowest level with a non-zero count
    std::int32_t highLevel;  // highest level with a non-zero count
    float meanLevel;
};

// Scans for the lowest and highest occupied level. The histogram must hold
// at least one count.
void findOccupiedRange(const GrayHistogram& histogram, std::int32_t& lowLevel,
                       std::int32_t& highLevel);

// Sum of level * count over lowLevel..highLevel, in 64 bits (a 32-bit sum
// wraps beyond about 16 million bright pixels).
std::uint64_t sumLevels(const GrayHistogram& histogram, std::int32_t lowLevel,
                        std::int32_t highLevel);

// The floor on (1 - w) * w of selectOtsuLevel.
inline constexpr double kOtsuVarianceFloor = 1e-5;

// Otsu's criterion in single precision. Candidates are the occupied levels
// lowLevel..highLevel-1 whose (1 - w) * w, widened to double, exceeds
// kOtsuVarianceFloor; a candidate replaces the best only when strictly greater, so ties go
// to the lowest level. Returns 0 when no level qualifies.
std::int32_t selectOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats);

// The same selection with a caller-chosen floor on (1 - w) * w; the region
// Otsu binarizer uses 1e-4.
std::int32_t selectOtsuLevelWithFloor(const GrayHistogram& histogram, const LevelStats& stats,
                                      double varianceFloor);

// Histogram of every pixel of the rectangle. The level sum is 64-bit; the mean
// is that sum and the pixel count each converted to float and divided as
// floats (not in double as in the sampled histogram).
void computeFullHistogram(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                          LevelStats& stats);

// The statistics of a full histogram already filled over the rectangle.
void describeFullHistogram(const GrayHistogram& histogram, PixelRect rect, LevelStats& stats);

}  // namespace tmw
