// The whole-image pass's bit writer for the x86 levels: 16 or 32 gray bytes
// compared at once and the results packed most significant bit first: the
// compare mask is byte-reversed within each group of eight before the sign
// bits are gathered, so that pixel 8j lands in bit 7 of byte j.
#include "threshold/portable/row_writers.h"
#include "threshold/x86/pack_bits_x86.h"
#include "threshold/x86/x86_kernels.h"

namespace tmw {

using namespace row_writers;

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

TMW_TARGET_AVX2 void setDarkRowAvx2(const std::uint8_t* gray, std::int32_t width,
                                    std::int32_t threshold, std::uint8_t* bits) {
    const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
    const __m256i mirror = byteMirror256();
    std::int32_t x = 0;
    // 64 pixels per step: one 8-byte read-modify-write of the raster.
    for (; x + 64 <= width; x += 64) {
        orBytes(bits + x / 8,
                darkBits32Avx2(gray + x, t, mirror) |
                    static_cast<std::uint64_t>(darkBits32Avx2(gray + x + 32, t, mirror)) << 32,
                8);
    }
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
