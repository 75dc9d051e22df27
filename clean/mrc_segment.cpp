#include "clean/mrc_segment.h"

#include <algorithm>
#include <cstdlib>

namespace tmw::mrc {

namespace {

std::int32_t clampInt(std::int64_t value, std::int32_t low, std::int32_t high) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(value, low), high));
}

// One row of the 1-bit result as one byte a pixel.
void unpackRow(const std::uint8_t* bits, std::int32_t width, std::uint8_t* out) {
    for (std::int32_t x = 0; x < width; ++x) {
        out[x] = static_cast<std::uint8_t>((bits[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

// The ink pixels of a row within `radius` of each pixel along the row.
void rowWindowCounts(const std::uint8_t* mono, std::int32_t width, std::int32_t radius,
                     std::uint8_t* out) {
    std::int32_t sum = 0;
    for (std::int32_t x = 0; x < std::min(radius, width); ++x) {
        sum += mono[x];
    }
    for (std::int32_t x = 0; x < width; ++x) {
        if (x + radius < width) {
            sum += mono[x + radius];
        }
        if (x - radius - 1 >= 0) {
            sum -= mono[x - radius - 1];
        }
        out[x] = static_cast<std::uint8_t>(sum);
    }
}

// 8-connected areas of set cells of a block map, each as its list of cells
// in the order a row-by-row flood reaches them.
std::vector<std::vector<std::int32_t>> blockAreas(const std::vector<std::uint8_t>& blocks,
                                                  std::int32_t columns, std::int32_t rows) {
    std::vector<std::vector<std::int32_t>> areas;
    std::vector<std::uint8_t> seen(blocks.size(), 0);
    for (std::int32_t start = 0; start < columns * rows; ++start) {
        if (!blocks[start] || seen[start]) {
            continue;
        }
        std::vector<std::int32_t> cells{start};
        seen[start] = 1;
        for (std::size_t next = 0; next < cells.size(); ++next) {
            const std::int32_t cx = cells[next] % columns;
            const std::int32_t cy = cells[next] / columns;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t nx = cx + dx;
                    const std::int32_t ny = cy + dy;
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
std::vector<std::uint8_t> morph(const std::vector<std::uint8_t>& blocks, std::int32_t columns,
                                std::int32_t rows, bool grow) {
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

// See measurePaper.
std::int32_t inkLimitOf(const PageView& page, std::int32_t paperGray) {
    std::int64_t histogram[256] = {};
    std::int64_t inked = 0;
    for (std::int32_t y = 0; y < page.height; y += 4) {
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        for (std::int32_t x = 0; x < page.width; ++x) {
            if (((mono[x >> 3] >> (7 - (x & 7))) & 1) != 0) {
                ++histogram[gray[x]];
                ++inked;
            }
        }
    }
    std::int32_t ink = 0;
    std::int64_t below = 0;
    while (ink < 255 && (below + histogram[ink]) * 20 < inked) {
        below += histogram[ink];
        ++ink;
    }
    return std::min(255, ink + std::max(32, (paperGray - ink) / 4));
}

}  // namespace

BlockGrid blockGridFor(std::int32_t width, std::int32_t height, std::int32_t xDpi,
                       std::int32_t yDpi) {
    BlockGrid grid;
    grid.blockWidth = std::max(4, (xDpi + 6) / 12);
    grid.blockHeight = std::max(4, (yDpi + 6) / 12);
    grid.columns = (width + grid.blockWidth - 1) / grid.blockWidth;
    grid.rows = (height + grid.blockHeight - 1) / grid.blockHeight;
    return grid;
}

Paper measurePaper(const PageView& page, const SegmentTuning& tuning) {
    std::int64_t histogram[256] = {};
    std::int64_t sampled = 0;
    for (std::int32_t y = 0; y < page.height; y += 4) {
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        for (std::int32_t x = 0; x < page.width; ++x) {
            if (((mono[x >> 3] >> (7 - (x & 7))) & 1) == 0) {
                ++histogram[gray[x]];
                ++sampled;
            }
        }
    }
    // The mode over a window of five levels, so that a noisy paper gives
    // its middle rather than one lucky level.
    std::int32_t level = -1;
    std::int64_t best = 0;
    for (std::int32_t g = 128; g < 256; ++g) {
        std::int64_t sum = 0;
        for (std::int32_t d = -2; d <= 2; ++d) {
            if (g + d >= 0 && g + d < 256) {
                sum += histogram[g + d];
            }
        }
        if (sum > best) {
            best = sum;
            level = g;
        }
    }
    Paper paper;
    if (level < 0) {
        paper.inkLimit = inkLimitOf(page, paper.gray);
        return paper;
    }
    if (best * 8 < sampled) {
        paper.inkLimit = inkLimitOf(page, paper.gray);
        return paper;
    }
    paper.gray = level;
    paper.inkLimit = inkLimitOf(page, level);
    if (page.rgb == nullptr) {
        return paper;
    }
    std::int64_t count = 0;
    std::int64_t redMinusGreen = 0;
    std::int64_t blueMinusGreen = 0;
    for (std::int32_t y = 0; y < page.height; y += 4) {
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        const std::uint8_t* rgb = page.rgb + static_cast<std::ptrdiff_t>(y) * page.rgbStride;
        for (std::int32_t x = 0; x < page.width; ++x) {
            if (((mono[x >> 3] >> (7 - (x & 7))) & 1) == 0 &&
                std::abs(gray[x] - level) <= tuning.paperTolerance) {
                redMinusGreen += rgb[3 * x] - rgb[3 * x + 1];
                blueMinusGreen += rgb[3 * x + 2] - rgb[3 * x + 1];
                ++count;
            }
        }
    }
    // Integer means rounded half away from zero, the same on every machine.
    auto mean = [count](std::int64_t sum) {
        return static_cast<std::int32_t>(sum >= 0 ? (sum + count / 2) / count
                                                  : -((-sum + count / 2) / count));
    };
    paper.redMinusGreen = mean(redMinusGreen);
    paper.blueMinusGreen = mean(blueMinusGreen);
    return paper;
}

void countRow(const PageView& page, std::int32_t y, const std::uint8_t* monoRow,
              const std::uint8_t* monoAbove, const std::uint32_t* inkWindow, std::int32_t radius,
              std::int32_t windowHeight, const Paper& paper, const SegmentTuning& tuning,
              const BlockGrid& grid, BlockCounts* blockRow, std::uint8_t* nearInkRow) {
    const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
    const std::uint8_t* rgb =
        page.rgb ? page.rgb + static_cast<std::ptrdiff_t>(y) * page.rgbStride : nullptr;
    for (std::int32_t x = 0; x < page.width; ++x) {
        BlockCounts& block = blockRow[x / grid.blockWidth];
        ++block.pixels;
        block.inked += monoRow[x];
        if (x > 0 && x % grid.blockWidth != 0) {
            block.rowChanges += monoRow[x] ^ monoRow[x - 1];
        }
        if (monoAbove != nullptr && y % grid.blockHeight != 0) {
            block.columnChanges += monoRow[x] ^ monoAbove[x];
        }
        block.midtones += monoRow[x] == 0 && gray[x] > paper.inkLimit &&
                          gray[x] < paper.gray - tuning.paperTolerance;
        const bool near = inkWindow[x] != 0;
        nearInkRow[x] = static_cast<std::uint8_t>(near);
        if (near) {
            const std::uint32_t windowWidth = static_cast<std::uint32_t>(
                std::min(x + radius, page.width - 1) - std::max(x - radius, 0) + 1);
            if (inkWindow[x] == windowWidth * static_cast<std::uint32_t>(windowHeight)) {
                bool picture = gray[x] > paper.inkLimit;
                if (!picture && rgb != nullptr) {
                    const std::int32_t high =
                        std::max({rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
                    const std::int32_t low = std::min({rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]});
                    picture = high - low > tuning.inkChroma;
                }
                block.evidence += picture ? 1 : 0;
            }
            continue;
        }
        bool paperLike = std::abs(gray[x] - paper.gray) <= tuning.paperTolerance;
        if (paperLike && rgb != nullptr) {
            const std::int32_t redMinusGreen = rgb[3 * x] - rgb[3 * x + 1];
            const std::int32_t blueMinusGreen = rgb[3 * x + 2] - rgb[3 * x + 1];
            paperLike = std::abs(redMinusGreen - paper.redMinusGreen) +
                            std::abs(blueMinusGreen - paper.blueMinusGreen) <=
                        tuning.chromaTolerance;
        }
        block.evidence += paperLike ? 0 : 1;
    }
}

bool isPictureBlock(const BlockCounts& counts, std::int32_t xDpi, std::int32_t yDpi,
                    const SegmentTuning& tuning) {
    if (counts.pixels == 0) {
        return false;
    }
    if (static_cast<std::int64_t>(counts.evidence) * 3 >= counts.pixels ||
        static_cast<std::int64_t>(counts.midtones) * 5 >=
            static_cast<std::int64_t>(counts.pixels) * 2) {
        return true;
    }
    // Changes along rows: each row of the block crosses blockWidth / xDpi
    // inches, so a block of halftone dots has about
    // changesPerInch * pixels / xDpi changes; the same along columns.
    const std::int64_t rowNeed =
        static_cast<std::int64_t>(tuning.halftoneChangesPerInch) * counts.pixels / xDpi;
    const std::int64_t columnNeed =
        static_cast<std::int64_t>(tuning.halftoneChangesPerInch) * counts.pixels / yDpi;
    const bool mixed = static_cast<std::int64_t>(counts.inked) * 20 > counts.pixels &&
                       static_cast<std::int64_t>(counts.pixels - counts.inked) * 20 > counts.pixels;
    return mixed && counts.rowChanges >= rowNeed && counts.columnChanges >= columnNeed;
}

void pictureAreas(std::vector<std::uint8_t>& blocks, const BlockGrid& grid, std::int32_t xDpi,
                  std::int32_t yDpi) {
    std::vector<std::uint8_t> candidates(blocks.size(), 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        candidates[i] = static_cast<std::uint8_t>(blocks[i] != kNotPicture);
    }
    std::vector<std::uint8_t> closed =
        morph(morph(candidates, grid.columns, grid.rows, true), grid.columns, grid.rows, false);
    // Sizes in blocks: a third of an inch each way, a ninth of a square inch.
    const std::int64_t minWidth =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(xDpi) / 3 / grid.blockWidth);
    const std::int64_t minHeight =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(yDpi) / 3 / grid.blockHeight);
    const std::int64_t minCells = std::max<std::int64_t>(
        4, static_cast<std::int64_t>(xDpi) * yDpi / 9 /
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
            pictureCells += blocks[cell] == kPicture ? 1 : 0;
            darkCells += blocks[cell] == kSolidInk ? 1 : 0;
        }
        const std::int64_t cells = static_cast<std::int64_t>(area.size());
        // An area that fills the page's grid along an axis is as large as
        // the page allows along it.
        const bool wideEnough = right - left + 1 >= std::min<std::int64_t>(minWidth, grid.columns);
        const bool tallEnough = bottom - top + 1 >= std::min<std::int64_t>(minHeight, grid.rows);
        const bool largeEnough =
            cells >=
            std::min<std::int64_t>(minCells, static_cast<std::int64_t>(grid.columns) * grid.rows);
        if (wideEnough && tallEnough && largeEnough && pictureCells * 2 >= cells - darkCells &&
            pictureCells * 3 >= cells) {
            for (std::int32_t cell : area) {
                kept[cell] = 1;
            }
        }
    }
    blocks = morph(kept, grid.columns, grid.rows, true);
}

std::vector<Rect> pictureBoxes(const std::vector<std::uint8_t>& blocks, const BlockGrid& grid,
                               std::int32_t width, std::int32_t height) {
    std::vector<Rect> boxes;
    for (const std::vector<std::int32_t>& area : blockAreas(blocks, grid.columns, grid.rows)) {
        Rect box{grid.columns, grid.rows, -1, -1};
        for (std::int32_t cell : area) {
            box.left = std::min(box.left, cell % grid.columns);
            box.right = std::max(box.right, cell % grid.columns);
            box.top = std::min(box.top, cell / grid.columns);
            box.bottom = std::max(box.bottom, cell / grid.columns);
        }
        boxes.push_back(Rect{
            .left = box.left * grid.blockWidth,
            .top = box.top * grid.blockHeight,
            .right = std::min(width, (box.right + 1) * grid.blockWidth),
            .bottom = std::min(height, (box.bottom + 1) * grid.blockHeight),
        });
    }
    mergeOverlaps(boxes);
    return boxes;
}

void mergeOverlaps(std::vector<Rect>& boxes) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                const Rect& a = boxes[i];
                const Rect& b = boxes[j];
                if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
                    boxes[i] = Rect{.left = std::min(a.left, b.left),
                                    .top = std::min(a.top, b.top),
                                    .right = std::max(a.right, b.right),
                                    .bottom = std::max(a.bottom, b.bottom)};
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const Rect& a, const Rect& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
}

void joinDarkBlocks(std::vector<std::uint8_t>& blocks, const std::vector<BlockCounts>& counts,
                    const BlockGrid& grid, const std::vector<Rect>& boxes) {
    for (const Rect& box : boxes) {
        for (std::int32_t row = box.top / grid.blockHeight; row * grid.blockHeight < box.bottom;
             ++row) {
            for (std::int32_t column = box.left / grid.blockWidth;
                 column * grid.blockWidth < box.right; ++column) {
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
    const std::int32_t radius =
        clampInt(std::max(page.xDpi, page.yDpi) / tuning.inkRadiusPerInch, 1, 60);
    result.inkRadius = radius;
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    const BlockGrid& grid = result.grid;

    std::vector<BlockCounts> counts(static_cast<std::size_t>(grid.columns) * grid.rows);
    result.nearInk.assign(static_cast<std::size_t>(width) * height, 0);
    // A ring of the rows' window counts along the row and their running
    // sum down the columns: the ink pixels in each pixel's square window.
    const std::int32_t span = 2 * radius + 1;
    std::vector<std::uint8_t> ring(static_cast<std::size_t>(span) * width, 0);
    std::vector<std::uint32_t> window(width, 0);
    std::vector<std::uint8_t> monoRows(2 * static_cast<std::size_t>(width), 0);
    std::vector<std::uint8_t> scratch(width, 0);
    auto addRow = [&](std::int32_t row, int sign) {
        std::uint8_t* slot = ring.data() + static_cast<std::ptrdiff_t>(row % span) * width;
        if (sign > 0) {
            unpackRow(page.mono + static_cast<std::ptrdiff_t>(row) * page.monoStride, width,
                      scratch.data());
            rowWindowCounts(scratch.data(), width, radius, slot);
            for (std::int32_t x = 0; x < width; ++x) {
                window[x] += slot[x];
            }
        } else {
            for (std::int32_t x = 0; x < width; ++x) {
                window[x] -= slot[x];
            }
        }
    };
    for (std::int32_t row = 0; row < std::min(radius, height); ++row) {
        addRow(row, 1);
    }
    for (std::int32_t y = 0; y < height; ++y) {
        if (y + radius < height) {
            addRow(y + radius, 1);
        }
        std::uint8_t* monoRow = monoRows.data() + static_cast<std::ptrdiff_t>(y & 1) * width;
        const std::uint8_t* monoAbove =
            y > 0 ? monoRows.data() + static_cast<std::ptrdiff_t>((y - 1) & 1) * width : nullptr;
        unpackRow(page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride, width, monoRow);
        const std::int32_t windowHeight =
            std::min(y + radius, height - 1) - std::max(y - radius, 0) + 1;
        countRow(page, y, monoRow, monoAbove, window.data(), radius, windowHeight, result.paper,
                 tuning, grid,
                 counts.data() + static_cast<std::ptrdiff_t>(y / grid.blockHeight) * grid.columns,
                 result.nearInk.data() + static_cast<std::ptrdiff_t>(y) * width);
        if (y - radius >= 0) {
            addRow(y - radius, -1);
        }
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
    pictureAreas(result.pictureBlocks, grid, page.xDpi, page.yDpi);
    result.boxes = pictureBoxes(result.pictureBlocks, grid, width, height);
    joinDarkBlocks(result.pictureBlocks, counts, grid, result.boxes);
    return result;
}

}  // namespace tmw::mrc
