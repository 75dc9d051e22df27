// Figures of the region stage, and the trace of what it did with each
// selected box, for the conversion's statistics and the tests.
#pragma once

#include <cstdint>

namespace tmw {

struct RegionStats {
    std::int32_t largeBound;
    std::int32_t narrowBound;
    std::int32_t smallBound;
    std::int32_t noiseBound;
    std::int32_t tinyBound;
    std::int32_t boxCount;
    std::int32_t selected;
    std::int32_t classCounts[4];
    std::int32_t class0Narrow;  // class-0 boxes re-binarized as class 1
    std::int32_t skippedAspect;
    std::int32_t skippedContained;
    std::int32_t dispatchedMasked;
    std::int32_t dispatchedOtsu;
    std::int32_t dispatchedLocalWindow;
    std::int32_t dispatchedMidpoint;
    std::int32_t maskedFill;      // masked boxes left unchanged by the fill test
    std::int32_t maskedContrast;  // ... by the contrast test
    std::int32_t maskedSparse;
    std::int32_t maskedDense;
    std::int32_t localWindowOutOfBounds;
    std::int32_t midpointAtEdge;
    std::int32_t processedBoxes;
};

// What the region stage did with one selected box, in processing order.
enum class BoxAction : std::int32_t {
    skipAspect,
    skipContained,
    masked,
    otsu,
    localWindow,
    midpoint
};

struct BoxTrace {
    std::int32_t box[4];   // left, top, right, bottom as labeled
    std::int32_t rect[4];  // rectangle handed to the binarizer (widened for otsu)
    std::int32_t longSide;
    std::int32_t shortSide;
    std::int32_t boxClass;
    BoxAction action;
};

}  // namespace tmw
