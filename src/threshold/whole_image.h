// The whole-image pass: one global threshold from a sub-sampled histogram by
// Otsu's criterion, shifted by the density setting and clamped to 55..225.
#pragma once

#include <cstdint>

#include "threshold/histogram.h"

namespace tmw {

struct ThresholdKernels;

// Pixel step of the sample: dotsPerMm / 8 + 1, made odd.
std::int32_t computeSamplingStep(std::int32_t dotsPerMm);

// Histogram of the pixels at (left + i * s, top + j * s) inside the inclusive
// rectangle, s = computeSamplingStep(dotsPerMm). The sample always holds the
// top-left pixel and holds the right column and bottom row only when they
// fall on the grid. The rectangle must not be empty.
void computeSampledHistogram(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                             GrayHistogram& histogram, LevelStats& stats);

// The statistics of a sampled histogram already filled over the rectangle
// with `step`: the grid's sample count, the occupied range, and the mean
// divided in double precision and stored as float.
void describeSampledHistogram(const GrayHistogram& histogram, PixelRect rect, std::int32_t step,
                              LevelStats& stats);

// Otsu level + offset, clamped to 55..225 (not 0..255).
std::int32_t computeGlobalThreshold(std::int32_t otsuLevel, std::int32_t globalThresholdOffset);

// Sets bit (x - left) of raster row (y - top) for every pixel <= threshold:
// the raster's origin is the rectangle's top-left pixel, not the plane's.
// Brighter pixels leave their bit as it is, so the raster must arrive cleared.
void setDarkPixels(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

// What the pass hands back to the driver, plus its figures for the statistics.
struct WholeImageResult {
    std::int32_t globalLowLevel;
    std::int32_t globalHighLevel;
    std::int32_t samplingStep;
    std::int32_t otsuLevel;
    std::int32_t globalThreshold;
    LevelStats stats;
};

// Runs the pass over the rectangle into a cleared raster whose origin is
// the rectangle's top-left pixel, its loops from `kernels`. Cannot fail.
WholeImageResult binarizeWholeImage(GrayView gray, BitView raster, PixelRect rect,
                                    std::int32_t dotsPerMm, std::int32_t globalThresholdOffset,
                                    const ThresholdKernels& kernels);

}  // namespace tmw
