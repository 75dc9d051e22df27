// Single-bit access to a 1-bit raster: bit x of a row lies in byte x / 8
// under the mask 0x80 >> (x mod 8); 1 is black.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmw {

inline std::uint8_t* rasterRow(std::uint8_t* raster, std::int32_t stride, std::int32_t y) {
    return raster + static_cast<std::ptrdiff_t>(y) * stride;
}

inline const std::uint8_t* rasterRow(const std::uint8_t* raster, std::int32_t stride,
                                     std::int32_t y) {
    return raster + static_cast<std::ptrdiff_t>(y) * stride;
}

inline std::uint8_t bitMask(std::int32_t x) { return static_cast<std::uint8_t>(0x80u >> (x & 7)); }

inline bool testBit(const std::uint8_t* row, std::int32_t x) {
    return (row[x >> 3] & bitMask(x)) != 0;
}

inline void setBit(std::uint8_t* row, std::int32_t x) { row[x >> 3] |= bitMask(x); }

inline void clearBit(std::uint8_t* row, std::int32_t x) {
    row[x >> 3] &= static_cast<std::uint8_t>(~bitMask(x));
}

}  // namespace tmw
