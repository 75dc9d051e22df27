// Shared helpers of the test suite: PGM pages, SHA-256, the conformance
// corpus and small raster builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tmwgr2mo.h"

namespace tmwtest {

struct GrayPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height, rows without padding
};

// Reads a binary 8-bit PGM (P5); fails the current test on error.
GrayPage readPgm(const std::string& path);

std::string sha256Hex(const std::uint8_t* data, std::size_t size);

// One line of the corpus: the conversion and its expected outcome.
struct CorpusCase {
    std::string id;
    std::string page;
    std::int32_t xResolution = 0;
    std::int32_t yResolution = 0;
    std::int32_t density = 0;
    std::int32_t regionMode = 0;
    bool fullPage = true;
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::int32_t rc = 0;
    std::int32_t width = 0, height = 0, stride = 0, dataSize = 0;
    std::string sha256;
    std::string statsJson;
};

std::vector<CorpusCase> loadCorpusCases();
std::string corpusPagePath(const std::string& page);

// Integer value of the first "key": in a flat JSON text, or `fallback`.
std::int64_t jsonInt(const std::string& json, const std::string& key,
                     std::int64_t fallback = -999999);

// Input descriptor for a whole page with stride = width.
ImageInfo describeGray(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                       std::int32_t stride, std::int32_t xResolution = 300);

// 1-bit raster helpers (MSB first, 1 = black).
inline bool bitAt(const std::uint8_t* raster, std::int32_t stride, std::int32_t x, std::int32_t y) {
    return (raster[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}
inline void setBit(std::uint8_t* raster, std::int32_t stride, std::int32_t x, std::int32_t y) {
    raster[static_cast<std::size_t>(y) * stride + x / 8] |=
        static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// A raster from rows of '#' (black) and '.' (white); stride rounded to 4.
struct BitRaster {
    std::int32_t width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
};
BitRaster rasterFromRows(const std::vector<std::string>& rows);

}  // namespace tmwtest
