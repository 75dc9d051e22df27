// Deskew: the skew of the text lines, measured on a reduced 1-bit copy, and
// the page turned back by it.
#pragma once

#include "clean/flatten.h"

namespace tmwclean {

// The widest skew looked for, in steps of 0.05 degree (8 degrees).
constexpr std::int32_t kLargestSkewSteps = 160;

struct SkewMeasure {
    std::int32_t steps = 0;  // counter-clockwise positive, in 0.05 degree
    bool textLines = false;  // the profiles showed clear lines
};

// Measures the skew of `ink` (1 = ink, a reduced copy at `dpi` of the page,
// rows packed): the row profiles of vertical strips about 2.7 mm wide, each
// strip shifted by its distance from the centre times the tangent of the
// candidate angle, are summed; the angle whose profile has the largest sum
// of squares wins. Candidates every 0.4 degree on profiles of twice the
// strip width and row height, then every 0.1 and every 0.05 degree around
// the best, the strips shifted by fractions of a row. Ties go to the angle
// nearer level. No clear lines (too little ink, or a best profile under
// 1.15 times the median candidate's) gives 0 and textLines false. False
// when out of memory.
bool measureSkew(const GrayPlane& ink, std::int32_t dpi, SkewMeasure* out);

// Turns `page` back by `steps` * 0.05 degree about its centre into `out`
// (same size, rows packed): each pixel takes the bilinear mix (weights in
// 1/256, positions in 2^-16 pixels) of the page where the skewed content
// lies; places outside the page take `fill`.
// Blocks of pixels that read one pair of rows go through loops the compiler
// vectorizes; rotatePagePlain is the same rule one pixel at a time, which
// the tests hold it against.
void rotatePage(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out);
void rotatePagePlain(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out);

// rotatePage in the form asked for (the wide one of clean/wide.h only where
// the processor has it), for the tests.
void rotatePageForm(const GrayView& page, std::int32_t steps, std::uint8_t fill, std::uint8_t* out, bool wide);

// The page as applyPlan writes it, turned as rotatePage turns it, into
// `out` (which may be the page's own pixels when its stride is its width):
// the planned rows are made as the turn needs them and kept in a ring, not a
// second page. False when out of memory.
bool rotatePlanned(const GrayView& page, const ApplyPlan& plan, std::int32_t steps, std::uint8_t fill,
                   std::uint8_t* out);

}  // namespace tmwclean
