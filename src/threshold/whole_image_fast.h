// Faster forms of the whole-image pass's two loops. Each gives exactly the
// result of its plain form in whole_image.h, on every input that form
// accepts; the dispatch table (kernel_dispatch.h) chooses among them.
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/histogram.h"

namespace tmw {

// computeSampledHistogram with eight sub-histograms (two sample rows at a
// time, four columns each), so that runs of equal gray values do not wait on
// one counter. Portable C++.
void computeSampledHistogramFast(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                                 GrayHistogram& histogram, LevelStats& stats);

#if defined(TMW_HAVE_SSE2)
// setDarkPixels, 16 pixels per compare; ORs into the raster like the plain
// form.
void setDarkPixelsSse2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);
#endif

#if defined(TMW_HAVE_AVX2)
// setDarkPixels, 32 pixels per compare. Only for processors with AVX2.
void setDarkPixelsAvx2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold);
#endif

}  // namespace tmw
