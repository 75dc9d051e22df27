// Figures of one conversion, for the command-line tool's --stats and for the
// tests. Not part of the exported interface.
#pragma once

#include <cstdint>

namespace tmw {

// One band of the labeling (bands beyond kMaxRecordedBands are counted only).
struct BandStats {
    std::int32_t startRow;
    std::int32_t resumeRow;
    std::int32_t result;
    std::int32_t provisionalCount;
    std::int32_t componentCount;
};

struct LabelingStats {
    static constexpr int kMaxRecordedBands = 16;
    std::int32_t labelBudget;
    std::int32_t area[4];  // left, top, right, bottom after clipping
    std::int32_t bandCount;
    BandStats bands[kMaxRecordedBands];
    std::int32_t boxCount;
};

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
enum class BoxAction : std::int32_t { skipAspect, skipContained, masked, otsu, localWindow, midpoint };

struct BoxTrace {
    std::int32_t box[4];   // left, top, right, bottom as labeled
    std::int32_t rect[4];  // rectangle handed to the binarizer (widened for otsu)
    std::int32_t longSide;
    std::int32_t shortSide;
    std::int32_t boxClass;
    BoxAction action;
};

struct ConversionStats {
    std::int32_t dotsPerMm;
    std::int32_t densityLevel;
    std::int32_t globalThresholdOffset;
    std::int32_t samplingStep;
    std::int64_t sampleCount;
    std::int32_t lowLevel;  // globalLowLevel
    std::int32_t highLevel; // globalHighLevel
    float meanLevel;
    std::int32_t otsuLevel;
    std::int32_t globalThreshold;
    bool regionStageRan;
    LabelingStats labeling;
    RegionStats region;
    // Optional caller-owned array receiving the first traceCapacity boxes;
    // traceCount counts every selected box.
    BoxTrace* trace;
    std::int32_t traceCapacity;
    std::int32_t traceCount;
};

}  // namespace tmw
