// Connected parts of a small mask (cells of a reduced page), by flood fill.
#pragma once

#include "clean/buffer.h"

namespace tmwclean {

struct ComponentBox {
    std::int32_t left = 0;  // inclusive
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t count = 0;    // cells
    bool touchesEdge = false;  // a cell on the mask's outer row or column
};

// Calls `visit(box, label)` for every 8-connected (or 4-connected) part of
// the nonzero cells of `mask`, in the order of their first cell; `labels`
// then holds each cell's part number from 1 (0 for unset cells). False when
// out of memory.
template <typename Visit>
bool forEachComponent(const Plane<std::uint8_t>& mask, bool eightConnected, Plane<std::int32_t>* labels, Visit visit);

}  // namespace tmwclean

#include "clean/components_impl.h"
