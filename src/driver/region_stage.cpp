// The region stage. Boxes always come from the first result (firstPassCopy,
// which the labeling masks and restores, so that it reads the same
// afterwards); only the output raster is rewritten, so the boxes do not
// depend on the order in which earlier boxes were re-binarized.
//
// Rules that are easy to get wrong:
// - every class test is strict (L > bound) and the first matching row wins;
// - the aspect test comes before the containment test, and a skipped box
//   never shields another;
// - only boxes handed to the region Otsu or local-window binarizer enter
//   processedBoxes, and they enter unwidened;
// - boxes of equal long side keep their labeling order (a stable sort), so
//   that every standard library gives the same result.
#include "driver/region_stage.h"

#include <cstddef>

#include "bitmap/ca_bitmap.h"
#include "common/heap.h"
#include "driver/containment_index.h"
#include "threshold/kernel_dispatch.h"
#include "threshold/region_binarizers.h"

namespace tmw {

namespace {

constexpr std::int32_t kMaxAspectPercent = 1500;

// From this many selected boxes on, the containment test asks an index
// instead of walking the processed list (the same answer; the walk costs
// the square of the box count). The stage's own choice: the kernel level
// has no say in it.
constexpr std::int32_t kIndexedContainmentFrom = 64;

struct SizeBounds {
    std::int32_t largeBound;
    std::int32_t narrowBound;
    std::int32_t smallBound;
    std::int32_t noiseBound;
    std::int32_t tinyBound;
};

SizeBounds computeSizeBounds(std::int32_t dotsPerMm) {
    SizeBounds b;
    b.largeBound = 25 * dotsPerMm;
    b.narrowBound = 8 * dotsPerMm;
    b.smallBound = 4 * dotsPerMm;
    b.noiseBound = 4 * dotsPerMm / 5 + 1;
    b.tinyBound = dotsPerMm > b.noiseBound ? dotsPerMm : b.noiseBound;
    return b;
}

// Writes longSide, shortSide and selected into every component entry and
// returns the number selected.
std::int32_t measureBoxes(RegionList& list, std::int32_t noiseBound) {
    std::int32_t selected = 0;
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        RegionBox& box = list.boxes[k];
        const std::int32_t width = static_cast<std::int32_t>(box.right) - box.left + 1;
        const std::int32_t height = static_cast<std::int32_t>(box.bottom) - box.top + 1;
        if (width > height) {
            box.longSide = width;
            box.shortSide = static_cast<std::uint16_t>(height);
        } else {
            box.longSide = height;
            box.shortSide = static_cast<std::uint16_t>(width);
        }
        box.selected = box.longSide > noiseBound ? 1 : 0;
        selected += box.selected;
    }
    return selected;
}

// Stable merge sort by longSide, largest first. `scratch` holds `count`
// entries; the sort allocates nothing of its own.
void sortByLongSide(RegionBox* boxes, RegionBox* scratch, std::int32_t count) {
    for (std::int32_t width = 1; width < count; width *= 2) {
        for (std::int32_t lo = 0; lo < count; lo += 2 * width) {
            const std::int32_t mid = lo + width < count ? lo + width : count;
            const std::int32_t hi = lo + 2 * width < count ? lo + 2 * width : count;
            std::int32_t i = lo, j = mid, out = lo;
            // Taking from the left run on ties keeps the earlier entry first.
            while (i < mid && j < hi) {
                scratch[out++] = boxes[j].longSide > boxes[i].longSide ? boxes[j++] : boxes[i++];
            }
            while (i < mid) scratch[out++] = boxes[i++];
            while (j < hi) scratch[out++] = boxes[j++];
        }
        for (std::int32_t k = 0; k < count; ++k) boxes[k] = scratch[k];
    }
}

std::int32_t classify(std::int32_t longSide, std::int32_t regionMode, const SizeBounds& b) {
    if (longSide > b.largeBound) return 0;
    if (longSide > b.smallBound) return 1;
    if (longSide > b.tinyBound) return regionMode == 0 ? 1 : 2;
    return 3;
}

// Equal edges count as inside.
bool isContained(const RegionBox* const* processed, std::int32_t processedCount,
                 const RegionBox& box) {
    for (std::int32_t k = 0; k < processedCount; ++k) {
        const RegionBox& p = *processed[k];
        if (p.left <= box.left && p.top <= box.top && box.right <= p.right &&
            box.bottom <= p.bottom) {
            return true;
        }
    }
    return false;
}

// Records what happened to one box when the caller asked for a trace.
void traceBox(ConversionStats* stats, const RegionBox& box, std::int32_t boxClass,
              BoxAction action, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom) {
    if (stats == nullptr) return;
    const std::int32_t index = stats->traceCount++;
    if (stats->trace == nullptr || index >= stats->traceCapacity) return;
    BoxTrace& t = stats->trace[index];
    t.box[0] = box.left;
    t.box[1] = box.top;
    t.box[2] = box.right;
    t.box[3] = box.bottom;
    t.rect[0] = left;
    t.rect[1] = top;
    t.rect[2] = right;
    t.rect[3] = bottom;
    t.longSide = box.longSide;
    t.shortSide = box.shortSide;
    t.boxClass = boxClass;
    t.action = action;
}

void countMaskedOutcome(RegionStats& stats, MaskedOutcome outcome) {
    switch (outcome) {
        case MaskedOutcome::leftByFill: ++stats.maskedFill; break;
        case MaskedOutcome::leftByContrast: ++stats.maskedContrast; break;
        case MaskedOutcome::sparse: ++stats.maskedSparse; break;
        case MaskedOutcome::dense: ++stats.maskedDense; break;
    }
}

}  // namespace

std::int32_t runRegionStage(ConversionContext& context, std::int32_t regionMode,
                            std::int32_t globalLowLevel, std::int32_t globalHighLevel,
                            ConversionStats* stats) {
    const RasterRecord& gray = context.grayPlane;
    // Not const: the labeling masks and restores bytes of the copy.
    RasterRecord& copy = context.firstPassCopy;
    RasterRecord& out = context.outputRaster;
    const std::int32_t width = out.width;
    const std::int32_t height = out.height;
    RegionStats ignored{};
    RegionStats& figures = stats != nullptr ? stats->region : ignored;

    RasterInfo info;
    info.data = copy.data;
    info.dataSize = static_cast<std::uint32_t>(copy.dataSize);
    info.bitsPerPixel = 1;
    info.width = width;
    info.height = height;
    info.stride = copy.stride;
    const SizeRect whole{0, 0, width, height};
    RegionList list{};
    if (labelComponents(info, whole, list, stats != nullptr ? &stats->labeling : nullptr) < 0) {
        return -1;
    }

    const SizeBounds bounds = computeSizeBounds(context.dotsPerMm);
    figures.largeBound = bounds.largeBound;
    figures.narrowBound = bounds.narrowBound;
    figures.smallBound = bounds.smallBound;
    figures.noiseBound = bounds.noiseBound;
    figures.tinyBound = bounds.tinyBound;
    figures.boxCount = list.boxCount;

    const std::int32_t selectedCount = measureBoxes(list, bounds.noiseBound);
    figures.selected = selectedCount;

    // One block: the selected copies, then the sort's scratch space.
    auto* selectedBoxes =
        heapAllocateArray<RegionBox>(2 * static_cast<std::size_t>(selectedCount));
    if (selectedBoxes == nullptr) {
        releaseRegionList(list);
        return -1;
    }
    std::int32_t n = 0;
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        if (list.boxes[k].selected) selectedBoxes[n++] = list.boxes[k];
    }
    sortByLongSide(selectedBoxes, selectedBoxes + selectedCount, selectedCount);

    // One block: the processed list, then the containment index over it.
    const bool indexed = selectedCount >= kIndexedContainmentFrom;
    const std::size_t listBytes = static_cast<std::size_t>(selectedCount) * sizeof(const RegionBox*);
    const std::size_t indexBytes = indexed ? containmentIndexBytes(width, height, selectedCount) : 0;
    auto* processedBoxes = static_cast<const RegionBox**>(heapAllocate(listBytes + indexBytes));
    if (processedBoxes == nullptr) {
        releaseRegionList(list);
        heapRelease(selectedBoxes);
        return -1;
    }
    std::int32_t processedCount = 0;
    ContainmentIndex index{};
    if (indexed) {
        initContainmentIndex(index, reinterpret_cast<std::uint8_t*>(processedBoxes) + listBytes, width,
                             height, selectedCount, processedBoxes);
    }
    auto enterProcessed = [&](const RegionBox& box) {
        processedBoxes[processedCount] = &box;
        if (indexed) fileProcessedBox(index, processedCount);
        ++processedCount;
    };

    for (std::int32_t k = 0; k < selectedCount; ++k) {
        const RegionBox& box = selectedBoxes[k];
        const std::int32_t longSide = box.longSide;
        const std::int32_t shortSide = box.shortSide;
        const std::int32_t boxClass = classify(longSide, regionMode, bounds);
        ++figures.classCounts[boxClass];

        const std::int32_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
        if (longSide * 100 / shortSide > kMaxAspectPercent) {
            ++figures.skippedAspect;
            traceBox(stats, box, boxClass, BoxAction::skipAspect, left, top, right, bottom);
            continue;
        }
        if (indexed ? indexContainsBox(index, box) : isContained(processedBoxes, processedCount, box)) {
            ++figures.skippedContained;
            traceBox(stats, box, boxClass, BoxAction::skipContained, left, top, right, bottom);
            continue;
        }

        if (boxClass == 0 && shortSide >= bounds.narrowBound) {
            ++figures.dispatchedMasked;
            traceBox(stats, box, boxClass, BoxAction::masked, left, top, right, bottom);
            countMaskedOutcome(figures, binarizeRegionMasked(gray.data, gray.stride, copy.data,
                                                             out.data, out.stride, left, top,
                                                             right, bottom, context));
        } else if (boxClass == 0 || boxClass == 1) {
            if (boxClass == 0) ++figures.class0Narrow;
            ++figures.dispatchedOtsu;
            // Widened by one pixel on each side that stays inside the image.
            const std::int32_t wl = left > 0 ? left - 1 : left;
            const std::int32_t wt = top > 0 ? top - 1 : top;
            const std::int32_t wr = right < width - 1 ? right + 1 : right;
            const std::int32_t wb = bottom < height - 1 ? bottom + 1 : bottom;
            traceBox(stats, box, boxClass, BoxAction::otsu, wl, wt, wr, wb);
            binarizeRegionOtsu(gray.data, gray.stride, out.data, out.stride, wl, wt, wr, wb,
                               context);
            enterProcessed(box);
        } else if (boxClass == 2) {
            ++figures.dispatchedLocalWindow;
            traceBox(stats, box, boxClass, BoxAction::localWindow, left, top, right, bottom);
            if (!binarizeRegionLocalWindow(gray.data, gray.stride, width, height, globalHighLevel,
                                           globalLowLevel, 0, out.data, out.stride, left, top,
                                           right, bottom, kernelsOf(context))) {
                ++figures.localWindowOutOfBounds;
            }
            enterProcessed(box);
        } else {
            ++figures.dispatchedMidpoint;
            traceBox(stats, box, boxClass, BoxAction::midpoint, left, top, right, bottom);
            if (!binarizeRegionMidpoint(gray.data, gray.stride, out.data, out.stride, width,
                                        height, left, top, right, bottom, context)) {
                ++figures.midpointAtEdge;
            }
        }
    }
    figures.processedBoxes = processedCount;

    heapRelease(processedBoxes);
    releaseRegionList(list);
    heapRelease(selectedBoxes);
    return 0;
}

}  // namespace tmw
