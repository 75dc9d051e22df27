// Reduced copies of a gray page: the mean of each factor x factor block.
#pragma once

#include "clean/buffer.h"

namespace tmwclean {

// Fills `out` with the rounded mean of each `factor` x `factor` block of
// `page` (the blocks of the last column and row hold what the page has
// left), ceil(width / factor) x ceil(height / factor). False when out of
// memory.
bool reduceByMean(const GrayView& page, std::int32_t factor, GrayPlane* out);

}  // namespace tmwclean
