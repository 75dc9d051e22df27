#include "support/labeling_reference.h"

#include <algorithm>
#include <cstring>

#include "bitmap/label_kernel_fast.h"
#include "support/test_support.h"

std::ostream& tmw::operator<<(std::ostream& out, const BoxRect& box) {
    return out << "(" << box.left << "," << box.top << "," << box.right << "," << box.bottom << ")";
}

namespace tmwtest {

std::vector<PixelBox> floodFillComponents(const std::uint8_t* raster, std::int32_t stride,
                                          std::int32_t left, std::int32_t top, std::int32_t right,
                                          std::int32_t bottom) {
    std::vector<PixelBox> boxes;
    if (right < left || bottom < top) return boxes;
    const std::int32_t w = right - left + 1;
    const std::int32_t h = bottom - top + 1;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::int32_t> stack;
    const auto black = [&](std::int32_t x, std::int32_t y) {
        return x >= left && x <= right && y >= top && y <= bottom && bitAt(raster, stride, x, y);
    };
    const auto visit = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
        return seen[static_cast<std::size_t>(y - top) * w + (x - left)];
    };
    for (std::int32_t y = top; y <= bottom; ++y) {
        for (std::int32_t x = left; x <= right; ++x) {
            if (!black(x, y) || visit(x, y)) continue;
            PixelBox box{x, y, x, y};
            visit(x, y) = 1;
            stack.assign({x, y});
            while (!stack.empty()) {
                const std::int32_t py = stack.back();
                stack.pop_back();
                const std::int32_t px = stack.back();
                stack.pop_back();
                box.left = std::min(box.left, px);
                box.right = std::max(box.right, px);
                box.top = std::min(box.top, py);
                box.bottom = std::max(box.bottom, py);
                for (std::int32_t dy = -1; dy <= 1; ++dy) {
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        const std::int32_t nx = px + dx, ny = py + dy;
                        if (!black(nx, ny) || visit(nx, ny)) continue;
                        visit(nx, ny) = 1;
                        stack.push_back(nx);
                        stack.push_back(ny);
                    }
                }
            }
            boxes.push_back(box);
        }
    }
    return boxes;
}

std::int32_t plainBandKernel(tmw::CABitmap& bitmap, const tmw::BoxRect& area,
                             std::int32_t& resumeRow, const tmw::BandBuffers& buffers,
                             tmw::BandCounts& counts) {
    return bitmap.labelBand(area, resumeRow, buffers, counts);
}

std::vector<BandRun> runKernelBands(tmw::CABitmap& bitmap, const tmw::BoxRect& rect,
                                    std::uint16_t labelBudget, int maxBands, BandKernel kernel) {
    const std::size_t strideSlots = static_cast<std::size_t>(bitmap.stride) + 1;
    const std::int32_t rows = rect.bottom - rect.top + 1;
    std::vector<std::uint8_t> edgeBytes(2 * static_cast<std::size_t>(rows));
    std::vector<std::int16_t> inkFlags(static_cast<std::size_t>(bitmap.height) + 2, 0);
    // Room for either kernel's label rows.
    std::vector<std::uint16_t> labelRows(
        std::max(2 * 8 * strideSlots, tmw::fastLabelRowsSize(bitmap.stride)));
    std::vector<std::uint8_t> rowCopies(2 * strideSlots);
    std::vector<std::uint16_t> labelTable(static_cast<std::size_t>(labelBudget) + 1);
    std::vector<tmw::ProvisionalBox> boxes(static_cast<std::size_t>(labelBudget) + 1);
    bitmap.markInkRows(inkFlags.data() + 1, rect);
    const tmw::BandBuffers buffers{rowCopies.data(),  labelRows.data(), inkFlags.data() + 1,
                                   labelTable.data(), boxes.data(),     labelBudget,
                                   edgeBytes.data()};

    std::vector<BandRun> runs;
    std::int32_t resumeRow = rect.top;
    for (int band = 0; band < maxBands; ++band) {
        std::fill(labelRows.begin(), labelRows.end(), 0);
        std::fill(labelTable.begin(), labelTable.end(), 0);
        std::fill(boxes.begin(), boxes.end(), tmw::ProvisionalBox{});
        BandRun run;
        run.startRow = resumeRow;
        tmw::BandCounts counts{};
        run.result = kernel(bitmap, rect, resumeRow, buffers, counts);
        run.provisionalCount = counts.provisionalCount;
        run.componentCount = counts.componentCount;
        run.resumeRow = resumeRow;
        run.labelTable.assign(labelTable.begin(), labelTable.begin() + run.provisionalCount + 1);
        run.provisionalBoxes.assign(boxes.begin(), boxes.begin() + run.provisionalCount + 1);
        run.components.assign(static_cast<std::size_t>(run.componentCount),
                              PixelBox{32767, 32767, -1, -1});
        for (std::int32_t k = 1; k <= run.provisionalCount; ++k) {
            const std::uint16_t e = labelTable[k];
            if (e < 1 || e > run.componentCount) continue;  // reported by the caller's checks
            PixelBox& c = run.components[e - 1];
            const tmw::ProvisionalBox& p = boxes[k];
            c.left = std::min<std::int32_t>(c.left, p.minX);
            c.top = std::min<std::int32_t>(c.top, p.minY);
            c.right = std::max<std::int32_t>(c.right, p.maxX);
            c.bottom = std::max<std::int32_t>(c.bottom, p.maxY);
        }
        const bool finished = run.result == 0;
        runs.push_back(std::move(run));
        if (finished) break;
    }
    return runs;
}

}  // namespace tmwtest
