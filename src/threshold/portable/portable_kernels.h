// The portable fast forms: plain C++ that every vector level's table uses
// (kernel_dispatch.cpp) and the compiler vectorises for the level at hand.
// Each gives exactly the result of its reference form at the top of
// threshold/ on every input that form accepts.
#pragma once

#include <cstdint>

#include "threshold/histogram.h"
#include "threshold/region_binarizers.h"
#include "threshold/views.h"

namespace tmw {

// computeSampledHistogram with eight sub-histograms (two sample rows at a
// time, four columns each), so that runs of equal gray values do not wait on
// one counter.
void computeSampledHistogramFast(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                                 GrayHistogram& histogram, LevelStats& stats);

// computeFullHistogram with two sub-histograms.
void computeFullHistogramFast(GrayView gray, PixelRect rect, GrayHistogram& histogram,
                              LevelStats& stats);

// measureMaskedGray a mask byte at a time (bytes without a set bit cost one
// test), its figures derived from the counts.
void measureMaskedGrayFast(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                           LevelStats& stats);

// The figures measureMaskedGray keeps while counting, from the counts: the
// number of mask pixels, their 64-bit sum, maximum (0 when none) and
// minimum (999 when none), and the mean as two floats divided.
void describeMaskedCounts(const GrayHistogram& histogram, LevelStats& stats);

// selectOtsuLevelWithFloor with the occupied levels gathered first and every
// step outside the running sums as a loop the compiler vectorises; for
// histograms of fewer than 2^31 counts.
std::int32_t selectOtsuLevelWithFloorFast(const GrayHistogram& histogram, const LevelStats& stats,
                                          double varianceFloor);

}  // namespace tmw
