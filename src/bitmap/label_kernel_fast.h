// The fast form of the labeling scan kernel. It takes the arguments of
// CABitmap::labelBand and gives the same provisional labels (their number,
// order and component numbers in the label table), the same component
// count, band end and resume row, and provisional boxes whose union over
// each component is the same bounding box; the single provisional boxes are
// widened eagerly and may differ from the plain kernel's lazily widened
// ones. The raster is unchanged afterwards. rowCopies is not used.
#pragma once

#include <cstdint>

#include "bitmap/ca_bitmap.h"
#include "common/kernel_level.h"

namespace tmw {

// The labeling kernel of a conversion's kernel level: the plain form for the
// scalar level (the reference, and what TMW_FORCE_SCALAR=1 selects), the
// fast form otherwise. The fast form is plain C++ at every level.
inline LabelKernel labelKernelFor(KernelLevel level) {
    return level == KernelLevel::scalar ? LabelKernel::plain : LabelKernel::fast;
}

std::int32_t labelBandFast(CABitmap& bitmap, std::int32_t left, std::int32_t top,
                           std::int32_t right, std::int32_t bottom, std::int32_t& resumeRow,
                           std::int32_t& provisionalCount, std::int32_t& componentCount,
                           std::uint8_t* rowCopies, std::uint16_t* labelRows,
                           const std::int16_t* rowInkFlags, std::uint16_t* labelTable,
                           ProvisionalBox* provisionalBoxes, std::uint16_t labelBudget,
                           std::uint8_t* edgeBytes);

}  // namespace tmw
