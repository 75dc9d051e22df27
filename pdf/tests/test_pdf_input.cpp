// PDF as an input: scanned PDFs from independent producers (img2pdf,
// tesseract, ocrmypdf) and small hand-written PDFs converted in place,
// checked with qpdf and poppler. Each converted image must equal gray2mono's
// result on the same picture as an image file, and everything but the
// images must stay as it was.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::lines;
using fixture::MonoImage;
using fixture::RunResult;
using fixture::Samples;
using fixture::TempDir;
using fixture::words;

// A failing command is recorded as a non-fatal failure together with its stderr, and whatever it
// printed is still returned. Callers therefore go on with possibly empty output, and a later
// comparison may fail as a consequence; the first failure in the log is the one to read.
std::string shell(const fs::path& folder, const std::string& command) {
    const RunResult run = fixture::runCaptured(folder, command);
    if (run.status != 0) ADD_FAILURE() << command << ": exit " << run.status << "\n" << run.err;
    return run.out;
}

// File names pass through here before they are joined into a command line, since the commands are
// plain text read by a shell.
std::string q(const std::string& text) { return fixture::shellQuoted(text); }

// `pdfimages -list`, one line per image: "page WxH colour bpc enc xppi yppi".
std::vector<std::string> imageList(const fs::path& folder, const std::string& pdf) {
    // The seven words built here are what the tests index later through words(): 0 page, 1 size as
    // WxH, 2 colour, 3 bits, 4 encoding, 5 and 6 the resolutions across and down. A change to this
    // order has to be followed in expectConvertedCopy() and in the tests that take at(1), at(4) or
    // at(5).
    std::vector<std::string> images;
    const auto listing = lines(shell(folder, "pdfimages -list " + q(pdf)));
    // pdfimages prints a line of column titles and a line of dashes first, so images start at
    // index 2.
    for (std::size_t i = 2; i < listing.size(); ++i) {
        const auto w = words(listing[i]);
        // A full row has 16 columns. An inline image has no object and generation number, so its
        // row is shorter and is left out here, which is why the test with an inline image counts
        // three images and not four.
        if (w.size() < 16) continue;
        images.push_back(w[0] + " " + w[3] + "x" + w[4] + " " + w[5] + " " + w[7] + " " + w[8] + " " + w[12] + " " +
                         w[13]);
    }
    return images;
}

// Page count and boxes, as pdfinfo gives them.
std::string pageBoxes(const fs::path& folder, const std::string& pdf) {
    // Given a last page, pdfinfo prints its boxes page by page, as "Page N MediaBox: ...", and the
    // filter below needs that form. Documents of up to 1000 pages are covered in full.
    std::string result;
    for (const auto& line : lines(shell(folder, "pdfinfo -box -l 1000 " + q(pdf)))) {
        // The size and rotation lines also begin with "Page" but hold no "Box", so they are
        // dropped: two documents that differ in /Rotate alone would compare equal here.
        if (line.rfind("Page", 0) == 0 && line.find("Box") != std::string::npos) result += line + "\n";
        if (line.rfind("Pages:", 0) == 0) result += line + "\n";
    }
    return result;
}

// Every image of `pdf` as `pdfimages` writes it (with `how` "-all", JPEG
// data as .jpg, the others as PNG), sorted.
std::vector<fs::path> extractAll(const fs::path& folder, const std::string& pdf, const std::string& prefix,
                                 const std::string& how) {
    // pdfimages writes PREFIX-000.png and so on into the folder, and the loop below collects files
    // by that prefix. Files left from an earlier call with the same prefix would be counted as
    // images of this document, so a caller that reuses a prefix deletes them first.
    shell(folder, "pdfimages " + how + " " + q(pdf) + " " + q(prefix));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(prefix + "-", 0) == 0) files.push_back(entry.path());
    }
    // A directory is listed in no particular order. The numbers in the names are padded to three
    // digits, so sorting by name gives back the order of the images in the document, which lets
    // callers pair two lists by index.
    std::sort(files.begin(), files.end());
    return files;
}

// Checks that `out` is `in` with every raster image converted: structure,
// pages, boxes and text unchanged, each image 1-bit at its resolution and
// equal to gray2mono's result on the input's image as a file.
void expectConvertedCopy(const fs::path& folder, const std::string& in, const std::string& out, int dpi) {
    // This sentence is what qpdf prints when its check finds nothing. The exit status is looked at
    // as well, inside shell().
    EXPECT_NE(shell(folder, "qpdf --check " + q(out)).find("No syntax or stream encoding errors"), std::string::npos);
    EXPECT_EQ(pageBoxes(folder, in), pageBoxes(folder, out));
    EXPECT_EQ(shell(folder, "pdftotext " + q(in) + " -"), shell(folder, "pdftotext " + q(out) + " -"));
    const auto before = imageList(folder, in);
    const auto after = imageList(folder, out);
    // A different number of images would make the index pairs below meaningless, so the helper
    // stops here. ASSERT returns from this helper alone: the calling test carries on after it.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto b = words(before[i]), a = words(after[i]);
        // Page, pixel size and both resolutions have to match the input's. Colour, bits and
        // encoding are fixed values instead, because the input may hold JPEG or Flate data while
        // each converted image is 1-bit CCITT.
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        EXPECT_EQ(a[2], "gray") << after[i];
        EXPECT_EQ(a[3], "1") << after[i];
        EXPECT_EQ(a[4], "ccitt") << after[i];
        EXPECT_EQ(a[5], b[5]);
        EXPECT_EQ(a[6], b[6]);
    }
    // With "-all" a JPEG image comes out as its own JPEG data, so the tool decodes the same bytes
    // as a file that it decoded inside the PDF. The results are taken as PNG, which
    // readPngOutput() can read.
    const auto sources = extractAll(folder, in, "source", "-all");
    const auto results = extractAll(folder, out, "result", "-png");
    ASSERT_EQ(sources.size(), results.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // The resolution is passed by hand, so the expected result rests on the one the image is
        // drawn at in the PDF and not on what the extracted file happens to record. Each round
        // overwrites expected.pbm.
        const RunResult run =
            fixture::runTool(folder, {"--dpi", std::to_string(dpi), sources[i].string(), "expected.pbm"});
        ASSERT_EQ(run.status, 0) << run.err;
        const fixture::PngOutput png = fixture::readPngOutput(results[i]);
        EXPECT_TRUE(png.image == fixture::readPbm(folder / "expected.pbm")) << in << " image " << i;
    }
}

// Gray page images with lines of text, drawn by Python's imaging library:
// `count` pages of width x height at `dpi`, as NAME-N.png and NAME-N.jpg.
void drawPages(const fs::path& folder, int count, int width, int height, int dpi) {
    // Text lines of value 24 on a ground of 228 start at y = 12 and repeat each 22 pixels: a page
    // 400 high gets 18 of them, at 12, 34 and so on up to 386. Files are numbered from 0 while the
    // text on them counts pages from 1. The JPEG is lossy, so page-N.png and page-N.jpg do not
    // hold identical pixels and need their own expected results.
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageDraw\n"
        "n, w, h, dpi = map(int, sys.argv[1:5])\n"
        "for i in range(n):\n"
        "    im = Image.new('L', (w, h), 228)\n"
        "    d = ImageDraw.Draw(im)\n"
        "    for y in range(12, h - 12, 22):\n"
        "        d.text((12, y), 'Scanned line %d of page %d' % (y, i + 1), fill=24)\n"
        "    im.save('page-%d.png' % i, dpi=(dpi, dpi))\n"
        "    im.save('page-%d.jpg' % i, dpi=(dpi, dpi), quality=85)\n";
    // The script is written to a file and run with the four numbers as arguments, which avoids
    // quoting a program of several lines for the shell.
    fixture::writeFile(folder / "draw.py", Bytes(script.begin(), script.end()));
    shell(folder, std::string(TMW_TEST_PYTHON) + " draw.py " + std::to_string(count) + " " + std::to_string(width) +
                      " " + std::to_string(height) + " " + std::to_string(dpi));
}

// Three producers wrap the same drawn pages in different ways, and each file has to come back with
// its text, boxes and page count as they were. At 300 x 400 pixels and 100 dpi the pages are large
// enough for the text recognition that two of the producers run.
TEST(PdfInput, ProducersScansConvertInPlace) {
    TempDir dir;
    drawPages(dir.path(), 2, 300, 400, 100);
    // img2pdf: a lossless page (Flate) and a JPEG page.
    shell(dir.path(), "img2pdf page-0.png page-1.jpg -o img2pdf.pdf");
    // tesseract: the image under an invisible text layer.
    shell(dir.path(), "tesseract page-0.png tesseract pdf >/dev/null 2>&1");
    // ocrmypdf: PDF/A with a text layer, from the img2pdf file.
    shell(dir.path(), "ocrmypdf -q --output-type pdfa --optimize 0 img2pdf.pdf ocrmypdf.pdf");
    // The ocrmypdf file is made from the img2pdf file, so the three inputs have to be produced in
    // the order above before this loop converts them.
    for (const char* name : {"img2pdf", "tesseract", "ocrmypdf"}) {
        SCOPED_TRACE(name);
        const std::string in = std::string(name) + ".pdf", out = std::string(name) + "-small.pdf";
        const RunResult run = fixture::runTool(dir.path(), {in, out});
        ASSERT_EQ(run.status, 0) << run.err;
        expectConvertedCopy(dir.path(), in, out, 100);
        // The tesseract file has one image where img2pdf's has two. Without this removal,
        // extractAll() would pick up the previous producer's second image and compare it as part
        // of the next document.
        for (const auto& file : dir.list()) {
            if (file.rfind("source-", 0) == 0 || file.rfind("result-", 0) == 0) fs::remove(dir / file);
        }
    }
    // The PDF/A claim stays true to its metadata: information and XMP as they were.
    EXPECT_EQ(shell(dir.path(), "pdfinfo -meta ocrmypdf.pdf"), shell(dir.path(), "pdfinfo -meta ocrmypdf-small.pdf"));
    // Comparing the two metadata dumps would also succeed if both lacked the PDF/A entry, so its
    // presence in the input is checked too.
    EXPECT_NE(shell(dir.path(), "pdfinfo -meta ocrmypdf.pdf").find("pdfaid"), std::string::npos);
}

// The gray and the RGB file are lossless copies of one page, the RGB one with three equal
// channels. Both must therefore give the bits that the tool makes from the PNG, which ties the
// decoding and the colour conversion to a known result.
TEST(PdfInput, JpegTwoThousandImagesDecodeThroughOpenJpeg) {
    TempDir dir;
    drawPages(dir.path(), 1, 160, 120, 100);
    // Lossless JPEG 2000, gray and RGB, of the same page.
    const std::string script =
        "from PIL import Image\n"
        "im = Image.open('page-0.png')\n"
        "im.save('gray.jp2')\n"
        "im.convert('RGB').save('rgb.jp2')\n";
    fixture::writeFile(dir / "jp2.py", Bytes(script.begin(), script.end()));
    shell(dir.path(), std::string(TMW_TEST_PYTHON) + " jp2.py && img2pdf gray.jp2 rgb.jp2 -o jpx.pdf");
    // If img2pdf stored the pictures in some other encoding, the rest of the test would pass
    // without any JPEG 2000 data being decoded. This makes sure that the input really holds it.
    ASSERT_NE(shell(dir.path(), "pdfimages -list jpx.pdf").find("jpx"), std::string::npos);
    const RunResult run = fixture::runTool(dir.path(), {"jpx.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto images = imageList(dir.path(), "out.pdf");
    ASSERT_EQ(images.size(), 2u);
    // The .jp2 files are saved without a resolution, so the size on the page is img2pdf's choice.
    // The value is read back from the converted PDF and handed to the comparison run, which then
    // works at the same one.
    const std::string dpi = words(images[0]).at(5);
    ASSERT_EQ(fixture::runTool(dir.path(), {"--dpi", dpi, "page-0.png", "expected.pbm"}).status, 0);
    shell(dir.path(), "pdfimages -png out.pdf got");
    for (const char* file : {"got-000.png", "got-001.png"}) {
        EXPECT_TRUE(fixture::readPngOutput(dir / file).image == fixture::readPbm(dir / "expected.pbm")) << file;
    }
}

// ---- hand-written PDFs ----

// A PDF of the given objects (numbered from 1, object 1 the catalog) with
// a correct cross-reference table; `trailer` is added to the trailer.
std::string buildPdf(const std::vector<std::string>& objects, const std::string& trailer = "") {
    // The comment line of four bytes above 127 marks the file as binary, as the PDF format
    // recommends for files that hold more than plain text.
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, so it points at the first digit of "N
        // 0 obj". Objects are numbered by their place in the list, which means that references
        // written into the bodies break when an object is inserted in the middle.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the list of free objects and has no body. For that reason the table
    // and /Size count one more than there are objects: a list of five gives "0 6" and /Size 6.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[32];
        // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space,
        // the letter n, then a space and a newline. Readers find entry k by multiplying, so
        // dropping the space before the newline would shift the entries after it.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// /Length is taken from the data, which may hold zero bytes since it is a std::string. The newline
// before "endstream" is not part of the data and is not counted. Tests that need a wrong length
// build the object by hand.
std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// compress2() writes the zlib format with header and checksum, which is what /FlateDecode expects.
// The buffer starts at the worst-case size and is cut to the size reported back. A low level
// trades size for time, which the test with 64 million samples uses.
std::string deflate(const std::string& data, int level = 9) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              level);
    out.resize(size);
    return out;
}

// Despite the name, the bytes go out unchanged, so PDFs with binary streams can be written with
// it.
void writeText(const fs::path& path, const std::string& text) {
    fixture::writeFile(path, Bytes(text.begin(), text.end()));
}

// The picture every hand-written image shows: 120 x 90 gray, drawn at
// 86.4 x 64.8 points, so 100 pixels per inch.
constexpr int kWidth = 120, kHeight = 90, kDpi = 100;

// One byte per sample in row order and without padding, 120 x 90 = 10800 bytes. This is both a
// PDF's 8-bit gray layout and the total that the messages about short data name.
std::string grayPixels() {
    const Samples gray = fixture::grayPicture(kWidth, kHeight);
    std::string pixels;
    for (const auto v : gray.values) pixels += static_cast<char>(v);
    return pixels;
}

// gray2mono's result on the picture as a PGM file.
MonoImage expectedMono(const fs::path& folder) {
    // The PGM holds the same samples that grayPixels() puts into the PDFs, so any difference in
    // the result comes from the PDF side. PGM carries no resolution, hence --dpi with the 100 that
    // the drawing in onePage() works out to.
    const Samples gray = fixture::grayPicture(kWidth, kHeight);
    fixture::writeFile(folder / "picture.pgm", fixture::pnm(gray, 5));
    const RunResult run =
        fixture::runTool(folder, {"--dpi", std::to_string(kDpi), "picture.pgm", "picture-expected.pbm"});
    // A function that returns a value cannot use ASSERT, which returns nothing. After a failed run
    // the read below is still tried.
    EXPECT_EQ(run.status, 0) << run.err;
    return fixture::readPbm(folder / "picture-expected.pbm");
}

// A one-page document drawing the image `image` (an object body) as /Im0
// with `drawing`; `extra` objects follow as objects 6 and on.
std::string onePage(const std::string& image, const std::string& drawing = "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q",
                    const std::vector<std::string>& extra = {}, const std::string& xobjects = "/Im0 4 0 R") {
    // The numbering is fixed: 1 catalog, 2 page tree, 3 page, 4 image, 5 content. Tests depend on
    // it when they look for "image object 4" in messages, read raw stream 4, or replace the text
    // of a reference such as "/Im0 4 0 R".
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << " + xobjects +
            " >> >> /Contents 5 0 R >>",
        image,
        stream("", drawing),
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return buildPdf(objects);
}

// The size is the shared 120 x 90 picture's. Filter, /Decode, masks and predictor parameters come
// in through `more`, and stream() adds the /Length, so neither belongs in the text passed here.
std::string imageDict(const std::string& colourSpace, int bits, const std::string& more = "") {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight) +
           " /ColorSpace " + colourSpace + " /BitsPerComponent " + std::to_string(bits) + " " + more;
}

// The raw data of object `object` of `pdf`.
std::string rawStream(const fs::path& folder, const std::string& pdf, const std::string& object) {
    // Raw means before any filter is undone. Equality of two such dumps shows that a stream was
    // carried over untouched, where comparing decoded pixels would also accept a stream that had
    // been coded again.
    return shell(folder, "qpdf --show-object=" + object + " --raw-stream-data " + q(pdf));
}

// The object numbers of the images of `pdf`, in pdfimages' order.
std::vector<std::string> imageObjects(const fs::path& folder, const std::string& pdf) {
    // Objects may get new numbers when the output is written. Tests that compare a kept image look
    // its number up on both sides and pair the two lists by index.
    std::vector<std::string> objects;
    const auto listing = lines(shell(folder, "pdfimages -list " + q(pdf)));
    for (std::size_t i = 2; i < listing.size(); ++i) {
        const auto w = words(listing[i]);
        // Column 10 is the object number; the row filter is the same as in imageList(), so both
        // lists have the same length and order.
        if (w.size() >= 16) objects.push_back(w[10]);
    }
    return objects;
}

// The object number of page `page`'s one content stream.
std::string contentObject(const fs::path& folder, const std::string& pdf, int page) {
    // qpdf prints a page as the line "page N: ...", then "content:", then the object number of the
    // stream, so the number is two lines below the match. The colon in the search text keeps page
    // 1 from matching page 10.
    const auto listing = lines(shell(folder, "qpdf --show-pages " + q(pdf)));
    for (std::size_t i = 0; i + 2 < listing.size(); ++i) {
        if (listing[i].rfind("page " + std::to_string(page) + ":", 0) == 0) return words(listing[i + 2]).at(0);
    }
    // No object has this name, so the qpdf command that uses it fails, and shell() reports that.
    return "?";
}

// Converts `pdf` and returns the one image of the result, as poppler
// extracts it.
MonoImage convertedImage(const fs::path& folder, const std::string& pdf, RunResult& run) {
    // in.pdf and out.pdf stay in the folder so that the caller can inspect them further. The old
    // output is deleted first, since otherwise a run that wrote nothing could be judged by the
    // previous case's file.
    writeText(folder / "in.pdf", pdf);
    fs::remove(folder / "out.pdf");
    run = fixture::runTool(folder, {"in.pdf", "out.pdf"});
    // The caller gets an empty image together with the run, and is expected to check run.status
    // before it trusts the picture.
    if (run.status != 0) return {};
    shell(folder, "pdfimages -png out.pdf got");
    const fixture::PngOutput png = fixture::readPngOutput(folder / "got-000.png");
    EXPECT_EQ(png.bitDepth, 1);
    // The extracted file has the same name each time, so it is removed to keep a later extraction
    // from finding this one.
    fs::remove(folder / "got-000.png");
    return png.image;
}

// Each case stores the same gray picture in another way, chosen so that its samples map back to
// the original values without rounding. One expected image therefore serves them, and a mismatch
// points at the colour space, depth or /Decode handling of the named case.
TEST(PdfInput, ColourSpacesDepthsAndDecodeArraysGiveTheToolsGray) {
    TempDir dir;
    const MonoImage expected = expectedMono(dir.path());
    const std::string gray = grayPixels();
    std::string rgb, cmyk, wide, inverted, nibbles;
    for (const char v : gray) {
        const auto u = static_cast<unsigned char>(v);
        rgb += std::string(3, v);
        // With no cyan, magenta or yellow the gray is 255 minus the black amount. A sample of 200
        // is stored as black 55 and must come back as 200.
        cmyk += std::string(3, '\0') + static_cast<char>(255 - u);
        // Repeating the byte scales 0..255 onto 0..65535 exactly: 200 becomes 51400, and 51400 /
        // 65535 equals 200 / 255.
        wide += std::string{v, v};  // v * 257
        // This goes with /Decode [1 0], which turns the samples round again while reading: 200 is
        // stored as 55 and read as 200.
        inverted += static_cast<char>(255 - u);
    }
    std::string palette;
    // Entry i of the palette is the gray (i, i, i), so the gray samples can serve directly as
    // palette indexes.
    for (int i = 0; i < 256; ++i) palette += std::string(3, static_cast<char>(i));
    // The stream holds text in place of an ICC profile. Its /N 1 still says one component, and the
    // image has to convert as plain gray on that basis.
    const std::string iccGray = stream("/N 1", "not a real profile");
    struct Case {
        const char* name;
        std::string image;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"DeviceGray Flate", stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode"), deflate(gray)), {}},
        {"DeviceGray ASCIIHex",
         stream(imageDict("/DeviceGray", 8, "/Filter [/ASCIIHexDecode /FlateDecode]"),
                [&] {
                    static const char* hex = "0123456789ABCDEF";
                    std::string out;
                    // Filters are listed in the order of decoding, hex first and Flate second, so
                    // the data is compressed and then written as hex, high digit first. The ">"
                    // ends the hex data.
                    for (const char c : deflate(gray)) {
                        out += hex[static_cast<unsigned char>(c) >> 4];
                        out += hex[static_cast<unsigned char>(c) & 15];
                    }
                    return out + ">";
                }()),
         {}},
        {"DeviceRGB", stream(imageDict("/DeviceRGB", 8, "/Filter /FlateDecode"), deflate(rgb)), {}},
        {"DeviceCMYK", stream(imageDict("/DeviceCMYK", 8), cmyk), {}},
        {"16 bits", stream(imageDict("/DeviceGray", 16, "/Filter /FlateDecode"), deflate(wide)), {}},
        {"Decode [1 0]", stream(imageDict("/DeviceGray", 8, "/Decode [1 0]"), inverted), {}},
        {"ICCBased", stream(imageDict("[/ICCBased 6 0 R]", 8), gray), {iccGray}},
        {"Indexed", stream(imageDict("[/Indexed /DeviceRGB 255 6 0 R]", 8), gray), {stream("", palette)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run;
        const MonoImage got =
            convertedImage(dir.path(), onePage(c.image, "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q", c.extra), run);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(got == expected);
        // 120 pixels over 86.4 points and 90 over 64.8 both give 100 pixels per inch, whatever the
        // sample format of the case.
        EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
    }
}

TEST(PdfInput, ResolutionFollowsTheDrawingThroughFormsAndDpiOverrides) {
    TempDir dir;
    const std::string image = stream(imageDict("/DeviceGray", 8), grayPixels());
    // The page halves, the form doubles, then the image's own size: 100 ppi.
    const std::string form = stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Matrix [2 0 0 2 0 0] "
        "/Resources << /XObject << /Im0 4 0 R >> >>",
        "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q");
    RunResult run;
    convertedImage(dir.path(),
                   onePage(image, "q 1 0 0 1 10 10 cm q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q Q", {form}, "/Fm0 6 0 R"), run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
    // Stretched: 60 ppi across, 100 down, which the statistics show.
    writeText(dir / "in.pdf", onePage(image, "q 144 0 0 64.8 0 0 cm /Im0 Do Q"));
    // 120 pixels over 144 points are 120 x 72 / 144 = 60 per inch, while 90 pixels over 64.8
    // points stay at 100. The two axes have to be kept apart.
    run = fixture::runTool(dir.path(), {"--stats", "in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"xResolution\": 60, \"yResolution\": 100"), std::string::npos) << run.out;
    // The same stretched drawing with an explicit resolution: --dpi replaces the measured value on
    // both axes.
    run = fixture::runTool(dir.path(), {"--stats", "--dpi", "300", "in.pdf", "out.pdf"});
    EXPECT_NE(run.out.find("\"xResolution\": 300, \"yResolution\": 300"), std::string::npos) << run.out;
}

// The reference run gets 100 dpi by option, while the PDF run has to find it from the drawing.
// Equal pixels show that the clean-up works with the same scale in both.
TEST(PdfInput, TheCleanUpStageCleansEachImageAtItsSizeOnThePage) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(kWidth, kHeight);
    fixture::writeFile(dir / "picture.pgm", fixture::pnm(gray, 5));
    RunResult run =
        fixture::runTool(dir.path(), {"--clean", "--dpi", std::to_string(kDpi), "picture.pgm", "picture-expected.pbm"});
    ASSERT_EQ(run.status, 0) << run.err;
    writeText(dir / "in.pdf", onePage(stream(imageDict("/DeviceGray", 8), grayPixels())));
    run = fixture::runTool(dir.path(), {"--clean", "--stats", "in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The skew entry in the statistics is the sign that the clean-up stage took part in this run.
    EXPECT_NE(run.out.find("\"skewDegrees\": "), std::string::npos) << run.out;
    // Cleaning changes pixels but neither the page boxes nor the image's pixel size, so the
    // drawing on the page needs no adjustment.
    EXPECT_EQ(pageBoxes(dir.path(), "in.pdf"), pageBoxes(dir.path(), "out.pdf"));
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
    shell(dir.path(), "pdfimages -png out.pdf got");
    EXPECT_TRUE(fixture::readPngOutput(dir / "got-000.png").image == fixture::readPbm(dir / "picture-expected.pbm"));
}

// One page with three things that are left alone for different reasons: a 1-bit image (object 4),
// a gray image with a soft mask (object 6, its mask object 7) and an inline image in the content.
// The run still succeeds, and the reasons are checked on stderr and in the statistics.
TEST(PdfInput, ImagesThatAreNotConvertedAreKeptAndNamed) {
    TempDir dir;
    const std::string gray = grayPixels();
    // Rows of 1-bit samples are padded to whole bytes: 120 pixels take 15 bytes, so the image has
    // 1350.
    std::string bits(static_cast<std::size_t>((kWidth + 7) / 8) * kHeight, '\x55');
    const std::string oneBit = stream(imageDict("/DeviceGray", 1), bits);
    const std::string masked = stream(imageDict("/DeviceGray", 8, "/SMask 7 0 R"), gray);
    const std::string mask = stream(imageDict("/DeviceGray", 8), gray);
    // A 2 x 2 image with 8 bits per sample, whose four data bytes stand between ID and EI inside
    // the content stream. It has no object number, so its message names the page alone.
    const std::string inlineImage = "q 10 0 0 10 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x20\x30\x40 EI Q";
    const std::string content = "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q q 86.4 0 0 64.8 90 0 cm /Im1 Do Q " + inlineImage;
    writeText(dir / "in.pdf", buildPdf({
                                  "<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << "
                                  "/Im0 4 0 R /Im1 6 0 R >> >> /Contents 5 0 R >>",
                                  oneBit,
                                  stream("", content),
                                  masked,
                                  mask,
                              }));
    const RunResult run = fixture::runTool(dir.path(), {"--stats", "in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("in.pdf: page 1: image object 6 kept: has a soft mask"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("in.pdf: page 1: inline image kept: 1 inline image"), std::string::npos) << run.err;
    // A 1-bit image needs no conversion, so leaving it alone is not worth a line on stderr. The
    // statistics still record it, as the next check shows.
    EXPECT_EQ(run.err.find("object 4"), std::string::npos) << "1-bit images are kept without a warning";
    EXPECT_NE(run.out.find("{\"action\":\"kept\",\"object\":4,\"reason\":\"already 1-bit\"}"), std::string::npos);
    EXPECT_NE(run.out.find("{\"action\":\"kept\",\"object\":6,\"reason\":\"has a soft mask\"}"), std::string::npos);
    // Kept images (and the soft mask) are the same streams, byte for byte,
    // and so is the content with its inline image.
    const auto before = imageObjects(dir.path(), "in.pdf"), after = imageObjects(dir.path(), "out.pdf");
    // The inline image is missing from this count because imageObjects() skips its shorter row.
    ASSERT_EQ(before.size(), 3u);  // the two images and the soft mask
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(rawStream(dir.path(), "in.pdf", before[i]), rawStream(dir.path(), "out.pdf", after[i])) << i;
    }
    EXPECT_EQ(rawStream(dir.path(), "in.pdf", "5"),
              rawStream(dir.path(), "out.pdf", contentObject(dir.path(), "out.pdf", 1)));
}

// Pages 1 and 3 share content stream 7, but their resources map /Im0 to different image objects, 6
// and 12. Page 2 has vector drawing and text with no image. The helper checks the images, and the
// lines after it check what has to survive around them.
TEST(PdfInput, AMixedDocumentKeepsItsVectorPageInformationAndMetadata) {
    TempDir dir;
    const std::string xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta><?xpacket end=\"w\"?>";
    const std::string image = stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode"), deflate(grayPixels()));
    const std::string vector = "BT /F1 18 Tf 20 100 Td (A vector page of text) Tj ET 0 0 m 200 150 l S";
    // Each page carries /Rotate 90, so the images are converted on rotated pages.
    auto page = [](int contents, const std::string& resources) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Rotate 90 /Resources << " + resources +
               " >> /Contents " + std::to_string(contents) + " 0 R >>";
    };
    writeText(dir / "in.pdf",
              buildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", page(7, "/XObject << /Im0 6 0 R >>"),
                        page(8, "/Font << /F1 9 0 R >>"), page(7, "/XObject << /Im0 12 0 R >>"), image,
                        stream("", "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q"), stream("", vector),
                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                        stream("/Type /Metadata /Subtype /XML", xmp),
                        "<< /Title (Scans of the week) /Author (A. N.) >>", image},
                       "/Info 11 0 R"));
    const RunResult run = fixture::runTool(dir.path(), {"in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectConvertedCopy(dir.path(), "in.pdf", "out.pdf", kDpi);
    EXPECT_NE(shell(dir.path(), "pdftotext -f 2 -l 2 out.pdf -").find("A vector page of text"), std::string::npos);
    // The vector page's content has to be the same bytes as in the input, not just give the same
    // text.
    EXPECT_EQ(rawStream(dir.path(), "out.pdf", contentObject(dir.path(), "out.pdf", 2)), vector);
    // pdfinfo ends its dump with a newline, which is not part of the stored metadata.
    EXPECT_EQ(shell(dir.path(), "pdfinfo -meta out.pdf"), xmp + "\n");
    EXPECT_EQ(shell(dir.path(), "pdfinfo in.pdf | grep -E '^(Title|Author):'"),
              shell(dir.path(), "pdfinfo out.pdf | grep -E '^(Title|Author):'"));
    EXPECT_NE(shell(dir.path(), "pdfinfo out.pdf").find("Scans of the week"), std::string::npos);
}

// Each damaged or locked file must end with status 1, a message that names the cause, no output
// and no temporary file. The two documents after the loop show the limit of this: damage that can
// be repaired in full, and encryption that needs no password for reading, are converted.
TEST(PdfInput, DamagedOrLockedDocumentsAreRefusedWithNothingPublished) {
    TempDir dir;
    drawPages(dir.path(), 3, 200, 260, 100);
    shell(dir.path(), "img2pdf page-0.jpg page-1.jpg page-2.png -o scan.pdf");
    const Bytes scan = fixture::readFile(dir / "scan.pdf");
    // Keeping the first 60 percent removes the cross-reference table and the trailer, which stand
    // at the end, along with some of the objects.
    fixture::writeFile(dir / "cut.pdf", Bytes(scan.begin(), scan.begin() + scan.size() * 6 / 10));
    shell(dir.path(), "qpdf --encrypt secret owner 256 -- scan.pdf locked.pdf");
    const std::string gray = grayPixels();
    const std::string flate = deflate(gray);
    // Half of the compressed bytes still begin as a valid stream, so the shortage shows up during
    // decoding and not at the start.
    writeText(dir / "short-flate.pdf",
              onePage(stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode"), flate.substr(0, flate.size() / 2))));
    // Seven samples are missing from the uncompressed data: 10800 - 7 = 10793, the number in the
    // expected message. The stream's own /Length is right, so the dictionary and the image size
    // are what disagree.
    writeText(dir / "short-raw.pdf", onePage(stream(imageDict("/DeviceGray", 8), gray.substr(0, gray.size() - 7))));
    std::string lost = onePage(stream(imageDict("/DeviceGray", 8), gray));
    // The new reference has the same 15 characters as the old one, so the offsets in the
    // cross-reference table stay right. The document has five objects, which makes object 9 a
    // reference to nothing while the rest of the file is intact.
    lost.replace(lost.find("/Contents 5 0 R"), 15, "/Contents 9 0 R");
    writeText(dir / "lost-contents.pdf", lost);
    std::string lostImage = onePage(stream(imageDict("/DeviceGray", 8), gray));
    // Again a replacement of equal length, ten characters, pointing /Im0 at an object that does
    // not exist.
    lostImage.replace(lostImage.find("/Im0 4 0 R"), 10, "/Im0 9 0 R");
    writeText(dir / "lost-image.pdf", lostImage);
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"cut.pdf", "damaged PDF"},
        {"lost-contents.pdf", "lost-contents.pdf: damaged PDF: page 1's content is lost"},
        {"lost-image.pdf", "lost-image.pdf: damaged PDF: page 1's object /Im0 is lost"},
        {"locked.pdf", "locked.pdf: encrypted: needs a password"},
        {"short-flate.pdf", "image object 4: the image data ends early"},
        {"short-raw.pdf", "image object 4: the image data ends early (10793 of 10800 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult run = fixture::runTool(dir.path(), {c.file, "out.pdf"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.pdf"));
        // The output is expected to appear under its final name at the end or not at all, so no
        // file with the tool's temporary name may be left in the folder.
        for (const auto& name : dir.list()) EXPECT_EQ(name.find(".gray2mono"), std::string::npos) << name;
    }
    // A cross-reference table that points wrong: qpdf rebuilds it with
    // every page and image, so the file converts, and what qpdf said is said.
    std::string broken(scan.begin(), scan.end());
    const std::size_t startxref = broken.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // Everything up to the last "startxref" is kept, and the offset after it is set to 17, where
    // no table begins.
    broken = broken.substr(0, startxref) + "startxref\n17\n%%EOF\n";
    writeText(dir / "repairable.pdf", broken);
    RunResult repaired = fixture::runTool(dir.path(), {"repairable.pdf", "out.pdf"});
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_NE(repaired.err.find("repairable.pdf: qpdf: "), std::string::npos) << repaired.err;
    // A repair that lost pages would also end with status 0, so the images are counted.
    EXPECT_EQ(imageList(dir.path(), "out.pdf").size(), 3u);
    fs::remove(dir / "out.pdf");

    // An owner password alone: converted, and still encrypted.
    shell(dir.path(), "qpdf --encrypt '' owner 256 -- scan.pdf owner.pdf");
    const RunResult run = fixture::runTool(dir.path(), {"owner.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Revision 6 is what qpdf shows for 256-bit encryption, so finding it in the output means that
    // the conversion did not drop the protection.
    EXPECT_NE(shell(dir.path(), "qpdf --show-encryption out.pdf").find("R = 6"), std::string::npos);
    EXPECT_EQ(imageList(dir.path(), "out.pdf").size(), 3u);
}

}  // namespace

namespace {

// ---- PDF pages into other outputs, and PDFs among other inputs ----

TEST(PdfInput, PdfPagesBecomeTiffPagesOrFilesOfTheirOwn) {
    // A PDF page that goes into another format has to equal the tool's result on the picture it
    // was made from. The files alone-0.pbm and alone-1.pbm are those results, one from the PNG
    // page and one from the JPEG page.
    TempDir dir;
    drawPages(dir.path(), 2, 200, 260, 100);
    shell(dir.path(), "img2pdf page-0.png page-1.jpg -o scan.pdf");
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(
            fixture::runTool(dir.path(), {"page-" + n + (i == 0 ? ".png" : ".jpg"), "alone-" + n + ".pbm"}).status, 0);
    }
    RunResult run = fixture::runTool(dir.path(), {"scan.pdf", "scan.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto pages = fixture::readTiffOutput(dir / "scan.tif");
    ASSERT_EQ(pages.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(pages[i].image == fixture::readPbm(dir / ("alone-" + std::to_string(i) + ".pbm"))) << i;
        // The resolution in the TIFF comes from the image's size on the PDF page, where img2pdf
        // laid it out from the 100 dpi in the picture file.
        EXPECT_EQ(pages[i].xResolution, 100);
    }
    run = fixture::runTool(dir.path(), {"-o", "out", "--name", "{name}-{page}", "-f", "png", "scan.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    // {page} counts from 1, so scan-2.png belongs to alone-1.pbm, whose number counts from 0.
    EXPECT_TRUE(fixture::readPngOutput(dir / "out" / "scan-2.png").image == fixture::readPbm(dir / "alone-1.pbm"));

    // A page with no raster image is that page's error, and nothing is published.
    const std::string image = stream(imageDict("/DeviceGray", 8), grayPixels());
    // Page 1 draws an image and page 2 has a line and no image. One TIFF holds both pages, so the
    // failure of page 2 means that the file is not written at all.
    writeText(dir / "mixed.pdf",
              buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im0 4 0 R "
                        ">> >> /Contents 5 0 R >>",
                        image, stream("", "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q"),
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents 7 0 R >>",
                        stream("", "0 0 m 100 100 l S")}));
    run = fixture::runTool(dir.path(), {"mixed.pdf", "mixed.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("mixed.pdf: page 2: the page holds no gray or colour raster image"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "mixed.tif"));
    // Page files are published as they are done, and taken back when a
    // later page fails: the image page twice, then the vector page.
    writeText(dir / "late.pdf",
              buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 8 0 R 6 0 R] /Count 3 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im0 4 0 R "
                        ">> >> /Contents 5 0 R >>",
                        image, stream("", "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q"),
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents 7 0 R >>",
                        stream("", "0 0 m 100 100 l S"),
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im0 4 0 R "
                        ">> >> /Contents 5 0 R >>"}));
    // With one job the pages are worked on in turn, so the files of pages 1 and 2 exist by the
    // time page 3 fails, and taking them back is really put to the test.
    run = fixture::runTool(dir.path(), {"-j", "1", "-o", "late", "--name", "{name}-{page}", "-f", "png", "late.pdf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("late.pdf: page 3: the page holds no gray or colour raster image"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "late")) << "page files left behind";
}

// A PDF between two picture files: its page is copied with text layer and boxes, while the
// pictures become new pages. The page from the PDF is page 2 of the book and is compared with page
// 1 of ocr.pdf.
TEST(PdfInput, PdfsAndImagesGoIntoOnePdfWithTheirTextLayers) {
    TempDir dir;
    drawPages(dir.path(), 2, 200, 260, 100);
    shell(dir.path(), "tesseract page-1.png ocr pdf >/dev/null 2>&1");
    const RunResult run = fixture::runTool(dir.path(), {"page-0.png", "ocr.pdf", "page-0.jpg", "book.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(shell(dir.path(), "qpdf --check book.pdf").find("No syntax or stream encoding errors"),
              std::string::npos);
    const auto images = imageList(dir.path(), "book.pdf");
    ASSERT_EQ(images.size(), 3u);
    for (const auto& image : images) EXPECT_NE(image.find("gray 1 ccitt 100 100"), std::string::npos) << image;
    EXPECT_EQ(shell(dir.path(), "pdftotext -f 2 -l 2 book.pdf -"), shell(dir.path(), "pdftotext ocr.pdf -"));
    // Returns the text from "MediaBox:" to the end of the line, without the page number in front
    // of it, so that boxes of pages with different numbers can be compared. It gives an empty
    // string when there is no such line.
    auto mediaBox = [&](const std::string& pdf, int page) {
        const std::string n = std::to_string(page);
        const std::string info = shell(dir.path(), "pdfinfo -box -f " + n + " -l " + n + " " + pdf);
        const std::size_t at = info.find("MediaBox:");
        return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
    };
    EXPECT_EQ(mediaBox("book.pdf", 2), mediaBox("ocr.pdf", 1));
    // Two empty results would have passed the comparison above, so one side is checked to hold a
    // box.
    EXPECT_FALSE(mediaBox("ocr.pdf", 1).empty());
    shell(dir.path(), "pdfimages -png -f 2 -l 2 book.pdf second");
    ASSERT_EQ(fixture::runTool(dir.path(), {"page-1.png", "second.pbm"}).status, 0);
    EXPECT_TRUE(fixture::readPngOutput(dir / "second-000.png").image == fixture::readPbm(dir / "second.pbm"));
}

}  // namespace

namespace {

// ---- every page of one output on the run's threads ----

// The whole file's bytes for -j 1 and -j 8.
void expectSameBytesForAnyJobs(const fs::path& folder, std::vector<std::string> args, const std::string& output) {
    args.push_back(output);
    // The job count is placed in front so that it sits at a known index: args[1] is changed to "8"
    // for the second run. Both runs write the same output name, so the first result is read into
    // memory before the second replaces it.
    args.insert(args.begin(), {"-j", "1"});
    RunResult run = fixture::runTool(folder, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes one = fixture::readFile(folder / output);
    args[1] = "8";
    run = fixture::runTool(folder, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(one == fixture::readFile(folder / output)) << output;
}

TEST(PagesInParallel, EveryJobCountGivesTheSameBytes) {
    // A new PDF records its creation time in whole seconds, and two runs could fall into different
    // ones. The variable, which the tool inherits from this process, fixes that time.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    TempDir dir;
    std::vector<std::string> images;
    for (int i = 0; i < 48; ++i) {
        // Pages of different sizes, so that they finish out of order.
        const Samples gray = fixture::grayPicture(40 + (i * 37) % 160, 30 + (i * 53) % 120);
        const std::string name = "image-" + std::to_string(i) + ".pgm";
        fixture::writeFile(dir / name, fixture::pnm(gray, 5));
        images.push_back(name);
    }
    expectSameBytesForAnyJobs(dir.path(), images, "book.pdf");
    EXPECT_EQ(imageList(dir.path(), "book.pdf").size(), 48u);

    drawPages(dir.path(), 1, 120, 160, 50);
    std::string list;
    // 120 small pages, lossless and JPEG in turn, so that pages of unequal decoding cost stand
    // next to each other.
    for (int i = 0; i < 120; ++i) list += i % 2 == 0 ? " page-0.png" : " page-0.jpg";
    shell(dir.path(), "img2pdf" + list + " -o scan.pdf");
    expectSameBytesForAnyJobs(dir.path(), {"scan.pdf"}, "small.pdf");
    EXPECT_EQ(imageList(dir.path(), "small.pdf").size(), 120u);
    // The same input written as one TIFF, where the pages also have to be appended in document
    // order whatever order they finish in.
    expectSameBytesForAnyJobs(dir.path(), {"scan.pdf"}, "small.tif");
    // Later tests in this process would otherwise inherit the fixed time. A failed ASSERT in the
    // helper returns from the helper alone, so this line is still reached.
    unsetenv("SOURCE_DATE_EPOCH");
}

// 1100 output files under a limit of 256 open descriptors: the run fails if files stay open until
// the end.
TEST(PagesInParallel, ALongSplitHoldsOnePageFileOpenAtATime) {
    TempDir dir;
    std::vector<fixture::TiffPage> pages;
    for (int i = 0; i < 1100; ++i) {
        Samples gray = fixture::grayPicture(8, 8);
        // The first sample is set to the page number modulo 256, so neighbouring pages are not the
        // same picture.
        gray.values[0] = static_cast<std::uint16_t>(i % 256);
        pages.push_back(fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8));
    }
    fixture::writeFile(dir / "long.tif", fixture::tiff(pages));
    // The limit is set in the shell that then starts the tool, so it applies to this run and not
    // to the test program.
    const RunResult run = fixture::runCaptured(
        dir.path(), "ulimit -n 256 && " + q(GRAY2MONO_PATH) + " -q --dpi 300 -o out --name '{name}-{page}' long.tif");
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1100u);
}

// ---- the run's other promises for PDF input ----

// --pages converts the listed pages of a PDF into new outputs, each with
// the whole run's bytes and the document's page number; a PDF whose pages
// would be copied into a PDF is refused. --page-count reads the page tree.
TEST(PdfInput, PagesOfAPdfAndItsPageCount) {
    // The whole document is converted first, as single files and as one TIFF, and the selections
    // are compared with those results. A selected page must not depend on the pages that were left
    // out.
    TempDir dir;
    drawPages(dir.path(), 3, 200, 260, 100);
    shell(dir.path(), "img2pdf page-0.png page-1.jpg page-2.png -o scan.pdf");
    ASSERT_EQ(fixture::runTool(dir.path(), {"scan.pdf", "all-{page}.pbm"}).status, 0);
    ASSERT_EQ(fixture::runTool(dir.path(), {"scan.pdf", "all.tif"}).status, 0);
    // The names sel-{page} have no extension to tell the format from, hence -f pbm.
    RunResult run = fixture::runTool(dir.path(), {"--pages", "2-3", "--stats", "-f", "pbm", "scan.pdf", "sel-{page}"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixture::readFile(dir / "sel-2") == fixture::readFile(dir / "all-2.pbm"));
    EXPECT_TRUE(fixture::readFile(dir / "sel-3") == fixture::readFile(dir / "all-3.pbm"));
    EXPECT_FALSE(fs::exists(dir / "sel-1"));
    // One record is printed for each converted page, and its number is the page's place in the
    // document, so a selection of pages 2 and 3 starts at 2.
    const auto records = lines(run.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("\"page\": 2,"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"page\": 3,"), std::string::npos) << records[1];
    // One page to standard output as the tool's TIFF of it, resolution included.
    run = fixture::runCaptured(dir.path(), q(GRAY2MONO_PATH) + " -q --pages 2 -f tiff scan.pdf - > two.tif");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto whole = fixture::readTiffOutput(dir / "all.tif");
    const auto two = fixture::readTiffOutput(dir / "two.tif");
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(two.size(), 1u);
    // Page 2 of the document is index 1 in the full TIFF and the single page of the selection.
    EXPECT_TRUE(two[0].image == whole[1].image);
    EXPECT_EQ(two[0].xResolution, 100);
    // Into one PDF per page: new pages, numbered as the document numbers them.
    run = fixture::runTool(dir.path(), {"--pages", "3", "scan.pdf", "new-{page}.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(shell(dir.path(), "qpdf --show-npages new-3.pdf"), "1\n");

    // Three forms of the same request: the PDF alone, the PDF among pictures, and a folder of PDF
    // outputs. The refusal comes with status 2 and begins with the name of the PDF, also when
    // other inputs stand before it.
    const std::string refused = "--pages does not apply to a PDF converted into a PDF";
    const auto before = dir.list();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--pages", "1", "scan.pdf", "out.pdf"},
                                               {"--pages", "1", "page-0.png", "scan.pdf", "book.pdf"},
                                               {"--pages", "1", "-f", "pdf", "-o", "out", "scan.pdf"}}) {
        run = fixture::runTool(dir.path(), args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind("gray2mono: scan.pdf: " + refused, 0), 0u) << run.err;
    }
    // Read from a pipe, it is found a PDF only when its turn comes.
    run = fixture::runCaptured(dir.path(), q(GRAY2MONO_PATH) + " --pages 1 -f pdf - out.pdf < scan.pdf");
    // The status is 1 here and not 2, since the refusal comes while the input is being read and
    // not when the arguments are checked.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("gray2mono: -: " + refused, 0), 0u) << run.err;
    // The listing was taken before the four refused runs, so this also covers the folder that "-o
    // out" would have created.
    EXPECT_EQ(dir.list(), before);

    run = fixture::runTool(dir.path(), {"--pages", "4", "scan.pdf", "four.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "gray2mono: scan.pdf: --pages names page 4, beyond the 3 pages of the file\n");

    // Only the selected pages' drawings are read: a page that draws a lost
    // object fails the whole document, not a page beside it, and not the
    // page count, which reads the page tree alone.
    const std::string image = stream(imageDict("/DeviceGray", 8), grayPixels());
    // The document has six objects. Page 2 draws object 9, which does not exist, while page 1 is
    // complete.
    writeText(dir / "lost.pdf",
              buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im0 4 0 R "
                        ">> >> /Contents 5 0 R >>",
                        image, stream("", "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q"),
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im0 9 0 R "
                        ">> >> /Contents 5 0 R >>"}));
    run = fixture::runTool(dir.path(), {"lost.pdf", "lost.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("lost.pdf: damaged PDF: page 2's object"), std::string::npos) << run.err;
    // The same file and output as the failed run above; with page 2 left out, the lost object is
    // not looked at and the run succeeds.
    run = fixture::runTool(dir.path(), {"--pages", "1", "lost.pdf", "lost.tif"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixture::readTiffOutput(dir / "lost.tif").size(), 1u);

    writeText(dir / "damaged.pdf", "%PDF-1.4\nnothing more\n");
    // The "-" in the list is scan.pdf again, read from standard input. One file of the five is
    // damaged: the status becomes 1, but the other four are still counted.
    run = fixture::runCaptured(
        dir.path(), q(GRAY2MONO_PATH) + " --page-count scan.pdf damaged.pdf - lost.pdf page-0.png < scan.pdf");
    EXPECT_EQ(run.status, 1);
    // Lines follow the order of the arguments. The damaged file has no line here and one on
    // stderr.
    EXPECT_EQ(run.out,
              "{\"file\": \"scan.pdf\", \"pages\": 3}\n{\"file\": \"-\", \"pages\": 3}\n"
              "{\"file\": \"lost.pdf\", \"pages\": 2}\n{\"file\": \"page-0.png\", \"pages\": 1}\n");
    ASSERT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("gray2mono: damaged.pdf: ", 0), 0u) << run.err;
}

TEST(PdfInput, StatisticsSkippingAndStandardInput) {
    TempDir dir;
    drawPages(dir.path(), 1, 120, 160, 50);
    shell(dir.path(), "img2pdf page-0.png page-0.jpg -o scan.pdf");
    RunResult run = fixture::runTool(dir.path(), {"--stats", "scan.pdf", "small.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto records = lines(run.out);
    ASSERT_EQ(records.size(), 2u);
    for (int page = 1; page <= 2; ++page) {
        // For a PDF converted into a PDF a record describes one page and lists its images, unlike
        // the per-page fields of the other outputs. The key order is part of the check, since the
        // beginning and the end of the line are compared as text.
        const std::string& record = records[static_cast<std::size_t>(page - 1)];
        EXPECT_EQ(record.rfind("{\"file\":\"scan.pdf\",\"images\":[{\"action\":\"converted\",\"object\":", 0), 0u)
            << record;
        EXPECT_NE(record.find("\"page\":" + std::to_string(page) + "}"), std::string::npos) << record;
    }
    // Skipping an output that exists counts as success, and stderr names the file that was
    // skipped.
    run = fixture::runTool(dir.path(), {"--skip-existing", "scan.pdf", "small.pdf"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("small.pdf"), std::string::npos) << run.err;
    const Bytes first = fixture::readFile(dir / "small.pdf");
    run = fixture::runCaptured(dir.path(), q(GRAY2MONO_PATH) + " -f pdf - - < scan.pdf > piped.pdf");
    ASSERT_EQ(run.status, 0) << run.err;
    // Reading from a pipe and writing to one gives the same bytes as the named files did, so
    // neither the names nor the way of reading leaves a trace in the document.
    EXPECT_TRUE(fixture::readFile(dir / "piped.pdf") == first);
}

}  // namespace

namespace {

TEST(PdfInput, ASignalEndsTheRunWithNothingPublished) {
    TempDir dir;
    // Two 8000 x 8000 pages that take the region stage seconds.
    const int side = 8000;
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(side) * side);
    // Two of each five pixels along a row are black and the others alternate between 200 and 250,
    // shifted from row to row. In row 0 this begins 0, 0, 200, 250, 200, so there are no large
    // even areas.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) pixels += static_cast<char>((x + 2 * y) % 5 < 2 ? 0 : ((x ^ y) & 1) ? 250 : 200);
    // One page is 64 million samples, hence the fastest compression level here.
    const std::string data = deflate(pixels, 1);
    const std::string image = stream(
        "/Type /XObject /Subtype /Image /Width 8000 /Height 8000 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /FlateDecode",
        data);
    auto page = [](int image, int contents) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 480 480] /Resources << /XObject << /Im0 " +
               std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>";
    };
    writeText(dir / "slow.pdf",
              buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                        page(5, 7), page(6, 7), image, image, stream("", "q 480 0 0 480 0 0 cm /Im0 Do Q")}));
    // The tool runs in the background so that the shell can signal it after half a second. The
    // final echo succeeds whatever happened, so the tool's own status is read from the text: 143
    // is 128 plus 15, the number of SIGTERM. The pages must take longer than that half second for
    // the test to say anything.
    const RunResult run = fixture::runCaptured(dir.path(), q(GRAY2MONO_PATH) +
                                                               " -j 2 slow.pdf out.pdf & pid=$!; sleep 0.5; "
                                                               "kill -TERM $pid; wait $pid; echo status $?");
    EXPECT_NE(run.out.find("status 143"), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    // Besides the output itself, the temporary file that was being written has to be gone after
    // the signal.
    for (const auto& name : dir.list()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace

namespace {

// The fuzz target's seeds, files of the producers, each convert cleanly.
TEST(PdfInput, TheFuzzSeedsConvert) {
    TempDir dir;
    // The seeds live in the source tree and are found from the test data folder, three levels up.
    const fs::path seeds = fs::path(TMW_TOOL_TEST_DATA_DIR) / ".." / ".." / ".." / "fuzz" / "corpus" / "pdf";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        const RunResult run = fixture::runTool(dir.path(), {entry.path().string(), "out.pdf"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(shell(dir.path(), "qpdf --check out.pdf").find("No syntax or stream encoding errors"),
                  std::string::npos);
        for (const auto& image : imageList(dir.path(), "out.pdf"))
            EXPECT_NE(image.find(" 1 ccitt "), std::string::npos) << image;
        ++count;
    }
    // An empty folder would let the loop pass without converting anything; a missing one makes the
    // iterator throw.
    EXPECT_GE(count, 5);
}

}  // namespace

namespace {

// Image data that inflates to far more than the image holds costs time,
// not memory: 200 MB of zeros behind a 120 x 90 image.
TEST(PdfInput, AnImageStreamInflatingBeyondItsSizeStaysSmall) {
    TempDir dir;
    std::string zeros;
    {
        // The deflate() helper needs its whole input as one string, so zlib is driven directly
        // here and the same block of 1 MiB is fed in 200 times. The test program then holds just
        // the compressed result.
        z_stream z{};
        deflateInit(&z, 9);
        const std::string block(1 << 20, '\0');
        std::string out(1 << 16, '\0');
        for (int i = 0; i < 200; ++i) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
            z.avail_in = static_cast<uInt>(block.size());
            // A full output buffer means that zlib may have more to give, so it is called again
            // until it leaves room in the buffer. By then the input block is used up as well.
            do {
                z.next_out = reinterpret_cast<Bytef*>(&out[0]);
                z.avail_out = static_cast<uInt>(out.size());
                // This is zlib's function and not the helper of the same name: it is found through
                // the type of &z, which the helper cannot take. The last block is passed with
                // Z_FINISH, which writes the end of the stream and its checksum.
                deflate(&z, i + 1 == 200 ? Z_FINISH : Z_NO_FLUSH);
                zeros.append(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    writeText(dir / "bomb.pdf", onePage(stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode"), zeros)));
    // GNU time prints the largest resident size of the tool in kilobytes to stderr, after whatever
    // the tool itself wrote there.
    const RunResult run =
        fixture::runCaptured(dir.path(), "/usr/bin/time -f 'peak %M' " + q(GRAY2MONO_PATH) + " bomb.pdf out.pdf");
    // More data than the image needs is not an error, in contrast to too little: the first 10800
    // bytes make the picture.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
#ifndef TMW_SANITIZED_BUILD
    const std::size_t at = run.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << run.err;
    // The limit is 64 MB, well under the 200 MB of inflated data, so holding the decoded stream in
    // memory would exceed it. Builds with sanitizers are left out because their own bookkeeping
    // raises the figure.
    EXPECT_LT(std::stol(run.err.substr(at + 5)), 64 * 1024) << "KB at the peak";
#endif
}

}  // namespace

namespace {

// libqpdf (and OpenJPEG) come in only with a PDF, as input or output.
TEST(PdfInput, OnlyRunsTouchingAPdfLoadThePdfLibraries) {
    TempDir dir;
    drawPages(dir.path(), 1, 60, 40, 50);
    shell(dir.path(), "img2pdf page-0.png -o scan.pdf");
    auto loads = [&](const std::string& args) {
        // With this variable the dynamic loader writes the name of each library it opens to
        // stderr, so the search below sees libraries loaded at start and those loaded later on
        // demand.
        const RunResult run = fixture::runCaptured(dir.path(), "LD_DEBUG=files " + q(GRAY2MONO_PATH) + " " + args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.err.find("libqpdf") != std::string::npos;
    };
    // Both directions are checked: without a PDF the library must stay out, and the two calls
    // below show that its name does appear in the log when a PDF is read.
    EXPECT_FALSE(loads("page-0.png page.tif"));
    EXPECT_TRUE(loads("scan.pdf page.tif"));
    EXPECT_TRUE(loads("scan.pdf small.pdf"));
}

}  // namespace

// ---- 1-bit images re-encoded as JBIG2 ----

namespace {

// Page 1 of `pdf` as poppler and MuPDF draw it at `dpi`, in gray.
std::string renderings(const fs::path& folder, const std::string& pdf, int dpi) {
    const std::string r = std::to_string(dpi);
    // Old drawings are deleted first, so that a renderer that fails cannot leave the previous
    // document's picture to be compared.
    fs::remove(folder / "drawn.pgm");
    fs::remove(folder / "drawn-mu.pgm");
    // -singlefile draws the first page and leaves the page number out of the name, so the file is
    // drawn.pgm.
    shell(folder, "pdftoppm -r " + r + " -gray -singlefile " + q(pdf) + " drawn");
    shell(folder, "mutool draw -q -r " + r + " -c gray -o drawn-mu.pgm " + q(pdf) + " 1 2>/dev/null");
    const Bytes poppler = fixture::readFile(folder / "drawn.pgm");
    const Bytes mupdf = fixture::readFile(folder / "drawn-mu.pgm");
    // The two pictures are joined into one string. Equal strings mean that both renderers draw the
    // same before and after; the two are not compared with each other.
    return std::string(poppler.begin(), poppler.end()) + std::string(mupdf.begin(), mupdf.end());
}

// The one image of `pdf` as `pdfimages -png` gives it.
MonoImage extractedImage(const fs::path& folder, const std::string& pdf) {
    shell(folder, "pdfimages -png " + q(pdf) + " extracted");
    const fixture::PngOutput png = fixture::readPngOutput(folder / "extracted-000.png");
    fs::remove(folder / "extracted-000.png");
    return png.image;
}

// The PDF version in the header.
std::string pdfVersion(const fs::path& path) {
    // The file begins with "%PDF-", so the bytes at 5 to 7 are the version, such as "1.4".
    const Bytes bytes = fixture::readFile(path);
    return std::string(bytes.begin() + 5, bytes.begin() + 8);
}

}  // namespace

// A G4 PDF made by the tool is turned into JBIG2. The pixels are compared twice, as extracted
// image data and as two renderers paint them, since a swapped meaning of black and white could
// show in one and not in the other.
TEST(PdfJbig2Input, TheToolsOwnG4PdfComesBackSmallerWithTheSameBits) {
    TempDir dir;
    fixture::writeFile(dir / "page.pgm", fixture::pnm(fixture::grayPicture(1240, 1754), 5));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"-f", "pdf", "--dpi", "150", "page.pgm", "g4.pdf"}), 0);
    ASSERT_EQ(imageList(dir.path(), "g4.pdf").at(0), "1 1240x1754 gray 1 ccitt 150 150");
    const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "g4.pdf", "small.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("{\"action\":\"re-encoded\",\"from\":\"/CCITTFaxDecode\",\"object\":"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"reason\":\"already 1-bit\"}"), std::string::npos) << run.out;
    EXPECT_EQ(imageList(dir.path(), "small.pdf").at(0), "1 1240x1754 gray 1 jbig2 150 150");
    EXPECT_TRUE(extractedImage(dir.path(), "g4.pdf") == extractedImage(dir.path(), "small.pdf"));
    EXPECT_EQ(renderings(dir.path(), "g4.pdf", 150), renderings(dir.path(), "small.pdf", 150));
    EXPECT_NE(shell(dir.path(), "qpdf --check small.pdf").find("No syntax or stream encoding errors"),
              std::string::npos);
    // /JBIG2Decode belongs to PDF 1.4, while a G4 document of the tool's own stays at 1.3, so the
    // version in the header has to rise with the new images.
    EXPECT_EQ(pdfVersion(dir / "small.pdf"), "1.4");
    const auto g4 = fs::file_size(dir / "g4.pdf"), jbig2 = fs::file_size(dir / "small.pdf");
    EXPECT_LT(jbig2, g4);
    // Without --compression jbig2 the CCITT image is kept, byte for byte.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"g4.pdf", "again.pdf"}), 0);
    EXPECT_EQ(rawStream(dir.path(), "g4.pdf", imageObjects(dir.path(), "g4.pdf").at(0)),
              rawStream(dir.path(), "again.pdf", imageObjects(dir.path(), "again.pdf").at(0)));
}

// A width of 601 is 75 bytes and one bit, which leaves seven bits of padding in each row. They
// must neither turn up as pixels nor disturb the next row.
TEST(PdfJbig2Input, AnImg2pdfOneBitPngIsReencodedExactly) {
    TempDir dir;
    fixture::writeFile(dir / "page.pgm", fixture::pnm(fixture::grayPicture(601, 403), 5));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--dpi", "200", "page.pgm", "page.png"}), 0);
    shell(dir.path(), "img2pdf page.png -o flate.pdf");
    const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "flate.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"action\":\"re-encoded\""), std::string::npos) << run.out;
    EXPECT_EQ(words(imageList(dir.path(), "out.pdf").at(0)).at(4), "jbig2");
    // The reference is the PNG that went into the PDF, so the whole way through img2pdf and the
    // JBIG2 coding has to be lossless.
    EXPECT_TRUE(extractedImage(dir.path(), "out.pdf") == fixture::readPngOutput(dir / "page.png").image);
    EXPECT_EQ(renderings(dir.path(), "flate.pdf", 200), renderings(dir.path(), "out.pdf", 200));
}

TEST(PdfJbig2Input, EveryFormOfOneBitImagePaintsTheSamePixels) {
    TempDir dir;
    // A 121 x 90 pattern (a width that leaves 7 bits of padding), drawn at
    // 100 pixels per inch; its G4 coding taken from the tool's own PDF.
    constexpr int w = 121, h = 90;
    fixture::Samples pattern;
    pattern.width = w;
    pattern.height = h;
    std::string packed;  // 1 = black, as PBM
    for (int y = 0; y < h; ++y) {
        // A sample is black where (x / 3) x (y / 5) + x leaves a remainder under 3 when divided by
        // 7. Row 0 starts with three black and four white pixels, and lower rows shift and break
        // this up, which gives the CCITT coders runs of many lengths.
        for (int x = 0; x < w; ++x) pattern.values.push_back(((x / 3) * (y / 5) + x) % 7 < 3 ? 1 : 0);
    }
    const Bytes pbm = fixture::pnm(pattern, 4);
    // The samples are the last 16 x 90 = 1440 bytes of the PBM; what stands before them is its
    // text header. They are taken from the end so that the header's length does not matter.
    packed.assign(pbm.end() - static_cast<std::ptrdiff_t>((w + 7) / 8 * h), pbm.end());
    std::string samples;  // 0 = black, as DeviceGray
    // PBM has 1 for black and /DeviceGray has 0, so each byte is inverted, padding bits included.
    for (const char c : packed) samples += static_cast<char>(~static_cast<unsigned char>(c));
    fixture::writeFile(dir / "pattern.pbm", pbm);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--dpi", "100", "pattern.pbm", "g4.pdf"}), 0);
    const std::string g4 = rawStream(dir.path(), "g4.pdf", imageObjects(dir.path(), "g4.pdf").at(0));
    const std::string parms = "<< /K -1 /Columns 121 /Rows 90 >>";
    // G3 codings by libtiff, as the one strip of a TIFF each.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--dpi", "100", "pattern.pbm", "pattern.tif"}), 0);
    const auto g3 = [&](const std::string& how) {
        // -r 90 puts the 90 rows into a single strip, so strip 0 is the complete coded image and
        // can be used as one PDF stream.
        shell(dir.path(), "tiffcp -c " + how + " -r 90 pattern.tif g3.tif");
        TIFF* tiff = TIFFOpen((dir / "g3.tif").c_str(), "r");
        EXPECT_NE(tiff, nullptr);
        if (tiff == nullptr) return std::string();
        // The strip is read raw, without decoding, because the coded bytes themselves are what the
        // PDF embeds.
        std::string data(static_cast<std::size_t>(TIFFRawStripSize(tiff, 0)), '\0');
        TIFFReadRawStrip(tiff, 0, &data[0], static_cast<tmsize_t>(data.size()));
        TIFFClose(tiff);
        return data;
    };
    // /BlackIs1 true makes the decoder give 1 for black. Used with /Decode [1 0], which turns that
    // round, the same G4 data paints the same picture.
    std::string blackIs1Parms = "<< /K -1 /Columns 121 /BlackIs1 true >>";
    std::string runLength;  // literal runs of at most 128 bytes
    for (std::size_t at = 0; at < samples.size(); at += 128) {
        const std::string run = samples.substr(at, 128);
        // A run of literal bytes starts with its length less one. The 1440 bytes give eleven runs
        // of 128 with length byte 127 and one of 32 with length byte 31; the byte 0x80 after the
        // loop ends the data.
        runLength += static_cast<char>(run.size() - 1) + run;
    }
    runLength += '\x80';
    const auto dict = [&](const std::string& more) {
        return "/Type /XObject /Subtype /Image /Width 121 /Height 90 " + more;
    };
    struct Case {
        const char* name;
        std::string image;
        std::string drawing;
    };
    const std::string gray1 = "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode ";
    // 121 x 72 / 100 = 87.12 points across and 90 x 72 / 100 = 64.8 down, which makes the
    // rendering at 100 dpi in the loop below one pixel per sample.
    const std::string draw = "q 87.12 0 0 64.8 0 0 cm /Im0 Do Q";
    // A mask has no colour of its own and is painted with the current fill colour, here blue. Its
    // samples of 0 are the ones painted, so the same inverted samples serve as for /DeviceGray.
    const std::string maskDraw = "q 0 0 1 rg 87.12 0 0 64.8 0 0 cm /Im0 Do Q";
    const std::vector<Case> cases = {
        {"G4",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms " + parms), g4),
         draw},
        {"G4 BlackIs1 with /Decode [1 0]",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /CCITTFaxDecode "
                     "/DecodeParms " +
                     blackIs1Parms),
                g4),
         draw},
        {"G4 behind Flate",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter [/FlateDecode /CCITTFaxDecode] "
                     "/DecodeParms [null " +
                     parms + "]"),
                deflate(g4)),
         draw},
        {"G3 1-D", stream(dict(gray1 + "/DecodeParms << /K 0 /Columns 121 /EndOfLine true >>"), g3("g3:1d")), draw},
        {"G3 2-D", stream(dict(gray1 + "/DecodeParms << /K 4 /Columns 121 /EndOfLine true >>"), g3("g3:2d")), draw},
        {"G3 byte-aligned",
         stream(dict(gray1 + "/DecodeParms << /K 0 /Columns 121 /EndOfLine true /EncodedByteAlign true >>"),
                g3("g3:1d:fill")),
         draw},
        {"G4 image mask", stream(dict("/ImageMask true /Filter /CCITTFaxDecode /DecodeParms " + parms), g4), maskDraw},
        {"uncompressed", stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1"), samples), draw},
        {"Flate /Decode [1 0]",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode"),
                deflate(packed)),
         draw},
        {"RunLength",
         stream(dict("/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 1 /Filter "
                     "/RunLengthDecode"),
                runLength),
         draw},
        {"Flate image mask", stream(dict("/ImageMask true /Filter /FlateDecode"), deflate(samples)), maskDraw},
        {"inverted image mask",
         stream(dict("/ImageMask true /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode"), deflate(packed)),
         maskDraw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "in.pdf", onePage(c.image, c.drawing));
        fs::remove(dir / "out.pdf");
        const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "in.pdf", "out.pdf"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Masks and ordinary 1-bit images are recorded with different reasons, although both are
        // coded again in the same way.
        const bool mask = c.image.find("/ImageMask true") != std::string::npos;
        EXPECT_NE(run.out.find("\"action\":\"re-encoded\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(mask ? "\"reason\":\"an image mask\"" : "\"reason\":\"already 1-bit\""),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(words(imageList(dir.path(), "out.pdf").at(0)).at(4), "jbig2");
        const std::string before = renderings(dir.path(), "in.pdf", 100);
        // How the input's filters, parameters and /Decode combine is left to the renderers:
        // whatever they drew for the input they have to draw for the output.
        EXPECT_EQ(before, renderings(dir.path(), "out.pdf", 100));
        EXPECT_NE(shell(dir.path(), "qpdf --check out.pdf").find("No syntax or stream encoding errors"),
                  std::string::npos);
    }
    // The pattern is what a DeviceGray image paints black.
    writeText(dir / "in.pdf", onePage(cases[4].image, draw));
    // Index 4 is the G3 2-D case, so this depends on the order of the list above. Equal renderings
    // alone would not notice a pattern that was wrong already in the input; here the pixels are
    // held against the formula that made them.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--compression", "jbig2", "in.pdf", "out.pdf"}), 0);
    const MonoImage got = extractedImage(dir.path(), "out.pdf");
    MonoImage expected;
    expected.width = w;
    expected.height = h;
    for (const auto v : pattern.values) expected.black.push_back(static_cast<std::uint8_t>(v));
    EXPECT_TRUE(got == expected);

    // Data that does not decode cleanly, or CCITT forms not re-encoded,
    // keep their image as it is, named.
    struct KeptCase {
        const char* name;
        std::string image;
        std::string reason;
    };
    // In these cases the run succeeds and the image stays, with a reason. Leaving out /Columns
    // means the CCITT default of 1728, which is not the image's 121. Cutting ten bytes from the
    // samples leaves 1430 of 1440.
    const std::vector<KeptCase> kept = {
        {"short CCITT data",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms " + parms),
                g4.substr(0, g4.size() / 2)),
         "its CCITT data does not decode cleanly"},
        {"byte-aligned G4",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
                     "<< /K -1 /Columns 121 /EncodedByteAlign true >>"),
                g4),
         "CCITT data of a form not re-encoded (K -1, EncodedByteAlign)"},
        {"other width",
         stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 >>"),
                g4),
         "CCITT data of another size than the image"},
        {"short samples", stream(dict("/ColorSpace /DeviceGray /BitsPerComponent 1"), samples.substr(10)),
         "the image data ends early (1430 of 1440 bytes)"},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        writeText(dir / "in.pdf", onePage(c.image, draw));
        const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "in.pdf", "out.pdf"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The reason has two parts, what the image is and why it was not coded again. The same
        // text has to appear on stderr and in the statistics.
        const std::string reason = "already 1-bit, not re-encoded: " + c.reason;
        EXPECT_NE(run.err.find("in.pdf: page 1: image object 4 kept: " + reason), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("{\"action\":\"kept\",\"object\":4,\"reason\":\"" + reason + "\"}"), std::string::npos)
            << run.out;
        EXPECT_EQ(rawStream(dir.path(), "in.pdf", "4"),
                  rawStream(dir.path(), "out.pdf", imageObjects(dir.path(), "out.pdf").at(0)));
    }
}

// A second conversion must find nothing to do: the JBIG2 stream is carried over as it is, so
// running the tool repeatedly neither changes nor grows the image data.
TEST(PdfJbig2Input, Jbig2ImagesStayAsTheyAreAndTiffOutputIsRefused) {
    TempDir dir;
    fixture::writeFile(dir / "page.pgm", fixture::pnm(fixture::grayPicture(300, 200), 5));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--compression", "jbig2", "page.pgm", "j.pdf"}), 0);
    const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "j.pdf", "again.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"action\":\"kept\",\"object\":"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"reason\":\"already JBIG2\"}"), std::string::npos) << run.out;
    EXPECT_EQ(rawStream(dir.path(), "j.pdf", imageObjects(dir.path(), "j.pdf").at(0)),
              rawStream(dir.path(), "again.pdf", imageObjects(dir.path(), "again.pdf").at(0)));
    EXPECT_NE(shell(dir.path(), "qpdf --check again.pdf").find("No syntax or stream encoding errors"),
              std::string::npos);
    // The combination is refused from the arguments, with status 2, before an output is started.
    for (const char* output : {"out.tif", "out.png"}) {
        const RunResult refused = fixture::runTool(dir.path(), {"--compression", "jbig2", "j.pdf", output});
        EXPECT_EQ(refused.status, 2) << output;
        EXPECT_EQ(refused.err, "gray2mono: --compression jbig2 applies to PDF output only (see gray2mono --help)\n");
        EXPECT_FALSE(fs::exists(dir / output));
    }
}

TEST(PdfJbig2Input, SeveralPagesReencodeInOrderWithTheSameBytesForAnyJobs) {
    TempDir dir;
    std::vector<std::string> args = {"-f", "pdf", "--dpi", "100"};
    // Widths of 200, 240 and 280 pixels make the pages tell-tale: pages in the wrong order would
    // fail the size comparison below.
    for (int i = 0; i < 3; ++i) {
        const std::string name = "page" + std::to_string(i) + ".pgm";
        fixture::writeFile(dir / name, fixture::pnm(fixture::grayPicture(200 + 40 * i, 150), 5));
        args.push_back(name);
    }
    args.push_back("g4.pdf");
    EXPECT_STATUS(fixture::runTool(dir.path(), args), 0);
    expectSameBytesForAnyJobs(dir.path(), {"--compression", "jbig2", "g4.pdf"}, "small.pdf");
    const auto before = imageList(dir.path(), "g4.pdf"), after = imageList(dir.path(), "small.pdf");
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto b = words(before[i]), a = words(after[i]);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        EXPECT_EQ(a[4], "jbig2");
    }
    EXPECT_EQ(pageBoxes(dir.path(), "g4.pdf"), pageBoxes(dir.path(), "small.pdf"));
    // Copied among other inputs, the pages' images are re-encoded too.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--compression", "jbig2", "page0.pgm", "g4.pdf", "book.pdf"}), 0);
    const auto book = imageList(dir.path(), "book.pdf");
    ASSERT_EQ(book.size(), 4u);
    for (const auto& image : book) EXPECT_EQ(words(image).at(4), "jbig2") << image;
    EXPECT_EQ(words(book[0]).at(1), words(before[0]).at(1));
}

// ---- Images held to their dictionaries before they are decoded ----

namespace {

// An image of `width` x `height` gray samples whose data is 16 bytes that
// no filter decodes: whatever is said about it before decoding is said
// from its dictionary alone.
std::string undecodableImage(int width, int height) {
    return stream("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                      std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                  std::string(16, '\x5A'));
}

// 20000 x 30000 gray samples are 600 million bytes against a budget of 100M. The file itself is
// tiny, and its data is not a valid Flate stream, so the wording of the error shows which check
// came first. PDF and TIFF output are both tried.
TEST(PdfImageLimits, AHugeImageIsRefusedFromItsDictionaryBeforeDecoding) {
    TempDir dir;
    // 20000 x 30000: refused by the budget, never by the data (which was
    // decoded first, and said "cannot be decoded").
    writeText(dir / "huge.pdf", onePage(undecodableImage(20000, 30000)));
    for (const char* output : {"out.pdf", "out.tif"}) {
        SCOPED_TRACE(output);
        const RunResult run = fixture::runTool(dir.path(), {"--max-memory", "100M", "huge.pdf", output});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("a page of 20000 x 30000 pixels needs"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("cannot be decoded"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / output));
    }
}

TEST(PdfImageLimits, SamplesAreStreamedIntoTheGrayPage) {
    TempDir dir;
    // 1500 x 1500 RGB: 6.4 MB of samples, 2.1 MB of gray. Held whole, the
    // samples alone exceed a budget that the gray page and its conversion
    // fit in.
    const int side = 1500;
    std::string rgb(std::size_t(side) * side * 3, '\0');
    // The three channels of a pixel are equal, and the values form a ramp across the row. It
    // starts at 80, reaches 255 at x = 1005, wraps to 0 at x = 1006 and ends at 86 in the last
    // column.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<char>((i / 3 % side) * 7 / 40 + 80);
    writeText(dir / "rgb.pdf",
              onePage(stream("/Type /XObject /Subtype /Image /Width 1500 /Height 1500 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 /Filter /FlateDecode",
                             deflate(rgb)),
                      "q 200 0 0 150 0 0 cm /Im0 Do Q"));
    const RunResult run = fixture::runTool(dir.path(), {"--max-memory", "6M", "--dpi", "300", "rgb.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The comparison stops after the 24 characters up to the encoding. The resolution is left out:
    // the square image is drawn on 200 x 150 points, so it differs between the axes, at 540 and
    // 720.
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0).substr(0, 24), "1 1500x1500 gray 1 ccitt");
    // Short data still says how short, as the rows arrive.
    writeText(dir / "short.pdf", onePage(stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode"),
                                                deflate(grayPixels().substr(0, 1000)))));
    // The data is a complete Flate stream that holds just 1000 samples. The shortage is known once
    // the stream ends, and the message still gives both numbers.
    const RunResult shortRun = fixture::runTool(dir.path(), {"short.pdf", "out.pdf"});
    EXPECT_EQ(shortRun.status, 1);
    EXPECT_NE(shortRun.err.find("the image data ends early (1000 of 10800 bytes)"), std::string::npos) << shortRun.err;
}

// A predictor's rows come from /DecodeParms: rows far larger than the
// image's are checked before decoding, and the image is kept as it is.
TEST(PdfImageLimits, APredictorWhoseRowsAreNotTheImagesKeepsTheImage) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string image;
        std::string reason;
    };
    // 15 bytes for each of the 90 rows, so the 1-bit case fails because of its parameters and not
    // because of the amount of data.
    const std::string bits(std::size_t(kWidth + 7) / 8 * kHeight, '\x0F');
    const std::vector<Case> cases = {
        {"gray",
         stream(imageDict("/DeviceGray", 8,
                          "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 32 /Columns 100000000 >>"),
                deflate(std::string(3000, '\0'))),
         "the /Predictor's rows of 3200000000 bytes are not the image's rows of 120 bytes"},
        {"one row short",
         stream(imageDict("/DeviceGray", 8, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 119 >>"),
                deflate(std::string(3000, '\0'))),
         "the /Predictor's rows of 119 bytes are not the image's rows of 120 bytes"},
        {"1-bit under JBIG2",
         stream(imageDict("/DeviceGray", 1,
                          "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 32 /Columns 100000000 >>"),
                deflate(bits)),
         "already 1-bit"},
    };
    // The row length follows from /Colors x /Columns at 8 bits by default: 32 x 100000000 is
    // 3200000000 bytes, more than a signed 32-bit number holds, and the message must print it
    // unchanged. In the second case a difference of a single byte, 119 against 120, is enough to
    // keep the image.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir / "in.pdf", onePage(c.image));
        const RunResult run = fixture::runTool(
            dir.path(), {"--stats", "--compression", "jbig2", "--max-memory", "20M", "in.pdf", "out.pdf"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The closing quote is part of the search text, so the reason has to end there and nothing
        // may follow it.
        EXPECT_NE(run.out.find("\"action\":\"kept\",\"object\":4,\"reason\":\"" + c.reason + "\""), std::string::npos)
            << run.out;
        EXPECT_EQ(rawStream(dir.path(), "in.pdf", "4"),
                  rawStream(dir.path(), "out.pdf", imageObjects(dir.path(), "out.pdf").at(0)));
    }
}

// An image that another uses as its /SMask or /Mask is never changed:
// the other would paint differently.
TEST(PdfImageLimits, AnImageThatIsAlsoAMaskIsKept) {
    // Object 6 is drawn on its own and is also the soft mask of object 4; object 8 is drawn and is
    // also the /Mask of object 7. Taken alone, object 6 would be an ordinary gray image to
    // convert, so its use elsewhere in the document has to be known before it is touched.
    TempDir dir;
    const std::string gray = grayPixels();
    const std::string stencil(std::size_t(kWidth + 7) / 8 * kHeight, '\x33');
    const std::string content =
        "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q q 86.4 0 0 64.8 90 0 cm /Im1 Do Q "
        "q 86.4 0 0 64.8 0 70 cm /Im2 Do Q q 86.4 0 0 64.8 90 70 cm /Im3 Do Q";
    writeText(dir / "in.pdf",
              buildPdf({
                  "<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << "
                  "/Im0 4 0 R /Im1 6 0 R /Im2 7 0 R /Im3 8 0 R >> >> /Contents 5 0 R >>",
                  stream(imageDict("/DeviceGray", 8, "/SMask 6 0 R"), gray),
                  stream("", content),
                  stream(imageDict("/DeviceGray", 8), gray),
                  stream(imageDict("/DeviceGray", 8, "/Mask 8 0 R"), gray),
                  stream("/Type /XObject /Subtype /Image /Width 120 /Height 90 /ImageMask true", stencil),
              }));
    const RunResult run = fixture::runTool(dir.path(), {"--stats", "--compression", "jbig2", "in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("in.pdf: page 1: image object 6 kept: the soft mask of image object 4"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("{\"action\":\"kept\",\"object\":6,\"reason\":\"the soft mask of image object 4\"}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"action\":\"kept\",\"object\":8,\"reason\":\"the mask of image object 7\"}"),
              std::string::npos)
        << run.out;
    const auto before = imageObjects(dir.path(), "in.pdf"), after = imageObjects(dir.path(), "out.pdf");
    ASSERT_EQ(before.size(), 6u);  // four drawn and two masks, as poppler lists them
    ASSERT_EQ(after.size(), 6u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Each of the six stays byte for byte: the two masks for the reasons above, and the images
        // that refer to them because they are masked.
        EXPECT_EQ(rawStream(dir.path(), "in.pdf", before[i]), rawStream(dir.path(), "out.pdf", after[i])) << i;
    }
}

// `depth` forms, each drawing the next, the last the image.
std::string nestedForms(int depth) {
    // Form k becomes object 6 + k and draws object 7 + k. With a depth of 2, object 6 draws object
    // 7, and object 7 draws the image. The name /Fm is the same at each level, so it has to be
    // looked up in the resources of the form that is being read. The depth must be at least 1,
    // since the page draws object 6.
    std::vector<std::string> forms;
    for (int k = 0; k < depth; ++k) {
        const bool last = k + 1 == depth;
        forms.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << " +
                                   (last ? std::string("/Im0 4 0 R") : "/Fm " + std::to_string(7 + k) + " 0 R") +
                                   " >> >>",
                               last ? "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q" : "/Fm Do"));
    }
    return onePage(stream(imageDict("/DeviceGray", 8), grayPixels()), "/Fm Do", forms, "/Fm 6 0 R");
}

TEST(PdfImageLimits, FormsAreFollowedAsDeepAsTheyGo) {
    TempDir dir;
    const MonoImage expected = expectedMono(dir.path());
    RunResult run;
    // This check extracts the image with poppler, which still follows 20 levels. The greater depth
    // below is therefore read from a TIFF.
    EXPECT_TRUE(convertedImage(dir.path(), nestedForms(20), run) == expected);
    ASSERT_EQ(run.status, 0) << run.err;
    // Deeper than poppler itself follows: the TIFF page shows the image.
    for (const int depth : {20, 300}) {
        SCOPED_TRACE(depth);
        writeText(dir / "in.pdf", nestedForms(depth));
        run = fixture::runTool(dir.path(), {"in.pdf", "out.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fixture::readTiffOutput(dir / "out.tif").at(0).image == expected);
    }
    // A form inside itself is walked once, not forever.
    writeText(dir / "loop.pdf",
              onePage(stream(imageDict("/DeviceGray", 8), grayPixels()), "/Fm Do",
                      {stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << /XObject << "
                              "/Im0 4 0 R /Fm 6 0 R >> >>",
                              "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q /Fm Do")},
                      "/Fm 6 0 R"));
    run = fixture::runTool(dir.path(), {"loop.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
    EXPECT_EQ(run.err,
              "gray2mono: loop.pdf: page 1: a form that draws itself is drawn once, not again inside itself\n");
}

TEST(PdfImageLimits, ADrawingFlatAlongOneAxisTakesTheOtherAxisResolution) {
    TempDir dir;
    // The width gives 120 x 72 / 144 = 60 dpi. The height of 0.00001 points would give 648
    // million, which is no usable resolution, so the value across stands in for it.
    writeText(dir / "in.pdf",
              onePage(stream(imageDict("/DeviceGray", 8), grayPixels()), "q 144 0 0 0.00001 0 0 cm /Im0 Do Q"));
    const std::string notice =
        "gray2mono: in.pdf: page 1: image object 4 is drawn 144 x 1e-05 pt, which gives no resolution down: its 60 "
        "dpi across is taken for both\n";
    RunResult run = fixture::runTool(dir.path(), {"--stats", "in.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"xResolution\": 60, \"yResolution\": 60"), std::string::npos) << run.out;
    // The whole of stderr is compared, for PDF and TIFF output alike, so the notice has to appear
    // exactly once in each run.
    EXPECT_EQ(run.err, notice);
    run = fixture::runTool(dir.path(), {"in.pdf", "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, notice);
    const auto pages = fixture::readTiffOutput(dir / "out.tif");
    EXPECT_EQ(pages.at(0).xResolution, 60.0f);
    EXPECT_EQ(pages.at(0).yResolution, 60.0f);
}

TEST(PdfImageLimits, OddContentAndDamageDoNotRefuseTheDocument) {
    TempDir dir;
    // An integer beyond 64 bits in a content stream.
    RunResult run;
    // The number of 23 digits is an operand that sets a stroke colour. It has no bearing on the
    // image, whose drawing after it still has to be found at 100 pixels per inch.
    convertedImage(dir.path(),
                   onePage(stream(imageDict("/DeviceGray", 8), grayPixels()),
                           "99999999999999999999999 0 0 RG q 86.4 0 0 64.8 0 0 cm /Im0 Do Q"),
                   run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(imageList(dir.path(), "out.pdf").at(0), "1 120x90 gray 1 ccitt 100 100");
    // Twelve streams of wrong /Length: qpdf says three things of each; the
    // first few are shown, the rest counted.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
    std::string names, content;
    for (int i = 0; i < 12; ++i) {
        // The page is object 3 and the content object 4, so the twelve images are objects 5 to 16.
        names += "/Im" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
        content += "q 86.4 0 0 64.8 0 0 cm /Im" + std::to_string(i) + " Do Q ";
    }
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << " + names +
                      ">> >> /Contents 4 0 R >>");
    objects.push_back(stream("", content));
    const std::string gray = grayPixels();
    for (int i = 0; i < 12; ++i) {
        // Built by hand because stream() would state the true length. The value given is 50 bytes
        // too large, so no "endstream" stands where the reader expects one.
        objects.push_back("<< " + imageDict("/DeviceGray", 8) + " /Length " + std::to_string(gray.size() + 50) +
                          " >>\nstream\n" + gray + "\nendstream");
    }
    writeText(dir / "lengths.pdf", buildPdf(objects));
    run = fixture::runTool(dir.path(), {"lengths.pdf", "out.pdf"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto said = lines(run.err);
    // Twelve streams with three warnings each make 36. Five are printed and the sixth line counts
    // the other 31.
    ASSERT_EQ(said.size(), 6u) << run.err;
    EXPECT_EQ(said.back(), "gray2mono: lengths.pdf: qpdf: 31 more warnings");
}

// 120 x 90 = 10800 pixels are over the limit of 1000. Such an image would be left alone with G4
// anyway, being 1-bit already, and asking for JBIG2 must not turn the limit into a failed run.
TEST(PdfJbig2Input, AnImageOverMaxPixelsIsKeptAsWithG4) {
    TempDir dir;
    const std::string bits(std::size_t(kWidth + 7) / 8 * kHeight, '\x55');
    writeText(dir / "in.pdf", onePage(stream(imageDict("/DeviceGray", 1), bits)));
    for (const char* compression : {"g4", "jbig2"}) {
        SCOPED_TRACE(compression);
        const RunResult run =
            fixture::runTool(dir.path(), {"--compression", compression, "--max-pixels", "1000", "in.pdf", "out.pdf"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(rawStream(dir.path(), "in.pdf", "4"),
                  rawStream(dir.path(), "out.pdf", imageObjects(dir.path(), "out.pdf").at(0)));
    }
    // The run is repeated for its message: with JBIG2 the image would have been coded again, so
    // the limit that prevented it is named on stderr.
    const RunResult run =
        fixture::runTool(dir.path(), {"--compression", "jbig2", "--max-pixels", "1000", "in.pdf", "out.pdf"});
    EXPECT_NE(run.err.find("in.pdf: page 1: image object 4 kept: already 1-bit, not re-encoded: page of 120 x 90 "
                           "pixels exceeds the limit of 1000 pixels (--max-pixels)"),
              std::string::npos)
        << run.err;
}

}  // namespace
