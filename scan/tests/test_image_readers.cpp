// The image readers: one picture stored in every supported form decodes to
// the same gray page; the documented conversions (luma, alpha, 16 bits,
// MinIsWhite, palettes, EXIF orientation) hold for hand-computed samples;
// resolutions come from each format's metadata; damaged files and huge
// headers fail with one line, before the pixels are allocated; each page's
// memory need reaches the caller before any of it is allocated.
#include <gtest/gtest.h>

#include <png.h>

#include <functional>

#include "scan/gray_samples.h"
#include "scan/image_io.h"
#include "support/fixtures.h"

namespace {

using fixture::Bytes;
using fixture::Samples;

// Outcome of one open-and-read attempt. When the file is refused at opening, `pages` stays 0; when
// opening works and the page fails, `pages` holds the count and `ok` is still false. In both cases
// `error` carries the message, so a test can check a refusal without knowing which step gave it.
struct Decoded {
    bool ok = false;
    std::string error;
    tmwio::GrayPage page;
    int pages = 0;
};

// Opens the bytes and reads page `index` (counted from 0) in one go. The reader lives just for
// this call, so tests that read several pages from one open reader, or need the refusal to come
// from opening itself, call `openImageMemory` directly.
Decoded decode(const Bytes& bytes, int index = 0, tmwio::DecodeOptions options = {}) {
    Decoded result;
    auto reader = tmwio::openImageMemory(bytes.data(), bytes.size(), options, result.error);
    if (!reader) return result;
    result.pages = reader->pageCount();
    result.ok = reader->readPage(index, result.page, result.error);
    return result;
}

// Colour map in TIFF order, 256 reds, then 256 greens, then 256 blues, where index i is gray i.
// Multiplying by 257 spreads 0..255 over 0..65535 exactly (128 becomes 32896, 255 becomes 65535).
// It also puts entries above 255 in the map, so that it counts as a 16-bit map under the rule
// checked in ConversionRules.
std::vector<std::uint16_t> palette16Gray() {
    std::vector<std::uint16_t> map(3 * 256);
    for (int i = 0; i < 256; ++i) map[i] = map[256 + i] = map[512 + i] = static_cast<std::uint16_t>(i * 257);
    return map;
}

using fixture::tiffPage;

// PAM (P7) with `channels` samples a pixel; the tuple type may be empty.
using fixture::gif;
using fixture::GifEncoding;
using fixture::grayGif;
using fixture::pam;

// ---- one picture, every form ----

struct Form {
    // Becomes the last part of the gtest test name, so it must be unique in the list and hold
    // nothing but letters, digits and underscores.
    const char* name;
    std::function<Bytes(const Samples& gray)> encode;
};

// Encoders that each store the same gray picture in another form. A new entry must lose nothing:
// equal R, G and B give the gray back, since (1000 v + 500) / 1000 is v; samples scaled by 257
// come back as v, since v * 257 * 255 is v * 65535; alpha must be opaque. The list is a local
// static, so it is built on the first call, whenever gtest asks for it.
const std::vector<Form>& grayForms() {
    static const std::vector<Form> forms = {
        {"pgm8", [](const Samples& g) { return fixture::pnm(g, 5); }},
        {"pgm16", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 1, 255, 257), 5, 65535); }},
        {"pgmPlain", [](const Samples& g) { return fixture::pnm(g, 2); }},
        {"ppm8", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 3), 6); }},
        {"ppm16", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 3, 255, 257), 6, 65535); }},
        {"ppmPlain", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 3), 3); }},
        {"pamGray8", [](const Samples& g) { return pam(g, 255, "GRAYSCALE"); }},
        {"pamGray16NoTupleType", [](const Samples& g) { return pam(fixture::expand(g, 1, 255, 257), 65535, ""); }},
        {"pamGrayAlpha8", [](const Samples& g) { return pam(fixture::expand(g, 2), 255, "GRAYSCALE_ALPHA"); }},
        {"pamRgb16", [](const Samples& g) { return pam(fixture::expand(g, 3, 255, 257), 65535, "RGB"); }},
        {"pamRgbAlpha16", [](const Samples& g) { return pam(fixture::expand(g, 4, 255, 257), 65535, "RGB_ALPHA"); }},
        {"gif", [](const Samples& g) { return gif(g, grayGif()); }},
        {"gifInterlaced",
         [](const Samples& g) {
             GifEncoding encoding = grayGif();
             // Interlaced GIF rows are stored in four passes (every 8th row, the 8ths between,
             // then the 4ths, then the odd rows), so a reader that took them in file order would
             // give a page with the right size and shuffled rows.
             encoding.interlaced = true;
             return gif(g, encoding);
         }},
        {"pngGray8", [](const Samples& g) { return fixture::png(g, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)); }},
        {"pngGray16",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 1, 255, 257), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 16));
         }},
        {"pngGrayAlpha8",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 2), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY_ALPHA, 8));
         }},
        {"pngGrayAlpha16",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 2, 255, 257), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY_ALPHA, 16));
         }},
        {"pngRgb8",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 3), fixture::pngEncoding(PNG_COLOR_TYPE_RGB, 8));
         }},
        {"pngRgb16",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 3, 255, 257), fixture::pngEncoding(PNG_COLOR_TYPE_RGB, 16));
         }},
        {"pngRgba8",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 4), fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 8));
         }},
        {"pngInterlaced",
         [](const Samples& g) {
             fixture::PngEncoding encoding = fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8);
             // Adam7 interlacing spreads the pixels over seven passes, so no row is complete until
             // the last passes are in. The expected page is the same as for the plain PNG.
             encoding.interlaced = true;
             return fixture::png(g, encoding);
         }},
        {"pngPalette",
         [](const Samples& g) {
             // The palette runs backwards on purpose: gray 10 is stored as index 245, and entry
             // 245 holds 255 - 245 = 10. A reader that returned the indices without looking them
             // up would give the negative and fail, which a palette with index i as gray i would
             // not show.
             fixture::PngEncoding encoding = fixture::pngEncoding(PNG_COLOR_TYPE_PALETTE, 8);
             for (int i = 0; i < 256; ++i)
                 encoding.paletteRgb.insert(encoding.paletteRgb.end(), 3, static_cast<std::uint8_t>(255 - i));
             return fixture::png(fixture::inverted(g, 255), encoding);  // index i holds gray 255 - i
         }},
        {"tiffGray8", [](const Samples& g) { return fixture::tiff({tiffPage(g, PHOTOMETRIC_MINISBLACK, 8)}); }},
        {"tiffMinIsWhite8",
         [](const Samples& g) {
             // MinIsWhite counts from white, so the samples are inverted before writing: gray 10
             // is stored as 245 and must come back as 10.
             return fixture::tiff({tiffPage(fixture::inverted(g, 255), PHOTOMETRIC_MINISWHITE, 8)});
         }},
        {"tiffGray16Lzw",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 1, 255, 257), PHOTOMETRIC_MINISBLACK, 16);
             page.compression = COMPRESSION_LZW;
             return fixture::tiff({page});
         }},
        {"tiffMinIsWhite16",
         [](const Samples& g) {
             // Inversion here is against 65535, because the samples are already scaled to 16 bits:
             // gray 10 becomes 2570, is stored as 62965, and the reader has to turn it back to
             // 2570 and then to 10.
             return fixture::tiff(
                 {tiffPage(fixture::inverted(fixture::expand(g, 1, 255, 257), 65535), PHOTOMETRIC_MINISWHITE, 16)});
         }},
        {"tiffRgb8Deflate",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 3), PHOTOMETRIC_RGB, 8);
             page.compression = COMPRESSION_ADOBE_DEFLATE;
             // With 23 rows this makes five strips, the last with 3 rows, so both a full and a
             // short strip are decoded.
             page.rowsPerStrip = 5;
             return fixture::tiff({page});
         }},
        {"tiffRgb16Separate",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 3, 255, 257), PHOTOMETRIC_RGB, 16);
             // Each colour gets strips of its own, so the three samples of a pixel lie far apart
             // in the file and have to be brought together before luma can be taken.
             page.planar = PLANARCONFIG_SEPARATE;
             return fixture::tiff({page});
         }},
        {"tiffRgbaUnassociated",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 4), PHOTOMETRIC_RGB, 8);
             // The tag says what the fourth sample means. `expand` gives it the value 255, fully
             // opaque, so blending with white must leave the gray as it is.
             page.extraSample = EXTRASAMPLE_UNASSALPHA;
             return fixture::tiff({page});
         }},
        {"tiffPalettePackBits",
         [](const Samples& g) {
             auto page = tiffPage(g, PHOTOMETRIC_PALETTE, 8);
             page.colormap = palette16Gray();
             page.compression = COMPRESSION_PACKBITS;
             return fixture::tiff({page});
         }},
        {"tiffTiledGray",
         [](const Samples& g) {
             auto page = tiffPage(g, PHOTOMETRIC_MINISBLACK, 8);
             // The 37 x 23 picture takes three columns and two rows of tiles. The last column
             // holds 5 real pixels a row and the last row of tiles 7 real rows; the padding beyond
             // them must not reach the page. TIFF wants tile sides in multiples of 16, so this is
             // the smallest tile.
             page.tileSize = 16;  // partial tiles on the right and at the bottom
             page.compression = COMPRESSION_LZW;
             return fixture::tiff({page});
         }},
        {"tiffTiledRgbSeparate",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 3), PHOTOMETRIC_RGB, 8);
             page.tileSize = 16;
             // Six tiles cover the picture, and each colour has its own six, so 18 tiles are
             // stored. Partial tiles and separate planes are tried together here.
             page.planar = PLANARCONFIG_SEPARATE;
             return fixture::tiff({page});
         }},
    };
    return forms;
}

// Holds no state of its own; it exists so that each form runs and is reported as a separate test.
class GrayForms : public ::testing::TestWithParam<Form> {};

TEST_P(GrayForms, DecodeToTheSameGrayPage) {
    // Neither side is a multiple of 8 or 16, so strips, tiles and interlace passes end part-way.
    // The 851 pixels are enough for each of the 256 gray levels to appear.
    const Samples gray = fixture::grayPicture(37, 23);
    const Decoded decoded = decode(GetParam().encode(gray));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.page.width, 37);
    EXPECT_EQ(decoded.page.height, 23);
    EXPECT_EQ(decoded.page.pixels, fixture::grayBytes(gray));
}

// Names the tests after the forms instead of numbering them, so a failing form can be picked with
// a gtest filter.
INSTANTIATE_TEST_SUITE_P(Forms, GrayForms, ::testing::ValuesIn(grayForms()),
                         [](const auto& info) { return std::string(info.param.name); });

// Black and white pages in the 1, 2 and 4-bit forms: 0 must stay black.
TEST(BilevelForms, DecodeToBlackAndWhite) {
    Samples bits;  // 1 = white
    // A width of 19 makes rows end inside a byte: 3 bits into the third byte at 1 bit a pixel, 6
    // bits into the fifth at 2, and half-way through the tenth at 4. The padding bits must be
    // skipped at each row's end, or the following rows shift.
    bits.width = 19;
    bits.height = 7;
    // Every third pixel is black and the pattern moves by one from row to row, so a row read from
    // the wrong place or starting at the wrong bit does not match.
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x) bits.values.push_back((x + y) % 3 == 0 ? 0 : 1);
    std::vector<std::uint8_t> expected;
    for (const auto v : bits.values) expected.push_back(v != 0 ? 255 : 0);
    // PBM and MinIsWhite TIFF store black as 1, the opposite of `bits`. The forms below must take
    // the version that fits their meaning of 1, since they all share one expected page.
    const Samples blackIsOne = fixture::inverted(bits, 1);

    // Does not adapt the samples to `photometric`: the caller passes `blackIsOne` for MinIsWhite
    // and `bits` for MinIsBlack.
    auto tiffBits = [](const Samples& s, std::uint16_t photometric, std::uint16_t compression) {
        auto page = tiffPage(s, photometric, 1);
        page.compression = compression;
        return fixture::tiff({page});
    };
    auto scaledPng = [&bits](int depth) {
        Samples s = bits;
        // White must be the top level of the depth: 1 at 1 bit, 3 at 2 bits, 15 at 4 bits. A plain
        // 1 in a 4-bit PNG would be a dark gray, 1/15 of white.
        for (auto& v : s.values) v = static_cast<std::uint16_t>(v * ((1 << depth) - 1));
        return fixture::png(s, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, depth));
    };
    fixture::TiffPage palette = tiffPage(bits, PHOTOMETRIC_PALETTE, 1);
    // Two entries per colour, reds first: index 0 is black and index 1 is white in all three.
    palette.colormap = {0, 65535, 0, 65535, 0, 65535};

    const std::vector<std::pair<const char*, Bytes>> forms = {
        {"pbmRaw", fixture::pnm(blackIsOne, 4)},
        {"pbmPlain", fixture::pnm(blackIsOne, 1)},
        {"png1", scaledPng(1)},
        {"png2", scaledPng(2)},
        {"png4", scaledPng(4)},
        {"tiffMinIsWhiteG4", tiffBits(blackIsOne, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4)},
        {"tiffMinIsWhiteG3", tiffBits(blackIsOne, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3)},
        {"tiffMinIsBlack", tiffBits(bits, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE)},
        {"tiffPalette1", fixture::tiff({palette})},
    };
    for (const auto& [name, bytes] : forms) {
        const Decoded decoded = decode(bytes);
        ASSERT_TRUE(decoded.ok) << name << ": " << decoded.error;
        EXPECT_EQ(decoded.page.pixels, expected) << name;
    }
}

// ---- the conversion rules, on hand-computed samples ----

struct PixelCase {
    const char* rule;
    Bytes file;
    std::uint8_t expected;
};

// Builds a 1 x 1 picture with one channel per value, so {v, a} is gray with alpha and {r, g, b} is
// a colour.
Samples onePixel(std::vector<std::uint16_t> values) {
    Samples s;
    s.width = 1;
    s.height = 1;
    // The count has to be taken before the move below, which leaves `values` without its contents.
    s.channels = static_cast<int>(values.size());
    s.values = std::move(values);
    return s;
}

// Each case isolates one rule on a single pixel. The values sit next to rounding edges so that a
// near-miss formula fails: 16-bit 129 gives (32895 + 32767) / 65535 = 1, where dropping the low
// byte would give 0, and 128 still gives 0. Alpha 51 over gray 100 gives (5100 + 52020 + 127) /
// 255 = 224.
TEST(ConversionRules, MatchHandComputedValues) {
    auto pngRgb = [](std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        return fixture::png(onePixel({r, g, b}), fixture::pngEncoding(PNG_COLOR_TYPE_RGB, 8));
    };
    auto pngGrayAlpha = [](std::uint16_t v, std::uint16_t a) {
        return fixture::png(onePixel({v, a}), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY_ALPHA, 8));
    };
    auto pngGray16 = [](std::uint16_t v) {
        return fixture::png(onePixel({v}), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 16));
    };
    // Associated alpha means that v is already multiplied by a, so just the white share is added:
    // 40 + 255 - 200 = 95. Treating the same samples as unassociated would multiply by alpha a
    // second time and give a lighter result.
    auto tiffPremultiplied = [](std::uint16_t v, std::uint16_t a) {
        auto page = tiffPage(onePixel({v, a}), PHOTOMETRIC_MINISBLACK, 8);
        page.extraSample = EXTRASAMPLE_ASSOCALPHA;
        return fixture::tiff({page});
    };
    // The pixel is index 1 of a two-entry map, laid out as red 0, red 1, green 0, green 1, blue 0,
    // blue 1. Setting only the second number therefore makes the pixel pure red, which is 76 after
    // luma whether the map is 16-bit (65535) or 8-bit (255).
    auto tiffPalette = [](std::vector<std::uint16_t> map) {
        auto page = tiffPage(onePixel({1}), PHOTOMETRIC_PALETTE, 1);
        page.colormap = std::move(map);
        return fixture::tiff({page});
    };
    // The palette has a single black entry with alpha 0. If its transparency were ignored the
    // pixel would be 0; blended with white it is 255.
    fixture::PngEncoding translucent = fixture::pngEncoding(PNG_COLOR_TYPE_PALETTE, 8);
    translucent.paletteRgb = {0, 0, 0};
    translucent.paletteAlpha = {0};

    const std::vector<PixelCase> cases = {
        // (299 R + 587 G + 114 B + 500) / 1000
        {"luma red", pngRgb(255, 0, 0), 76},     // 76745 / 1000
        {"luma green", pngRgb(0, 255, 0), 150},  // 150185 / 1000
        {"luma blue", pngRgb(0, 0, 255), 29},    // 29570 / 1000
        {"luma mixed", pngRgb(10, 20, 30), 18},  // 18650 / 1000
        {"luma rounds up", pngRgb(1, 1, 0), 1},  // 1386 / 1000
        // (v a + 255 (255 - a) + 127) / 255
        {"alpha opaque", pngGrayAlpha(0, 255), 0},
        {"alpha transparent", pngGrayAlpha(0, 0), 255},
        {"alpha half", pngGrayAlpha(0, 128), 127},    // 32512 / 255
        {"alpha blend", pngGrayAlpha(100, 51), 224},  // 57247 / 255
        {"palette tRNS", fixture::png(onePixel({0}), translucent), 255},
        // premultiplied: v + 255 - a
        {"premultiplied", tiffPremultiplied(40, 200), 95},
        // (v * 255 + 32767) / 65535
        {"16-bit 128", pngGray16(128), 0},
        {"16-bit 129", pngGray16(129), 1},
        {"16-bit 32767", pngGray16(32767), 127},
        {"16-bit 32768", pngGray16(32768), 128},
        {"16-bit 65535", pngGray16(65535), 255},
        // (v * 255 + maxval / 2) / maxval
        {"maxval 1000", fixture::pnm(onePixel({502}), 5, 1000), 128},  // 128510 / 1000
        {"maxval 3", fixture::pnm(onePixel({1}), 2, 3), 85},
        // colormap entries are 16-bit, or 8-bit when none exceeds 255
        {"palette 16-bit map", tiffPalette({0, 65535, 0, 0, 0, 0}), 76},
        {"palette 8-bit map", tiffPalette({0, 255, 0, 0, 0, 0}), 76},
    };
    for (const PixelCase& c : cases) {
        const Decoded decoded = decode(c.file);
        ASSERT_TRUE(decoded.ok) << c.rule << ": " << decoded.error;
        EXPECT_EQ(decoded.page.pixels[0], c.expected) << c.rule;
    }
}

// ---- JPEG: flat 8x8 blocks survive quality 100 exactly ----

Samples blockPicture(const std::vector<std::vector<std::uint16_t>>& blocks) {
    Samples s;
    s.height = static_cast<int>(blocks.size()) * 8;
    s.width = static_cast<int>(blocks[0].size()) * 8;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) s.values.push_back(blocks[y / 8][x / 8]);
    return s;
}

// Exact equality is fair here because of the flat blocks. In the RGB form R, G and B are equal, so
// the chroma is neutral over the whole picture and storing it at lower resolution changes nothing.
TEST(JpegReader, GrayAndColourFormsGiveTheSamePage) {
    const Samples gray = blockPicture({{0, 40, 90, 128}, {200, 255, 17, 66}, {130, 131, 250, 3}});
    fixture::JpegEncoding progressive;
    progressive.progressive = true;
    for (const auto& [name, bytes] :
         std::vector<std::pair<const char*, Bytes>>{{"gray", fixture::jpeg(gray, {})},
                                                    {"rgb", fixture::jpeg(fixture::expand(gray, 3), {})},
                                                    {"progressive", fixture::jpeg(gray, progressive)}}) {
        const Decoded decoded = decode(bytes);
        ASSERT_TRUE(decoded.ok) << name << ": " << decoded.error;
        EXPECT_EQ(decoded.page.pixels, fixture::grayBytes(gray)) << name;
    }
}

// ---- PAM, GIF and BMP ----

TEST(PamReader, FollowsTheTupleTypes) {
    const std::vector<PixelCase> cases = {
        // BLACKANDWHITE is 0 black, 1 white (unlike PBM)
        {"black and white 0", pam(onePixel({0}), 1, "BLACKANDWHITE"), 0},
        {"black and white 1", pam(onePixel({1}), 1, "BLACKANDWHITE"), 255},
        {"black and white, transparent", pam(onePixel({0, 0}), 1, "BLACKANDWHITE_ALPHA"), 255},
        {"gray alpha blend", pam(onePixel({100, 51}), 255, "GRAYSCALE_ALPHA"), 224},
        {"rgb alpha half", pam(onePixel({0, 0, 0, 128}), 255, "RGB_ALPHA"), 127},
        {"rgb maxval 1000", pam(onePixel({1000, 0, 0}), 1000, "RGB"), 76},
    };
    for (const PixelCase& c : cases) {
        const Decoded decoded = decode(c.file);
        ASSERT_TRUE(decoded.ok) << c.rule << ": " << decoded.error;
        EXPECT_EQ(decoded.page.pixels[0], c.expected) << c.rule;
    }
    // These headers are typed by hand because `pam` writes DEPTH itself and takes no unknown
    // fields. The CMYK file has its full 4-byte raster, so the tuple type is the reason for the
    // refusal and not the length. The short one needs 4 * 4 * 3 = 48 bytes and has 3.
    const std::string cmyk = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd";
    const std::string noDepth = "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\na";
    const std::string unknown = "P7\nWIDTH 1\nHEIGHT 1\nSIZE 3\nENDHDR\na";
    const std::string shortRaster = "P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc";
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {cmyk, "PAM with 4 channels of tuple type CMYK is not supported (gray or RGB, with or without alpha)"},
        {noDepth, "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL"},
        {unknown, "PAM header holds an unknown field 'SIZE'"},
        {shortRaster, "file is truncated: a 4 x 4 raster needs 48 bytes, the file holds 3"},
    };
    for (const auto& [file, message] : refusals) {
        std::string error;
        const Bytes bytes(file.begin(), file.end());
        // All four are refused on opening, before a page is asked for.
        EXPECT_FALSE(tmwio::openImageMemory(bytes.data(), bytes.size(), {}, error));
        EXPECT_EQ(error, message);
    }
}

TEST(GifReader, ReadsTheFirstImageWithTransparencyAsWhite) {
    // A 3 x 2 image at (1, 1) of a 5 x 4 screen, which is left out; index 2
    // is transparent.
    Samples indices;
    indices.width = 3;
    indices.height = 2;
    // Covers each of the four palette entries: 0 is black, 1 is pure red and gives 76, 2 is
    // transparent and must give 255 instead of its own colour 9, and 3 is gray 100.
    indices.values = {0, 1, 2, 3, 0, 1};
    GifEncoding encoding;
    encoding.paletteRgb = {0, 0, 0, 255, 0, 0, 9, 9, 9, 100, 100, 100};
    encoding.transparent = 2;
    encoding.screenWidth = 5;
    encoding.screenHeight = 4;
    encoding.left = 1;
    encoding.top = 1;
    const Decoded decoded = decode(gif(indices, encoding));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.page.width, 3);
    EXPECT_EQ(decoded.page.height, 2);
    EXPECT_EQ(decoded.page.xDpi, 0);
    const std::vector<std::uint8_t> expected = {0, 76, 255, 100, 0, 76};
    EXPECT_EQ(decoded.page.pixels, expected);

    const Bytes whole = gif(fixture::grayPicture(40, 30), grayGif());
    // The cuts fall in the middle of the file, just before its end, and after 13 bytes, where the
    // signature (6) and the screen descriptor (7) are complete but no image has begun.
    for (const std::size_t size : {whole.size() / 2, whole.size() - 2, std::size_t{13}}) {
        const Decoded cut = decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(cut.ok) << size;
        // Searching backwards from position 0 can match at the start of the text and nowhere else,
        // so this tests for the prefix.
        EXPECT_EQ(cut.error.rfind("GIF: ", 0), 0u) << cut.error;
    }
}

TEST(OtherFormats, BmpIsRefusedNamingAWayToConvert) {
    // Just the 14-byte file header, with no bitmap header or pixels behind it: the refusal has to
    // come from recognising the format, not from failing to decode it.
    const Bytes bmp = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    std::string error;
    EXPECT_FALSE(tmwio::openImageMemory(bmp.data(), bmp.size(), {}, error));
    EXPECT_EQ(error,
              "BMP images are not supported: convert the file to PNG or PNM first "
              "(for example with bmptopnm from netpbm)");
}

TEST(JpegReader, RefusesCmyk) {
    // Makes four components with C, M and Y equal to the gray value and K zero. JFIF covers gray
    // and YCbCr, so the marker is left out below.
    Samples cmyk = fixture::expand(blockPicture({{10, 20}}), 4, 0);
    fixture::JpegEncoding encoding;
    encoding.cmyk = true;
    encoding.writeJfif = false;
    const Decoded decoded = decode(fixture::jpeg(cmyk, encoding));
    EXPECT_FALSE(decoded.ok);
    EXPECT_NE(decoded.error.find("CMYK"), std::string::npos) << decoded.error;
}

// Stored blocks  a b c   with orientation n are seen as the grid below.
//                d e f
TEST(JpegReader, AppliesExifOrientation) {
    // Six clearly different grays, 40 apart, so that a block in the wrong place cannot pass for
    // its neighbour.
    enum : std::uint16_t { a = 10, b = 50, c = 90, d = 130, e = 170, f = 210 };
    const Samples stored = blockPicture({{a, b, c}, {d, e, f}});
    const std::vector<std::vector<std::vector<std::uint16_t>>> seen = {
        {{a, b, c}, {d, e, f}},    // 1 as stored
        {{c, b, a}, {f, e, d}},    // 2 mirrored left-right
        {{f, e, d}, {c, b, a}},    // 3 turned 180 degrees
        {{d, e, f}, {a, b, c}},    // 4 mirrored top-bottom
        {{a, d}, {b, e}, {c, f}},  // 5 transposed
        {{d, a}, {e, b}, {f, c}},  // 6 turned 90 degrees clockwise
        {{f, c}, {e, b}, {d, a}},  // 7 transversed
        {{c, f}, {b, e}, {a, d}},  // 8 turned 90 degrees anticlockwise
    };
    // The two densities differ so that a missing exchange of the axes shows. Orientation 6, for
    // example, turns the stored 24 x 16 pixels at 200 x 100 dpi into 16 x 24 at 100 x 200.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        fixture::JpegEncoding encoding;
        encoding.densityUnit = 1;
        encoding.xDensity = 200;
        encoding.yDensity = 100;
        // Without resolution arguments the EXIF body has Orientation alone, so the dpi checked
        // below come from the JFIF density.
        encoding.exif = fixture::exifBody(orientation);
        const Bytes bytes = fixture::jpeg(stored, encoding);
        const Decoded turned = decode(bytes);
        ASSERT_TRUE(turned.ok) << turned.error;
        const Samples expected = blockPicture(seen[orientation - 1]);
        EXPECT_EQ(turned.page.width, expected.width) << orientation;
        EXPECT_EQ(turned.page.pixels, fixture::grayBytes(expected)) << "orientation " << orientation;
        // Orientations 5 to 8 exchange rows and columns, so the horizontal and vertical resolution
        // must change places with them; 1 to 4 keep the axes.
        const bool quarterTurn = orientation >= 5;
        EXPECT_EQ(turned.page.xDpi, quarterTurn ? 100 : 200) << orientation;
        EXPECT_EQ(turned.page.yDpi, quarterTurn ? 200 : 100) << orientation;

        // The same bytes read with the orientation ignored must give the stored blocks, which
        // shows that the turn above was made by the reader and is not in the pixels.
        tmwio::DecodeOptions asStored;
        asStored.applyOrientation = false;
        const Decoded plain = decode(bytes, 0, asStored);
        ASSERT_TRUE(plain.ok) << plain.error;
        EXPECT_EQ(plain.page.pixels, fixture::grayBytes(stored)) << orientation;
    }
}

// ---- resolution ----

struct ResolutionCase {
    const char* source;
    Bytes file;
    std::int32_t xDpi, yDpi;
};

// Units are converted to dpi and rounded to the nearest whole number: 7874 per metre * 0.0254 =
// 199.9996 gives 200, and 80 per cm * 2.54 = 203.2 gives 203. A source without a real unit gives 0
// and no default. For JPEG, a JFIF density with a unit wins over EXIF, and an aspect-only one
// leaves the word to EXIF.
TEST(Resolution, ComesFromEachFormatsMetadata) {
    const Samples gray = fixture::grayPicture(16, 8);
    auto pngPhys = [&gray](std::uint32_t x, std::uint32_t y, int unit) {
        fixture::PngEncoding encoding = fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8);
        encoding.hasPhys = true;
        encoding.xPpu = x;
        encoding.yPpu = y;
        encoding.physUnit = unit;
        return fixture::png(gray, encoding);
    };
    // A `y` of 0 leaves the vertical tag out of the file; the "x only" case expects the horizontal
    // value to serve for both.
    auto tiffResolution = [&gray](float x, float y, std::uint16_t unit) {
        auto page = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8);
        page.hasResolution = true;
        page.xResolution = x;
        page.yResolution = y;
        page.resolutionUnit = unit;
        return fixture::tiff({page});
    };
    auto jpegDensity = [&gray](int unit, int x, int y, Bytes exif = {}) {
        fixture::JpegEncoding encoding;
        encoding.densityUnit = unit;
        encoding.xDensity = x;
        encoding.yDensity = y;
        encoding.exif = std::move(exif);
        return fixture::jpeg(gray, encoding);
    };
    // Has no JFIF marker at all, unlike the aspect-only cases, where the marker is there but gives
    // no unit.
    fixture::JpegEncoding exifOnly;
    exifOnly.writeJfif = false;
    exifOnly.exif = fixture::exifBody(1, 600, 600, 2);

    const std::vector<ResolutionCase> cases = {
        {"PNG pHYs 7874/m", pngPhys(7874, 7874, 1), 200, 200},  // 199.9996 dpi
        {"PNG pHYs x and y", pngPhys(11811, 3937, 1), 300, 100},
        {"PNG pHYs unit unknown", pngPhys(1, 2, 0), 0, 0},
        {"PNG without pHYs", fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 0, 0},
        {"TIFF inch", tiffResolution(300, 300, RESUNIT_INCH), 300, 300},
        {"TIFF centimetre", tiffResolution(118.11f, 39.37f, RESUNIT_CENTIMETER), 300, 100},
        {"TIFF unit none", tiffResolution(300, 300, RESUNIT_NONE), 0, 0},
        {"TIFF x only", tiffResolution(400, 0, RESUNIT_INCH), 400, 400},
        {"JFIF dpi", jpegDensity(1, 150, 75), 150, 75},
        {"JFIF dots per cm", jpegDensity(2, 118, 118), 300, 300},  // 299.72
        {"JFIF aspect only, EXIF inch", jpegDensity(0, 1, 1, fixture::exifBody(1, 400, 200, 2)), 400, 200},
        {"JFIF aspect only, EXIF cm", jpegDensity(0, 1, 1, fixture::exifBody(1, 80, 80, 3)), 203, 203},
        {"JFIF dpi before EXIF", jpegDensity(1, 150, 150, fixture::exifBody(1, 400, 400, 2)), 150, 150},
        {"EXIF without JFIF", fixture::jpeg(gray, exifOnly), 600, 600},
        {"JPEG without either", jpegDensity(0, 1, 1), 0, 0},
        {"PGM", fixture::pnm(gray, 5), 0, 0},
    };
    for (const ResolutionCase& c : cases) {
        const Decoded decoded = decode(c.file);
        ASSERT_TRUE(decoded.ok) << c.source << ": " << decoded.error;
        EXPECT_EQ(decoded.page.xDpi, c.xDpi) << c.source;
        EXPECT_EQ(decoded.page.yDpi, c.yDpi) << c.source;
    }
}

// ---- multi-page TIFF ----

TEST(TiffReader, ReadsEveryPageInAnyOrder) {
    const Samples first = fixture::grayPicture(30, 20);
    const Samples second = fixture::grayPicture(11, 40);
    fixture::TiffPage one = tiffPage(first, PHOTOMETRIC_MINISBLACK, 8);
    one.hasResolution = true;
    one.xResolution = one.yResolution = 200;
    fixture::TiffPage two = tiffPage(fixture::expand(second, 3), PHOTOMETRIC_RGB, 8);
    two.compression = COMPRESSION_LZW;
    fixture::TiffPage three = tiffPage(fixture::inverted(first, 255), PHOTOMETRIC_MINISWHITE, 8);
    three.hasResolution = true;
    three.xResolution = 600;
    three.yResolution = 300;
    const Bytes file = fixture::tiff({one, two, three});

    std::string error;
    auto reader = tmwio::openImageMemory(file.data(), file.size(), {}, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_EQ(reader->pageCount(), 3);
    struct Expect {
        int index;
        const Samples* gray;
        std::int32_t xDpi, yDpi;
    };
    // Reads the last page, then the first, then the middle one from the same reader. The middle
    // page has no resolution and must report 0, although the pages read before it had 600 x 300
    // and 200 x 200.
    for (const Expect& e : {Expect{2, &first, 600, 300}, Expect{0, &first, 200, 200}, Expect{1, &second, 0, 0}}) {
        tmwio::GrayPage page;
        ASSERT_TRUE(reader->readPage(e.index, page, error)) << error;
        EXPECT_EQ(page.width, e.gray->width);
        EXPECT_EQ(page.pixels, fixture::grayBytes(*e.gray)) << "page " << e.index + 1;
        EXPECT_EQ(page.xDpi, e.xDpi);
        EXPECT_EQ(page.yDpi, e.yDpi);
    }
    tmwio::GrayPage page;
    // Valid indices are 0 to 2, so 3 is one past the end and must fail without harm to the open
    // reader.
    EXPECT_FALSE(reader->readPage(3, page, error));
}

TEST(TiffReader, DecodesJpegCompressedYcbcr) {
    const Samples gray = blockPicture({{0, 60, 120}, {180, 240, 30}});
    fixture::TiffPage page = tiffPage(fixture::expand(gray, 3), PHOTOMETRIC_YCBCR, 8);
    page.compression = COMPRESSION_JPEG;
    // JPEG strips must hold whole coding units, which are 16 rows high when chroma is halved in
    // both directions. The picture is 16 rows high, so it fits in one strip.
    page.rowsPerStrip = 16;
    const Decoded decoded = decode(fixture::tiff({page}));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // Has to stop the test on a mismatch, because the loop below indexes both arrays by the same
    // i.
    ASSERT_EQ(decoded.page.pixels.size(), gray.values.size());
    for (std::size_t i = 0; i < gray.values.size(); ++i) {
        // Lossy in general; flat blocks of gray come back within a level.
        EXPECT_NEAR(decoded.page.pixels[i], gray.values[i], 1) << i;
    }
}

// Each page is a TIFF that can be written but has no defined way to gray here. The refusal may
// come on opening or on reading, as `decode` reports both alike; what counts is that the message
// names the reason.
TEST(TiffReader, RefusesWhatItCannotMap) {
    const Samples gray = fixture::grayPicture(8, 8);
    fixture::TiffPage halfFloat = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 16);
    // The samples are ordinary integers; the format tag alone declares them floating-point, and
    // that must be enough for a refusal.
    halfFloat.sampleFormat = SAMPLEFORMAT_IEEEFP;
    fixture::TiffPage cmyk = tiffPage(fixture::expand(gray, 4), PHOTOMETRIC_SEPARATED, 8);
    fixture::TiffPage lab = tiffPage(fixture::expand(gray, 3), PHOTOMETRIC_CIELAB, 8);
    // Written with 12 bits a sample, whatever the name says; the message must give that number.
    fixture::TiffPage gray32 = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 12);
    fixture::TiffPage ycbcrSeparate = tiffPage(fixture::expand(fixture::grayPicture(16, 16), 3), PHOTOMETRIC_YCBCR, 8);
    ycbcrSeparate.compression = COMPRESSION_JPEG;
    ycbcrSeparate.planar = PLANARCONFIG_SEPARATE;
    // The second sample of each pixel is alpha beside the palette index. The colour map is
    // complete, so the extra sample is the one thing to object to.
    fixture::TiffPage paletteAlpha = tiffPage(fixture::expand(gray, 2), PHOTOMETRIC_PALETTE, 8);
    paletteAlpha.colormap = palette16Gray();
    paletteAlpha.extraSample = EXTRASAMPLE_UNASSALPHA;
    for (const auto& [page, words] : std::vector<std::pair<fixture::TiffPage, const char*>>{
             {halfFloat, "floating-point"},
             {cmyk, "CMYK"},
             {lab, "L*a*b*"},
             {gray32, "12-bit gray"},
             {ycbcrSeparate, "unsupported TIFF: YCbCr in separate planes (PlanarConfiguration 2)"},
             {paletteAlpha, "unsupported TIFF: palette with extra samples"}}) {
        const Decoded decoded = decode(fixture::tiff({page}));
        EXPECT_FALSE(decoded.ok) << words;
        EXPECT_NE(decoded.error.find(words), std::string::npos) << decoded.error;
    }
}

// ---- damaged files ----

struct Damaged {
    const char* kind;
    Bytes file;
};

// Every file here must decode as it stands, otherwise a failure after damage would prove nothing.
// The list mixes raw rasters, plain text, deflate, LZW, tiles and both JPEG modes, because each
// notices missing or wrong data in its own way.
std::vector<Damaged> intactFiles() {
    const Samples gray = fixture::grayPicture(40, 30);
    Samples bilevel = gray;
    for (auto& v : bilevel.values) v = v > 127 ? 1 : 0;
    fixture::TiffPage tiled = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8);
    tiled.tileSize = 16;
    tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    fixture::TiffPage lzw = tiffPage(fixture::expand(gray, 3), PHOTOMETRIC_RGB, 8);
    lzw.compression = COMPRESSION_LZW;
    fixture::JpegEncoding progressive;
    progressive.progressive = true;
    progressive.quality = 80;
    return {
        {"PGM", fixture::pnm(gray, 5)},
        {"PPM 16-bit", fixture::pnm(fixture::expand(gray, 3, 255, 257), 6, 65535)},
        {"PBM raw", fixture::pnm(bilevel, 4)},
        {"PBM plain", fixture::pnm(bilevel, 1)},
        {"PNG", fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8))},
        {"PNG RGBA 16",
         fixture::png(fixture::expand(gray, 4, 200, 257), fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 16))},
        {"TIFF LZW strips", fixture::tiff({lzw})},
        {"TIFF tiles", fixture::tiff({tiled})},
        {"JPEG baseline", fixture::jpeg(gray, {})},
        {"JPEG progressive", fixture::jpeg(gray, progressive)},
    };
}

// An empty text fails too, so a reader that gives up without a message is caught as well as one
// that passes on a library's multi-line text.
bool isOneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == std::string::npos && text.find('\r') == std::string::npos;
}

// Even a cut near the end must be an error and not a page with a filled-in rest. This matters most
// for JPEG: libjpeg's own data sources merely warn when the data ends early and carry on with
// gray, so the warning has to be made a failure.
TEST(DamagedFiles, TruncationFailsWithOneLine) {
    for (const Damaged& d : intactFiles()) {
        ASSERT_TRUE(decode(d.file).ok) << d.kind;
        for (int part = 0; part < 16; ++part) {
            // Cuts at sixteenths of the file, never the whole: 1600 bytes would give 1, 100, 200
            // and so on up to 1500. The first cut keeps one byte because an empty file has its own
            // message, tested further down.
            const std::size_t size = d.file.size() * part / 16 + (part == 0 ? 1 : 0);
            const Bytes cut(d.file.begin(), d.file.begin() + static_cast<std::ptrdiff_t>(size));
            const Decoded decoded = decode(cut);
            EXPECT_FALSE(decoded.ok) << d.kind << " cut to " << size << " of " << d.file.size();
            EXPECT_TRUE(isOneLine(decoded.error)) << d.kind << ": '" << decoded.error << "'";
        }
    }
}

TEST(DamagedFiles, CorruptionNeverCrashesAndFailuresHaveOneLine) {
    for (const Damaged& d : intactFiles()) {
        // The step grows with the file, so at most 64 places are tried in each, whatever its size.
        for (std::size_t at = 2; at < d.file.size(); at += 1 + d.file.size() / 64) {
            Bytes broken = d.file;
            broken[at] ^= 0x5A;
            // The second flip lands elsewhere in the file and can reach the first two bytes, which
            // `at` skips. Should both hit the same byte, it still changes, by 0x5A ^ 0xFF = 0xA5.
            broken[(at * 7) % broken.size()] ^= 0xFF;
            const Decoded decoded = decode(broken);
            // Success is allowed: a changed pixel in a PGM, for instance, leaves a valid file. The
            // test asks that the reader returns at all and that a failure has a proper message.
            if (!decoded.ok) {
                EXPECT_TRUE(isOneLine(decoded.error)) << d.kind << " at " << at << ": '" << decoded.error << "'";
            }
        }
    }
}

TEST(DamagedFiles, EveryReaderSurvivesEveryOtherFormat) {
    const auto files = intactFiles();
    for (const auto format :
         {tmwio::InputFormat::pnm, tmwio::InputFormat::png, tmwio::InputFormat::tiff, tmwio::InputFormat::jpeg}) {
        for (const Damaged& d : files) {
            std::string error;
            // Naming the format skips the recognition by content, so each of the four readers is
            // handed the bytes of the others as well as its own.
            auto reader = tmwio::openImageMemory(d.file.data(), d.file.size(), {}, error, format);
            if (!reader) {
                EXPECT_TRUE(isOneLine(error));
                continue;
            }
            tmwio::GrayPage page;
            if (!reader->readPage(0, page, error)) {
                EXPECT_TRUE(isOneLine(error)) << error;
            }
        }
    }
    std::string error;
    // A null pointer with length 0 must be answered before any byte is looked at.
    EXPECT_FALSE(tmwio::openImageMemory(nullptr, 0, {}, error));
    EXPECT_EQ(error, "the file is empty");
    // Five bytes are fewer than the 8 of a PNG signature, so recognising a format must not read
    // past the end of a short file.
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(tmwio::openImageMemory(text.data(), text.size(), {}, error));
    EXPECT_EQ(error, "not a PNG, TIFF, JPEG, GIF or PNM file");
}

// ---- the pixel limit ----

TEST(PixelLimit, HugeHeadersAreRefusedBeforeTheirPixels) {
    const Samples small = fixture::grayPicture(16, 16);
    const std::string header = "P5\n100000 100000\n255\n";
    const std::vector<std::pair<const char*, Bytes>> claims = {
        {"PGM", Bytes(header.begin(), header.end())},
        {"PNG", fixture::withPngSize(fixture::png(small, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 60000, 60000)},
        {"TIFF", fixture::tiffHeaderOnly(100000, 100000)},
        {"JPEG", fixture::withJpegSize(fixture::jpeg(small, {}), 60000, 60000)},
    };
    for (const auto& [kind, bytes] : claims) {
        const Decoded decoded = decode(bytes);
        EXPECT_FALSE(decoded.ok) << kind;
        EXPECT_NE(decoded.error.find("exceeds the limit of 1000000000 pixels"), std::string::npos)
            << kind << ": " << decoded.error;
    }
    tmwio::DecodeOptions tight;
    // The picture has 16 * 16 = 256 pixels: a limit of 255 refuses it and 256 lets it through, so
    // the limit itself is still allowed.
    tight.maxPixels = 255;
    const Decoded refused = decode(fixture::png(small, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 0, tight);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "page of 16 x 16 pixels exceeds the limit of 255 pixels (--max-pixels)");
    tight.maxPixels = 256;
    EXPECT_TRUE(decode(fixture::png(small, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 0, tight).ok);
}

// ---- the memory limit ----

TEST(MemoryNeed, ReachesTheCallerBeforeAnyPixelIsAllocated) {
    const Samples gray = fixture::grayPicture(64, 48);
    const std::uint64_t pixels = 64 * 48;
    // Four 16-bit channels are 8 bytes a pixel, and an interlaced image must be held whole. For 64
    // x 48 = 3072 pixels that is 24576 bytes on top of the 3072 of the gray page.
    fixture::PngEncoding interlaced = fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 16);
    interlaced.interlaced = true;
    fixture::JpegEncoding progressive;
    progressive.progressive = true;
    fixture::TiffPage strips = tiffPage(fixture::expand(gray, 3), PHOTOMETRIC_RGB, 8);
    strips.compression = COMPRESSION_LZW;
    strips.planar = PLANARCONFIG_SEPARATE;
    struct NeedCase {
        const char* name;
        Bytes file;
        // A lower bound worked out from the format: a progressive JPEG, for example, keeps a
        // 2-byte coefficient per sample until the last scan, so its gray page of 3072 bytes needs
        // 6144 more.
        std::uint64_t atLeast;  // gray page plus the decoder's large buffers
        // Read whole (a plain PNG): below that need, libpng reads the page
        // with less, so a limit just under it still reads the page.
        bool readWithLessBelow = false;
    };
    const Bytes plainPng = fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8));
    // In the "read whole" case `pixels + 48` is the inflated data, one filter byte for each of the
    // 48 rows. Half the file size stands in for the compressed data, a cautious figure, since the
    // file also holds its signature and chunk headers.
    const std::vector<NeedCase> cases = {
        {"PGM", fixture::pnm(gray, 5), pixels},
        {"PAM", pam(gray, 255, "GRAYSCALE"), pixels},
        // The gray page, the compressed and the inflated image data.
        {"PNG read whole", plainPng, pixels + (pixels + 48) + plainPng.size() / 2, true},
        {"PNG gray and alpha",
         fixture::png(fixture::expand(gray, 2), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY_ALPHA, 8)), pixels},
        {"PNG interlaced", fixture::png(fixture::expand(gray, 4, 255, 257), interlaced), pixels + 8 * pixels},
        {"TIFF separate planes", fixture::tiff({strips}), pixels + 3 * pixels},
        {"JPEG progressive", fixture::jpeg(gray, progressive), pixels + 2 * pixels},
        {"GIF", gif(gray, grayGif()), pixels},
    };
    for (const NeedCase& c : cases) {
        std::vector<tmwio::PageNeed> seen;
        tmwio::DecodeOptions options;
        // Refuses every page with a text of its own, which must come back unchanged as the read
        // error. `seen` is captured by reference and outlives `options`.
        options.admit = [&seen](const tmwio::PageNeed& need, std::string& error) {
            seen.push_back(need);
            error = "no room";
            return false;
        };
        Decoded decoded = decode(c.file, 0, options);
        EXPECT_FALSE(decoded.ok) << c.name;
        EXPECT_EQ(decoded.error, "no room") << c.name;
        // The caller must be asked once per page. The check also has to stop the test here, since
        // `seen[0]` is used from now on.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].width, 64) << c.name;
        EXPECT_EQ(seen[0].height, 48) << c.name;
        EXPECT_GE(seen[0].bytes, c.atLeast) << c.name;
        // The 64 KiB of slack leave room for smaller buffers that this test does not work out.
        EXPECT_LT(seen[0].bytes, c.atLeast + 64 * 1024) << c.name;
        EXPECT_TRUE(decoded.page.pixels.empty()) << c.name;

        // Without a callback, maxMemory is the limit.
        options.admit = nullptr;
        // One byte below the announced need must refuse the page, and the exact need, tried at the
        // end of the loop, must accept it.
        options.maxMemory = seen[0].bytes - 1;
        decoded = decode(c.file, 0, options);
        // A plain PNG has a second, leaner way to be read, so it still succeeds one byte below. To
        // see it refused, the limit goes under the size of the gray page itself, which no way of
        // reading can avoid.
        if (c.readWithLessBelow) {
            EXPECT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
            options.maxMemory = pixels - 1;  // below libpng's need too
            decoded = decode(c.file, 0, options);
        }
        EXPECT_FALSE(decoded.ok) << c.name;
        EXPECT_NE(decoded.error.find("a page of 64 x 48 pixels needs "), std::string::npos) << decoded.error;
        EXPECT_NE(decoded.error.find("(--max-memory raises it)"), std::string::npos) << decoded.error;
        options.maxMemory = seen[0].bytes;
        decoded = decode(c.file, 0, options);
        EXPECT_TRUE(decoded.ok) << c.name << ": " << decoded.error;
    }
}

}  // namespace

namespace {

// The vectorised luma of 8-bit RGB rows gives lumaOf for every colour, at
// every start within a vector and with every length of the tail.
TEST(ColourRows, LumaRowGivesThePlainRuleForEveryColour) {
    constexpr std::int32_t kPixels = 1 << 16;  // one red byte, all green and blue
    // The start plus the length never passes kPixels, so the 64 spare pixels at the end are not
    // among those compared.
    std::vector<std::uint8_t> rgb(3 * (kPixels + 64));
    std::vector<std::uint8_t> gray(kPixels + 64);
    for (std::uint32_t red = 0; red < 256; ++red) {
        for (std::int32_t i = 0; i < kPixels; ++i) {
            // The high byte of i is green and the low byte is blue: i = 515 gives green 2, blue 3.
            rgb[3 * i] = static_cast<std::uint8_t>(red);
            rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
            rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
        }
        // The remainders by 37 and 29 change the start and the end independently. Red 40 starts at
        // pixel 3 and stops 11 short of the end, a row of 65536 - 3 - 11 = 65522 pixels.
        const std::int32_t offset = static_cast<std::int32_t>(red % 37);
        const std::int32_t count = kPixels - offset - static_cast<std::int32_t>(red % 29);
        tmwio::lumaRow(rgb.data() + 3 * offset, count, gray.data());
        for (std::int32_t x = 0; x < count; ++x) {
            // The output begins at `gray[0]` whatever the start in the source, so output x belongs
            // to source pixel offset + x.
            const std::uint8_t* p = rgb.data() + 3 * (offset + x);
            ASSERT_EQ(gray[x], tmwio::lumaOf(p[0], p[1], p[2]))
                << "R " << int(p[0]) << " G " << int(p[1]) << " B " << int(p[2]);
        }
    }
}

// An 8-bit PGM is read in one block: a whole one gives its bytes as they
// stand, a file cut inside the raster is refused.
TEST(PnmReader, EightBitGrayIsReadAsOneBlock) {
    Samples gray;
    gray.width = 5;
    gray.height = 4;
    gray.channels = 1;
    // Steps of 13 give twenty different bytes up to 247, so a row that is shifted or repeated
    // cannot match. With maxval 255 no scaling applies and the bytes must come back as they are.
    for (int i = 0; i < 20; ++i) gray.values.push_back(static_cast<std::uint16_t>(i * 13));
    const Bytes whole = fixture::pnm(gray, 5);
    const Decoded decoded = decode(whole);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(decoded.page.pixels[i], i * 13);
    // Taking 7 bytes off leaves 13 of the 20 in the raster, which is two rows of 5 and 3 pixels of
    // the next. A block read that returns less than it asked for must be refused and not passed on
    // as a page with a part missing.
    const Bytes cut(whole.begin(), whole.end() - 7);  // rows 1 and 2 whole, row 3 cut
    const Decoded truncated = decode(cut);
    EXPECT_FALSE(truncated.ok);
    EXPECT_NE(truncated.error.find("truncated"), std::string::npos) << truncated.error;
}

}  // namespace
