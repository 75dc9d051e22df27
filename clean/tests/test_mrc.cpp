// The mixed raster content layers on small synthetic pages: which pictures
// are found, and how close the background is to the page under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "clean/mrc_layers.h"
#include "clean/mrc_segment.h"
#include "tmwclean.h"
#include "tmwgr2mo.h"

namespace {

constexpr std::int32_t kDpi = 300;

// A synthetic page: gray, optional RGB, and its 1-bit result from the
// library.
struct Page {
    // Pixels are stored row after row with no padding, so the gray stride is the width and the RGB
    // stride three times that. Drawing comes first, then binarize, then view, because mono stays
    // empty until binarize has run.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> gray;
    std::vector<std::uint8_t> rgb;  // empty: a gray page
    std::vector<std::uint8_t> mono;
    std::int32_t monoStride = 0;

    // Both planes start as flat paper of one value. The RGB plane is allocated only for a colour
    // page, and its emptiness is what set and view test later.
    Page(std::int32_t w, std::int32_t h, std::uint8_t paper = 245, bool colour = false)
        : width(w), height(h), gray(static_cast<std::size_t>(w) * h, paper) {
        if (colour) {
            rgb.assign(static_cast<std::size_t>(w) * h * 3, paper);
        }
    }

    // Writes a pixel to both planes so that they stay in step. Coordinates are not checked, so
    // callers have to clip to the page themselves.
    void set(std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        // The weights add up to 1000 and the 500 rounds to nearest. Red text of 200, 30, 30 gives
        // 59800 + 17610 + 3420 = 80830, so gray 81; three equal channels come back as exactly that
        // value.
        gray[i] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        if (!rgb.empty()) {
            rgb[3 * i] = r;
            rgb[3 * i + 1] = g;
            rgb[3 * i + 2] = b;
        }
    }
    void set(std::int32_t x, std::int32_t y, std::uint8_t v) { set(x, y, v, v, v); }

    // Returns void because ASSERT_EQ can only be used in such a function. A failed assertion
    // leaves this method but not the test that called it, and mono is then not filled.
    void binarize() {
        ImageInfo in{};
        in.data = gray.data();
        in.bitsPerPixel = 8;
        in.stride = width;
        in.xResolution = kDpi;
        in.yResolution = kDpi;
        // The right and bottom edges are the last pixel's coordinates, unlike the Rect and box
        // edges in these tests, which lie one past the last pixel.
        in.right = width - 1;
        in.bottom = height - 1;
        ConvertOptions options{.regionMode = 0, .density = 0};
        ImageInfo out{};
        ASSERT_EQ(Tmw_gray2mono(&in, &options, &out), TMW_OK);
        monoStride = out.stride;
        // The result is copied before the library's buffer is released on the next line. The
        // library's own stride is kept with it, since mono rows are found by monoStride and not by
        // the width.
        mono.assign(out.data, out.data + static_cast<std::size_t>(out.stride) * out.height);
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }

    // The view borrows the vectors' memory, so the page must outlive it. Running binarize again
    // may reallocate mono and leave an older view dangling.
    TmwMrcPage view() const {
        return TmwMrcPage{.gray = gray.data(),
                          .rgb = rgb.empty() ? nullptr : rgb.data(),
                          .mono = mono.data(),
                          .grayStride = width,
                          .rgbStride = 3 * width,
                          .monoStride = monoStride,
                          .width = width,
                          .height = height,
                          .xDpi = kDpi,
                          .yDpi = kDpi,
                          .reserved = 0};
    }
};

// A deterministic generator for the pages' details.
struct Lcg {
    std::uint32_t state;
    // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on all machines.
    // The low 8 bits are dropped because the lowest bit of such a generator merely alternates, and
    // drawText takes remainders by 2.
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

using Rect = tmw::mrc::Rect;

// Lines of letter-like marks (10-point sized at 300 dpi): each letter a
// few dark strokes with a gray rim, words apart, in the given colour.
void drawText(Page& page, const Rect& area, std::uint32_t seed, std::uint8_t r = 25, std::uint8_t g = 25,
              std::uint8_t b = 25) {
    // The sequence depends on the seed alone, so a page with the same area and seed gets the same
    // marks each time.
    Lcg lcg{seed};
    // Lines are 42 pixels apart and need 30 pixels of room. In an area from 30 to 570 the tops run
    // 30, 72 and so on to 534, which makes 13 lines.
    for (std::int32_t top = area.top; top + 30 <= area.bottom; top += 42) {
        for (std::int32_t left = area.left; left + 16 <= area.right;) {
            const std::int32_t strokes = 2 + static_cast<std::int32_t>(lcg.next() % 2);
            for (std::int32_t s = 0; s < strokes; ++s) {
                // Each random number is taken in a statement of its own, which fixes the order in
                // which the sequence is used up. Drawing them inside one call's arguments would
                // leave that order to the compiler and could change the pinned hash below.
                const bool vertical = lcg.next() % 2 == 0;
                const std::int32_t sx = left + static_cast<std::int32_t>(lcg.next() % 10);
                const std::int32_t sy = top + static_cast<std::int32_t>(lcg.next() % 12);
                const std::int32_t w = vertical ? 4 : 12;
                const std::int32_t h = vertical ? 22 : 4;
                // The loops run one pixel past the stroke on all sides to make room for the rim.
                // The rim can therefore fall one pixel above or left of the area, so an area has
                // to start at 1 or more in both directions.
                for (std::int32_t y = sy - 1; y <= sy + h; ++y) {
                    for (std::int32_t x = sx - 1; x <= sx + w; ++x) {
                        // Only the right and bottom are clipped, as a stroke begun near the area's
                        // end can run past it.
                        if (x >= area.right || y >= area.bottom) {
                            continue;
                        }
                        const bool rim = x < sx || y < sy || x == sx + w || y == sy + h;
                        if (rim) {
                            const std::size_t i = static_cast<std::size_t>(y) * page.width + x;
                            // A rim is laid only on light pixels, so that a later stroke crossing
                            // an earlier one does not cut a pale line through its ink. Ink of gray
                            // 25, or 81 for the red, is below 150 and stays.
                            if (page.gray[i] > 150) {
                                // The rim is halfway between the ink and white, like the soft edge
                                // of a scanned letter: ink 25 gives 140.
                                page.set(x, y, static_cast<std::uint8_t>((r + 255) / 2),
                                         static_cast<std::uint8_t>((g + 255) / 2),
                                         static_cast<std::uint8_t>((b + 255) / 2));
                            }
                        } else {
                            page.set(x, y, r, g, b);
                        }
                    }
                }
            }
            // A stroke's ink reaches at most 9 + 12 pixels from the letter's left, so a step of 22
            // keeps the ink of neighbouring letters apart even where their rims meet. About one
            // letter in five is followed by 20 more pixels, a word space.
            left += 22;
            if (lcg.next() % 5 == 0) {
                left += 20;
            }
        }
    }
}

// A continuous-tone block: broad gradients and a texture, 40..220.
void drawPhoto(Page& page, const Rect& area, bool colour) {
    for (std::int32_t y = area.top; y < area.bottom; ++y) {
        for (std::int32_t x = area.left; x < area.right; ++x) {
            const std::int32_t u = x - area.left;
            const std::int32_t v = y - area.top;
            const std::int32_t wave = ((u / 7 + v / 5) % 9) * 6;
            // Three parts are added: a ramp across, a weaker ramp down and a diagonal step
            // texture. In a 300 by 250 block, the pixel at u 150, v 125 gets 40 + 60 + 20 + 2 =
            // 122. The max with 1 keeps an empty area from dividing by zero.
            const std::int32_t tone = 40 + (u * 120 / std::max(1, area.right - area.left)) +
                                      (v * 40 / std::max(1, area.bottom - area.top)) % 60 + wave / 3;
            const std::uint8_t t = static_cast<std::uint8_t>(std::min(220, tone));
            if (colour) {
                // Red is raised and blue lowered so that the block is plainly coloured: tone 122
                // becomes 152, 122, 72. The clamps stop the sums from wrapping when they are
                // narrowed to a byte.
                page.set(x, y, static_cast<std::uint8_t>(std::min(255, t + 30)), t,
                         static_cast<std::uint8_t>(std::max(0, t - 50)));
            } else {
                page.set(x, y, t);
            }
        }
    }
}

// A halftone block: round dots of ink on a 4-pixel cell (75 lines an inch
// at 300 dpi), their size following a gradient.
void drawHalftone(Page& page, const Rect& area) {
    for (std::int32_t y = area.top; y < area.bottom; ++y) {
        for (std::int32_t x = area.left; x < area.right; ++x) {
            const std::int32_t u = x - area.left;
            // The cover grows from 20 percent at the left edge to just under 80 at the right.
            const std::int32_t cover = 20 + u * 60 / std::max(1, area.right - area.left);  // percent
            // Distances are doubled so that the cell's centre, which lies between pixels, has
            // whole coordinates: the four columns give -3, -1, 1 and 3.
            const std::int32_t dx = 2 * (u % 4) - 3;
            const std::int32_t dy = 2 * ((y - area.top) % 4) - 3;
            // In half pixels, a cell is 8 x 8 and a dot of the cover has
            // pi r^2 = cover% of 64.
            const bool ink = (dx * dx + dy * dy) * 314 <= cover * 64;
            // The squared distance is 2, 10 or 18, so the dots grow in steps. At cover 20 only the
            // 4 middle pixels are ink, as 628 is within 1280; the 8 beside them join at cover 50,
            // and the corners would need 89.
            page.set(x, y, ink ? 30 : 240);
        }
    }
}

// A flat colour block.
void drawColour(Page& page, const Rect& area, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::int32_t y = area.top; y < area.bottom; ++y) {
        for (std::int32_t x = area.left; x < area.right; ++x) {
            page.set(x, y, r, g, b);
        }
    }
}

// Nothing of the drawn rectangle may stick out of the box, since that part of the picture would be
// cut off.
bool covers(const TmwMrcBox& box, const Rect& r) {
    return box.left <= r.left && box.top <= r.top && box.right >= r.right && box.bottom >= r.bottom;
}

// The counterpart of covers, which a box of the whole page would also satisfy. With the margin of
// 53, a picture whose left edge is 150 needs a box starting between 97 and 150.
bool within(const TmwMrcBox& box, const Rect& r, std::int32_t margin) {
    return box.left >= r.left - margin && box.top >= r.top - margin && box.right <= r.right + margin &&
           box.bottom <= r.bottom + margin;
}

struct LayerCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and made of
    // letters and digits.
    std::string name;
    std::int32_t width;
    std::int32_t height;
    bool colour;
    // A plain function pointer, so the drawing lambdas cannot capture anything and repeat their
    // rectangles as literals. Those must agree with the ones listed in pictures.
    void (*draw)(Page&);
    // Compared with the found boxes index by index, so the order here has to be the order in which
    // the library returns them.
    std::vector<Rect> pictures;  // the pictures drawn, each to be found by one box
    std::int32_t channels;       // the background's, when there are pictures
};

const Rect kPageText{30, 30, 570, 570};

// Pictures are found to within two blocks and a background pixel (each
// way) of their drawn rectangle.
constexpr std::int32_t kBoxMargin = 2 * 25 + 3;

std::vector<LayerCase> layerCases() {
    return {
        {"TextOnly", 600, 600, false, [](Page& p) { drawText(p, kPageText, 1); }, {}, 1},
        {"ColouredText", 600, 600, true, [](Page& p) { drawText(p, kPageText, 2, 200, 30, 30); }, {}, 1},
        {"UnevenLight",
         1200,
         600,
         false,
         [](Page& p) {
             // Paper falling from 250 to 200 across the page, as under a lamp.
             for (std::int32_t y = 0; y < p.height; ++y) {
                 for (std::int32_t x = 0; x < p.width; ++x) {
                     // At x 600 of 1200 the paper is 225. This slow fall in brightness must not be
                     // taken for a picture. It is painted before the text because it overwrites
                     // the whole page.
                     p.set(x, y, static_cast<std::uint8_t>(250 - 50 * x / p.width));
                 }
             }
             drawText(p, Rect{30, 30, 1170, 570}, 12);
         },
         {},
         1},
        {"GrayPhoto",
         600,
         600,
         false,
         [](Page& p) {
             drawText(p, Rect{30, 30, 570, 200}, 3);
             drawPhoto(p, Rect{150, 250, 450, 500}, false);
         },
         {Rect{150, 250, 450, 500}},
         1},
        {"Halftone",
         600,
         600,
         false,
         [](Page& p) {
             drawText(p, Rect{30, 400, 570, 570}, 4);
             // The dots are nearly as dark as the text and sit on light paper, so the block has to
             // be told from text by more than its darkness.
             drawHalftone(p, Rect{100, 60, 500, 340});
         },
         {Rect{100, 60, 500, 340}},
         1},
        {"ColourBlock",
         600,
         600,
         true,
         [](Page& p) {
             drawText(p, Rect{30, 30, 570, 200}, 5);
             // The block has no texture at all and is light, gray 193 against paper of 245, so it
             // tests a picture known by its flat colour. It also calls for a background of three
             // channels.
             drawColour(p, Rect{60, 300, 540, 420}, 230, 200, 60);
         },
         {Rect{60, 300, 540, 420}},
         3},
        {"PictureAtEdge",
         600,
         600,
         false,
         [](Page& p) {
             drawText(p, Rect{30, 30, 570, 300}, 6);
             // The picture touches the right and bottom page edges, so its box must reach 600 both
             // ways.
             drawPhoto(p, Rect{350, 350, 600, 600}, false);
         },
         {Rect{350, 350, 600, 600}},
         1},
        {"TintedPaper",
         600,
         600,
         true,
         [](Page& p) {
             // The tint covers the page and so has to come before the other drawing. Only the
             // photo is expected as a picture, and the background away from it must be white and
             // not the tint.
             drawColour(p, Rect{0, 0, 600, 600}, 236, 228, 205);
             drawText(p, Rect{30, 30, 570, 220}, 10);
             drawPhoto(p, Rect{120, 260, 480, 560}, true);
         },
         {Rect{120, 260, 480, 560}},
         3},
        {"AllPicture",
         480,
         360,
         true,
         [](Page& p) {
             // There is no paper left on this page to compare the picture with.
             drawPhoto(p, Rect{0, 0, 480, 360}, true);
         },
         {Rect{0, 0, 480, 360}},
         3},
        {"TwoPictures",
         900,
         600,
         false,
         [](Page& p) {
             drawPhoto(p, Rect{40, 40, 340, 300}, false);
             drawHalftone(p, Rect{500, 300, 860, 560});
             drawText(p, Rect{40, 340, 460, 580}, 7);
         },
         {Rect{40, 40, 340, 300}, Rect{500, 300, 860, 560}},
         1},
    };
}

class MrcLayersTest : public testing::TestWithParam<LayerCase> {};

TEST_P(MrcLayersTest, FindsThePicturesAndKeepsThem) {
    const LayerCase& c = GetParam();
    Page page(c.width, c.height, 245, c.colour);
    c.draw(page);
    // The view takes mono's address, so the 1-bit result must exist before the view is made.
    page.binarize();
    const TmwMrcPage view = page.view();
    TmwMrcLayers layers;
    // A background of 100 dpi: three page pixels each way a background pixel.
    const TmwMrcOptions options{.backgroundDpi = 100, .reserved = 0};
    ASSERT_EQ(tmwclean_mrc_layers(&view, &options, &layers), TMWCLEAN_OK);

    // A fatal check, because the loop below reads one box for each expected picture.
    ASSERT_EQ(layers.boxCount, static_cast<std::int32_t>(c.pictures.size()));
    // A page without pictures yields neither a background nor inks, and that holds for the red
    // text of ColouredText too.
    if (c.pictures.empty()) {
        EXPECT_EQ(layers.background, nullptr);
        EXPECT_EQ(layers.inkCount, 0);
        tmwclean_mrc_free(&layers);
        return;
    }
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
        const TmwMrcBox& box = layers.boxes[i];
        EXPECT_TRUE(covers(box, c.pictures[i]) && within(box, c.pictures[i], kBoxMargin))
            << "box " << i << ": " << box.left << "," << box.top << " " << box.right << "," << box.bottom;
    }
    EXPECT_EQ(layers.bgChannels, c.channels);
    EXPECT_EQ(layers.bgXDpi, 100);
    // The size is rounded up, so that a last partial group of page pixels would still get a
    // background pixel: 600 gives 200, and 601 would give 201.
    EXPECT_EQ(layers.bgWidth, (c.width + 2) / 3);
    EXPECT_EQ(layers.bgHeight, (c.height + 2) / 3);

    // Inside a picture, away from its edges, each background pixel is the
    // mean of the page under it, within rounding; away from the pictures,
    // inside the boxes as outside, it is white.
    std::int32_t worst = 0;
    for (std::int32_t j = 0; j < layers.bgHeight; ++j) {
        for (std::int32_t i = 0; i < layers.bgWidth; ++i) {
            const std::int32_t x0 = 3 * i;
            const std::int32_t y0 = 3 * j;
            const std::uint8_t* bg = layers.background + static_cast<std::ptrdiff_t>(j) * layers.bgStride +
                                     static_cast<std::ptrdiff_t>(i) * layers.bgChannels;
            bool inBox = false;
            for (std::int32_t b = 0; b < layers.boxCount; ++b) {
                // One corner stands for the whole 3 by 3 group, which is enough while the box
                // edges lie on multiples of 3.
                inBox = inBox || (x0 >= layers.boxes[b].left && x0 < layers.boxes[b].right &&
                                  y0 >= layers.boxes[b].top && y0 < layers.boxes[b].bottom);
            }
            if (!inBox) {
                for (std::int32_t ch = 0; ch < layers.bgChannels; ++ch) {
                    ASSERT_EQ(bg[ch], 255) << i << "," << j;
                }
                continue;
            }
            bool touches = false;
            for (const Rect& r : c.pictures) {
                // The picture is widened by 3 pixels, one background pixel, since values right at
                // its edge may mix with paper. For a left edge of 150 the first group that counts
                // as touching starts at 147; the one at 144 must be white.
                touches =
                    touches || (x0 + 3 > r.left - 3 && x0 < r.right + 3 && y0 + 3 > r.top - 3 && y0 < r.bottom + 3);
            }
            if (!touches) {
                // Paper inside a box, beside the picture: white too.
                for (std::int32_t ch = 0; ch < layers.bgChannels; ++ch) {
                    ASSERT_EQ(bg[ch], 255) << "paper at " << i << "," << j;
                }
                continue;
            }
            bool inside = false;
            for (const Rect& r : c.pictures) {
                inside = inside ||
                         (x0 >= r.left + 30 && x0 + 3 <= r.right - 30 && y0 >= r.top + 30 && y0 + 3 <= r.bottom - 30);
            }
            if (!inside) {
                continue;
            }
            for (std::int32_t ch = 0; ch < layers.bgChannels; ++ch) {
                std::int32_t sum = 0;
                std::int32_t n = 0;
                // The min stops the group at the page's edge, and n counts the pixels really
                // summed, so a partial group would still get a true mean.
                for (std::int32_t y = y0; y < std::min(y0 + 3, c.height); ++y) {
                    for (std::int32_t x = x0; x < std::min(x0 + 3, c.width); ++x) {
                        const std::size_t p = static_cast<std::size_t>(y) * c.width + x;
                        sum += layers.bgChannels == 1 ? page.gray[p] : page.rgb[3 * p + ch];
                        ++n;
                    }
                }
                // Adding half of n rounds to nearest: a sum of 1100 over 9 pixels gives 1104 / 9 =
                // 122, and a background value of 121 to 123 is accepted. The largest error is kept
                // so that one check after the loops covers the page.
                worst = std::max(worst, std::abs(bg[ch] - (sum + n / 2) / n));
            }
        }
    }
    EXPECT_LE(worst, 1);

    // The inks together are the 1-bit result outside the picture blocks:
    // no pixel outside the boxes is lost.
    std::int64_t lost = 0;
    for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) {
            bool inBox = false;
            for (std::int32_t b = 0; b < layers.boxCount; ++b) {
                inBox = inBox || (x >= layers.boxes[b].left && x < layers.boxes[b].right && y >= layers.boxes[b].top &&
                                  y < layers.boxes[b].bottom);
            }
            const std::size_t byte = static_cast<std::size_t>(y) * page.monoStride + x / 8;
            // The leftmost pixel is the highest bit of its byte and a set bit is black. Pixel 10
            // is bit 5 of byte 1.
            const bool black = (page.mono[byte] >> (7 - x % 8)) & 1;
            std::int32_t drawn = 0;
            for (std::int32_t k = 0; k < layers.inkCount; ++k) {
                drawn +=
                    (layers.inks[k].mask[static_cast<std::size_t>(y) * layers.maskStride + x / 8] >> (7 - x % 8)) & 1;
            }
            // The ink masks must not overlap, so a pixel is drawn in one colour at most.
            ASSERT_LE(drawn, 1);
            // Black pixels inside a box may be missing from the masks, because there the
            // background can carry them as part of the picture.
            if (!inBox && black && drawn == 0) {
                ++lost;
            }
        }
    }
    EXPECT_EQ(lost, 0);
    tmwclean_mrc_free(&layers);
}

INSTANTIATE_TEST_SUITE_P(Pages, MrcLayersTest, testing::ValuesIn(layerCases()),
                         [](const testing::TestParamInfo<LayerCase>& info) { return info.param.name; });

// Red text on a page that holds a picture is drawn in its own ink, within 20
// of its colour on every channel; black text stays in the black ink.
TEST(MrcInks, ColouredTextGetsItsColour) {
    Page page(600, 600, 245, true);
    drawText(page, Rect{30, 30, 570, 150}, 8);
    drawText(page, Rect{30, 170, 570, 290}, 9, 200, 30, 30);
    // The photo is needed for the inks to exist at all, as a page without pictures gets none.
    drawPhoto(page, Rect{100, 330, 500, 580}, true);
    page.binarize();
    const TmwMrcPage view = page.view();
    TmwMrcLayers layers;
    ASSERT_EQ(tmwclean_mrc_layers(&view, nullptr, &layers), TMWCLEAN_OK);
    ASSERT_EQ(layers.boxCount, 1);
    ASSERT_EQ(layers.inkCount, 2);
    // The channels are unsigned bytes, so a sum of 0 means that all three are 0. The text was
    // drawn at 25, yet its ink must be pure black and come first.
    EXPECT_EQ(layers.inks[0].red + layers.inks[0].green + layers.inks[0].blue, 0);
    EXPECT_NEAR(layers.inks[1].red, 200, 20);
    EXPECT_NEAR(layers.inks[1].green, 30, 20);
    EXPECT_NEAR(layers.inks[1].blue, 30, 20);
    // Both inks must hold a good share of the text, so a handful of stray pixels does not pass for
    // an ink.
    EXPECT_GT(layers.inks[0].pixels, 1000);
    EXPECT_GT(layers.inks[1].pixels, 1000);
    tmwclean_mrc_free(&layers);
}

// Text set inside a picture's box but outside its picture blocks keeps its
// mask, and the background under it is filled from its surroundings: no
// background pixel there is darker than the tint it sits on.
TEST(MrcBackground, TextPixelsAreFilledFromTheirSurroundings) {
    const std::int32_t size = 60;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(size) * size, 200);
    std::vector<std::uint8_t> known(samples.size(), 1);
    for (std::int32_t y = 20; y < 30; ++y) {
        for (std::int32_t x = 10; x < 50; ++x) {
            samples[static_cast<std::size_t>(y) * size + x] = 0;
            // The gap is marked unknown and its samples are 0, so any of them leaking into the
            // fill would pull the result below the 200 expected.
            known[static_cast<std::size_t>(y) * size + x] = 0;
        }
    }
    // It must not tint the gap either, which is checked for exactly 200.
    samples[0] = 100;  // a known dark pixel far from the gap stays as it is
    tmw::mrc::fillUnknown(samples.data(), size, 1, known, size, Rect{0, 0, size, size});
    for (std::int32_t y = 20; y < 30; ++y) {
        for (std::int32_t x = 10; x < 50; ++x) {
            ASSERT_EQ(samples[static_cast<std::size_t>(y) * size + x], 200) << x << "," << y;
        }
    }
    EXPECT_EQ(samples[0], 100);
    // A box with nothing known is white.
    std::vector<std::uint8_t> none(samples.size(), 0);
    // The same samples are used again, now with nothing known, so even the 100 in the corner must
    // turn white.
    tmw::mrc::fillUnknown(samples.data(), size, 1, none, size, Rect{0, 0, 5, 5});
    EXPECT_EQ(samples[0], 255);
    // The last pixel of the 5 by 5 box, as its right and bottom edges are exclusive.
    EXPECT_EQ(samples[4 * size + 4], 255);
}

// The background's grid: every background pixel covers page pixels, and
// a placed box is exactly the page area of its background pixels.
TEST(MrcBackground, BoxesLieOnTheBackgroundGrid) {
    struct Case {
        std::int32_t page;
        std::int32_t bg;
        Rect box;
    };
    // The sizes cover ratios just above and just below 3, a coarse 7 to 3 and one to one. Two of
    // the boxes end at the page's edge.
    const Case cases[] = {
        {1000, 333, Rect{17, 17, 400, 400}},
        {7, 3, Rect{0, 0, 7, 7}},
        {2480, 827, Rect{2400, 100, 2480, 2480}},
        {5, 5, Rect{1, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        const tmw::mrc::BackgroundGrid grid = tmw::mrc::backgroundGridFor(c.page, c.page, c.bg, c.bg);
        for (std::int32_t i = 0; i < c.bg; ++i) {
            // Strictly rising starts mean that no background pixel is empty. The table has one
            // entry more than there are columns, and the last one is the page width.
            ASSERT_LT(grid.columnStart[i], grid.columnStart[i + 1]);
        }
        ASSERT_EQ(grid.columnStart[c.bg], c.page);
        const tmw::mrc::PlacedBox placed = tmw::mrc::placeBox(c.box, grid, c.page, c.page);
        EXPECT_LE(placed.page.left, c.box.left);
        EXPECT_GE(placed.page.right, c.box.right);
        EXPECT_EQ(placed.page.left, grid.columnStart[placed.background.left]);
        EXPECT_EQ(placed.page.right, grid.columnStart[placed.background.right]);
        // Keeps the right edge a valid index into columnStart, whose last entry stands at the
        // background's width.
        EXPECT_LE(placed.background.right, c.bg);
        // No more than one background pixel beyond the box on each side.
        EXPECT_GT(grid.columnStart[placed.background.left + 1], c.box.left);
        // Together with the line above, this rejects a box that is rounded out too far. In the one
        // to one case the box from 1 to 2 has to stay as it is, since the start at 2 is beyond 1
        // and the start at 1 is below 2.
        EXPECT_LT(grid.columnStart[placed.background.right - 1], c.box.right);
    }
}

TEST(MrcFace, RefusesBadArgumentsAndGivesEqualLayersEachTime) {
    Page page(300, 240, 245, true);
    drawPhoto(page, Rect{20, 20, 280, 220}, true);
    page.binarize();
    TmwMrcPage view = page.view();
    TmwMrcLayers first;
    TmwMrcLayers second;
    ASSERT_EQ(tmwclean_mrc_layers(&view, nullptr, &first), TMWCLEAN_OK);
    const TmwMrcOptions options{.backgroundDpi = 120, .reserved = 0};
    ASSERT_EQ(tmwclean_mrc_layers(&view, &options, &second), TMWCLEAN_OK);
    ASSERT_EQ(first.boxCount, 1);
    ASSERT_EQ(second.boxCount, 1);
    // 120 dpi is the default.
    EXPECT_EQ(first.bgXDpi, 120);
    // Rounded up: 36299 / 300 = 120 background pixels for a page 300 wide.
    EXPECT_EQ(first.bgWidth, (300 * 120 + 299) / 300);
    // Compares whole rows up to the stride, so padding bytes, where there are any, must agree as
    // well.
    EXPECT_TRUE(std::equal(first.background, first.background + first.bgStride * first.bgHeight, second.background));
    tmwclean_mrc_free(&first);
    tmwclean_mrc_free(&second);
    // Freeing also clears the pointer, and the call with null below must simply return.
    EXPECT_EQ(first.background, nullptr);
    tmwclean_mrc_free(nullptr);

    struct Bad {
        const char* what;
        void (*spoil)(TmwMrcPage&);
    };
    // Each entry spoils one field of a page that was accepted above, so the refusal can only come
    // from that field. The short strides are one below the least that holds a row: 299, 899 and 37
    // for this page.
    const Bad bad[] = {
        {"no gray", [](TmwMrcPage& p) { p.gray = nullptr; }},
        {"no mono", [](TmwMrcPage& p) { p.mono = nullptr; }},
        {"zero width", [](TmwMrcPage& p) { p.width = 0; }},
        {"short gray stride", [](TmwMrcPage& p) { p.grayStride = p.width - 1; }},
        {"short rgb stride", [](TmwMrcPage& p) { p.rgbStride = 3 * p.width - 1; }},
        {"short mono stride", [](TmwMrcPage& p) { p.monoStride = (p.width + 7) / 8 - 1; }},
        {"no resolution", [](TmwMrcPage& p) { p.xDpi = 0; }},
        {"reserved", [](TmwMrcPage& p) { p.reserved = 1; }},
    };
    for (const Bad& b : bad) {
        // A fresh copy for each case, so that the faults do not add up.
        TmwMrcPage spoilt = view;
        b.spoil(spoilt);
        TmwMrcLayers layers;
        EXPECT_EQ(tmwclean_mrc_layers(&spoilt, nullptr, &layers), TMWCLEAN_ERROR_ARGUMENT) << b.what;
        // A refused call must still leave an empty result and not a stale count.
        EXPECT_EQ(layers.boxCount, 0) << b.what;
    }
    const TmwMrcOptions negative{.backgroundDpi = -1, .reserved = 0};
    TmwMrcLayers layers;
    EXPECT_EQ(tmwclean_mrc_layers(&view, &negative, &layers), TMWCLEAN_ERROR_ARGUMENT);
    EXPECT_EQ(tmwclean_mrc_layers(&view, nullptr, nullptr), TMWCLEAN_ERROR_ARGUMENT);
}

}  // namespace

namespace {

// FNV-1a over bytes, the same on every machine.
std::uint64_t fnv(std::uint64_t hash, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // The byte is mixed in before the multiplication, which is what makes it FNV-1a, and the
        // product wraps modulo 2^64. Since the hash is passed in and returned, hashing pieces in
        // turn equals hashing them joined.
        hash = (hash ^ data[i]) * 1099511628211u;
    }
    return hash;
}

// The layers of two colour pages, pinned: every compiler, optimisation
// level, processor and byte order gives these bytes (the cross builds run
// this test too).
TEST(MrcFace, TheLayersAreTheSameBytesEverywhere) {
    std::uint64_t hash = 14695981039346656037u;
    // At 300 dpi these give 3 and 2.5 page pixels to a background pixel, so both a whole and a
    // fractional ratio are pinned.
    for (const std::int32_t dpi : {100, 120}) {
        Page page(900, 600, 245, true);
        drawPhoto(page, Rect{40, 40, 340, 300}, true);
        drawHalftone(page, Rect{500, 300, 860, 560});
        drawText(page, Rect{40, 340, 460, 580}, 7, 190, 40, 40);
        drawText(page, Rect{460, 40, 880, 280}, 8);
        page.binarize();
        const TmwMrcPage view = page.view();
        const TmwMrcOptions options{.backgroundDpi = dpi, .reserved = 0};
        TmwMrcLayers layers;
        ASSERT_EQ(tmwclean_mrc_layers(&view, &options, &layers), TMWCLEAN_OK);
        ASSERT_EQ(layers.boxCount, 2);
        for (std::int32_t b = 0; b < layers.boxCount; ++b) {
            const TmwMrcBox& box = layers.boxes[b];
            for (const std::int32_t v :
                 {box.left, box.top, box.right, box.bottom, box.bgLeft, box.bgTop, box.bgRight, box.bgBottom}) {
                // Shifts split the value lowest byte first whatever the machine's own order; 300
                // becomes 44, 1, 0, 0. Hashing the integer's memory directly would differ between
                // byte orders.
                const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
                hash = fnv(hash, bytes, 4);
            }
        }
        // The full stride is hashed, so row padding must have fixed contents too. The same holds
        // for the ink masks below.
        hash = fnv(hash, layers.background, static_cast<std::size_t>(layers.bgStride) * layers.bgHeight);
        for (std::int32_t k = 0; k < layers.inkCount; ++k) {
            const std::uint8_t colour[3] = {layers.inks[k].red, layers.inks[k].green, layers.inks[k].blue};
            hash = fnv(hash, colour, 3);
            hash = fnv(hash, layers.inks[k].mask, static_cast<std::size_t>(layers.maskStride) * page.height);
        }
        tmwclean_mrc_free(&layers);
    }
    // The value depends on the drawing helpers, their seeds and the order of hashing as well as on
    // the library, so a change to any of these can alter it.
    EXPECT_EQ(hash, 5543372066109924513u);
}

}  // namespace
