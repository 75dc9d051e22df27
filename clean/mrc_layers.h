// Layer making for mixed raster content pages: the background image of the
// pictures and the inks of the mask, from a page and its picture finding.
#ifndef TMW_CLEAN_MRC_LAYERS_H
#define TMW_CLEAN_MRC_LAYERS_H

#include <cstdint>
#include <vector>

#include "clean/mrc_segment.h"

namespace tmw::mrc {

// Bytes from calloc, zeroed, handed over to the C face's records without a
// copy (release()). Throws std::bad_alloc.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::size_t size, std::uint8_t fill = 0);
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Bytes& operator=(Bytes&& other) noexcept;
    ~Bytes();
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    // Gives the bytes up to the caller, who frees them with free().
    std::uint8_t* release() {
        std::uint8_t* data = data_;
        data_ = nullptr;
        size_ = 0;
        return data;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The background's grid over the page: background column i covers page
// columns columnStart[i] .. columnStart[i + 1] - 1, where columnStart[i]
// is i * width / bgWidth rounded up; the same for rows.
struct BackgroundGrid {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> columnStart;
    std::vector<std::int32_t> rowStart;
};

BackgroundGrid backgroundGridFor(std::int32_t pageWidth, std::int32_t pageHeight, std::int32_t bgWidth,
                                 std::int32_t bgHeight);

// A picture box on both grids.
struct PlacedBox {
    Rect page;
    Rect background;
};

// The box grown to whole background pixels.
PlacedBox placeBox(const Rect& box, const BackgroundGrid& grid, std::int32_t pageWidth, std::int32_t pageHeight);

// The boxes grown to whole background pixels; boxes that then overlap
// (coarse backgrounds) are merged and placed again until none does.
std::vector<PlacedBox> placeBoxes(const std::vector<Rect>& boxes, const BackgroundGrid& grid, std::int32_t pageWidth,
                                  std::int32_t pageHeight);

// The background image: samples of `channels` bytes, row after row.
struct Background {
    std::int32_t channels = 1;
    Bytes samples;
};

// Makes the background: inside each box the mean of the page pixels under
// each background pixel, counting in picture blocks every pixel and
// elsewhere only the pixels clear of ink, and the pixels that count none
// filled from their neighbours; outside the boxes white, and inside them
// where the paper shows (see whitenPaper). RGB when the page
// has colour samples and at least 1 in 200 of the background pixels in the boxes is
// coloured, else gray. Throws std::bad_alloc.
Background makeBackground(const PageView& page, const Segmentation& segmentation, const std::vector<PlacedBox>& boxes,
                          const BackgroundGrid& grid, const SegmentTuning& tuning);

// Makes paper white inside a box of the background: the pixels that show
// the paper's tone and colour and lie outside the picture blocks, or that
// the box's edge reaches through such pixels (the margin that the picture
// blocks take beyond a picture's edge).
void whitenPaper(std::uint8_t* samples, std::int32_t stride, std::int32_t channels, const PlacedBox& box,
                 const BackgroundGrid& grid, const Segmentation& segmentation, const SegmentTuning& tuning);

// Fills the background pixels of `known` 0 inside `box` (background
// pixels): each round gives every unknown pixel with known neighbours
// (left, right, above, below) their rounded mean, until none is left or
// none has a known neighbour (then white).
void fillUnknown(std::uint8_t* samples, std::int32_t stride, std::int32_t channels, std::vector<std::uint8_t>& known,
                 std::int32_t knownStride, const Rect& box);

// One ink of the mask.
struct Ink {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    Bytes mask;  // 1-bit, `maskStride` a row
    std::int32_t pixels = 0;
};

// The bytes of one row of a page-sized 1-bit raster: whole bytes, a
// multiple of 4.
std::int32_t maskStrideFor(std::int32_t width);

// Splits the 1-bit result outside the pictures into inks, leaving out what
// lies inside the boxes of every component (8-connected) with a pixel in a
// picture block: black for the components whose colour, their pixels' mean weighted by
// darkness, is neutral (channels within 48 of each other), and for the
// coloured ones up to seven more inks, each component of at least 16 pixels
// joining the first ink whose first member lies within 96 (sum over
// channels) of it, or starting one; smaller components join the nearest
// ink within 192, else black. An ink's colour is its members' mean weighted
// by pixels. Without colour samples every component is black. Throws
// std::bad_alloc.
std::vector<Ink> makeInks(const PageView& page, const Segmentation& segmentation, const std::vector<PlacedBox>& boxes,
                          std::int32_t maxInks);

}  // namespace tmw::mrc

#endif
