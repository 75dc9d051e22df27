// Flattening the background: the paper level across the page, estimated on a
// reduced copy, and the division of the page by it.
#pragma once

#include "clean/buffer.h"

namespace tmwclean {

// The paper level on the reduced grid and what it knows of the page.
struct PaperEstimate {
    GrayPlane level;    // the paper level of each reduced cell, at least `floorLevel`
    GrayPlane picture;  // 1 where the page is not paper (pictures), else 0
    std::int32_t pageLevel = 255;  // the page's own paper level
    std::int32_t floorLevel = 1;   // the least level divided by
};

// Estimates the paper level of `reduced` (a block-mean copy at `reducedDpi`):
// a closing (maximum, then minimum, over about 5 mm) lifts the envelope of
// the paper above the ink; cells where few pixels reach that envelope are
// pictures, whose level is filled in from the paper around them; the result
// is smoothed over about 3 mm. Levels below a quarter of the page's are
// raised to it, so that dark bands with nothing on them are not stretched
// into noise. False when out of memory.
bool estimatePaper(const GrayPlane& reduced, std::int32_t reducedDpi, PaperEstimate* out);

// What the full-size pass writes.
struct ApplyPlan {
    const GrayPlane* level = nullptr;   // divide by it (null: keep the gray levels)
    const GrayPlane* border = nullptr;  // nonzero cells are whitened (null: none)
    std::int32_t factor = 1;            // page pixels per reduced cell, each way
    std::uint8_t borderFill = 255;      // the level border cells take
};

// Writes `page` into `out` (rows packed): each pixel divided by the paper
// level interpolated bilinearly between the reduced cells' centres (as
// gray * 255 / level, through a reciprocal in 2^-16 units, rounded, at most
// 255), and the border cells set to the fill level. `out` may be the page's
// own pixels when its stride is its width. False when out of memory.
bool applyPlan(const GrayView& page, const ApplyPlan& plan, std::uint8_t* out);

}  // namespace tmwclean
