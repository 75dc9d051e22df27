/*
 * Splits a scanned page into picture and non-picture blocks by combining gray and colour samples
 * with the page's 1-bit result. segmentPage drives it: it fixes the block grid, measures the paper
 * for the page and then for tiles of it, and slides a ring of bit-packed rows down the page to
 * learn where ink is near and where it is solid. Those two maps feed per-block counters, and the
 * counters give each block a verdict. Verdicts are then cleaned into areas, areas become merged
 * rectangles, and dark blocks inside the rectangles join last. The order matters, since each stage
 * reads what the one before it left in the shared Segmentation or in the counters.
 */
#include "clean/mrc_segment.h"

#include <algorithm>
#include <cstdlib>

namespace tmw::mrc {

namespace {

// The comparison is done in 64 bits and narrowed only after both bounds are applied, so a value
// beyond 32 bits ends at a bound instead of wrapping. Needs low <= high.
std::int32_t clampInt(std::int64_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(value, low), high));
}

// A row of the 1-bit result as 64-bit words, pixel x at bit 63 - x % 64
// of word x / 64; the bits beyond the width 0 whatever the row holds.
void packRow(const std::uint8_t* bits, std::int32_t width, std::uint64_t* words) {
    const std::int32_t bytes = (width + 7) / 8;
    const std::int32_t count = (width + 63) / 64;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint64_t word = 0;
        for (std::int32_t k = 0; k < 8; ++k) {
            const std::int32_t at = 8 * i + k;
            // Past the row's last byte zeros are shifted in rather than memory read, which also
            // moves the real bytes up to the top of the word. At width 70 the row has 9 bytes:
            // word 1 takes byte 8 into its top eight bits and seven zero bytes below.
            word = (word << 8) | (at < bytes ? bits[at] : 0u);
        }
        words[i] = word;
    }
    // Clears the padding bits in the row's last byte. At width 70 the shift is 58, which keeps the
    // six top bits for pixels 64 to 69. A full last word is skipped because a shift by 64 is
    // undefined.
    if (width % 64 != 0) {
        words[count - 1] &= ~std::uint64_t{0} << (64 - width % 64);
    }
}

// The row grown by `radius` along itself (a pixel is set when any pixel
// within the radius is) and shrunk (set when every pixel within it is,
// the pixels beyond the page's edges counting as set).
void spreadRow(const std::uint64_t* row, std::int32_t words, std::int32_t width, std::int32_t radius,
               std::uint64_t* grown, std::uint64_t* shrunk) {
    const std::uint64_t ones = ~std::uint64_t{0};
    // Marks the bits of the last word that lie right of the page: at width 70, ones >> 6 covers
    // all but the six top bits. With a full last word this must be 0, since a shift by 0 would
    // mark the whole word.
    const std::uint64_t beyond = width % 64 == 0 ? 0 : ones >> (width % 64);
    // Reads a word with the page's surroundings filled in: set for shrinking, clear for growing.
    // Without the set padding, pixels close to the left and right edges could never count as deep
    // in ink.
    auto word = [&](std::int32_t i, bool pad) -> std::uint64_t {
        if (i < 0 || i >= words) {
            return pad ? ones : 0;
        }
        return i == words - 1 && pad ? row[i] | beyond : row[i];
    };
    for (std::int32_t i = 0; i < words; ++i) {
        std::uint64_t any = row[i];
        std::uint64_t all = word(i, true);
        // Each distance borrows bits from one neighbouring word at most, so the radius must stay
        // below 64; 64 - d is then a valid shift too. segmentPage clamps it to 60. Growing can
        // also set bits right of the page in the last word, so readers of the result must stop at
        // the width.
        for (std::int32_t d = 1; d <= radius; ++d) {
            // The pixels d to the right (x + d) and d to the left (x - d).
            any |= (word(i, false) << d) | (word(i + 1, false) >> (64 - d));
            any |= (word(i, false) >> d) | (word(i - 1, false) << (64 - d));
            all &= (word(i, true) << d) | (word(i + 1, true) >> (64 - d));
            all &= (word(i, true) >> d) | (word(i - 1, true) << (64 - d));
        }
        grown[i] = any;
        shrunk[i] = all;
    }
}

// The set bits of a word, by halving sums (no instruction of any one
// processor needed).
std::int32_t popcount(std::uint64_t v) {
    // The sums widen from pairs to nibbles to bytes, so a byte of eight set bits goes 2,2,2,2,
    // then 4,4, then 8. The multiplication adds the eight byte sums into the top byte, and their
    // largest total, 64, fits there.
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::int32_t>((v * 0x0101010101010101u) >> 56);
}

// The set bits of pixels from .. to - 1 of a row of words.
std::int32_t bitsIn(const std::uint64_t* words, std::int32_t from, std::int32_t to) {
    std::int32_t count = 0;
    // Takes the range one word at a time. From 60 to 70 it counts four bits at the bottom of word
    // 0, then six at the top of word 1. An empty range gives 0, which countRow relies on for a
    // block one pixel wide.
    while (from < to) {
        const std::int32_t word = from >> 6;
        const std::int32_t end = std::min(to, (word + 1) * 64);
        const std::int32_t bits = end - from;
        // Pixels from .. end - 1 sit at bits 63 - from % 64 down to 64 - bits - from % 64.
        const std::uint64_t mask = (bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << bits) - 1))
                                   << (64 - (from & 63) - bits);
        count += popcount(words[word] & mask);
        from = end;
    }
    return count;
}

// Words back to the MSB-first bytes of a 1-bit row.
void unpackWords(const std::uint64_t* words, std::int32_t bytes, std::uint8_t* out) {
    for (std::int32_t at = 0; at < bytes; ++at) {
        // Byte 0 of each word is its top byte, so the shift runs 56, 48, down to 0. Shifting keeps
        // the byte order the same on any processor.
        out[at] = static_cast<std::uint8_t>(words[at / 8] >> (56 - 8 * (at % 8)));
    }
}

// 8-connected areas of set cells of a block map, each as its list of cells
// in the order a row-by-row flood reaches them.
std::vector<std::vector<std::int32_t>> blockAreas(const std::vector<std::uint8_t>& blocks, std::int32_t columns,
                                                  std::int32_t rows) {
    std::vector<std::vector<std::int32_t>> areas;
    std::vector<std::uint8_t> seen(blocks.size(), 0);
    for (std::int32_t start = 0; start < columns * rows; ++start) {
        if (!blocks[start] || seen[start]) {
            continue;
        }
        std::vector<std::int32_t> cells{start};
        // A cell is marked when it is queued, not when it is visited, so that several neighbours
        // reaching it cannot list it twice.
        seen[start] = 1;
        // The list doubles as the flood's queue and grows while it is walked. The walk uses an
        // index because push_back may move the storage and would invalidate an iterator.
        for (std::size_t next = 0; next < cells.size(); ++next) {
            const std::int32_t cx = cells[next] % columns;
            const std::int32_t cy = cells[next] / columns;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = cx + dx;
                    const std::int32_t ny = cy + dy;
                    // The column is checked apart from the cell index; otherwise the last cell of
                    // one row would count as a neighbour of the first cell of the next.
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) {
                        continue;
                    }
                    const std::int32_t cell = ny * columns + nx;
                    if (blocks[cell] && !seen[cell]) {
                        seen[cell] = 1;
                        cells.push_back(cell);
                    }
                }
            }
        }
        areas.push_back(std::move(cells));
    }
    return areas;
}

// A 3x3 dilation (grow) or erosion of a block map; outside the page counts
// as set for the erosion, so that areas at the page's edge keep their edge.
std::vector<std::uint8_t> morph(const std::vector<std::uint8_t>& blocks, std::int32_t columns, std::int32_t rows,
                                bool grow) {
    std::vector<std::uint8_t> out(blocks.size(), 0);
    for (std::int32_t y = 0; y < rows; ++y) {
        for (std::int32_t x = 0; x < columns; ++x) {
            bool any = false;
            bool all = true;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = x + dx;
                    const std::int32_t ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows) {
                        // Skipping a neighbour outside the page leaves both flags alone, which
                        // makes it clear for the dilation and set for the erosion. The centre cell
                        // is part of the window, so a dilation never loses a set block and an
                        // erosion never adds one.
                        continue;
                    }
                    const bool set = blocks[ny * columns + nx] != 0;
                    any = any || set;
                    all = all && set;
                }
            }
            out[y * columns + x] = static_cast<std::uint8_t>(grow ? any : all);
        }
    }
    return out;
}

}  // namespace

// Block sides are a twelfth of the resolution, rounded: 300 dpi gives 306 / 12 = 25 pixels. The
// floor of 4 also keeps the later divisions by a block side away from zero. Columns and rows round
// up, so the last ones may be partial: a width of 2560 gives 103 columns, the last 10 pixels wide.
BlockGrid blockGridFor(std::int32_t width, std::int32_t height, std::int32_t xDpi, std::int32_t yDpi) {
    BlockGrid grid;
    grid.blockWidth = std::max(4, (xDpi + 6) / 12);
    grid.blockHeight = std::max(4, (yDpi + 6) / 12);
    grid.columns = (width + grid.blockWidth - 1) / grid.blockWidth;
    grid.rows = (height + grid.blockHeight - 1) / grid.blockHeight;
    return grid;
}

Paper measurePaper(const PageView& page, const SegmentTuning& tuning) {
    // One pass: the levels of the white and of the black pixels of the
    // 1-bit result, and the white ones' chroma summed by level.
    std::int64_t white[256] = {};
    std::int64_t black[256] = {};
    std::int64_t redMinusGreenAt[256] = {};
    std::int64_t blueMinusGreenAt[256] = {};
    std::int64_t sampled = 0;
    std::int64_t inked = 0;
    for (std::int32_t y = 0; y < page.height; y += 4) {
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        const std::uint8_t* rgb = page.rgb ? page.rgb + static_cast<std::ptrdiff_t>(y) * page.rgbStride : nullptr;
        for (std::int32_t x = 0; x < page.width; x += 2) {
            const std::uint8_t g = gray[x];
            if (((mono[x >> 3] >> (7 - (x & 7))) & 1) != 0) {
                ++black[g];
                ++inked;
                // Black pixels stay out of the white histogram and the chroma sums, so that ink
                // cannot tint the measured paper.
                continue;
            }
            ++white[g];
            ++sampled;
            if (rgb != nullptr) {
                redMinusGreenAt[g] += rgb[3 * x] - rgb[3 * x + 1];
                blueMinusGreenAt[g] += rgb[3 * x + 2] - rgb[3 * x + 1];
            }
        }
    }
    // The mode over a window of five levels, so that a noisy paper gives
    // its middle rather than one lucky level.
    std::int32_t level = -1;
    std::int64_t best = 0;
    // Near 255 the window is cut short, so level 255 sums only 253 to 255. With the strict
    // comparison below, the darkest of equally good levels wins, and level stays -1 when no white
    // sample falls in any window.
    for (std::int32_t g = 128; g < 256; ++g) {
        std::int64_t sum = 0;
        for (std::int32_t d = -2; d <= 2; ++d) {
            if (g + d >= 0 && g + d < 256) {
                sum += white[g + d];
            }
        }
        if (sum > best) {
            best = sum;
            level = g;
        }
    }
    Paper paper;
    // The peak must hold an eighth of the white samples: 1000 of 8000. Below that the paper keeps
    // its default gray of 255.
    if (level >= 0 && best * 8 >= sampled) {
        paper.gray = level;
    }
    // The darkest twentieth of the black pixels.
    std::int32_t ink = 0;
    std::int64_t below = 0;
    // Stops at the level where the running count reaches a twentieth of the black samples. With
    // 1000 of them, 30 at level 10 and 40 at level 11, 30 * 20 is short of 1000 and 70 * 20 is
    // not, so ink is 11. A page without black samples stops at 0.
    while (ink < 255 && (below + black[ink]) * 20 < inked) {
        below += black[ink];
        ++ink;
    }
    // With paper at 240 and ink at 40 the limit is 40 + 50 = 90, and the deep limit below is 40 +
    // 25 = 65. The minimum steps take over when ink and paper lie close together, and 255 caps
    // both.
    paper.inkLimit = std::min(255, ink + std::max(32, (paper.gray - ink) / 4));
    paper.deepInkLimit = std::min(255, ink + std::max(20, (paper.gray - ink) / 8));
    // Without colour samples or a clear paper peak the chroma differences stay 0, so the paper is
    // taken as neutral.
    if (page.rgb == nullptr || level < 0 || best * 8 < sampled) {
        return paper;
    }
    // The divisor of the means. It cannot be 0 while paperTolerance is at least 2, because the
    // chosen level had a white sample within two levels of it.
    std::int64_t count = 0;
    std::int64_t redMinusGreen = 0;
    std::int64_t blueMinusGreen = 0;
    for (std::int32_t g = std::max(0, level - tuning.paperTolerance); g <= std::min(255, level + tuning.paperTolerance);
         ++g) {
        count += white[g];
        redMinusGreen += redMinusGreenAt[g];
        blueMinusGreen += blueMinusGreenAt[g];
    }
    // Integer means rounded half away from zero, the same on every machine.
    auto mean = [count](std::int64_t sum) {
        // Integer division truncates toward zero, so negative sums are negated first to round like
        // positive ones: -7 over 2 becomes -((7 + 1) / 2) = -4, as 7 over 2 becomes 4.
        return static_cast<std::int32_t>(sum >= 0 ? (sum + count / 2) / count : -((-sum + count / 2) / count));
    };
    paper.redMinusGreen = mean(redMinusGreen);
    paper.blueMinusGreen = mean(blueMinusGreen);
    return paper;
}

std::vector<std::uint8_t> measureLocalPaper(const PageView& page, const Paper& paper, const BlockGrid& grid,
                                            const SegmentTuning& tuning) {
    // Tiles of twelve blocks each way, about an inch.
    const std::int32_t tileColumns = (grid.columns + 11) / 12;
    const std::int32_t tileRows = (grid.rows + 11) / 12;
    std::vector<std::int32_t> histograms(static_cast<std::size_t>(tileColumns) * tileRows * 256, 0);
    for (std::int32_t y = 0; y < page.height; y += 4) {
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        // Two divisions lead from pixel row to block row to tile row: with blocks 25 high, row 310
        // is in block row 12 and so in tile row 1. The lookup at the end of this method must
        // divide the same way.
        std::int32_t* row = histograms.data() + static_cast<std::size_t>(y / grid.blockHeight / 12) * tileColumns * 256;
        for (std::int32_t x = 0; x < page.width; x += 2) {
            if (((mono[x >> 3] >> (7 - (x & 7))) & 1) == 0) {
                ++row[static_cast<std::size_t>(x / grid.blockWidth / 12) * 256 + gray[x]];
            }
        }
    }
    // Tiles start at the page's level, so a tile without white samples or without a narrow peak
    // needs no further handling.
    std::vector<std::uint8_t> tilePaper(static_cast<std::size_t>(tileColumns) * tileRows,
                                        static_cast<std::uint8_t>(paper.gray));
    for (std::size_t tile = 0; tile < tilePaper.size(); ++tile) {
        const std::int32_t* histogram = histograms.data() + tile * 256;
        std::int64_t samples = 0;
        for (std::int32_t g = 0; g < 256; ++g) {
            samples += histogram[g];
        }
        // The mode over nine levels, near the page's paper, where it is a
        // narrow peak: paper under uneven light (which drifts a few levels
        // across an inch); a photograph's tones spread wide and keep the
        // page's level.
        std::int32_t level = -1;
        std::int64_t best = 0;
        // The search stops at 4 and 251 so that g - 4 and g + 4 stay inside the tile's 256
        // counters; next to them lie the counters of the neighbouring tile. With paper at 255 and
        // a reach of 48 it covers 207 to 251.
        for (std::int32_t g = std::max(4, paper.gray - tuning.localPaperReach);
             g <= std::min(251, paper.gray + tuning.localPaperReach); ++g) {
            std::int64_t sum = 0;
            for (std::int32_t d = -4; d <= 4; ++d) {
                sum += histogram[g + d];
            }
            if (sum > best) {
                best = sum;
                level = g;
            }
        }
        if (level >= 0 && samples > 0 && best * 3 >= samples) {
            tilePaper[tile] = static_cast<std::uint8_t>(level);
        }
    }
    // Spreads the tile levels over the block grid, so that countRow can index the paper by block
    // column alone.
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(grid.columns) * grid.rows);
    for (std::int32_t r = 0; r < grid.rows; ++r) {
        for (std::int32_t c = 0; c < grid.columns; ++c) {
            blocks[static_cast<std::size_t>(r) * grid.columns + c] =
                tilePaper[static_cast<std::size_t>(r / 12) * tileColumns + c / 12];
        }
    }
    return blocks;
}

void countRow(const PageView& page, std::int32_t y, const std::uint64_t* row, const std::uint64_t* rowChanges,
              const std::uint64_t* changesAbove, const std::uint64_t* changesBelow, const std::uint8_t* nearBits,
              const std::uint8_t* deepBits, const Paper& paper, const std::uint8_t* paperOfBlock,
              const SegmentTuning& tuning, const BlockGrid& grid, BlockCounts* blockRow) {
    const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
    const std::uint8_t* rgb = page.rgb ? page.rgb + static_cast<std::ptrdiff_t>(y) * page.rgbStride : nullptr;
    // Changes from the rows above and below, within the block's rows: with
    // every other row counted, every pair of rows is seen once.
    const bool fromAbove = changesAbove != nullptr && y % grid.blockHeight != 0;
    // A pair of rows that straddles two blocks is left out for both. With blocks 25 high, row 24
    // is compared with row 23 but not with row 25.
    const bool toBelow = changesBelow != nullptr && (y + 1) % grid.blockHeight != 0;
    for (std::int32_t left = 0; left < page.width; left += grid.blockWidth) {
        BlockCounts& block = blockRow[left / grid.blockWidth];
        const std::int32_t paperGray = paperOfBlock[left / grid.blockWidth];
        const std::int32_t right = std::min(page.width, left + grid.blockWidth);
        block.changePixels += right - left;
        // Starts one pixel in, since the change at the block's first pixel belongs to the border
        // with its left neighbour. This also skips pixel 0 of the page, whose bit in rowChanges is
        // a comparison with nothing.
        block.rowChanges += bitsIn(rowChanges, left + 1, right);
        if (fromAbove) {
            block.columnPixels += right - left;
            block.columnChanges += bitsIn(changesAbove, left, right);
        }
        if (toBelow) {
            block.columnPixels += right - left;
            block.columnChanges += bitsIn(changesBelow, left, right);
        }
        // Every other pixel of the row is classified.
        for (std::int32_t x = left + (left & 1); x < right; x += 2) {
            // Sampling stays on even page columns: a block starting at 25 begins at 26. A block
            // one pixel wide at an odd column therefore gets no samples at all.
            ++block.pixels;
            const std::int32_t black = static_cast<std::int32_t>((row[x >> 6] >> (63 - (x & 63))) & 1);
            block.inked += black;
            // Counted before the ink window is looked at, so a white pixel beside ink can be a
            // mid-tone though it gives no evidence. Both bounds are strict: with paper at 240 and
            // a tolerance of 28, gray 212 is still paper.
            block.midtones += black == 0 && gray[x] > paper.inkLimit && gray[x] < paperGray - tuning.paperTolerance;
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
            if ((nearBits[x >> 3] & bit) != 0) {
                if ((deepBits[x >> 3] & bit) != 0) {
                    // The whole window is black here, so the pixel is compared with the stricter
                    // deep limit. Colour is tested only when the gray level looks like ink, which
                    // catches dark saturated areas.
                    bool picture = gray[x] > paper.deepInkLimit;
                    if (!picture && rgb != nullptr) {
                        const std::int32_t high = std::max({rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
                        const std::int32_t low = std::min({rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
                        picture = high - low > tuning.inkChroma;
                    }
                    block.evidence += picture ? 1 : 0;
                }
                // Ends the pixel whether or not it was deep. Pixels between the two maps are the
                // blurred rims of strokes, and the paper test below would take their gray for a
                // picture.
                continue;
            }
            bool paperLike = std::abs(gray[x] - paperGray) <= tuning.paperTolerance;
            // A gray level close to the paper's is not enough: a pale tint can match it, so the
            // chroma distance from the measured paper must be small as well.
            if (paperLike && rgb != nullptr) {
                const std::int32_t redMinusGreen = rgb[3 * x] - rgb[3 * x + 1];
                const std::int32_t blueMinusGreen = rgb[3 * x + 2] - rgb[3 * x + 1];
                paperLike =
                    std::abs(redMinusGreen - paper.redMinusGreen) + std::abs(blueMinusGreen - paper.blueMinusGreen) <=
                    tuning.chromaTolerance;
            }
            block.evidence += paperLike ? 0 : 1;
        }
    }
}

bool isPictureBlock(const BlockCounts& counts, std::int32_t xDpi, std::int32_t yDpi, const SegmentTuning& tuning) {
    // A partial block may have no classified pixels. Without this exit the test below would read 0
    // >= 0 and call it a picture.
    if (counts.pixels == 0) {
        return false;
    }
    if (static_cast<std::int64_t>(counts.evidence) * 3 >= counts.pixels ||
        static_cast<std::int64_t>(counts.midtones) * 5 >= static_cast<std::int64_t>(counts.pixels) * 2) {
        return true;
    }
    // Changes along rows: each row of the block crosses blockWidth / xDpi
    // inches, so a block of halftone dots has about
    // changesPerInch * pixels / xDpi changes; the same along columns.
    const std::int64_t rowNeed = static_cast<std::int64_t>(tuning.halftoneChangesPerInch) * counts.changePixels / xDpi;
    const std::int64_t columnNeed =
        static_cast<std::int64_t>(tuning.halftoneChangesPerInch) * counts.columnPixels / yDpi;
    // Both shares must be strictly above a twentieth, so of 100 pixels at least 6 have to be black
    // and 6 white.
    const bool mixed = static_cast<std::int64_t>(counts.inked) * 20 > counts.pixels &&
                       static_cast<std::int64_t>(counts.pixels - counts.inked) * 20 > counts.pixels;
    return mixed && counts.rowChanges >= rowNeed && counts.columnChanges >= columnNeed;
}

void pictureAreas(std::vector<std::uint8_t>& blocks, const BlockGrid& grid, std::int32_t xDpi, std::int32_t yDpi) {
    std::vector<std::uint8_t> candidates(blocks.size(), 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Solid ink takes part in the closing and so can link picture blocks; whether it may stay
        // is settled by the share tests further down.
        candidates[i] = static_cast<std::uint8_t>(blocks[i] != kNotPicture);
    }
    // Dilation followed by erosion fills small gaps without moving the outer edge. Two set blocks
    // in a row with one or two clear ones between them come out joined.
    std::vector<std::uint8_t> closed =
        morph(morph(candidates, grid.columns, grid.rows, true), grid.columns, grid.rows, false);
    // Sizes in blocks: a third of an inch each way, a ninth of a square inch.
    const std::int64_t minWidth = std::max<std::int64_t>(2, static_cast<std::int64_t>(xDpi) / 3 / grid.blockWidth);
    const std::int64_t minHeight = std::max<std::int64_t>(2, static_cast<std::int64_t>(yDpi) / 3 / grid.blockHeight);
    // At 300 dpi with blocks of 25 by 25 this is 10000 / 625 = 16 blocks, and the least width and
    // height are 100 / 25 = 4 blocks. The lower bounds keep coarse grids from accepting single
    // blocks.
    const std::int64_t minCells =
        std::max<std::int64_t>(4, static_cast<std::int64_t>(xDpi) * yDpi / 9 /
                                      (static_cast<std::int64_t>(grid.blockWidth) * grid.blockHeight));
    std::vector<std::uint8_t> kept(blocks.size(), 0);
    for (const std::vector<std::int32_t>& area : blockAreas(closed, grid.columns, grid.rows)) {
        std::int32_t left = grid.columns;
        std::int32_t right = -1;
        std::int32_t top = grid.rows;
        std::int32_t bottom = -1;
        std::int64_t pictureCells = 0;
        std::int64_t darkCells = 0;
        for (std::int32_t cell : area) {
            left = std::min(left, cell % grid.columns);
            right = std::max(right, cell % grid.columns);
            top = std::min(top, cell / grid.columns);
            bottom = std::max(bottom, cell / grid.columns);
            // Reads the original verdicts rather than the closed map. Blocks that the closing
            // added count towards the area's size but towards neither kind, so they weigh against
            // it.
            pictureCells += blocks[cell] == kPicture ? 1 : 0;
            darkCells += blocks[cell] == kSolidInk ? 1 : 0;
        }
        const std::int64_t cells = static_cast<std::int64_t>(area.size());
        // An area that fills the page's grid along an axis is as large as
        // the page allows along it.
        const bool wideEnough = right - left + 1 >= std::min<std::int64_t>(minWidth, grid.columns);
        const bool tallEnough = bottom - top + 1 >= std::min<std::int64_t>(minHeight, grid.rows);
        const bool largeEnough =
            cells >= std::min<std::int64_t>(minCells, static_cast<std::int64_t>(grid.columns) * grid.rows);
        // For an area of 20 blocks with 8 of solid ink, the first share asks for 6 picture blocks
        // out of the other 12 and the second for 7 out of 20, so 7 are needed.
        if (wideEnough && tallEnough && largeEnough && pictureCells * 2 >= cells - darkCells &&
            pictureCells * 3 >= cells) {
            for (std::int32_t cell : area) {
                kept[cell] = 1;
            }
        }
    }
    // Replaces the three-valued verdicts by 0 and 1, so kSolidInk is gone from here on. The extra
    // ring can make separate areas touch, which is why pictureBoxes looks for areas afresh.
    blocks = morph(kept, grid.columns, grid.rows, true);
}

std::vector<Rect> pictureBoxes(const std::vector<std::uint8_t>& blocks, const BlockGrid& grid, std::int32_t width,
                               std::int32_t height) {
    std::vector<Rect> boxes;
    for (const std::vector<std::int32_t>& area : blockAreas(blocks, grid.columns, grid.rows)) {
        // Starts inside out so that the first cell sets all four sides; an area holds at least the
        // cell its flood began with. The sides are inclusive block indices until the conversion
        // below.
        Rect box{grid.columns, grid.rows, -1, -1};
        for (std::int32_t cell : area) {
            box.left = std::min(box.left, cell % grid.columns);
            box.right = std::max(box.right, cell % grid.columns);
            box.top = std::min(box.top, cell / grid.columns);
            box.bottom = std::max(box.bottom, cell / grid.columns);
        }
        // Adding 1 before scaling makes the far sides exclusive: columns 3 to 5 of width 25 become
        // pixels 75 to 150. The page's size caps them where the last block is partial.
        boxes.push_back(Rect{
            .left = box.left * grid.blockWidth,
            .top = box.top * grid.blockHeight,
            .right = std::min(width, (box.right + 1) * grid.blockWidth),
            .bottom = std::min(height, (box.bottom + 1) * grid.blockHeight),
        });
    }
    // Areas that do not touch may still have crossing bounds, as when one lies in the bend of an
    // L-shaped other.
    mergeOverlaps(boxes);
    return boxes;
}

void mergeOverlaps(std::vector<Rect>& boxes) {
    bool merged = true;
    // The search restarts after each merge, because the larger rectangle may now reach one that
    // was already passed. It ends since each merge removes a rectangle.
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                const Rect& a = boxes[i];
                const Rect& b = boxes[j];
                // Far sides are exclusive, so rectangles that merely share an edge, one ending at
                // 150 and the next starting there, stay apart.
                if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
                    boxes[i] = Rect{.left = std::min(a.left, b.left),
                                    .top = std::min(a.top, b.top),
                                    .right = std::max(a.right, b.right),
                                    .bottom = std::max(a.bottom, b.bottom)};
                    // The union is stored before this, as a and b refer into the vector and b is
                    // no longer usable once its element is erased. Setting merged then leaves both
                    // loops before either reference is read again.
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Rect& a, const Rect& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
}

void joinDarkBlocks(std::vector<std::uint8_t>& blocks, const std::vector<BlockCounts>& counts, const BlockGrid& grid,
                    const std::vector<Rect>& boxes) {
    for (const Rect& box : boxes) {
        // Expects boxes aligned to the block grid and inside the page, as pictureBoxes makes them.
        // The start of each block is compared with the exclusive far side, so a partial last block
        // is still visited.
        for (std::int32_t row = box.top / grid.blockHeight; row * grid.blockHeight < box.bottom; ++row) {
            for (std::int32_t column = box.left / grid.blockWidth; column * grid.blockWidth < box.right; ++column) {
                const std::size_t cell = static_cast<std::size_t>(row) * grid.columns + column;
                if (static_cast<std::int64_t>(counts[cell].inked) * 2 >= counts[cell].pixels) {
                    blocks[cell] = 1;
                }
            }
        }
    }
}

Segmentation segmentPage(const PageView& page, const SegmentTuning& tuning) {
    Segmentation result;
    result.grid = blockGridFor(page.width, page.height, page.xDpi, page.yDpi);
    result.paper = measurePaper(page, tuning);
    result.blockPaper = measureLocalPaper(page, result.paper, result.grid, tuning);
    // The radius is 3 pixels at 300 dpi. The lower bound of 1 guarantees that the rows directly
    // above and below are in the ring for the change maps; the upper one keeps the shifts in
    // spreadRow valid.
    const std::int32_t radius = clampInt(std::max(page.xDpi, page.yDpi) / tuning.inkRadiusPerInch, 1, 60);
    result.inkRadius = radius;
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    const BlockGrid& grid = result.grid;

    std::vector<BlockCounts> counts(static_cast<std::size_t>(grid.columns) * grid.rows);
    result.nearStride = (width + 7) / 8;
    result.nearInk.assign(static_cast<std::size_t>(result.nearStride) * height, 0);
    // Rows as 64-bit words, grown (near ink) and shrunk (deep in ink) along
    // the row by the radius, in a ring of the rows the window spans.
    const std::int32_t words = (width + 63) / 64;
    // The window covers the row itself and radius rows on either side. Any span consecutive rows
    // have different remainders modulo span, so they never share a slot.
    const std::int32_t span = 2 * radius + 1;
    std::vector<std::uint64_t> grown(static_cast<std::size_t>(span) * words);
    std::vector<std::uint64_t> shrunk(static_cast<std::size_t>(span) * words);
    std::vector<std::uint64_t> packed(static_cast<std::size_t>(span) * words);
    std::vector<std::uint64_t> rowChanges(words);
    std::vector<std::uint64_t> changesAbove(words);
    std::vector<std::uint64_t> changesBelow(words);
    std::vector<std::uint64_t> nearWords(words);
    std::vector<std::uint64_t> deepWords(words);
    std::vector<std::uint8_t> deepBits(result.nearStride);
    auto loadRow = [&](std::int32_t row) {
        // Loading row y + radius overwrites row y - radius - 1, which has just left the window.
        // Rows must therefore be loaded in ascending order, one for each step of y.
        const std::size_t slot = static_cast<std::size_t>(row % span) * words;
        packRow(page.mono + static_cast<std::ptrdiff_t>(row) * page.monoStride, width, packed.data() + slot);
        spreadRow(packed.data() + slot, words, width, radius, grown.data() + slot, shrunk.data() + slot);
    };
    // Fills the ring up to the row before the one that the first step loads. With radius 3 these
    // are rows 0 to 2, and y = 0 adds row 3.
    for (std::int32_t row = 0; row < std::min(radius, height); ++row) {
        loadRow(row);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        if (y + radius < height) {
            loadRow(y + radius);
        }
        // Rows outside the page are left out of the window, so they neither add ink nor stop a
        // pixel from being deep, just as spreadRow treats the sides.
        const std::int32_t first = std::max(0, y - radius);
        const std::int32_t last = std::min(height - 1, y + radius);
        for (std::int32_t i = 0; i < words; ++i) {
            std::uint64_t any = 0;
            std::uint64_t all = ~std::uint64_t{0};
            // The rows were already spread sideways, so combining them down the window gives the
            // full square: any ink for near, nothing but ink for deep.
            for (std::int32_t row = first; row <= last; ++row) {
                const std::size_t slot = static_cast<std::size_t>(row % span) * words;
                any |= grown[slot + i];
                all &= shrunk[slot + i];
            }
            nearWords[i] = any;
            deepWords[i] = all;
        }
        std::uint8_t* nearRow = result.nearInk.data() + static_cast<std::size_t>(y) * result.nearStride;
        unpackWords(nearWords.data(), result.nearStride, nearRow);
        // Odd rows leave only after their near-ink bits are written, because nearInk covers every
        // row of the page while the counters use even rows.
        if (y % 2 != 0) {
            continue;
        }
        // Every other row is counted.
        unpackWords(deepWords.data(), result.nearStride, deepBits.data());
        // The row's own changes (pixel x against x - 1) and those against
        // the rows above and below, all within the ring.
        auto packedRow = [&](std::int32_t r) { return packed.data() + static_cast<std::size_t>(r % span) * words; };
        const std::uint64_t* row = packedRow(y);
        for (std::int32_t i = 0; i < words; ++i) {
            // Carries the last pixel of the previous word to the top bit, so that the comparison
            // with the left neighbour runs on across word borders.
            const std::uint64_t previous = i > 0 ? row[i - 1] << 63 : 0;
            rowChanges[i] = row[i] ^ ((row[i] >> 1) | previous);
            if (y > 0) {
                changesAbove[i] = row[i] ^ packedRow(y - 1)[i];
            }
            if (y + 1 < height) {
                changesBelow[i] = row[i] ^ packedRow(y + 1)[i];
            }
        }
        countRow(page, y, row, rowChanges.data(), y > 0 ? changesAbove.data() : nullptr,
                 y + 1 < height ? changesBelow.data() : nullptr, nearRow, deepBits.data(), result.paper,
                 result.blockPaper.data() + static_cast<std::size_t>(y / grid.blockHeight) * grid.columns, tuning, grid,
                 counts.data() + static_cast<std::ptrdiff_t>(y / grid.blockHeight) * grid.columns);
    }

    result.pictureBlocks.assign(counts.size(), kNotPicture);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (isPictureBlock(counts[i], page.xDpi, page.yDpi, tuning)) {
            result.pictureBlocks[i] = kPicture;
        } else if (static_cast<std::int64_t>(counts[i].inked) * 16 >=
                   static_cast<std::int64_t>(counts[i].pixels) * 15) {
            result.pictureBlocks[i] = kSolidInk;
        }
    }
    // pictureAreas needs the solid ink verdicts, and pictureBoxes needs the finished areas.
    // joinDarkBlocks comes last as it works inside the boxes; the blocks it sets lie within them,
    // so the boxes remain valid bounds.
    pictureAreas(result.pictureBlocks, grid, page.xDpi, page.yDpi);
    result.boxes = pictureBoxes(result.pictureBlocks, grid, width, height);
    joinDarkBlocks(result.pictureBlocks, counts, grid, result.boxes);
    return result;
}

}  // namespace tmw::mrc
