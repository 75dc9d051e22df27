// The tile frame of the local-window loop's faster forms (rewriteLocalWindowCore),
// shared by every kernel level; each level supplies its two vector steps. The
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
//    without contrast. Levels that supply rowMasks take narrow cores a whole
//    row at a time in 64-bit words instead (writeRowChained).
//
// The tile's gray rows, widened by the half window on every side, are copied
// into one buffer with a row pitch P = core width + 2A. Pixel (i, k) of the
// tile is then lane p = k * P + i, and the window value at row offset r and
// column offset d is buffer[p + r * P + d]: every step is a one-dimensional
// loop over lanes, whatever the core's width (the 2A lanes between rows are
// computed and never used). Cores wider than kMaxPitch - 6 pixels, which only
// very high resolutions produce, take the reference loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/simd.h"
#include "threshold/portable/pack_bits.h"
#include "threshold/raster_bits.h"
#include "threshold/region_binarizers.h"
#include "threshold/views.h"

namespace tmw::window_tiles {

inline constexpr std::int32_t kLanes = 1024;  // lanes of one tile
inline constexpr std::int32_t kVector = 64;   // lanes of the widest vector (AVX-512)
inline constexpr std::int32_t kMaxPitch = 256;
inline constexpr std::int32_t kMaxHalfWindow = 3;
// Lanes are computed up to a whole vector past the tile, and column figures
// 2A lanes past that.
inline constexpr std::int32_t kLaneSpace = kLanes + kVector + 2 * kMaxHalfWindow + 16;

struct Tile {
    std::int32_t pitch;  // P = core width + 2A
    std::int32_t span;   // 2A + 1
    std::int32_t rows;   // core rows in the tile
    std::int32_t lanes;  // rows * pitch, rounded up to a whole vector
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
// Copies n bytes (n >= 4) in 16-, 8- or 4-byte pieces, the last piece
// overlapping the one before instead of reading past the end: the rows are
// short, and a library call per row would cost more than the copy.
inline void copyRow(std::uint8_t* to, const std::uint8_t* from, std::int32_t n) {
    auto piece = [&](std::int32_t size) {
        for (std::int32_t i = 0;; i += size) {
            const std::int32_t at = std::min(i, n - size);
            std::uint8_t buffer[16];
            std::memcpy(buffer, from + at, static_cast<std::size_t>(size));
            std::memcpy(to + at, buffer, static_cast<std::size_t>(size));
            if (at == n - size) return;
        }
    };
    if (n >= 16) {
        piece(16);
    } else if (n >= 8) {
        piece(8);
    } else {
        piece(4);
    }
}

inline void loadTile(GrayView gray, const LocalWindowCore& core, std::int32_t top, Tile& tile) {
    const std::int32_t a = core.halfWindow;
    const std::int32_t planeRows = tile.rows + 2 * a;
    for (std::int32_t r = 0; r < planeRows; ++r) {
        copyRow(tile.gray + r * tile.pitch, grayRow(gray, top - a + r) + core.left - a, tile.pitch);
    }
    // The loops read at most one vector and 2A columns past the rows, and a
    // level's own window measure up to 16 lanes more.
    const std::int32_t used = planeRows * tile.pitch;
    std::memset(tile.gray + used, 0, static_cast<std::size_t>(kVector + 2 * kMaxHalfWindow + 16));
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

// The contrast test of every lane: 0xFF when maximum - minimum exceeds the
// floor.
TMW_ALWAYS_INLINE void markContrast(const LocalWindowCore& core, Tile& tile) {
    const std::int32_t floor = core.minWindowContrast;
    for (std::int32_t p = 0; p < tile.lanes; ++p) {
        tile.contrast[p] = tile.maximum[p] - tile.minimum[p] > floor ? 0xFF : 0;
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
TMW_ALWAYS_INLINE void writeRow(const std::uint8_t* gray, std::uint8_t* bits,
                                const std::uint8_t* bitsAbove, const LocalWindowCore& core,
                                const Tile& tile, std::int32_t rowLane,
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
            current =
                (current & ~(1u << shift)) | ((static_cast<std::uint32_t>(left) & 1u) << shift);
        }
        bits[byteIndex] = static_cast<std::uint8_t>(current);
    }
    runningThreshold = running;
}

// The serial pass over one row as bit operations on 64-bit words (bit i:
// pixel core.left + i), for rows of at most kMaxChainWidth pixels. What makes
// it possible: a pixel with window contrast (a "head") takes its threshold
// from its own window and from the two neighbour bits, so its bit and the
// running threshold it leaves are one of two outcomes, chosen by the bit of
// the pixel left of it. The pixels up to the next head (without contrast, or
// outside the band) then follow from that same choice. So every pixel gets
// two candidate bits, h0 and h1, for a white and a black input to its
// segment (the head it follows), and only the segment inputs form a chain:
// the input of a head is the bit of the pixel before it, h0 or h1 of that
// pixel by the input of its own segment. segmentInputs resolves that chain
// for all 64 positions in six steps, as a carry-lookahead adder resolves
// carries.
inline constexpr std::int32_t kMaxChainWidth = 57;  // the row's bits fit one 8-byte load

// What a level's rowMasks gives for the `width` pixels of a core row, from
// their gray values and their lanes' figures (bits from `width` up clear).
// Bit i of each mask stands for pixel core.left + i of the row. The
// threshold masks compare each pixel with the thresholds of its head: the
// last pixel of the row at or before it with window contrast in the band
// (bits before the row's first head are not used). Band limits and the
// candidates may lie outside 0..255.
struct RowMasks {
    std::uint64_t inBand;              // bandLow <= g <= bandHigh: the bit is rewritten
    std::uint64_t head;                // in the band, with window contrast
    std::uint64_t atMost[3];           // g <= the head's threshold for 0, 1, 2 black neighbours
    std::uint64_t atMostCandidate[3];  // g <= each candidate running threshold
};

// The running threshold a row starts with, as one of three candidates:
// the thresholds of the last head before the row for 0, 1 and 2 black
// neighbours, of which the serial pass names one. The candidates are known
// before the rows above are written, so the masks that compare with them
// do not wait on the pass; only the choice among them does.
struct RunningThreshold {
    std::int32_t candidate[3];
    std::int32_t chosen;  // 0..2

    std::int32_t value() const { return candidate[chosen]; }
};

// Bit i: the bit of `values` at the last set bit of `heads` at or before
// i (0 before the first). A head whose value is 1 starts a carry that runs
// through the positions after it up to the next head, as in an addition.
inline std::uint64_t spreadFromHeads(std::uint64_t heads, std::uint64_t values) {
    const std::uint64_t start = heads & values;
    const std::uint64_t through = ~heads;
    const std::uint64_t carries = ((start | through) + start) ^ through;
    return (carries & ~heads) | start;
}

// The input of every pixel's segment: the bit left of its head, or
// `leftBlack` (the bit left of the row) before the first head. A head at i
// passes its input on as x -> h0[i-1] ^ ((h0[i-1] ^ h1[i-1]) & x) from the
// input of pixel i - 1's segment; every other pixel keeps its segment's.
// Each position holds such a map (d, c): x -> c ^ (d & x); the maps are
// composed over 1, 2, 4, ... 32 positions, so that position i ends with the
// map from `leftBlack` to its input, for positions below `width` (bits
// above it never reach them).
inline std::uint64_t segmentInputs(std::uint64_t head, std::uint64_t h0, std::uint64_t h1,
                                   bool leftBlack, std::int32_t width) {
    std::uint64_t d = ~head | ((h0 ^ h1) << 1) | 1u;
    std::uint64_t c = head & (h0 << 1);
    for (std::int32_t s = 1; s < width; s <<= 1) {
        c ^= d & (c << s);
        d &= (d << s) | ((1ull << s) - 1);
    }
    return c ^ (leftBlack ? d : 0);
}

// segmentInputs by one addition where no head negates its input (h0 1
// and h1 0 before it), which is the usual case: every map is then a
// constant or passes its input on, and the inputs are the carries of an
// addition whose generating positions are the maps to 1 and whose
// propagating positions are the maps that pass the input on.
inline std::uint64_t segmentInputsFast(std::uint64_t head, std::uint64_t h0, std::uint64_t h1,
                                       bool leftBlack, std::int32_t width) {
    const std::uint64_t before0 = h0 << 1, before1 = h1 << 1;
    if ((head & before0 & ~before1 & ((1ull << width) - 1)) != 0) {
        return segmentInputs(head, h0, h1, leftBlack, width);
    }
    // A head passes its input on where the bits before it differ and sets
    // it to 1 where both are 1; every other pixel, and a head at the row's
    // first pixel (whose input is `leftBlack`), passes it on.
    const std::uint64_t generate = head & before0 & before1;
    const std::uint64_t propagate = ~head | (before0 ^ before1) | 1u;
    const std::uint64_t a = generate | propagate;
    // The carry into position i + 1 is the input of position i.
    const std::uint64_t sum = a + generate + (leftBlack ? 1u : 0u);
    return (sum ^ a ^ generate) >> 1;
}

// Where the bits of a core row lie in the raster row: the 8 bytes from
// byte x / 8, in which pixels x .. x + width - 1 are the bits under `mask`
// (raster order; width at most kMaxChainWidth, so that they fit). The 8
// bytes may reach into the next two rows: the callers' rows have at least
// two more below them (the window's margin), and rows are at least 4 bytes.
struct RowSpan {
    std::int32_t byte;
    std::int32_t shift;  // x mod 8
    std::uint64_t keep;  // the low `width` bits
    std::uint64_t mask;
};

inline std::uint64_t rasterOrder(std::uint64_t bits) {
    bits = reverseBitsOfBytes(bits);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    bits = __builtin_bswap64(bits);
#endif
    return bits;
}

inline RowSpan rowSpan(std::int32_t x, std::int32_t width) {
    const std::uint64_t keep = (1ull << width) - 1;
    return {x >> 3, x & 7, keep, rasterOrder(keep << (x & 7))};
}

// The span's bits, pixel x in bit 0.
inline std::uint64_t loadRowBits(const std::uint8_t* row, const RowSpan& span) {
    std::uint64_t bytes;
    std::memcpy(&bytes, row + span.byte, 8);
    return rasterOrder(bytes) >> span.shift;
}

// Writes bits 0 .. width - 1 of `value` to the span's pixels; the other
// bits of its 8 bytes are written back as they were.
inline void storeRowBits(std::uint8_t* row, const RowSpan& span, std::uint64_t value) {
    const std::uint64_t bits = rasterOrder((value & span.keep) << span.shift);
    std::uint64_t bytes;
    std::memcpy(&bytes, row + span.byte, 8);
    bytes = (bytes & ~span.mask) | bits;
    std::memcpy(row + span.byte, &bytes, 8);
}

// One row of the serial pass in words (see kMaxChainWidth). `above` holds
// the row above's bits of the core's columns and receives this row's.
template <typename Kernels>
TMW_ALWAYS_INLINE void writeRowChained(const std::uint8_t* gray, std::uint8_t* bits,
                                       const LocalWindowCore& core, const Tile& tile,
                                       std::int32_t rowLane, const RowSpan& span,
                                       RunningThreshold& running, std::uint64_t& above) {
    const std::int32_t width = core.right - core.left + 1;
    const std::uint8_t* row = gray + core.left;
    RowMasks m;
    Kernels::rowMasks(row, tile, rowLane, width, core.bandLow, core.bandHigh, running, m);
    const std::uint64_t up = above;
    // The bits outside the band stay as they are; rows seldom have any.
    const std::uint64_t existing = m.inBand != span.keep ? loadRowBits(bits, span) : 0;
    const std::uint64_t head = m.head;
    // Pixels at or after the first head, and in-band pixels before it, which
    // keep the running threshold the row starts with.
    const std::uint64_t reached = ~((head & (0 - head)) - 1);
    const std::uint64_t before = m.inBand & ~reached;
    const std::uint64_t atMostRunning =
        running.chosen == 0 ? m.atMostCandidate[0]
                            : (running.chosen == 1 ? m.atMostCandidate[1] : m.atMostCandidate[2]);
    const std::uint64_t kept = (existing & ~m.inBand) | (before & atMostRunning);
    // Every pixel at or after the first head compares with its head's two
    // outcomes, which follow from the bit above the head.
    const std::uint64_t upAtHead = spreadFromHeads(head, up);
    const std::uint64_t chained = m.inBand & reached;
    const std::uint64_t h0 =
        (chained & ((upAtHead & m.atMost[1]) | (~upAtHead & m.atMost[0]))) | kept;
    const std::uint64_t h1 =
        (chained & ((upAtHead & m.atMost[2]) | (~upAtHead & m.atMost[1]))) | kept;
    const std::uint64_t inputs =
        segmentInputsFast(head, h0, h1, testBit(bits, core.left - 1), width);
    const std::uint64_t result = h0 ^ ((h0 ^ h1) & inputs);
    if (head != 0) {
        const std::int32_t j = 63 - __builtin_clzll(head);
        for (std::int32_t n = 0; n < 3; ++n) running.candidate[n] = tile.pick[n][rowLane + j];
        running.chosen = static_cast<std::int32_t>(((up >> j) & 1) + ((inputs >> j) & 1));
    }
    storeRowBits(bits, span, result);
    above = result;
}

// Whether a level brings rowMasks (the masks of RowMasks) and so
// takes the serial pass in words.
template <typename Kernels, typename = void>
struct ChainsRows : std::false_type {};
template <typename Kernels>
struct ChainsRows<Kernels, std::void_t<decltype(&Kernels::rowMasks)>> : std::true_type {};

// Rows up to the level's chainWidth (at most kMaxChainWidth) take it.
template <typename Kernels>
bool chainsRows(const LocalWindowCore& core) {
    static_assert(Kernels::chainWidth <= kMaxChainWidth);
    return core.right - core.left + 1 <= Kernels::chainWidth;
}

template <typename Kernels>
TMW_ALWAYS_INLINE void writeTile(GrayView gray, BitView raster, const LocalWindowCore& core,
                                 std::int32_t top, const Tile& tile,
                                 std::int32_t& runningThreshold) {
    if constexpr (ChainsRows<Kernels>::value) {
        if (chainsRows<Kernels>(core)) {
            const RowSpan span = rowSpan(core.left, core.right - core.left + 1);
            std::uint64_t above = loadRowBits(bitRow(raster, top - 1), span);
            RunningThreshold running{{runningThreshold, runningThreshold, runningThreshold}, 0};
            for (std::int32_t k = 0; k < tile.rows; ++k) {
                const std::int32_t y = top + k;
                writeRowChained<Kernels>(grayRow(gray, y), bitRow(raster, y), core, tile,
                                         k * tile.pitch, span, running, above);
            }
            runningThreshold = running.value();
            return;
        }
    }
    for (std::int32_t k = 0; k < tile.rows; ++k) {
        const std::int32_t y = top + k;
        writeRow(grayRow(gray, y), bitRow(raster, y), bitRow(raster, y - 1), core, tile,
                 k * tile.pitch, runningThreshold);
    }
}

// Whether a level brings its own window measure (measureWindows(Tile&),
// the same figures as the plain loops above).
template <typename Kernels, typename = void>
struct MeasuresWindows : std::false_type {};
template <typename Kernels>
struct MeasuresWindows<Kernels, std::void_t<decltype(&Kernels::measureWindows)>> : std::true_type {
};

// The tile loop. Kernels supplies the two vector steps in the width of one
// level:
//   windowLevels    f of each lane with contrast (windowLevelsSse2);
//   pickThresholds  the three thresholds of each lane;
// and may supply measureWindows in place of the plain loops.
// Everything here is inlined into the level's entry point, so that the
// compiler vectorises the plain loops for that level too.
template <typename Kernels>
TMW_ALWAYS_INLINE void rewriteCore(GrayView gray, BitView raster, const LocalWindowCore& core) {
    Tile tile;
    tile.pitch = core.right - core.left + 1 + 2 * core.halfWindow;
    tile.span = 2 * core.halfWindow + 1;
    const std::int32_t rowsPerTile = std::max<std::int32_t>(1, kLanes / tile.pitch);
    std::int32_t runningThreshold = core.seedThreshold;
    for (std::int32_t top = core.top; top <= core.bottom; top += rowsPerTile) {
        tile.rows = std::min(rowsPerTile, core.bottom - top + 1);
        tile.lanes = (tile.rows * tile.pitch + kVector - 1) / kVector * kVector;
        loadTile(gray, core, top, tile);
        if constexpr (MeasuresWindows<Kernels>::value) {
            Kernels::measureWindows(tile);
        } else if (tile.span == 5) {
            measureWindows<5>(tile);
        } else {
            measureWindows<7>(tile);
        }
        markContrast(core, tile);
        Kernels::windowLevels(tile.sum, tile.squares, tile.contrast, tile.lanes,
                              core.windowPixelCount, tile.level);
        Kernels::pickThresholds(tile);
        writeTile<Kernels>(gray, raster, core, top, tile, runningThreshold);
    }
}

inline bool fitsTile(const LocalWindowCore& core) {
    return core.right - core.left + 1 + 2 * core.halfWindow <= kMaxPitch;
}

// f of a window from single-precision arithmetic, checked. For a window
// with contrast (maximum - minimum of at least 31 over 25 pixels or 33 over
// 49), the variance is at least 31^2 / 50 or 33^2 / 98, above 11. Each float
// step then stays close to the double one: the mean within 1.6e-5, the mean
// square and the square of the mean within 0.012, the variance within 0.017,
// the standard deviation within 0.0026 (over 2 * sqrt(11)), and t0 within
// 2e-4 in all. The truncation of the float t0 therefore gives f unless t0 is
// within that much (plus half a float step, 2^-16, for the rounding of the
// reference's t0 to float) of an integer. A lane whose float t0 lies within
// 1/256 of an integer, twenty times that margin, takes the reference's
// double arithmetic (truncatedWindowLevel) instead: about one lane in a
// hundred.
inline constexpr float kLevelMargin = 1.0f / 256.0f;

inline void resolveNearLevels(std::uint32_t nearLanes, const std::int32_t* sum,
                              const std::int32_t* squares, const std::uint8_t* contrast,
                              std::int32_t windowPixelCount, std::uint8_t* levels) {
    for (; nearLanes != 0; nearLanes &= nearLanes - 1) {
        const std::int32_t i = __builtin_ctz(nearLanes);
        if (contrast[i] != 0) {
            levels[i] = static_cast<std::uint8_t>(
                truncatedWindowLevel(sum[i], squares[i], windowPixelCount));
        }
    }
}

}  // namespace tmw::window_tiles
