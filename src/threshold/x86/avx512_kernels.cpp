// The AVX-512 level (F, BW, VL): the loops where 64-byte vectors pay. Byte
// compares give a mask register of 64 results at once, so the raster bits of
// 64 pixels come from one compare after the bytes of each group of eight are
// mirrored (pixel 8j then lands in bit 7 of byte j). Masked loads and stores
// cover the partial bytes at a box's edges, which the narrower levels handle
// pixel by pixel, without reading or writing past them.
// GCC 12 reports its own headers' undefined-vector placeholders (the
// pass-through operand of the unmasked AVX-512 forms) as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstring>

#include "common/simd.h"
#include "threshold/portable/local_window_tiles.h"
#include "threshold/portable/portable_kernels.h"
#include "threshold/portable/row_writers.h"
#include "threshold/x86/x86_kernels.h"

#if defined(TMW_HAVE_AVX512)

#include <immintrin.h>

namespace tmw {

namespace {

using namespace row_writers;
using namespace window_tiles;

TMW_TARGET_AVX512 inline __m512i byteMirror512() {
    return _mm512_broadcast_i32x4(
        _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}

// The raster bits of the lanes `lanes` of the 64 pixels at gray (8 bytes in
// memory order); lanes outside `lanes` are neither read nor set.
TMW_TARGET_AVX512 inline std::uint64_t darkBits64(const std::uint8_t* gray, __mmask64 lanes,
                                                  __m512i threshold, __m512i mirror) {
    const __m512i v = _mm512_shuffle_epi8(_mm512_maskz_loadu_epi8(lanes, gray), mirror);
    return _cvtmask64_u64(_mm512_cmple_epu8_mask(v, threshold)) & reverseBitsOfBytes(lanes);
}

TMW_TARGET_AVX512 inline __mmask64 firstLanes(std::int32_t count) {
    return count >= 64 ? ~0ull : (1ull << count) - 1;
}

// Takes the threshold as an integer: the row lambda of setDarkPixelsAvx512
// carries no target of its own, so it passes no vectors.
TMW_TARGET_AVX512 void setDarkRowAvx512(const std::uint8_t* gray, std::int32_t width,
                                        std::int32_t threshold, std::uint8_t* bits) {
    const __m512i t = _mm512_set1_epi8(static_cast<char>(threshold));
    const __m512i mirror = byteMirror512();
    std::int32_t x = 0;
    for (; x + 64 <= width; x += 64)
        orBytes(bits + x / 8, darkBits64(gray + x, ~0ull, t, mirror), 8);
    if (x < width) {
        const std::int32_t rest = width - x;
        orBytes(bits + x / 8, darkBits64(gray + x, firstLanes(rest), t, mirror),
                static_cast<std::size_t>((rest + 7) / 8));
    }
}

struct RewriteAll64 {
    static std::uint64_t apply64(std::uint64_t old, std::uint64_t dark, std::uint64_t inside) {
        return (old & ~inside) | (dark & inside);
    }
};
struct ClearBright64 {
    static std::uint64_t apply64(std::uint64_t old, std::uint64_t dark, std::uint64_t inside) {
        return old & (dark | ~inside);
    }
};

// A region writer: the box's columns in 64-pixel pieces that start on byte
// edges, each piece down every row, its lanes and byte masks worked out
// once; the raster bytes are read and written under a byte mask.
template <typename Combine>
TMW_TARGET_AVX512 void combineRectAvx512(GrayView gray, BitView raster, PixelRect rect,
                                         std::int32_t threshold) {
    const __m512i t = _mm512_set1_epi8(static_cast<char>(threshold));
    const __m512i mirror = byteMirror512();
    for (std::int32_t start = rect.left & ~7; start <= rect.right; start += 64) {
        const std::int32_t first = start < rect.left ? rect.left - start : 0;
        const std::int32_t last = rect.right - start < 63 ? rect.right - start : 63;
        const __mmask64 lanes = firstLanes(last + 1) & ~firstLanes(first);
        const std::uint64_t inside = reverseBitsOfBytes(lanes);
        const auto bytes = static_cast<__mmask16>((1u << (last / 8 + 1)) - 1);
        for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
            const __m512i v = _mm512_shuffle_epi8(
                _mm512_maskz_loadu_epi8(lanes, grayRow(gray, y) + start), mirror);
            const std::uint64_t dark = _cvtmask64_u64(_mm512_cmple_epu8_mask(v, t)) & inside;
            std::uint8_t* at = bitRow(raster, y) + start / 8;
            const auto old =
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_maskz_loadu_epi8(bytes, at)));
            const std::uint64_t now = Combine::apply64(old, dark, inside);
            _mm_mask_storeu_epi8(at, bytes, _mm_cvtsi64_si128(static_cast<long long>(now)));
        }
    }
}

// The lanes whose byte is at most `limit`; limits outside 0..255 hold for
// every lane or for none.
TMW_TARGET_AVX512 inline std::uint64_t atMostLimit(__m512i g, __mmask64 lanes, std::int32_t limit) {
    if (limit < 0) return 0;
    if (limit >= 255) return lanes;
    return _mm512_mask_cmple_epu8_mask(lanes, g, _mm512_set1_epi8(static_cast<char>(limit)));
}

// The bytes of v moved up by s lanes (s a power of two below 64), zeros
// shifted in.
TMW_TARGET_AVX512 inline __m512i shiftLanesUp(__m512i v, std::int32_t s) {
    const __m512i zero = _mm512_setzero_si512();
    switch (s) {
        case 1: return _mm512_alignr_epi8(v, _mm512_alignr_epi64(v, zero, 6), 15);
        case 2: return _mm512_alignr_epi8(v, _mm512_alignr_epi64(v, zero, 6), 14);
        case 4: return _mm512_alignr_epi8(v, _mm512_alignr_epi64(v, zero, 6), 12);
        case 8: return _mm512_alignr_epi8(v, _mm512_alignr_epi64(v, zero, 6), 8);
        case 16: return _mm512_alignr_epi64(v, zero, 6);
        default: return _mm512_alignr_epi64(v, zero, 4);
    }
}

struct Avx512Kernels {
    static constexpr std::int32_t chainWidth = kMaxChainWidth;

    TMW_TARGET_AVX512 static void windowLevels(const std::int32_t* sum, const std::int32_t* squares,
                                               const std::uint8_t* contrast, std::int32_t count,
                                               std::int32_t windowPixelCount,
                                               std::uint8_t* levels) {
        windowLevelsAvx512(sum, squares, contrast, count, windowPixelCount, levels);
    }

    // Window sum, sum of squares, minimum and maximum of every lane, as the
    // plain measureWindows: figures of span rows per column, 16 columns per
    // vector, then of span neighbouring columns, in place. The column pass
    // runs up to 15 columns past the plain one's end (inside the tile's
    // buffers); the lane pass reads only columns the plain one reads.
    TMW_TARGET_AVX512 static void measureWindows(Tile& t) {
        const std::int32_t columns = t.lanes + t.span - 1;
        for (std::int32_t c = 0; c < columns; c += 16) {
            __m512i sum = _mm512_setzero_si512();
            __m512i squares = _mm512_setzero_si512();
            __m128i low = _mm_set1_epi8(-1);
            __m128i high = _mm_setzero_si128();
            for (std::int32_t r = 0; r < t.span; ++r) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.gray + c + r * t.pitch));
                low = _mm_min_epu8(low, v);
                high = _mm_max_epu8(high, v);
                const __m512i wide = _mm512_cvtepu8_epi32(v);
                sum = _mm512_add_epi32(sum, wide);
                squares = _mm512_add_epi32(squares, _mm512_mullo_epi32(wide, wide));
            }
            _mm512_storeu_si512(t.sum + c, sum);
            _mm512_storeu_si512(t.squares + c, squares);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.minimum + c), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.maximum + c), high);
        }
        for (std::int32_t p = 0; p < t.lanes; p += 16) {
            __m512i sum = _mm512_setzero_si512();
            __m512i squares = _mm512_setzero_si512();
            __m128i low = _mm_set1_epi8(-1);
            __m128i high = _mm_setzero_si128();
            for (std::int32_t d = 0; d < t.span; ++d) {
                sum = _mm512_add_epi32(sum, _mm512_loadu_si512(t.sum + p + d));
                squares = _mm512_add_epi32(squares, _mm512_loadu_si512(t.squares + p + d));
                low = _mm_min_epu8(
                    low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.minimum + p + d)));
                high = _mm_max_epu8(
                    high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.maximum + p + d)));
            }
            _mm512_storeu_si512(t.sum + p, sum);
            _mm512_storeu_si512(t.squares + p, squares);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.minimum + p), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.maximum + p), high);
        }
    }

    // The masks of RowMasks, the row's lanes in one vector each.
    TMW_TARGET_AVX512 static void rowMasks(const std::uint8_t* gray, const Tile& t,
                                           std::int32_t rowLane, std::int32_t width,
                                           std::int32_t bandLow, std::int32_t bandHigh,
                                           const RunningThreshold& running, RowMasks& masks) {
        const __mmask64 lanes = firstLanes(width);
        const __m512i g = _mm512_maskz_loadu_epi8(lanes, gray);
        const std::uint64_t notBelow =
            bandLow <= 0 ? lanes : ~atMostLimit(g, lanes, bandLow - 1) & lanes;
        masks.inBand = notBelow & atMostLimit(g, lanes, bandHigh);
        masks.head = masks.inBand &
                     _mm512_test_epi8_mask(_mm512_maskz_loadu_epi8(lanes, t.contrast + rowLane),
                                           _mm512_set1_epi8(1));
        // Each lane takes its head's thresholds: the value of the last head
        // lane at or before it, over 1, 2, 4, ... lanes at a time.
        __m512i pick[3];
        for (std::int32_t n = 0; n < 3; ++n) {
            pick[n] = _mm512_maskz_loadu_epi8(lanes, t.pick[n] + rowLane);
        }
        // Only the in-band lanes after the first head need their head's; most
        // are a lane or two from it.
        std::uint64_t known = masks.head;
        const std::uint64_t needed = masks.inBand & ~((known & (0 - known)) - 1);
        for (std::int32_t s = 1; (needed & ~known) != 0; s <<= 1) {
            const __mmask64 take = ~known;
            for (__m512i& v : pick) v = _mm512_mask_mov_epi8(v, take, shiftLanesUp(v, s));
            known |= known << s;
        }
        for (std::int32_t n = 0; n < 3; ++n) {
            masks.atMost[n] = _mm512_mask_cmple_epu8_mask(lanes, g, pick[n]);
        }
        for (std::int32_t n = 0; n < 3; ++n) {
            masks.atMostCandidate[n] = atMostLimit(g, lanes, running.candidate[n]);
        }
    }

    // The three thresholds of every lane, 64 lanes per vector; unsigned byte
    // compares into mask registers stand for the narrower levels' biased
    // signed compares.
    TMW_TARGET_AVX512 static void pickThresholds(Tile& t) {
        const __m512i ones = _mm512_set1_epi8(-1);
        const __m512i zero = _mm512_setzero_si512();
        const __m512i level1 = _mm512_set1_epi8(1);
        const __m512i level254 = _mm512_set1_epi8(static_cast<char>(254));
        for (std::int32_t x = 0; x < t.lanes; x += 64) {
            const __m512i f = _mm512_loadu_si512(t.level + x);
            __m512i lowest = ones;        // lowest value above f (255: none)
            __m512i secondLowest = ones;  // second-lowest distinct value above f
            __m512i highest = zero;       // highest value in 1..f-1 (0: none)
            for (std::int32_t r = 0; r < t.span; ++r) {
                const std::uint8_t* row = t.gray + x + r * t.pitch;
                for (std::int32_t d = 0; d < t.span; ++d) {
                    const __m512i v = _mm512_loadu_si512(row + d);
                    const __m512i above =
                        _mm512_mask_mov_epi8(ones, _mm512_cmpgt_epu8_mask(v, f), v);
                    const __m512i next =
                        _mm512_mask_mov_epi8(_mm512_max_epu8(lowest, above),
                                             _mm512_cmpeq_epi8_mask(above, lowest), ones);
                    secondLowest = _mm512_min_epu8(secondLowest, next);
                    lowest = _mm512_min_epu8(lowest, above);
                    highest = _mm512_max_epu8(
                        highest, _mm512_maskz_mov_epi8(_mm512_cmplt_epu8_mask(v, f), v));
                }
            }
            const __m512i minimum = _mm512_loadu_si512(t.minimum + x);
            const __m512i maximum = _mm512_loadu_si512(t.maximum + x);
            __m512i one = _mm512_mask_mov_epi8(lowest, _mm512_cmpeq_epi8_mask(lowest, ones), f);
            one = _mm512_mask_mov_epi8(
                one, _mm512_cmpeq_epi8_mask(f, level254) & _mm512_cmpeq_epi8_mask(maximum, ones),
                ones);
            const __m512i two =
                _mm512_mask_mov_epi8(secondLowest, _mm512_cmpeq_epi8_mask(secondLowest, ones), f);
            __m512i none = _mm512_mask_mov_epi8(highest, _mm512_cmpeq_epi8_mask(highest, zero), f);
            none = _mm512_mask_mov_epi8(
                none, _mm512_cmpeq_epi8_mask(f, level1) & _mm512_cmpeq_epi8_mask(minimum, zero),
                zero);
            _mm512_storeu_si512(t.pick[0] + x, none);
            _mm512_storeu_si512(t.pick[1] + x, one);
            _mm512_storeu_si512(t.pick[2] + x, two);
        }
    }
};

}  // namespace

TMW_TARGET_AVX512 void setDarkPixelsAvx512(GrayView gray, BitView raster, PixelRect rect,
                                           std::int32_t threshold) {
    const std::int32_t width = rect.right - rect.left + 1;
    setDarkRows(gray, raster, rect, threshold, [&](const std::uint8_t* row, std::uint8_t* bits) {
        setDarkRowAvx512(row, width, threshold, bits);
    });
}

void rewriteBitsAtThresholdAvx512(GrayView gray, BitView raster, PixelRect rect,
                                  std::int32_t threshold) {
    combineRectAvx512<RewriteAll64>(gray, raster, rect, threshold);
}

void clearBrightMaskedPixelsAvx512(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold) {
    combineRectAvx512<ClearBright64>(gray, raster, rect, threshold);
}

// The full histogram of a box with its range and level sum taken first by
// vector minimum, maximum and byte sums, so that only the occupied levels'
// second counters are cleared and merged and no scan of the 256 counters is
// needed for the figures. The figures equal describeFullHistogram's: the
// lowest and highest occupied levels are the pixels' minimum and maximum,
// and the level sum is the pixels' sum.
TMW_TARGET_AVX512 void computeFullHistogramAvx512(GrayView gray, PixelRect rect,
                                                  GrayHistogram& histogram, LevelStats& stats) {
    __m512i low = _mm512_set1_epi8(-1);
    __m512i high = _mm512_setzero_si512();
    __m512i sums = _mm512_setzero_si512();
    const std::int32_t width = rect.right - rect.left + 1;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y) + rect.left;
        for (std::int32_t x = 0; x < width; x += 64) {
            const __mmask64 lanes = firstLanes(width - x);
            const __m512i v = _mm512_maskz_loadu_epi8(lanes, row + x);
            low = _mm512_min_epu8(low, _mm512_mask_mov_epi8(_mm512_set1_epi8(-1), lanes, v));
            high = _mm512_max_epu8(high, v);
            sums = _mm512_add_epi64(sums, _mm512_sad_epu8(v, _mm512_setzero_si512()));
        }
    }
    // Horizontal minimum and maximum of the 64 bytes.
    alignas(64) std::uint8_t lowBytes[64], highBytes[64];
    _mm512_store_si512(lowBytes, low);
    _mm512_store_si512(highBytes, high);
    std::int32_t lowLevel = 255, highLevel = 0;
    for (std::int32_t i = 0; i < 64; ++i) {
        lowLevel = lowBytes[i] < lowLevel ? lowBytes[i] : lowLevel;
        highLevel = highBytes[i] > highLevel ? highBytes[i] : highLevel;
    }
    const auto sum = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(sums));

    // Four counters per level, so that a run of equal values (a stroke, the
    // paper) does not wait on one counter; the three extra ones only over
    // the occupied range.
    std::memset(histogram.count, 0, sizeof histogram.count);
    std::uint32_t extra[3][256];
    const auto occupied = static_cast<std::size_t>(highLevel - lowLevel + 1);
    for (auto& part : extra) std::memset(part + lowLevel, 0, sizeof(std::uint32_t) * occupied);
    std::uint32_t* count = histogram.count;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y) + rect.left;
        std::int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            ++count[row[x]];
            ++extra[0][row[x + 1]];
            ++extra[1][row[x + 2]];
            ++extra[2][row[x + 3]];
        }
        for (; x < width; ++x) ++count[row[x]];
    }
    for (std::int32_t level = lowLevel; level <= highLevel; ++level)
        count[level] += extra[0][level] + extra[1][level] + extra[2][level];

    stats.sampleCount =
        static_cast<std::int64_t>(width) * (static_cast<std::int64_t>(rect.bottom) - rect.top + 1);
    stats.lowLevel = lowLevel;
    stats.highLevel = highLevel;
    // As describeFullHistogram: the sum and the count each rounded to float.
    stats.meanLevel = static_cast<float>(sum) / static_cast<float>(stats.sampleCount);
}

// selectOtsuLevelWithFloorFast with the occupied levels gathered 16 at a
// time (compress) and the best candidate found by a vector maximum: the
// sequential rule (a candidate replaces the best only when strictly
// greater, from 0) picks the first candidate of the largest value, provided
// that value is above 0; the candidates' values are finite and not
// negative. The running sums stay serial, in the reference's order.
TMW_TARGET_AVX512 std::int32_t selectOtsuLevelWithFloorAvx512(const GrayHistogram& histogram,
                                                              const LevelStats& stats,
                                                              double varianceFloor) {
    alignas(64) std::int32_t levels[256 + 16];
    alignas(64) float counts[256 + 16];
    std::int32_t n = 0;
    const __m512i step = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::int32_t k = stats.lowLevel; k < stats.highLevel; k += 16) {
        const std::int32_t rest = stats.highLevel - k;
        const auto inRange = static_cast<__mmask16>(rest >= 16 ? 0xFFFF : (1u << rest) - 1);
        const __m512i c = _mm512_maskz_loadu_epi32(inRange, histogram.count + k);
        const __mmask16 occupied = _mm512_mask_test_epi32_mask(inRange, c, c);
        _mm512_storeu_si512(
            levels + n,
            _mm512_maskz_compress_epi32(occupied, _mm512_add_epi32(_mm512_set1_epi32(k), step)));
        _mm512_storeu_ps(counts + n, _mm512_maskz_compress_ps(occupied, _mm512_cvtepu32_ps(c)));
        n += __builtin_popcount(occupied);
    }
    const float total = static_cast<float>(stats.sampleCount);
    float share[256];
    float weighted[256];
    for (std::int32_t i = 0; i < n; ++i) {
        share[i] = counts[i] / total;
        weighted[i] = static_cast<float>(levels[i]) * share[i];
    }
    alignas(64) float omega[256 + 16];
    alignas(64) float mu[256 + 16];
    float w = 0.0f;
    float m = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        w = w + share[i];
        m = m + weighted[i];
        omega[i] = w;
        mu[i] = m;
    }
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 meanLevel = _mm512_set1_ps(stats.meanLevel);
    const __m512d floor = _mm512_set1_pd(varianceFloor);
    alignas(64) float variance[256 + 16];
    __m512 best = _mm512_setzero_ps();
    for (std::int32_t i = 0; i < n; i += 16) {
        const auto live = static_cast<__mmask16>(n - i >= 16 ? 0xFFFF : (1u << (n - i)) - 1);
        const __m512 o = _mm512_maskz_loadu_ps(live, omega + i);
        const __m512 d = _mm512_mul_ps(_mm512_sub_ps(one, o), o);
        const __mmask8 lowHalf =
            _mm512_cmp_pd_mask(_mm512_cvtps_pd(_mm512_castps512_ps256(d)), floor, _CMP_GT_OQ);
        const __mmask8 highHalf = _mm512_cmp_pd_mask(
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(d), 1))),
            floor, _CMP_GT_OQ);
        const auto candidate =
            static_cast<__mmask16>((lowHalf | static_cast<unsigned>(highHalf) << 8) & live);
        __m512 v = _mm512_sub_ps(_mm512_mul_ps(o, meanLevel), _mm512_maskz_loadu_ps(live, mu + i));
        v = _mm512_div_ps(_mm512_mul_ps(v, v), d);
        v = _mm512_maskz_mov_ps(candidate, v);
        _mm512_store_ps(variance + i, v);
        best = _mm512_max_ps(best, v);
    }
    const float largest = _mm512_reduce_max_ps(best);
    if (!(largest > 0.0f)) return 0;
    for (std::int32_t i = 0;; ++i) {
        if (variance[i] == largest) return levels[i];
    }
}

// Counts levels[0 .. n) over the four sub-histograms.
TMW_TARGET_AVX512 inline void countPendingLevels(const std::int32_t* levels, std::int32_t n,
                                                 std::uint32_t (*sub)[256]) {
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++sub[0][levels[i]];
        ++sub[1][levels[i + 1]];
        ++sub[2][levels[i + 2]];
        ++sub[3][levels[i + 3]];
    }
    for (; i < n; ++i) ++sub[0][levels[i]];
}

// The mask's set pixels, a row piece of 64 at a time: a piece all set is
// counted directly; otherwise the gray values of its set pixels are packed
// together, 16 lanes at a time (compress), and appended to a list counted
// when it fills. No branch depends on the mask's pattern (random on noise),
// and no counter takes the lanes outside the mask, whose increments would
// wait on each other.
TMW_TARGET_AVX512 void measureMaskedGrayAvx512(GrayView gray, MaskView mask, PixelRect rect,
                                               GrayHistogram& histogram, LevelStats& stats) {
    std::uint32_t sub[4][256];
    std::memset(sub, 0, sizeof sub);
    constexpr std::int32_t kPendingLimit = 1024;
    // Room for a full list and one more piece's 64 lanes.
    alignas(64) std::int32_t pending[kPendingLimit + 64];
    std::int32_t pendingCount = 0;
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        const std::uint8_t* row = grayRow(gray, y);
        const std::uint8_t* bits = maskRow(mask, y);
        for (std::int32_t start = rect.left & ~7; start <= rect.right; start += 64) {
            const std::int32_t first = start < rect.left ? rect.left - start : 0;
            const std::int32_t last = rect.right - start < 63 ? rect.right - start : 63;
            const __mmask64 lanes = firstLanes(last + 1) & ~firstLanes(first);
            const __mmask16 bytes = static_cast<__mmask16>((1u << (last / 8 + 1)) - 1);
            const std::uint64_t maskBits = static_cast<std::uint64_t>(
                _mm_cvtsi128_si64(_mm_maskz_loadu_epi8(bytes, bits + start / 8)));
            // Raster order (pixel 8j in bit 7 of byte j) to lane order.
            const std::uint64_t set = reverseBitsOfBytes(maskBits) & lanes;
            if (set == 0) continue;
            const std::uint8_t* g = row + start;
            if (set == ~0ull) {
                for (std::int32_t i = 0; i < 64; i += 4) {
                    ++sub[0][g[i]];
                    ++sub[1][g[i + 1]];
                    ++sub[2][g[i + 2]];
                    ++sub[3][g[i + 3]];
                }
                continue;
            }
            // Each part's packed lanes are stored whole; the next part's
            // overwrite the lanes past its set ones. The loads read only
            // set lanes, which lie inside the row.
            for (std::int32_t part = 0; part < 64; part += 16) {
                const auto m = static_cast<__mmask16>(set >> part);
                const __m512i values = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, g + part));
                _mm512_storeu_si512(pending + pendingCount, _mm512_maskz_compress_epi32(m, values));
                pendingCount += __builtin_popcount(m);
            }
            if (pendingCount >= kPendingLimit) {
                countPendingLevels(pending, pendingCount, sub);
                pendingCount = 0;
            }
        }
    }
    countPendingLevels(pending, pendingCount, sub);
    for (std::int32_t level = 0; level < 256; level += 16) {
        const __m512i a = _mm512_add_epi32(_mm512_loadu_si512(sub[0] + level),
                                           _mm512_loadu_si512(sub[1] + level));
        const __m512i b = _mm512_add_epi32(_mm512_loadu_si512(sub[2] + level),
                                           _mm512_loadu_si512(sub[3] + level));
        _mm512_storeu_si512(histogram.count + level, _mm512_add_epi32(a, b));
    }
    describeMaskedCounts(histogram, stats);
}

TMW_TARGET_AVX512 void windowLevelsAvx512(const std::int32_t* sum, const std::int32_t* squares,
                                          const std::uint8_t* contrast, std::int32_t count,
                                          std::int32_t windowPixelCount, std::uint8_t* levels) {
    const __m512 n = _mm512_set1_ps(static_cast<float>(windowPixelCount));
    const __m512 k = _mm512_set1_ps(0.05f);
    const __m512 low = _mm512_set1_ps(kLevelMargin);
    const __m512 high = _mm512_set1_ps(1.0f - kLevelMargin);
    for (std::int32_t x = 0; x < count; x += 16) {
        const __m512 mean = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(sum + x)), n);
        const __m512 meanSquare =
            _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_loadu_si512(squares + x)), n);
        const __m512 t0 = _mm512_add_ps(
            mean,
            _mm512_mul_ps(k, _mm512_sqrt_ps(_mm512_sub_ps(meanSquare, _mm512_mul_ps(mean, mean)))));
        const __m512i f = _mm512_cvttps_epi32(t0);
        const __m512 fraction = _mm512_sub_ps(t0, _mm512_cvtepi32_ps(f));
        const std::uint32_t nearLanes =
            static_cast<std::uint32_t>(_mm512_cmp_ps_mask(fraction, low, _CMP_LT_OQ) |
                                       _mm512_cmp_ps_mask(fraction, high, _CMP_GT_OQ));
        // Saturated to 0..255 as the narrower levels' packs do; lanes
        // without contrast are cleared below whatever they hold.
        const __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_max_epi32(f, _mm512_setzero_si512()));
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(contrast + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + x), _mm_and_si128(bytes, keep));
        resolveNearLevels(nearLanes, sum + x, squares + x, contrast + x, windowPixelCount,
                          levels + x);
    }
}

TMW_TARGET_AVX512 void rewriteLocalWindowCoreAvx512(GrayView gray, BitView raster,
                                                    const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(gray, raster, core);
    rewriteCore<Avx512Kernels>(gray, raster, core);
}

}  // namespace tmw

#endif
