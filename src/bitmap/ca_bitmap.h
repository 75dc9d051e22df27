// The bitmap object through which the labeling sees a 1-bit raster, and the
// records of the labeling result.
#pragma once

#include <cstdint>

#include "bitmap/box_rect.h"
#include "bitmap/labeling_stats.h"

namespace tmw {

// Descriptor from which a CABitmap is attached (not ImageInfo: other field
// order, one-byte bitsPerPixel); borrows the pixels.
struct RasterInfo {
    std::uint8_t* data;
    std::uint32_t dataSize;  // not read by attach
    std::uint8_t bitsPerPixel;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
};

// One component's bounding box (absolute, inclusive), in the RegionList's
// array; the last three fields are the region stage's measure of it.
struct RegionBox {
    std::uint16_t left;
    std::uint16_t top;
    std::uint16_t right;
    std::uint16_t bottom;
    std::int32_t longSide;
    std::uint8_t selected;
    std::uint16_t shortSide;
};

// Result of one labeling call: boxes[0] is all zero, boxes[1..boxCount] are
// the components. All zero after a failure or releaseRegionList.
struct RegionList {
    BoxRect area;
    RegionBox* boxes;
    std::int32_t boxCount;
};

// Which form of the scan kernel a labeling runs: the plain, table-driven
// labelBand, or the run-based labelBandFast (bitmap/label_kernel_fast.h),
// which gives the same labels, band ends and component boxes, in portable
// C++ (fast) or compiled with the x86 population count (fastPopcount) or
// with it and the leading-zero count (fastBitCounts).
enum class LabelKernel { plain, fast, fastPopcount, fastBitCounts };

// Box of one provisional label of a band (signed 16-bit fields), in the
// band buffers.
struct ProvisionalBox {
    std::int16_t minX;
    std::int16_t minY;
    std::int16_t maxX;
    std::int16_t maxY;
};

// The scan kernel's working buffers, laid out once per labeling call by
// labelRect (sizes there) and reused by every band. labelRows must be all
// zero and labelTable[0] zero on entry to a band; the kernel writes a
// label's labelTable and provisionalBoxes entries when it creates the label
// and reads no entry of a label not yet created.
struct BandBuffers {
    std::uint8_t* rowCopies;
    std::uint16_t* labelRows;
    const std::int16_t* rowInkFlags;  // index y names row y, from row -1
    std::uint16_t* labelTable;
    ProvisionalBox* provisionalBoxes;
    std::uint16_t labelBudget;  // highest label the two tables hold
    std::uint8_t* edgeBytes;
};

// What one band found: labels 1 .. provisionalCount, numbered in the label
// table as components 1 .. componentCount.
struct BandCounts {
    std::int32_t provisionalCount;
    std::int32_t componentCount;
};

class CABitmap {
public:
    CABitmap();
    virtual void reset();
    virtual ~CABitmap();

    void attach(const RasterInfo& info);
    void attach(std::int32_t width, std::int32_t height, std::uint8_t bitsPerPixel,
                std::int32_t stride, std::uint8_t* data);

    // Labeling driver: fills `list` with the boxes of the 8-connected black
    // components inside `rect`, clipped to the raster. Returns 0, or -1 (list
    // all zero) when a buffer cannot be allocated. A rectangle holding no
    // pixel of the raster gives a complete, empty list (entry 0 only).
    std::int32_t labelRect(RegionList& list, const BoxRect& rect, LabelingStats* stats = nullptr,
                           LabelKernel kernel = LabelKernel::plain);
    void clipRect(BoxRect& clipped, const BoxRect& rect) const;
    void markInkRows(std::int16_t* rowInkFlags, const BoxRect& area) const;

    // Scan kernel: labels one band of `area` (inclusive, inside the raster)
    // from resumeRow on; 0 when the rectangle is finished, 1 when the label
    // budget ended the band early and the next band starts at resumeRow.
    std::int32_t labelBand(const BoxRect& area, std::int32_t& resumeRow, const BandBuffers& buffers,
                           BandCounts& counts);
    void maskRowEdges(const BoxRect& area, std::uint8_t* edgeBytes);
    void restoreRowEdges(const BoxRect& area, const std::uint8_t* edgeBytes);

    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::uint8_t* data;
    std::uint32_t dataSize;
    std::uint8_t bitsPerPixel;
};

// Entry of the labeling: attaches a CABitmap to `raster`, labels `rect` and
// destroys the bitmap. 0 on success, -1 on failure (list all zero). The
// descriptor is read only, but the scan masks and then restores bytes at the
// edges of the raster's rows: its pixels must be writable, and read the same
// afterwards.
std::int32_t labelComponents(const RasterInfo& raster, const SizeRect& rect, RegionList& list,
                             LabelingStats* stats = nullptr,
                             LabelKernel kernel = LabelKernel::plain);

// Entries boxesAtT[1 .. componentCount] become the band's component boxes.
void collectBandBoxes(const BandBuffers& buffers, const BandCounts& counts, RegionBox* boxesAtT);

std::int32_t numberComponents(std::uint16_t* labelTable, std::int32_t provisionalCount);

void releaseRegionList(RegionList& list);

}  // namespace tmw
