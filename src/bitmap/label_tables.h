// Decision tables of the labeling scan kernel.
//
// The kernel looks at four columns of two rows at once: the nibble of the
// upper row and the nibble at the same place of the lower row, combined into
// the index 16 * upper + lower (leftmost pixel in each nibble's most
// significant bit). caseTable says what to do with the whole nibble, either
// a pair code 0..15 for its two left columns or one of the whole-nibble codes
// 16..29; pairTable gives the pair code of its two right columns.
//
// A pair code is 8 * lower-left + 4 * upper-left + 2 * lower-right +
// upper-right, each term 1 when that pixel is black.
#pragma once

#include <array>
#include <cstdint>

namespace tmw {

namespace detail {

// Pair code of the two right columns of a nibble index: index bit 1 (lower,
// third column) -> bit 3, bit 5 (upper, third) -> bit 2, bit 0 (lower,
// fourth) -> bit 1, bit 4 (upper, fourth) -> bit 0.
constexpr std::uint16_t secondPairCode(unsigned index) {
    return static_cast<std::uint16_t>(((index >> 1) & 1) << 3 | ((index >> 5) & 1) << 2 |
                                      (index & 1) << 1 | ((index >> 4) & 1));
}

constexpr std::array<std::uint16_t, 256> makePairTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) table[index] = secondPairCode(index);
    return table;
}

// The first pair's code is the second pair's rule applied two columns to the
// left, except for the fourteen patterns that one whole-nibble action decides.
constexpr std::array<std::uint16_t, 256> makeCaseTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) table[index] = secondPairCode(index >> 2);
    constexpr std::uint8_t wholeNibble[14][2] = {
        {0x00, 16}, {0xFF, 17}, {0x7F, 18}, {0x3F, 19}, {0x1F, 20}, {0x0F, 21}, {0x07, 22},
        {0xF0, 23}, {0x88, 24}, {0xCC, 25}, {0xEE, 26}, {0x11, 27}, {0x33, 28}, {0x77, 29}};
    for (const auto& entry : wholeNibble) table[entry[0]] = entry[1];
    return table;
}

// How many columns right of a new run's last pixel lies the upper pixel whose
// label the run takes, given the code decided next (0: a new label).
constexpr std::array<std::uint8_t, 30> makeLookAheadTable() {
    std::array<std::uint8_t, 30> table{};
    for (unsigned code : {4, 5, 6, 7, 12, 13, 14, 15, 24}) table[code] = 1;
    for (unsigned code : {9, 11, 25}) table[code] = 2;
    table[26] = 3;
    for (unsigned code : {17, 18, 19, 20, 23}) table[code] = 4;
    return table;
}

}  // namespace detail

inline constexpr std::array<std::uint16_t, 256> caseTable = detail::makeCaseTable();
inline constexpr std::array<std::uint16_t, 256> pairTable = detail::makePairTable();
inline constexpr std::array<std::uint8_t, 30> lookAheadColumns = detail::makeLookAheadTable();

}  // namespace tmw
