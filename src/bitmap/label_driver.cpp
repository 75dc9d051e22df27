// The labeling driver: sizes and allocates the scan kernel's buffers, runs
// the kernel band after band within the label budget, and merges each
// band's provisional boxes into one growing array of component boxes.
//
// Entries are listed band by band, each band's components in the order of
// their first pixel. The last row of a band that ended early is the first row
// of the next one, so a component with pixels in that row is listed once in
// each band; the two entries are not merged.
#include <cstdint>
#include <cstring>

#include "bitmap/ca_bitmap.h"
#include "bitmap/label_kernel_fast.h"
#include "common/heap.h"

namespace tmw {

namespace {

constexpr std::int32_t kMaxLabelBudget = 64000;

// Labels one band may need: about one per 2 x 2 pixels of the rectangle plus
// a row of them, capped so that labels fit 16 bits with room to spare.
std::int32_t computeLabelBudget(const BoxRect& area) {
    const std::int64_t columns = (static_cast<std::int64_t>(area.right) - area.left + 2) / 2;
    const std::int64_t rows = (static_cast<std::int64_t>(area.bottom) - area.top + 2) / 2 + 1;
    const std::int64_t budget = columns * rows;
    return budget >= kMaxLabelBudget ? kMaxLabelBudget : static_cast<std::int32_t>(budget);
}

// Entries of the label rows: two rows of 8 x (stride + 1) labels for the
// plain kernel, the run lists of two rows for the fast one.
std::size_t labelRowsSize(std::int32_t stride, LabelKernel kernel) {
    const std::size_t plain = 2 * 8 * (static_cast<std::size_t>(stride) + 1);
    if (kernel == LabelKernel::plain) return plain;
    const std::size_t fast = fastLabelRowsSize(stride);
    return fast > plain ? fast : plain;
}

// The kernel's working buffers of one labelRect call, owned here and lent to
// every band through `band`; rowInkFlags is allocated from row -1.
struct LabelBuffers {
    BandBuffers band{};
    std::int16_t* rowInkFlags = nullptr;  // rows -1 .. height
    std::size_t labelRowsCount = 0;

    bool allocate(std::int32_t rows, std::int32_t height, std::int32_t stride,
                  std::int32_t labelBudget, LabelKernel kernel) {
        const std::size_t strideSlots = static_cast<std::size_t>(stride) + 1;
        band.labelBudget = static_cast<std::uint16_t>(labelBudget);
        band.edgeBytes = heapAllocateArray<std::uint8_t>(2 * static_cast<std::size_t>(rows));
        if (band.edgeBytes == nullptr) return false;
        rowInkFlags = heapAllocateArray<std::int16_t>(static_cast<std::size_t>(height) + 2);
        if (rowInkFlags == nullptr) return false;
        band.rowInkFlags = rowInkFlags + 1;  // index y names row y
        labelRowsCount = labelRowsSize(stride, kernel);
        band.labelRows = heapAllocateArray<std::uint16_t>(labelRowsCount);
        if (band.labelRows == nullptr) return false;
        band.rowCopies = heapAllocateArray<std::uint8_t>(2 * strideSlots);
        if (band.rowCopies == nullptr) return false;
        band.labelTable =
            heapAllocateArray<std::uint16_t>(static_cast<std::size_t>(labelBudget) + 1);
        if (band.labelTable == nullptr) return false;
        band.provisionalBoxes =
            heapAllocateArray<ProvisionalBox>(static_cast<std::size_t>(labelBudget) + 1);
        return band.provisionalBoxes != nullptr;
    }
    void release() {
        heapRelease(band.edgeBytes);
        heapRelease(rowInkFlags);
        heapRelease(band.labelRows);
        heapRelease(band.rowCopies);
        heapRelease(band.labelTable);
        heapRelease(band.provisionalBoxes);
        *this = LabelBuffers{};
    }
};

// Clears what the kernel expects fresh at the start of every band. The
// label table and the provisional boxes are not cleared: the kernel writes
// a label's entries as it creates the label and reads no other, so a band
// touches only the pages of the labels it uses.
void clearBandTables(const LabelBuffers& buffers) {
    std::memset(buffers.band.labelRows, 0, buffers.labelRowsCount * sizeof(std::uint16_t));
    buffers.band.labelTable[0] = 0;
}

void recordBand(LabelingStats* stats, std::int32_t startRow, std::int32_t resumeRow,
                std::int32_t result, const BandCounts& counts) {
    if (stats == nullptr) return;
    if (stats->bandCount < LabelingStats::kMaxRecordedBands) {
        stats->bands[stats->bandCount] =
            BandStats{startRow, resumeRow, result, counts.provisionalCount, counts.componentCount};
    }
    ++stats->bandCount;
}

// Last column or row of a first one and a size, saturated to 32 bits (the
// clipping that follows cuts it to the raster anyway).
std::int32_t lastOf(std::int32_t first, std::int32_t size) {
    const std::int64_t last = static_cast<std::int64_t>(first) + size - 1;
    if (last > INT32_MAX) return INT32_MAX;
    if (last < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(last);
}

std::int32_t failLabeling(RegionList& list, RegionBox* boxes, LabelBuffers& buffers) {
    list = RegionList{};
    heapRelease(boxes);
    buffers.release();
    return -1;
}

}  // namespace

void CABitmap::clipRect(BoxRect& clipped, const BoxRect& rect) const {
    clipped = rect;
    if (clipped.left < 0) clipped.left = 0;
    if (clipped.top < 0) clipped.top = 0;
    if (clipped.right >= width) clipped.right = width - 1;
    if (clipped.bottom >= height) clipped.bottom = height - 1;
}

// The flag is a per-byte hint for skipping blank row pairs: a set bit just
// outside left..right in the first or last byte also marks the row.
void CABitmap::markInkRows(std::int16_t* rowInkFlags, const BoxRect& area) const {
    const std::int32_t firstByte = area.left / 8;
    const std::int32_t byteCount = area.right / 8 - firstByte + 1;
    for (std::int32_t y = area.top; y <= area.bottom; ++y) {
        const std::uint8_t* bytes = data + static_cast<std::ptrdiff_t>(y) * stride + firstByte;
        for (std::int32_t b = 0; b < byteCount; ++b) {
            if (bytes[b] != 0) {
                rowInkFlags[y] = 1;
                break;
            }
        }
    }
}

// Entry T + e becomes the union of the boxes of the provisional labels of
// component e. Box fields compare as integers: unsigned RegionBox fields
// against signed ProvisionalBox fields.
void collectBandBoxes(const BandBuffers& buffers, const BandCounts& counts, RegionBox* boxesAtT) {
    const std::uint16_t* labelTable = buffers.labelTable;
    for (std::int32_t i = 0; i < counts.componentCount; ++i) {
        RegionBox& box = boxesAtT[1 + i];
        box.left = 32767;
        box.top = 32767;
        box.right = 0;
        box.bottom = 0;
    }
    for (std::int32_t k = 1; k <= counts.provisionalCount; ++k) {
        RegionBox& box = boxesAtT[labelTable[k]];
        const ProvisionalBox& p = buffers.provisionalBoxes[k];
        if (box.left > p.minX) box.left = static_cast<std::uint16_t>(p.minX);
        if (box.top > p.minY) box.top = static_cast<std::uint16_t>(p.minY);
        if (box.right < p.maxX) box.right = static_cast<std::uint16_t>(p.maxX);
        if (box.bottom < p.maxY) box.bottom = static_cast<std::uint16_t>(p.maxY);
    }
}

std::int32_t CABitmap::labelRect(RegionList& list, const BoxRect& rect, LabelingStats* stats,
                                 LabelKernel kernel) {
    list = RegionList{};
    if (stats != nullptr) *stats = LabelingStats{};
    BoxRect area;
    clipRect(area, rect);
    if (stats != nullptr) stats->area = area;

    // Nothing of the raster inside the rectangle: a complete, empty list.
    if (area.right < area.left || area.bottom < area.top) {
        auto* boxes = heapAllocateArray<RegionBox>(1);
        if (boxes == nullptr) return -1;
        boxes[0] = RegionBox{};
        list.area = area;
        list.boxes = boxes;
        return 0;
    }

    const std::int32_t labelBudget = computeLabelBudget(area);
    if (stats != nullptr) stats->labelBudget = labelBudget;

    LabelBuffers buffers;
    RegionBox* boxes = nullptr;
    if (!buffers.allocate(area.bottom - area.top + 1, height, stride, labelBudget, kernel)) {
        return failLabeling(list, boxes, buffers);
    }
    std::memset(buffers.band.edgeBytes, 0,
                2 * static_cast<std::size_t>(area.bottom - area.top + 1));
    std::memset(buffers.rowInkFlags, 0,
                (static_cast<std::size_t>(height) + 2) * sizeof(std::int16_t));
    markInkRows(buffers.rowInkFlags + 1, area);

    // A form this processor lacks falls back to the portable fast form,
    // which gives the same results.
    LabelBandFunction fastKernel = labelBandFunction(kernel);
    if (fastKernel == nullptr) fastKernel = labelBandFast;
    std::int32_t resumeRow = area.top;
    BandCounts counts{};
    const auto runBand = [&]() {
        clearBandTables(buffers);
        const std::int32_t startRow = resumeRow;
        const std::int32_t r = kernel == LabelKernel::plain
                                   ? labelBand(area, resumeRow, buffers.band, counts)
                                   : fastKernel(*this, area, resumeRow, buffers.band, counts);
        recordBand(stats, startRow, resumeRow, r, counts);
        return r;
    };

    std::int32_t r = runBand();
    boxes = heapAllocateArray<RegionBox>(static_cast<std::size_t>(counts.componentCount) + 1);
    if (boxes == nullptr) return failLabeling(list, boxes, buffers);
    std::int32_t total = 0;
    for (;;) {
        std::memset(boxes + total + 1, 0,
                    static_cast<std::size_t>(counts.componentCount) * sizeof(RegionBox));
        collectBandBoxes(buffers.band, counts, boxes + total);
        total += counts.componentCount;
        if (r == 0) break;
        r = runBand();
        RegionBox* grown = heapResizeArray<RegionBox>(
            boxes,
            static_cast<std::size_t>(total) + static_cast<std::size_t>(counts.componentCount) + 1);
        if (grown == nullptr) return failLabeling(list, boxes, buffers);
        boxes = grown;
    }

    boxes[0] = RegionBox{};
    list.area = area;
    list.boxes = boxes;
    list.boxCount = total;
    if (stats != nullptr) stats->boxCount = total;
    buffers.release();
    return 0;
}

std::int32_t labelComponents(const RasterInfo& raster, const SizeRect& rect, RegionList& list,
                             LabelingStats* stats, LabelKernel kernel) {
    CABitmap bitmap;
    bitmap.attach(raster);
    const BoxRect box{rect.left, rect.top, lastOf(rect.left, rect.width),
                      lastOf(rect.top, rect.height)};
    return bitmap.labelRect(list, box, stats, kernel);
}

void releaseRegionList(RegionList& list) {
    heapRelease(list.boxes);
    list = RegionList{};
}

}  // namespace tmw
