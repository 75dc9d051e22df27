// Figures of one labeling call, for the conversion's statistics and the
// tests.
#pragma once

#include <cstdint>

#include "bitmap/box_rect.h"

namespace tmw {

// One band of the labeling (bands beyond kMaxRecordedBands are counted only).
struct BandStats {
    std::int32_t startRow;
    std::int32_t resumeRow;
    std::int32_t result;
    std::int32_t provisionalCount;
    std::int32_t componentCount;
};

struct LabelingStats {
    static constexpr int kMaxRecordedBands = 16;
    std::int32_t labelBudget;
    BoxRect area;  // the labeled rectangle, after clipping
    std::int32_t bandCount;
    BandStats bands[kMaxRecordedBands];
    std::int32_t boxCount;
};

}  // namespace tmw
