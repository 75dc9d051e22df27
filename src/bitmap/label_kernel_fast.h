// The fast form of the labeling scan kernel. It takes the arguments of
// CABitmap::labelBand and gives the same provisional labels, boxes, label
// table, counts and band end: it decides the byte columns that need the case
// table's actions through the same actions, and takes shortcuts with the
// same effects over blank stretches and over byte columns that are alike in
// both rows.
#pragma once

#include <cstdint>

#include "bitmap/ca_bitmap.h"

namespace tmw {

std::int32_t labelBandFast(CABitmap& bitmap, std::int32_t left, std::int32_t top,
                           std::int32_t right, std::int32_t bottom, std::int32_t& resumeRow,
                           std::int32_t& provisionalCount, std::int32_t& componentCount,
                           std::uint8_t* rowCopies, std::uint16_t* labelRows,
                           const std::int16_t* rowInkFlags, std::uint16_t* labelTable,
                           ProvisionalBox* provisionalBoxes, std::uint16_t labelBudget,
                           std::uint8_t* edgeBytes);

}  // namespace tmw
