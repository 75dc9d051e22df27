// Compare-and-pack: the raster bits of a run of gray pixels against a
// threshold, most significant bit first (pixel 8j lands in bit 7 of byte j),
// 1 where the pixel is at or below the threshold. The plain steps every
// level shares; each level's vector forms (x86/pack_bits_x86.h and the
// others' own files) compare 16 or more bytes at once.
//
// Every vector form takes thresholds 0..255 (255: every pixel dark); a
// threshold below 0 needs no compare at all and is the callers' business.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace tmw
