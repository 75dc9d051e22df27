// Drawing happens in millimetres and is scaled to pixels, so the 300 and
// 600 dpi pages carry the same content. Strokes are antialiased capsules
// blended into the page; light and noise are applied last, over everything.
#include "support/synthetic_page.h"

#include "support/random.h"

#include <algorithm>
#include <cmath>

namespace tmwbench {

namespace {

// Holds the page by reference, so the page must outlive the canvas and have its pixels allocated
// before anything is drawn.
struct Canvas {
    GrayPage& page;
    double pixelsPerMm;

    double px(double mm) const { return mm * pixelsPerMm; }

    // Moves a pixel towards gray by the share covered: 238 towards 25 at 0.5 gives 131.5, stored
    // as 132. There is no bounds check, so callers must clip, and coverage must lie in 0 to 1.
    void blend(int x, int y, double coverage, int gray) {
        std::uint8_t& p = page.pixels[static_cast<std::size_t>(y) * page.width + x];
        p = static_cast<std::uint8_t>(std::lround(p + (gray - p) * coverage));
    }

    // Segment (x0, y0)-(x1, y1) in millimetres, `radius` mm thick on each side.
    void stroke(double x0, double y0, double x1, double y1, double radius, int gray) {
        // From here on the endpoints are in pixels.
        x0 = px(x0), y0 = px(y0), x1 = px(x1), y1 = px(y1);
        // The floor of 0.6 pixels keeps hairlines visible: a 0.03 mm speck is only 0.35 pixels at
        // 300 dpi.
        const double r = std::max(0.6, px(radius));
        // The box reaches one pixel past the radius to include the soft edge, then is clipped to
        // the page. A stroke wholly outside leaves an empty range and draws nothing.
        const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - r - 1)));
        const int right =
            std::min(page.width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + r + 1)));
        const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - r - 1)));
        const int bottom =
            std::min(page.height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + r + 1)));
        const double dx = x1 - x0, dy = y1 - y0;
        const double length2 = dx * dx + dy * dy;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const double qx = x + 0.5 - x0, qy = y + 0.5 - y0;
                // t is the position of the nearest point along the segment. A zero-length segment
                // would divide by zero, so it uses t = 0 and becomes a dot; the clamp below gives
                // the round ends.
                double t = length2 > 0 ? (qx * dx + qy * dy) / length2 : 0.0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = qx - t * dx, ey = qy - t * dy;
                // Coverage falls from 1 to 0 across one pixel centred on the edge: for r = 2, a
                // distance of 1.5 gives 1, 2 gives 0.5 and 2.5 gives 0.
                const double coverage =
                    std::clamp(r + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
                if (coverage > 0) blend(x, y, coverage, gray);
            }
        }
    }

    // The right and bottom edges are exclusive. Unlike stroke, this does not clip, so the
    // rectangle must lie on the page.
    void fill(double left, double top, double right, double bottom, int gray) {
        for (int y = static_cast<int>(px(top)); y < static_cast<int>(px(bottom)); ++y)
            for (int x = static_cast<int>(px(left)); x < static_cast<int>(px(right)); ++x)
                blend(x, y, 1.0, gray);
    }
};

// A glyph: strokes in em units, x from 0 to `width`, y from 0 (cap height)
// down to 1 (baseline) and 1.25 (descender).
struct Segment {
    double x0, y0, x1, y1;
};
struct Glyph {
    double width;
    std::vector<Segment> segments;
};

// Approximates the arc with eight chords. Angles are in radians and y grows downwards, so the
// range from pi to 2 pi is the upper half, an arch.
void addEllipse(Glyph& g, double cx, double cy, double rx, double ry, double from, double to) {
    const int steps = 8;
    for (int i = 0; i < steps; ++i) {
        const double a0 = from + (to - from) * i / steps, a1 = from + (to - from) * (i + 1) / steps;
        g.segments.push_back({cx + rx * std::cos(a0), cy + ry * std::sin(a0),
                              cx + rx * std::cos(a1), cy + ry * std::sin(a1)});
    }
}

std::vector<Glyph> makeGlyphs() {
    // The fixed seed makes the alphabet independent of resolution. The shapes depend on the
    // sequence of draws, so an added or removed call changes the glyphs that follow.
    Random random{0x5EEDull};
    const double pi = 3.14159265358979;
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 40; ++i) {
        Glyph g;
        g.width = random.uniform(0.35, 0.7);
        const double w = g.width;
        // About one glyph in three starts at cap height; the others start at 0.42, which is also
        // the top of the ellipses (0.71 - 0.29).
        const double top = random.below(3) == 0 ? 0.0 : 0.42;
        const int parts = 1 + random.below(3);
        for (int p = 0; p < parts; ++p) {
            // Parts are drawn independently, so a glyph may get the same stroke twice. The default
            // case is the stem that reaches below the baseline.
            switch (random.below(6)) {
                case 0: g.segments.push_back({0.05, top, 0.05, 1.0}); break;
                case 1: addEllipse(g, w / 2, 0.71, w / 2, 0.29, 0, 2 * pi); break;
                case 2: addEllipse(g, w / 2, 0.71, w / 2, 0.29, pi, 2 * pi); break;
                case 3: g.segments.push_back({0.0, 0.7, w, 0.7}); break;
                case 4: g.segments.push_back({0.0, top, w, 1.0}); break;
                default: g.segments.push_back({w - 0.05, 0.42, w - 0.05, 1.25}); break;
            }
        }
        glyphs.push_back(g);
    }
    return glyphs;
}

struct TextStyle {
    double size;    // em height in mm
    double weight;  // stroke half-width as a share of the em
    int gray;
};

// One line of words from x to xEnd with its cap line at y.
void textLine(Canvas& canvas, const std::vector<Glyph>& glyphs, Random& random, double x,
              double xEnd, double y, const TextStyle& style) {
    // The loop ends because each word advances x by at least 1.4 em: two letters of at least 0.5
    // em and the 0.4 em gap.
    while (true) {
        const int letters = 2 + random.below(8);
        double wordWidth = 0;
        std::vector<const Glyph*> word;
        for (int i = 0; i < letters; ++i) {
            // Stores pointers into glyphs, so that vector must not change while the word is in
            // use.
            word.push_back(&glyphs[random.below(static_cast<int>(glyphs.size()))]);
            wordWidth += (word.back()->width + 0.15) * style.size;
        }
        // The width is measured before drawing, so a word is placed whole or not at all. The
        // rejected word has already consumed random numbers, which affects the text that follows.
        if (x + wordWidth > xEnd) return;
        for (const Glyph* g : word) {
            for (const Segment& s : g->segments) {
                canvas.stroke(x + s.x0 * style.size, y + s.y0 * style.size, x + s.x1 * style.size,
                              y + s.y1 * style.size, style.weight * style.size, style.gray);
            }
            x += (g->width + 0.15) * style.size;
        }
        x += 0.4 * style.size;
    }
}

void textBlock(Canvas& canvas, const std::vector<Glyph>& glyphs, Random& random, double left,
               double right, double top, double bottom, const TextStyle& style) {
    for (double y = top; y + 1.25 * style.size <= bottom; y += 1.6 * style.size) {
        textLine(canvas, glyphs, random, left, right, y, style);
    }
}

void table(Canvas& canvas, const std::vector<Glyph>& glyphs, Random& random, double left,
           double right, double top, double bottom, int columns, int rows) {
    const double rule = 0.18;
    const double cellWidth = (right - left) / columns, cellHeight = (bottom - top) / rows;
    // The bounds are inclusive because n columns need n + 1 rules; the same holds for the rows,
    // where the rule under the first row is doubled.
    for (int c = 0; c <= columns; ++c) {
        canvas.stroke(left + c * cellWidth, top, left + c * cellWidth, bottom, rule, 60);
    }
    for (int r = 0; r <= rows; ++r) {
        canvas.stroke(left, top + r * cellHeight, right, top + r * cellHeight,
                      r == 1 ? 2 * rule : rule, 60);
    }
    const TextStyle cell{2.2, 0.06, 40};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double x = left + c * cellWidth + 1.2;
            // On the page's table, with cells 28.3 mm wide, the text gets between 9.3 and 24.9 mm,
            // so its length varies from cell to cell. The 2.75 is 1.25 * 2.2, the height down to
            // the descenders, and centres the line.
            textLine(canvas, glyphs, random, x, x + cellWidth * random.uniform(0.4, 0.95) - 2.0,
                     top + r * cellHeight + (cellHeight - 2.75) / 2, cell);
        }
    }
}

void photo(Canvas& canvas, double left, double top, double right, double bottom) {
    const int x0 = static_cast<int>(canvas.px(left)), x1 = static_cast<int>(canvas.px(right));
    const int y0 = static_cast<int>(canvas.px(top)), y1 = static_cast<int>(canvas.px(bottom));
    // The weights apply to the sum of the edges, not to the span. For the photo on this page the
    // disc is centred at 135, 271.7 mm with radius 17.6 mm, so the frame cuts off its lower part.
    const double cx = (x0 + x1) * 0.45, cy = (y0 + y1) * 0.55, radius = (x1 - x0) * 0.22;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Measured in millimetres, so the waves and gradients keep their size at each
            // resolution.
            const double u = (x - x0) / canvas.pixelsPerMm, v = (y - y0) / canvas.pixelsPerMm;
            double g = 140 + 60 * std::sin(u / 9.0) * std::cos(v / 13.0) - 0.9 * v + 0.5 * u;
            const double d = std::hypot(x - cx, y - cy) / radius;
            // The disc brightens from 45 at its centre to 105 at the rim and replaces the
            // background there.
            if (d < 1.0) g = 45 + 60 * d * d;
            canvas.page.pixels[static_cast<std::size_t>(y) * canvas.page.width + x] =
                static_cast<std::uint8_t>(std::clamp(g, 15.0, 240.0));
        }
    }
}

// Uneven light (darker towards the lower right and the binding edge) and
// noise of about +-7 levels, over the whole page.
void lightAndNoise(GrayPage& page) {
    // A generator of its own keeps the noise the same when the drawing changes, as long as the
    // page size stays the same.
    Random random{0xC0FFEEull};
    for (int y = 0; y < page.height; ++y) {
        const double fy = static_cast<double>(y) / page.height;
        std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
        for (int x = 0; x < page.width; ++x) {
            const double fx = static_cast<double>(x) / page.width;
            // The factor is 0.92 at the top left, 1.0 at the top right and close to 0.82 at the
            // bottom right.
            const double light = 1.0 - 0.18 * fx * fy - 0.08 * (1.0 - fx) * (1.0 - fx) * (1.0 - fx);
            const std::uint64_t bits = random.next();
            // Two values from 0 to 7 minus 7 give -7 to 7, with small values more frequent than
            // large ones.
            const int noise = static_cast<int>(bits & 7) + static_cast<int>((bits >> 3) & 7) - 7;
            row[x] = static_cast<std::uint8_t>(
                std::clamp(static_cast<int>(row[x] * light) + noise, 0, 255));
        }
    }
}

}  // namespace

GrayPage makeSyntheticPage(std::int32_t dotsPerInch) {
    GrayPage page;
    page.dotsPerInch = dotsPerInch;
    // Multiplies before dividing: 150 dpi gives 1240, whereas 150 / 300 in integers would be 0.
    page.width = 2480 * dotsPerInch / 300;
    page.height = 3508 * dotsPerInch / 300;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 238);
    // An A4 page is 210 mm wide, so 300 dpi gives about 11.81 pixels per millimetre. The
    // coordinates below must stay within 210 x 297 mm.
    Canvas canvas{page, page.width / 210.0};
    const std::vector<Glyph> glyphs = makeGlyphs();
    // One generator runs through the blocks in turn, so inserting or reordering a block changes
    // the content drawn after it.
    Random random{0xB0A7ull};

    textBlock(canvas, glyphs, random, 20, 170, 14, 26, {9.0, 0.09, 25});
    textBlock(canvas, glyphs, random, 20, 150, 29, 37, {5.0, 0.075, 30});
    textBlock(canvas, glyphs, random, 20, 101, 41, 121, {2.6, 0.065, 35});
    textBlock(canvas, glyphs, random, 109, 190, 41, 121, {2.6, 0.065, 35});
    textBlock(canvas, glyphs, random, 20, 190, 123, 149, {1.8, 0.07, 45});
    table(canvas, glyphs, random, 20, 190, 152, 205, 6, 9);

    // The dark panel must come first, since the next block writes light text (230) over it.
    canvas.fill(20, 212, 100, 246, 45);
    textBlock(canvas, glyphs, random, 24, 96, 216, 243, {3.5, 0.07, 230});
    textBlock(canvas, glyphs, random, 20, 100, 250, 282, {2.6, 0.065, 35});
    photo(canvas, 110, 212, 190, 282);
    textBlock(canvas, glyphs, random, 20, 190, 285, 291, {1.6, 0.07, 50});

    // Adds 600 short specks with grays from 30 to 139, scattered over text and photo alike. They
    // precede the light step, so they are shaded like the rest.
    for (int i = 0; i < 600; ++i) {
        const double x = random.uniform(3, 207), y = random.uniform(3, 294);
        canvas.stroke(x, y, x + random.uniform(0, 0.2), y, random.uniform(0.03, 0.2),
                      30 + random.below(110));
    }
    lightAndNoise(page);
    return page;
}

}  // namespace tmwbench
