#include "clean/borders.h"

#include "clean/components.h"
#include "clean/morphology.h"

namespace tmwclean {

bool findBorders(const GrayPlane& reduced, const PaperEstimate& paper, std::int32_t reducedDpi, GrayPlane* border) {
    const std::int32_t width = reduced.width;
    const std::int32_t height = reduced.height;
    GrayPlane dark;
    if (!dark.allocate(width, height) || !border->allocate(width, height)) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* gray = reduced.row(y);
        const std::uint8_t* level = paper.level.row(y / kCoarseFactor);
        const std::uint8_t* picture = paper.picture.row(y / kCoarseFactor);
        std::uint8_t* target = dark.row(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t c = x / kCoarseFactor;
            // Dark: under half the paper level once flattened, or under the
            // least level divided by (the deepest shadow beside a band).
            // gray * 255 / level < 128, without the division.
            const bool darkHere = gray[x] * 255u < level[c] * 128u || gray[x] < paper.floorLevel;
            target[x] = darkHere && picture[c] == 0 ? 255 : 0;
        }
    }
    // Opening: strokes thinner than about 1.5 mm that join the dark area
    // are not part of it. The page's edges count as dark for the erosion,
    // so that a border is not eaten from outside.
    const std::int32_t openWindow = oddLengthInPixels(15, reducedDpi);
    GrayPlane core;
    if (!core.allocate(width + openWindow * 2, height + openWindow * 2)) return false;
    for (std::int32_t y = 0; y < core.height; ++y) {
        for (std::int32_t x = 0; x < core.width; ++x) {
            const std::int32_t sx = x - openWindow;
            const std::int32_t sy = y - openWindow;
            const bool inside = sx >= 0 && sy >= 0 && sx < width && sy < height;
            core.at(x, y) = inside ? dark.at(sx, sy) : 255;
        }
    }
    if (!rankFilter(&core, openWindow, RankFilter::minimum)) return false;
    // The eroded area, its edge left out: where text is looked for, so that
    // the step from a border to the paper beside it does not read as ink.
    GrayPlane interior;
    if (!interior.allocate(width, height)) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) interior.at(x, y) = core.at(x + openWindow, y + openWindow);
    }
    if (!rankFilter(&core, openWindow, RankFilter::maximum)) return false;
    GrayPlane opened;
    if (!opened.allocate(width, height)) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            opened.at(x, y) = core.at(x + openWindow, y + openWindow) != 0 && dark.at(x, y) != 0 ? 1 : 0;
        }
    }

    // Text in a dark area: strokes darker than the area's own paper on both
    // sides, found by a small closing (about 1.5 mm) of the reduced page
    // less the page itself, which steps and gradients leave at 0. Cells of
    // about 2.7 mm with two such pixels inside the dark area (its edge left
    // out) hold text.
    // The page's edge cells repeat beyond it, so that a shadow deepening
    // into the edge does not read as a stroke there.
    GrayPlane padded;
    if (!padded.allocate(width + openWindow * 2, height + openWindow * 2)) return false;
    for (std::int32_t y = 0; y < padded.height; ++y) {
        const std::int32_t sy = y < openWindow ? 0 : (y - openWindow >= height ? height - 1 : y - openWindow);
        for (std::int32_t x = 0; x < padded.width; ++x) {
            const std::int32_t sx = x < openWindow ? 0 : (x - openWindow >= width ? width - 1 : x - openWindow);
            padded.at(x, y) = reduced.at(sx, sy);
        }
    }
    if (!rankFilter(&padded, openWindow, RankFilter::maximum) ||
        !rankFilter(&padded, openWindow, RankFilter::minimum)) {
        return false;
    }
    GrayPlane closed;
    if (!closed.allocate(width, height)) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) closed.at(x, y) = padded.at(x + openWindow, y + openWindow);
    }
    const std::int32_t cellSize = lengthInPixels(27, reducedDpi, 2);
    const std::int32_t cellsWide = (width + cellSize - 1) / cellSize;
    const std::int32_t cellsHigh = (height + cellSize - 1) / cellSize;
    GrayPlane text;
    if (!text.allocate(cellsWide, cellsHigh)) return false;
    for (std::int32_t cy = 0; cy < cellsHigh; ++cy) {
        for (std::int32_t cx = 0; cx < cellsWide; ++cx) {
            std::int32_t strokes = 0;
            for (std::int32_t y = cy * cellSize; y < height && y < (cy + 1) * cellSize; ++y) {
                for (std::int32_t x = cx * cellSize; x < width && x < (cx + 1) * cellSize; ++x) {
                    if (interior.at(x, y) == 0) continue;
                    const std::int32_t around = closed.at(x, y);
                    const std::int32_t least = around / 4 > 10 ? around / 4 : 10;
                    strokes += around - reduced.at(x, y) > least ? 1 : 0;
                }
            }
            text.at(cx, cy) = strokes >= 2 ? 1 : 0;
        }
    }

    const std::int32_t leastLength = lengthInPixels(100, reducedDpi, 4);
    Plane<std::int32_t> labels;
    Buffer<std::uint8_t> keep;
    if (!keep.allocate(static_cast<std::size_t>(width) * height + 1)) return false;
    const bool labelled = forEachComponent(opened, true, &labels, [&](const ComponentBox& box, std::int32_t label) {
        const std::int32_t longest =
            box.right - box.left > box.bottom - box.top ? box.right - box.left + 1 : box.bottom - box.top + 1;
        if (box.touchesEdge && longest >= leastLength) keep[static_cast<std::size_t>(label)] = 1;
    });
    if (!labelled) return false;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t label = labels.at(x, y);
            if (label == 0 || keep[static_cast<std::size_t>(label)] == 0) continue;
            bool nearText = false;
            const std::int32_t cx = x / cellSize;
            const std::int32_t cy = y / cellSize;
            for (std::int32_t dy = -1; dy <= 1 && !nearText; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = cx + dx;
                    const std::int32_t ny = cy + dy;
                    if (nx >= 0 && ny >= 0 && nx < cellsWide && ny < cellsHigh && text.at(nx, ny) != 0) {
                        nearText = true;
                        break;
                    }
                }
            }
            if (!nearText) border->at(x, y) = 255;
        }
    }
    // Two cells wider, for the border's own edge, blurred and stepped.
    if (!rankFilter(border, 5, RankFilter::maximum)) return false;
    return true;
}

}  // namespace tmwclean
