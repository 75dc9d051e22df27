// Flattening the background: the paper level across the page, estimated on a
// reduced copy, and the division of the page by it.
#pragma once

#include "clean/buffer.h"

namespace tmwclean {

// Reduced cells per coarse cell, each way: the paper level varies slowly,
// so it is kept on a grid four times coarser than the reduced copy.
constexpr std::int32_t kCoarseFactor = 4;

// The paper level on the coarse grid and what it knows of the page.
struct PaperEstimate {
    GrayPlane level;               // the paper level of each coarse cell, at least `floorLevel`
    GrayPlane picture;             // coarse cells: 1 where the page is not paper (pictures), else 0
    std::int32_t pageLevel = 255;  // the page's own paper level
    std::int32_t floorLevel = 1;   // the least level divided by
};

// Estimates the paper level of `reduced` (a block-mean copy at `reducedDpi`):
// a closing (maximum, then minimum, over about 5 mm) lifts the envelope of
// the paper above the ink; cells of 2 x 2 coarse cells where under two in
// five pixels reach that envelope are pictures, grouped (at least 4 x 4
// cells filling half their bounding box) and widened to those boxes, and the coarse level under them (the envelope's
// block mean) is filled in from the paper around them; the result is smoothed twice over about 3 mm. Levels below a
// quarter of the page's are raised to it, so that dark bands with nothing on them are not stretched into noise. False
// when out of memory.
bool estimatePaper(const GrayPlane& reduced, std::int32_t reducedDpi, PaperEstimate* out);

// What the full-size pass writes.
struct ApplyPlan {
    const GrayPlane* level = nullptr;   // divide by it (null: keep the gray levels)
    std::int32_t levelFactor = 1;       // page pixels per level cell, each way
    const GrayPlane* border = nullptr;  // nonzero cells are whitened (null: none)
    std::int32_t factor = 1;            // page pixels per border cell, each way
    std::uint8_t borderFill = 255;      // the level border cells take
};

// Writes `page` into `out` (rows packed): each pixel divided by the paper
// level interpolated bilinearly between the reduced cells' centres (as
// gray * 255 / level, through a reciprocal in 2^-16 units, rounded, at most
// 255), and the border cells set to the fill level. `out` may be the page's
// own pixels when its stride is its width. False when out of memory.
// `wide` takes the wide form of the division's loop (clean/wide.h) where
// the processor has it; the tests hold it against the portable one.
bool applyPlan(const GrayView& page, const ApplyPlan& plan, std::uint8_t* out, bool wide = true);

// Where page coordinate `p` falls between reduced cell centres: the lower
// cell and the weight of the upper one in 1/256.
struct Between {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    std::int32_t weight = 0;
};

// Where page coordinate `p` falls between the centres of `cells` reduced
// cells of `factor` page pixels (cell c's centre at (c + 1/2) * factor -
// 1/2), clamped to the first and last centres.
Between between(std::int32_t p, std::int32_t factor, std::int32_t cells);

// The rows applyPlan writes, one at a time in increasing order, so that a
// later step can take each row while it is still in the cache.
class PlannedRows {
public:
    // False when out of memory; `wide` as for applyPlan.
    bool start(const GrayView& page, const ApplyPlan& plan, bool wide = true);
    // Writes row y of the result into `target` (which may be the page's own
    // row y); rows are asked for in increasing order.
    void write(std::int32_t y, std::uint8_t* target);

private:
    void interpolateRow(std::int32_t reducedRow, std::uint32_t* target);

    GrayView page_;
    ApplyPlan plan_;
    Buffer<std::uint32_t> reciprocal_;
    Buffer<std::uint32_t> along_[2];
    Buffer<Between> columns_;
    std::int32_t alongRow_[2] = {-1, -1};
    Buffer<std::int32_t> numerator_;
    Buffer<std::int32_t> difference_;
    Buffer<std::int32_t> stepped_;
    std::int32_t pairRows_[2] = {-1, -1};  // the reduced rows numerator_ is for
    std::int32_t weight_ = 0;              // and its weight
    std::int32_t stepWeight_ = -1;         // the step of the weight stepped_ is for
    bool wide_ = false;
    Buffer<std::uint8_t> borderRows_;  // nonzero where a border row has a cell to whiten
};

}  // namespace tmwclean
