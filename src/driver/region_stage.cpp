// The region stage: the second pass of a conversion.
//
// The whole-image pass leaves one global threshold's result. This stage
// labels the 8-connected black components of that result (firstPassCopy),
// measures each component's bounding box, and re-binarizes the gray pixels
// under the boxes that matter with a rule chosen by the box's size:
//
//   1. label firstPassCopy (bitmap/), one RegionList of boxes;
//   2. measure: L = the box's long side, S = its short side, in pixels;
//      keep the boxes with L > noiseBound;
//   3. sort the kept boxes longest first;
//   4. for each box: its class from L (table below), then skip it when
//      L * 100 / S > 1500 (more elongated than 15:1) or when a box already
//      re-binarized by the box-wide Otsu or local-window rule contains it;
//   5. call the binarizer of its class (threshold/region_binarizers.h),
//      which rewrites the output raster under the box.
//
// The bounds are millimetres at d = dotsPerMm = x resolution / 25 (25, not
// 25.4) pixels per millimetre, in integers: at 300 dpi d = 12.
//
//   class  long side L (strict, first row wins)   rule
//   0      L > 25 mm (25 d)                        masked Otsu when S >= 8 mm (8 d),
//                                                  otherwise as class 1
//   1      L > 4 mm (4 d)                          box-wide Otsu on the box widened
//                                                  by one pixel inside the image
//   1 / 2  L > 1 mm (d, at least noiseBound)       regionMode 0: class 1; any other
//                                                  mode: local window (class 2)
//   3      L > 0.8 mm + 1 px (4 d / 5 + 1)         min/max midpoint on the box
//                                                  widened by one pixel
//   -      otherwise                               not selected
//
// At 300 dpi: 11-12 px long is class 3, 13-48 px class 1 or 2, 49-300 px
// class 1, longer than 300 px class 0 (masked from a short side of 96 px).
//
// Boxes always come from the first result (firstPassCopy,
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
#include <cstdint>

#include "bitmap/ca_bitmap.h"
#include "bitmap/label_kernel_fast.h"
#include "common/heap.h"
#include "driver/containment_index.h"
#include "driver/mask_summary.h"
#include "threshold/kernel_dispatch.h"
#include "threshold/masked_tiles.h"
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

// Copies the selected boxes of `list` into `sorted` (`count` entries), by
// longSide, largest first; boxes of equal longSide keep their labeling order
// (a stable counting sort, the one order a stable sort gives). `starts`
// holds maxLongSide + 1 entries. O(boxes + longest side), where a
// comparison sort of the many boxes of a text page costs several passes
// over them.
void sortSelectedByLongSide(const RegionList& list, RegionBox* sorted, std::int32_t* starts,
                            std::int32_t maxLongSide) {
    for (std::int32_t s = 0; s <= maxLongSide; ++s) starts[s] = 0;
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        if (list.boxes[k].selected) ++starts[list.boxes[k].longSide];
    }
    std::int32_t position = 0;
    for (std::int32_t s = maxLongSide; s >= 0; --s) {
        const std::int32_t n = starts[s];
        starts[s] = position;
        position += n;
    }
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        const RegionBox& box = list.boxes[k];
        if (box.selected) sorted[starts[box.longSide]++] = box;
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

// Records what happened to one box when the caller asked for a trace:
// `rect` is the rectangle handed to the binarizer.
void traceBox(ConversionStats* stats, const RegionBox& box, std::int32_t boxClass, BoxAction action,
              const BoxRect& rect) {
    if (stats == nullptr) return;
    const std::int32_t index = stats->traceCount++;
    if (stats->trace == nullptr || index >= stats->traceCapacity) return;
    BoxTrace& t = stats->trace[index];
    t.box[0] = box.left;
    t.box[1] = box.top;
    t.box[2] = box.right;
    t.box[3] = box.bottom;
    t.rect[0] = rect.left;
    t.rect[1] = rect.top;
    t.rect[2] = rect.right;
    t.rect[3] = rect.bottom;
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

// The stage's heap blocks. runRegionStage owns them and releases them once,
// on every exit; the steps below only fill them.
struct StageScratch {
    RegionList list;                   // the labeling result
    RegionBox* selectedBoxes;          // the selected boxes, longest first
    const RegionBox** processedBoxes;  // the processed list, then the containment index
    // Tile histograms for the masked rule, when its boxes cover the page many
    // times over: made at its first box; without memory for them the rule
    // counts pixel by pixel, with the same result.
    bool maskedTilesWanted;
    bool maskedTilesTried;
    void* maskedTilesBlock;
    MaskedTiles maskedTiles;
    // The mask summary that settles the masked rule's boxes it would leave
    // as they are; made before the first box when those boxes add up to
    // several pages, never without fast kernels. Null block: count as usual.
    void* maskSummaryBlock;
    MaskSummary maskSummary;
};

void releaseScratch(StageScratch& scratch) {
    heapRelease(scratch.maskSummaryBlock);
    heapRelease(scratch.maskedTilesBlock);
    heapRelease(scratch.processedBoxes);
    releaseRegionList(scratch.list);
    heapRelease(scratch.selectedBoxes);
    scratch = StageScratch{};
}

// The boxes re-binarized so far by the region Otsu and local-window rules,
// which shield the boxes they contain.
struct ProcessedList {
    const RegionBox** boxes;
    std::int32_t count;
    bool indexed;
    ContainmentIndex index;
};

bool holdsBox(const ProcessedList& processed, const RegionBox& box) {
    return processed.indexed ? indexContainsBox(processed.index, box)
                             : isContained(processed.boxes, processed.count, box);
}

void enterProcessed(ProcessedList& processed, const RegionBox& box) {
    processed.boxes[processed.count] = &box;
    if (processed.indexed) fileProcessedBox(processed.index, processed.count);
    ++processed.count;
}

// What every box's dispatch reads.
struct StageSettings {
    ConversionContext& context;
    std::int32_t regionMode;
    std::int32_t globalLowLevel;
    std::int32_t globalHighLevel;
    SizeBounds bounds;
    ConversionStats* stats;  // null when no figures are wanted
    RegionStats& figures;    // stats->region, or a record nobody reads
};

// Labels the first result into scratch.list; -1 when the labeling fails.
std::int32_t labelFirstPass(const StageSettings& settings, StageScratch& scratch) {
    RasterRecord& copy = settings.context.firstPassCopy;
    RasterInfo info;
    info.data = copy.data;
    info.dataSize = static_cast<std::uint32_t>(copy.dataSize);
    info.bitsPerPixel = 1;
    info.width = copy.width;
    info.height = copy.height;
    info.stride = copy.stride;
    const SizeRect whole{0, 0, copy.width, copy.height};
    LabelingStats* labeling = settings.stats != nullptr ? &settings.stats->labeling : nullptr;
    const LabelKernel kernel = labelKernelFor(kernelsOf(settings.context).level);
    return labelComponents(info, whole, scratch.list, labeling, kernel) < 0 ? -1 : 0;
}

// Measures the boxes, copies the selected ones into one block and sorts
// them longest first. Returns their count, or -1 when a block cannot be
// allocated.
std::int32_t selectAndSort(const StageSettings& settings, StageScratch& scratch) {
    RegionList& list = scratch.list;
    const std::int32_t selectedCount = measureBoxes(list, settings.bounds.noiseBound);
    settings.figures.selected = selectedCount;
    scratch.selectedBoxes = heapAllocateArray<RegionBox>(static_cast<std::size_t>(selectedCount));
    if (scratch.selectedBoxes == nullptr) return -1;
    std::int32_t maxLongSide = 0;
    for (std::int32_t k = 1; k <= list.boxCount; ++k) {
        const RegionBox& box = list.boxes[k];
        if (box.selected && box.longSide > maxLongSide) maxLongSide = box.longSide;
    }
    auto* starts = heapAllocateArray<std::int32_t>(static_cast<std::size_t>(maxLongSide) + 1);
    if (starts == nullptr) return -1;
    sortSelectedByLongSide(list, scratch.selectedBoxes, starts, maxLongSide);
    heapRelease(starts);
    return selectedCount;
}

// Allocates the processed list for up to `capacity` boxes, with the
// containment index behind it when the list may grow long. -1 when the
// block cannot be allocated.
std::int32_t prepareProcessed(const StageSettings& settings, std::int32_t capacity,
                              StageScratch& scratch, ProcessedList& processed) {
    const std::int32_t width = settings.context.outputRaster.width;
    const std::int32_t height = settings.context.outputRaster.height;
    processed.indexed = capacity >= kIndexedContainmentFrom;
    // Sized in 64 bits: a block beyond size_t fails instead of wrapping.
    const std::uint64_t listBytes = static_cast<std::uint64_t>(capacity) * sizeof(const RegionBox*);
    const std::uint64_t indexBytes =
        processed.indexed ? containmentIndexBytes(width, height, capacity) : 0;
    if (listBytes + indexBytes > SIZE_MAX) return -1;
    scratch.processedBoxes = static_cast<const RegionBox**>(
        heapAllocate(static_cast<std::size_t>(listBytes + indexBytes)));
    if (scratch.processedBoxes == nullptr) return -1;
    processed.boxes = scratch.processedBoxes;
    processed.count = 0;
    if (processed.indexed) {
        initContainmentIndex(processed.index,
                             reinterpret_cast<std::uint8_t*>(scratch.processedBoxes) +
                                 static_cast<std::size_t>(listBytes),
                             width, height, capacity, processed.boxes);
    }
    return 0;
}

// The masked boxes' areas above which the tile histograms pay: building
// them reads the page once, counting a box reads its area.
constexpr std::int64_t kMaskedTilesFromPages = 4;
// ... and above which the mask summary pays (it also reads the page once,
// and settles a box in the time of a column of it).
constexpr std::int64_t kMaskSummaryFromPages = 2;

// Whether the masked rule should take its statistics from tile histograms,
// and whether the mask summary should settle boxes first: only with fast
// kernels (the plain forms count every pixel), and only when the boxes the
// rule may receive add up to several pages.
void planMaskedTiles(const StageSettings& settings, std::int32_t selectedCount,
                     StageScratch& scratch) {
    const ConversionContext& context = settings.context;
    if (kernelsOf(context).level == KernelLevel::plain) return;
    std::int64_t area = 0;
    for (std::int32_t k = 0; k < selectedCount; ++k) {
        const RegionBox& box = scratch.selectedBoxes[k];
        if (box.longSide <= settings.bounds.largeBound ||
            box.shortSide < settings.bounds.narrowBound)
            continue;
        area += (static_cast<std::int64_t>(box.right) - box.left + 1) *
                (static_cast<std::int64_t>(box.bottom) - box.top + 1);
    }
    const std::int64_t page =
        static_cast<std::int64_t>(context.outputRaster.width) * context.outputRaster.height;
    scratch.maskedTilesWanted = area > kMaskedTilesFromPages * page;
    if (area <= kMaskSummaryFromPages * page) return;
    const RasterRecord& gray = context.grayPlane;
    const RasterRecord& mask = context.firstPassCopy;
    const std::size_t bytes = maskSummaryBytes(gray.width, gray.height);
    scratch.maskSummaryBlock = bytes != 0 ? heapAllocate(bytes) : nullptr;
    if (scratch.maskSummaryBlock != nullptr) {
        buildMaskSummary(scratch.maskSummary, scratch.maskSummaryBlock, gray.data, gray.stride,
                         mask.data, mask.stride, gray.width, gray.height);
    }
}

// Whether the summary shows that the masked rule leaves the box as it is,
// and why: the rule's fill test on the exact count of black pixels, then its
// contrast test on bounds of their gray levels (bounds narrower than the
// floor mean a range narrower than it). Otherwise the rule must run.
bool maskedRuleLeavesBox(const StageScratch& scratch, const ConversionContext& context,
                         const BoxRect& box, MaskedOutcome& outcome) {
    if (scratch.maskSummaryBlock == nullptr) return false;
    const MaskSummary& summary = scratch.maskSummary;
    const std::int64_t count = countMaskPixels(summary, box);
    const std::int64_t width = static_cast<std::int64_t>(box.right) - box.left + 1;
    const std::int64_t height = static_cast<std::int64_t>(box.bottom) - box.top + 1;
    const std::int64_t fill = (count * 100 / width) / height;
    const bool dense = fill > context.denseFillPercent;
    if (!dense && fill <= context.minFillPercent) {
        outcome = MaskedOutcome::leftByFill;
        return true;
    }
    std::int32_t low = 0, high = 0;
    boundMaskedGray(summary, box, low, high);
    if (high - low < kMinMaskedContrast) {
        outcome = MaskedOutcome::leftByContrast;
        return true;
    }
    return false;
}

const MaskedTiles* maskedTilesFor(const StageSettings& settings, StageScratch& scratch) {
    if (!scratch.maskedTilesWanted) return nullptr;
    if (!scratch.maskedTilesTried) {
        scratch.maskedTilesTried = true;
        const ConversionContext& context = settings.context;
        const std::int32_t width = context.grayPlane.width;
        const std::int32_t height = context.grayPlane.height;
        const std::int32_t shift = maskedTileShift(width, height);
        scratch.maskedTilesBlock = heapAllocate(maskedTilesBytes(width, height, shift));
        if (scratch.maskedTilesBlock != nullptr) {
            buildMaskedTiles(kernelsOf(context), scratch.maskedTiles, scratch.maskedTilesBlock,
                             grayViewOf(context.grayPlane), maskViewOf(context.firstPassCopy),
                             shift);
        }
    }
    return scratch.maskedTilesBlock != nullptr ? &scratch.maskedTiles : nullptr;
}

// One selected box: its class, the aspect and containment tests, then the
// binarizer of its class.
void dispatchBox(const StageSettings& settings, const RegionBox& box, ProcessedList& processed,
                 StageScratch& scratch) {
    ConversionContext& context = settings.context;
    const RasterRecord& gray = context.grayPlane;
    RasterRecord& out = context.outputRaster;
    const std::int32_t width = out.width;
    const std::int32_t height = out.height;
    RegionStats& figures = settings.figures;
    ConversionStats* const stats = settings.stats;

    const std::int32_t longSide = box.longSide;
    const std::int32_t shortSide = box.shortSide;
    const std::int32_t boxClass = classify(longSide, settings.regionMode, settings.bounds);
    ++figures.classCounts[boxClass];

    const BoxRect labeled{box.left, box.top, box.right, box.bottom};
    const std::int32_t left = labeled.left, top = labeled.top, right = labeled.right,
                       bottom = labeled.bottom;
    if (longSide * 100 / shortSide > kMaxAspectPercent) {
        ++figures.skippedAspect;
        traceBox(stats, box, boxClass, BoxAction::skipAspect, labeled);
        return;
    }
    if (holdsBox(processed, box)) {
        ++figures.skippedContained;
        traceBox(stats, box, boxClass, BoxAction::skipContained, labeled);
        return;
    }

    if (boxClass == 0 && shortSide >= settings.bounds.narrowBound) {
        ++figures.dispatchedMasked;
        traceBox(stats, box, boxClass, BoxAction::masked, labeled);
        MaskedOutcome outcome;
        if (!maskedRuleLeavesBox(scratch, context, labeled, outcome)) {
            outcome = binarizeRegionMasked(
                grayViewOf(gray), bitViewOf(out), {left, top, right, bottom}, context,
                maskViewOf(context.firstPassCopy), nullptr, maskedTilesFor(settings, scratch));
        }
        countMaskedOutcome(figures, outcome);
    } else if (boxClass == 0 || boxClass == 1) {
        if (boxClass == 0) ++figures.class0Narrow;
        ++figures.dispatchedOtsu;
        // Widened by one pixel on each side that stays inside the image.
        const BoxRect wide{left > 0 ? left - 1 : left, top > 0 ? top - 1 : top,
                           right < width - 1 ? right + 1 : right,
                           bottom < height - 1 ? bottom + 1 : bottom};
        traceBox(stats, box, boxClass, BoxAction::otsu, wide);
        binarizeRegionOtsu(grayViewOf(gray), bitViewOf(out),
                           {wide.left, wide.top, wide.right, wide.bottom}, context);
        enterProcessed(processed, box);
    } else if (boxClass == 2) {
        ++figures.dispatchedLocalWindow;
        traceBox(stats, box, boxClass, BoxAction::localWindow, labeled);
        const LocalWindowLevels levels{settings.globalLowLevel, settings.globalHighLevel, 0};
        if (!binarizeRegionLocalWindow(grayViewOf(gray), bitViewOf(out), {left, top, right, bottom},
                                       context, levels)) {
            ++figures.localWindowOutOfBounds;
        }
        enterProcessed(processed, box);
    } else {
        ++figures.dispatchedMidpoint;
        traceBox(stats, box, boxClass, BoxAction::midpoint, labeled);
        if (!binarizeRegionMidpoint(grayViewOf(gray), bitViewOf(out), {left, top, right, bottom},
                                    context)) {
            ++figures.midpointAtEdge;
        }
    }
}

// The steps in order; the first failure ends the stage with -1, leaving
// whatever was allocated in `scratch`.
std::int32_t runSteps(const StageSettings& settings, StageScratch& scratch) {
    if (labelFirstPass(settings, scratch) < 0) return -1;

    RegionStats& figures = settings.figures;
    figures.largeBound = settings.bounds.largeBound;
    figures.narrowBound = settings.bounds.narrowBound;
    figures.smallBound = settings.bounds.smallBound;
    figures.noiseBound = settings.bounds.noiseBound;
    figures.tinyBound = settings.bounds.tinyBound;
    figures.boxCount = scratch.list.boxCount;

    const std::int32_t selectedCount = selectAndSort(settings, scratch);
    if (selectedCount < 0) return -1;
    ProcessedList processed{};
    if (prepareProcessed(settings, selectedCount, scratch, processed) < 0) return -1;
    planMaskedTiles(settings, selectedCount, scratch);
    for (std::int32_t k = 0; k < selectedCount; ++k) {
        dispatchBox(settings, scratch.selectedBoxes[k], processed, scratch);
    }
    figures.processedBoxes = processed.count;
    return 0;
}

}  // namespace

std::int32_t runRegionStage(ConversionContext& context, std::int32_t regionMode,
                            std::int32_t globalLowLevel, std::int32_t globalHighLevel,
                            ConversionStats* stats) {
    RegionStats ignored{};
    const StageSettings settings{context,
                                 regionMode,
                                 globalLowLevel,
                                 globalHighLevel,
                                 computeSizeBounds(context.dotsPerMm),
                                 stats,
                                 stats != nullptr ? stats->region : ignored};
    StageScratch scratch{};
    const std::int32_t result = runSteps(settings, scratch);
    releaseScratch(scratch);
    return result;
}

}  // namespace tmw
