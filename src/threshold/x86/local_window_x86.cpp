// Faster forms of the local-window pixel loop (rewriteLocalWindowCore) for
// the x86 levels: their two vector steps in the tile frame of
// local_window_tiles.h, which describes the method.
#include <algorithm>
#include <cstring>

#include "threshold/portable/local_window_tiles.h"
#include "threshold/region_binarizers.h"
#include "threshold/x86/x86_kernels.h"

#if defined(TMW_HAVE_SSE2)
#include <immintrin.h>
#endif

namespace tmw {

namespace {

using namespace window_tiles;

#if defined(TMW_HAVE_SSE2)
inline __m128i select128(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

struct Sse2Kernels {
    static void windowLevels(const std::int32_t* sum, const std::int32_t* squares,
                             const std::uint8_t* contrast, std::int32_t count,
                             std::int32_t windowPixelCount, std::uint8_t* levels) {
        windowLevelsSse2(sum, squares, contrast, count, windowPixelCount, levels);
    }

    static void pickThresholds(Tile& t) {
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i ones = _mm_set1_epi8(-1);
        const __m128i zero = _mm_setzero_si128();
        const __m128i level1 = _mm_set1_epi8(1);
        const __m128i level254 = _mm_set1_epi8(static_cast<char>(254));
        for (std::int32_t x = 0; x < t.lanes; x += 16) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.level + x));
            const __m128i signedF = _mm_xor_si128(f, bias);
            __m128i lowest = ones;        // lowest value above f (255: none)
            __m128i secondLowest = ones;  // second-lowest distinct value above f
            __m128i highest = zero;       // highest value in 1..f-1 (0: none)
            for (std::int32_t r = 0; r < t.span; ++r) {
                const std::uint8_t* row = t.gray + x + r * t.pitch;
                for (std::int32_t d = 0; d < t.span; ++d) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + d));
                    const __m128i signedV = _mm_xor_si128(v, bias);
                    const __m128i above =
                        _mm_or_si128(v, _mm_andnot_si128(_mm_cmpgt_epi8(signedV, signedF), ones));
                    secondLowest = _mm_min_epu8(
                        secondLowest,
                        _mm_or_si128(_mm_max_epu8(lowest, above), _mm_cmpeq_epi8(above, lowest)));
                    lowest = _mm_min_epu8(lowest, above);
                    highest =
                        _mm_max_epu8(highest, _mm_and_si128(v, _mm_cmpgt_epi8(signedF, signedV)));
                }
            }
            const __m128i minimum =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.minimum + x));
            const __m128i maximum =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.maximum + x));
            __m128i one = select128(_mm_cmpeq_epi8(lowest, ones), f, lowest);
            one =
                select128(_mm_and_si128(_mm_cmpeq_epi8(f, level254), _mm_cmpeq_epi8(maximum, ones)),
                          ones, one);
            const __m128i two = select128(_mm_cmpeq_epi8(secondLowest, ones), f, secondLowest);
            __m128i none = select128(_mm_cmpeq_epi8(highest, zero), f, highest);
            none =
                select128(_mm_and_si128(_mm_cmpeq_epi8(f, level1), _mm_cmpeq_epi8(minimum, zero)),
                          zero, none);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[0] + x), none);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[1] + x), one);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[2] + x), two);
        }
    }
};
#endif

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_AVX2 inline __m256i select256(__m256i mask, __m256i ifSet, __m256i ifClear) {
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

// The bytes of v moved up by s lanes (s a power of two up to 16), zeros
// shifted in.
TMW_TARGET_AVX2 inline __m256i shiftLanesUp256(__m256i v, std::int32_t s) {
    const __m256i low = _mm256_permute2x128_si256(v, v, 0x08);  // (0, low half of v)
    switch (s) {
        case 1: return _mm256_alignr_epi8(v, low, 15);
        case 2: return _mm256_alignr_epi8(v, low, 14);
        case 4: return _mm256_alignr_epi8(v, low, 12);
        case 8: return _mm256_alignr_epi8(v, low, 8);
        default: return low;
    }
}

// Lanes whose unsigned byte is at most `limit` (0..255).
TMW_TARGET_AVX2 inline __m256i atMost256(__m256i g, __m256i limit) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(g, limit), g);
}

TMW_TARGET_AVX2 inline __m256i load256(const std::uint8_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

TMW_TARGET_AVX2 inline std::uint64_t laneBits256(__m256i v, std::uint64_t lanes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)) & lanes;
}

// The lanes whose byte is at most `limit`; limits outside 0..255 hold for
// every lane or for none.
TMW_TARGET_AVX2 inline std::uint64_t atMostLimit256(__m256i g, std::uint64_t lanes,
                                                    std::int32_t limit) {
    if (limit < 0) return 0;
    if (limit >= 255) return lanes;
    return laneBits256(atMost256(g, _mm256_set1_epi8(static_cast<char>(limit))), lanes);
}

struct Avx2Kernels {
    // The serial pass in words for rows of up to one vector.
    static constexpr std::int32_t chainWidth = 32;

    // The masks of RowMasks, from the tile's copy of the row (which
    // may be read a vector past its end).
    TMW_TARGET_AVX2 static void rowMasks(const std::uint8_t*, const Tile& t, std::int32_t rowLane,
                                         std::int32_t width, std::int32_t bandLow,
                                         std::int32_t bandHigh, const RunningThreshold& running,
                                         RowMasks& masks) {
        const std::int32_t a = (t.span - 1) / 2;
        const std::uint64_t lanes = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
        const __m256i g = load256(t.gray + rowLane + a * t.pitch + a);
        __m256i inBand = _mm256_setzero_si256();
        if (bandHigh >= 0 && bandLow <= 255) {
            const __m256i low = _mm256_set1_epi8(static_cast<char>(std::max(bandLow, 0)));
            const __m256i high = _mm256_set1_epi8(static_cast<char>(std::min(bandHigh, 255)));
            inBand =
                _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(g, low), g), atMost256(g, high));
        }
        const __m256i head = _mm256_and_si256(inBand, load256(t.contrast + rowLane));
        masks.inBand = laneBits256(inBand, lanes);
        masks.head = laneBits256(head, lanes);
        __m256i pick[3];
        for (std::int32_t n = 0; n < 3; ++n) pick[n] = load256(t.pick[n] + rowLane);
        // Each lane takes its head's thresholds (see the AVX-512 form).
        std::uint64_t known = masks.head;
        __m256i knownLanes = head;
        const std::uint64_t needed = masks.inBand & ~((known & (0 - known)) - 1);
        for (std::int32_t s = 1; (needed & ~known) != 0; s <<= 1) {
            for (__m256i& v : pick) v = _mm256_blendv_epi8(shiftLanesUp256(v, s), v, knownLanes);
            knownLanes = _mm256_or_si256(knownLanes, shiftLanesUp256(knownLanes, s));
            known |= known << s;
        }
        for (std::int32_t n = 0; n < 3; ++n) {
            masks.atMost[n] = laneBits256(atMost256(g, pick[n]), lanes);
            masks.atMostCandidate[n] = atMostLimit256(g, lanes, running.candidate[n]);
        }
    }

    TMW_TARGET_AVX2 static void windowLevels(const std::int32_t* sum, const std::int32_t* squares,
                                             const std::uint8_t* contrast, std::int32_t count,
                                             std::int32_t windowPixelCount, std::uint8_t* levels) {
        windowLevelsAvx2(sum, squares, contrast, count, windowPixelCount, levels);
    }

    TMW_TARGET_AVX2 static void pickThresholds(Tile& t) {
        const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i ones = _mm256_set1_epi8(-1);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i level1 = _mm256_set1_epi8(1);
        const __m256i level254 = _mm256_set1_epi8(static_cast<char>(254));
        for (std::int32_t x = 0; x < t.lanes; x += 32) {
            const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.level + x));
            const __m256i signedF = _mm256_xor_si256(f, bias);
            __m256i lowest = ones;
            __m256i secondLowest = ones;
            __m256i highest = zero;
            for (std::int32_t r = 0; r < t.span; ++r) {
                const std::uint8_t* row = t.gray + x + r * t.pitch;
                for (std::int32_t d = 0; d < t.span; ++d) {
                    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + d));
                    const __m256i signedV = _mm256_xor_si256(v, bias);
                    const __m256i above = _mm256_or_si256(
                        v, _mm256_andnot_si256(_mm256_cmpgt_epi8(signedV, signedF), ones));
                    secondLowest = _mm256_min_epu8(
                        secondLowest, _mm256_or_si256(_mm256_max_epu8(lowest, above),
                                                      _mm256_cmpeq_epi8(above, lowest)));
                    lowest = _mm256_min_epu8(lowest, above);
                    highest = _mm256_max_epu8(
                        highest, _mm256_and_si256(v, _mm256_cmpgt_epi8(signedF, signedV)));
                }
            }
            const __m256i minimum =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.minimum + x));
            const __m256i maximum =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.maximum + x));
            __m256i one = select256(_mm256_cmpeq_epi8(lowest, ones), f, lowest);
            one = select256(
                _mm256_and_si256(_mm256_cmpeq_epi8(f, level254), _mm256_cmpeq_epi8(maximum, ones)),
                ones, one);
            const __m256i two = select256(_mm256_cmpeq_epi8(secondLowest, ones), f, secondLowest);
            __m256i none = select256(_mm256_cmpeq_epi8(highest, zero), f, highest);
            none = select256(
                _mm256_and_si256(_mm256_cmpeq_epi8(f, level1), _mm256_cmpeq_epi8(minimum, zero)),
                zero, none);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[0] + x), none);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[1] + x), one);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[2] + x), two);
        }
    }
};
#endif

}  // namespace

#if defined(TMW_HAVE_SSE2)
void windowLevelsSse2(const std::int32_t* sum, const std::int32_t* squares,
                      const std::uint8_t* contrast, std::int32_t count,
                      std::int32_t windowPixelCount, std::uint8_t* levels) {
    const __m128 n = _mm_set1_ps(static_cast<float>(windowPixelCount));
    const __m128 k = _mm_set1_ps(0.05f);
    const __m128 low = _mm_set1_ps(kLevelMargin);
    const __m128 high = _mm_set1_ps(1.0f - kLevelMargin);
    for (std::int32_t x = 0; x < count; x += 4) {
        const __m128 mean = _mm_div_ps(
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x))), n);
        const __m128 meanSquare = _mm_div_ps(
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(squares + x))), n);
        const __m128 t0 = _mm_add_ps(
            mean, _mm_mul_ps(k, _mm_sqrt_ps(_mm_sub_ps(meanSquare, _mm_mul_ps(mean, mean)))));
        const __m128i f = _mm_cvttps_epi32(t0);
        const __m128 fraction = _mm_sub_ps(t0, _mm_cvtepi32_ps(f));
        const auto nearLanes = static_cast<std::uint32_t>(
            _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(fraction, low), _mm_cmpgt_ps(fraction, high))));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(f, f), _mm_setzero_si128());
        std::uint32_t packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        std::uint32_t keep;
        std::memcpy(&keep, contrast + x, 4);
        packed &= keep;
        std::memcpy(levels + x, &packed, 4);
        resolveNearLevels(nearLanes, sum + x, squares + x, contrast + x, windowPixelCount,
                          levels + x);
    }
}

void rewriteLocalWindowCoreSse2(GrayView gray, BitView raster, const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(gray, raster, core);
    rewriteCore<Sse2Kernels>(gray, raster, core);
}
#endif

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_AVX2 void windowLevelsAvx2(const std::int32_t* sum, const std::int32_t* squares,
                                      const std::uint8_t* contrast, std::int32_t count,
                                      std::int32_t windowPixelCount, std::uint8_t* levels) {
    const __m256 n = _mm256_set1_ps(static_cast<float>(windowPixelCount));
    const __m256 k = _mm256_set1_ps(0.05f);
    const __m256 low = _mm256_set1_ps(kLevelMargin);
    const __m256 high = _mm256_set1_ps(1.0f - kLevelMargin);
    for (std::int32_t x = 0; x < count; x += 8) {
        const __m256 mean = _mm256_div_ps(
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + x))), n);
        const __m256 meanSquare = _mm256_div_ps(
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(squares + x))),
            n);
        const __m256 t0 = _mm256_add_ps(
            mean,
            _mm256_mul_ps(k, _mm256_sqrt_ps(_mm256_sub_ps(meanSquare, _mm256_mul_ps(mean, mean)))));
        const __m256i f = _mm256_cvttps_epi32(t0);
        const __m256 fraction = _mm256_sub_ps(t0, _mm256_cvtepi32_ps(f));
        const auto nearLanes = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_or_ps(
            _mm256_cmp_ps(fraction, low, _CMP_LT_OQ), _mm256_cmp_ps(fraction, high, _CMP_GT_OQ))));
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(f), _mm256_extracti128_si256(f, 1));
        std::uint64_t packed =
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
        std::uint64_t keep;
        std::memcpy(&keep, contrast + x, 8);
        packed &= keep;
        std::memcpy(levels + x, &packed, 8);
        resolveNearLevels(nearLanes, sum + x, squares + x, contrast + x, windowPixelCount,
                          levels + x);
    }
}

TMW_TARGET_AVX2 void rewriteLocalWindowCoreAvx2(GrayView gray, BitView raster,
                                                const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(gray, raster, core);
    rewriteCore<Avx2Kernels>(gray, raster, core);
}
#endif

}  // namespace tmw
