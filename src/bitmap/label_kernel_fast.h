// The fast form of the labeling scan kernel. It takes the arguments of
// CABitmap::labelBand and gives the same provisional labels (their number,
// order and component numbers in the label table), the same component
// count, band end and resume row, and provisional boxes whose union over
// each component is the same bounding box; the single provisional boxes are
// widened eagerly and may differ from the plain kernel's lazily widened
// ones. The raster is unchanged afterwards. rowCopies is not used; labelRows
// must hold fastLabelRowsSize(stride) entries (the runs of two rows with
// their labels), which is more than the plain kernel's 2 x 8 x (stride + 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/ca_bitmap.h"
#include "common/kernel_level.h"

namespace tmw {

// The labeling kernel of a conversion's kernel level: the plain form for the
// plain level (the reference, and what TMW_KERNEL_LEVEL=plain selects), the
// fast form otherwise. The fast form is portable C++ at every level.
inline LabelKernel labelKernelFor(KernelLevel level) {
    return level == KernelLevel::plain ? LabelKernel::plain : LabelKernel::fast;
}

// Entries of labelRows that labelBandFast needs for a raster of this stride:
// two rows of at most 4 x stride + 1 runs, three entries each; then the
// pixels of three rows as 64-bit words (stride / 8 + 2 each, four entries a
// word) on an 8-byte boundary.
inline std::size_t fastLabelRowsSize(std::int32_t stride) {
    const auto s = static_cast<std::size_t>(stride);
    return 6 * (4 * s + 1) + 3 * 4 * (s / 8 + 2) + 4;
}

std::int32_t labelBandFast(CABitmap& bitmap, const BoxRect& area, std::int32_t& resumeRow,
                           const BandBuffers& buffers, BandCounts& counts);

}  // namespace tmw
