// The labeling scan kernel: 8-connected components of the black pixels of a
// rectangle, one band of rows per call.
//
// The scan walks the rectangle top to bottom, one step per row, each step
// looking at the row above (upper) and the current row (lower). A step walks
// the examined byte columns left to right and decides four columns at a
// time: caseTable maps the upper and lower nibble to one whole-nibble action
// or to the pair codes of the nibble's two column pairs. Lower-row runs take
// the label of a touching upper pixel, or a new provisional label; labels of
// one component are joined by parent links that always point to the smaller
// label. Boxes are widened only at run starts and run ends, so one
// provisional box can be smaller than its pixels; the union over a component
// is its bounding box.
//
// The number of labels is bounded by the caller's label budget. When too few
// labels are left for another row, the band ends early at the last row it
// examined, after closing the components still open there; the caller
// starts the next band at that row.
#include <cstring>
#include <utility>

#include "bitmap/ca_bitmap.h"
#include "bitmap/label_tables.h"

// The actions are small switch bodies called for every nibble: inlining them
// into the row loop matters.
#if defined(_MSC_VER)
#define TMW_INLINE_ACTION __forceinline
#else
#define TMW_INLINE_ACTION inline __attribute__((always_inline))
#endif

namespace tmw {

namespace {

// State of one row step: the two label rows (indexed by column minus the
// first examined column), the label tables and the run state.
struct RowScan {
    std::uint16_t* up;
    std::uint16_t* lo;
    std::uint16_t* parent;
    ProvisionalBox* boxes;
    std::int32_t firstColumn;
    std::int32_t row;  // the lower row i; the upper row is i - 1
    std::uint32_t labelCount;
    unsigned
        leftColumn;  // 2 * (lower pixel black) + (upper pixel black), column left of the decision

    std::int16_t column(int j) const { return static_cast<std::int16_t>(firstColumn + j); }

    void raiseMaxX(std::uint16_t m, int j) {
        const std::int16_t x = column(j);
        if (boxes[m].maxX < x) boxes[m].maxX = x;
    }
    void raiseMaxY(std::uint16_t m) {
        const auto y = static_cast<std::int16_t>(row - 1);
        if (boxes[m].maxY < y) boxes[m].maxY = y;
    }
    void lowerMinX(std::uint16_t m, int j) {
        const std::int16_t x = column(j);
        if (boxes[m].minX > x) boxes[m].minX = x;
    }
    std::uint16_t newLabel(int first, int last) {
        const auto m = static_cast<std::uint16_t>(++labelCount);
        const auto y = static_cast<std::int16_t>(row);
        boxes[m] = ProvisionalBox{column(first), y, column(last), y};
        parent[m] = 0;
        return m;
    }
    // The larger root gets the smaller root as its parent; links are not
    // shortened, so the final numbering can run in one increasing pass.
    void join(std::uint16_t m, std::uint16_t k) {
        if (m == k) return;
        while (parent[m] != 0) m = parent[m];
        while (parent[k] != 0) k = parent[k];
        if (m < k) {
            parent[k] = m;
        } else if (k < m) {
            parent[m] = k;
        }
    }
    // A lower run ended at column j - 1 under a white upper pixel.
    void closeRun(int j) {
        if (leftColumn == 2) raiseMaxX(lo[j - 1], j - 1);
    }
    // Label of a new lower run at first..last with nothing black to its left
    // or above its left end: the upper label that the next decision (code
    // `next`) will copy down, or a new one.
    std::uint16_t startLabel(int first, int last, unsigned next) {
        const unsigned k = lookAheadColumns[next];
        if (k == 0) return newLabel(first, last);
        const std::uint16_t m = up[last + static_cast<int>(k)];
        lowerMinX(m, first);
        return m;
    }
    // The black pixel left of column j: upper when leftColumn is 1, else lower.
    std::uint16_t leftLabel(int j) const { return leftColumn == 1 ? up[j - 1] : lo[j - 1]; }
    // Label m reached column j from an upper pixel; connect it to what lies
    // left of j (or, with nothing there, widen m's box to j).
    void meetLeft(std::uint16_t m, int j) {
        if (leftColumn == 0) {
            lowerMinX(m, j);
        } else {
            join(m, leftLabel(j));
        }
    }
    void joinLowerLeft(std::uint16_t m, int j) {
        if (leftColumn == 2) join(m, lo[j - 1]);
    }
    // Upper pixel j black over a white lower pixel, at the start of an upper
    // run (leftColumn 0 or 2): joined to a lower run that ended at j - 1, or
    // else its box is taken down to the upper row.
    void upperOverWhite(int j) {
        if (leftColumn == 2) {
            join(up[j], lo[j - 1]);
        } else if (leftColumn == 0) {
            raiseMaxY(up[j]);
        }
    }
    void fill(int j, int count, std::uint16_t m) {
        for (int k = 0; k < count; ++k) lo[j + k] = m;
    }

    void pairAction(unsigned code, int j, unsigned next);
    void nibbleAction(unsigned code, int j, unsigned next);
    void scanRow(const std::uint8_t* upper, const std::uint8_t* lower, int byteCount);
};

// Pair at columns j, j + 1 (UL, UR upper; LL, LR lower); `next` is the code
// decided right after it.
TMW_INLINE_ACTION void RowScan::pairAction(unsigned code, int j, unsigned next) {
    const unsigned s = leftColumn;
    std::uint16_t m;
    switch (code) {
        case 0:  // nothing black
            closeRun(j);
            break;
        case 1:  // UR
            closeRun(j);
            raiseMaxY(up[j + 1]);
            break;
        case 2:  // LR
            closeRun(j);
            lo[j + 1] = startLabel(j + 1, j + 1, next);
            break;
        case 3:  // UR, LR
            closeRun(j);
            lo[j + 1] = up[j + 1];
            break;
        case 4:  // UL: the upper run ends at j
            upperOverWhite(j);
            raiseMaxX(up[j], j);
            break;
        case 5:  // UL, UR
            upperOverWhite(j);
            break;
        case 6:  // UL, LR: diagonal contact
            joinLowerLeft(up[j], j);
            lo[j + 1] = up[j];
            break;
        case 7:  // UL, UR, LR
            joinLowerLeft(up[j], j);
            lo[j + 1] = up[j + 1];
            break;
        case 8:  // LL
            if (s == 0) {
                lo[j] = newLabel(j, j);
            } else if (s == 1) {
                lo[j] = up[j - 1];
                raiseMaxX(up[j - 1], j - 1);
            } else {
                lo[j] = lo[j - 1];
                raiseMaxX(lo[j - 1], j);
            }
            break;
        case 9:  // UR, LL
            m = up[j + 1];
            lo[j] = m;
            meetLeft(m, j);
            break;
        case 10:  // LL, LR
            m = s == 0 ? startLabel(j, j + 1, next) : leftLabel(j);
            lo[j] = m;
            lo[j + 1] = m;
            break;
        case 11:  // UR, LL, LR
            m = up[j + 1];
            lo[j] = m;
            lo[j + 1] = m;
            meetLeft(m, j);
            break;
        case 12:  // UL, LL
        case 13:  // UL, UR, LL
            lo[j] = up[j];
            joinLowerLeft(up[j], j);
            break;
        case 14:  // UL, LL, LR
            lo[j] = up[j];
            lo[j + 1] = up[j];
            joinLowerLeft(up[j], j);
            break;
        default:  // 15: all four
            m = up[j + 1];
            lo[j] = m;
            lo[j + 1] = m;
            joinLowerLeft(m, j);
            break;
    }
    leftColumn = code & 3;
}

// Whole nibble at columns j .. j + 3 (patterns upper / lower, leftmost
// first).
TMW_INLINE_ACTION void RowScan::nibbleAction(unsigned code, int j, unsigned next) {
    const unsigned s = leftColumn;
    std::uint16_t m;
    switch (code) {
        case 16:  // 0000 / 0000
            closeRun(j);
            break;
        case 17:  // 1111 / 1111
            m = up[j + 3];
            fill(j, 4, m);
            joinLowerLeft(m, j);
            break;
        case 18:  // 0111 / 1111
        case 19:  // 0011 / 1111
        case 20:  // 0001 / 1111
            m = up[j + 3];
            fill(j, 4, m);
            meetLeft(m, j);
            break;
        case 21:  // 0000 / 1111
            m = s == 0 ? startLabel(j, j + 3, next) : leftLabel(j);
            fill(j, 4, m);
            break;
        case 22:  // 0000 / 0111
            closeRun(j);
            m = startLabel(j + 1, j + 3, next);
            fill(j + 1, 3, m);
            break;
        case 23:  // 1111 / 0000
            upperOverWhite(j);
            break;
        case 24:  // 1000 / 1000
            lo[j] = up[j];
            joinLowerLeft(up[j], j);
            break;
        case 25:  // 1100 / 1100
            m = up[j + 1];
            fill(j, 2, m);
            joinLowerLeft(m, j);
            break;
        case 26:  // 1110 / 1110
            m = up[j + 2];
            fill(j, 3, m);
            joinLowerLeft(m, j);
            break;
        case 27:  // 0001 / 0001
            lo[j + 3] = up[j + 3];
            closeRun(j);
            break;
        case 28:  // 0011 / 0011
            fill(j + 2, 2, up[j + 3]);
            closeRun(j);
            break;
        default:  // 29: 0111 / 0111
            fill(j + 1, 3, up[j + 3]);
            closeRun(j);
            break;
    }
}

std::uint64_t load64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// One row step over copies of the examined bytes of the two rows, each
// followed by a zero byte (which gives the look-ahead past the last nibble
// code 16).
void RowScan::scanRow(const std::uint8_t* upper, const std::uint8_t* lower, int byteCount) {
    leftColumn = 0;
    int b = 0;
    while (b < byteCount) {
        const unsigned u = upper[b];
        const unsigned l = lower[b];
        if ((u | l) == 0) {
            closeRun(8 * b);
            leftColumn = 0;
            ++b;
            // Further blank byte columns change nothing while leftColumn is 0.
            while (b + 8 <= byteCount && (load64(upper + b) | load64(lower + b)) == 0) b += 8;
            continue;
        }
        const unsigned high = (u & 0xF0) | (l >> 4);
        const unsigned low = ((u & 0x0F) << 4) | (l & 0x0F);
        const unsigned nextHigh = (upper[b + 1] & 0xF0) | (lower[b + 1] >> 4);
        const unsigned highCode = caseTable[high];
        const unsigned lowCode = caseTable[low];
        const int j = 8 * b;
        if (highCode >= 16) {
            nibbleAction(highCode, j, lowCode);
            leftColumn = ((high & 1) << 1) | ((high >> 4) & 1);
        } else {
            pairAction(highCode, j, pairTable[high]);
            pairAction(pairTable[high], j + 2, lowCode);
        }
        const unsigned nextCode = caseTable[nextHigh];
        if (lowCode >= 16) {
            nibbleAction(lowCode, j + 4, nextCode);
            leftColumn = ((low & 1) << 1) | ((low >> 4) & 1);
        } else {
            pairAction(lowCode, j + 4, pairTable[low]);
            pairAction(pairTable[low], j + 6, nextCode);
        }
        ++b;
    }
    closeRun(8 * byteCount);
}

constexpr std::int32_t kZeroRow = -0x7FFFFFFF;
constexpr std::int32_t kNothing = kZeroRow - 1;

// The two row copies, reused between steps: the lower copy of one step is
// the upper copy of the next.
struct RowCopies {
    std::uint8_t* upper;
    std::uint8_t* lower;
    std::int32_t upperRow;
    std::int32_t lowerRow;
    const std::uint8_t* data;
    std::int32_t stride;
    std::int32_t firstByte;
    std::int32_t byteCount;

    void fill(std::uint8_t* copy, std::int32_t y) const {
        if (y == kZeroRow) {
            std::memset(copy, 0, static_cast<std::size_t>(byteCount));
        } else {
            std::memcpy(copy, data + static_cast<std::ptrdiff_t>(y) * stride + firstByte,
                        static_cast<std::size_t>(byteCount));
        }
        copy[byteCount] = 0;
    }
    void prepare(std::int32_t wantUpper, std::int32_t wantLower) {
        if (lowerRow == wantUpper && upperRow != wantUpper) {
            std::swap(upper, lower);
            std::swap(upperRow, lowerRow);
        }
        if (upperRow != wantUpper) fill(upper, upperRow = wantUpper);
        if (lowerRow != wantLower) fill(lower, lowerRow = wantLower);
    }
};

}  // namespace

void CABitmap::maskRowEdges(const BoxRect& area, std::uint8_t* edgeBytes) {
    const std::int32_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    if (bottom < top) return;
    const std::int32_t n = bottom - top + 1;
    const auto leftMask = static_cast<std::uint8_t>(0xFF >> (left % 8));
    const auto rightMask = static_cast<std::uint8_t>(0xFF << (7 - right % 8));
    for (std::int32_t j = 0; j < n; ++j) {
        std::uint8_t* row = data + static_cast<std::ptrdiff_t>(top + j) * stride;
        // Both bytes are saved before either is masked, so that one byte
        // column holding left and right is saved unmasked twice.
        edgeBytes[j] = row[left / 8];
        edgeBytes[n + j] = row[right / 8];
        row[left / 8] &= leftMask;
        row[right / 8] &= rightMask;
    }
}

void CABitmap::restoreRowEdges(const BoxRect& area, const std::uint8_t* edgeBytes) {
    const std::int32_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    if (bottom < top) return;
    const std::int32_t n = bottom - top + 1;
    for (std::int32_t j = 0; j < n; ++j) {
        std::uint8_t* row = data + static_cast<std::ptrdiff_t>(top + j) * stride;
        row[left / 8] = edgeBytes[j];
        row[right / 8] = edgeBytes[n + j];
    }
}

// Parent links become component numbers in one increasing pass: a label's
// parent is smaller, so it already holds its number.
std::int32_t numberComponents(std::uint16_t* labelTable, std::int32_t provisionalCount) {
    std::uint16_t n = 0;
    for (std::int32_t k = 1; k <= provisionalCount; ++k) {
        if (labelTable[k] == 0) {
            labelTable[k] = ++n;
        } else {
            labelTable[k] = labelTable[labelTable[k]];
        }
    }
    return n;
}

std::int32_t CABitmap::labelBand(const BoxRect& area, std::int32_t& resumeRow,
                                 const BandBuffers& buffers, BandCounts& counts) {
    const std::int32_t left = area.left, right = area.right, bottom = area.bottom;
    std::uint16_t* const labelRows = buffers.labelRows;
    std::uint8_t* const rowCopies = buffers.rowCopies;
    const std::int16_t* const rowInkFlags = buffers.rowInkFlags;
    const std::uint16_t labelBudget = buffers.labelBudget;
    maskRowEdges(area, buffers.edgeBytes);

    // A lower row starts at most (right - left + 2) / 2 runs: stop before a
    // row could overrun the budget.
    const auto stopThreshold = static_cast<std::uint16_t>(
        labelBudget - static_cast<std::uint16_t>((right - left + 2) / 2));
    const std::int32_t startRow = resumeRow;
    const std::int32_t firstByte = left / 8;
    const std::int32_t byteCount = right / 8 - firstByte + 1;
    const std::ptrdiff_t labelRowSize = 8 * (static_cast<std::ptrdiff_t>(stride) + 1);

    RowScan scan{labelRows + labelRowSize,
                 labelRows,
                 buffers.labelTable,
                 buffers.provisionalBoxes,
                 8 * firstByte,
                 startRow,
                 0,
                 0};
    RowCopies copies{rowCopies, rowCopies + stride + 1, kNothing, kNothing, data, stride, firstByte,
                     byteCount};

    std::int32_t result = 0;
    for (std::int32_t i = startRow; i <= bottom + 1; ++i) {
        std::swap(scan.up, scan.lo);
        if (scan.labelCount > stopThreshold) {
            // Close what is still open in row i - 1 by examining it against a
            // white row, as the step at bottom + 1 does; this creates no label.
            resumeRow = i - 1;
            result = 1;
            if (rowInkFlags[i - 1] != 0) {
                copies.prepare(i - 1, kZeroRow);
                scan.row = i;
                scan.scanRow(copies.upper, copies.lower, byteCount);
            }
            break;
        }
        if (rowInkFlags[i - 1] == 0 && rowInkFlags[i] == 0) continue;
        copies.prepare(i == startRow ? kZeroRow : i - 1, i > bottom ? kZeroRow : i);
        scan.row = i;
        scan.scanRow(copies.upper, copies.lower, byteCount);
    }

    counts.provisionalCount = static_cast<std::int32_t>(scan.labelCount);
    counts.componentCount = numberComponents(buffers.labelTable, counts.provisionalCount);
    restoreRowEdges(area, buffers.edgeBytes);
    return result;
}

}  // namespace tmw
