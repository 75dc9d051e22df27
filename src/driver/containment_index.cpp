#include "driver/containment_index.h"

#include <algorithm>

namespace tmw {

namespace {

constexpr std::int32_t kFinestShift = 5;  // cells of at least 32 x 32 pixels

std::int32_t cellCount(std::int32_t width, std::int32_t height, std::int32_t shift) {
    return (((width - 1) >> shift) + 1) * (((height - 1) >> shift) + 1);
}

// The finest cell side keeps the finest level to about two cells per box.
std::int32_t finestShift(std::int32_t width, std::int32_t height, std::int32_t capacity) {
    std::int32_t shift = kFinestShift;
    while (shift < 30 && cellCount(width, height, shift) > 2 * capacity + 4) ++shift;
    return shift;
}

// Cell sides 4 times apart, up to one that covers the whole area, which
// takes every box no finer level takes.
template <typename PerLevel>
void forEachLevel(std::int32_t width, std::int32_t height, std::int32_t capacity,
                  PerLevel perLevel) {
    const std::int32_t longest = std::max(width, height);
    std::int32_t shift = finestShift(width, height, capacity);
    for (std::int32_t level = 0; level < ContainmentIndex::kMaxLevels; ++level, shift += 2) {
        const bool last = shift >= 30 || (std::int64_t{1} << shift) >= longest ||
                          level == ContainmentIndex::kMaxLevels - 1;
        perLevel(level, std::min(shift, 30));
        if (last) return;
    }
}

bool contains(const RegionBox& outer, const RegionBox& box) {
    return outer.left <= box.left && outer.top <= box.top && box.right <= outer.right &&
           box.bottom <= outer.bottom;
}

}  // namespace

std::uint64_t containmentIndexBytes(std::int32_t width, std::int32_t height,
                                    std::int32_t capacity) {
    std::uint64_t cells = 0;
    forEachLevel(width, height, capacity, [&](std::int32_t, std::int32_t shift) {
        cells += static_cast<std::uint64_t>(cellCount(width, height, shift));
    });
    return (cells + static_cast<std::uint64_t>(capacity)) * sizeof(std::int32_t);
}

void initContainmentIndex(ContainmentIndex& index, void* memory, std::int32_t width,
                          std::int32_t height, std::int32_t capacity,
                          const RegionBox* const* boxes) {
    std::int32_t cells = 0;
    index.levelCount = 0;
    forEachLevel(width, height, capacity, [&](std::int32_t level, std::int32_t shift) {
        index.shift[level] = shift;
        index.columns[level] = ((width - 1) >> shift) + 1;
        index.rows[level] = ((height - 1) >> shift) + 1;
        index.firstCell[level] = cells;
        cells += index.columns[level] * index.rows[level];
        index.levelCount = level + 1;
    });
    index.cellHeads = static_cast<std::int32_t*>(memory);
    index.nextInCell = index.cellHeads + cells;
    index.boxes = boxes;
    std::fill(index.cellHeads, index.cellHeads + cells, -1);
}

void fileProcessedBox(ContainmentIndex& index, std::int32_t position) {
    const RegionBox& box = *index.boxes[position];
    const std::int32_t side = std::max(box.right - box.left + 1, box.bottom - box.top + 1);
    std::int32_t level = 0;
    while (level + 1 < index.levelCount && (std::int64_t{1} << index.shift[level]) < side) ++level;
    const std::int32_t shift = index.shift[level];
    const std::int32_t cell =
        index.firstCell[level] + (box.top >> shift) * index.columns[level] + (box.left >> shift);
    index.nextInCell[position] = index.cellHeads[cell];
    index.cellHeads[cell] = position;
}

bool indexContainsBox(const ContainmentIndex& index, const RegionBox& box) {
    for (std::int32_t level = 0; level < index.levelCount; ++level) {
        const std::int32_t shift = index.shift[level];
        const std::int32_t column = box.left >> shift;
        const std::int32_t row = box.top >> shift;
        for (std::int32_t y = std::max(row - 1, 0); y <= row; ++y) {
            for (std::int32_t x = std::max(column - 1, 0); x <= column; ++x) {
                const std::int32_t cell = index.firstCell[level] + y * index.columns[level] + x;
                for (std::int32_t i = index.cellHeads[cell]; i >= 0; i = index.nextInCell[i]) {
                    if (contains(*index.boxes[i], box)) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace tmw
