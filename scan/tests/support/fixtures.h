// Test images made on the fly with libpng, libtiff and libjpeg, the output
// files read back with the same libraries, and a runner for the tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>

#include "scan/image_io.h"

namespace tmwio {
// Decoded pages against expected bytes in the tests.
inline bool operator==(const PixelBytes& pixels, const std::vector<std::uint8_t>& bytes) {
    return pixels.size() == bytes.size() && std::equal(pixels.begin(), pixels.end(), bytes.begin());
}
}  // namespace tmwio

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Samples of a picture: `channels` interleaved values per pixel, each up
// to 2^bits - 1 of the format they are written in.
struct Samples {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint16_t> values;

    std::uint16_t at(int x, int y, int c = 0) const {
        return values[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

// A gray picture using every level from 0 to 255, no two neighbours alike.
Samples grayPicture(int width, int height);
// 8-bit gray samples from pixels (one byte per pixel, row after row).
Samples graySamples(int width, int height, const std::vector<std::uint8_t>& pixels);
// Each gray value v becomes `channels` samples: v repeated for the colour
// channels (1 or 3), then `alpha` when channels is 2 or 4; every value is
// multiplied by `scale` (257 turns 8-bit into 16-bit).
Samples expand(const Samples& gray, int channels, std::uint16_t alpha = 255, int scale = 1);
// Values v become maxValue - v.
Samples inverted(const Samples& samples, std::uint16_t maxValue);
// The single channel 0..255 as 8-bit gray bytes.
std::vector<std::uint8_t> grayBytes(const Samples& gray);

// Netpbm: kind 1..6 (P1..P6), maxval ignored for PBM.
Bytes pnm(const Samples& samples, int kind, int maxval = 255);

// PAM (P7) of the samples (DEPTH = their channels, 16-bit when maxval is
// above 255), with a comment line and, when given, a TUPLTYPE.
Bytes pam(const Samples& samples, int maxval, const std::string& tupleType);

struct GifEncoding {
    std::vector<std::uint8_t> paletteRgb;  // 3 bytes an entry, a power of two entries
    bool interlaced = false;
    int transparent = -1;
    int screenWidth = 0, screenHeight = 0;  // 0: the image's
    int left = 0, top = 0;
};
// A GIF of palette indices (one channel), written with giflib.
Bytes gif(const Samples& indices, const GifEncoding& encoding);
// A 256-entry gray palette: index i is gray i.
GifEncoding grayGif();

struct PngEncoding {
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    bool hasPhys = false;
    std::uint32_t xPpu = 0, yPpu = 0;
    int physUnit = 1;                      // 1 metre, 0 unknown
    std::vector<std::uint8_t> paletteRgb;  // 3 bytes per entry
    std::vector<std::uint8_t> paletteAlpha;
};
inline PngEncoding pngEncoding(int colourType, int bitDepth) {
    PngEncoding encoding;
    encoding.colourType = colourType;
    encoding.bitDepth = bitDepth;
    return encoding;
}
Bytes png(const Samples& samples, const PngEncoding& encoding);

struct TiffPage {
    Samples samples;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 8;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint32_t tileSize = 0;      // 0: strips
    std::uint32_t rowsPerStrip = 0;  // 0: libtiff's default
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;  // yResolution 0: tag left out
    std::uint16_t resolutionUnit = RESUNIT_INCH;
    std::vector<std::uint16_t> colormap;  // red entries, then green, then blue
    std::uint16_t extraSample = 0xFFFF;   // EXTRASAMPLE_* of the last channel, or none
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
};
inline TiffPage tiffPage(const Samples& samples, std::uint16_t photometric, std::uint16_t bits) {
    TiffPage page;
    page.samples = samples;
    page.photometric = photometric;
    page.bits = bits;
    return page;
}
Bytes tiff(const std::vector<TiffPage>& pages);

// A TIFF whose only directory claims a `width` x `height` 8-bit gray page
// in one uncompressed strip that is not there.
Bytes tiffHeaderOnly(std::uint32_t width, std::uint32_t height);

struct JpegEncoding {
    int quality = 100;
    bool progressive = false;
    bool writeJfif = true;
    int densityUnit = 0;  // 0 aspect only, 1 dpi, 2 dots per cm
    int xDensity = 1, yDensity = 1;
    Bytes exif;         // APP1 body without "Exif\0\0"; empty: none
    bool cmyk = false;  // write 4 components as CMYK
};
Bytes jpeg(const Samples& samples, const JpegEncoding& encoding);
// A little-endian EXIF body with Orientation and, when xResolution > 0,
// X/YResolution and ResolutionUnit.
Bytes exifBody(int orientation, std::uint32_t xResolution = 0, std::uint32_t yResolution = 0, int unit = 2);

// Rewrites the width and height of a PNG's IHDR (with its CRC) and of a
// JPEG's first SOF, for headers that claim huge pages.
Bytes withPngSize(Bytes png, std::uint32_t width, std::uint32_t height);
Bytes withJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

// A 1-bit image read back: one byte per pixel, 1 = black.
struct MonoImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> black;
    bool operator==(const MonoImage& other) const {
        return width == other.width && height == other.height && black == other.black;
    }
};

MonoImage readPbm(const std::filesystem::path& path);

struct PngOutput {
    MonoImage image;
    int bitDepth = 0;
    int colourType = -1;
    bool hasPhys = false;
    std::uint32_t xPpu = 0, yPpu = 0;
    int physUnit = -1;
};
PngOutput readPngOutput(const std::filesystem::path& path);

struct TiffOutputPage {
    MonoImage image;
    std::uint16_t compression = 0, photometric = 0, fillOrder = 0, bits = 0, samples = 0;
    float xResolution = 0, yResolution = 0;
    std::uint16_t resolutionUnit = 0;
    std::uint32_t subfileType = 0;
    bool hasPageNumber = false;
    std::uint16_t pageNumber = 0, pageTotal = 0;
};
std::vector<TiffOutputPage> readTiffOutput(const std::filesystem::path& path);

// A fresh empty folder, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries, sorted.
    std::vector<std::string> list() const;

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
    std::vector<std::string> errLines() const;
};

// A gtest expectation on a run's exit status that shows its standard error
// when it fails.
#define EXPECT_STATUS(result, expected) EXPECT_EQ((result).status, (expected)) << (result).err

// The lines of `text`, without their newlines.
std::vector<std::string> lines(const std::string& text);

// The words of `line`, split at white space.
std::vector<std::string> words(const std::string& line);

// `text` as one word of a POSIX shell command.
std::string shellQuoted(const std::string& text);

// Runs the shell command `command` (several lines allowed) with sh in
// `folder`, standard input empty, its two outputs captured.
RunResult runCaptured(const std::filesystem::path& folder, const std::string& command);

// Runs the gray2mono binary in `folder` with `args`.
RunResult runTool(const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace fixture
