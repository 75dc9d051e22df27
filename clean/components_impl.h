// The template body of forEachComponent (components.h).
#pragma once

namespace tmwclean {

// Scans the mask row by row and, at each set cell that has no label yet, floods the whole part
// from an explicit stack, growing its box as cells are popped. `labels` doubles as the visited
// map, so it has to start zeroed, which allocate() ensures. A mask with no set cells gives no
// visits and returns true.
template <typename Visit>
bool forEachComponent(const Plane<std::uint8_t>& mask, bool eightConnected, Plane<std::int32_t>* labels, Visit visit) {
    const std::int32_t width = mask.width;
    const std::int32_t height = mask.height;
    if (!labels->allocate(width, height)) return false;
    Buffer<std::int32_t> stack;
    // One slot per cell is enough, because a cell is labelled when pushed and so enters the stack
    // at most once.
    if (!stack.allocate(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))) return false;
    std::int32_t next = 0;
    for (std::int32_t y0 = 0; y0 < height; ++y0) {
        for (std::int32_t x0 = 0; x0 < width; ++x0) {
            if (mask.at(x0, y0) == 0 || labels->at(x0, y0) != 0) continue;
            const std::int32_t label = ++next;
            ComponentBox box;
            box.left = box.right = x0;
            box.top = box.bottom = y0;
            std::size_t depth = 0;
            // Cells are stacked as row-major indices: with width 10, (3, 2) is 23, and 23 % 10 and
            // 23 / 10 give back 3 and 2.
            stack[depth++] = y0 * width + x0;
            labels->at(x0, y0) = label;
            while (depth > 0) {
                const std::int32_t cell = stack[--depth];
                const std::int32_t x = cell % width;
                const std::int32_t y = cell / width;
                ++box.count;
                box.left = x < box.left ? x : box.left;
                box.right = x > box.right ? x : box.right;
                box.top = y < box.top ? y : box.top;
                box.bottom = y > box.bottom ? y : box.bottom;
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1) box.touchesEdge = true;
                for (std::int32_t dy = -1; dy <= 1; ++dy) {
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || (!eightConnected && dx != 0 && dy != 0)) continue;
                        const std::int32_t nx = x + dx;
                        const std::int32_t ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                        if (mask.at(nx, ny) == 0 || labels->at(nx, ny) != 0) continue;
                        // Labelling only on popping would let several neighbours push the same
                        // cell and overrun the stack.
                        labels->at(nx, ny) = label;
                        stack[depth++] = ny * width + nx;
                    }
                }
            }
            // The box is final here, but parts found later in the scan are still 0 in `labels`.
            visit(box, label);
        }
    }
    return true;
}

}  // namespace tmwclean
