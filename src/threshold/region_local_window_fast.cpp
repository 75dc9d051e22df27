// Faster form of the local-window pixel loop (rewriteLocalWindowCore). The
// reference gathers a 25- or 49-pixel window from scratch for every pixel and
// searches a 256-level histogram. Here the core is handled in tiles of whole
// rows, each in two steps:
//
// 1. For every pixel of the tile, everything that does not depend on bits
//    written by this run: the window's sum, sum of squares, minimum and
//    maximum (from column figures), its contrast test, f, and the three
//    thresholds the ranked search would return for no, one and two black
//    neighbours. The thresholds come straight from the window's gray values,
//    16 or 32 pixels per vector:
//      one neighbour   the lowest value in f+1..254,
//      two neighbours  the second-lowest distinct value in f+1..254,
//      none            the highest value in 1..f-1,
//    each falling back to f, with the search's two edge rules (f = 254 looks
//    only at 255, f = 1 only at 0) applied from the window's maximum and
//    minimum.
// 2. The serial pass, rows top to bottom and pixels left to right as in the
//    reference, which reads the two neighbour bits as they stand, picks one
//    of the three thresholds and carries the running threshold across windows
//    without contrast.
//
// The tile's gray rows, widened by the half window on every side, are copied
// into one buffer with a row pitch P = core width + 2A. Pixel (i, k) of the
// tile is then lane p = k * P + i, and the window value at row offset r and
// column offset d is buffer[p + r * P + d]: every step is a one-dimensional
// loop over lanes, whatever the core's width (the 2A lanes between rows are
// computed and never used). Cores wider than kMaxPitch - 6 pixels, which only
// very high resolutions produce, take the reference loop.
#include <algorithm>
#include <cstring>

#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"
#include "threshold/region_fast.h"

#if defined(TMW_HAVE_SSE2)
#include <immintrin.h>
#endif

namespace tmw {

namespace {

constexpr std::int32_t kLanes = 1024;  // lanes of one tile
constexpr std::int32_t kVector = 32;   // lanes of the widest vector
constexpr std::int32_t kMaxPitch = 256;
constexpr std::int32_t kMaxHalfWindow = 3;
// Lanes are computed up to a whole vector past the tile, and column figures
// 2A lanes past that.
constexpr std::int32_t kLaneSpace = kLanes + kVector + 2 * kMaxHalfWindow;

struct Tile {
    std::int32_t pitch;       // P = core width + 2A
    std::int32_t span;        // 2A + 1
    std::int32_t rows;        // core rows in the tile
    std::int32_t lanes;       // rows * pitch, rounded up to a whole vector
    std::uint8_t gray[kLaneSpace + 2 * kMaxHalfWindow * kMaxPitch];
    std::int32_t sum[kLaneSpace];      // column sums, then window sums, then f
    std::int32_t squares[kLaneSpace];  // the same for the squares
    std::uint8_t minimum[kLaneSpace];
    std::uint8_t maximum[kLaneSpace];
    std::uint8_t contrast[kLanes + kVector];  // 0xFF when maximum - minimum > the floor
    std::uint8_t level[kLanes + kVector];     // f, 0 without contrast
    std::uint8_t pick[3][kLanes + kVector];   // the threshold for 0, 1 and 2 black neighbours
};

// Copies plane rows top - A .. top + rows - 1 + A, columns left - A .. left -
// A + pitch - 1, and zeroes what the vector loops read past them.
void loadTile(const std::uint8_t* plane, std::int32_t planeStride, const LocalWindowCore& core,
              std::int32_t top, Tile& tile) {
    const std::int32_t a = core.halfWindow;
    const std::int32_t planeRows = tile.rows + 2 * a;
    for (std::int32_t r = 0; r < planeRows; ++r) {
        std::memcpy(tile.gray + r * tile.pitch,
                    rasterRow(plane, planeStride, top - a + r) + core.left - a,
                    static_cast<std::size_t>(tile.pitch));
    }
    const std::int32_t used = planeRows * tile.pitch;
    std::memset(tile.gray + used, 0, sizeof tile.gray - static_cast<std::size_t>(used));
}

// Window sum, sum of squares, minimum and maximum of every lane: figures of
// Span rows per column first, then of Span neighbouring columns, each step in
// place.
template <std::int32_t Span>
TMW_ALWAYS_INLINE void measureWindows(Tile& tile) {
    const std::int32_t columns = tile.lanes + Span - 1;
    const std::uint8_t* gray = tile.gray;
    const std::int32_t pitch = tile.pitch;
    for (std::int32_t c = 0; c < columns; ++c) {
        std::int32_t sum = 0, squares = 0;
        std::uint8_t low = 255, high = 0;
        for (std::int32_t r = 0; r < Span; ++r) {
            const std::uint8_t v = gray[c + r * pitch];
            sum += v;
            squares += v * v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        tile.sum[c] = sum;
        tile.squares[c] = squares;
        tile.minimum[c] = low;
        tile.maximum[c] = high;
    }
    for (std::int32_t p = 0; p < tile.lanes; ++p) {
        std::int32_t sum = 0, squares = 0;
        std::uint8_t low = 255, high = 0;
        for (std::int32_t d = 0; d < Span; ++d) {
            sum += tile.sum[p + d];
            squares += tile.squares[p + d];
            low = std::min(low, tile.minimum[p + d]);
            high = std::max(high, tile.maximum[p + d]);
        }
        tile.sum[p] = sum;
        tile.squares[p] = squares;
        tile.minimum[p] = low;
        tile.maximum[p] = high;
    }
}

// The contrast test of every lane, and its f from the level computeLevels
// left in `sum` (any value where there is no contrast).
TMW_ALWAYS_INLINE void keepContrastLevels(const LocalWindowCore& core, Tile& tile) {
    const std::int32_t floor = core.minWindowContrast;
    for (std::int32_t p = 0; p < tile.lanes; ++p) {
        const std::uint8_t contrast = tile.maximum[p] - tile.minimum[p] > floor ? 0xFF : 0;
        tile.contrast[p] = contrast;
        // t0 stays below the window maximum, so f fits a byte (0..254).
        tile.level[p] = static_cast<std::uint8_t>(tile.sum[p] & contrast);
    }
}

// a where `select` is all ones, b where it is 0; without a branch, since the
// selects of the serial pass follow the image and would mispredict.
inline std::int32_t pickIf(std::int32_t select, std::int32_t a, std::int32_t b) {
    return b ^ ((a ^ b) & select);
}

// The serial pass over one core row. The byte being written and the bit left
// of the pixel stay in registers, so that a pixel never waits on the store of
// its left neighbour, and the pixel's threshold is chosen without branches:
// the two candidates for a white and a black left neighbour are picked from
// the bit above first, and only the last choice waits on the left bit.
TMW_ALWAYS_INLINE void writeRow(const std::uint8_t* gray, std::uint8_t* bits, const std::uint8_t* bitsAbove,
              const LocalWindowCore& core, const Tile& tile, std::int32_t rowLane,
              std::int32_t& runningThreshold) {
    const std::int32_t bandLow = core.bandLow, bandHigh = core.bandHigh;
    std::int32_t running = runningThreshold;
    std::int32_t left = testBit(bits, core.left - 1) ? -1 : 0;  // all ones when black
    for (std::int32_t byteIndex = core.left >> 3; byteIndex <= core.right >> 3; ++byteIndex) {
        std::uint32_t current = bits[byteIndex];
        const std::uint32_t above = bitsAbove[byteIndex];
        const std::int32_t first = std::max(core.left, byteIndex * 8);
        const std::int32_t last = std::min(core.right, byteIndex * 8 + 7);
        for (std::int32_t x = first; x <= last; ++x) {
            const std::int32_t shift = 7 - (x & 7);
            const std::int32_t g = gray[x];
            if (g < bandLow || g > bandHigh) {
                left = -static_cast<std::int32_t>((current >> shift) & 1);
                continue;
            }
            const std::int32_t p = rowLane + x - core.left;
            const std::int32_t up = -static_cast<std::int32_t>((above >> shift) & 1);
            const std::int32_t one = tile.pick[1][p];
            const std::int32_t withLeftWhite = pickIf(up, one, tile.pick[0][p]);
            const std::int32_t withLeftBlack = pickIf(up, tile.pick[2][p], one);
            const std::int32_t contrast = -static_cast<std::int32_t>(tile.contrast[p] & 1);
            running = pickIf(contrast, pickIf(left, withLeftBlack, withLeftWhite), running);
            left = -static_cast<std::int32_t>(g <= running);
            current = (current & ~(1u << shift)) | ((static_cast<std::uint32_t>(left) & 1u) << shift);
        }
        bits[byteIndex] = static_cast<std::uint8_t>(current);
    }
    runningThreshold = running;
}

TMW_ALWAYS_INLINE void writeTile(std::uint8_t* raster, std::int32_t rasterStride, const std::uint8_t* plane,
               std::int32_t planeStride, const LocalWindowCore& core, std::int32_t top,
               const Tile& tile, std::int32_t& runningThreshold) {
    for (std::int32_t k = 0; k < tile.rows; ++k) {
        const std::int32_t y = top + k;
        writeRow(rasterRow(plane, planeStride, y), rasterRow(raster, rasterStride, y),
                 rasterRow(raster, rasterStride, y - 1), core, tile, k * tile.pitch,
                 runningThreshold);
    }
}

// The tile loop. Kernels supplies the two vector steps in the width of one
// level:
//   computeLevels   f of each lane from its window sums, rounded exactly as
//                   truncatedWindowLevel rounds (IEEE division and square root
//                   in double, then float, then truncation), over `sum`;
//   pickThresholds  the three thresholds of each lane.
// Everything here is inlined into the level's entry point, so that the
// compiler vectorises the plain loops for that level too.
template <typename Kernels>
TMW_ALWAYS_INLINE void rewriteCore(const std::uint8_t* plane, std::int32_t planeStride,
                                   std::uint8_t* raster, std::int32_t rasterStride,
                                   const LocalWindowCore& core) {
    Tile tile;
    tile.pitch = core.right - core.left + 1 + 2 * core.halfWindow;
    tile.span = 2 * core.halfWindow + 1;
    const std::int32_t rowsPerTile = std::max<std::int32_t>(1, kLanes / tile.pitch);
    std::int32_t runningThreshold = core.seedThreshold;
    for (std::int32_t top = core.top; top <= core.bottom; top += rowsPerTile) {
        tile.rows = std::min(rowsPerTile, core.bottom - top + 1);
        tile.lanes = (tile.rows * tile.pitch + kVector - 1) / kVector * kVector;
        loadTile(plane, planeStride, core, top, tile);
        if (tile.span == 5) {
            measureWindows<5>(tile);
        } else {
            measureWindows<7>(tile);
        }
        Kernels::computeLevels(core.windowPixelCount, tile);
        keepContrastLevels(core, tile);
        Kernels::pickThresholds(tile);
        writeTile(raster, rasterStride, plane, planeStride, core, top, tile, runningThreshold);
    }
}

bool fitsTile(const LocalWindowCore& core) {
    return core.right - core.left + 1 + 2 * core.halfWindow <= kMaxPitch;
}

#if defined(TMW_HAVE_SSE2)
inline __m128i select128(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

struct Sse2Kernels {
    static void computeLevels(std::int32_t windowPixelCount, Tile& t) {
        const __m128d n = _mm_set1_pd(static_cast<double>(windowPixelCount));
        const __m128d k = _mm_set1_pd(0.05);
        for (std::int32_t x = 0; x < t.lanes; x += 2) {
            const __m128d sum = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.sum + x)));
            const __m128d squares =
                _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.squares + x)));
            const __m128d mean = _mm_div_pd(sum, n);
            const __m128d variance = _mm_sub_pd(_mm_div_pd(squares, n), _mm_mul_pd(mean, mean));
            const __m128d t0 = _mm_add_pd(mean, _mm_mul_pd(k, _mm_sqrt_pd(variance)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(t.sum + x), _mm_cvttps_epi32(_mm_cvtpd_ps(t0)));
        }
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
                    const __m128i above = _mm_or_si128(v, _mm_andnot_si128(_mm_cmpgt_epi8(signedV, signedF), ones));
                    secondLowest = _mm_min_epu8(
                        secondLowest, _mm_or_si128(_mm_max_epu8(lowest, above), _mm_cmpeq_epi8(above, lowest)));
                    lowest = _mm_min_epu8(lowest, above);
                    highest = _mm_max_epu8(highest, _mm_and_si128(v, _mm_cmpgt_epi8(signedF, signedV)));
                }
            }
            const __m128i minimum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.minimum + x));
            const __m128i maximum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.maximum + x));
            __m128i one = select128(_mm_cmpeq_epi8(lowest, ones), f, lowest);
            one = select128(_mm_and_si128(_mm_cmpeq_epi8(f, level254), _mm_cmpeq_epi8(maximum, ones)), ones, one);
            const __m128i two = select128(_mm_cmpeq_epi8(secondLowest, ones), f, secondLowest);
            __m128i none = select128(_mm_cmpeq_epi8(highest, zero), f, highest);
            none = select128(_mm_and_si128(_mm_cmpeq_epi8(f, level1), _mm_cmpeq_epi8(minimum, zero)), zero, none);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[0] + x), none);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[1] + x), one);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.pick[2] + x), two);
        }
    }
};
#endif

#if defined(TMW_HAVE_AVX2)
// blendv takes its second operand where the top bit of a mask byte is set, which is why ifClear is
// passed first.
TMW_TARGET_AVX2 inline __m256i select256(__m256i mask, __m256i ifSet, __m256i ifClear) {
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

struct Avx2Kernels {
    TMW_TARGET_AVX2 static void computeLevels(std::int32_t windowPixelCount, Tile& t) {
        const __m256d n = _mm256_set1_pd(static_cast<double>(windowPixelCount));
        const __m256d k = _mm256_set1_pd(0.05);
        for (std::int32_t x = 0; x < t.lanes; x += 4) {
            const __m256d sum = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.sum + x)));
            const __m256d squares =
                _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.squares + x)));
            const __m256d mean = _mm256_div_pd(sum, n);
            const __m256d variance = _mm256_sub_pd(_mm256_div_pd(squares, n), _mm256_mul_pd(mean, mean));
            const __m256d t0 = _mm256_add_pd(mean, _mm256_mul_pd(k, _mm256_sqrt_pd(variance)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t.sum + x), _mm_cvttps_epi32(_mm256_cvtpd_ps(t0)));
        }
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
                    const __m256i above =
                        _mm256_or_si256(v, _mm256_andnot_si256(_mm256_cmpgt_epi8(signedV, signedF), ones));
                    secondLowest = _mm256_min_epu8(
                        secondLowest, _mm256_or_si256(_mm256_max_epu8(lowest, above), _mm256_cmpeq_epi8(above, lowest)));
                    lowest = _mm256_min_epu8(lowest, above);
                    highest = _mm256_max_epu8(highest, _mm256_and_si256(v, _mm256_cmpgt_epi8(signedF, signedV)));
                }
            }
            const __m256i minimum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.minimum + x));
            const __m256i maximum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.maximum + x));
            __m256i one = select256(_mm256_cmpeq_epi8(lowest, ones), f, lowest);
            one = select256(_mm256_and_si256(_mm256_cmpeq_epi8(f, level254), _mm256_cmpeq_epi8(maximum, ones)), ones, one);
            const __m256i two = select256(_mm256_cmpeq_epi8(secondLowest, ones), f, secondLowest);
            __m256i none = select256(_mm256_cmpeq_epi8(highest, zero), f, highest);
            none = select256(_mm256_and_si256(_mm256_cmpeq_epi8(f, level1), _mm256_cmpeq_epi8(minimum, zero)), zero, none);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[0] + x), none);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[1] + x), one);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.pick[2] + x), two);
        }
    }
};
#endif

}  // namespace

#if defined(TMW_HAVE_SSE2)
void rewriteLocalWindowCoreSse2(const std::uint8_t* plane, std::int32_t planeStride,
                                std::uint8_t* raster, std::int32_t rasterStride,
                                const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(plane, planeStride, raster, rasterStride, core);
    rewriteCore<Sse2Kernels>(plane, planeStride, raster, rasterStride, core);
}
#endif

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_AVX2 void rewriteLocalWindowCoreAvx2(const std::uint8_t* plane, std::int32_t planeStride,
                                                std::uint8_t* raster, std::int32_t rasterStride,
                                                const LocalWindowCore& core) {
    if (!fitsTile(core)) return rewriteLocalWindowCore(plane, planeStride, raster, rasterStride, core);
    rewriteCore<Avx2Kernels>(plane, planeStride, raster, rasterStride, core);
}
#endif

}  // namespace tmw
