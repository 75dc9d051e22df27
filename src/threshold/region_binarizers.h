// The four region binarizers of the second pass. Each reads the gray plane
// under one box and rewrites bits of the output raster there; none allocates
// (histograms live on the stack) or fails. Their results only feed the
// conversion's statistics.
//
// Coordinates are those of the working area and rectangles are inclusive:
// pixel (x, y) of the plane is bit x of raster row y. A pixel becomes black
// when its gray value is less than or equal to the threshold in force.
//
// Every loop declared here is written plainly, one pixel at a time. These are
// the reference forms: a faster twin of any of them must give the same bits
// and figures, and is tested against the form here. The four binarizers
// themselves call their loops through the kernel table of the context they
// are handed, never through a process-wide choice.
#pragma once

#include <cmath>
#include <cstdint>

#include "common/conversion_context.h"
#include "threshold/histogram.h"
#include "threshold/views.h"

namespace tmw {

// Moves a threshold t by densityLevel sixteenths of its distance to one end of
// [low, high]: up towards high for a positive level, t + ((high - t) * level)
// / 16; for a negative level t + ((t - low) * level) / 16, which moves it
// towards low when t > low but up when t < low. Divisions truncate toward
// zero: (1 * 5) / 16 moves nothing and -500 / 16 is -31, not -32.
std::int32_t shiftThresholdByDensity(std::int32_t threshold, std::int32_t low, std::int32_t high,
                                     std::int32_t densityLevel);

// 255 above 255, 1 below 1: the range of every region threshold.
std::int32_t clampRegionThreshold(std::int32_t threshold);

// Rewrites every bit of the rectangle: clear where the gray value is above
// the threshold, set otherwise. Shared by the midpoint and region Otsu rules.
void rewriteBitsAtThreshold(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

// The four binarizers take the same leading arguments in the same order:
// the gray plane, the output raster, the box (as the region stage hands it
// over) and the conversion context, whose kernel table they call through;
// then what their own rule needs, then what they report.

// ---- Midpoint rule (smallest boxes) ----

// Darkest and brightest gray value of a rectangle (running maximum from 0,
// minimum from 999, so an empty rectangle yields 999 and 0).
struct GrayRange {
    std::int32_t minimum;
    std::int32_t maximum;
};
GrayRange measureGrayRange(GrayView gray, PixelRect rect);

// (minimum + maximum) / 2, shifted by the density level and clamped to 1..255.
std::int32_t computeMidpointThreshold(GrayRange range, std::int32_t densityLevel);

// Re-binarizes the box widened by one pixel on every side, the ring included,
// at the midpoint threshold. Returns false, leaving the raster unchanged, when
// the widened box leaves the image (gray.width x gray.height), i.e. when the
// box touches an edge. `thresholdUsed`, when not null, receives the
// threshold (only on true).
bool binarizeRegionMidpoint(GrayView gray, BitView raster, PixelRect box,
                            const ConversionContext& context,
                            std::int32_t* thresholdUsed = nullptr);

// ---- Box-wide Otsu rule (medium boxes) ----

// Otsu selection with a 1e-4 floor on (1 - w) * w, plus one: 1..255, and 1
// when no level qualifies; the selection is the one of `kernels`.
std::int32_t selectRegionOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats,
                                   const ThresholdKernels& kernels);

// Re-binarizes exactly the rectangle given (the caller widens the box and
// keeps it inside the image) from its full histogram (histogram.h).
// `thresholdUsed`, when not null, receives the threshold.
void binarizeRegionOtsu(GrayView gray, BitView raster, PixelRect box,
                        const ConversionContext& context, std::int32_t* thresholdUsed = nullptr);

// ---- Sliding-window rule (small boxes, regionMode other than 0) ----

// f of a window with enough contrast: t0 = mean + 0.05 * standard deviation,
// each step in double precision, t0 stored as float, then truncated. Shared
// by every form of the rule so that all of them round alike.
inline std::int32_t truncatedWindowLevel(std::int32_t sum, std::int32_t sumOfSquares,
                                         std::int32_t windowPixelCount) {
    const double mean = static_cast<double>(sum) / windowPixelCount;
    const double variance = static_cast<double>(sumOfSquares) / windowPixelCount - mean * mean;
    const float t0 = static_cast<float>(mean + 0.05 * std::sqrt(variance));
    return static_cast<std::int32_t>(t0);
}

// How one window is judged: its pixel count (the divisor of its mean and
// variance), the contrast it needs, and the neighbour rank of the search.
struct WindowRule {
    std::int32_t windowPixelCount;
    std::int32_t minWindowContrast;
    std::int32_t neighbourRank;
};

// Threshold of one window: t0 = mean + 0.05 * standard deviation (in double,
// stored as float), f = t0 truncated, then a ranked search among the window's
// occupied levels. neighbourRank k > 0 returns the k-th occupied level in
// f + 1..254 (only 255 when f + 1 is 255); k < 0 returns the first occupied
// level in f - 1 down to 1 (only 0 when f is 1, nothing when f is 0); a
// search that falls short returns f. Returns -1 when maximum - minimum is at
// most minWindowContrast.
std::int32_t computeWindowThreshold(GrayView gray, PixelRect window, WindowRule rule);

// The levels the rule starts from: the whole-image pass's lowest and highest
// sampled level (low first, as everywhere else) and the seed of the running
// threshold (the region stage passes 0).
struct LocalWindowLevels {
    std::int32_t globalLowLevel;
    std::int32_t globalHighLevel;
    std::int32_t seedThreshold;
};

// The core of one local-window run: the box shrunk by a fourteenth of each
// side, the window (half size, pixel count, contrast floor) and the band of
// gray values that are rewritten.
struct LocalWindowCore {
    std::int32_t left, top, right, bottom;
    std::int32_t halfWindow;
    std::int32_t windowPixelCount;
    std::int32_t minWindowContrast;
    std::int32_t bandLow, bandHigh;
    std::int32_t seedThreshold;
};

// Fills `core` for a box of an image of imageWidth x imageHeight pixels;
// false when the core widened by the half window leaves the image.
bool planLocalWindow(std::int32_t imageWidth, std::int32_t imageHeight, PixelRect box,
                     LocalWindowLevels levels, LocalWindowCore& core);

// The pixel loop of the rule (the reference form): rows top to bottom,
// pixels left to right, the running threshold carried from pixel to pixel
// and row to row, each in-band pixel thresholded from its own window with
// the rank its already written neighbours give.
void rewriteLocalWindowCore(GrayView gray, BitView raster, const LocalWindowCore& core);

// Re-binarizes the box's core (shrunk by a fourteenth of each side) pixel by
// pixel, rows top to bottom and pixels left to right, each from its own
// window. The neighbour bits above and to the left are read from the raster
// as they stand, so pixels written earlier in this run steer later ones.
// Pixels outside bandLow..bandHigh keep their bits. Returns false, leaving
// the raster unchanged, when the core widened by the half window leaves the
// image (gray.width x gray.height).
bool binarizeRegionLocalWindow(GrayView gray, BitView raster, PixelRect box,
                               const ConversionContext& context, LocalWindowLevels levels);

// ---- Masked rule (large boxes) ----

enum class MaskedOutcome : std::int32_t { leftByFill, leftByContrast, sparse, dense };

// The contrast floor, a constant of its own rather than one of the fill
// limits: a region whose black pixels span fewer gray levels than this is
// left as it is.
constexpr std::int32_t kMinMaskedContrast = 40;

struct MaskedTiles;

// Histogram and statistics of the rectangle's pixels whose bit is set in the
// mask: sampleCount pixels, lowLevel their minimum (999 when there are
// none), highLevel their maximum, meanLevel the 64-bit sum and the count
// divided as floats (0 when there are none).
void measureMaskedGray(GrayView gray, MaskView mask, PixelRect rect, GrayHistogram& histogram,
                       LevelStats& stats);

// Clears every set bit of the rectangle whose gray value is above the
// threshold. Never sets a bit.
void clearBrightMaskedPixels(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);

// Threshold from the Otsu level t of the mask pixels and their maximum:
// dense t + 4 * level + 8, sparse t + 4 * level + (54 * (maximum - t)) / 100,
// clamped to 1..255.
std::int32_t computeMaskedThreshold(std::int32_t otsuLevel, std::int32_t maximum,
                                    std::int32_t densityLevel, bool dense);

// Statistics of the box's pixels set in firstPassCopy, the fill and contrast
// tests, then bright black pixels of the output raster cleared. Fill =
// (count * 100 / W) / H: above denseFillPercent dense, at most
// minFillPercent left unchanged, else sparse; a contrast below 40 also
// leaves the box unchanged. `thresholdUsed`, when not null, receives the
// threshold (only when the box is processed). `tiles`, when not null, holds
// the tile histograms of this plane and mask (threshold/masked_tiles.h),
// from which the statistics come with the same values.
MaskedOutcome binarizeRegionMasked(GrayView gray, BitView raster, PixelRect box,
                                   const ConversionContext& context, MaskView firstPassCopy,
                                   std::int32_t* thresholdUsed = nullptr,
                                   const MaskedTiles* tiles = nullptr);

}  // namespace tmw
