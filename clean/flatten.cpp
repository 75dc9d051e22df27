#include "clean/flatten.h"

#include "clean/components.h"
#include "clean/morphology.h"
#include "clean/reduce.h"
#include "clean/wide.h"

namespace tmwclean {
namespace {

// The level at or above which `permille` thousandths of the counted cells lie
// (255 when none is counted).
std::int32_t levelAtShare(const std::uint32_t* histogram, std::uint64_t total, std::int32_t permille) {
    if (total == 0) return 255;
    const std::uint64_t wanted = total * static_cast<std::uint64_t>(permille) / 1000;
    std::uint64_t seen = 0;
    for (std::int32_t level = 255; level > 0; --level) {
        seen += histogram[level];
        if (seen > wanted) return level;
    }
    return 0;
}

// Marks the coarse cells of `picture` that lie in pictures: square cells of
// `cellSize` reduced pixels (two coarse cells) where under two in five
// pixels reach the paper envelope, grouped, each group of at least 4 x 4
// cells that fills at least half its bounding box widened to that box and
// by one cell all round.
bool markPictures(const GrayPlane& reduced, const GrayPlane& envelope, std::int32_t coarseWidth,
                  std::int32_t coarseHeight, GrayPlane* picture) {
    const std::int32_t cellSize = 2 * kCoarseFactor;
    const std::int32_t cellsWide = (reduced.width + cellSize - 1) / cellSize;
    const std::int32_t cellsHigh = (reduced.height + cellSize - 1) / cellSize;
    Plane<std::uint8_t> sparse;
    if (!sparse.allocate(cellsWide, cellsHigh)) return false;
    for (std::int32_t cy = 0; cy < cellsHigh; ++cy) {
        for (std::int32_t cx = 0; cx < cellsWide; ++cx) {
            std::int32_t paper = 0;
            std::int32_t count = 0;
            for (std::int32_t y = cy * cellSize; y < reduced.height && y < (cy + 1) * cellSize; ++y) {
                const std::uint8_t* gray = reduced.row(y);
                const std::uint8_t* top = envelope.row(y);
                for (std::int32_t x = cx * cellSize; x < reduced.width && x < (cx + 1) * cellSize; ++x) {
                    const std::int32_t margin = top[x] / 8 + 4;
                    paper += gray[x] + margin >= top[x] ? 1 : 0;
                    ++count;
                }
            }
            sparse.at(cx, cy) = paper * 5 < count * 2 ? 1 : 0;
        }
    }
    Plane<std::uint8_t> cells;
    if (!cells.allocate(cellsWide, cellsHigh)) return false;
    Plane<std::int32_t> labels;
    const bool labelled = forEachComponent(sparse, false, &labels, [&](const ComponentBox& box, std::int32_t) {
        // A picture fills most of its box: a thin slanted strip (a gutter's
        // band beside the corner a turn left) is no picture.
        const std::int32_t boxCells = (box.right - box.left + 1) * (box.bottom - box.top + 1);
        if (box.right - box.left < 3 || box.bottom - box.top < 3 || box.count * 2 < boxCells) return;
        const std::int32_t left = box.left > 0 ? box.left - 1 : 0;
        const std::int32_t top = box.top > 0 ? box.top - 1 : 0;
        const std::int32_t right = box.right + 1 < cellsWide ? box.right + 1 : box.right;
        const std::int32_t bottom = box.bottom + 1 < cellsHigh ? box.bottom + 1 : box.bottom;
        for (std::int32_t y = top; y <= bottom; ++y) {
            for (std::int32_t x = left; x <= right; ++x) cells.at(x, y) = 1;
        }
    });
    if (!labelled) return false;
    if (!picture->allocate(coarseWidth, coarseHeight)) return false;
    for (std::int32_t y = 0; y < coarseHeight; ++y) {
        std::uint8_t* target = picture->row(y);
        const std::uint8_t* source = cells.row(y / 2);
        for (std::int32_t x = 0; x < coarseWidth; ++x) target[x] = source[x / 2];
    }
    return true;
}

// Fills the level under each run of picture cells of one line (`count`
// values, one every `step`) by the straight line between the paper on
// either side, or the one side there is. `filled` gets 1 where a value was
// found; cells of a line with no paper get none.
void fillLine(const std::uint8_t* level, const std::uint8_t* picture, std::ptrdiff_t step, std::int32_t count,
              std::uint8_t* out, std::uint8_t* filled) {
    std::int32_t i = 0;
    while (i < count) {
        if (picture[i * step] == 0) {
            out[i * step] = level[i * step];
            filled[i * step] = 1;
            ++i;
            continue;
        }
        std::int32_t end = i;
        while (end < count && picture[end * step] != 0) ++end;
        const bool hasLeft = i > 0;
        const bool hasRight = end < count;
        const std::int32_t left = hasLeft ? level[(i - 1) * step] : 0;
        const std::int32_t right = hasRight ? level[end * step] : 0;
        const std::int32_t span = end - i + 1;
        for (std::int32_t k = i; k < end; ++k) {
            std::int32_t value = 0;
            if (hasLeft && hasRight) {
                const std::int32_t along = k - i + 1;
                value = (left * (span - along) + right * along + span / 2) / span;
            } else if (hasLeft || hasRight) {
                value = hasLeft ? left : right;
            }
            out[k * step] = static_cast<std::uint8_t>(value);
            filled[k * step] = (hasLeft || hasRight) ? 1 : 0;
        }
        i = end;
    }
}

}  // namespace

bool estimatePaper(const GrayPlane& reduced, std::int32_t reducedDpi, PaperEstimate* out) {
    GrayPlane envelope;
    if (!envelope.allocate(reduced.width, reduced.height)) return false;
    for (std::size_t i = 0; i < reduced.cells.size(); ++i) envelope.cells[i] = reduced.cells[i];
    const std::int32_t closeWindow = oddLengthInPixels(50, reducedDpi);
    if (!rankFilter(&envelope, closeWindow, RankFilter::maximum)) return false;
    if (!rankFilter(&envelope, closeWindow, RankFilter::minimum)) return false;

    GrayPlane coarse;
    if (!reduceByMean(viewOf(envelope), kCoarseFactor, &coarse)) return false;
    const std::int32_t width = coarse.width;
    const std::int32_t height = coarse.height;
    if (!markPictures(reduced, envelope, width, height, &out->picture)) return false;

    // The page's paper level: three quarters of the paper lies at or below
    // it, so dark bands and gutters covering less than a quarter of the page
    // do not lower it.
    std::uint32_t histogram[256] = {};
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < coarse.cells.size(); ++i) {
        if (out->picture.cells[i] != 0) continue;
        ++histogram[coarse.cells[i]];
        ++counted;
    }
    out->pageLevel = levelAtShare(histogram, counted, 250);
    if (out->pageLevel < 1) out->pageLevel = 1;
    out->floorLevel = out->pageLevel / 4 > 8 ? out->pageLevel / 4 : 8;

    // Under pictures: the mean of the row-wise and column-wise fills.
    if (!out->level.allocate(width, height)) return false;
    GrayPlane byRows;
    GrayPlane byColumns;
    GrayPlane rowsFound;
    GrayPlane columnsFound;
    if (!byRows.allocate(width, height) || !byColumns.allocate(width, height) || !rowsFound.allocate(width, height) ||
        !columnsFound.allocate(width, height)) {
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        fillLine(coarse.row(y), out->picture.row(y), 1, width, byRows.row(y), rowsFound.row(y));
    }
    for (std::int32_t x = 0; x < width; ++x) {
        fillLine(coarse.row(0) + x, out->picture.row(0) + x, width, height, byColumns.row(0) + x,
                 columnsFound.row(0) + x);
    }
    for (std::size_t i = 0; i < coarse.cells.size(); ++i) {
        const std::int32_t rows = byRows.cells[i];
        const std::int32_t columns = byColumns.cells[i];
        std::int32_t value = out->pageLevel;
        if (rowsFound.cells[i] != 0 && columnsFound.cells[i] != 0) {
            value = (rows + columns + 1) / 2;
        } else if (rowsFound.cells[i] != 0) {
            value = rows;
        } else if (columnsFound.cells[i] != 0) {
            value = columns;
        }
        out->level.cells[i] = static_cast<std::uint8_t>(value);
    }

    const std::int32_t coarseDpi = reducedDpi / kCoarseFactor > 0 ? reducedDpi / kCoarseFactor : 1;
    const std::int32_t smoothWindow = oddLengthInPixels(30, coarseDpi);
    if (!boxMean(&out->level, smoothWindow) || !boxMean(&out->level, smoothWindow)) return false;
    for (std::size_t i = 0; i < out->level.cells.size(); ++i) {
        if (out->level.cells[i] < out->floorLevel) {
            out->level.cells[i] = static_cast<std::uint8_t>(out->floorLevel);
        }
    }
    return true;
}

Between between(std::int32_t p, std::int32_t factor, std::int32_t cells) {
    // Cell c's centre is at page coordinate (c + 1/2) * factor - 1/2.
    std::int32_t position = static_cast<std::int32_t>((static_cast<std::int64_t>(2 * p + 1) * 128) / factor) - 128;
    if (position < 0) position = 0;
    Between b;
    b.lower = position >> 8;
    b.weight = position & 255;
    if (b.lower >= cells - 1) {
        b.lower = cells - 1;
        b.weight = 0;
    }
    b.upper = b.lower + 1 < cells ? b.lower + 1 : b.lower;
    return b;
}

namespace {

// One row of the division: the numerators moved on by `moved` (unless
// null), then each gray level times its scale (the numerator / 256), in
// 2^-16, rounded, at most 255.
TMWCLEAN_INLINE void divideRow(const std::uint8_t* source, std::int32_t* numerator, const std::int32_t* moved,
                               std::uint8_t* target, std::int32_t width) {
    if (moved != nullptr) {
        for (std::int32_t x = 0; x < width; ++x) numerator[x] += moved[x];
    }
    for (std::int32_t x = 0; x < width; ++x) {
        const std::uint32_t scale = static_cast<std::uint32_t>(numerator[x]) >> 8;
        const std::uint32_t value = (source[x] * scale + 32768) >> 16;
        target[x] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
    }
}

#if defined(TMWCLEAN_WIDE)
TMWCLEAN_WIDE_TARGET void divideRowWide(const std::uint8_t* source, std::int32_t* numerator, const std::int32_t* moved,
                                        std::uint8_t* target, std::int32_t width) {
    divideRow(source, numerator, moved, target, width);
}
#else
void divideRowWide(const std::uint8_t* source, std::int32_t* numerator, const std::int32_t* moved, std::uint8_t* target,
                   std::int32_t width) {
    divideRow(source, numerator, moved, target, width);
}
#endif

}  // namespace

bool PlannedRows::start(const GrayView& page, const ApplyPlan& plan, bool wide) {
    page_ = page;
    plan_ = plan;
    wide_ = wide && wideLoopsAvailable();
    alongRow_[0] = -1;
    alongRow_[1] = -1;
    pairRows_[0] = -1;
    pairRows_[1] = -1;
    if (plan.border != nullptr) {
        // Which border rows hold a cell to whiten: most hold none.
        if (!borderRows_.allocate(static_cast<std::size_t>(plan.border->height))) return false;
        for (std::int32_t y = 0; y < plan.border->height; ++y) {
            const std::uint8_t* cells = plan.border->row(y);
            std::uint8_t any = 0;
            for (std::int32_t c = 0; c < plan.border->width; ++c) any |= cells[c];
            borderRows_[static_cast<std::size_t>(y)] = any;
        }
    }
    const GrayPlane* level = plan.level;
    if (level == nullptr) return true;
    if (!reciprocal_.allocate(level->width) || !along_[0].allocate(page.width) || !along_[1].allocate(page.width) ||
        !columns_.allocate(page.width) || !numerator_.allocate(page.width) || !difference_.allocate(page.width) ||
        !stepped_.allocate(page.width)) {
        return false;
    }
    for (std::int32_t x = 0; x < page.width; ++x) columns_[x] = between(x, plan.levelFactor, level->width);
    return true;
}

void PlannedRows::interpolateRow(std::int32_t reducedRow, std::uint32_t* target) {
    const GrayPlane* level = plan_.level;
    const std::uint8_t* cells = level->row(reducedRow);
    for (std::int32_t c = 0; c < level->width; ++c) reciprocal_[c] = (std::uint32_t{255} << 16) / cells[c];
    for (std::int32_t x = 0; x < page_.width; ++x) {
        const Between& b = columns_[x];
        const std::uint32_t wx = static_cast<std::uint32_t>(b.weight);
        target[x] = (reciprocal_[b.lower] * (256 - wx) + reciprocal_[b.upper] * wx + 128) >> 8;
    }
}

void PlannedRows::write(std::int32_t y, std::uint8_t* target) {
    const std::int32_t width = page_.width;
    const std::uint8_t* source = page_.row(y);
    const GrayPlane* level = plan_.level;
    if (level != nullptr) {
        // The reciprocal 255 * 2^16 / level, interpolated along each
        // reduced row to every page column (two such rows kept, the pair
        // the page row lies between), then between the two.
        const Between rows = between(y, plan_.levelFactor, level->height);
        const std::int32_t wanted[2] = {rows.lower, rows.upper};
        const std::uint32_t* pair[2] = {nullptr, nullptr};
        for (int k = 0; k < 2; ++k) {
            for (int slot = 0; slot < 2 && pair[k] == nullptr; ++slot) {
                if (alongRow_[slot] == wanted[k]) pair[k] = along_[slot].data();
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (pair[k] != nullptr) continue;
            // Reuse the slot the other row does not hold.
            const int slot = pair[1 - k] == along_[0].data() ? 1 : 0;
            interpolateRow(wanted[k], along_[slot].data());
            alongRow_[slot] = wanted[k];
            pair[k] = along_[slot].data();
        }
        // The scale of each column, times 256 plus the rounding:
        // 256 * upper + (lower - upper) * wy + 128, kept from row to row and
        // moved on by (lower - upper) * the step of wy while the pair stays.
        const std::int32_t wy = rows.weight;
        std::int32_t* numerator = numerator_.data();
        const std::int32_t* stepNow = nullptr;
        if (rows.lower != pairRows_[0] || rows.upper != pairRows_[1]) {
            const std::uint32_t* upper = pair[0];
            const std::uint32_t* lower = pair[1];
            std::int32_t* difference = difference_.data();
            for (std::int32_t x = 0; x < width; ++x) {
                difference[x] = static_cast<std::int32_t>(lower[x]) - static_cast<std::int32_t>(upper[x]);
                numerator[x] = static_cast<std::int32_t>(upper[x] * 256 + 128) + difference[x] * wy;
            }
            pairRows_[0] = rows.lower;
            pairRows_[1] = rows.upper;
            stepWeight_ = -1;
        } else {
            const std::int32_t step = wy - weight_;
            std::int32_t* moved = stepped_.data();
            if (step != stepWeight_) {
                const std::int32_t* difference = difference_.data();
                for (std::int32_t x = 0; x < width; ++x) moved[x] = difference[x] * step;
                stepWeight_ = step;
            }
            stepNow = moved;
        }
        weight_ = wy;
        if (wide_) {
            divideRowWide(source, numerator, stepNow, target, width);
        } else {
            divideRow(source, numerator, stepNow, target, width);
        }
    } else if (target != source) {
        for (std::int32_t x = 0; x < width; ++x) target[x] = source[x];
    }
    if (plan_.border != nullptr && borderRows_[static_cast<std::size_t>(y / plan_.factor)] != 0) {
        const std::int32_t cell = plan_.factor;
        const std::uint8_t* cells = plan_.border->row(y / cell);
        for (std::int32_t c = 0; c < plan_.border->width; ++c) {
            if (cells[c] == 0) continue;
            const std::int32_t end = (c + 1) * cell < width ? (c + 1) * cell : width;
            for (std::int32_t x = c * cell; x < end; ++x) target[x] = plan_.borderFill;
        }
    }
}

bool applyPlan(const GrayView& page, const ApplyPlan& plan, std::uint8_t* out, bool wide) {
    PlannedRows rows;
    if (!rows.start(page, plan, wide)) return false;
    for (std::int32_t y = 0; y < page.height; ++y) rows.write(y, out + static_cast<std::size_t>(y) * page.width);
    return true;
}

}  // namespace tmwclean
