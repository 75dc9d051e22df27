// The C face of the clean-up stage (include/tmwclean.h) and the order of its
// steps: reduced copies, the paper level, borders, the skew measured on the
// flattened reduced copy, one full-size pass that divides and whitens, and
// the turn.
#include "tmwclean.h"

#include "clean/borders.h"
#include "clean/deskew.h"
#include "clean/fixed_trig.h"
#include "clean/flatten.h"
#include "clean/reduce.h"

namespace tmwclean {
namespace {

constexpr std::int32_t kLargestSide = 1 << 20;

// The reduced copies: `half` at about 150 dpi (the skew), `quarter` at about
// 75 dpi (paper level, pictures, borders), each a block mean of the one
// before.
struct Reductions {
    GrayPlane half;
    GrayPlane quarter;
    std::int32_t halfFactor = 1;  // page pixels per half cell
    std::int32_t halfDpi = 0;
    std::int32_t quarterDpi = 0;
};

bool reduce(const GrayView& page, std::int32_t dpi, Reductions* out) {
    out->halfFactor = (dpi + 75) / 150 > 1 ? (dpi + 75) / 150 : 1;
    out->halfDpi = dpi / out->halfFactor > 0 ? dpi / out->halfFactor : 1;
    out->quarterDpi = out->halfDpi / 2 > 0 ? out->halfDpi / 2 : 1;
    return reduceByMean(page, out->halfFactor, &out->half) && reduceByMean(viewOf(out->half), 2, &out->quarter);
}

// The 1-bit copy whose skew is measured, made in place of the half copy
// (which nothing needs after it): 1 where the half copy, divided by the
// paper level (of its quarter cell), is under 5/8 of it; borders and
// pictures left out.
bool inkCopy(Reductions* r, const PaperEstimate& paper, const GrayPlane* border) {
    // Per column, 5 * the level, or 0 where the cell is left out (no gray
    // times 8 is under it); made again when the border row changes.
    Buffer<std::uint16_t> limit;
    if (!limit.allocate(static_cast<std::size_t>(r->half.width))) return false;
    std::int32_t limitRow = -1;
    for (std::int32_t y = 0; y < r->half.height; ++y) {
        if (y / 2 != limitRow) {
            limitRow = y / 2;
            const std::uint8_t* level = paper.level.row(y / (2 * kCoarseFactor));
            const std::uint8_t* picture = paper.picture.row(y / (2 * kCoarseFactor));
            const std::uint8_t* edge = border != nullptr ? border->row(y / 2) : nullptr;
            for (std::int32_t x = 0; x < r->half.width; ++x) {
                const std::int32_t c = x / (2 * kCoarseFactor);
                const bool left = picture[c] != 0 || (edge != nullptr && edge[x / 2] != 0);
                limit[x] = left ? 0 : static_cast<std::uint16_t>(level[c] * 5u);
            }
        }
        const std::uint16_t* below = limit.data();
        std::uint8_t* gray = r->half.row(y);
        for (std::int32_t x = 0; x < r->half.width; ++x) {
            gray[x] = static_cast<std::uint16_t>(gray[x] * 8u) < below[x] ? 1 : 0;
        }
    }
    return true;
}

std::int32_t cleanPage(const GrayView& page, std::int32_t dpi, std::uint32_t flags, std::uint8_t* out,
                       TmwCleanResult* result) {
    if (flags == 0) {
        for (std::int32_t y = 0; y < page.height; ++y) {
            const std::uint8_t* source = page.row(y);
            std::uint8_t* target = out + static_cast<std::size_t>(y) * page.width;
            if (source != target) {
                for (std::int32_t x = 0; x < page.width; ++x) target[x] = source[x];
            }
        }
        return TMWCLEAN_OK;
    }
    Reductions r;
    PaperEstimate paper;
    if (!reduce(page, dpi, &r) || !estimatePaper(r.quarter, r.quarterDpi, &paper)) {
        return TMWCLEAN_ERROR_NO_MEMORY;
    }
    const bool flatten = (flags & TMWCLEAN_FLATTEN) != 0;
    GrayPlane border;
    if ((flags & TMWCLEAN_BORDERS) != 0 && !findBorders(r.quarter, paper, r.quarterDpi, &border)) {
        return TMWCLEAN_ERROR_NO_MEMORY;
    }
    const GrayPlane* borderCells = (flags & TMWCLEAN_BORDERS) != 0 ? &border : nullptr;
    SkewMeasure skew;
    if ((flags & TMWCLEAN_DESKEW) != 0) {
        if (!inkCopy(&r, paper, borderCells) || !measureSkew(r.half, r.halfDpi, &skew)) {
            return TMWCLEAN_ERROR_NO_MEMORY;
        }
    }
    const std::uint8_t paperFill = flatten ? 255 : static_cast<std::uint8_t>(paper.pageLevel);
    ApplyPlan plan;
    plan.level = flatten ? &paper.level : nullptr;
    plan.levelFactor = r.halfFactor * 2 * kCoarseFactor;
    plan.border = borderCells;
    plan.factor = r.halfFactor * 2;
    plan.borderFill = paperFill;
    if (skew.steps == 0) {
        if (!applyPlan(page, plan, out)) return TMWCLEAN_ERROR_NO_MEMORY;
    } else if (!rotatePlanned(page, plan, skew.steps, paperFill, out)) {
        return TMWCLEAN_ERROR_NO_MEMORY;
    }
    if (result != nullptr) {
        result->skewMillidegrees = skew.steps * kAngleStepMillidegrees;
        result->textLinesFound = skew.textLines ? 1 : 0;
    }
    return TMWCLEAN_OK;
}

}  // namespace
}  // namespace tmwclean

extern "C" TMWCLEAN_API int32_t tmwclean_page(const unsigned char* gray, int32_t width, int32_t height, int32_t stride,
                                              int32_t dpi, uint32_t flags, unsigned char* out, TmwCleanResult* result) {
    if (result != nullptr) *result = TmwCleanResult{};
    if (gray == nullptr || out == nullptr || width < 1 || height < 1 || width > tmwclean::kLargestSide ||
        height > tmwclean::kLargestSide || stride < width || dpi < 1 || dpi > 1000000 ||
        (flags & ~static_cast<uint32_t>(TMWCLEAN_ALL)) != 0) {
        return TMWCLEAN_ERROR_ARGUMENT;
    }
    if (out == gray && stride != width) return TMWCLEAN_ERROR_ARGUMENT;
    const tmwclean::GrayView page{gray, width, height, stride};
    TmwCleanResult outcome{};
    const int32_t status = tmwclean::cleanPage(page, dpi, flags, out, &outcome);
    if (status == TMWCLEAN_OK && result != nullptr) *result = outcome;
    return status;
}

extern "C" TMWCLEAN_API const char* tmwclean_status_text(int32_t status) {
    switch (status) {
        case TMWCLEAN_OK: return "";
        case TMWCLEAN_ERROR_NO_MEMORY: return "out of memory while cleaning the page";
        case TMWCLEAN_ERROR_ARGUMENT: return "the page or the clean-up options are not valid";
        default: return "unknown clean-up status";
    }
}
