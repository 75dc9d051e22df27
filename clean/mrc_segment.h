// Picture finding for mixed raster content pages: which parts of a page are
// pictures (continuous tone, halftone dots, colour areas that are not text),
// measured from the gray and colour samples and the page's 1-bit result.
#ifndef TMW_CLEAN_MRC_SEGMENT_H
#define TMW_CLEAN_MRC_SEGMENT_H

#include <cstdint>
#include <vector>

namespace tmw::mrc {

// A page as the layer making reads it; rgb may be null.
struct PageView {
    const std::uint8_t* gray = nullptr;
    const std::uint8_t* rgb = nullptr;
    const std::uint8_t* mono = nullptr;
    std::int32_t grayStride = 0;
    std::int32_t rgbStride = 0;
    std::int32_t monoStride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
};

// A rectangle in pixels, right and bottom exclusive.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// The paper as the page shows it: its gray level and its colour as the two
// chroma differences R - G and B - G.
struct Paper {
    std::int32_t gray = 255;
    std::int32_t redMinusGreen = 0;
    std::int32_t blueMinusGreen = 0;
    // Gray levels above this are not ink, even deep inside the 1-bit
    // result's black: the dark parts of a photograph, or a halftone that
    // the 1-bit result has filled.
    std::int32_t inkLimit = 255;
    // Deep inside the black (every pixel of the window black), ink is
    // nearer still to its level: a lighter pixel there is the texture of a
    // dark photograph.
    std::int32_t deepInkLimit = 255;
};

// What one block of the page holds, counted over its pixels.
struct BlockCounts {
    std::int32_t pixels = 0;         // pixels classified: every other one of every other row
    std::int32_t evidence = 0;       // clear of ink, and neither paper's tone nor paper's colour
    std::int32_t inked = 0;          // set in the 1-bit result
    std::int32_t midtones = 0;       // lighter than the ink limit, darker than paper
    std::int32_t rowChanges = 0;     // along the counted rows
    std::int32_t columnChanges = 0;  // from the row above, along the counted rows
    std::int32_t changePixels = 0;   // pixels of the counted rows
    std::int32_t columnPixels = 0;   // pixels compared with the rows above and below
};

// The page cut into blocks of about a twelfth of an inch.
struct BlockGrid {
    std::int32_t blockWidth = 1;
    std::int32_t blockHeight = 1;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
};

// Tunings of the picture finding, fixed for every page; lengths in inches
// scale with the page's resolution.
struct SegmentTuning {
    std::int32_t inkRadiusPerInch = 100;  // pixels within dpi / 100 of an ink edge are neither
    std::int32_t paperTolerance = 28;     // gray levels from the paper's that are paper
    std::int32_t chromaTolerance = 40;    // |dR-G| + |dB-G| from the paper's that is paper
    std::int32_t halftoneChangesPerInch = 60;
    std::int32_t inkChroma = 64;        // max - min of R, G, B above which deep ink is a colour area
    std::int32_t localPaperReach = 48;  // gray levels the paper of an inch may lie from the page's
};

// The result of the picture finding.
struct Segmentation {
    BlockGrid grid;
    Paper paper;
    std::vector<std::uint8_t> blockPaper;  // the paper's gray level at each block (measureLocalPaper)
    std::int32_t inkRadius = 1;
    std::vector<std::uint8_t> pictureBlocks;  // grid.columns * grid.rows, 1 = picture
    std::vector<Rect> boxes;                  // page pixels, disjoint, sorted by top then left
    // One bit per page pixel, rows of nearStride bytes, MSB first: set
    // where the 1-bit result has ink within inkRadius (the pixel is part of
    // the ink or its edge).
    std::vector<std::uint8_t> nearInk;
    std::int32_t nearStride = 0;
};

BlockGrid blockGridFor(std::int32_t width, std::int32_t height, std::int32_t xDpi, std::int32_t yDpi);

// The paper's gray level and colour, from every other pixel of every fourth
// row of the page: the
// most common level of at least 128 among the pixels that the 1-bit result
// leaves white, with its mean chroma. A page where fewer than 1 in 8 of
// those pixels lie within two levels of it has no paper to speak of (a
// photograph's tones spread wide): paper white.
// The ink limit lies above the darkest twentieth of the 1-bit result's
// black pixels by a quarter of the way to the paper, at least 32 levels; the
// deep ink limit by an eighth, at least 20.
Paper measurePaper(const PageView& page, const SegmentTuning& tuning);

// The paper's gray level inch by inch (tiles of twelve blocks), for each
// block: a tile's most common level within nine among the pixels the 1-bit
// result leaves white, when it lies within localPaperReach of the page's
// and holds at least a third of them (paper under uneven light); the
// page's level otherwise (a photograph's tones spread wide).
std::vector<std::uint8_t> measureLocalPaper(const PageView& page, const Paper& paper, const BlockGrid& grid,
                                            const SegmentTuning& tuning);

// Counts one row's pixels into its blocks; every other row of the page is
// counted. `row` is the row of the 1-bit result as 64-bit words (pixel x
// at bit 63 - x % 64 of word x / 64), `rowChanges` the pixels that differ
// from their left neighbour, `changesAbove` and `changesBelow` those that
// differ from the rows above and below (null beyond the page); `nearBits` and
// `deepBits` (1-bit rows) tell where the square window of the ink radius
// around a pixel (clipped to the page) holds ink, and where it is all ink.
// Colour changes are counted along the whole row, and every other pixel is
// classified: evidence when its window holds no ink and it is neither
// paper's tone nor paper's colour, or when its window is all ink and it is
// lighter than the deep ink limit or coloured (bold coloured type thus goes to
// the pictures, in colour); the edges of text, between the two, are
// neither. This is the plain form of the page's one hot loop.
void countRow(const PageView& page, std::int32_t y, const std::uint64_t* row, const std::uint64_t* rowChanges,
              const std::uint64_t* changesAbove, const std::uint64_t* changesBelow, const std::uint8_t* nearBits,
              const std::uint8_t* deepBits, const Paper& paper, const std::uint8_t* paperOfBlock,
              const SegmentTuning& tuning, const BlockGrid& grid, BlockCounts* blockRow);

// The block's verdict: a block is a picture when at least a third of its
// pixels are evidence, when at least two fifths are mid-tones that the
// 1-bit result leaves white (text has them only along its edges, a blurred
// halftone or a photograph everywhere; coloured type, black in the 1-bit
// result, none), or when its 1-bit result changes colour as often as halftone
// dots do along rows and along columns both, with ink and paper each over a
// twentieth of it.
bool isPictureBlock(const BlockCounts& counts, std::int32_t xDpi, std::int32_t yDpi, const SegmentTuning& tuning);

// The blocks' verdicts before the picture areas are made of them.
constexpr std::uint8_t kNotPicture = 0;
constexpr std::uint8_t kPicture = 1;
constexpr std::uint8_t kSolidInk = 2;  // at least 15/16 black in the 1-bit result

// Turns the blocks' verdicts into picture areas (1, else 0): a closing that
// bridges one block over picture and solid ink blocks, areas of at least a
// third of an inch each way and a ninth of a square inch, at least a third
// of them and half of those not solid ink picture blocks themselves, then
// one block more around each. Solid ink joins a picture so that a dark part
// of a halftone or photograph, which the 1-bit result fills, is drawn in its
// tones; alone it is ink. `blocks` is changed in place.
void pictureAreas(std::vector<std::uint8_t>& blocks, const BlockGrid& grid, std::int32_t xDpi, std::int32_t yDpi);

// The bounding rectangles of the picture areas in page pixels, those that
// overlap merged until none does, sorted by top, then left.
std::vector<Rect> pictureBoxes(const std::vector<std::uint8_t>& blocks, const BlockGrid& grid, std::int32_t width,
                               std::int32_t height);

// Merges overlapping rectangles until none overlaps, then sorts them by
// top, then left.
void mergeOverlaps(std::vector<Rect>& boxes);

// Inside the boxes, blocks at least half black in the 1-bit result join
// the pictures: the dark parts of a photograph, which the 1-bit result
// fills and which look like ink, are drawn in their tones.
void joinDarkBlocks(std::vector<std::uint8_t>& blocks, const std::vector<BlockCounts>& counts, const BlockGrid& grid,
                    const std::vector<Rect>& boxes);

// The whole picture finding of a page. Throws std::bad_alloc.
Segmentation segmentPage(const PageView& page, const SegmentTuning& tuning);

}  // namespace tmw::mrc

#endif
