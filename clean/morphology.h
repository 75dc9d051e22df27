// Separable filters of gray planes: running maximum and minimum (square
// windows, clipped at the plane's edges), box means, and their binary uses.
#pragma once

#include "clean/buffer.h"

namespace tmwclean {

enum class RankFilter { maximum, minimum };

// Replaces every cell by the maximum (or minimum) of the `window` x `window`
// square around it (window odd), the square clipped to the plane. False when
// out of memory.
// Rows and columns go by doubling (windows of 2, 4, 8, ... cells), in loops
// the compiler vectorizes; rankFilterPlain is the same filter one line at a time
// (a running prefix and suffix), which the tests hold it against.
bool rankFilter(GrayPlane* plane, std::int32_t window, RankFilter kind);
bool rankFilterPlain(GrayPlane* plane, std::int32_t window, RankFilter kind);

// Replaces every cell by the rounded mean of the `window` x `window` square
// around it (window odd), cells beyond the edges repeating the edge cell.
bool boxMean(GrayPlane* plane, std::int32_t window);

}  // namespace tmwclean
