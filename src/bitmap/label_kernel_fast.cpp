// The fast row step of the labeling scan kernel.
//
// The plain step decides every byte column that is not blank in both rows
// through one or two table actions per nibble. Most of a page needs less:
// - blank stretches are found a word at a time; while the column left of
//   them is white they change nothing;
// - a byte column with the same pixels in both rows, entered from a column
//   that is white in both rows or black in both, only copies upper labels
//   down: every action such a nibble can take (codes 0, 3, 12, 15, 16, 17,
//   24 to 29) then writes the labels of upper pixels of its own unit and
//   neither joins, creates a label nor widens a box;
// - a byte column black in one row and white in the other, entered from a
//   column of the same kind, continues a run of the lower row (every lower
//   pixel takes the label left of it) or passes under a run of the upper row
//   (nothing happens).
// Every other byte column goes through the plain actions. Lower labels of
// white pixels are never read, so the copies write all eight of them.
#include "bitmap/label_kernel_fast.h"

#include <array>

#include "bitmap/label_row_scan.h"

namespace tmw {

namespace {

using labelscan::RowScan;

// The upper column whose label each lower pixel of a byte column takes when
// both rows hold the byte `value`, relative to the byte's first column
// (white pixels name themselves). Whole-nibble codes copy from the unit's
// last black column, pair codes 3, 12 and 15 from their own pair.
constexpr std::array<std::array<std::uint8_t, 8>, 256> makeSameByteSources() {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        for (unsigned k = 0; k < 8; ++k) table[value][k] = static_cast<std::uint8_t>(k);
        for (unsigned half = 0; half < 2; ++half) {
            const unsigned nibble = half == 0 ? value >> 4 : value & 0x0F;
            const unsigned index = 16 * nibble + nibble;
            const unsigned base = 4 * half;
            const unsigned code = caseTable[index];
            auto copy = [&](unsigned from, unsigned to, unsigned source) {
                for (unsigned k = from; k <= to; ++k) table[value][base + k] = static_cast<std::uint8_t>(base + source);
            };
            auto pair = [&](unsigned pairCode, unsigned offset) {
                if (pairCode == 3) copy(offset + 1, offset + 1, offset + 1);
                if (pairCode == 12) copy(offset, offset, offset);
                if (pairCode == 15) copy(offset, offset + 1, offset + 1);
            };
            switch (code) {
                case 17: copy(0, 3, 3); break;
                case 24: copy(0, 0, 0); break;
                case 25: copy(0, 1, 1); break;
                case 26: copy(0, 2, 2); break;
                case 27: copy(3, 3, 3); break;
                case 28: copy(2, 3, 3); break;
                case 29: copy(1, 3, 3); break;
                case 16: break;
                default:
                    pair(code, 0);
                    pair(pairTable[index], 2);
                    break;
            }
        }
    }
    return table;
}

constexpr std::array<std::array<std::uint8_t, 8>, 256> sameByteSources = makeSameByteSources();

// First byte column at or after b that is not blank in both rows, or
// byteCount. The copies hold byteCount + 1 bytes (the last one zero).
int nextInkByte(const std::uint8_t* upper, const std::uint8_t* lower, int b, int byteCount) {
    while (b + 8 <= byteCount + 1) {
        const std::uint64_t word = labelscan::load64(upper + b) | labelscan::load64(lower + b);
        if (word != 0) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            b += __builtin_ctzll(word) / 8;
            return b < byteCount ? b : byteCount;
#else
            break;
#endif
        }
        b += 8;
    }
    while (b < byteCount && (upper[b] | lower[b]) == 0) ++b;
    return b < byteCount ? b : byteCount;
}

void scanRowFast(RowScan& scan, const std::uint8_t* upper, const std::uint8_t* lower,
                 int byteCount) {
    scan.leftColumn = 0;
    int b = 0;
    while (b < byteCount) {
        const unsigned u = upper[b];
        const unsigned l = lower[b];
        const unsigned s = scan.leftColumn;
        const int j = 8 * b;
        if ((u | l) == 0) {
            scan.closeRun(j);
            scan.leftColumn = 0;
            b = nextInkByte(upper, lower, b + 1, byteCount);
            continue;
        }
        if (u == l && (s == 0 || s == 3)) {
            const std::uint8_t* source = sameByteSources[u].data();
            std::uint16_t* lo = scan.lo + j;
            const std::uint16_t* up = scan.up + j;
            for (int k = 0; k < 8; ++k) lo[k] = up[source[k]];
            scan.leftColumn = (u & 1) * 3;
        } else if (u == 0 && l == 0xFF && s >= 2) {
            scan.fill(j, 8, scan.lo[j - 1]);
            scan.leftColumn = 2;
        } else if (u == 0xFF && l == 0 && (s & 1) != 0) {
            scan.leftColumn = 1;
        } else {
            scan.decideByte(upper, lower, b);
        }
        ++b;
    }
    scan.closeRun(8 * byteCount);
}

}  // namespace

std::int32_t labelBandFast(CABitmap& bitmap, std::int32_t left, std::int32_t top,
                           std::int32_t right, std::int32_t bottom, std::int32_t& resumeRow,
                           std::int32_t& provisionalCount, std::int32_t& componentCount,
                           std::uint8_t* rowCopies, std::uint16_t* labelRows,
                           const std::int16_t* rowInkFlags, std::uint16_t* labelTable,
                           ProvisionalBox* provisionalBoxes, std::uint16_t labelBudget,
                           std::uint8_t* edgeBytes) {
    return labelscan::labelBandWith(bitmap, left, top, right, bottom, resumeRow, provisionalCount,
                                    componentCount, rowCopies, labelRows, rowInkFlags, labelTable,
                                    provisionalBoxes, labelBudget, edgeBytes, scanRowFast);
}

}  // namespace tmw
