// The fast form of the labeling scan kernel: the same provisional labels,
// label table, counts and band ends as the plain kernel, from runs of black
// pixels instead of nibble actions.
//
// A row step walks the runs of the upper and the lower row, found a 64-bit
// word at a time with bit scans, so blank stretches cost nothing and a run
// costs the same at any length. What the plain kernel's result depends on:
// - New labels. The plain kernel decides once per lower run, at the unit
//   (pair or whole nibble) holding the run's first pixel, whether the run
//   takes the label of an upper pixel or a new label; it looks no further
//   than the next unit, so a run that meets the upper row only further
//   right still gets a new label, joined later. newLabelRule reproduces
//   that decision from the run's nibble, the upper pixel left of the run and
//   the next nibble, so labels are created in the same order and number.
// - The label table. The plain kernel's joins make the classes of labels
//   exactly the 8-connected components of the band, each class rooted at
//   its smallest label. Here each lower run joins the class of every upper
//   run it touches (the larger root linked to the smaller) and keeps the
//   root it ends with as its own label, which gives the same classes and
//   roots, hence the same component numbers.
// - The boxes. Each run widens its root's box when it is seen, so the union
//   of the boxes of a component is its bounding box in the band, as with the
//   plain kernel (whose single provisional boxes are widened lazily and can
//   differ).
// The runs of the two rows of a step, with their labels, are kept in the
// label rows, which the caller sizes for this kernel (fastLabelRowsSize).
#include "bitmap/label_kernel_fast.h"

#include <array>
#include <cstring>
#include <utility>

#include "bitmap/label_tables.h"

namespace tmw {

namespace {

// What the plain kernel does at the first pixel of a lower run, by the
// pixel's place q in its nibble (0..3), the nibble index 16 * upper + lower
// and the upper pixel left of the nibble (read only for q = 0):
constexpr std::uint8_t kTakesUpperLabel = 0;
constexpr std::uint8_t kNewLabel = 1;
constexpr std::uint8_t kNewUnlessNextNibbleJoins = 2;  // the next nibble's look-ahead decides

constexpr std::uint8_t newLabelRule(unsigned q, unsigned index, unsigned upperLeft) {
    const unsigned code = caseTable[index];
    if (code >= 16) {
        // Whole-nibble codes: 21 (0000 / 1111) starts its run at the first
        // column, with startLabel when nothing is above and left of it; 22
        // (0000 / 0111) at the second column with startLabel. All others take
        // upper labels.
        if (code == 21 && q == 0)
            return upperLeft != 0 ? kTakesUpperLabel : kNewUnlessNextNibbleJoins;
        if (code == 22 && q == 1) return kNewUnlessNextNibbleJoins;
        return kTakesUpperLabel;
    }
    const bool firstPair = q < 2;
    const unsigned pair = firstPair ? code : pairTable[index];
    // Upper pixel just left of the pair: from outside the nibble for the
    // first pair, the nibble's second upper pixel for the second.
    const unsigned upperLeftOfPair = firstPair ? upperLeft : (index >> 6) & 1;
    // startLabel: the next unit is the second pair for the first pair, else
    // the next nibble.
    const std::uint8_t startLabel =
        firstPair ? (lookAheadColumns[pairTable[index]] == 0 ? kNewLabel : kTakesUpperLabel)
                  : kNewUnlessNextNibbleJoins;
    switch (pair) {
        case 2: return startLabel;  // LR alone: the run starts at the right column
        case 8: return upperLeftOfPair != 0 ? kTakesUpperLabel : kNewLabel;
        case 10: return upperLeftOfPair != 0 ? kTakesUpperLabel : startLabel;
        default: return kTakesUpperLabel;
    }
}

constexpr std::array<std::uint8_t, 4 * 256 * 2> makeNewLabelRules() {
    std::array<std::uint8_t, 4 * 256 * 2> table{};
    for (unsigned q = 0; q < 4; ++q)
        for (unsigned index = 0; index < 256; ++index)
            for (unsigned upperLeft = 0; upperLeft < 2; ++upperLeft)
                table[(q * 256 + index) * 2 + upperLeft] = newLabelRule(q, index, upperLeft);
    return table;
}

constexpr std::array<std::uint8_t, 4 * 256 * 2> newLabelRules = makeNewLabelRules();

// newLabelRules' third case, decided by the next nibble's index: whether
// its look-ahead names no upper column, so that the run takes a new label.
constexpr std::array<std::uint8_t, 256> makeNewWithoutLookAhead() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index)
        table[index] = lookAheadColumns[caseTable[index]] == 0 ? 1 : 0;
    return table;
}

constexpr std::array<std::uint8_t, 256> newWithoutLookAhead = makeNewWithoutLookAhead();

// The examined bytes of one row as 64-bit words, the first examined pixel
// in the top bit of word 0, bytes past the examined ones 0, and one more
// all-zero word after the last, so that looking one nibble or one word
// further never leaves the row.
void loadRowWords(std::uint64_t* words, const std::uint8_t* bytes, std::int32_t byteCount,
                  std::int32_t wordCount) {
    for (std::int32_t w = 0; w < wordCount; ++w) {
        const std::int32_t first = 8 * w;
        std::uint64_t value = 0;
        if (first + 8 <= byteCount) {
            std::uint8_t raw[8];
            std::memcpy(raw, bytes + first, 8);
            for (int k = 0; k < 8; ++k) value = value << 8 | raw[k];
        } else {
            for (std::int32_t k = 0; k < 8; ++k)
                value = value << 8 | (first + k < byteCount ? bytes[first + k] : 0u);
        }
        words[w] = value;
    }
    words[wordCount] = 0;
}

// Nibble n of a row (pixels 4n .. 4n + 3, the first in bit 3).
inline unsigned nibbleAt(const std::uint64_t* words, std::int32_t n) {
    return static_cast<unsigned>(words[n >> 4] >> (60 - 4 * (n & 15))) & 0xFu;
}

inline int leadingZeros(std::uint64_t value) {
#if defined(__GNUC__)
    return __builtin_clzll(value);
#else
    int n = 0;
    while ((value & 0x8000000000000000ull) == 0) {
        value <<= 1;
        ++n;
    }
    return n;
#endif
}

// The runs of black pixels of a row, left to right, as first and last
// column relative to the first examined column.
struct RunCursor {
    const std::uint64_t* words;  // loadRowWords' layout
    std::int32_t wordCount;
    std::int32_t wordIndex;
    std::uint64_t bits;  // pixels of the current word not yet reported

    RunCursor(const std::uint64_t* w, std::int32_t count)
        : words(w), wordCount(count), wordIndex(0), bits(w[0]) {}

    bool next(std::int32_t& first, std::int32_t& last) {
        while (bits == 0) {
            if (++wordIndex >= wordCount) return false;
            bits = words[wordIndex];
        }
        const int start = leadingZeros(bits);
        first = 64 * wordIndex + start;
        std::uint64_t white = ~bits & (~0ull >> start);
        while (white == 0) {
            // The run goes on into the next word; the zero word after the
            // last ends it.
            bits = words[++wordIndex];
            white = ~bits;
        }
        const int end = leadingZeros(white);
        last = 64 * wordIndex + end - 1;
        bits &= ~0ull >> end;
        return true;
    }
};

// The runs of one row: first and last column relative to the first
// examined column, and the label their pixels carry, in three arrays of
// 4 x byteCount + 1 entries each.
struct RunList {
    std::uint16_t* first;
    std::uint16_t* last;
    std::uint16_t* label;
};

struct BandScan {
    std::uint16_t* parent;
    ProvisionalBox* boxes;
    std::int32_t firstColumn;
    std::uint32_t labelCount;

    // The root of m's class, halving the path on the way (every link still
    // points to a smaller label), so that chains of merged classes stay
    // short whatever the order of the merges.
    std::uint16_t root(std::uint16_t m) {
        while (parent[m] != 0) {
            const std::uint16_t up = parent[m];
            if (parent[up] != 0) parent[m] = parent[up];
            m = up;
        }
        return m;
    }
    // Whether the plain kernel gives the lower run starting at x a new label;
    // the rows in loadRowWords' layout.
    static bool startsNewLabel(const std::uint64_t* upper, const std::uint64_t* lower,
                               std::int32_t x) {
        const std::int32_t n = x >> 2;
        const unsigned index = nibbleAt(upper, n) << 4 | nibbleAt(lower, n);
        const unsigned upperLeft =
            x > 0 ? static_cast<unsigned>(upper[(x - 1) >> 6] >> (63 - ((x - 1) & 63))) & 1u : 0u;
        const std::uint8_t rule = newLabelRules[((x & 3) * 256 + index) * 2 + upperLeft];
        // The next nibble: the low one of the same byte after a high one,
        // the high one of the next byte after a low one.
        const unsigned next = nibbleAt(upper, n + 1) << 4 | nibbleAt(lower, n + 1);
        return rule == kNewUnlessNextNibbleJoins ? newWithoutLookAhead[next] != 0
                                                 : rule == kNewLabel;
    }

    // One row step: lower row `row` under the upper row, whose runs and
    // their labels the previous step left in `upperRuns` (none for a blank
    // upper row). The lower row's runs and labels go to `lowerRuns`; returns
    // their number.
    std::int32_t step(const std::uint64_t* upper, const std::uint64_t* lower,
                      std::int32_t wordCount, std::int32_t row, const RunList& upperRuns,
                      std::int32_t upperCount, const RunList& lowerRuns) {
        RunCursor lowerCursor(lower, wordCount);
        // A last upper run beyond every column ends both walks below
        // without a count test (the lists have room for it).
        upperRuns.first[upperCount] = 0xFFFF;
        upperRuns.last[upperCount] = 0xFFFF;
        std::int32_t u = 0;
        std::int32_t count = 0;
        std::int32_t la = 0, lb = 0;
        const auto y = static_cast<std::int16_t>(row);
        while (lowerCursor.next(la, lb)) {
            while (upperRuns.last[u] < la - 1) ++u;
            const auto minX = static_cast<std::int16_t>(firstColumn + la);
            const auto maxX = static_cast<std::int16_t>(firstColumn + lb);
            // r: the root of the run's class so far (0: none yet).
            std::uint16_t r = 0;
            // An upper run over columns la - 1 .. la + 1 always gives the
            // run its label (the plain kernel takes the label of an upper
            // pixel it touches at its first unit); otherwise the rule
            // decides.
            const bool touchesAtStart = upperRuns.first[u] <= la + 1;
            if (!touchesAtStart && startsNewLabel(upper, lower, la)) {
                r = static_cast<std::uint16_t>(++labelCount);
                boxes[r] = ProvisionalBox{minX, y, maxX, y};
                parent[r] = 0;
            }
            // Upper runs touching columns la - 1 .. lb + 1; one that reaches
            // past lb may touch the next lower run too. Classes meet at
            // their roots, the larger root linked to the smaller.
            for (; upperRuns.first[u] <= lb + 1; ++u) {
                const std::uint16_t k = root(upperRuns.label[u]);
                if (r == 0) {
                    r = k;
                } else {
                    // Without a branch on the order: linking a root to
                    // itself writes the 0 it already holds.
                    const std::uint16_t low = k < r ? k : r;
                    const std::uint16_t high = k < r ? r : k;
                    parent[high] = high == low ? 0 : low;
                    r = low;
                }
                if (upperRuns.last[u] > lb) break;
            }
            ProvisionalBox& box = boxes[r];
            box.minX = box.minX < minX ? box.minX : minX;
            box.maxX = box.maxX > maxX ? box.maxX : maxX;
            box.maxY = y;  // rows come in increasing order
            lowerRuns.first[count] = static_cast<std::uint16_t>(la);
            lowerRuns.last[count] = static_cast<std::uint16_t>(lb);
            lowerRuns.label[count] = r;
            ++count;
        }
        return count;
    }
};

}  // namespace

std::int32_t labelBandFast(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                           const BandBuffers& buffers, BandCounts& counts) {
    const std::int32_t left = area.left, right = area.right, bottom = area.bottom;
    std::uint16_t* const labelRows = buffers.labelRows;
    const std::int16_t* const rowInkFlags = buffers.rowInkFlags;
    const std::uint16_t labelBudget = buffers.labelBudget;
    bitmap.maskRowEdges(area, buffers.edgeBytes);

    // The plain kernel's early stop, checked before every row step.
    const auto stopThreshold = static_cast<std::uint16_t>(
        labelBudget - static_cast<std::uint16_t>((right - left + 2) / 2));
    const std::int32_t startRow = resumeRow;
    const std::int32_t firstByte = left / 8;
    const std::int32_t byteCount = right / 8 - firstByte + 1;
    // The runs of the two rows of a step. A row of 8 x byteCount columns
    // holds at most 4 x byteCount runs; both lists live in the label rows
    // (fastLabelRowsSize).
    const std::ptrdiff_t listSize = 4 * static_cast<std::ptrdiff_t>(byteCount) + 1;
    RunList upperRuns{labelRows, labelRows + listSize, labelRows + 2 * listSize};
    RunList lowerRuns{labelRows + 3 * listSize, labelRows + 4 * listSize, labelRows + 5 * listSize};
    std::int32_t upperCount = 0;
    std::int32_t runsRow = startRow - 2;  // the row whose runs upperRuns holds after a swap
    // The words of the two rows and of a blank row, after the lists, on an
    // 8-byte boundary.
    const std::int32_t wordCount = (byteCount + 7) / 8;
    auto* wordsAt = reinterpret_cast<std::uint64_t*>(
        (reinterpret_cast<std::uintptr_t>(labelRows + 6 * listSize) + 7) & ~std::uintptr_t{7});
    std::uint64_t* upperWords = wordsAt;
    std::uint64_t* lowerWords = wordsAt + (wordCount + 1);
    std::uint64_t* const blankWords = wordsAt + 2 * (wordCount + 1);
    std::memset(blankWords, 0, (static_cast<std::size_t>(wordCount) + 1) * sizeof(std::uint64_t));
    const std::uint8_t* const firstBytes = bitmap.data + firstByte;

    BandScan scan{buffers.labelTable, buffers.provisionalBoxes, 8 * firstByte, 0};
    std::int32_t result = 0;
    for (std::int32_t i = startRow; i <= bottom + 1; ++i) {
        if (scan.labelCount > stopThreshold) {
            // Row i - 1 is the last of the band; its runs' boxes are already
            // complete.
            resumeRow = i - 1;
            result = 1;
            break;
        }
        if (i > bottom || rowInkFlags[i] == 0) continue;  // a blank lower row creates nothing
        // The previous step's lower runs are this step's upper runs when that
        // step examined row i - 1; otherwise row i - 1 is blank (or above
        // the band).
        const bool upperKnown = runsRow == i - 1 && i != startRow;
        loadRowWords(lowerWords, firstBytes + static_cast<std::ptrdiff_t>(i) * bitmap.stride,
                     byteCount, wordCount);
        const std::int32_t count =
            scan.step(upperKnown ? upperWords : blankWords, lowerWords, wordCount, i, upperRuns,
                      upperKnown ? upperCount : 0, lowerRuns);
        std::swap(upperRuns, lowerRuns);
        std::swap(upperWords, lowerWords);
        upperCount = count;
        runsRow = i;
    }

    counts.provisionalCount = static_cast<std::int32_t>(scan.labelCount);
    counts.componentCount = numberComponents(buffers.labelTable, counts.provisionalCount);
    bitmap.restoreRowEdges(area, buffers.edgeBytes);
    return result;
}

}  // namespace tmw
