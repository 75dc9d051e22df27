// Writes one gray page in every input form of the readers' tests, with the
// resolution fields, EXIF orientations and multi-page layouts the readers
// handle, for tests that hold other readers of the same files against the
// tool (the Python package and the Dask example read them through Pillow).
//
//   write_reader_forms PAGE.pgm DIR      PAGE: an 8-bit binary PGM
//
// DIR/<form>.<ext> for every form; the names say what each file holds.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include "support/fixtures.h"

namespace {

using fixture::Bytes;
using fixture::Samples;
using fixture::tiffPage;

// Reads a raw PGM whose header holds the magic, width, height and maxval separated by whitespace.
// A header with a # comment is refused, since the text does not parse as a number. `gray` is
// assigned only once every pixel has been read, so a false return leaves it as it was.
bool readPgm(const std::string& path, Samples& gray) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    if (!(in >> magic >> width >> height >> maxval) || magic != "P5" || maxval != 255) return false;
    // Extraction stops right after the maxval, so exactly one whitespace byte is dropped here.
    // Skipping whitespace in general would also swallow leading pixels whose values happen to be
    // whitespace codes, such as 10 or 32.
    in.get();
    // The width is widened before the multiplication, so the product is formed in size_t and not
    // in int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    // Data shorter than width x height sets the stream's fail state and refuses the file; bytes
    // after the last pixel are ignored.
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) return false;
    gray = fixture::graySamples(width, height, pixels);
    return true;
}

// Keeps the top left corner. Pixels are pushed row by row, the order graySamples gets them in from
// readPgm too. There is no clamping, so width and height must not exceed those of `gray`.
Samples crop(const Samples& gray, int width, int height) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint8_t>(gray.at(x, y)));
    return fixture::graySamples(width, height, pixels);
}

// Every sample mapped through `f`, channels kept.
template <typename F>
Samples mapped(Samples s, F f) {
    // The cast keeps the low 16 bits of what `f` returns. `s` is a copy, so one source page can
    // feed many forms.
    for (auto& v : s.values) v = static_cast<std::uint16_t>(f(v));
    return s;
}

// The resolution is in pixels per metre, as pHYs stores it: 11811 is 300 dpi, 7874 is 200 dpi and
// 3937 is 100 dpi. xPpu decides alone whether the field is set; with xPpu at 0, yPpu is ignored.
Bytes pngWith(const Samples& s, int colourType, int depth, std::uint32_t xPpu = 0, std::uint32_t yPpu = 0) {
    fixture::PngEncoding encoding = fixture::pngEncoding(colourType, depth);
    if (xPpu > 0) {
        encoding.hasPhys = true;
        encoding.xPpu = xPpu;
        encoding.yPpu = yPpu;
    }
    return fixture::png(s, encoding);
}

// Marks the resolution as present whatever the values, so a y of 0 is still handed on as given;
// the xOnly form relies on this. Pages meant to carry no resolution come from tiffPage directly.
fixture::TiffPage tiffAt(const Samples& s, std::uint16_t photometric, std::uint16_t bits, float x, float y,
                         std::uint16_t unit = RESUNIT_INCH) {
    fixture::TiffPage page = tiffPage(s, photometric, bits);
    page.hasResolution = true;
    page.xResolution = x;
    page.yResolution = y;
    page.resolutionUnit = unit;
    return page;
}

// `unit` is the JFIF density unit: 1 is dots per inch, 2 is dots per centimetre, and 0 means that
// x and y give only an aspect ratio. The EXIF forms pass 0 with 1 x 1, which leaves the EXIF block
// as the only source of a resolution.
Bytes jpegWith(const Samples& s, int unit, int x, int y, Bytes exif = {}, bool progressive = false) {
    fixture::JpegEncoding encoding;
    encoding.densityUnit = unit;
    encoding.xDensity = x;
    encoding.yDensity = y;
    encoding.exif = std::move(exif);
    encoding.progressive = progressive;
    return fixture::jpeg(s, encoding);
}

// Builds the variants of the page first, then the table of file names and encoded bytes. `g` must
// hold 8-bit values, because they also serve as indices into the 256-entry palettes below.
std::vector<std::pair<std::string, Bytes>> forms(const Samples& g) {
    // A colour page whose channels differ, so that the luma rule matters.
    Samples colour = fixture::expand(g, 3);
    for (std::size_t i = 0; i < colour.values.size(); i += 3) {
        // Green stays as it is. For 8-bit input red falls in 100..227 and blue in 170..255, so
        // neither leaves the byte range: 90 becomes (145, 90, 225).
        colour.values[i] = static_cast<std::uint16_t>(colour.values[i] / 2 + 100);
        colour.values[i + 2] = static_cast<std::uint16_t>(255 - colour.values[i + 2] / 3);
    }
    Samples blackIsOne = g;  // 1 = black below mid-gray, for the bilevel forms
    for (auto& v : blackIsOne.values) v = v < 128 ? 1 : 0;
    // The same picture with the opposite polarity. PBM and MinIsWhite take blackIsOne; 1-bit PNG,
    // the black and white PAM, MinIsBlack and the two-entry palette take whiteIsOne.
    Samples whiteIsOne = fixture::inverted(blackIsOne, 1);

    fixture::PngEncoding interlaced = fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8);
    interlaced.interlaced = true;
    fixture::PngEncoding palette = fixture::pngEncoding(PNG_COLOR_TYPE_PALETTE, 8);
    // The gray value becomes the index, and the colours run against it: index 200 is (55, 100,
    // 40). A reader that took the indices themselves for gray would give a different page.
    for (int i = 0; i < 256; ++i) {
        palette.paletteRgb.insert(palette.paletteRgb.end(),
                                  {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2), 40});
    }
    Samples half = fixture::expand(g, 4);  // alpha that varies over the page
    // i / 4 is the pixel number, so alpha climbs from 0 to 255 along the rows and starts again:
    // pixel 300 gets 44.
    for (std::size_t i = 3; i < half.values.size(); i += 4) half.values[i] = static_cast<std::uint16_t>((i / 4) % 256);

    auto tiffCompressed = [](fixture::TiffPage page, std::uint16_t compression) {
        page.compression = compression;
        return fixture::tiff({page});
    };
    fixture::TiffPage separate = tiffPage(fixture::expand(g, 3, 255, 257), PHOTOMETRIC_RGB, 16);
    separate.planar = PLANARCONFIG_SEPARATE;
    fixture::TiffPage tiled = tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 400, 400);
    // TIFF wants tile sides in multiples of 16. A page whose sides are no such multiples ends in
    // partly filled tiles, which the reader has to cut off.
    tiled.tileSize = 16;
    tiled.compression = COMPRESSION_LZW;
    fixture::TiffPage tiledSeparate = tiffPage(colour, PHOTOMETRIC_RGB, 8);
    tiledSeparate.tileSize = 16;
    tiledSeparate.planar = PLANARCONFIG_SEPARATE;
    fixture::TiffPage palette1 = tiffPage(whiteIsOne, PHOTOMETRIC_PALETTE, 1);
    // A TIFF colormap stores all reds, then all greens, then all blues. Here each run is {0,
    // 65535}, so index 0 is black and index 1 white, matching whiteIsOne.
    palette1.colormap = {0, 65535, 0, 65535, 0, 65535};
    fixture::TiffPage unassociated = tiffPage(half, PHOTOMETRIC_RGB, 8);
    unassociated.extraSample = EXTRASAMPLE_UNASSALPHA;
    fixture::TiffPage paletteTiff = tiffPage(g, PHOTOMETRIC_PALETTE, 8);
    paletteTiff.colormap.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
        // The factor 257 stretches 8 bits to 16, as 255 * 257 = 65535. Index 10 gets red 62965,
        // green 2570 and blue 32896. Entries above 255 also keep a reader from taking the map for
        // one of 8-bit values.
        paletteTiff.colormap[i] = static_cast<std::uint16_t>((255 - i) * 257);
        paletteTiff.colormap[256 + i] = static_cast<std::uint16_t>(i * 257);
        paletteTiff.colormap[512 + i] = static_cast<std::uint16_t>(128 * 257);
    }
    paletteTiff.compression = COMPRESSION_PACKBITS;

    Samples half2 = fixture::expand(g, 2);  // gray with a varying alpha
    for (std::size_t i = 1; i < half2.values.size(); i += 2)
        half2.values[i] = static_cast<std::uint16_t>((i * 7) % 256);
    fixture::GifEncoding colourGif;
    for (int i = 0; i < 256; ++i) {
        colourGif.paletteRgb.insert(
            colourGif.paletteRgb.end(),
            {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)});
    }
    colourGif.interlaced = true;
    fixture::GifEncoding onAScreen = fixture::grayGif();
    onAScreen.transparent = 200;
    // With the offsets below, the image leaves margins of 17 on the left, 13 on the right, 9 above
    // and 11 below. All four differ, so a wrong size or a shifted rectangle shows.
    onAScreen.screenWidth = g.width + 30;
    onAScreen.screenHeight = g.height + 20;
    onAScreen.left = 17;
    onAScreen.top = 9;
    Samples grayAlpha16 = fixture::expand(g, 2, 0, 257);
    // 40000 is 0x9C40, whose two bytes differ, so an alpha cut to its high byte is not quite the
    // same opacity.
    for (std::size_t i = 1; i < grayAlpha16.values.size(); i += 2) grayAlpha16.values[i] = 40000;
    // Both sides are halved, rounding down, so the input page must be at least 2 x 2 for this one
    // to hold pixels. As the last page of the three-page TIFF it differs from the others in size
    // and sets no resolution.
    const Samples small = crop(g, g.width / 2, g.height / 2);
    // Each name becomes a file in one folder, so names must stay unique. The mappings fit samples
    // to their depth: 200 becomes 3 in 2 bits, 12 in 4 bits and 784 for maxval 1000. Those that
    // subtract a remainder make the low byte differ from the high one: 200 * 257 - 2 * 60 is
    // 51280, or 0xC850.
    std::vector<std::pair<std::string, Bytes>> all = {
        // PNM: no resolution field, so 300 dpi.
        {"pgm8.pgm", fixture::pnm(g, 5)},
        {"pgmPlain.pgm", fixture::pnm(g, 2)},
        {"ppm8.ppm", fixture::pnm(colour, 6)},
        {"pgm16.pgm", fixture::pnm(mapped(g, [](int v) { return v * 257 - (v % 3) * 60; }), 5, 65535)},
        {"ppmPlain.ppm", fixture::pnm(colour, 3)},
        {"pamGray8.pam", fixture::pam(g, 255, "GRAYSCALE")},
        {"pamGray16.pam", fixture::pam(mapped(g, [](int v) { return v * 257 - (v % 3) * 60; }), 65535, "")},
        {"pamGrayAlpha8.pam", fixture::pam(half2, 255, "GRAYSCALE_ALPHA")},
        {"pamRgb16.pam", fixture::pam(mapped(colour, [](int v) { return v * 257 + (v % 7) * 30; }), 65535, "RGB")},
        {"pamRgbAlpha8.pam", fixture::pam(half, 255, "RGB_ALPHA")},
        {"pamBlackAndWhite.pam", fixture::pam(whiteIsOne, 1, "BLACKANDWHITE")},
        // GIF: the first image, its own rectangle, the transparent index white.
        {"gifGray.gif", fixture::gif(g, fixture::grayGif())},
        {"gifInterlacedColour.gif", fixture::gif(g, colourGif)},
        {"gifOnAScreen.gif", fixture::gif(g, onAScreen)},
        {"pbmRaw.pbm", fixture::pnm(blackIsOne, 4)},
        {"pbmPlain.pbm", fixture::pnm(blackIsOne, 1)},
        // PNG, with and without pHYs.
        {"pngGray8-200dpi.png", pngWith(g, PNG_COLOR_TYPE_GRAY, 8, 7874, 7874)},
        {"pngGray16.png", pngWith(fixture::expand(g, 1, 255, 257), PNG_COLOR_TYPE_GRAY, 16)},
        {"pngGrayAlpha8.png", pngWith(fixture::expand(g, 2, 200), PNG_COLOR_TYPE_GRAY_ALPHA, 8, 11811, 3937)},
        {"pngRgb8-600dpi.png", pngWith(colour, PNG_COLOR_TYPE_RGB, 8, 23622, 23622)},
        {"pngRgb16.png", pngWith(mapped(colour, [](int v) { return v * 257; }), PNG_COLOR_TYPE_RGB, 16)},
        {"pngGrayAlpha16.png", pngWith(grayAlpha16, PNG_COLOR_TYPE_GRAY_ALPHA, 16)},
        // Low bytes that are not the high byte repeated: the rounding shows.
        {"ppm16.ppm", fixture::pnm(mapped(colour, [](int v) { return v * 257 - (v % 5) * 40; }), 6, 65535)},
        {"pgmMaxval1000.pgm", fixture::pnm(mapped(g, [](int v) { return v * 1000 / 255; }), 5, 1000)},
        {"pngRgba8.png", pngWith(half, PNG_COLOR_TYPE_RGB_ALPHA, 8, 11811, 11811)},
        {"pngInterlaced.png", fixture::png(g, interlaced)},
        {"pngPalette.png", fixture::png(g, palette)},
        {"png1bit.png", pngWith(whiteIsOne, PNG_COLOR_TYPE_GRAY, 1, 11811, 11811)},
        {"png2bit.png", pngWith(mapped(g, [](int v) { return v / 64; }), PNG_COLOR_TYPE_GRAY, 2)},
        {"png4bit.png", pngWith(mapped(g, [](int v) { return v / 16; }), PNG_COLOR_TYPE_GRAY, 4)},
        // TIFF layouts and resolution units.
        {"tiffGray8-inch.tif", fixture::tiff({tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 300, 300)})},
        {"tiffGray8-cm.tif", fixture::tiff({tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 78.74f, 39.37f, RESUNIT_CENTIMETER)})},
        {"tiffGray8-unitNone.tif", fixture::tiff({tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 150, 150, RESUNIT_NONE)})},
        {"tiffGray8-xOnly.tif", fixture::tiff({tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 250, 0)})},
        {"tiffMinIsWhite8.tif", fixture::tiff({tiffPage(fixture::inverted(g, 255), PHOTOMETRIC_MINISWHITE, 8)})},
        {"tiffGray16Lzw.tif",
         tiffCompressed(tiffPage(fixture::expand(g, 1, 255, 257), PHOTOMETRIC_MINISBLACK, 16), COMPRESSION_LZW)},
        {"tiffRgb8Deflate.tif",
         tiffCompressed(tiffAt(colour, PHOTOMETRIC_RGB, 8, 200, 200), COMPRESSION_ADOBE_DEFLATE)},
        {"tiffRgb16Separate.tif", fixture::tiff({separate})},
        {"tiffRgb16.tif", fixture::tiff({tiffPage(fixture::expand(g, 3, 255, 257), PHOTOMETRIC_RGB, 16)})},
        {"tiffMinIsWhite16.tif", fixture::tiff({tiffPage(fixture::inverted(fixture::expand(g, 1, 255, 257), 65535),
                                                         PHOTOMETRIC_MINISWHITE, 16)})},
        {"tiffRgbaUnassociated.tif", fixture::tiff({unassociated})},
        {"tiffPalettePackBits.tif", fixture::tiff({paletteTiff})},
        {"tiffTiledGray.tif", fixture::tiff({tiled})},
        {"tiffTiledRgbSeparate.tif", fixture::tiff({tiledSeparate})},
        {"tiffG3.tif", tiffCompressed(tiffPage(blackIsOne, PHOTOMETRIC_MINISWHITE, 1), COMPRESSION_CCITTFAX3)},
        {"tiffMinIsBlack1bit.tif", fixture::tiff({tiffPage(whiteIsOne, PHOTOMETRIC_MINISBLACK, 1)})},
        {"tiffPalette1bit.tif", fixture::tiff({palette1})},
        {"tiffG4.tif", tiffCompressed(tiffAt(blackIsOne, PHOTOMETRIC_MINISWHITE, 1, 300, 300), COMPRESSION_CCITTFAX4)},
        {"tiffThreePages.tif",
         fixture::tiff({tiffAt(g, PHOTOMETRIC_MINISBLACK, 8, 300, 300), tiffAt(colour, PHOTOMETRIC_RGB, 8, 200, 100),
                        tiffPage(small, PHOTOMETRIC_MINISBLACK, 8)})},
        // JPEG: JFIF units, EXIF resolution, progressive, colour.
        {"jpegGray-jfifDpi.jpg", jpegWith(g, 1, 150, 75)},
        {"jpegGray-jfifDotsPerCm.jpg", jpegWith(g, 2, 118, 118)},
        {"jpegGray-exifInch.jpg", jpegWith(g, 0, 1, 1, fixture::exifBody(1, 400, 200, 2))},
        {"jpegGray-exifCm.jpg", jpegWith(g, 0, 1, 1, fixture::exifBody(1, 80, 80, 3))},
        {"jpegGray-none.jpg", jpegWith(g, 0, 1, 1)},
        {"jpegColour-progressive.jpg", jpegWith(colour, 1, 300, 300, {}, true)},
    };
    // Every EXIF orientation, with unequal resolutions that a quarter turn
    // swaps.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        // Orientations 2 to 4 mirror the page or turn it by half, so it stays at 300 x 150 dpi; 5
        // to 8 exchange the axes, and the upright page has 150 x 300. Orientation 1 is already in
        // the EXIF forms above.
        all.emplace_back("jpegOrientation" + std::to_string(orientation) + ".jpg",
                         jpegWith(g, 1, 300, 150, fixture::exifBody(orientation)));
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGE.pgm DIR\n", argv[0]);
        return 2;
    }
    Samples gray;
    // One message serves for a file that cannot be opened, a header of another kind and missing
    // pixel data, as readPgm does not tell them apart.
    if (!readPgm(argv[1], gray)) {
        std::fprintf(stderr, "%s: not an 8-bit binary PGM\n", argv[1]);
        return 1;
    }
    // forms() returns the whole table before the loop starts, so all files are held in memory at
    // once and none is written until every form has been encoded.
    for (const auto& [name, bytes] : forms(gray)) fixture::writeFile(std::filesystem::path(argv[2]) / name, bytes);
    return 0;
}
