// libtmwscan, the readers' C library, through its shared library: the same
// pages as the tool's readers from files and buffers, every failure a
// status with the tool's reason, and the conversion library's refusals in
// words.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "scan/image_io.h"
#include "support/fixtures.h"
#include "tmwscan.h"

namespace {

using fixture::Bytes;

struct Read {
    std::int32_t status = TMWSCAN_OK;
    std::string reason;
    std::vector<tmwio::GrayPage> pages;
};

// Every page through the C interface.
Read readScan(TmwScan* scan) {
    Read read;
    read.status = tmwscan_status(scan);
    read.reason = tmwscan_reason(scan);
    for (std::int32_t i = 0; read.status == TMWSCAN_OK && i < tmwscan_page_count(scan); ++i) {
        TmwScanPage page{};
        read.status = tmwscan_read_page(scan, i, &page);
        read.reason = tmwscan_reason(scan);
        if (read.status != TMWSCAN_OK) {
            EXPECT_EQ(page.gray, nullptr);
            break;
        }
        tmwio::GrayPage gray;
        gray.width = page.width;
        gray.height = page.height;
        gray.xDpi = page.xDpi;
        gray.yDpi = page.yDpi;
        gray.pixels = tmwio::PixelBytes(static_cast<std::size_t>(page.width) * page.height);
        std::copy(page.gray, page.gray + gray.pixels.size(), gray.pixels.begin());
        read.pages.push_back(std::move(gray));
        tmwscan_free_page(&page);
        EXPECT_EQ(page.gray, nullptr);
    }
    tmwscan_close(scan);
    return read;
}

// Every page through the tool's readers.
Read readDirectly(const Bytes& bytes) {
    Read read;
    auto reader = tmwio::openImageMemory(bytes.data(), bytes.size(), tmwio::DecodeOptions{}, read.reason);
    if (!reader) {
        read.status = TMWSCAN_ERROR_UNSUPPORTED;
        return read;
    }
    for (int i = 0; i < reader->pageCount(); ++i) {
        tmwio::GrayPage page;
        if (!reader->readPage(i, page, read.reason)) {
            read.status = TMWSCAN_ERROR_UNSUPPORTED;
            return read;
        }
        read.pages.push_back(std::move(page));
    }
    read.reason.clear();
    return read;
}

void expectSame(const Read& a, const Read& b, const std::string& name) {
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_EQ(a.reason, b.reason) << name;
    ASSERT_EQ(a.pages.size(), b.pages.size()) << name;
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        EXPECT_EQ(a.pages[i].width, b.pages[i].width) << name;
        EXPECT_EQ(a.pages[i].height, b.pages[i].height) << name;
        EXPECT_EQ(a.pages[i].xDpi, b.pages[i].xDpi) << name;
        EXPECT_EQ(a.pages[i].yDpi, b.pages[i].yDpi) << name;
        EXPECT_TRUE(a.pages[i].pixels == b.pages[i].pixels) << name << " page " << i;
    }
}

std::vector<std::pair<std::string, Bytes>> forms() {
    const fixture::Samples gray = fixture::grayPicture(37, 23);
    fixture::TiffPage planes = fixture::tiffPage(fixture::expand(gray, 3, 255, 257), PHOTOMETRIC_RGB, 16);
    planes.planar = PLANARCONFIG_SEPARATE;
    planes.hasResolution = true;
    planes.xResolution = 240;
    planes.yResolution = 120;
    fixture::PngEncoding phys = fixture::pngEncoding(2, 16);
    phys.hasPhys = true;
    phys.xPpu = phys.yPpu = 11811;
    fixture::JpegEncoding cmyk;
    cmyk.cmyk = true;
    Bytes shortPgm = fixture::pnm(gray, 5);
    shortPgm.resize(shortPgm.size() / 2);
    Bytes truncatedPng = fixture::png(gray, fixture::pngEncoding(0, 8));
    truncatedPng.resize(truncatedPng.size() - 30);
    return {
        {"16-bit planes TIFF", fixture::tiff({planes, fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)})},
        {"16-bit RGB PNG with pHYs", fixture::png(fixture::expand(gray, 3, 255, 257), phys)},
        {"PAM with alpha", fixture::pam(fixture::expand(gray, 4, 128), 255, "RGB_ALPHA")},
        {"plain PGM", fixture::pnm(gray, 2, 1000)},
        {"CMYK JPEG", fixture::jpeg(fixture::expand(gray, 4), cmyk)},
        {"empty", {}},
        {"text", {'n', 'o', 't', 'e', 's', '\n'}},
        {"BMP", {'B', 'M', 0, 0}},
        {"short PGM", shortPgm},
        {"truncated PNG", truncatedPng},
        {"PNG bomb", fixture::withPngSize(fixture::png(gray, fixture::pngEncoding(0, 8)), 100000, 100000)},
    };
}

TEST(ScanLibrary, ReadsBuffersAndFilesAsTheToolsReaders) {
    fixture::TempDir dir;
    for (const auto& [name, bytes] : forms()) {
        const Read direct = readDirectly(bytes);
        expectSame(readScan(tmwscan_open_memory(bytes.data(), bytes.size(), nullptr)), direct, name + " (buffer)");
        const auto path = dir / "scan";
        fixture::writeFile(path, bytes);
        expectSame(readScan(tmwscan_open_file(path.string().c_str(), nullptr)), direct, name + " (file)");
    }
}

TEST(ScanLibrary, EachFailureHasItsStatusAndReason) {
    TmwScan* missing = tmwscan_open_file("/nonexistent/scan.png", nullptr);
    EXPECT_EQ(tmwscan_status(missing), TMWSCAN_ERROR_IO);
    EXPECT_STREQ(tmwscan_reason(missing), "cannot open: No such file or directory");
    EXPECT_EQ(tmwscan_page_count(missing), 0);
    EXPECT_EQ(tmwscan_format(missing), nullptr);
    TmwScanPage page{};
    EXPECT_EQ(tmwscan_read_page(missing, 0, &page), TMWSCAN_ERROR_IO);
    tmwscan_close(missing);

    const Bytes pgm = fixture::pnm(fixture::grayPicture(8, 4), 5);
    TmwScan* scan = tmwscan_open_memory(pgm.data(), pgm.size(), nullptr);
    EXPECT_STREQ(tmwscan_format(scan), "PNM");
    EXPECT_EQ(tmwscan_read_page(scan, 1, &page), TMWSCAN_ERROR_ARGUMENT);
    EXPECT_STREQ(tmwscan_reason(scan), "page 2 does not exist");
    EXPECT_EQ(tmwscan_read_page(scan, 0, nullptr), TMWSCAN_ERROR_ARGUMENT);
    // A success clears the reason of the failure before it.
    ASSERT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_OK);
    EXPECT_STREQ(tmwscan_reason(scan), "");
    EXPECT_EQ(page.width, 8);
    tmwscan_free_page(&page);
    tmwscan_free_page(nullptr);
    tmwscan_close(scan);
    tmwscan_close(nullptr);

    // Limits are the tool's --max-pixels and --max-memory.
    TmwScanOptions small{};
    small.maxPixels = 31;
    scan = tmwscan_open_memory(pgm.data(), pgm.size(), &small);
    EXPECT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_ERROR_UNSUPPORTED);
    EXPECT_NE(std::string(tmwscan_reason(scan)).find("pixels"), std::string::npos) << tmwscan_reason(scan);
    tmwscan_close(scan);
}

TEST(ScanLibrary, TheOrientationSwitchIsTheTools) {
    fixture::JpegEncoding turned;
    turned.exif = fixture::exifBody(6);
    const Bytes jpeg = fixture::jpeg(fixture::grayPicture(40, 16), turned);
    TmwScanOptions options{};
    for (const int ignore : {0, 1}) {
        options.ignoreOrientation = ignore;
        TmwScan* scan = tmwscan_open_memory(jpeg.data(), jpeg.size(), &options);
        TmwScanPage page{};
        ASSERT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_OK);
        EXPECT_EQ(page.width, ignore ? 40 : 16);
        tmwscan_free_page(&page);
        tmwscan_close(scan);
    }
}

TEST(ScanLibrary, DetectsFormatsByTheirFirstBytes) {
    EXPECT_STREQ(tmwscan_detect_format("\x89PNG\r\n\x1a\n", 8), "PNG");
    EXPECT_STREQ(tmwscan_detect_format("P7\n", 3), "PNM");
    EXPECT_STREQ(tmwscan_detect_format("II*\0", 4), "TIFF");
    EXPECT_EQ(tmwscan_detect_format("BM", 2), nullptr);
    EXPECT_EQ(tmwscan_detect_format(nullptr, 0), nullptr);
}

TEST(ScanLibrary, WordsTheConversionLibrarysRefusals) {
    static unsigned char pixel = 0;
    ImageInfo wide{};
    wide.data = &pixel;
    wide.bitsPerPixel = 8;
    wide.stride = 40000;
    wide.right = 32767;
    wide.xResolution = 300;
    ConvertOptions options{0, 0};
    const struct {
        const char* name;
        ImageInfo input;
        ConvertOptions options;
        std::int32_t code;
        std::string reason;
    } cases[] = {
        {"region stage", wide, options, TMW_ERROR_INVALID_INPUT,
         "the page is wider or taller than 32767 pixels, the limit of the region stage (region mode -1 converts it "
         "with the whole-image pass only)"},
        {"result",
         [&] {
             ImageInfo i = wide;
             i.stride = INT_MAX;
             i.right = INT_MAX - 1;
             i.bottom = 9;
             return i;
         }(),
         ConvertOptions{-1, 0}, TMW_ERROR_INVALID_INPUT, "the 1-bit page would exceed 2 GB"},
        {"resolution",
         [&] {
             ImageInfo i = wide;
             i.right = 0;
             i.xResolution = -25;
             return i;
         }(),
         options, TMW_ERROR_INVALID_INPUT, "an x resolution of -25 dpi is refused (-25 or less)"},
        {"memory", wide, options, TMW_ERROR_NO_MEMORY, "not enough memory to convert the page"},
        {"no rule",
         [&] {
             ImageInfo i = wide;
             i.right = 0;
             return i;
         }(),
         options, TMW_ERROR_INVALID_INPUT, "the conversion library refused the page (code -3)"},
    };
    for (const auto& c : cases) {
        char text[512];
        EXPECT_EQ(tmwscan_conversion_refusal(c.code, &c.input, &c.options, text, sizeof text), c.reason.size())
            << c.name;
        EXPECT_EQ(text, c.reason) << c.name;
    }
    // Cut to the buffer, NUL included; the length is the whole reason's.
    char small[8];
    EXPECT_EQ(tmwscan_conversion_refusal(TMW_ERROR_NO_MEMORY, &wide, &options, small, sizeof small), 37u);
    EXPECT_STREQ(small, "not eno");
    EXPECT_EQ(tmwscan_conversion_refusal(TMW_ERROR_NO_MEMORY, &wide, &options, nullptr, 0), 37u);
}

}  // namespace
