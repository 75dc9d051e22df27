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

// Cell sides twice apart (a cell then holds a few boxes of its level
// rather than a dozen), up to one that covers the whole area, which
// takes every box no finer level takes.
template <typename PerLevel>
void forEachLevel(std::int32_t width, std::int32_t height, std::int32_t capacity,
                  PerLevel perLevel) {
    const std::int32_t longest = std::max(width, height);
    std::int32_t shift = finestShift(width, height, capacity);
    for (std::int32_t level = 0; level < ContainmentIndex::kMaxLevels; ++level, ++shift) {
        const bool last = shift >= 30 || (std::int64_t{1} << shift) >= longest ||
                          level == ContainmentIndex::kMaxLevels - 1;
        perLevel(level, std::min(shift, 30));
        if (last) return;
    }
}

// Without branches between the four tests: on a chain most boxes fail one
// of them, and which one is not predictable.
bool contains(const ContainmentIndex::Filed& outer, const RegionBox& box) {
    return static_cast<bool>(
        static_cast<int>(outer.left <= box.left) & static_cast<int>(outer.top <= box.top) &
        static_cast<int>(box.right <= outer.right) & static_cast<int>(box.bottom <= outer.bottom));
}

// The finest level whose cell side is at least the box's longer side, or
// the last level.
std::int32_t levelOf(const ContainmentIndex& index, const RegionBox& box) {
    const std::int32_t side = std::max(box.right - box.left + 1, box.bottom - box.top + 1);
    std::int32_t level = 0;
    while (level + 1 < index.levelCount && (std::int64_t{1} << index.shift[level]) < side) ++level;
    return level;
}

}  // namespace

std::uint64_t containmentIndexBytes(std::int32_t width, std::int32_t height,
                                    std::int32_t capacity) {
    std::uint64_t cells = 0;
    forEachLevel(width, height, capacity, [&](std::int32_t, std::int32_t shift) {
        cells += static_cast<std::uint64_t>(cellCount(width, height, shift));
    });
    return cells * sizeof(std::int32_t) +
           static_cast<std::uint64_t>(capacity) * sizeof(ContainmentIndex::Filed);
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
        index.filedCount[level] = 0;
        cells += index.columns[level] * index.rows[level];
        index.levelCount = level + 1;
    });
    index.cellHeads = static_cast<std::int32_t*>(memory);
    index.filed = reinterpret_cast<ContainmentIndex::Filed*>(index.cellHeads + cells);
    index.boxes = boxes;
    std::fill(index.cellHeads, index.cellHeads + cells, -1);
}

void fileProcessedBox(ContainmentIndex& index, std::int32_t position) {
    const RegionBox& box = *index.boxes[position];
    const std::int32_t level = levelOf(index, box);
    const std::int32_t shift = index.shift[level];
    const std::int32_t cell =
        index.firstCell[level] + (box.top >> shift) * index.columns[level] + (box.left >> shift);
    index.filed[position] = {index.cellHeads[cell], box.left, box.top, box.right, box.bottom};
    index.cellHeads[cell] = position;
    ++index.filedCount[level];
}

bool indexContainsBox(const ContainmentIndex& index, const RegionBox& box) {
    for (std::int32_t level = levelOf(index, box); level < index.levelCount; ++level) {
        if (index.filedCount[level] == 0) continue;
        const std::int32_t shift = index.shift[level];
        const std::int32_t column = box.left >> shift;
        const std::int32_t row = box.top >> shift;
        for (std::int32_t y = std::max(row - 1, 0); y <= row; ++y) {
            for (std::int32_t x = std::max(column - 1, 0); x <= column; ++x) {
                const std::int32_t cell = index.firstCell[level] + y * index.columns[level] + x;
                for (std::int32_t i = index.cellHeads[cell]; i >= 0; i = index.filed[i].next) {
                    if (contains(index.filed[i], box)) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace tmw
