// Internal entry shared by the exported function and the command-line tool:
// the exported conversion, with its figures optionally recorded.
#pragma once

#include "driver/conversion_stats.h"
#include "tmwgr2mo.h"

namespace tmw {

std::int32_t gray2monoWithStats(const ImageInfo* input, const ConvertOptions* options,
                                ImageInfo* output, ConversionStats* stats);

}  // namespace tmw
