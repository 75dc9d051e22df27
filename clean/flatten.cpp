#include "clean/flatten.h"

#include "clean/components.h"
#include "clean/morphology.h"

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

// Marks the cells of `picture` (the reduced grid) that lie in pictures:
// square cells of `cellSize` where under two in five pixels reach the
// paper envelope, grouped, each group of at least 3 x 3 cells widened to its
// bounding box and by one cell all round.
bool markPictures(const GrayPlane& reduced, const GrayPlane& envelope, std::int32_t cellSize,
                  GrayPlane* picture) {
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
        if (box.right - box.left < 2 || box.bottom - box.top < 2 || box.count < 6) return;
        const std::int32_t left = box.left > 0 ? box.left - 1 : 0;
        const std::int32_t top = box.top > 0 ? box.top - 1 : 0;
        const std::int32_t right = box.right + 1 < cellsWide ? box.right + 1 : box.right;
        const std::int32_t bottom = box.bottom + 1 < cellsHigh ? box.bottom + 1 : box.bottom;
        for (std::int32_t y = top; y <= bottom; ++y) {
            for (std::int32_t x = left; x <= right; ++x) cells.at(x, y) = 1;
        }
    });
    if (!labelled) return false;
    if (!picture->allocate(reduced.width, reduced.height)) return false;
    for (std::int32_t y = 0; y < reduced.height; ++y) {
        std::uint8_t* target = picture->row(y);
        const std::uint8_t* source = cells.row(y / cellSize);
        for (std::int32_t x = 0; x < reduced.width; ++x) target[x] = source[x / cellSize];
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
    const std::int32_t width = reduced.width;
    const std::int32_t height = reduced.height;
    GrayPlane envelope;
    if (!envelope.allocate(width, height)) return false;
    for (std::size_t i = 0; i < reduced.cells.size(); ++i) envelope.cells[i] = reduced.cells[i];
    const std::int32_t closeWindow = oddLengthInPixels(50, reducedDpi);
    if (!rankFilter(&envelope, closeWindow, RankFilter::maximum)) return false;
    if (!rankFilter(&envelope, closeWindow, RankFilter::minimum)) return false;

    const std::int32_t cellSize = lengthInPixels(27, reducedDpi, 2);
    if (!markPictures(reduced, envelope, cellSize, &out->picture)) return false;

    // The page's paper level: three quarters of the paper cells lie at or
    // below it, so dark bands and gutters covering less than a quarter of
    // the page do not lower it.
    std::uint32_t histogram[256] = {};
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < envelope.cells.size(); ++i) {
        if (out->picture.cells[i] != 0) continue;
        ++histogram[envelope.cells[i]];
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
    if (!byRows.allocate(width, height) || !byColumns.allocate(width, height) ||
        !rowsFound.allocate(width, height) || !columnsFound.allocate(width, height)) {
        return false;
    }
    for (std::int32_t y = 0; y < height; ++y) {
        fillLine(envelope.row(y), out->picture.row(y), 1, width, byRows.row(y), rowsFound.row(y));
    }
    for (std::int32_t x = 0; x < width; ++x) {
        fillLine(envelope.row(0) + x, out->picture.row(0) + x, width, height, byColumns.row(0) + x,
                 columnsFound.row(0) + x);
    }
    for (std::size_t i = 0; i < envelope.cells.size(); ++i) {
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

    const std::int32_t smoothWindow = oddLengthInPixels(30, reducedDpi);
    if (!boxMean(&out->level, smoothWindow) || !boxMean(&out->level, smoothWindow)) return false;
    for (std::size_t i = 0; i < out->level.cells.size(); ++i) {
        if (out->level.cells[i] < out->floorLevel) {
            out->level.cells[i] = static_cast<std::uint8_t>(out->floorLevel);
        }
    }
    return true;
}

namespace {

// Where page coordinate `p` falls between reduced cell centres: the lower
// cell and the weight of the upper one in 1/256.
struct Between {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    std::int32_t weight = 0;
};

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

}  // namespace

bool applyPlan(const GrayView& page, const ApplyPlan& plan, std::uint8_t* out) {
    const std::int32_t width = page.width;
    const std::int32_t factor = plan.factor;
    Buffer<std::uint32_t> reciprocal;  // of the reduced cells, 255 * 2^16 / level
    Buffer<std::uint32_t> columnRow;   // one row of it, interpolated between rows
    Buffer<std::uint32_t> pixelRow;    // interpolated along the row
    Buffer<Between> columns;
    const GrayPlane* level = plan.level;
    if (level != nullptr) {
        if (!reciprocal.allocate(level->cells.size()) || !columnRow.allocate(level->width) ||
            !pixelRow.allocate(width) || !columns.allocate(width)) {
            return false;
        }
        for (std::size_t i = 0; i < level->cells.size(); ++i) {
            reciprocal[i] = (std::uint32_t{255} << 16) / level->cells[i];
        }
        for (std::int32_t x = 0; x < width; ++x) columns[x] = between(x, factor, level->width);
    }
    for (std::int32_t y = 0; y < page.height; ++y) {
        const std::uint8_t* source = page.row(y);
        std::uint8_t* target = out + static_cast<std::size_t>(y) * width;
        if (level != nullptr) {
            const Between rows = between(y, factor, level->height);
            const std::uint32_t* upper = reciprocal.data() + static_cast<std::size_t>(rows.lower) * level->width;
            const std::uint32_t* lower = reciprocal.data() + static_cast<std::size_t>(rows.upper) * level->width;
            const std::uint32_t wy = static_cast<std::uint32_t>(rows.weight);
            for (std::int32_t c = 0; c < level->width; ++c) {
                columnRow[c] = (upper[c] * (256 - wy) + lower[c] * wy + 128) >> 8;
            }
            for (std::int32_t x = 0; x < width; ++x) {
                const Between& b = columns[x];
                const std::uint32_t wx = static_cast<std::uint32_t>(b.weight);
                pixelRow[x] = (columnRow[b.lower] * (256 - wx) + columnRow[b.upper] * wx + 128) >> 8;
            }
            const std::uint32_t* scale = pixelRow.data();
            for (std::int32_t x = 0; x < width; ++x) {
                const std::uint32_t value = (source[x] * scale[x] + 32768) >> 16;
                target[x] = static_cast<std::uint8_t>(value > 255 ? 255 : value);
            }
        } else if (target != source) {
            for (std::int32_t x = 0; x < width; ++x) target[x] = source[x];
        }
        if (plan.border != nullptr) {
            const std::uint8_t* cells = plan.border->row(y / factor);
            for (std::int32_t c = 0; c < plan.border->width; ++c) {
                if (cells[c] == 0) continue;
                const std::int32_t end = (c + 1) * factor < width ? (c + 1) * factor : width;
                for (std::int32_t x = c * factor; x < end; ++x) target[x] = plan.borderFill;
            }
        }
    }
    return true;
}

}  // namespace tmwclean
