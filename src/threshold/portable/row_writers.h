// The frames of the vector bit writers, shared by every kernel level: the
// rows of a rectangle, the partial bytes at its edges and the tails handled
// by the plain rule, with each level's compare-and-pack (portable/pack_bits.h and the
// level's own forms) filling the whole bytes in between.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/simd.h"
#include "threshold/portable/pack_bits.h"
#include "threshold/raster_bits.h"
#include "threshold/views.h"

namespace tmw::row_writers {

// ---- The whole-image pass: setDarkPixels ORs dark bits into a clear raster.

// The plain per-pixel rule for the last pixels of a row, from column `from`.
inline void setDarkTail(const std::uint8_t* gray, std::int32_t from, std::int32_t width,
                        std::int32_t threshold, std::uint8_t* bits) {
    for (std::int32_t x = from; x < width; ++x) {
        if (gray[x] <= threshold) bits[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    }
}

inline void orBytes(std::uint8_t* bits, std::uint64_t mask, std::size_t count) {
    std::uint64_t current = 0;
    std::memcpy(&current, bits, count);
    current |= mask;
    std::memcpy(bits, &current, count);
}

// Rows of the rectangle as (gray row, raster row) pairs for the writers.
// The raster's origin is the rectangle's top-left pixel.
template <typename RowWriter>
inline void forEachRow(GrayView gray, BitView raster, PixelRect rect, RowWriter writeRow) {
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        writeRow(grayRow(gray, y) + rect.left, bitRow(raster, y - rect.top));
    }
}

// A threshold outside 0..254 needs no compare: below 0 no pixel is dark,
// from 255 on every pixel is. Returns true when it handled the rectangle.
inline bool setDarkPixelsTrivially(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold) {
    if (threshold >= 0 && threshold < 255) return false;
    if (threshold < 0) return true;
    const std::int32_t width = rect.right - rect.left + 1;
    forEachRow(gray, raster, rect, [&](const std::uint8_t* row, std::uint8_t* bits) {
        std::memset(bits, 0xFF, static_cast<std::size_t>(width / 8));
        setDarkTail(row, width & ~7, width, threshold, bits);
    });
    return true;
}

// The bit writers' frame: the thresholds that need no compare, then every
// row through `writeRow(gray row, raster row)`.
template <typename RowWriter>
TMW_ALWAYS_INLINE void setDarkRows(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold, RowWriter writeRow) {
    if (setDarkPixelsTrivially(gray, raster, rect, threshold)) return;
    forEachRow(gray, raster, rect, writeRow);
}

// ---- The region binarizers: rewrite or clear the bits of a box.

// How a writer combines the compare results `dark` of one byte (or four)
// with the bits there; `inside` marks the bits of the rectangle.
struct RewriteAll {
    static std::uint32_t apply(std::uint32_t old, std::uint32_t dark, std::uint32_t inside) {
        return (old & ~inside) | (dark & inside);
    }
};
struct ClearBright {
    static std::uint32_t apply(std::uint32_t old, std::uint32_t dark, std::uint32_t inside) {
        return old & (dark | ~inside);
    }
};

template <typename Combine>
inline void combineByte(std::uint8_t* bits, std::int32_t x, std::uint32_t dark,
                        std::uint32_t inside) {
    bits[x >> 3] = static_cast<std::uint8_t>(Combine::apply(bits[x >> 3], dark, inside));
}

// Pixels left..right of one row; `gray` and `bits` are the row starts.
template <typename Combine, typename Wide>
TMW_ALWAYS_INLINE void combineRow(const std::uint8_t* gray, std::uint8_t* bits, std::int32_t left,
                                  std::int32_t right, std::int32_t threshold, const Wide& wide) {
    std::int32_t x = left;
    if ((x & 7) != 0) {
        const std::int32_t end = std::min(right, x | 7);
        const std::int32_t count = end - x + 1;
        const std::int32_t shift = x & 7;
        const std::uint32_t inside = ((0xFF00u >> count) & 0xFFu) >> shift;
        combineByte<Combine>(bits, x, darkBitsScalar(gray + x, count, threshold) >> shift, inside);
        x = end + 1;
    }
    for (; x + 32 <= right + 1; x += 32) {
        std::uint32_t old;
        std::memcpy(&old, bits + x / 8, 4);
        old = Combine::apply(old, wide.bits32(gray + x), ~0u);
        std::memcpy(bits + x / 8, &old, 4);
    }
    if (x + 16 <= right + 1) {
        std::uint16_t old;
        std::memcpy(&old, bits + x / 8, 2);
        old = static_cast<std::uint16_t>(Combine::apply(old, wide.bits16(gray + x), 0xFFFFu));
        std::memcpy(bits + x / 8, &old, 2);
        x += 16;
    }
    for (; x + 8 <= right + 1; x += 8) {
        combineByte<Combine>(bits, x, darkBitsScalar(gray + x, 8, threshold), 0xFFu);
    }
    if (x <= right) {
        const std::int32_t count = right - x + 1;
        combineByte<Combine>(bits, x, darkBitsScalar(gray + x, count, threshold),
                             (0xFF00u >> count) & 0xFFu);
    }
}

template <typename Combine, typename Wide>
TMW_ALWAYS_INLINE void combineRect(GrayView gray, BitView raster, PixelRect rect,
                                   std::int32_t threshold, const Wide& wide) {
    for (std::int32_t y = rect.top; y <= rect.bottom; ++y) {
        combineRow<Combine>(grayRow(gray, y), bitRow(raster, y), rect.left, rect.right, threshold,
                            wide);
    }
}

}  // namespace tmw::row_writers
