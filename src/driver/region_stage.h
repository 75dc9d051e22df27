// The region stage: labels the first result, classifies the component boxes
// and re-binarizes each selected box with the binarizer of its class.
#pragma once

#include <cstdint>

#include "common/conversion_context.h"
#include "driver/conversion_stats.h"

namespace tmw {

// Returns 0, or -1 when a buffer cannot be allocated or the labeling fails.
// `stats`, when not null, receives the labeling and region figures.
std::int32_t runRegionStage(ConversionContext& context, std::int32_t regionMode,
                            std::int32_t globalLowLevel, std::int32_t globalHighLevel,
                            ConversionStats* stats);

}  // namespace tmw
