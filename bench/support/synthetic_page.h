// Deterministic A4 test pages for the benchmarks: text in several sizes, a
// ruled table, a dark block with reversed text, a shaded photo area, specks,
// noise and uneven light, laid out in millimetres so that every resolution
// shows the same page.
#pragma once

#include <cstdint>
#include <vector>

namespace tmwbench {

struct GrayPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t dotsPerInch = 0;
    std::vector<std::uint8_t> pixels;  // width * height, stride = width
};

// An A4 page (210 x 297 mm) at `dotsPerInch`: 2480 x 3508 at 300 dpi,
// 4960 x 7016 at 600 dpi. The same resolution always gives the same bytes.
GrayPage makeSyntheticPage(std::int32_t dotsPerInch);

}  // namespace tmwbench
