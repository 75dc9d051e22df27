// The writers, read back with libpng and libtiff: bits, sizes, resolution
// fields, TIFF compression, photometric and page tags.
#include <gtest/gtest.h>

#include <png.h>

#include "scan/image_io.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// A 1-bit raster as the library returns it: rows padded to 4 bytes, bits
// beyond the width 0.
struct Raster {
    std::int32_t width, height, stride;
    std::vector<std::uint8_t> bytes;
    fixture::MonoImage image;  // the same pixels, one byte each

    // The stride rounds the width up to whole 32-bit words: 10 pixels give 41 / 32 = 1 word, 4
    // bytes, and 33 pixels give 2 words, 8 bytes.
    Raster(std::int32_t w, std::int32_t h, int seed) : width(w), height(h), stride((w + 31) / 32 * 4) {
        // The loop below sets bits for black pixels only, so the padding bits stay 0 because of
        // this fill.
        bytes.assign(static_cast<std::size_t>(stride) * h, 0);
        image.width = w;
        image.height = h;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The seed shifts the pattern so that rasters differ. With seed 0 the first row
                // has x * x % 5 = 0, 1, 4, 4, 1, 0, 1, 4, 4, 1 for x = 0 to 9, so its bytes start
                // 0xCE, 0x40.
                const bool black = (x * x + 3 * y + seed) % 5 < 2;
                image.black.push_back(black);
                // The leftmost pixel is the high bit of its byte: x = 9 sets 0x80 >> 1 = 0x40 in
                // the row's byte 1.
                if (black)
                    bytes[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }

    // The page points into `bytes` and copies nothing, so the Raster must outlive every use of it.
    tmwio::MonoPage page(std::int32_t xDpi, std::int32_t yDpi) const {
        tmwio::MonoPage p;
        p.bits = bytes.data();
        p.width = width;
        p.height = height;
        p.stride = stride;
        p.xDpi = xDpi;
        p.yDpi = yDpi;
        return p;
    }
};

// Writes `pages` into `path` with one writer.
void writePages(const fs::path& path, tmwio::OutputFormat format, tmwio::TiffCompression compression,
                const std::vector<tmwio::MonoPage>& pages) {
    std::FILE* file = std::fopen(path.string().c_str(), "w+b");
    // A failed ASSERT returns from this function only, which must therefore stay void; the calling
    // test carries on with its own checks.
    ASSERT_NE(file, nullptr);
    // The page count is given before the first page is written; the TIFF tests below depend on it
    // for the page tags.
    auto writer = tmwio::createImageWriter(format, compression, file, static_cast<int>(pages.size()));
    std::string error;
    for (const auto& page : pages) ASSERT_TRUE(writer->writePage(page, error)) << error;
    ASSERT_TRUE(writer->finish(error)) << error;
    // The writer was given `file` but closing it is this function's job, so the writer goes first
    // and cannot touch a closed stream.
    writer.reset();
    std::fclose(file);
}

TEST(PbmWriter, WritesRowsPaddedToAByte) {
    fixture::TempDir dir;
    const Raster raster(10, 2, 0);
    writePages(dir / "a.pbm", tmwio::OutputFormat::pbm, {}, {raster.page(300, 300)});
    fixture::Bytes expected = {'P', '4', '\n', '1', '0', ' ', '2', '\n'};
    for (int y = 0; y < 2; ++y) {
        // Ten pixels fill 2 bytes, so bytes 2 and 3 of each 4-byte raster row must not reach the
        // file. The literal 4 is the stride, which holds for widths up to 32.
        expected.push_back(raster.bytes[y * 4]);
        expected.push_back(raster.bytes[y * 4 + 1]);
    }
    EXPECT_EQ(fixture::readFile(dir / "a.pbm"), expected);
}

TEST(PngWriter, WritesOneBitGrayWithPhys) {
    fixture::TempDir dir;
    // 45 pixels take 6 bytes in a packed row but 8 in the raster, so a writer that ignored the
    // stride would skew the rows.
    const Raster raster(45, 17, 1);
    // Unequal resolutions show up a swap of the two axes.
    writePages(dir / "a.png", tmwio::OutputFormat::png, {}, {raster.page(300, 100)});
    const fixture::PngOutput png = fixture::readPngOutput(dir / "a.png");
    EXPECT_EQ(png.bitDepth, 1);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_GRAY);
    EXPECT_TRUE(png.image == raster.image);
    EXPECT_TRUE(png.hasPhys);
    EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
    EXPECT_EQ(png.xPpu, 11811u);  // 300 / 0.0254 = 11811.02
    EXPECT_EQ(png.yPpu, 3937u);   // 100 / 0.0254 = 3937.01
}

TEST(TiffWriter, WritesEachCompressionAsMinIsWhite) {
    const Raster raster(70, 33, 2);
    for (const auto& [compression, tag] : std::vector<std::pair<tmwio::TiffCompression, std::uint16_t>>{
             {tmwio::TiffCompression::g4, COMPRESSION_CCITTFAX4},
             {tmwio::TiffCompression::lzw, COMPRESSION_LZW},
             {tmwio::TiffCompression::none, COMPRESSION_NONE}}) {
        fixture::TempDir dir;
        writePages(dir / "a.tif", tmwio::OutputFormat::tiff, compression, {raster.page(200, 100)});
        const auto pages = fixture::readTiffOutput(dir / "a.tif");
        ASSERT_EQ(pages.size(), 1u);
        const auto& page = pages[0];
        EXPECT_EQ(page.compression, tag);
        // With this photometric a 0 bit is white, which agrees with the raster's 1 for black.
        EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(page.fillOrder, FILLORDER_MSB2LSB);
        EXPECT_EQ(page.bits, 1);
        EXPECT_EQ(page.samples, 1);
        // Whole numbers of this size are exact in a float, so plain equality holds.
        EXPECT_EQ(page.xResolution, 200.0f);
        EXPECT_EQ(page.yResolution, 100.0f);
        EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
        // A lone page carries no page number; the three-page test below expects one on each page.
        EXPECT_FALSE(page.hasPageNumber);
        EXPECT_TRUE(page.image == raster.image) << tag;
    }
}

TEST(TiffWriter, WritesPagesAsDirectoriesWithPageTags) {
    fixture::TempDir dir;
    // Size and seed differ from page to page, so pages out of order or state kept from the
    // previous page would show. The last is a single black pixel.
    const Raster first(100, 40, 3), second(33, 70, 4), third(1, 1, 0);
    writePages(dir / "a.tif", tmwio::OutputFormat::tiff, tmwio::TiffCompression::g4,
               {first.page(300, 300), second.page(200, 400), third.page(600, 600)});
    const auto pages = fixture::readTiffOutput(dir / "a.tif");
    ASSERT_EQ(pages.size(), 3u);
    const Raster* rasters[] = {&first, &second, &third};
    const float resolutions[][2] = {{300, 300}, {200, 400}, {600, 600}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].image == rasters[i]->image) << "page " << i + 1;
        EXPECT_EQ(pages[i].compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(pages[i].subfileType, static_cast<std::uint32_t>(FILETYPE_PAGE));
        EXPECT_TRUE(pages[i].hasPageNumber);
        // Page numbers count from 0, so the last of the 3 pages is 2.
        EXPECT_EQ(pages[i].pageNumber, i);
        EXPECT_EQ(pages[i].pageTotal, 3);
        EXPECT_EQ(pages[i].xResolution, resolutions[i][0]);
        EXPECT_EQ(pages[i].yResolution, resolutions[i][1]);
    }
}

// What the tool writes, its own reader reads back with black as 0.
TEST(Writers, ReadBackByTheReadersAsBlackAndWhite) {
    const Raster raster(29, 9, 5);
    std::vector<std::uint8_t> gray;
    // The expected pixels are one byte each with no row padding, 29 * 9 = 261 in all.
    for (const auto black : raster.image.black) gray.push_back(black ? 0 : 255);
    for (const auto format : {tmwio::OutputFormat::pbm, tmwio::OutputFormat::png, tmwio::OutputFormat::tiff}) {
        fixture::TempDir dir;
        // The name has no extension, so it gives the reader no hint of the format.
        writePages(dir / "a", format, tmwio::TiffCompression::g4, {raster.page(300, 300)});
        std::string error;
        auto reader = tmwio::openImageFile((dir / "a").string(), {}, error);
        ASSERT_TRUE(reader) << error;
        tmwio::GrayPage page;
        ASSERT_TRUE(reader->readPage(0, page, error)) << error;
        EXPECT_EQ(page.pixels, gray) << tmwio::outputFormatName(format);
    }
}

TEST(Writers, SinglePageFormatsRefuseASecondPage) {
    const Raster raster(8, 8, 0);
    for (const auto format : {tmwio::OutputFormat::pbm, tmwio::OutputFormat::png}) {
        fixture::TempDir dir;
        std::FILE* file = std::fopen((dir / "a").string().c_str(), "w+b");
        // Two pages are announced, yet the writer is still created and takes the first; the
        // refusal comes from the second writePage call.
        auto writer = tmwio::createImageWriter(format, {}, file, 2);
        std::string error;
        EXPECT_TRUE(writer->writePage(raster.page(300, 300), error)) << error;
        EXPECT_FALSE(writer->writePage(raster.page(300, 300), error));
        // Only this phrase of the message is fixed here; the wording around it may change.
        EXPECT_NE(error.find("single page"), std::string::npos) << error;
        writer.reset();
        std::fclose(file);
    }
}

}  // namespace
