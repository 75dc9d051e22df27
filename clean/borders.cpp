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
            const std::uint32_t flattened = gray[x] * 255u / level[c];
            target[x] = flattened < 128 && picture[c] == 0 ? 255 : 0;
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

    // Text in a dark area: ink darker than the area's own paper. Cells of
    // about 2.7 mm whose dark pixels span more than a third of their
    // brightest level (and at least 16 levels) hold text.
    const std::int32_t cellSize = lengthInPixels(27, reducedDpi, 2);
    const std::int32_t cellsWide = (width + cellSize - 1) / cellSize;
    const std::int32_t cellsHigh = (height + cellSize - 1) / cellSize;
    GrayPlane text;
    if (!text.allocate(cellsWide, cellsHigh)) return false;
    for (std::int32_t cy = 0; cy < cellsHigh; ++cy) {
        for (std::int32_t cx = 0; cx < cellsWide; ++cx) {
            std::int32_t low = 255;
            std::int32_t high = 0;
            for (std::int32_t y = cy * cellSize; y < height && y < (cy + 1) * cellSize; ++y) {
                for (std::int32_t x = cx * cellSize; x < width && x < (cx + 1) * cellSize; ++x) {
                    if (interior.at(x, y) == 0) continue;
                    const std::int32_t v = reduced.at(x, y);
                    low = v < low ? v : low;
                    high = v > high ? v : high;
                }
            }
            const std::int32_t spread = high - low;
            const std::int32_t least = high / 3 > 16 ? high / 3 : 16;
            text.at(cx, cy) = spread > least ? 1 : 0;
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
    // One cell wider, for the border's own edge.
    if (!rankFilter(border, 3, RankFilter::maximum)) return false;
    return true;
}

}  // namespace tmwclean
