// The fast form of the labeling scan kernel: the same provisional labels,
// label table, counts and band ends as the plain kernel, from runs of black
// pixels instead of nibble actions.
//
// A row step works on the two rows as 64-bit words: bit masks of the runs'
// first and last pixels, the runs' columns listed from them, so that blank
// stretches cost little and a run costs the same at any length. The per-run
// work has no branch on the pixels but rare ones (a label more than a link
// from its root, two classes to join): on noise, anything else would be a
// guess at every run. What the plain kernel's result depends on:
// - New labels. The plain kernel decides once per lower run, at the unit
//   (pair or whole nibble) holding the run's first pixel, whether the run
//   takes the label of an upper pixel or a new label; it looks no further
//   than the next unit, so a run that meets the upper row only further
//   right still gets a new label, joined later. newLabelRule reproduces
//   that decision from the run's nibble, the upper pixel left of the run and
//   the next nibble, so labels are created in the same order and number.
// - The label table. The plain kernel's joins make the classes of labels
//   exactly the 8-connected components of the band, each class rooted at
//   its smallest label. Here each lower run joins the class of the first
//   upper run it touches, and neighbouring upper runs that one lower run
//   touches are joined (the larger root linked to the smaller), which gives
//   the same classes and roots, hence the same component numbers.
// - The boxes. Each run widens its class's box when it is seen, so the union
//   of the boxes of a component is its bounding box in the band, as with the
//   plain kernel (whose single provisional boxes are widened lazily and can
//   differ).
// The two rows of a step are kept in the label rows, which the caller sizes
// for this kernel (fastLabelRowsSize).
#include "bitmap/label_kernel_fast.h"

#include <array>
#include <cstring>
#include <utility>

#include "bitmap/label_tables.h"
#include "common/simd.h"

#if defined(TMW_HAVE_SSE2)
#include <emmintrin.h>
#endif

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
TMW_ALWAYS_INLINE void loadRowWords(std::uint64_t* words, const std::uint8_t* bytes,
                                    std::int32_t byteCount, std::int32_t wordCount) {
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
TMW_ALWAYS_INLINE unsigned nibbleAt(const std::uint64_t* words, std::int32_t n) {
    return static_cast<unsigned>(words[n >> 4] >> (60 - 4 * (n & 15))) & 0xFu;
}

// Bit counts without the processor's own instructions (the baseline x86-64
// has neither a population count nor a leading-zero count).
struct PortableBits {
    static TMW_ALWAYS_INLINE std::uint32_t count(std::uint64_t v) {
#if defined(__GNUC__) && !(defined(__x86_64__) || defined(_M_X64))
        return static_cast<std::uint32_t>(__builtin_popcountll(v));
#else
        v = v - ((v >> 1) & 0x5555555555555555ull);
        v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
#endif
    }
    // Leading zeros of a nonzero value.
    static TMW_ALWAYS_INLINE std::uint32_t leadingZeros(std::uint64_t v) {
#if defined(__GNUC__)
        return static_cast<std::uint32_t>(__builtin_clzll(v));
#else
        std::uint32_t n = 0;
        while ((v & 0x8000000000000000ull) == 0) {
            v <<= 1;
            ++n;
        }
        return n;
#endif
    }
};

#if defined(TMW_HAVE_AVX2)
// The same through POPCNT and LZCNT (or the older bit scan where a function
// is compiled for POPCNT alone); used only inside functions compiled for
// them.
struct X86Bits {
    static TMW_ALWAYS_INLINE std::uint32_t count(std::uint64_t v) {
        return static_cast<std::uint32_t>(__builtin_popcountll(v));
    }
    static TMW_ALWAYS_INLINE std::uint32_t leadingZeros(std::uint64_t v) {
        return static_cast<std::uint32_t>(__builtin_clzll(v));
    }
};
#endif

constexpr std::uint64_t kTopBit = 0x8000000000000000ull;

// One examined row in the forms a row step reads: its pixels as words
// (loadRowWords), the first and the last pixel of each run as bit masks
// with the number of runs that start (end) in the words before each word,
// and its runs as first and last column with their labels, left to right.
// Every word array has wordCount + 1 entries, the last all zero, and the
// end masks one more before the first, all zero; the run list has one more
// entry than runs, beyond every column with label 0.
struct EndWord {
    std::uint64_t bits;
    std::uint32_t before;  // runs that end in the words before
    std::uint32_t unused;
};

// A run's columns, label and whether it takes a new label side by side: the
// run pass reads them together, and one pointer per row leaves registers for
// the rest. The columns sit where a box keeps minX and maxX (BoxWidening).
struct RunEntry {
    std::uint16_t first;
    std::uint16_t isNew;  // 1 when the run gets a new label (markNewLabels)
    std::uint16_t last;
    std::uint16_t label;
};
static_assert(sizeof(RunEntry) == sizeof(ProvisionalBox), "a run entry reads as a box");

// While a band is scanned its boxes are held as {minX, minY, ~maxX, ~maxY}
// (the bitwise complement orders the other way), so that widening a box by
// a run is one lane-wise minimum of four 16-bit lanes: minY stays, ~maxY
// becomes ~y, as rows come in increasing order. finishBoxes turns them
// back. With SSE2 the box of a run is made from its entry in a vector
// register and the box never passes through the integer registers, which
// the run pass needs for its lookups.
#if defined(TMW_HAVE_SSE2)
struct BoxWidening {
    __m128i columnLanes;  // first and last of an entry
    __m128i complementLast;
    __m128i offsets;  // {column0, y, ~column0 + 1, ~y}: ~(column0 + last) = ~column0 + 1 + ~last

    static TMW_ALWAYS_INLINE BoxWidening forRow(std::int32_t column0, std::int16_t y) {
        BoxWidening w;
        w.columnLanes = _mm_setr_epi16(-1, 0, -1, 0, 0, 0, 0, 0);
        w.complementLast = _mm_setr_epi16(0, 0, -1, 0, 0, 0, 0, 0);
        w.offsets = _mm_setr_epi16(static_cast<std::int16_t>(column0), y,
                                   static_cast<std::int16_t>(~column0 + 1),
                                   static_cast<std::int16_t>(~y), 0, 0, 0, 0);
        return w;
    }
    using Box = __m128i;
    // The held box of the run's pixels alone.
    TMW_ALWAYS_INLINE Box runBox(const RunEntry& run) const {
        const __m128i columns =
            _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&run)), columnLanes);
        return _mm_add_epi16(_mm_xor_si128(columns, complementLast), offsets);
    }
    static TMW_ALWAYS_INLINE void set(ProvisionalBox& box, Box value) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&box), value);
    }
    static TMW_ALWAYS_INLINE void widen(ProvisionalBox& box, Box value) {
        auto* const held = reinterpret_cast<__m128i*>(&box);
        _mm_storel_epi64(held, _mm_min_epi16(_mm_loadl_epi64(held), value));
    }
};
#else
struct BoxWidening {
    std::int32_t column0;
    std::int16_t y;

    static TMW_ALWAYS_INLINE BoxWidening forRow(std::int32_t column0, std::int16_t y) {
        return BoxWidening{column0, y};
    }
    using Box = ProvisionalBox;
    TMW_ALWAYS_INLINE Box runBox(const RunEntry& run) const {
        Box box;
        box.minX = static_cast<std::int16_t>(column0 + run.first);
        box.minY = y;
        box.maxX = static_cast<std::int16_t>(~(column0 + run.last));
        box.maxY = static_cast<std::int16_t>(~y);
        return box;
    }
    static TMW_ALWAYS_INLINE void set(ProvisionalBox& box, Box value) { box = value; }
    static TMW_ALWAYS_INLINE void widen(ProvisionalBox& box, Box value) {
        box.minX = value.minX < box.minX ? value.minX : box.minX;
        box.maxX = value.maxX < box.maxX ? value.maxX : box.maxX;
        box.maxY = value.maxY;
    }
};
#endif

// The boxes of labels 1 .. count back from the held form.
void finishBoxes(ProvisionalBox* boxes, std::uint32_t count) {
    for (std::uint32_t label = 1; label <= count; ++label) {
        boxes[label].maxX = static_cast<std::int16_t>(~boxes[label].maxX);
        boxes[label].maxY = static_cast<std::int16_t>(~boxes[label].maxY);
    }
}

struct RowRuns {
    std::uint64_t* words;
    std::uint64_t* starts;
    EndWord* ends;
    RunEntry* runs;
    std::int32_t count;
};

// Bit masks of the first and last pixel of each run of `row.words`, their
// counts before each word, and the run list's columns.
template <class Bits>
TMW_ALWAYS_INLINE void findRuns(RowRuns& row, std::int32_t wordCount) {
    std::uint64_t leftWord = 0;
    std::uint32_t startCount = 0, endCount = 0;
    std::int32_t firstCount = 0, lastCount = 0;
    for (std::int32_t w = 0; w < wordCount; ++w) {
        const std::uint64_t bits = row.words[w];
        row.ends[w].before = endCount;
        if (bits == 0) {
            // Blank stretches (most of a text page) cost one test a word.
            row.starts[w] = 0;
            row.ends[w].bits = 0;
            leftWord = 0;
            continue;
        }
        const std::uint64_t leftBlack = bits >> 1 | leftWord << 63;
        const std::uint64_t rightBlack = bits << 1 | row.words[w + 1] >> 63;
        const std::uint64_t starts = bits & ~leftBlack;
        const std::uint64_t ends = bits & ~rightBlack;
        leftWord = bits;
        row.starts[w] = starts;
        row.ends[w].bits = ends;
        startCount += Bits::count(starts);
        endCount += Bits::count(ends);
        // Four starts and four ends per pass, written whether or not a set
        // bit is left (the lists have room); the counts say which are real.
        // A set bit is cleared by its column, and `| 1` keeps the
        // leading-zero count defined once none is left. Starts and ends in
        // one loop: their numbers in a word differ by one at most, so the
        // loop's end is guessed wrong once a word, not twice.
        const auto base = static_cast<std::uint16_t>(64 * w);
        std::uint64_t m = starts;
        std::uint64_t n = ends;
        RunEntry* firstOut = row.runs + firstCount;
        RunEntry* lastOut = row.runs + lastCount;
        while ((m | n) != 0) {
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t z = Bits::leadingZeros(m | 1);
                firstOut[k].first = static_cast<std::uint16_t>(base + z);
                firstOut[k].isNew = 0;
                m &= ~(kTopBit >> z);
                const std::uint32_t e = Bits::leadingZeros(n | 1);
                lastOut[k].last = static_cast<std::uint16_t>(base + e);
                n &= ~(kTopBit >> e);
            }
            firstOut += 4;
            lastOut += 4;
        }
        firstCount = static_cast<std::int32_t>(startCount);
        lastCount = static_cast<std::int32_t>(endCount);
    }
    row.starts[wordCount] = 0;
    row.ends[wordCount].bits = 0;
    row.ends[wordCount].before = endCount;
    row.count = static_cast<std::int32_t>(startCount);
    row.runs[row.count].first = 0xFFFF;  // a run beyond every column
}

// Runs of a row that end before `column` (-1 .. 64 x wordCount); the blank
// mask before the first (ends[-1]) answers column -1 without a test.
template <class Bits>
TMW_ALWAYS_INLINE std::uint32_t endsBefore(const EndWord* ends, std::int32_t column) {
    const auto c = static_cast<std::uint32_t>(column + 64);
    const EndWord& word = ends[static_cast<std::int32_t>(c >> 6) - 1];
    return word.before + Bits::count(word.bits & ~(~0ull >> (c & 63)));
}

struct BandScan {
    std::uint16_t* parent;
    ProvisionalBox* boxes;
    std::int32_t firstColumn;
    std::uint32_t labelCount;

    // The root of m's class, halving the path on the way (every link still
    // points to a smaller label), so that chains of merged classes stay
    // short whatever the order of the merges. A label is mostly a root
    // still: the loop's test is a good guess.
    TMW_ALWAYS_INLINE std::uint16_t root(std::uint16_t m) {
        while (parent[m] != 0) {
            const std::uint16_t up = parent[m];
            if (parent[up] != 0) parent[m] = parent[up];
            m = up;
        }
        return m;
    }
    // Joins the classes of two different roots: the larger is linked to the
    // smaller.
    TMW_ALWAYS_INLINE void join(std::uint16_t r, std::uint16_t k) {
        if (k < r)
            parent[r] = k;
        else
            parent[k] = r;
    }
    // Whether the plain kernel gives the lower run starting at x a new label;
    // the rows in loadRowWords' layout.
    static TMW_ALWAYS_INLINE bool startsNewLabel(const std::uint64_t* upper,
                                                 const std::uint64_t* lower, std::int32_t x) {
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

    // Sets isNew in the entry of every lower run that gets a new label
    // (findRuns cleared them). A run whose first pixel has an upper pixel
    // above it, above left or above right takes that pixel's label (the
    // plain kernel takes the label of an upper pixel it touches at its first
    // unit); for the others the rule decides.
    template <class Bits>
    static TMW_ALWAYS_INLINE void markNewLabels(const RowRuns& upper, RowRuns& lower,
                                                std::int32_t wordCount) {
        std::uint64_t leftWord = 0;
        std::uint32_t startsBefore = 0;  // runs that start in the words before
        for (std::int32_t w = 0; w < wordCount; ++w) {
            const std::uint64_t bits = upper.words[w];
            const std::uint64_t starts = lower.starts[w];
            if (starts == 0) {
                leftWord = bits;
                continue;
            }
            const std::uint64_t near =
                bits | bits >> 1 | leftWord << 63 | bits << 1 | upper.words[w + 1] >> 63;
            leftWord = bits;
            std::uint64_t candidates = starts & ~near;
            while (candidates != 0) {
                const std::uint32_t z = Bits::leadingZeros(candidates);
                candidates &= ~(kTopBit >> z);
                const std::uint32_t run = startsBefore + Bits::count(starts & ~(~0ull >> z));
                lower.runs[run].isNew =
                    startsNewLabel(upper.words, lower.words, 64 * w + static_cast<std::int32_t>(z));
            }
            startsBefore += Bits::count(starts);
        }
    }

    // Labels the lower runs and widens their boxes: each takes the root of
    // the first upper run it touches, or a new label. No branch depends on
    // the pixels but the rare one of a label more than a link from its root:
    // on noise anything else would be a guess at every run.
    template <class Bits>
    TMW_ALWAYS_INLINE void runPass(const RowRuns& upper, const RowRuns& lower, std::int32_t row) {
        const auto y = static_cast<std::int16_t>(row);
        const RunEntry* const upperRuns = upper.runs;
        const EndWord* const upperEnds = upper.ends;
        RunEntry* const lowerRuns = lower.runs;
        const std::int32_t count = lower.count;
        const BoxWidening widening = BoxWidening::forRow(firstColumn, y);
        std::uint32_t labels = labelCount;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t la = lowerRuns[i].first;
            const std::int32_t lb = lowerRuns[i].last;
            // The first upper run that ends at or after la - 1; the run
            // touches it if it starts at or before lb + 1.
            const auto touchedFirst =
                static_cast<std::int32_t>(endsBefore<Bits>(upperEnds, la - 1));
            const RunEntry& touched = upperRuns[touchedFirst];
            const std::uint32_t touches = 0u - static_cast<std::uint32_t>(touched.first <= lb + 1);
            const std::uint32_t isNew = lowerRuns[i].isNew;
            const BoxWidening::Box runBox = widening.runBox(lowerRuns[i]);
            const std::uint32_t k0 = root(touched.label);
            // A run that takes no new label writes label 0's entries, which
            // nothing reads.
            const std::uint32_t newMask = 0u - isNew;
            const std::uint32_t created0 = (labels + 1) & newMask;
            labels += isNew;
            parent[created0] = static_cast<std::uint16_t>(k0 & touches & newMask);
            BoxWidening::set(boxes[created0], runBox);
            const std::uint32_t r = created0 ^ ((k0 ^ created0) & touches);
            BoxWidening::widen(boxes[r], runBox);
            lowerRuns[i].label = static_cast<std::uint16_t>(r);
        }
        labelCount = labels;
    }

    // Joins the classes of every two neighbouring upper runs that one lower
    // run touches both of: those whose gap (the white upper columns between
    // them) is black all through in the lower row. Found for all gaps at
    // once: x marks the white upper columns, the seeds the columns white in
    // both rows; adding the seeds to x carries out of each gap (towards its
    // left end, into the last column of the upper run before it) exactly
    // when the gap holds a seed. The carry runs from the last word to the
    // first; the blank word past the row is all seeds, so the last upper run
    // is never joined to one beyond it.
    template <class Bits>
    TMW_ALWAYS_INLINE void joinBridgedRuns(const RowRuns& upper, const RowRuns& lower,
                                           std::int32_t wordCount) {
        const RunEntry* const upperRuns = upper.runs;
        std::uint64_t carry = 1;
        for (std::int32_t w = wordCount - 1; w >= 0; --w) {
            const std::uint64_t ends = upper.ends[w].bits;
            const std::uint64_t x = ~upper.words[w];
            const std::uint64_t seeds = x & ~lower.words[w];
            const std::uint64_t partial = x + seeds;
            const std::uint64_t sum = partial + carry;
            carry =
                static_cast<std::uint64_t>(partial < x) | static_cast<std::uint64_t>(sum < partial);
            std::uint64_t bridged = ends & ~sum;
            while (bridged != 0) {
                const std::uint32_t z = Bits::leadingZeros(bridged);
                bridged &= ~(kTopBit >> z);
                // The upper run ending at column 64 w + z, and the next.
                const std::uint32_t j = upper.ends[w].before + Bits::count(ends & ~(~0ull >> z));
                const std::uint16_t a = root(upperRuns[j].label);
                const std::uint16_t b = root(upperRuns[j + 1].label);
                if (a != b) join(a, b);
            }
        }
    }

    // One row step: the lower row `row` under `upper` (a blank row when the
    // row above was not examined). Every lower run takes the root of the
    // class of the first upper run it touches, or a new label when the plain
    // kernel makes one (linked at once to that root when it touches one);
    // the classes of the upper runs a lower run touches are joined apart
    // (joinBridgedRuns). The classes, their roots and the union of each
    // class's boxes do not depend on the order of the joins.
    template <class Bits>
    TMW_ALWAYS_INLINE void step(const RowRuns& upper, RowRuns& lower, std::int32_t wordCount,
                                std::int32_t row) {
        findRuns<Bits>(lower, wordCount);
        markNewLabels<Bits>(upper, lower, wordCount);
        runPass<Bits>(upper, lower, row);
        lower.runs[lower.count].label = 0;
        joinBridgedRuns<Bits>(upper, lower, wordCount);
    }
};

template <class Bits>
TMW_ALWAYS_INLINE std::int32_t labelBandRuns(CABitmap& bitmap, const BoxRect& area,
                                             std::int32_t& resumeRow, const BandBuffers& buffers,
                                             BandCounts& counts) {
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
    const std::int32_t wordCount = (byteCount + 7) / 8;

    // The two rows of a step and a blank row, laid out in the label rows
    // (fastLabelRowsSize).
    const std::size_t listSize = fastRunListSize(bitmap.stride);
    const std::size_t wordsSize = fastWordArraySize(bitmap.stride);
    auto* const runsAt = reinterpret_cast<RunEntry*>(
        (reinterpret_cast<std::uintptr_t>(labelRows) + 7) & ~std::uintptr_t{7});
    auto* const wordsAt = reinterpret_cast<std::uint64_t*>(runsAt + 2 * listSize + 1);
    RowRuns rows[2];
    for (int k = 0; k < 2; ++k) {
        rows[k].words = wordsAt + (4 * k) * wordsSize;
        rows[k].starts = wordsAt + (4 * k + 1) * wordsSize;
        rows[k].ends = reinterpret_cast<EndWord*>(wordsAt + (4 * k + 2) * wordsSize) + 1;
        rows[k].ends[-1] = EndWord{};
        rows[k].runs = runsAt + k * listSize;
        rows[k].count = 0;
    }
    // The blank row: every array all zero, its one run beyond every column
    // with label 0.
    RowRuns blank{};
    blank.words = blank.starts = wordsAt + 8 * wordsSize;
    blank.ends = reinterpret_cast<EndWord*>(wordsAt + 9 * wordsSize) + 1;
    std::memset(blank.words, 0, 3 * wordsSize * sizeof(std::uint64_t));
    blank.runs = runsAt + 2 * listSize;
    blank.runs[0].first = 0xFFFF;
    blank.runs[0].isNew = 0;
    blank.runs[0].last = 0xFFFF;
    blank.runs[0].label = 0;
    RowRuns* upperRow = &rows[0];
    RowRuns* lowerRow = &rows[1];
    std::int32_t runsRow = startRow - 2;  // the row whose runs upperRow holds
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
        // The previous step's lower row is this step's upper row when that
        // step examined row i - 1; otherwise row i - 1 is blank (or above
        // the band).
        const bool upperKnown = runsRow == i - 1 && i != startRow;
        loadRowWords(lowerRow->words, firstBytes + static_cast<std::ptrdiff_t>(i) * bitmap.stride,
                     byteCount, wordCount);
        scan.step<Bits>(upperKnown ? *upperRow : blank, *lowerRow, wordCount, i);
        std::swap(upperRow, lowerRow);
        runsRow = i;
    }

    finishBoxes(scan.boxes, scan.labelCount);
    counts.provisionalCount = static_cast<std::int32_t>(scan.labelCount);
    counts.componentCount = numberComponents(buffers.labelTable, counts.provisionalCount);
    bitmap.restoreRowEdges(area, buffers.edgeBytes);
    return result;
}

}  // namespace

std::int32_t labelBandFast(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                           const BandBuffers& buffers, BandCounts& counts) {
    return labelBandRuns<PortableBits>(bitmap, area, resumeRow, buffers, counts);
}

#if defined(TMW_HAVE_AVX2)
TMW_TARGET_POPCOUNT std::int32_t labelBandFastPopcount(CABitmap& bitmap, const BoxRect& area,
                                                       std::int32_t& resumeRow,
                                                       const BandBuffers& buffers,
                                                       BandCounts& counts) {
    return labelBandRuns<X86Bits>(bitmap, area, resumeRow, buffers, counts);
}

TMW_TARGET_BIT_COUNTS std::int32_t labelBandFastBitCounts(CABitmap& bitmap, const BoxRect& area,
                                                          std::int32_t& resumeRow,
                                                          const BandBuffers& buffers,
                                                          BandCounts& counts) {
    return labelBandRuns<X86Bits>(bitmap, area, resumeRow, buffers, counts);
}
#endif

namespace {
#if defined(TMW_HAVE_AVX2)
// The AVX2 level, the two bit counts and BMI1 and BMI2 (every processor of
// the level has them; GCC can ask for LZCNT by name, clang only for the
// others).
bool processorHasPopcount() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
}

bool processorHasBitCounts() {
    if (!kernelLevelAvailable(KernelLevel::avx2)) return false;
    __builtin_cpu_init();
    const bool bits = __builtin_cpu_supports("popcnt") != 0 && __builtin_cpu_supports("bmi") != 0 &&
                      __builtin_cpu_supports("bmi2") != 0;
#if defined(__clang__)
    return bits;
#else
    return bits && __builtin_cpu_supports("lzcnt") != 0;
#endif
}
#endif

std::int32_t labelBandPlain(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                            const BandBuffers& buffers, BandCounts& counts) {
    return bitmap.labelBand(area, resumeRow, buffers, counts);
}
}  // namespace

LabelBandFunction labelBandFunction(LabelKernel kernel) {
    switch (kernel) {
        case LabelKernel::plain: return labelBandPlain;
        case LabelKernel::fast: return labelBandFast;
        case LabelKernel::fastPopcount:
#if defined(TMW_HAVE_AVX2)
            return processorHasPopcount() ? labelBandFastPopcount : nullptr;
#else
            return nullptr;
#endif
        case LabelKernel::fastBitCounts:
#if defined(TMW_HAVE_AVX2)
            return processorHasBitCounts() ? labelBandFastBitCounts : nullptr;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace tmw
