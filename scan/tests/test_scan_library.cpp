// libtmwscan, the readers' C library, through its shared library: the same
// pages as the tool's readers from files and buffers, every failure a
// status and a kind with the tool's reason, the conversion library's
// refusals in words, and the rules the other faces take from it.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "scan/gray_samples.h"
#include "scan/image_io.h"
#include "support/fixtures.h"
#include "tmwscan.h"

namespace {

using fixture::Bytes;

// What one pass over a scan gave: the status and reason it ended with, and the pages read up to
// then. readScan fills it through the C interface and readDirectly through the C++ readers, so
// that expectSame can hold one against the other. Pages read before a failure stay in the list, so
// a scan that breaks off at its second page must break off there on both sides.
struct Read {
    std::int32_t status = TMWSCAN_OK;
    std::string reason;
    std::vector<tmwio::GrayPage> pages;
};

// Every page through the C interface.
Read readScan(TmwScan* scan) {
    Read read;
    // A failed open already has its status here, so the loop is skipped and the result holds the
    // open's reason and no pages.
    read.status = tmwscan_status(scan);
    read.reason = tmwscan_reason(scan);
    for (std::int32_t i = 0; read.status == TMWSCAN_OK && i < tmwscan_page_count(scan); ++i) {
        TmwScanPage page{};
        read.status = tmwscan_read_page(scan, i, &page);
        // The string keeps its own copy of the text, which stays valid after the scan is closed
        // below.
        read.reason = tmwscan_reason(scan);
        if (read.status != TMWSCAN_OK) {
            // A failed read must hand out no pixels; that is why the break may skip
            // tmwscan_free_page.
            EXPECT_EQ(page.gray, nullptr);
            break;
        }
        tmwio::GrayPage gray;
        gray.width = page.width;
        gray.height = page.height;
        gray.xDpi = page.xDpi;
        gray.yDpi = page.yDpi;
        // The width is widened before the multiplication, so the product is formed in size_t. The
        // page's rows are taken as packed, one byte a pixel with no padding between them.
        gray.pixels = tmwio::PixelBytes(static_cast<std::size_t>(page.width) * page.height);
        std::copy(page.gray, page.gray + gray.pixels.size(), gray.pixels.begin());
        read.pages.push_back(std::move(gray));
        // The pixels belong to the library and go back to it once copied. Freeing also resets the
        // pointer, which the next line checks.
        tmwscan_free_page(&page);
        EXPECT_EQ(page.gray, nullptr);
    }
    // Closes the scan it was given, so callers pass the result of an open call straight in and
    // must not use it afterwards.
    tmwscan_close(scan);
    return read;
}

// Every page through the tool's readers.
Read readDirectly(const Bytes& bytes) {
    Read read;
    auto reader = tmwio::openImageMemory(bytes.data(), bytes.size(), tmwio::DecodeOptions{}, read.reason);
    if (!reader) {
        // The C++ readers report only a reason, so a refusal at the open and one at a page are
        // both recorded as unsupported. The comparison therefore suits failures of the content,
        // not missing files or wrong arguments, which have other statuses.
        read.status = TMWSCAN_ERROR_UNSUPPORTED;
        return read;
    }
    for (int i = 0; i < reader->pageCount(); ++i) {
        tmwio::GrayPage page;
        if (!reader->readPage(i, page, read.reason)) {
            // The pages before this one are kept, as readScan keeps them.
            read.status = TMWSCAN_ERROR_UNSUPPORTED;
            return read;
        }
        read.pages.push_back(std::move(page));
    }
    // The C interface has an empty reason after a success, so any text left in the string by the
    // readers must not count as a difference.
    read.reason.clear();
    return read;
}

// Compares two outcomes field by field. The assertion on the page counts leaves only this
// function, which keeps the loop from indexing past the shorter list while the caller goes on to
// its next form.
void expectSame(const Read& a, const Read& b, const std::string& name) {
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_EQ(a.reason, b.reason) << name;
    ASSERT_EQ(a.pages.size(), b.pages.size()) << name;
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        EXPECT_EQ(a.pages[i].width, b.pages[i].width) << name;
        EXPECT_EQ(a.pages[i].height, b.pages[i].height) << name;
        EXPECT_EQ(a.pages[i].xDpi, b.pages[i].xDpi) << name;
        EXPECT_EQ(a.pages[i].yDpi, b.pages[i].yDpi) << name;
        // Compared as a single truth value, so a mismatch prints the form and the page number
        // instead of the pixels.
        EXPECT_TRUE(a.pages[i].pixels == b.pages[i].pixels) << name << " page " << i;
    }
}

// Named inputs for the comparison of the two faces. The last seven, from the CMYK JPEG on, are
// ones that fail. No expected result is listed, because readDirectly supplies it for each form.
std::vector<std::pair<std::string, Bytes>> forms() {
    const fixture::Samples gray = fixture::grayPicture(37, 23);
    // 255 times 257 is 65535, the largest 16-bit sample.
    fixture::TiffPage planes = fixture::tiffPage(fixture::expand(gray, 3, 255, 257), PHOTOMETRIC_RGB, 16);
    // Stores each channel in a plane of its own instead of interleaving them. The resolutions set
    // below differ between x and y, so swapping the two would show.
    planes.planar = PLANARCONFIG_SEPARATE;
    planes.hasResolution = true;
    planes.xResolution = 240;
    planes.yResolution = 120;
    fixture::PngEncoding phys = fixture::pngEncoding(2, 16);
    phys.hasPhys = true;
    // pHYs counts pixels per metre: 11811 * 0.0254 = 299.9994, which rounds to 300 dpi.
    phys.xPpu = phys.yPpu = 11811;
    fixture::JpegEncoding cmyk;
    cmyk.cmyk = true;
    Bytes shortPgm = fixture::pnm(gray, 5);
    // The picture has 37 * 23 = 851 one-byte samples after a short header, so half the file keeps
    // the header whole and runs out of pixels.
    shortPgm.resize(shortPgm.size() / 2);
    Bytes truncatedPng = fixture::png(gray, fixture::pngEncoding(0, 8));
    // The closing IEND chunk takes 12 bytes, so a cut of 30 also removes the 18 bytes before it.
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

// Reads each form once directly as the reference, then through the C interface from memory and
// from a file. The form's name, with the way it was opened, goes into each failure message.
TEST(ScanLibrary, ReadsBuffersAndFilesAsTheToolsReaders) {
    fixture::TempDir dir;
    for (const auto& [name, bytes] : forms()) {
        const Read direct = readDirectly(bytes);
        expectSame(readScan(tmwscan_open_memory(bytes.data(), bytes.size(), nullptr)), direct, name + " (buffer)");
        // The name has no extension, so nothing but the content can tell the format. Each form
        // overwrites the one before it.
        const auto path = dir / "scan";
        fixture::writeFile(path, bytes);
        expectSame(readScan(tmwscan_open_file(path.string().c_str(), nullptr)), direct, name + " (file)");
    }
}

TEST(ScanLibrary, EachFailureHasItsStatusAndReason) {
    // A failed open still returns a scan, which carries the status and the reason and has to be
    // closed like any other.
    TmwScan* missing = tmwscan_open_file("/nonexistent/scan.png", nullptr);
    EXPECT_EQ(tmwscan_status(missing), TMWSCAN_ERROR_IO);
    EXPECT_STREQ(tmwscan_reason(missing), "cannot open: No such file or directory");
    EXPECT_EQ(tmwscan_page_count(missing), 0);
    EXPECT_EQ(tmwscan_format(missing), nullptr);
    TmwScanPage page{};
    // Reading from a scan that did not open repeats the open's status instead of calling the page
    // number wrong.
    EXPECT_EQ(tmwscan_read_page(missing, 0, &page), TMWSCAN_ERROR_IO);
    tmwscan_close(missing);

    // Null data with a size is a wrong argument; no bytes at all are an empty file.
    TmwScan* none = tmwscan_open_memory(nullptr, 100, nullptr);
    EXPECT_EQ(tmwscan_status(none), TMWSCAN_ERROR_ARGUMENT);
    EXPECT_STREQ(tmwscan_reason(none), "no data given for 100 bytes");
    tmwscan_close(none);
    // A null path is a wrong argument, unlike a path that names no file, which is an I/O error.
    none = tmwscan_open_file(nullptr, nullptr);
    EXPECT_EQ(tmwscan_status(none), TMWSCAN_ERROR_ARGUMENT);
    tmwscan_close(none);
    none = tmwscan_open_memory(nullptr, 0, nullptr);
    EXPECT_EQ(tmwscan_status(none), TMWSCAN_ERROR_UNSUPPORTED);
    EXPECT_STREQ(tmwscan_reason(none), "the file is empty");
    tmwscan_close(none);

    // 8 * 4 = 32 pixels, which the limit of 31 further down relies on.
    const Bytes pgm = fixture::pnm(fixture::grayPicture(8, 4), 5);
    TmwScan* scan = tmwscan_open_memory(pgm.data(), pgm.size(), nullptr);
    EXPECT_STREQ(tmwscan_format(scan), "PNM");
    // Page indexes start at 0 while the reason counts from 1, so index 1 is worded as page 2.
    EXPECT_EQ(tmwscan_read_page(scan, 1, &page), TMWSCAN_ERROR_ARGUMENT);
    EXPECT_STREQ(tmwscan_reason(scan), "page 2 does not exist");
    EXPECT_EQ(tmwscan_read_page(scan, 0, nullptr), TMWSCAN_ERROR_ARGUMENT);
    // A success clears the reason of the failure before it.
    ASSERT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_OK);
    EXPECT_STREQ(tmwscan_reason(scan), "");
    EXPECT_EQ(page.width, 8);
    tmwscan_free_page(&page);
    // Freeing a null page and closing a null scan are both allowed, so cleanup code needs no
    // checks of its own.
    tmwscan_free_page(nullptr);
    tmwscan_close(scan);
    tmwscan_close(nullptr);

    // Limits are the tool's --max-pixels and --max-memory.
    TmwScanOptions small{};
    // One less than the 32 pixels of the page, the tightest limit that must refuse it.
    small.maxPixels = 31;
    scan = tmwscan_open_memory(pgm.data(), pgm.size(), &small);
    EXPECT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_ERROR_UNSUPPORTED);
    EXPECT_NE(std::string(tmwscan_reason(scan)).find("pixels"), std::string::npos) << tmwscan_reason(scan);
    tmwscan_close(scan);
}

// EXIF orientation 6 asks for a quarter turn, so the stored 40 by 16 picture comes out 16 wide.
// With ignoreOrientation set it keeps its stored width of 40.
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

// The size is passed explicitly because the bytes are not a C string: the TIFF mark ends in a NUL
// that belongs to it. P7, the mark of PAM, is reported under the family name PNM. Unknown or
// absent bytes give null, not an empty name.
TEST(ScanLibrary, DetectsFormatsByTheirFirstBytes) {
    EXPECT_STREQ(tmwscan_detect_format("\x89PNG\r\n\x1a\n", 8), "PNG");
    EXPECT_STREQ(tmwscan_detect_format("P7\n", 3), "PNM");
    EXPECT_STREQ(tmwscan_detect_format("II*\0", 4), "TIFF");
    EXPECT_EQ(tmwscan_detect_format("BM", 2), nullptr);
    EXPECT_EQ(tmwscan_detect_format(nullptr, 0), nullptr);
}

// A gray page of 32768 columns, one more than the region stage takes, at
// 300 dpi; the refusals are worded from its header alone.
ImageInfo widePage() {
    // Static, so the pointer stays valid after the return. It is a single byte behind a header
    // that claims 32768 columns, so this image must not be passed to anything that reads pixels.
    static unsigned char pixel = 0;
    ImageInfo wide{};
    wide.data = &pixel;
    wide.bitsPerPixel = 8;
    wide.stride = 40000;
    // The right edge is inclusive: columns 0 to 32767 make 32768. The fields left at zero make the
    // page one row high.
    wide.right = 32767;
    wide.xResolution = 300;
    return wide;
}

// Each case pairs a header and options with the code the conversion is supposed to have returned,
// and expects the exact sentence. No conversion runs; the wording function works out from the
// header which rule was broken.
TEST(ScanLibrary, WordsTheConversionLibrarysRefusals) {
    const ImageInfo wide = widePage();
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
             // With an inclusive edge this is INT_MAX columns, the most an int can count. At one
             // bit each a row needs 268435456 bytes, and the ten rows 2684354560, above the
             // 2147483648 of 2 GB. The -1 in this case's options takes the region stage's limit
             // out of play, which would otherwise refuse the width first.
             i.right = INT_MAX - 1;
             i.bottom = 9;
             return i;
         }(),
         ConvertOptions{-1, 0}, TMW_ERROR_INVALID_INPUT, "the 1-bit page would exceed 2 GB"},
        {"resolution",
         [&] {
             ImageInfo i = wide;
             // A single column stays within the width limit, so the resolution is what remains to
             // be refused.
             i.right = 0;
             i.xResolution = -25;
             return i;
         }(),
         options, TMW_ERROR_INVALID_INPUT, "an x resolution of -25 dpi is refused (-25 or less)"},
        {"memory", wide, options, TMW_ERROR_NO_MEMORY, "not enough memory to convert the page"},
        {"no rule",
         [&] {
             ImageInfo i = wide;
             // One column at 300 dpi breaks no rule that has a sentence, so the text falls back to
             // the bare code.
             i.right = 0;
             return i;
         }(),
         options, TMW_ERROR_INVALID_INPUT, "the conversion library refused the page (code -3)"},
    };
    for (const auto& c : cases) {
        char text[512];
        // The return value is the length without the closing NUL, hence equal to the string's
        // size.
        EXPECT_EQ(tmwscan_conversion_refusal(c.code, &c.input, &c.options, text, sizeof text), c.reason.size())
            << c.name;
        EXPECT_EQ(text, c.reason) << c.name;
    }
    // Cut to the buffer, NUL included; the length is the whole reason's.
    char small[8];
    // The whole sentence has 37 characters; the buffer of 8 takes the first seven and the NUL.
    EXPECT_EQ(tmwscan_conversion_refusal(TMW_ERROR_NO_MEMORY, &wide, &options, small, sizeof small), 37u);
    EXPECT_STREQ(small, "not eno");
    // A null buffer of size 0 is allowed, so a caller can ask for the length before allocating.
    EXPECT_EQ(tmwscan_conversion_refusal(TMW_ERROR_NO_MEMORY, &wide, &options, nullptr, 0), 37u);
}

// Each file's failure through open and every page: its status (the codes'
// meaning unchanged) and its kind.
TEST(ScanLibrary, EachFileGivesItsKindOfFailure) {
    fixture::TempDir dir;
    const fixture::Samples gray = fixture::grayPicture(37, 23);
    Bytes shortPgm = fixture::pnm(gray, 5);
    shortPgm.resize(shortPgm.size() / 2);
    Bytes truncatedPng = fixture::png(gray, fixture::pngEncoding(0, 8));
    truncatedPng.resize(truncatedPng.size() - 30);
    Bytes truncatedJpeg = fixture::jpeg(gray, fixture::JpegEncoding{});
    truncatedJpeg.resize(truncatedJpeg.size() / 2);
    fixture::JpegEncoding cmyk;
    cmyk.cmyk = true;
    // Two pixels of five channels need ten bytes and exactly ten follow the header, so the file is
    // complete and only its channel count can be refused.
    const std::string pam5 = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n0123456789";
    // The height is missing: a letter stands where its digits should begin.
    const std::string malformed = "P5\n37 x\n255\n";
    TmwScanOptions few{};
    // Well under the picture's 851 pixels.
    few.maxPixels = 100;
    TmwScanOptions little{};
    little.maxMemory = 100;
    // Failures of the content share one status, whatever their cause; the kind is what separates
    // an unsupported form from damage and from a size over the limits. The table therefore states
    // both for each input.
    const struct {
        const char* name;
        Bytes bytes;
        const char* path;  // instead of the bytes
        const TmwScanOptions* options;
        std::int32_t status;
        std::int32_t kind;
    } cases[] = {
        {"missing file", {}, "/nonexistent/scan.png", nullptr, TMWSCAN_ERROR_IO, TMWSCAN_KIND_CANNOT_OPEN},
        {"folder", {}, "/", nullptr, TMWSCAN_ERROR_IO, TMWSCAN_KIND_CANNOT_OPEN},
        {"empty", {}, nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_UNSUPPORTED},
        {"text",
         {'n', 'o', 't', 'e', 's', '\n'},
         nullptr,
         nullptr,
         TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_UNSUPPORTED},
        {"BMP", {'B', 'M', 0, 0}, nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_UNSUPPORTED},
        {"CMYK JPEG", fixture::jpeg(fixture::expand(gray, 4), cmyk), nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_UNSUPPORTED},
        {"CMYK TIFF", fixture::tiff({fixture::tiffPage(fixture::expand(gray, 4), PHOTOMETRIC_SEPARATED, 8)}), nullptr,
         nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_UNSUPPORTED},
        {"PAM of 5 channels", Bytes(pam5.begin(), pam5.end()), nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_UNSUPPORTED},
        {"short PGM", shortPgm, nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_DAMAGED},
        {"malformed PGM", Bytes(malformed.begin(), malformed.end()), nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_DAMAGED},
        {"truncated PNG", truncatedPng, nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_DAMAGED},
        {"truncated JPEG", truncatedJpeg, nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_DAMAGED},
        {"TIFF without its strip", fixture::tiffHeaderOnly(100, 100), nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_DAMAGED},
        {"PNG bomb", fixture::withPngSize(fixture::png(gray, fixture::pngEncoding(0, 8)), 100000, 100000), nullptr,
         nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_TOO_LARGE},
        {"PNG wider than any page", fixture::withPngSize(fixture::png(gray, fixture::pngEncoding(0, 8)), 0x7FFFFFFF, 1),
         nullptr, nullptr, TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_TOO_LARGE},
        {"pixels over the limit", fixture::pnm(gray, 5), nullptr, &few, TMWSCAN_ERROR_UNSUPPORTED,
         TMWSCAN_KIND_TOO_LARGE},
        {"memory over the limit", fixture::tiff({fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)}), nullptr, &little,
         TMWSCAN_ERROR_UNSUPPORTED, TMWSCAN_KIND_TOO_LARGE},
    };
    for (const auto& c : cases) {
        const auto path = dir / "scan";
        if (c.path == nullptr) fixture::writeFile(path, c.bytes);
        for (const bool fromFile : {false, true}) {
            // A case with a path has no bytes to open from memory, so it runs once, from the file;
            // the others run both ways.
            if (c.path != nullptr && !fromFile) continue;
            TmwScan* scan = fromFile ? tmwscan_open_file(c.path != nullptr ? c.path : path.string().c_str(), c.options)
                                     : tmwscan_open_memory(c.bytes.data(), c.bytes.size(), c.options);
            std::int32_t status = tmwscan_status(scan);
            // Stops at the first failure, so that no later call replaces the kind and reason
            // checked below.
            for (std::int32_t i = 0; status == TMWSCAN_OK && i < tmwscan_page_count(scan); ++i) {
                TmwScanPage page{};
                status = tmwscan_read_page(scan, i, &page);
                // Also runs after a failed read, where the page holds no pixels.
                tmwscan_free_page(&page);
            }
            // Built before the close, while the scan can still give its reason.
            const std::string where =
                std::string(c.name) + (fromFile ? " (file): " : " (buffer): ") + tmwscan_reason(scan);
            EXPECT_EQ(status, c.status) << where;
            EXPECT_EQ(tmwscan_failure_kind(scan), c.kind) << where;
            EXPECT_STRNE(tmwscan_reason(scan), "") << where;
            tmwscan_close(scan);
        }
    }
    // Asking a null scan for its kind is allowed and answers no memory, so the result of an open
    // can be queried without a null check.
    EXPECT_EQ(tmwscan_failure_kind(nullptr), TMWSCAN_KIND_NO_MEMORY);
}

// The kind follows the latest call, not the worst one so far: it goes from none to argument on the
// wrong index and back to none after a good read. A scan whose open failed on its arguments has
// the kind from the start.
TEST(ScanLibrary, AnArgumentFailureAndASuccessHaveTheirKinds) {
    const Bytes pgm = fixture::pnm(fixture::grayPicture(8, 4), 5);
    TmwScan* scan = tmwscan_open_memory(pgm.data(), pgm.size(), nullptr);
    EXPECT_EQ(tmwscan_failure_kind(scan), TMWSCAN_KIND_NONE);
    TmwScanPage page{};
    EXPECT_EQ(tmwscan_read_page(scan, 1, &page), TMWSCAN_ERROR_ARGUMENT);
    EXPECT_EQ(tmwscan_failure_kind(scan), TMWSCAN_KIND_ARGUMENT);
    ASSERT_EQ(tmwscan_read_page(scan, 0, &page), TMWSCAN_OK);
    EXPECT_EQ(tmwscan_failure_kind(scan), TMWSCAN_KIND_NONE);
    tmwscan_free_page(&page);
    tmwscan_close(scan);
    TmwScan* unnamed = tmwscan_open_file(nullptr, nullptr);
    EXPECT_EQ(tmwscan_failure_kind(unnamed), TMWSCAN_KIND_ARGUMENT);
    tmwscan_close(unnamed);
    TmwScan* nothing = tmwscan_open_memory(nullptr, 100, nullptr);
    EXPECT_EQ(tmwscan_failure_kind(nothing), TMWSCAN_KIND_ARGUMENT);
    tmwscan_close(nothing);
}

// The caller's option name takes the place of the words "region mode" in the hint, so each tool
// can point at its own switch. A null name gives the same text as the plain function.
TEST(ScanLibrary, WordsARefusalForTheCallersOption) {
    const ImageInfo wide = widePage();
    const ConvertOptions options{0, 0};
    char text[512];
    tmwscan_conversion_refusal_for(TMW_ERROR_INVALID_INPUT, &wide, &options, "--gray2mono-region-mode", text,
                                   sizeof text);
    EXPECT_STREQ(text,
                 "the page is wider or taller than 32767 pixels, the limit of the region stage "
                 "(--gray2mono-region-mode -1 converts it with the whole-image pass only)");
    char plain[512];
    tmwscan_conversion_refusal(TMW_ERROR_INVALID_INPUT, &wide, &options, plain, sizeof plain);
    tmwscan_conversion_refusal_for(TMW_ERROR_INVALID_INPUT, &wide, &options, nullptr, text, sizeof text);
    EXPECT_STREQ(text, plain);
}

// The second value is the length of the unit in inches, and the result is dots divided by it,
// rounded: a metre is 1 / 0.0254 inches, so 11811 gives 299.9994 and then 300. Zero means no
// usable resolution. It is the answer for negative, infinite and NaN input, for a unit of no
// length, for 0.49, which rounds to nothing, and for 1000000.5, which would round past the highest
// accepted value of 1000000.
TEST(ScanLibrary, RoundsResolutionsAsTheReaders) {
    const struct {
        double dots, unitInches;
        std::int32_t dpi;
    } cases[] = {
        {299.9994, 1.0, 300}, {11811, 1.0 / 0.0254, 300}, {118.11, 1.0 / 2.54, 300}, {0.5, 1.0, 1},
        {0.49, 1.0, 0},       {1000000.4, 1.0, 1000000},  {1000000.5, 1.0, 0},       {-3, 1.0, 0},
        {300, 0.0, 0},        {1.0 / 0.0, 1.0, 0},        {0.0 / 0.0, 1.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tmwscan_dots_per_inch(c.dots, c.unitInches), c.dpi) << c.dots << " / " << c.unitInches;
        // The exported function must agree with the one the C++ readers use, beyond matching the
        // table.
        EXPECT_EQ(tmwscan_dots_per_inch(c.dots, c.unitInches), tmwio::toDotsPerInch(c.dots, c.unitInches));
    }
}

TEST(ScanLibrary, GivesTheReadersGrayOfColour) {
    std::vector<unsigned char> rgba;
    for (int v = 0; v < 256; v += 5) {
        // Fully clear, fully opaque, their nearest neighbours and the middle, where errors of
        // rounding in the blend would show. With 52 values of red this makes 260 pixels.
        for (const int a : {0, 1, 128, 254, 255})
            rgba.insert(rgba.end(), {static_cast<unsigned char>(v), 17, 250, static_cast<unsigned char>(a)});
    }
    const std::size_t count = rgba.size() / 4;
    std::vector<unsigned char> rgb;
    // The same colours without their alpha byte, so both calls can be checked against one luma.
    for (std::size_t i = 0; i < count; ++i) rgb.insert(rgb.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3);
    std::vector<unsigned char> gray(count), composited(count);
    ASSERT_EQ(tmwscan_gray_from_rgb(rgb.data(), count, 3, gray.data()), TMWSCAN_OK);
    ASSERT_EQ(tmwscan_gray_from_rgb(rgba.data(), count, 4, composited.data()), TMWSCAN_OK);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = &rgba[4 * i];
        // The weights add up to 1000 and the 500 rounds to nearest. For red 0, green 17 and blue
        // 250 the sum is 38479, with the 500 it is 38979, and the gray is 38.
        const std::uint32_t luma = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000;
        EXPECT_EQ(gray[i], luma) << i;
        // Blends the gray over white, with 127 added to round the division by 255. A gray of 38 at
        // alpha 128 gives (4864 + 32385 + 127) / 255 = 146; alpha 0 gives 255 and alpha 255 leaves
        // 38.
        EXPECT_EQ(composited[i], (luma * p[3] + 255 * (255u - p[3]) + 127) / 255) << i;
    }
    // Only the channel count is wrong here and only the source pointer in the next call, so each
    // check is tested on its own.
    EXPECT_EQ(tmwscan_gray_from_rgb(rgb.data(), count, 2, gray.data()), TMWSCAN_ERROR_ARGUMENT);
    EXPECT_EQ(tmwscan_gray_from_rgb(nullptr, count, 3, gray.data()), TMWSCAN_ERROR_ARGUMENT);
}

// The resolution read from the headers alone is the one the readers give
// with the page.
TEST(ScanLibrary, StatesTheResolutionTheReadersGive) {
    const fixture::Samples gray = fixture::grayPicture(16, 8);
    // In pHYs, unit 1 is the metre and unit 0 gives only the shape of the pixels, not a
    // resolution.
    const auto pngWith = [&](std::uint32_t x, std::uint32_t y, int unit) {
        fixture::PngEncoding encoding = fixture::pngEncoding(0, 8);
        encoding.hasPhys = true;
        encoding.xPpu = x;
        encoding.yPpu = y;
        encoding.physUnit = unit;
        return fixture::png(gray, encoding);
    };
    // JFIF unit 0 states only an aspect ratio, 1 is dots per inch and 2 dots per centimetre. EXIF
    // numbers its units differently: 2 is the inch and 3 the centimetre. Without the JFIF segment,
    // EXIF is the only source of a density.
    const auto jpegWith = [&](int unit, int x, int y, Bytes exif, bool jfif = true) {
        fixture::JpegEncoding encoding;
        encoding.writeJfif = jfif;
        encoding.densityUnit = unit;
        encoding.xDensity = x;
        encoding.yDensity = y;
        encoding.exif = std::move(exif);
        return fixture::jpeg(gray, encoding);
    };
    // No resolution is listed as expected; the page that readDirectly decodes from the same bytes
    // supplies it.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"PNG pHYs", pngWith(11811, 5906, 1)},
        {"PNG pHYs of one direction", pngWith(11811, 0, 1)},
        {"PNG aspect only", pngWith(11811, 11811, 0)},
        {"PNG without pHYs", fixture::png(gray, fixture::pngEncoding(0, 8))},
        {"JPEG JFIF dpi", jpegWith(1, 300, 150, {})},
        {"JPEG JFIF per cm", jpegWith(2, 118, 118, {})},
        {"JPEG aspect with EXIF", jpegWith(0, 1, 1, fixture::exifBody(1, 200, 100, 2))},
        {"JPEG EXIF per cm", jpegWith(0, 1, 1, fixture::exifBody(1, 79, 79, 3), false)},
        {"JPEG JFIF over EXIF", jpegWith(1, 600, 600, fixture::exifBody(1, 200, 200, 2))},
        {"JPEG without density", jpegWith(0, 1, 1, {})},
        {"PGM", fixture::pnm(gray, 5)},
    };
    for (const auto& c : cases) {
        const Read read = readDirectly(c.bytes);
        ASSERT_EQ(read.pages.size(), 1u) << c.name << ": " << read.reason;
        // Starting from -1, a value no reader gives, shows that both outputs are written even when
        // the file states nothing and they must become 0.
        std::int32_t x = -1, y = -1;
        const std::int32_t stated = tmwscan_stated_resolution(c.bytes.data(), c.bytes.size(), &x, &y);
        EXPECT_EQ(x, read.pages[0].xDpi) << c.name;
        EXPECT_EQ(y, read.pages[0].yDpi) << c.name;
        // The return value says whether a resolution was found: 1 if so, 0 if not.
        EXPECT_EQ(stated, read.pages[0].xDpi != 0 ? 1 : 0) << c.name;
        // Any cut of the headers gives no more than the whole file states.
        for (std::size_t size = 0; size < c.bytes.size(); size += 7) {
            tmwscan_stated_resolution(c.bytes.data(), size, &x, &y);
            EXPECT_TRUE(x == 0 || x == read.pages[0].xDpi) << c.name << " cut at " << size;
        }
    }
    // Both outputs may be null, and no data simply states no resolution.
    EXPECT_EQ(tmwscan_stated_resolution(nullptr, 0, nullptr, nullptr), 0);
}

}  // namespace
