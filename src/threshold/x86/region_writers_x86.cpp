// The region binarizers' bit writers for the x86 levels, a raster row at a
// time: the partial bytes at the box's left and right edges are merged with
// masks, the whole bytes in between are compared 16 or 32 pixels at a time
// (pack_bits_x86.h).
#include "threshold/portable/row_writers.h"
#include "threshold/x86/pack_bits_x86.h"
#include "threshold/x86/x86_kernels.h"

namespace tmw {

namespace {

using namespace row_writers;

#if defined(TMW_HAVE_SSE2)
struct Sse2Wide {
    explicit Sse2Wide(std::int32_t threshold) : t(_mm_set1_epi8(static_cast<char>(threshold))) {}
    std::uint32_t bits32(const std::uint8_t* gray) const { return darkBits32Sse2(gray, t); }
    std::uint32_t bits16(const std::uint8_t* gray) const { return darkBits16(gray, t); }
    __m128i t;
};
#endif

#if defined(TMW_HAVE_AVX2)
struct Avx2Wide {
    TMW_TARGET_AVX2 explicit Avx2Wide(std::int32_t threshold)
        : t(_mm256_set1_epi8(static_cast<char>(threshold))),
          mirror(byteMirror256()),
          t16(_mm_set1_epi8(static_cast<char>(threshold))) {}
    TMW_TARGET_AVX2 std::uint32_t bits32(const std::uint8_t* gray) const {
        return darkBits32Avx2(gray, t, mirror);
    }
    TMW_TARGET_AVX2 std::uint32_t bits16(const std::uint8_t* gray) const {
        return darkBits16(gray, t16);
    }
    __m256i t;
    __m256i mirror;
    __m128i t16;
};
#endif

}  // namespace

#if defined(TMW_HAVE_SSE2)
void rewriteBitsAtThresholdSse2(GrayView gray, BitView raster, PixelRect rect,
                                std::int32_t threshold) {
    combineRect<RewriteAll>(gray, raster, rect, threshold, Sse2Wide(threshold));
}

void clearBrightMaskedPixelsSse2(GrayView gray, BitView raster, PixelRect rect,
                                 std::int32_t threshold) {
    combineRect<ClearBright>(gray, raster, rect, threshold, Sse2Wide(threshold));
}
#endif

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_AVX2 void rewriteBitsAtThresholdAvx2(GrayView gray, BitView raster, PixelRect rect,
                                                std::int32_t threshold) {
    combineRect<RewriteAll>(gray, raster, rect, threshold, Avx2Wide(threshold));
}

TMW_TARGET_AVX2 void clearBrightMaskedPixelsAvx2(GrayView gray, BitView raster, PixelRect rect,
                                                 std::int32_t threshold) {
    combineRect<ClearBright>(gray, raster, rect, threshold, Avx2Wide(threshold));
}
#endif

}  // namespace tmw
