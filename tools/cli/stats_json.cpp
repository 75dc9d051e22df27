/*
 * Builds the one-line JSON record of a converted page. statsJson() gathers the page's facts and
 * the conversion figures in a JsonObject; nested objects and arrays are first finished as text by
 * helpers and then added as raw values. Text has to pass through jsonString() and doubles through
 * jsonNumber(), since the object does not check what it is given. The functions only read their
 * arguments and share no state between calls.
 */
#include "cli/stats_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace g2m {

namespace {

// Appends "key": value pairs, separated by commas, to one object.
class JsonObject {
public:
    // rawValue is inserted as it is and must already be JSON, so text needs jsonString() first;
    // only the key is escaped here. Returning the object allows chaining even on a temporary,
    // which lives until the end of the full expression.
    JsonObject& add(const char* key, const std::string& rawValue) {
        text_ += first_ ? "{" : ", ";
        first_ = false;
        text_ += jsonString(key);
        text_ += ": ";
        text_ += rawValue;
        return *this;
    }
    // Narrower integers widen to this overload. A double would convert to it as well and lose its
    // fraction, so doubles must go through jsonNumber().
    JsonObject& add(const char* key, std::int64_t value) { return add(key, std::to_string(value)); }
    // The opening brace is written by the first add(), so an object without pairs needs the
    // literal {}. text_ itself stays without its closing brace.
    std::string done() { return first_ ? "{}" : text_ + "}"; }

private:
    std::string text_;
    bool first_ = true;
};

// The comma goes before each value but the first, so a count of 0 gives [].
std::string intArray(const std::int32_t* values, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

std::string labelingJson(const tmw::LabelingStats& labeling) {
    // The loop stops at the bands that have a record, while "bandCount" is reported in full and
    // may therefore exceed the length of "bands".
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
    const tmw::BoxRect& a = labeling.area;
    // Holds four edges in the order left, top, right, bottom, unlike the picture boxes in
    // statsJson(), which give a width and a height.
    const std::int32_t area[4] = {a.left, a.top, a.right, a.bottom};
    return JsonObject()
        .add("area", intArray(area, 4))
        .add("bandCount", labeling.bandCount)
        .add("bands", bands)
        .add("boxCount", labeling.boxCount)
        .add("labelBudget", labeling.labelBudget)
        .done();
}

std::string regionJson(const tmw::RegionStats& region) {
    // The nested objects are completed first, because add() takes a nested value only as finished
    // text.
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

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none.
static std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // Narrowing this range by the lead rules out bad codes without decoding them: E0 80 would be
    // overlong, ED A0 would begin the surrogate U+D800, F0 80 would be overlong and F4 90 would
    // pass U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the bytes after the lead are read, since the text may end in the middle of
    // a sequence.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        char escaped[8];
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else if (byte < 0x80) {
            quoted += c;
        } else if (const std::size_t length = utf8Length(text, i)) {
            quoted.append(text, i, length);
            // The whole sequence is consumed here, so the single step at the end of the loop has
            // to be skipped.
            i += length;
            continue;
        } else {
            // A byte outside valid UTF-8 becomes the lone surrogate U+DC00 +
            // byte, as Python's "surrogateescape" error handler decodes it.
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", byte);
            quoted += escaped;
        }
        ++i;
    }
    return quoted + "\"";
}

std::string jsonNumber(double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) return "null";
    char text[64];
    // to_chars ignores the locale, so the decimal point is a dot in any environment. It writes no
    // terminating NUL; result.ptr marks the end.
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string number(text, result.ptr);
    // 128 becomes 128.0, while 1e+30 already reads as a floating-point number and stays as it is.
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

// The figures from stats are added in alphabetical order of their keys, which is why "labeling"
// and "region" stand between the others.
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
    // The key is left out rather than set to null when the stage did not run, so a reader has to
    // test for it.
    if (stats.regionStageRan) object.add("labeling", labelingJson(stats.labeling));
    object.add("lowLevel", stats.lowLevel)
        .add("meanLevel", jsonNumber(stats.meanLevel))
        .add("otsuLevel", stats.otsuLevel);
    if (stats.regionStageRan) object.add("region", regionJson(stats.region));
    object.add("sampleCount", stats.sampleCount).add("samplingStep", stats.samplingStep);
    // -1250 millidegrees give -1.25. A deskewed page with no skew gives 0.0, which differs from
    // the missing key of a page that was not deskewed.
    if (facts.deskewed) object.add("skewDegrees", jsonNumber(facts.skewMillidegrees / 1000.0));
    if (facts.mrcAsked) {
        // "1-bit": the page is its 1-bit image alone; "mrc": pictures under masks.
        object.add("layers", jsonString(facts.pictures.empty() ? "1-bit" : "mrc"));
        // Without pictures this stays an empty array beside the "1-bit" value.
        std::string boxes = "[";
        for (std::size_t i = 0; i < facts.pictures.size(); ++i) {
            const PageFacts::Box& box = facts.pictures[i];
            JsonObject one;
            one.add("left", box.left).add("top", box.top).add("width", box.width).add("height", box.height);
            boxes += (i > 0 ? ", " : "") + one.done();
        }
        object.add("pictures", boxes + "]");
    }
    return object.done();
}

}  // namespace g2m
