#include "driver/mask_summary.h"

#include <array>
#include <cstring>

namespace tmw {

namespace {

constexpr std::int32_t kTileShift = 6;  // 64 x 64 tiles, one word wide

// Bit count in a few operations: the baseline x86-64 has no population
// count instruction, and the compiler's built-in then calls a library
// routine.
inline int popcount64(std::uint64_t value) {
    value = value - ((value >> 1) & 0x5555555555555555ull);
    value = (value & 0x3333333333333333ull) + ((value >> 2) & 0x3333333333333333ull);
    value = (value + (value >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((value * 0x0101010101010101ull) >> 56);
}

// Word w of a mask row as a 64-bit value, pixel 64 w in the top bit; bytes
// past the row's pixels read as 0.
inline std::uint64_t loadWord(const std::uint8_t* row, std::int32_t rowBytes, std::int32_t w) {
    const std::int32_t first = 8 * w;
    std::uint64_t value = 0;
    if (first + 8 <= rowBytes) {
        std::uint8_t raw[8];
        std::memcpy(raw, row + first, 8);
        for (int k = 0; k < 8; ++k) value = value << 8 | raw[k];
        return value;
    }
    for (std::int32_t k = 0; k < 8; ++k)
        value = value << 8 | (first + k < rowBytes ? row[first + k] : 0u);
    return value;
}

// Byte j of entry b is 0xFF when pixel j of the mask byte b is black.
constexpr std::array<std::array<std::uint8_t, 8>, 256> makeExpandedBytes() {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < 8; ++j) table[b][j] = (b >> (7 - j)) & 1 ? 0xFF : 0;
    return table;
}
constexpr std::array<std::array<std::uint8_t, 8>, 256> kExpandedBytes = makeExpandedBytes();

std::int32_t levelsFor(std::int32_t columns) {
    std::int32_t levels = 1;
    while ((static_cast<std::int64_t>(1) << levels) <= columns) ++levels;
    return levels;
}

inline std::int32_t floorLog2(std::int32_t n) {
    std::int32_t k = 0;
    while ((2 << k) <= n) ++k;
    return k;
}

struct Sizes {
    std::size_t prefix;  // entries of inkPrefix
    std::size_t tiles;   // entries of tileLow (and of tileHigh)
};

Sizes sizesFor(std::int32_t width, std::int32_t height) {
    const std::size_t words = (static_cast<std::size_t>(width) + 63) / 64;
    const std::size_t tileRows = (static_cast<std::size_t>(height) + 63) / 64;
    const auto levels = static_cast<std::size_t>(levelsFor(static_cast<std::int32_t>(words)));
    return Sizes{(static_cast<std::size_t>(height) + 1) * (words + 1), tileRows * levels * words};
}

}  // namespace

std::size_t maskSummaryBytes(std::int32_t width, std::int32_t height) {
    const Sizes sizes = sizesFor(width, height);
    if (sizes.prefix > SIZE_MAX / 8 || sizes.tiles > SIZE_MAX / 8) return 0;
    return sizes.prefix * sizeof(std::uint32_t) + 2 * sizes.tiles;
}

void buildMaskSummary(MaskSummary& summary, void* block, const std::uint8_t* plane,
                      std::int32_t planeStride, const std::uint8_t* mask, std::int32_t maskStride,
                      std::int32_t width, std::int32_t height) {
    const Sizes sizes = sizesFor(width, height);
    summary.width = width;
    summary.height = height;
    summary.wordColumns = (width + 63) / 64;
    summary.tileRows = (height + 63) / 64;
    summary.levels = levelsFor(summary.wordColumns);
    summary.mask = mask;
    summary.maskStride = maskStride;
    summary.inkPrefix = static_cast<std::uint32_t*>(block);
    summary.tileLow = reinterpret_cast<std::uint8_t*>(summary.inkPrefix + sizes.prefix);
    summary.tileHigh = summary.tileLow + sizes.tiles;

    const std::int32_t words = summary.wordColumns;
    const std::size_t prefixRow = static_cast<std::size_t>(words) + 1;
    const std::size_t tileRowEntries = static_cast<std::size_t>(summary.levels) * words;
    std::memset(summary.inkPrefix, 0, prefixRow * sizeof(std::uint32_t));
    std::memset(summary.tileLow, 0xFF, sizes.tiles);
    std::memset(summary.tileHigh, 0, sizes.tiles);
    const std::int32_t rowBytes = (width + 7) / 8;

    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* bits = mask + static_cast<std::ptrdiff_t>(y) * maskStride;
        const std::uint8_t* gray = plane + static_cast<std::ptrdiff_t>(y) * planeStride;
        const std::uint32_t* above = summary.inkPrefix + static_cast<std::size_t>(y) * prefixRow;
        std::uint32_t* here = summary.inkPrefix + static_cast<std::size_t>(y + 1) * prefixRow;
        std::uint8_t* low =
            summary.tileLow + static_cast<std::size_t>(y >> kTileShift) * tileRowEntries;
        std::uint8_t* high =
            summary.tileHigh + static_cast<std::size_t>(y >> kTileShift) * tileRowEntries;
        std::uint32_t run = 0;
        here[0] = 0;
        for (std::int32_t w = 0; w < words; ++w) {
            const std::uint64_t word = loadWord(bits, rowBytes, w);
            run += static_cast<std::uint32_t>(popcount64(word));
            here[w + 1] = above[w + 1] + run;
            if (word == 0) continue;
            // The lowest and highest gray level under the black pixels,
            // without a branch per pixel: white pixels read as 255 for the
            // lowest and 0 for the highest.
            const std::int32_t x0 = 64 * w;
            const std::int32_t n = width - x0 < 64 ? width - x0 : 64;
            std::uint8_t black[64];
            for (int b = 0; b < 8; ++b) {
                std::memcpy(black + 8 * b, kExpandedBytes[(word >> (56 - 8 * b)) & 0xFF].data(), 8);
            }
            std::uint8_t lo = low[w];
            std::uint8_t hi = high[w];
            for (std::int32_t j = 0; j < n; ++j) {
                const std::uint8_t g = gray[x0 + j];
                const auto asLow = static_cast<std::uint8_t>(g | ~black[j]);
                const auto asHigh = static_cast<std::uint8_t>(g & black[j]);
                lo = asLow < lo ? asLow : lo;
                hi = asHigh > hi ? asHigh : hi;
            }
            low[w] = lo;
            high[w] = hi;
        }
    }

    // Level k of a tile row covers 2^k tiles from each column on.
    for (std::int32_t row = 0; row < summary.tileRows; ++row) {
        std::uint8_t* low = summary.tileLow + static_cast<std::size_t>(row) * tileRowEntries;
        std::uint8_t* high = summary.tileHigh + static_cast<std::size_t>(row) * tileRowEntries;
        for (std::int32_t k = 1; k < summary.levels; ++k) {
            const std::int32_t half = 1 << (k - 1);
            std::uint8_t* lowK = low + static_cast<std::size_t>(k) * words;
            std::uint8_t* highK = high + static_cast<std::size_t>(k) * words;
            const std::uint8_t* lowHalf = lowK - words;
            const std::uint8_t* highHalf = highK - words;
            for (std::int32_t c = 0; c + 2 * half <= words; ++c) {
                lowK[c] = lowHalf[c] < lowHalf[c + half] ? lowHalf[c] : lowHalf[c + half];
                highK[c] = highHalf[c] > highHalf[c + half] ? highHalf[c] : highHalf[c + half];
            }
        }
    }
}

std::int64_t countMaskPixels(const MaskSummary& summary, const BoxRect& rect) {
    const std::int32_t left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    const std::size_t prefixRow = static_cast<std::size_t>(summary.wordColumns) + 1;
    const std::int32_t rowBytes = (summary.width + 7) / 8;
    const std::int32_t wl = left >> 6;
    const std::int32_t wr = right >> 6;
    const std::uint64_t leftMask = ~0ull >> (left & 63);
    const std::uint64_t rightMask = ~0ull << (63 - (right & 63));
    // Whole words from the prefix counts (unsigned arithmetic; the result
    // is a count and fits).
    auto wholeWords = [&](std::int32_t w0, std::int32_t w1) -> std::int64_t {
        if (w0 >= w1) return 0;
        const std::uint32_t* upper = summary.inkPrefix + static_cast<std::size_t>(top) * prefixRow;
        const std::uint32_t* lower =
            summary.inkPrefix + static_cast<std::size_t>(bottom + 1) * prefixRow;
        return static_cast<std::uint32_t>(lower[w1] - upper[w1] - lower[w0] + upper[w0]);
    };
    // Partial words, one load per row and edge.
    auto partial = [&](std::int32_t w, std::uint64_t keep) -> std::int64_t {
        std::int64_t n = 0;
        for (std::int32_t y = top; y <= bottom; ++y) {
            const std::uint8_t* row =
                summary.mask + static_cast<std::ptrdiff_t>(y) * summary.maskStride;
            n += popcount64(loadWord(row, rowBytes, w) & keep);
        }
        return n;
    };
    if (wl == wr) {
        const std::uint64_t keep = leftMask & rightMask;
        return keep == ~0ull ? wholeWords(wl, wl + 1) : partial(wl, keep);
    }
    const std::int32_t w0 = (left & 63) != 0 ? wl + 1 : wl;
    const std::int32_t w1 = (right & 63) != 63 ? wr : wr + 1;
    std::int64_t count = wholeWords(w0, w1);
    if ((left & 63) != 0) count += partial(wl, leftMask);
    if ((right & 63) != 63) count += partial(wr, rightMask);
    return count;
}

void boundMaskedGray(const MaskSummary& summary, const BoxRect& rect, std::int32_t& low,
                     std::int32_t& high) {
    const std::int32_t left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
    const std::int32_t words = summary.wordColumns;
    const std::size_t tileRowEntries = static_cast<std::size_t>(summary.levels) * words;
    const std::int32_t c0 = left >> 6;
    const std::int32_t c1 = right >> 6;
    const std::int32_t k = floorLog2(c1 - c0 + 1);
    const std::int32_t c1Start = c1 - (1 << k) + 1;
    std::int32_t lo = 255;
    std::int32_t hi = 0;
    for (std::int32_t row = top >> kTileShift; row <= bottom >> kTileShift; ++row) {
        const std::size_t at =
            static_cast<std::size_t>(row) * tileRowEntries + static_cast<std::size_t>(k) * words;
        const std::uint8_t* tileLow = summary.tileLow + at;
        const std::uint8_t* tileHigh = summary.tileHigh + at;
        if (tileLow[c0] < lo) lo = tileLow[c0];
        if (tileLow[c1Start] < lo) lo = tileLow[c1Start];
        if (tileHigh[c0] > hi) hi = tileHigh[c0];
        if (tileHigh[c1Start] > hi) hi = tileHigh[c1Start];
    }
    low = lo;
    high = hi;
}

}  // namespace tmw
