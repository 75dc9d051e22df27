// The four region binarizers of the second pass. Each reads the gray plane
// under one box and rewrites bits of the output raster there; none allocates
// or fails. Their results only feed the conversion's statistics.
#pragma once

#include <cstdint>

#include "driver/conversion_driver.h"
#include "threshold/histogram.h"

namespace tmw {

// Midpoint rule on the box widened by one pixel. Returns false when the
// widened box leaves the image (the raster is then unchanged).
void measureGrayRange(const std::uint8_t* plane, std::int32_t planeStride, std::int32_t left,
                      std::int32_t top, std::int32_t right, std::int32_t bottom,
                      std::int32_t& minimum, std::int32_t& maximum);
bool binarizeRegionMidpoint(const std::uint8_t* plane, std::int32_t planeStride,
                            std::uint8_t* raster, std::int32_t rasterStride,
                            std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t left,
                            std::int32_t top, std::int32_t right, std::int32_t bottom,
                            const ConversionContext& context);

// Box-wide Otsu rule on exactly the rectangle given (the caller widens it).
void computeFullHistogram(const std::uint8_t* plane, std::int32_t planeStride,
                          std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, GrayHistogram& histogram, LevelStats& stats);
std::int32_t selectRegionOtsuLevel(const GrayHistogram& histogram, const LevelStats& stats);
void binarizeRegionOtsu(const std::uint8_t* plane, std::int32_t planeStride,
                        std::uint8_t* raster, std::int32_t rasterStride, std::int32_t left,
                        std::int32_t top, std::int32_t right, std::int32_t bottom,
                        const ConversionContext& context);

// Sliding-window rule inside the box's core. Returns false when the core,
// widened by the half window, leaves the image (raster unchanged).
std::int32_t computeWindowThreshold(const std::uint8_t* plane, std::int32_t planeStride,
                                    std::int32_t left, std::int32_t top, std::int32_t right,
                                    std::int32_t bottom, std::int32_t windowPixelCount,
                                    std::int32_t minWindowContrast, std::int32_t neighbourRank);
bool binarizeRegionLocalWindow(const std::uint8_t* plane, std::int32_t planeStride,
                               std::int32_t imageWidth, std::int32_t imageHeight,
                               std::int32_t globalHighLevel, std::int32_t globalLowLevel,
                               std::int32_t seedThreshold, std::uint8_t* raster,
                               std::int32_t rasterStride, std::int32_t left, std::int32_t top,
                               std::int32_t right, std::int32_t bottom);

// Masked rule for large boxes: statistics of the first-pass black pixels,
// then bright black pixels cleared.
enum class MaskedOutcome : std::int32_t { leftByFill, leftByContrast, sparse, dense };
void measureMaskedGray(const std::uint8_t* plane, std::int32_t planeStride,
                       const std::uint8_t* mask, std::int32_t maskStride, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom,
                       GrayHistogram& histogram, LevelStats& stats);
void clearBrightMaskedPixels(const std::uint8_t* plane, std::int32_t planeStride,
                             std::uint8_t* raster, std::int32_t rasterStride, std::int32_t left,
                             std::int32_t top, std::int32_t right, std::int32_t bottom,
                             std::int32_t threshold);
MaskedOutcome binarizeRegionMasked(const std::uint8_t* plane, std::int32_t planeStride,
                                   const std::uint8_t* firstPassCopy, std::uint8_t* raster,
                                   std::int32_t rasterStride, std::int32_t left, std::int32_t top,
                                   std::int32_t right, std::int32_t bottom,
                                   const ConversionContext& context);

}  // namespace tmw
