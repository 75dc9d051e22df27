// The library's one internal face, for the command-line tool, the
// benchmarks and the fuzz targets: the exported conversion with its figures
// recorded, the records of those figures, and the reasons an input is
// refused. Nothing else of src/ is theirs to include.
#pragma once

#include "driver/conversion_stats.h"
#include "driver/input_refusal.h"
#include "tmwgr2mo.h"

namespace tmw {

// Tmw_gray2mono with the conversion's figures written to `stats` when it is
// not null.
std::int32_t gray2monoWithStats(const ImageInfo* input, const ConvertOptions* options,
                                ImageInfo* output, ConversionStats* stats);

}  // namespace tmw
