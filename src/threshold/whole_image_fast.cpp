// Faster forms of the whole-image pass. The sampled histogram spreads its
// counts over eight sub-histograms and sums them at the end (integer sums,
// so the counters equal the plain form's, wrapping included). The bit writer
// compares 16 or 32 gray bytes at once and packs the results most significant
// bit first: the compare mask is byte-reversed within each group of eight
// before the sign bits are gathered, so that pixel 8j lands in bit 7 of byte
// j.
#include "threshold/whole_image_fast.h"

#include <cstddef>
#include <cstring>

#include "threshold/pack_bits.h"
#include "threshold/row_writers.h"
#include "threshold/whole_image.h"

namespace tmw {

namespace {

using namespace row_writers;

using SubHistograms = std::uint32_t[8][256];

// Counts `columns` samples `step` apart from each of two rows.
void countRowPair(const std::uint8_t* a, const std::uint8_t* b, std::ptrdiff_t step,
                  std::int64_t columns, SubHistograms& sub) {
    // Row a feeds tables 0 to 3 and row b tables 4 to 7, so the eight increments of one step touch
    // eight different counters even when all eight samples have the same gray value.
    std::int64_t i = 0;
    for (; i + 4 <= columns; i += 4) {
        const std::uint8_t* pa = a + i * step;
        const std::uint8_t* pb = b + i * step;
        ++sub[0][pa[0]];
        ++sub[1][pa[step]];
        ++sub[2][pa[2 * step]];
        ++sub[3][pa[3 * step]];
        ++sub[4][pb[0]];
        ++sub[5][pb[step]];
        ++sub[6][pb[2 * step]];
        ++sub[7][pb[3 * step]];
    }
    // Takes the up to three columns left over: with 10 columns the loop above handles 0 to 7 and
    // this one 8 and 9. Which table of the eight a sample goes to does not matter, because the
    // caller adds them all up.
    for (; i < columns; ++i) {
        ++sub[0][a[i * step]];
        ++sub[4][b[i * step]];
    }
}

// The single-row form of countRowPair, needed for the last sample row when their number is odd. It
// leaves tables 4 to 7 as they are.
void countRow(const std::uint8_t* a, std::ptrdiff_t step, std::int64_t columns,
              SubHistograms& sub) {
    std::int64_t i = 0;
    for (; i + 4 <= columns; i += 4) {
        const std::uint8_t* pa = a + i * step;
        ++sub[0][pa[0]];
        ++sub[1][pa[step]];
        ++sub[2][pa[2 * step]];
        ++sub[3][pa[3 * step]];
    }
    for (; i < columns; ++i) ++sub[0][a[i * step]];
}

}  // namespace

void computeSampledHistogramFast(GrayView gray, PixelRect rect, std::int32_t dotsPerMm,
                                 GrayHistogram& histogram, LevelStats& stats) {
    const std::int32_t step = computeSamplingStep(dotsPerMm);
    const std::int64_t columns = static_cast<std::int64_t>(rect.right - rect.left) / step + 1;
    const std::int64_t rows = static_cast<std::int64_t>(rect.bottom - rect.top) / step + 1;
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(step) * gray.stride;
    SubHistograms sub;
    std::memset(sub, 0, sizeof sub);
    const std::uint8_t* row = grayRow(gray, rect.top) + rect.left;
    std::int64_t j = 0;
    for (; j + 2 <= rows; j += 2, row += 2 * rowStep)
        countRowPair(row, row + rowStep, step, columns, sub);
    if (j < rows) countRow(row, step, columns, sub);
    for (std::int32_t level = 0; level < 256; ++level) {
        std::uint32_t count = 0;
        for (const auto& part : sub) count += part[level];
        histogram.count[level] = count;
    }
    describeSampledHistogram(histogram, rect, step, stats);
}

#if defined(TMW_HAVE_SSE2)
void setDarkPixelsSse2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    setDarkRows(gray, raster, rect, threshold, [&](const std::uint8_t* gray, std::uint8_t* bits) {
        std::int32_t x = 0;
        for (; x + 64 <= width; x += 64) {
            orBytes(bits + x / 8,
                    reverseBitsOfBytes(
                        signBits16(gray + x, t) | signBits16(gray + x + 16, t) << 16 |
                        signBits16(gray + x + 32, t) << 32 | signBits16(gray + x + 48, t) << 48),
                    8);
        }
        for (; x + 16 <= width; x += 16) orBytes(bits + x / 8, darkBits16(gray + x, t), 2);
        setDarkTail(gray, x, width, threshold, bits);
    });
}
#endif

#if defined(TMW_HAVE_AVX2)
namespace {

// The 256-bit work is kept in this function because it carries the TMW_TARGET_AVX2 mark;
// setDarkPixelsAvx2 and its lambda do not, and merely call it. A width of 127 is split into 64, 32
// and 16 pixels and a tail of 15.
TMW_TARGET_AVX2 void setDarkRowAvx2(const std::uint8_t* gray, std::int32_t width,
                                    std::int32_t threshold, std::uint8_t* bits) {
    const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
    const __m256i mirror = byteMirror256();
    std::int32_t x = 0;
    // 64 pixels per step: one 8-byte read-modify-write of the raster.
    for (; x + 64 <= width; x += 64) {
        // The second half is widened to 64 bits before it is shifted by 32, a shift that a 32-bit
        // value could not take.
        orBytes(bits + x / 8,
                darkBits32Avx2(gray + x, t, mirror) |
                    static_cast<std::uint64_t>(darkBits32Avx2(gray + x + 32, t, mirror)) << 32,
                8);
    }
    // Fewer than 64 pixels remain, so one step of 32 and then one of 16 are enough, and neither
    // needs a loop.
    if (x + 32 <= width) {
        orBytes(bits + x / 8, darkBits32Avx2(gray + x, t, mirror), 4);
        x += 32;
    }
    if (x + 16 <= width) {
        orBytes(bits + x / 8, darkBits16(gray + x, _mm_set1_epi8(static_cast<char>(threshold))), 2);
        x += 16;
    }
    setDarkTail(gray, x, width, threshold, bits);
}

}  // namespace

void setDarkPixelsAvx2(GrayView gray, BitView raster, PixelRect rect, std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    setDarkRows(gray, raster, rect, threshold, [&](const std::uint8_t* gray, std::uint8_t* bits) {
        setDarkRowAvx2(gray, width, threshold, bits);
    });
}
#endif

}  // namespace tmw
