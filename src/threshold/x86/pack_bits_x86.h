// Compare-and-pack for the x86 levels: 16 or 32 bytes compared at once, the
// sign bits gathered after mirroring each group of eight, so that the bytes
// come out in raster order (portable/pack_bits.h states the format).
#pragma once

#include <cstdint>

#include "common/simd.h"
#include "threshold/portable/pack_bits.h"

#if defined(TMW_HAVE_SSE2)
#include <immintrin.h>
#endif

namespace tmw {

#if defined(TMW_HAVE_SSE2)
// 0xFF in every byte whose gray value is <= threshold.
inline __m128i darkMask16(__m128i gray, __m128i threshold) {
    return _mm_cmpeq_epi8(_mm_min_epu8(gray, threshold), gray);
}

// The compare results of the 16 pixels at gray, pixel i in bit i.
inline std::uint64_t signBits16(const std::uint8_t* gray, __m128i threshold) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(darkMask16(v, threshold)));
}

// The raster bits of the 16 pixels at gray: two bytes in memory order.
inline std::uint32_t darkBits16(const std::uint8_t* gray, __m128i threshold) {
    return static_cast<std::uint32_t>(reverseBitsOfBytes(signBits16(gray, threshold)));
}

// The raster bits of the 32 pixels at gray: four bytes in memory order.
inline std::uint32_t darkBits32Sse2(const std::uint8_t* gray, __m128i threshold) {
    return static_cast<std::uint32_t>(
        reverseBitsOfBytes(signBits16(gray, threshold) | signBits16(gray + 16, threshold) << 16));
}
#endif

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_AVX2 inline __m256i byteMirror256() {
    return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                            1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
}

// The raster bits of the 32 pixels at gray: the compare mask byte-mirrored
// within each group of eight, then its sign bits.
TMW_TARGET_AVX2 inline std::uint32_t darkBits32Avx2(const std::uint8_t* gray, __m256i threshold,
                                                    __m256i mirror) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray));
    const __m256i dark = _mm256_cmpeq_epi8(_mm256_min_epu8(v, threshold), v);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(dark, mirror)));
}
#endif

}  // namespace tmw
