// Compare-and-pack: the raster bits of a run of gray pixels against a
// threshold, most significant bit first (pixel 8j lands in bit 7 of byte j),
// 1 where the pixel is at or below the threshold. The vector forms compare
// 16 or 32 bytes at once and gather the sign bits after mirroring each group
// of eight, so that the bytes come out in raster order.
//
// Every vector form takes thresholds 0..255 (255: every pixel dark); a
// threshold below 0 needs no compare at all and is the callers' business.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/simd.h"

#if defined(TMW_HAVE_SSE2)
#include <immintrin.h>
#endif

namespace tmw {

// Pixels gray[0..count-1] (count 1..8) packed into the top `count` bits of
// a byte; the plain rule, branch-free.
inline std::uint32_t darkBitsScalar(const std::uint8_t* gray, std::int32_t count,
                                    std::int32_t threshold) {
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < count; ++i) bits = (bits << 1) | (gray[i] <= threshold ? 1u : 0u);
    return bits << (8 - count);
}

// Mirrors the bits of every byte: turns pixel-i-in-bit-i into raster order.
inline std::uint64_t reverseBitsOfBytes(std::uint64_t m) {
    m = ((m >> 1) & 0x5555555555555555ull) | ((m & 0x5555555555555555ull) << 1);
    m = ((m >> 2) & 0x3333333333333333ull) | ((m & 0x3333333333333333ull) << 2);
    return ((m >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((m & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline void orWord(std::uint8_t* bits, std::uint32_t mask) {
    std::uint32_t current;
    std::memcpy(&current, bits, 4);
    current |= mask;
    std::memcpy(bits, &current, 4);
}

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
