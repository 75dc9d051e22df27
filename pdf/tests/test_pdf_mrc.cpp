// Mixed raster content pages (--mrc) through the tool and the PDF module:
// scanned PDFs converted in place with JBIG2 masks over JPEG pictures and
// their text layer kept, new PDFs the same at every job count, pages without
// pictures the same bytes as without --mrc, and the pages as poppler draws
// them: the text pixels those of the 1-bit result, the pictures near the
// input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::RunResult;
using fixture::TempDir;

std::string shell(const fs::path& folder, const std::string& command) {
    const RunResult run = fixture::runCaptured(folder, command);
    if (run.status != 0) ADD_FAILURE() << command << ": exit " << run.status << "\n" << run.err;
    return run.out;
}

// A binary PGM (P5, maxval 255) as poppler's pdftoppm -gray writes it.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

GrayImage readPgm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    GrayImage image;
    in >> magic >> image.width >> image.height >> maxval;
    in.get();
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    EXPECT_EQ(magic, "P5") << path;
    return image;
}

// Page 0: lines of text above a colour photo-like block (x 60..420, y
// 300..560 of 480 x 640 at 150 dpi); page 1: text only. Both RGB JPEG.
void drawPages(const fs::path& folder) {
    const std::string script =
        "from PIL import Image, ImageDraw\n"
        "for i in range(2):\n"
        "    im = Image.new('RGB', (480, 640), (244, 242, 236))\n"
        "    d = ImageDraw.Draw(im)\n"
        "    for y in range(20, 280 if i == 0 else 620, 18):\n"
        "        d.text((20, y), 'Scanned line %d of page %d with words' % (y, i + 1), fill=(20, 20, 20))\n"
        "    if i == 0:\n"
        "        for y in range(300, 560):\n"
        "            for x in range(60, 420):\n"
        "                t = 60 + (x - 60) * 150 // 360 + ((x // 5 + y // 4) % 7) * 5\n"
        "                im.putpixel((x, y), (min(255, t + 40), t, max(0, t - 40)))\n"
        "    im.save('page-%d.jpg' % i, dpi=(150, 150), quality=92)\n";
    fixture::writeFile(folder / "draw.py", Bytes(script.begin(), script.end()));
    shell(folder, std::string(TMW_TEST_PYTHON) + " draw.py");
}

TEST(MrcPdf, AScannedPdfConvertedInPlaceKeepsItsPicturesAndItsTextLayer) {
    TempDir dir;
    drawPages(dir.path());
    // A scan with a text layer: tesseract's PDF of each JPEG page.
    shell(dir.path(), "tesseract page-0.jpg ocr0 pdf >/dev/null 2>&1 && tesseract page-1.jpg ocr1 pdf >/dev/null 2>&1");
    shell(dir.path(), "qpdf --empty --pages ocr0.pdf ocr1.pdf -- scan.pdf");
    const RunResult run =
        fixture::runTool(dir.path(), {"--mrc", "--compression", "jbig2", "--stats", "scan.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"layers\": \"mrc\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"layers\": \"1-bit\""), std::string::npos) << run.out;
    EXPECT_NE(shell(dir.path(), "qpdf --check out.pdf").find("No syntax or stream encoding errors"), std::string::npos);
    EXPECT_EQ(shell(dir.path(), "pdftotext scan.pdf -"), shell(dir.path(), "pdftotext out.pdf -"));
    // Page 1: a JPEG picture and JBIG2 stencil masks; page 2: one JBIG2 image.
    const std::string images = shell(dir.path(), "pdfimages -list out.pdf");
    std::istringstream lines(images);
    int jpegs = 0, stencils = 0, bilevel = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string page, num, type, width, height, color, comp, bpc, enc;
        in >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
        if (page == "1" && type == "image" && enc == "jpeg") ++jpegs;
        if (page == "1" && type == "stencil" && enc == "jbig2") ++stencils;
        if (page == "2" && type == "image" && enc == "jbig2" && bpc == "1") ++bilevel;
        EXPECT_TRUE(page != "2" || enc == "jbig2") << line;
    }
    EXPECT_EQ(jpegs, 1) << images;
    EXPECT_GE(stencils, 1) << images;
    EXPECT_EQ(bilevel, 1) << images;

    // As poppler draws page 1 at the image's own 150 dpi: the 1-bit result's
    // pixels outside the picture are black and the others paper white; the
    // picture's inside lies within 24 levels of the input on average.
    ASSERT_EQ(fixture::runTool(dir.path(), {"page-0.jpg", "page-0.pbm"}).status, 0);
    const fixture::MonoImage mono = fixture::readPbm(dir / "page-0.pbm");
    shell(dir.path(),
          "pdftoppm -r 150 -gray -f 1 -l 1 -singlefile out.pdf drawn && "
          "pdftoppm -r 150 -gray -f 1 -l 1 -singlefile scan.pdf input");
    const GrayImage drawn = readPgm(dir / "drawn.pgm");
    const GrayImage input = readPgm(dir / "input.pgm");
    ASSERT_EQ(drawn.width, mono.width);
    ASSERT_EQ(drawn.height, mono.height);
    std::int64_t wrongText = 0, textPixels = 0, difference = 0, pictureSamples = 0;
    for (int y = 0; y < mono.height; ++y) {
        for (int x = 0; x < mono.width; ++x) {
            const bool picture = x >= 40 && x < 440 && y >= 280 && y < 580;
            if (!picture) {
                const bool black = mono.black[static_cast<std::size_t>(y) * mono.width + x] != 0;
                textPixels += black ? 1 : 0;
                wrongText += black ? (drawn.at(x, y) > 64) : (drawn.at(x, y) < 192);
            } else if (x >= 70 && x < 410 && y >= 310 && y < 550) {
                difference += std::abs(drawn.at(x, y) - input.at(x, y));
                ++pictureSamples;
            }
        }
    }
    EXPECT_GT(textPixels, 1000);
    EXPECT_EQ(wrongText, 0);
    EXPECT_LE(difference, 24 * pictureSamples);
}

TEST(MrcPdf, NewPdfsAreTheSameAtEveryJobCountAndTextPagesAsWithoutMrc) {
    // New PDFs carry the run's date, which may turn a second between runs.
    struct FixedDate {
        FixedDate() { setenv("SOURCE_DATE_EPOCH", "1700000000", 1); }
        ~FixedDate() { unsetenv("SOURCE_DATE_EPOCH"); }
    } fixedDate;
    TempDir dir;
    drawPages(dir.path());
    ASSERT_EQ(fixture::runTool(dir.path(), {"-j", "1", "--mrc", "page-0.jpg", "page-1.jpg", "one.pdf"}).status, 0);
    ASSERT_EQ(fixture::runTool(dir.path(), {"-j", "8", "--mrc", "page-0.jpg", "page-1.jpg", "eight.pdf"}).status, 0);
    EXPECT_TRUE(fixture::readFile(dir / "one.pdf") == fixture::readFile(dir / "eight.pdf"));
    ASSERT_EQ(fixture::runTool(dir.path(), {"--mrc", "page-1.jpg", "mrc.pdf"}).status, 0);
    ASSERT_EQ(fixture::runTool(dir.path(), {"page-1.jpg", "plain.pdf"}).status, 0);
    EXPECT_TRUE(fixture::readFile(dir / "mrc.pdf") == fixture::readFile(dir / "plain.pdf"));
    EXPECT_NE(shell(dir.path(), "pdfimages -list one.pdf").find("jpeg"), std::string::npos);
}

TEST(MrcPdf, TheOptionsAreRefusedWhereTheyDoNotApply) {
    TempDir dir;
    drawPages(dir.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--mrc", "page-0.jpg", "out.tif"},
          std::vector<std::string>{"--mrc-dpi", "150", "page-0.jpg", "out.pdf"},
          std::vector<std::string>{"--mrc", "--mrc-quality", "0", "page-0.jpg", "out.pdf"},
          std::vector<std::string>{"--mrc", "--mrc-dpi", "20", "page-0.jpg", "out.pdf"}}) {
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_EQ(run.status, 2) << args.front() << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
        EXPECT_FALSE(fs::exists(dir / "out.tif"));
    }
}

}  // namespace
