// An index over the region stage's processed boxes that answers the
// containment test (does some processed box P hold box B: P.left <= B.left,
// P.top <= B.top, B.right <= P.right, B.bottom <= P.bottom) exactly as the
// linear walk of the list does, without walking the whole list.
//
// Boxes are filed in a hierarchy of grids whose cell sides are G, 2G, 4G,
// ...: a box goes to the finest level whose cell side is at least its width
// and its height, under the cell of its top-left corner. A box P of that
// level that contains B has its left edge in (B.left - side, B.left] and its
// top edge in (B.top - side, B.top], so a query looks at four cells per
// level: the one of B's top-left corner and its left, upper and upper-left
// neighbours. A box that contains B is at least as long on each side, so
// no level finer than B's own can hold one: a query starts at B's level and
// passes over levels with nothing filed. Each filed box keeps a copy of its
// edges next to its chain link, so that a chain is walked in one array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/ca_bitmap.h"

namespace tmw {

struct ContainmentIndex {
    static constexpr std::int32_t kMaxLevels = 26;
    std::int32_t levelCount;
    std::int32_t shift[kMaxLevels];  // cell side 1 << shift
    std::int32_t columns[kMaxLevels];
    std::int32_t rows[kMaxLevels];
    std::int32_t firstCell[kMaxLevels];
    std::int32_t filedCount[kMaxLevels];
    struct Filed {
        std::int32_t next;  // the next box of the cell, -1 at the end of a chain
        std::uint16_t left, top, right, bottom;
    };
    std::int32_t* cellHeads;        // first box of each cell, -1 when empty
    Filed* filed;                   // per filed box, by position
    const RegionBox* const* boxes;  // the processed list the index refers to
};

// Bytes of index memory for up to `capacity` boxes on a width x height area;
// cells are kept to about two per box, so the memory follows the box count,
// not the area.
std::uint64_t containmentIndexBytes(std::int32_t width, std::int32_t height, std::int32_t capacity);

// Sets up an empty index in `memory` (containmentIndexBytes bytes, aligned
// for int32) over the list `boxes`, whose entries are filed by position.
void initContainmentIndex(ContainmentIndex& index, void* memory, std::int32_t width,
                          std::int32_t height, std::int32_t capacity,
                          const RegionBox* const* boxes);

// Files boxes[position], which the caller has just appended to the list.
void fileProcessedBox(ContainmentIndex& index, std::int32_t position);

// Whether some filed box contains `box`; equal edges count as inside.
bool indexContainsBox(const ContainmentIndex& index, const RegionBox& box);

}  // namespace tmw
