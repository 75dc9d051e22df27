// The two rectangle forms of the labeling: an inclusive box and a first
// pixel with a size.
#pragma once

#include <cstdint>

namespace tmw {

// Inclusive rectangle: columns left .. right, rows top .. bottom.
struct BoxRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// First pixel and size: columns left .. left + width - 1, rows top .. top +
// height - 1.
struct SizeRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
};

}  // namespace tmw
