// PDF output, checked by the programs that take PDFs: qpdf's structure
// check, poppler's image list, image extraction and page boxes, MuPDF's
// renderer, img2pdf for size, and ocrmypdf as a real client. Each page
// read back must equal the PBM output of the same page, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "pdf/pdf_writer.h"
#include "scan/codecs.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::lines;
using fixture::MonoImage;
using fixture::RunResult;
using fixture::Samples;
using fixture::TempDir;
using fixture::tiffPage;
using fixture::words;

// Runs a shell command in `folder`; stdout is returned, stderr goes to the
// test's log only when the command fails.
struct Shell {
    int status = -1;
    std::string out;
};

Shell shell(const fs::path& folder, const std::string& command) {
    const RunResult run = fixture::runCaptured(folder, command);
    if (run.status != 0) ADD_FAILURE() << command << ": exit " << run.status << "\n" << run.err;
    return Shell{run.status, run.out};
}

bool hasProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The readers these tests need are listed in scripts/packages.txt; a
// missing one is a broken test machine, not a reason to skip.
void requirePrograms() {
    for (const char* program : {"qpdf", "pdfimages", "pdfinfo", "pdftoppm", "mutool", "img2pdf"}) {
        ASSERT_TRUE(hasProgram(program)) << program << " is missing: scripts/install-deps.sh installs it";
    }
}

// One line of `pdfimages -list`.
struct ListedImage {
    int page = 0;
    std::string type, colour, encoding;
    int width = 0, height = 0, components = 0, bits = 0, xPpi = 0, yPpi = 0;
};

std::vector<ListedImage> listImages(const fs::path& folder, const std::string& pdf) {
    std::vector<ListedImage> images;
    const auto listing = lines(shell(folder, "pdfimages -list " + fixture::shellQuoted(pdf)).out);
    for (std::size_t i = 2; i < listing.size(); ++i) {  // after the two header lines
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        const auto w = words(listing[i]);
        if (w.size() < 16) continue;
        ListedImage image;
        image.page = std::stoi(w[0]);
        image.type = w[2];
        image.width = std::stoi(w[3]);
        image.height = std::stoi(w[4]);
        image.colour = w[5];
        image.components = std::stoi(w[6]);
        image.bits = std::stoi(w[7]);
        image.encoding = w[8];
        image.xPpi = std::stoi(w[12]);
        image.yPpi = std::stoi(w[13]);
        images.push_back(image);
    }
    return images;
}

// Expects `image` to be the one 1-bit image of page `page`, width x height,
// coded as `encoding`.
void expectPageImage(const ListedImage& image, int page, int width, int height, const std::string& encoding) {
    EXPECT_EQ(image.page, page);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.bits, 1);
    EXPECT_EQ(image.encoding, encoding);
}

// The MediaBox width and height of every page as pdfinfo prints them (two
// decimals).
std::vector<std::string> mediaBoxes(const fs::path& folder, const std::string& pdf, int pages) {
    std::vector<std::string> boxes;
    const std::string command = "pdfinfo -box -f 1 -l " + std::to_string(pages) + " " + fixture::shellQuoted(pdf);
    for (const auto& line : lines(shell(folder, command).out)) {
        const auto w = words(line);
        // Page    1 MediaBox:     0.00     0.00   340.20   255.24
        if (w.size() == 7 && w[0] == "Page" && w[2] == "MediaBox:") boxes.push_back(w[5] + " x " + w[6]);
    }
    return boxes;
}

std::string expectedBox(int width, int height, int xDpi, int yDpi) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f x %.2f", width * 72.0 / xDpi, height * 72.0 / yDpi);
    return text;
}

// Page `page` (1-based) as poppler extracts its image.
MonoImage extractedImage(const fs::path& folder, const std::string& pdf, int page) {
    const std::string n = std::to_string(page);
    shell(folder, "pdfimages -png -f " + n + " -l " + n + " " + fixture::shellQuoted(pdf) + " extracted");
    const fixture::PngOutput png = fixture::readPngOutput(folder / "extracted-000.png");
    EXPECT_EQ(png.bitDepth, 1) << pdf << " page " << page;
    fs::remove(folder / "extracted-000.png");
    return png.image;
}

// Page `page` as MuPDF renders it in gray at `dpi`; every pixel must be
// pure black or pure white.
MonoImage renderedPage(const fs::path& folder, const std::string& pdf, int page, int dpi) {
    shell(folder, "mutool draw -q -r " + std::to_string(dpi) + " -c gray -o rendered.pgm " + fixture::shellQuoted(pdf) +
                      " " + std::to_string(page));
    const tmwtest::GrayPage gray = tmwtest::readPgm((folder / "rendered.pgm").string());
    fs::remove(folder / "rendered.pgm");
    MonoImage image;
    image.width = gray.width;
    image.height = gray.height;
    std::size_t grays = 0;
    for (const std::uint8_t v : gray.pixels) {
        if (v != 0 && v != 255) ++grays;
        image.black.push_back(v < 128);
    }
    EXPECT_EQ(grays, 0u) << pdf << " page " << page << " rendered with intermediate grays";
    return image;
}

std::string text(const fs::path& path) {
    const Bytes bytes = fixture::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The only strip of a G4 TIFF page, as stored.
Bytes rawStrip(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (tif == nullptr) return {};
    Bytes strip(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) strip.clear();
    TIFFClose(tif);
    return strip;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Sets an environment variable for the tool runs of one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() { unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
};

constexpr const char* kFixedEpoch = "1700000000";  // 2023-11-14 22:13:20 UTC

// ---- the writer's pieces ----

TEST(PdfPieces, CreationDatesAreUtcCalendarDates) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "D:19700101000000Z"},
        {951782400, "D:20000229000000Z"},  // a leap day of a year divisible by 400
        {1700000000, "D:20231114221320Z"},
        {4107542399, "D:21000228235959Z"},  // 2100 is no leap year
        {253402300799, "D:99991231235959Z"},
    };
    for (const auto& [seconds, date] : cases) EXPECT_EQ(tmwio::pdfDate(seconds), date) << seconds;
}

TEST(PdfPieces, TheTiffStripIsTheSharedG4Encoding) {
    // An odd width, so that the padding bits of every row are coded too.
    const int width = 203, height = 61, stride = 28;
    Bytes bits(static_cast<std::size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((x / 3 + y * y) % 7 < 3) bits[static_cast<std::size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
        }
    }
    tmwio::MonoPage page;
    page.bits = bits.data();
    page.width = width;
    page.height = height;
    page.stride = stride;
    page.xDpi = page.yDpi = 300;
    Bytes g4;
    std::string error;
    ASSERT_TRUE(tmwio::encodeG4(page, g4, error)) << error;

    TempDir dir;
    std::FILE* file = std::fopen((dir / "page.tif").string().c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    auto writer = tmwio::createImageWriter(tmwio::OutputFormat::tiff, tmwio::TiffCompression::g4, file, 1);
    ASSERT_TRUE(writer->writePage(page, error) && writer->finish(error)) << error;
    writer.reset();
    std::fclose(file);
    EXPECT_EQ(rawStrip(dir / "page.tif"), g4);
    const auto pages = fixture::readTiffOutput(dir / "page.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
}

// ---- whole files ----

class PdfOutput : public ::testing::Test {
protected:
    void SetUp() override { requirePrograms(); }
    TempDir dir;
};

// The corpus page at its 200 dpi: the structure check, the image list,
// both readers' pixels, the G4 bytes of the TIFF output and the size
// against img2pdf's wrapping of that TIFF.
TEST_F(PdfOutput, OnePageIsValidExactAndAsSmallAsAWrappedTiff) {
    fs::copy_file(tmwtest::corpusPagePath("crop200-bleed.pgm"), dir / "page.pgm");
    for (const char* output : {"page.pdf", "page.pbm", "page.tif"}) {
        const RunResult run = fixture::runTool(dir.path(), {"page.pgm", output, "--dpi", "200", "-m", "-1"});
        EXPECT_STATUS(run, 0);
    }
    const MonoImage expected = fixture::readPbm(std::string(TMW_TOOL_TEST_DATA_DIR) + "/crop200-bleed-m-1.pbm");
    ASSERT_EQ(fixture::readPbm(dir / "page.pbm"), expected);

    EXPECT_EQ(shell(dir.path(), "qpdf --check page.pdf").status, 0);
    const auto images = listImages(dir.path(), "page.pdf");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].type, "image");
    EXPECT_EQ(images[0].width, 945);
    EXPECT_EQ(images[0].height, 709);
    EXPECT_EQ(images[0].colour, "gray");
    EXPECT_EQ(images[0].components, 1);
    EXPECT_EQ(images[0].bits, 1);
    EXPECT_EQ(images[0].encoding, "ccitt");
    EXPECT_EQ(images[0].xPpi, 200);
    EXPECT_EQ(images[0].yPpi, 200);
    EXPECT_TRUE(extractedImage(dir.path(), "page.pdf", 1) == expected);
    EXPECT_TRUE(renderedPage(dir.path(), "page.pdf", 1, 200) == expected);
    EXPECT_EQ(mediaBoxes(dir.path(), "page.pdf", 1), std::vector<std::string>{"340.20 x 255.24"});
    // poppler's renderer resamples 1-bit images even at 1:1, so it only
    // shows that the page renders, at the page's pixel size.
    shell(dir.path(), "pdftoppm -r 200 -mono page.pdf rendered");
    const fixture::Bytes rendered = fixture::readFile(dir / "rendered-1.pbm");
    EXPECT_EQ(std::string(rendered.begin(), rendered.begin() + std::min<std::size_t>(rendered.size(), 11)),
              "P4\n945 709\n");

    const Bytes pdf = fixture::readFile(dir / "page.pdf");
    EXPECT_TRUE(contains(pdf, rawStrip(dir / "page.tif"))) << "the PDF does not hold the TIFF's G4 bytes";
    const std::string source(pdf.begin(), pdf.end());
    EXPECT_NE(source.find("/BlackIs1 false"), std::string::npos);
    EXPECT_NE(source.find("/K -1"), std::string::npos);

    shell(dir.path(), "img2pdf page.tif -o wrapped.pdf");
    const auto ours = fs::file_size(dir / "page.pdf");
    const auto wrapped = fs::file_size(dir / "wrapped.pdf");
    EXPECT_LE(ours * 100, wrapped * 105) << ours << " bytes against img2pdf's " << wrapped;
}

// A multi-page TIFF of four resolutions: one PDF page per TIFF page, in
// order, each at its own size and read back exactly.
TEST_F(PdfOutput, MultiPageInputGivesOnePagePerPageAtItsSize) {
    struct PageSize {
        int width, height, xDpi, yDpi;
    };
    const PageSize sizes[] = {{301, 199, 200, 200}, {250, 333, 300, 300}, {640, 410, 600, 600}, {333, 222, 300, 150}};
    std::vector<fixture::TiffPage> pages;
    for (const auto& size : sizes) {
        fixture::TiffPage page = tiffPage(fixture::grayPicture(size.width, size.height), PHOTOMETRIC_MINISBLACK, 8);
        page.hasResolution = true;
        page.xResolution = static_cast<float>(size.xDpi);
        page.yResolution = static_cast<float>(size.yDpi);
        pages.push_back(page);
    }
    fixture::writeFile(dir / "scan.tif", fixture::tiff(pages));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "book.pdf"}), 0);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "page-{page}.pbm"}), 0);

    EXPECT_EQ(shell(dir.path(), "qpdf --check book.pdf").status, 0);
    const auto images = listImages(dir.path(), "book.pdf");
    ASSERT_EQ(images.size(), 4u);
    const auto boxes = mediaBoxes(dir.path(), "book.pdf", 4);
    ASSERT_EQ(boxes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const PageSize& size = sizes[i];
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expectPageImage(images[i], i + 1, size.width, size.height, "ccitt");
        EXPECT_EQ(images[i].xPpi, size.xDpi);
        EXPECT_EQ(images[i].yPpi, size.yDpi);
        EXPECT_EQ(boxes[i], expectedBox(size.width, size.height, size.xDpi, size.yDpi));
        const MonoImage expected = fixture::readPbm(dir / ("page-" + std::to_string(i + 1) + ".pbm"));
        ASSERT_EQ(expected.width, size.width);
        EXPECT_TRUE(extractedImage(dir.path(), "book.pdf", i + 1) == expected);
        // MuPDF renders at one resolution for both axes.
        if (size.xDpi == size.yDpi) {
            EXPECT_TRUE(renderedPage(dir.path(), "book.pdf", i + 1, size.xDpi) == expected);
        }
    }
}

// PNG, JPEG and a two-page TIFF into one PDF: their pages in the order of
// the command line, --stats naming each page's own file.
TEST_F(PdfOutput, SeveralInputsGoIntoOnePdfInTheOrderGiven) {
    fixture::PngEncoding png = fixture::pngEncoding(0, 8);
    png.hasPhys = true;
    png.xPpu = png.yPpu = 11811;  // 300 dpi
    fixture::writeFile(dir / "a.png", fixture::png(fixture::grayPicture(120, 90), png));
    fixture::JpegEncoding jpeg;
    jpeg.densityUnit = 1;
    jpeg.xDensity = jpeg.yDensity = 200;
    fixture::writeFile(dir / "b.jpg", fixture::jpeg(fixture::grayPicture(97, 131), jpeg));
    fixture::writeFile(dir / "c.tif",
                       fixture::tiff({tiffPage(fixture::grayPicture(64, 40), PHOTOMETRIC_MINISBLACK, 8),
                                      tiffPage(fixture::grayPicture(40, 64), PHOTOMETRIC_MINISBLACK, 8)}));
    const RunResult run = fixture::runTool(dir.path(), {"c.tif", "a.png", "b.jpg", "book.pdf", "--stats", "-q"});
    EXPECT_STATUS(run, 0);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"c.tif", "c-{page}.pbm", "-q"}), 0);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"a.png", "a.pbm"}), 0);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"b.jpg", "b.pbm"}), 0);

    const auto records = lines(run.out);
    ASSERT_EQ(records.size(), 4u) << run.out;
    const char* starts[] = {"{\"file\": \"c.tif\", \"page\": 1, ", "{\"file\": \"c.tif\", \"page\": 2, ",
                            "{\"file\": \"a.png\", \"page\": 1, ", "{\"file\": \"b.jpg\", \"page\": 1, "};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].rfind(starts[i], 0), 0u) << records[i];

    EXPECT_EQ(shell(dir.path(), "qpdf --check book.pdf").status, 0);
    const char* pbms[] = {"c-1.pbm", "c-2.pbm", "a.pbm", "b.pbm"};
    const int dpis[] = {300, 300, 300, 200};  // the TIFF has none: the tool's 300
    const auto images = listImages(dir.path(), "book.pdf");
    ASSERT_EQ(images.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(pbms[i]);
        const MonoImage expected = fixture::readPbm(dir / pbms[i]);
        EXPECT_EQ(images[i].xPpi, dpis[i]);
        EXPECT_TRUE(extractedImage(dir.path(), "book.pdf", i + 1) == expected);
        EXPECT_TRUE(renderedPage(dir.path(), "book.pdf", i + 1, dpis[i]) == expected);
    }

    // --format pdf whatever the name says; other formats take one input.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"c.tif", "a.png", "book.out", "--format", "pdf"}), 0);
    EXPECT_EQ(listImages(dir.path(), "book.out").size(), 3u);
    const auto before = dir.list();
    const RunResult refused = fixture::runTool(dir.path(), {"a.png", "b.jpg", "both.tif"});
    EXPECT_STATUS(refused, 2);
    EXPECT_EQ(refused.err,
              "gray2mono: expected IN OUT: several inputs go into one PDF (IN... OUT.pdf) or into a "
              "folder (-o DIR FILE...) (see gray2mono --help)\n");
    EXPECT_EQ(dir.list(), before);
}

// Equal inputs give equal files: the /ID is a digest and the date comes
// from SOURCE_DATE_EPOCH; /Producer names the tool's version.
TEST_F(PdfOutput, SourceDateEpochMakesRunsByteIdentical) {
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(150, 100), 5));
    fs::create_directory(dir / "second");
    fixture::writeFile(dir / "second" / "a.pgm", fixture::pnm(fixture::grayPicture(150, 100), 5));
    const RunResult version = fixture::runTool(dir.path(), {"--version"});
    ASSERT_EQ(version.out.rfind("gray2mono ", 0), 0u) << version.out;
    const std::string producer = "/Producer (" + version.out.substr(0, version.out.find('\n')) + ")";
    {
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", kFixedEpoch);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "one.pdf"}), 0);
        EXPECT_STATUS(fixture::runTool(dir / "second", {"a.pgm", "-o", "out", "--format", "pdf", "-q"}), 0);
    }
    const std::string first = text(dir / "one.pdf");
    EXPECT_EQ(first, text(dir / "second" / "out" / "a.pdf"));
    EXPECT_NE(first.find("/CreationDate (D:20231114221320Z)"), std::string::npos);
    EXPECT_NE(first.find(producer), std::string::npos) << producer;

    // Without the variable the date is today's, and nothing else changes.
    {
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", nullptr);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "now.pdf"}), 0);
    }
    const std::string now = text(dir / "now.pdf");
    EXPECT_EQ(now.find("/CreationDate (D:20231114221320Z)"), std::string::npos);
    EXPECT_NE(now.find("/CreationDate (D:20"), std::string::npos);
    EXPECT_EQ(now.size(), first.size());

    for (const char* bad : {"", "yesterday", "-5", "1.5", "253402300800"}) {
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", bad);
        const RunResult run = fixture::runTool(dir.path(), {"a.pgm", "bad.pdf"});
        EXPECT_STATUS(run, 2);
        EXPECT_EQ(run.err,
                  std::string("gray2mono: SOURCE_DATE_EPOCH: expected whole seconds since 1970-01-01 UTC, got '") +
                      bad + "'\n");
        EXPECT_FALSE(fs::exists(dir / "bad.pdf")) << bad;
        // Only PDF outputs have a date to take.
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "fine.pbm"}), 0);
    }
}

// A batch converts the sound files and leaves nothing for the damaged one;
// a PDF of several inputs with a damaged one is not written at all;
// --skip-existing and {page} hold as for the other formats.
TEST_F(PdfOutput, DamagedInputsLeaveNoPdf) {
    const Bytes good = fixture::png(fixture::grayPicture(80, 60), fixture::pngEncoding(0, 8));
    fixture::writeFile(dir / "a.png", good);
    fixture::writeFile(dir / "damaged.png",
                       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
    fixture::writeFile(dir / "c.tif",
                       fixture::tiff({tiffPage(fixture::grayPicture(64, 40), PHOTOMETRIC_MINISBLACK, 8),
                                      tiffPage(fixture::grayPicture(40, 64), PHOTOMETRIC_MINISBLACK, 8)}));

    RunResult run =
        fixture::runTool(dir.path(), {"-o", "out", "--format", "pdf", "-j", "1", "a.png", "damaged.png", "c.tif"});
    EXPECT_STATUS(run, 1);
    EXPECT_NE(run.err.find("gray2mono: damaged.png: "), std::string::npos) << run.err;
    EXPECT_EQ((std::vector<std::string>{"a.pdf", "c.pdf"}), [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }());
    EXPECT_EQ(shell(dir.path(), "qpdf --check out/a.pdf").status, 0);
    EXPECT_EQ(listImages(dir.path(), "out/c.pdf").size(), 2u);

    // The damaged input comes after pages already converted: no file.
    const auto before = dir.list();
    run = fixture::runTool(dir.path(), {"c.tif", "a.png", "damaged.png", "book.pdf", "-q"});
    EXPECT_STATUS(run, 1);
    EXPECT_EQ(run.err.rfind("gray2mono: damaged.png: ", 0), 0u) << run.err;
    EXPECT_EQ(dir.list(), before);

    // --skip-existing leaves an existing PDF alone and converts the rest.
    fixture::writeFile(dir / "out" / "a.pdf", Bytes{'k', 'e', 'p', 't'});
    fs::remove(dir / "out" / "c.pdf");
    run = fixture::runTool(dir.path(), {"-o", "out", "--format", "pdf", "--skip-existing", "a.png", "c.tif"});
    EXPECT_STATUS(run, 0);
    EXPECT_EQ(text(dir / "out" / "a.pdf"), "kept");
    EXPECT_EQ(listImages(dir.path(), "out/c.pdf").size(), 2u);

    // {page}: one single-page PDF per page.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"c.tif", "c-{page}.pdf"}), 0);
    for (const char* name : {"c-1.pdf", "c-2.pdf"}) EXPECT_EQ(listImages(dir.path(), name).size(), 1u) << name;
}

// PDF writing is a module loaded from beside the tool. A tool without it
// says so before it reads a page and publishes no PDF; its other formats
// do not need it.
TEST_F(PdfOutput, AToolWithoutItsModuleSaysSoAndWritesNoPdf) {
    fs::create_directories(dir / "bin");
    fs::copy_file(GRAY2MONO_PATH, dir / "bin/gray2mono");
    fs::copy_file(tmwtest::corpusPagePath("crop200-bleed.pgm"), dir / "page.pgm");
    const RunResult pdf = fixture::runCaptured(dir.path(), "bin/gray2mono page.pgm page.pdf");
    EXPECT_STATUS(pdf, 1);
    EXPECT_NE(pdf.err.find("PDF output needs "), std::string::npos) << pdf.err;
    EXPECT_NE(pdf.err.find("gray2mono-pdf.so, which cannot be loaded"), std::string::npos) << pdf.err;
    EXPECT_FALSE(fs::exists(dir / "page.pdf"));
    EXPECT_STATUS(fixture::runCaptured(dir.path(), "bin/gray2mono page.pgm page.pbm"), 0);
}

// ---- --compression jbig2 ----

// The corpus page of the G4 test above, as JBIG2: the structure check, the
// image list, both readers' pixels, and a file smaller than the G4 one.
TEST_F(PdfOutput, Jbig2PageIsValidExactAndSmallerThanG4) {
    fs::copy_file(tmwtest::corpusPagePath("crop200-bleed.pgm"), dir / "page.pgm");
    EXPECT_STATUS(fixture::runTool(dir.path(), {"page.pgm", "g4.pdf", "--dpi", "200", "-m", "-1"}), 0);
    EXPECT_STATUS(
        fixture::runTool(dir.path(), {"page.pgm", "page.pdf", "--dpi", "200", "-m", "-1", "--compression", "jbig2"}),
        0);
    const MonoImage expected = fixture::readPbm(std::string(TMW_TOOL_TEST_DATA_DIR) + "/crop200-bleed-m-1.pbm");

    EXPECT_EQ(shell(dir.path(), "qpdf --check page.pdf").status, 0);
    const auto images = listImages(dir.path(), "page.pdf");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 945);
    EXPECT_EQ(images[0].height, 709);
    EXPECT_EQ(images[0].colour, "gray");
    EXPECT_EQ(images[0].bits, 1);
    EXPECT_EQ(images[0].encoding, "jbig2");
    EXPECT_EQ(images[0].xPpi, 200);
    EXPECT_TRUE(extractedImage(dir.path(), "page.pdf", 1) == expected);
    EXPECT_TRUE(renderedPage(dir.path(), "page.pdf", 1, 200) == expected);
    EXPECT_EQ(mediaBoxes(dir.path(), "page.pdf", 1), std::vector<std::string>{"340.20 x 255.24"});
    const std::string source = text(dir / "page.pdf");
    EXPECT_NE(source.find("/JBIG2Decode"), std::string::npos);
    EXPECT_EQ(source.find("/JBIG2Globals"), std::string::npos);
    EXPECT_EQ(source.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_EQ(source.rfind("%PDF-1.4\n", 0), 0u) << "JBIG2 needs PDF 1.4";
    EXPECT_LT(fs::file_size(dir / "page.pdf"), fs::file_size(dir / "g4.pdf"));
    // Ghostscript (behind ocrmypdf) renders the same pixels; its PBM
    // carries a comment line, dropped here.
    if (hasProgram("gs")) {
        shell(dir.path(), "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r200 -sOutputFile=gs.pbm page.pdf");
        Bytes pbm = fixture::readFile(dir / "gs.pbm");
        if (pbm.size() > 3 && pbm[3] == '#') {
            const auto end = std::find(pbm.begin() + 3, pbm.end(), '\n');
            if (end != pbm.end()) pbm.erase(pbm.begin() + 3, end + 1);
        }
        fixture::writeFile(dir / "gs.pbm", pbm);
        EXPECT_TRUE(fixture::readPbm(dir / "gs.pbm") == expected);
    }
    // poppler's renderer decodes it too.
    shell(dir.path(), "pdftoppm -r 200 -mono page.pdf rendered");
    const fixture::Bytes rendered = fixture::readFile(dir / "rendered-1.pbm");
    EXPECT_EQ(std::string(rendered.begin(), rendered.begin() + std::min<std::size_t>(rendered.size(), 11)),
              "P4\n945 709\n");
}

// Pages of several sizes (every width remainder modulo 8 among them) into
// one JBIG2 PDF: in order, each exact in both readers; equal runs under
// SOURCE_DATE_EPOCH give equal bytes.
TEST_F(PdfOutput, Jbig2PagesStayInOrderExactAndReproducible) {
    struct PageSize {
        int width, height, dpi;
    };
    const PageSize sizes[] = {{301, 199, 200}, {250, 333, 300}, {643, 410, 600}, {1, 1, 300},
                              {333, 1, 300},   {9, 300, 150},   {124, 77, 300},  {126, 8, 300}};
    std::vector<fixture::TiffPage> pages;
    for (const auto& size : sizes) {
        fixture::TiffPage page = tiffPage(fixture::grayPicture(size.width, size.height), PHOTOMETRIC_MINISBLACK, 8);
        page.hasResolution = true;
        page.xResolution = page.yResolution = static_cast<float>(size.dpi);
        pages.push_back(page);
    }
    fixture::writeFile(dir / "scan.tif", fixture::tiff(pages));
    {
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", kFixedEpoch);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "book.pdf", "--compression", "jbig2"}), 0);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "again.pdf", "--compression", "JBIG2", "-j", "3"}), 0);
    }
    EXPECT_EQ(text(dir / "book.pdf"), text(dir / "again.pdf"));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "page-{page}.pbm"}), 0);

    EXPECT_EQ(shell(dir.path(), "qpdf --check book.pdf").status, 0);
    const auto images = listImages(dir.path(), "book.pdf");
    const int count = static_cast<int>(std::size(sizes));
    ASSERT_EQ(images.size(), std::size(sizes));
    for (int i = 0; i < count; ++i) {
        const PageSize& size = sizes[i];
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expectPageImage(images[i], i + 1, size.width, size.height, "jbig2");
        const MonoImage expected = fixture::readPbm(dir / ("page-" + std::to_string(i + 1) + ".pbm"));
        EXPECT_TRUE(extractedImage(dir.path(), "book.pdf", i + 1) == expected);
        // MuPDF draws pages narrower or lower than a point (one row at
        // 300 dpi) at a size of its own, whatever their images.
        if (size.width * 72 >= size.dpi && size.height * 72 >= size.dpi) {
            EXPECT_TRUE(renderedPage(dir.path(), "book.pdf", i + 1, size.dpi) == expected);
        }
    }
}

// JBIG2 is a PDF filter: other formats refuse it before anything is read
// or written; G4 is the PDF default and may be named for PDF too.
TEST_F(PdfOutput, Jbig2IsRefusedForOtherFormats) {
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(40, 30), 5));
    const auto before = dir.list();
    for (const char* output : {"b.tif", "b.png", "b.pbm"}) {
        const RunResult run = fixture::runTool(dir.path(), {"a.pgm", output, "--compression", "jbig2"});
        EXPECT_STATUS(run, 2);
        EXPECT_EQ(run.err, "gray2mono: --compression jbig2 applies to PDF output only (see gray2mono --help)\n");
        EXPECT_EQ(dir.list(), before) << output;
    }
    const RunResult batch = fixture::runTool(dir.path(), {"-o", "out", "--compression", "jbig2", "a.pgm"});
    EXPECT_STATUS(batch, 2);  // a batch writes TIFF unless --format says otherwise
    EXPECT_EQ(dir.list(), before);
    const RunResult lzw = fixture::runTool(dir.path(), {"a.pgm", "b.pdf", "--compression", "lzw"});
    EXPECT_STATUS(lzw, 2);
    EXPECT_EQ(lzw.err, "gray2mono: --compression lzw applies to TIFF output only (see gray2mono --help)\n");
    {
        ScopedEnvironment epoch("SOURCE_DATE_EPOCH", kFixedEpoch);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "default.pdf", "-q"}), 0);
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "g4.pdf", "-q", "--compression", "g4"}), 0);
    }
    EXPECT_EQ(text(dir / "default.pdf"), text(dir / "g4.pdf"));
    EXPECT_EQ(listImages(dir.path(), "g4.pdf").at(0).encoding, "ccitt");
}

// ocrmypdf takes the PDF of a text page, and its text layer holds the
// page's words.
TEST_F(PdfOutput, OcrmypdfFindsTheWordsOfATextPage) {
    if (!hasProgram("ocrmypdf")) GTEST_SKIP() << "ocrmypdf is not installed (Debian package ocrmypdf)";
    fs::copy_file(tmwtest::corpusPagePath("crop300-clean.pgm"), dir / "page.pgm");
    EXPECT_STATUS(fixture::runTool(dir.path(), {"page.pgm", "page.pdf", "--dpi", "300"}), 0);
    ASSERT_EQ(shell(dir.path(), "ocrmypdf -q -l eng page.pdf ocr.pdf").status, 0);
    const std::string words = shell(dir.path(), "pdftotext ocr.pdf -").out;
    for (const char* word : {"Describe", "Norris", "Garland", "cartridge", "Label"}) {
        EXPECT_NE(words.find(word), std::string::npos) << word << " not in:\n" << words;
    }
}

}  // namespace
