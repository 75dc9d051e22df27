// Borders: the dark areas that touch the page's edges and hold no text.
#pragma once

#include "clean/flatten.h"

namespace tmwclean {

// Marks in `border` (the reduced grid of `reduced`) the cells to whiten.
// A border is dark (under half the paper level once flattened, or under the
// least level the flattening divides by), outside any picture, touches an edge of the page, is at least 10 mm long and
// holds no text: thin dark parts (strokes of letters that touch it) are opened away, and cells holding strokes darker
// than the dark area's own paper (a small closing less the page) are left, with one cell around them. The mark is
// widened by two cells to take the edge of the border. False when out of
// memory.
bool findBorders(const GrayPlane& reduced, const PaperEstimate& paper, std::int32_t reducedDpi, GrayPlane* border);

}  // namespace tmwclean
