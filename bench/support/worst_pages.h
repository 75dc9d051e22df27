// Pages whose content is the worst case of the region stage, generated in
// code at any resolution: line art whose components are long, large and
// overlapping, and pages with a very large number of components. Sizes are
// in pixels as named, on an A4 page (2480 x 3508 at 300 dpi).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/synthetic_page.h"

namespace tmwbench {

enum class WorstContent {
    hatch45Thick,  // 45-degree lines 3 px wide every 24 px
    hatch45Dense,  // 45-degree lines 2 px wide every 6 px
    concentric,    // concentric rectangles, 2 px lines every 4 px
    crossHatch,    // lines at +45 and -45 degrees, 2 px wide every 12 px
    denseSpeckle,  // round dots of 1 to 3 px radius, about one per 40 px
    noise,         // every pixel an independent uniform gray level
};

struct WorstPageKind {
    WorstContent content;
    const char* name;
};

// Every kind, in a fixed order, with its row name.
const std::vector<WorstPageKind>& worstPageKinds();

// An A4 page of that content at `dotsPerInch`; the same arguments always give
// the same bytes.
GrayPage makeWorstPage(WorstContent content, std::int32_t dotsPerInch);

}  // namespace tmwbench
