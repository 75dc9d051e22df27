// Synthetic pages for the clean-up tests: lines of glyph-like marks of a
// size set in points, skewed, shadowed, framed or with a picture, all drawn
// with integer arithmetic (the skew with the stage's own turn where the bytes
// are pinned) so that every platform draws the same page.
#pragma once

#include <cstdint>
#include <vector>

namespace cleantest {

struct Page {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t dpi = 0;
    std::vector<std::uint8_t> gray;  // rows packed

    std::uint8_t& at(std::int32_t x, std::int32_t y) { return gray[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(std::int32_t x, std::int32_t y) const { return gray[static_cast<std::size_t>(y) * width + x]; }
};

struct TextLayout {
    std::int32_t left = 0;  // the text block, inclusive
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t points = 10;  // type size
    std::uint8_t ink = 20;
    std::uint32_t seed = 1;
};

// A page of `paper` level.
Page blankPage(std::int32_t width, std::int32_t height, std::int32_t dpi, std::uint8_t paper);

// Draws lines of glyph-like marks (stems, bars, bowls, ascenders) into the
// layout's block, at 1.6 times the type size apart. Returns the ink pixels.
std::int64_t drawText(Page* page, const TextLayout& layout);

// Fills the rectangle (inclusive) with `level`.
void fillRect(Page* page, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              std::uint8_t level);

// A picture: smooth tones with edges and texture in the rectangle.
void drawPicture(Page* page, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                 std::uint32_t seed);

// Multiplies every pixel by a light falling linearly from 256/256 at the
// right edge to `low`/256 at the left edge (a gutter shadow), rounded.
void shadeFromLeft(Page* page, std::int32_t low, std::int32_t span);

// Adds noise of about +-amplitude from a fixed sequence.
void addNoise(Page* page, std::int32_t amplitude, std::uint32_t seed);

// The page turned counter-clockwise by `degrees` (bilinear, white outside),
// in double precision: for measurements, not for pinned bytes.
Page rotated(const Page& page, double degrees);

// A number below n from the sequence at *state, which moves on.
std::uint32_t randomBelow(std::uint32_t* state, std::uint32_t n);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes);

}  // namespace cleantest
