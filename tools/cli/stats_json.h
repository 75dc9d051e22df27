// The --stats record of one page as a single-line JSON object. The figures
// carry the names of the corpus records the library is checked against
// (otsuLevel, globalThreshold, ..., "labeling" and "region" once the region
// stage ran), after "file" and "page" and the page's size and resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/tmwgr2mo_internal.h"

namespace g2m {

struct PageFacts {
    std::string file;        // the input as named on the command line
    int page = 1;            // 1-based
    std::int32_t width = 0;  // of the converted rectangle
    std::int32_t height = 0;
    std::int32_t xResolution = 0;  // dpi handed to the library
    std::int32_t yResolution = 0;
    bool deskewed = false;  // the deskew step ran: "skewDegrees" is given
    std::int32_t skewMillidegrees = 0;
    // With --mrc: whether the page was written as mixed raster content, and
    // its picture boxes (page pixels).
    bool mrcAsked = false;
    struct Box {
        std::int32_t left, top, width, height;
    };
    std::vector<Box> pictures;
};

std::string statsJson(const PageFacts& facts, const tmw::ConversionStats& stats);

// A JSON string literal: quotes, backslashes and control characters
// escaped, valid UTF-8 kept as it is, and every other byte (a Latin-1 file
// name) escaped as the lone surrogate \udcXX, so that the text stays valid
// UTF-8 JSON and Python's os.fsencode() gives the original bytes back.
std::string jsonString(const std::string& text);
// The shortest decimal that reads back as the same double, with ".0" on
// whole numbers (201.81884765625, 128.0).
std::string jsonNumber(double value);

}  // namespace g2m
