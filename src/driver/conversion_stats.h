// Figures of one conversion, for the command-line tool's --stats, the
// benchmarks and the tests. Not part of the exported interface.
#pragma once

#include <cstdint>

#include "bitmap/labeling_stats.h"
#include "driver/region_stats.h"

namespace tmw {

struct ConversionStats {
    std::int32_t dotsPerMm;
    std::int32_t densityLevel;
    std::int32_t globalThresholdOffset;
    std::int32_t samplingStep;
    std::int64_t sampleCount;
    std::int32_t lowLevel;   // globalLowLevel
    std::int32_t highLevel;  // globalHighLevel
    float meanLevel;
    std::int32_t otsuLevel;
    std::int32_t globalThreshold;
    bool regionStageRan;
    LabelingStats labeling;
    RegionStats region;
    // Optional caller-owned array receiving the first traceCapacity boxes;
    // traceCount counts every selected box.
    BoxTrace* trace;
    std::int32_t traceCapacity;
    std::int32_t traceCount;
};

}  // namespace tmw
