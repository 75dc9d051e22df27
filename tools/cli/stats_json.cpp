#include "cli/stats_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace g2m {

namespace {

// Appends "key": value pairs, separated by commas, to one object.
class JsonObject {
public:
    JsonObject& add(const char* key, const std::string& rawValue) {
        text_ += first_ ? "{" : ", ";
        first_ = false;
        text_ += jsonString(key);
        text_ += ": ";
        text_ += rawValue;
        return *this;
    }
    JsonObject& add(const char* key, std::int64_t value) { return add(key, std::to_string(value)); }
    std::string done() { return first_ ? "{}" : text_ + "}"; }

private:
    std::string text_;
    bool first_ = true;
};

std::string intArray(const std::int32_t* values, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::string labelingJson(const tmw::LabelingStats& labeling) {
    const int recorded = labeling.bandCount < tmw::LabelingStats::kMaxRecordedBands
                             ? labeling.bandCount
                             : tmw::LabelingStats::kMaxRecordedBands;
    std::string bands = "[";
    for (int i = 0; i < recorded; ++i) {
        const tmw::BandStats& band = labeling.bands[i];
        if (i > 0) bands += ", ";
        bands += JsonObject()
                     .add("componentCount", band.componentCount)
                     .add("provisionalCount", band.provisionalCount)
                     .add("result", band.result)
                     .add("resumeRow", band.resumeRow)
                     .add("startRow", band.startRow)
                     .done();
    }
    bands += "]";
    return JsonObject()
        .add("area", intArray(labeling.area, 4))
        .add("bandCount", labeling.bandCount)
        .add("bands", bands)
        .add("boxCount", labeling.boxCount)
        .add("labelBudget", labeling.labelBudget)
        .done();
}

std::string regionJson(const tmw::RegionStats& region) {
    const std::string bounds = JsonObject()
                                   .add("largeBound", region.largeBound)
                                   .add("narrowBound", region.narrowBound)
                                   .add("noiseBound", region.noiseBound)
                                   .add("smallBound", region.smallBound)
                                   .add("tinyBound", region.tinyBound)
                                   .done();
    const std::string dispatched = JsonObject()
                                       .add("localWindow", region.dispatchedLocalWindow)
                                       .add("masked", region.dispatchedMasked)
                                       .add("midpoint", region.dispatchedMidpoint)
                                       .add("otsu", region.dispatchedOtsu)
                                       .done();
    const std::string masked = JsonObject()
                                   .add("contrast", region.maskedContrast)
                                   .add("dense", region.maskedDense)
                                   .add("fill", region.maskedFill)
                                   .add("sparse", region.maskedSparse)
                                   .done();
    return JsonObject()
        .add("bounds", bounds)
        .add("boxCount", region.boxCount)
        .add("class0Narrow", region.class0Narrow)
        .add("classCounts", intArray(region.classCounts, 4))
        .add("dispatched", dispatched)
        .add("localWindowOutOfBounds", region.localWindowOutOfBounds)
        .add("maskedOutcome", masked)
        .add("midpointAtEdge", region.midpointAtEdge)
        .add("processedBoxes", region.processedBoxes)
        .add("selected", region.selected)
        .add("skippedAspect", region.skippedAspect)
        .add("skippedContained", region.skippedContained)
        .done();
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string number(text, result.ptr);
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

std::string statsJson(const PageFacts& facts, const tmw::ConversionStats& stats) {
    JsonObject object;
    object.add("file", jsonString(facts.file))
        .add("page", facts.page)
        .add("width", facts.width)
        .add("height", facts.height)
        .add("xResolution", facts.xResolution)
        .add("yResolution", facts.yResolution)
        .add("densityLevel", stats.densityLevel)
        .add("dotsPerMm", stats.dotsPerMm)
        .add("globalThreshold", stats.globalThreshold)
        .add("globalThresholdOffset", stats.globalThresholdOffset)
        .add("highLevel", stats.highLevel);
    if (stats.regionStageRan) object.add("labeling", labelingJson(stats.labeling));
    object.add("lowLevel", stats.lowLevel)
        .add("meanLevel", jsonNumber(stats.meanLevel))
        .add("otsuLevel", stats.otsuLevel);
    if (stats.regionStageRan) object.add("region", regionJson(stats.region));
    object.add("sampleCount", stats.sampleCount).add("samplingStep", stats.samplingStep);
    return object.done();
}

}  // namespace g2m
