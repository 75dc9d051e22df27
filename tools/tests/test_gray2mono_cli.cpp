// The gray2mono program end to end, run as users run it: every input kind
// gives the result of the equivalent PGM, resolutions travel from input to
// output, multi-page TIFFs, atomic writes, batches, and the one-line errors
// and exit statuses.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "support/fixtures.h"
#include "support/test_support.h"
#include "tmwclean.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::RunResult;
using fixture::Samples;
using fixture::TempDir;

// The tests that need a real scan share this page. Its size is built into some of them: 945 x 709
// is 670005 pixels, the number the pixel limit test sits on, and column 944 is the last one that
// --rect can name. Another page here would need those numbers changed too.
constexpr const char* kPage = "crop200-bleed.pgm";  // 945 x 709, 200 dpi in the corpus
// Picks the corpus record whose statistics belong to kPage converted with region mode -1. The
// expected PBM in expectedPbmPath() is spelled out separately under the same stem, so the two have
// to be changed together.
constexpr const char* kCaseId = "crop200-bleed-m-1";

// The path is built on the first call and kept in a function static, so the returned reference
// stays good for the rest of the program.
const std::string& expectedPbmPath() {
    static const std::string path = std::string(TMW_TOOL_TEST_DATA_DIR) + "/crop200-bleed-m-1.pbm";
    return path;
}

// Reads a page from disk on its first use and serves it from the map afterwards. Map nodes do not
// move when others are added, so a reference handed out earlier stays valid while further pages
// are loaded. Nothing locks the map, so calls belong on one thread.
const tmwtest::GrayPage& corpusPage(const std::string& name) {
    static std::map<std::string, tmwtest::GrayPage> pages;
    auto it = pages.find(name);
    if (it == pages.end()) it = pages.emplace(name, tmwtest::readPgm(tmwtest::corpusPagePath(name))).first;
    return it->second;
}

// Turns the cached page into the form that the fixture encoders take. The result is the caller's
// own value, so a test may change it without touching the cache.
Samples corpusSamples(const std::string& name) {
    const auto& page = corpusPage(name);
    return fixture::graySamples(page.width, page.height, page.pixels);
}

// Searches the corpus cases in order and returns the first with this id. ADD_FAILURE marks the
// test failed but does not stop it, so on an unknown id the caller carries on with a
// default-constructed case.
tmwtest::CorpusCase corpusCase(const std::string& id) {
    for (const auto& c : tmwtest::loadCorpusCases())
        if (c.id == id) return c;
    ADD_FAILURE() << "no corpus case " << id;
    return {};
}

// The text of a JSON number after "key": in a flat record.
std::string jsonNumberText(const std::string& json, const std::string& key) {
    // The needle holds both quotes, the colon and one space, so the search relies on the tool
    // writing exactly that spacing. The opening quote also keeps a key from matching the tail of a
    // longer one.
    const std::string needle = "\"" + key + "\": ";
    const std::size_t at = json.find(needle);
    if (at == std::string::npos) return "";
    const std::size_t start = at + needle.size();
    // The value ends at the next comma or closing brace: with {"page": 1, "pages": 3} and the key
    // page the result is the text 1. If neither follows, substr clamps the huge length and gives
    // the rest of the string. A quoted value with a comma in it would be cut short.
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// A plain text search for the quoted key, without parsing, so a key inside a nested object counts
// as well. The closing quote keeps "region" from being found in a longer key that begins with it.
bool hasKey(const std::string& json, const std::string& key) {
    return json.find("\"" + key + "\": ") != std::string::npos;
}

using fixture::lines;
using fixture::tiffPage;

// Every status in a failing test names the command's stderr.

// ---- the corpus page ----

TEST(CorpusPage, PbmAndStatsEqualTheExpectedResult) {
    TempDir dir;
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    // The file names are relative, since the tool runs inside the temporary folder; that is also
    // why the record below can be compared with the bare name page.pgm.
    const RunResult run = fixture::runTool(dir.path(), {"page.pgm", "out.pbm", "--dpi", "200", "-m", "-1", "--stats"});
    EXPECT_STATUS(run, 0);
    // With --dpi given there is no notice about an assumed resolution, so stderr has to be empty.
    EXPECT_EQ(run.err, "");
    // The files are compared byte by byte, so the PBM header counts as well as the pixels.
    EXPECT_EQ(fixture::readFile(dir / "out.pbm"), fixture::readFile(expectedPbmPath()));

    const tmwtest::CorpusCase expected = corpusCase(kCaseId);
    const auto records = lines(run.out);
    // This has to be an ASSERT: the next line indexes the first record, which would be undefined
    // on an empty list.
    ASSERT_EQ(records.size(), 1u);
    const std::string& json = records[0];
    // rfind with position 0 can match at the very start alone, which makes it a starts-with test
    // that does not scan the rest of the record.
    EXPECT_EQ(json.rfind("{\"file\": \"page.pgm\", \"page\": 1, ", 0), 0u) << json;
    for (const char* key : {"densityLevel", "dotsPerMm", "globalThreshold", "globalThresholdOffset", "highLevel",
                            "lowLevel", "otsuLevel", "sampleCount", "samplingStep"}) {
        EXPECT_EQ(tmwtest::jsonInt(json, key), tmwtest::jsonInt(expected.statsJson, key)) << key;
    }
    // The mean is compared as printed text, so the number of digits has to agree too and no
    // conversion to double can hide a difference.
    EXPECT_EQ(jsonNumberText(json, "meanLevel"), jsonNumberText(expected.statsJson, "meanLevel"));
    EXPECT_EQ(tmwtest::jsonInt(json, "xResolution"), 200);
    // Region mode -1 leaves out the region stage, so the two objects that stage adds to the record
    // must be missing.
    EXPECT_FALSE(hasKey(json, "labeling"));
    EXPECT_FALSE(hasKey(json, "region"));
}

// Covers the long, short and equals-sign spellings of the options, and reads back from the
// statistics what was really used. Without options the region stage runs at density 0. Values
// outside -5..5 are clamped rather than refused: 99 becomes 5 and -2147483648 becomes -5.
TEST(CorpusPage, RegionModeAndDensityReachTheLibrary) {
    TempDir dir;
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    struct Case {
        std::vector<std::string> args;
        bool regionStage;
        // The density after clamping, not the one asked for on the command line.
        std::int64_t densityLevel;
    };
    for (const Case& c : {Case{{}, true, 0}, Case{{"-m", "1", "--density", "3"}, true, 3},
                          Case{{"--region-mode", "-1", "-d", "99"}, false, 5},
                          Case{{"-m", "-1", "--density=-2147483648"}, false, -5}}) {
        std::vector<std::string> args = {"page.pgm", "out.tif", "--stats", "--dpi", "200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_STATUS(run, 0);
        EXPECT_EQ(hasKey(run.out, "labeling"), c.regionStage) << run.out;
        EXPECT_EQ(hasKey(run.out, "region"), c.regionStage);
        EXPECT_EQ(tmwtest::jsonInt(run.out, "densityLevel"), c.densityLevel);
        // The offset follows the density in steps of 8 around 8: density 0 gives 8, density 3
        // gives 32, density 5 gives 48 and density -5 gives -32. A density that was printed but
        // not applied would fail here.
        EXPECT_EQ(tmwtest::jsonInt(run.out, "globalThresholdOffset"), 8 * c.densityLevel + 8);
        // A density beyond the range is said, with the value used.
        const bool beyond = c.densityLevel == 5 || c.densityLevel == -5;
        // Comparing the search result with the flag checks both directions: the notice must be
        // there for a clamped density and absent otherwise. The flag is derived from the value
        // used, which works because no case asks for exactly 5 or -5.
        EXPECT_EQ(run.err.find("is beyond -5..5: " + std::to_string(c.densityLevel) + " is used") != std::string::npos,
                  beyond)
            << run.err;
    }
}

// ---- the clean-up stage ----

// Each step, and --clean for all three, is the stage of tmwclean.h on the
// gray page followed by the default conversion; "skewDegrees" comes with
// the deskew step only.
TEST(CleanUp, TheStepsCleanTheGrayPageBeforeConversion) {
    // The expected picture is made in two steps, by calling tmwclean_page directly and then
    // converting the cleaned page without clean-up options. The tool doing both in one run has to
    // give the same pixels.
    TempDir dir;
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    const tmwtest::GrayPage& page = corpusPage(kPage);
    struct Case {
        std::vector<std::string> args;
        // The tmwclean.h flags that correspond to the options in args. The two are paired by hand,
        // so a new case needs both sides.
        std::uint32_t flags;
    };
    for (const Case& c :
         {Case{{"--clean"}, TMWCLEAN_ALL}, Case{{"--flatten"}, TMWCLEAN_FLATTEN}, Case{{"--deskew"}, TMWCLEAN_DESKEW},
          Case{{"--borders", "--flatten"}, TMWCLEAN_BORDERS | TMWCLEAN_FLATTEN}, Case{{}, 0u}}) {
        // The checks in the loop do not name their case, so the trace adds the flag value to each
        // failure message.
        SCOPED_TRACE(c.flags);
        std::vector<std::string> args = {"page.pgm", "out.pbm", "--stats", "--dpi", "200"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_STATUS(run, 0);
        EXPECT_EQ(hasKey(run.out, "skewDegrees"), (c.flags & TMWCLEAN_DESKEW) != 0) << run.out;
        // The output buffer holds one byte per pixel without padding, which is why the page width
        // is passed again as the row stride in the call below.
        std::vector<std::uint8_t> cleaned(page.pixels.size());
        TmwCleanResult result{};
        // The resolution of 200 has to be the one given to the tool with --dpi, or the two
        // clean-ups would not be working from the same input. With flags 0 the call still runs, so
        // the case without options goes through the same comparison.
        ASSERT_EQ(tmwclean_page(page.pixels.data(), page.width, page.height, page.width, 200, c.flags, cleaned.data(),
                                &result),
                  TMWCLEAN_OK);
        if ((c.flags & TMWCLEAN_DESKEW) != 0) {
            // An exact comparison of doubles works here because dividing and parsing both give the
            // double nearest to the decimal value: 1234 millidegrees divided by 1000.0 and the
            // text 1.234 are the same number.
            EXPECT_EQ(std::stod(jsonNumberText(run.out, "skewDegrees")), result.skewMillidegrees / 1000.0);
        }
        fixture::writeFile(dir / "cleaned.pgm",
                           fixture::pnm(fixture::graySamples(page.width, page.height, cleaned), 5));
        // Neither a clean-up option nor a region mode is passed, so the cleaned page gets the
        // default conversion, the same one that followed the clean-up in the first run.
        ASSERT_EQ(fixture::runTool(dir.path(), {"cleaned.pgm", "expected.pbm", "--dpi", "200"}).status, 0);
        // The decoded pictures are compared, not the files. EXPECT_TRUE around the comparison
        // keeps a mismatch from dumping two whole images into the log.
        EXPECT_TRUE(fixture::readPbm(dir / "out.pbm") == fixture::readPbm(dir / "expected.pbm"));
    }
}

// ---- every input kind against the PGM ----

struct InputKind {
    // Becomes the last part of the test name, so it has to be unique in the list and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // The name under which the encoded page is written. It must differ from page.pgm, which the
    // same test puts beside it.
    const char* file;
    // Wraps the 8-bit gray page in the format without losing a level. The tests compare output
    // bytes, so an encoder that changed even one gray value could make its kind fail.
    std::function<Bytes(const Samples& gray)> encode;
};

// Each entry stores the same gray levels in another way. Where samples become 16 bits wide they
// are scaled by 257, which maps the 8-bit range exactly onto the 16-bit one: 0 stays 0 and 255 x
// 257 is 65535.
std::vector<InputKind> inputKinds() {
    return {
        {"pgm16", "a.pgm", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 1, 255, 257), 5, 65535); }},
        {"ppm", "a.ppm", [](const Samples& g) { return fixture::pnm(fixture::expand(g, 3), 6); }},
        {"pngGray8", "a.png",
         [](const Samples& g) { return fixture::png(g, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)); }},
        {"pngGray16", "a.png",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 1, 255, 257), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 16));
         }},
        {"pngRgb", "a.png",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 3), fixture::pngEncoding(PNG_COLOR_TYPE_RGB, 8));
         }},
        {"pngRgba16", "a.png",
         [](const Samples& g) {
             return fixture::png(fixture::expand(g, 4, 255, 257), fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 16));
         }},
        {"pngPalette", "a.png",
         [](const Samples& g) {
             fixture::PngEncoding encoding = fixture::pngEncoding(PNG_COLOR_TYPE_PALETTE, 8);
             // Palette entry i is the gray (i, i, i), so the pixel values can be stored unchanged
             // as indices and still look up their own level.
             for (int i = 0; i < 256; ++i)
                 encoding.paletteRgb.insert(encoding.paletteRgb.end(), 3, static_cast<std::uint8_t>(i));
             return fixture::png(g, encoding);
         }},
        {"tiffGrayLzw", "a.tif",
         [](const Samples& g) {
             auto page = tiffPage(g, PHOTOMETRIC_MINISBLACK, 8);
             page.compression = COMPRESSION_LZW;
             return fixture::tiff({page});
         }},
        {"tiffGray16", "a.tiff",
         [](const Samples& g) {
             return fixture::tiff({tiffPage(fixture::expand(g, 1, 255, 257), PHOTOMETRIC_MINISBLACK, 16)});
         }},
        {"tiffMinIsWhite", "a.tif",
         [](const Samples& g) {
             // In a MinIsWhite file 0 stands for white, so the samples are stored inverted and a
             // reader that honours the tag gets the original gray back.
             return fixture::tiff({tiffPage(fixture::inverted(g, 255), PHOTOMETRIC_MINISWHITE, 8)});
         }},
        {"tiffRgbTiled", "a.tif",
         [](const Samples& g) {
             auto page = tiffPage(fixture::expand(g, 3), PHOTOMETRIC_RGB, 8);
             // The page is not a multiple of the tile size: 945 x 709 needs 8 x 6 tiles of 128,
             // with only 49 columns used in the last tile of a row and 69 rows in the last tile of
             // a column. That makes the reader crop the padding at both edges.
             page.tileSize = 128;
             page.compression = COMPRESSION_ADOBE_DEFLATE;
             return fixture::tiff({page});
         }},
        {"tiffPalette", "a.tif",
         [](const Samples& g) {
             auto page = tiffPage(g, PHOTOMETRIC_PALETTE, 8);
             page.colormap.resize(3 * 256);
             // A TIFF colormap holds 256 reds, then 256 greens, then 256 blues, each 16 bits wide.
             // Taking i modulo 256 repeats the same gray ramp in all three: entry 300 is green
             // number 44 and gets 44 x 257 = 11308.
             for (int i = 0; i < 3 * 256; ++i) page.colormap[i] = static_cast<std::uint16_t>((i % 256) * 257);
             return fixture::tiff({page});
         }},
    };
}

class InputKinds : public ::testing::TestWithParam<InputKind> {};

// Runs once for each entry of inputKinds(). Region mode -1 is held against the committed PBM; for
// the default mode the yardstick is made on the spot by converting page.pgm with the same options.
TEST_P(InputKinds, GiveTheResultOfTheEquivalentPgm) {
    TempDir dir;
    const InputKind& kind = GetParam();
    fixture::writeFile(dir / kind.file, kind.encode(corpusSamples(kPage)));
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    // Whole-image pass: the committed expected result.
    RunResult run = fixture::runTool(dir.path(), {kind.file, "out.pbm", "--dpi", "200", "-m", "-1"});
    EXPECT_STATUS(run, 0);
    // A match here ties the input kind to a fixed file, so a fault shared by the PGM reader and
    // this reader cannot cancel itself out as it could in the comparison below.
    EXPECT_EQ(fixture::readFile(dir / "out.pbm"), fixture::readFile(expectedPbmPath()));
    // The default mode: the same result as from the PGM.
    run = fixture::runTool(dir.path(), {kind.file, "default.pbm", "--dpi", "200"});
    EXPECT_STATUS(run, 0);
    run = fixture::runTool(dir.path(), {"page.pgm", "reference.pbm", "--dpi", "200"});
    EXPECT_STATUS(run, 0);
    EXPECT_EQ(fixture::readFile(dir / "default.pbm"), fixture::readFile(dir / "reference.pbm"));
}

// The generator puts the kind's name in place of a running index, so a failure reads as pngPalette
// or tiffGrayLzw and can be selected by that name in a filter.
INSTANTIATE_TEST_SUITE_P(Kinds, InputKinds, ::testing::ValuesIn(inputKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// JPEG is lossy; flat 8 x 8 blocks survive quality 100 exactly, so a page
// of them in gray and in colour gives the result of its PGM.
TEST(InputKinds, JpegGrayAndColourGiveTheResultOfThePgm) {
    TempDir dir;
    Samples blocks;
    // 320 x 240 is a whole number of 8 x 8 blocks, 40 across and 30 down. With a size that is not,
    // the encoder would have to pad the last blocks and they would no longer be plainly flat.
    blocks.width = 320;
    blocks.height = 240;
    // The value depends on x / 8 and y / 8 alone, so it is constant within a block. Dark blocks
    // lie in 30..49 and light ones in 206..220: block (0, 0) gives remainder 0 and the value 30,
    // block (1, 0) gives 37 % 7 = 2 and the value 220.
    for (int y = 0; y < blocks.height; ++y)
        for (int x = 0; x < blocks.width; ++x)
            blocks.values.push_back(((x / 8) * 37 + (y / 8) * 91 + (x / 8) * (y / 8)) % 7 < 2 ? 30 + (x / 8) % 20
                                                                                              : 220 - (y / 8) % 15);
    fixture::writeFile(dir / "a.pgm", fixture::pnm(blocks, 5));
    fixture::writeFile(dir / "gray.jpg", fixture::jpeg(blocks, {}));
    // The three channels are equal, so the colour planes of the JPEG are flat as well and
    // subsampling them costs nothing.
    fixture::writeFile(dir / "colour.jpeg", fixture::jpeg(fixture::expand(blocks, 3), {}));
    // a.pbm is made afresh for each mode before the two JPEGs are held against it. b.pbm is
    // overwritten on each pass, so the status has to be checked before its bytes mean anything.
    for (const auto& mode : {"-1", "0"}) {
        EXPECT_STATUS(fixture::runTool(dir.path(), {"a.pgm", "a.pbm", "-m", mode}), 0);
        for (const char* name : {"gray.jpg", "colour.jpeg"}) {
            EXPECT_STATUS(fixture::runTool(dir.path(), {name, "b.pbm", "-m", mode}), 0);
            EXPECT_EQ(fixture::readFile(dir / "b.pbm"), fixture::readFile(dir / "a.pbm")) << name << " mode " << mode;
        }
    }
}

// ---- resolution ----

TEST(Resolution, ComesFromTheFileOrDpiElse300WithANotice) {
    // The inputs cover the three formats here that carry a resolution and one that has none. Each
    // run is checked in three places: the statistics, stderr and the resolution stored in the
    // output.
    TempDir dir;
    const Samples gray = corpusSamples(kPage);
    fixture::PngEncoding phys = fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8);
    phys.hasPhys = true;
    // PNG stores pixels per metre as whole numbers. 7874 x 0.0254 is 199.9996, so the expected 200
    // also shows that the reader rounds instead of truncating to 199.
    phys.xPpu = phys.yPpu = 7874;  // 200 dpi
    fixture::writeFile(dir / "phys.png", fixture::png(gray, phys));
    fixture::TiffPage tagged = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8);
    tagged.hasResolution = true;
    // The two directions differ on purpose of the check: if x and y were swapped or one copied
    // over the other, the expected 400 and 100 would not come out.
    tagged.xResolution = 400;
    tagged.yResolution = 100;
    fixture::writeFile(dir / "tagged.tif", fixture::tiff({tagged}));
    fixture::JpegEncoding jfif;
    // In a JFIF header unit 1 means dots per inch, so the 150 below needs no conversion.
    jfif.densityUnit = 1;
    jfif.xDensity = jfif.yDensity = 150;
    fixture::writeFile(dir / "jfif.jpg", fixture::jpeg(gray, jfif));
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "plain.pgm");

    struct Case {
        std::vector<std::string> args;
        std::int64_t x, y, dotsPerMm;
        bool notice;
    };
    // In these cases dotsPerMm is the x resolution divided by 25.4 and rounded: 200 gives 7.87 and
    // so 8, 400 gives 15.7 and so 16. The tagged file shows that x decides, since its y of 100
    // would give 4. The second case shows --dpi winning over the file.
    const std::vector<Case> cases = {
        {{"phys.png"}, 200, 200, 8, false},    {{"phys.png", "--dpi", "300"}, 300, 300, 12, false},
        {{"tagged.tif"}, 400, 100, 16, false}, {{"jfif.jpg"}, 150, 150, 6, false},
        {{"plain.pgm"}, 300, 300, 12, true},   {{"plain.pgm", "--dpi", "600"}, 600, 600, 24, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"out.png", "--stats"});
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_STATUS(run, 0);
        EXPECT_EQ(tmwtest::jsonInt(run.out, "xResolution"), c.x) << c.args[0];
        EXPECT_EQ(tmwtest::jsonInt(run.out, "yResolution"), c.y) << c.args[0];
        EXPECT_EQ(tmwtest::jsonInt(run.out, "dotsPerMm"), c.dotsPerMm) << c.args[0];
        if (c.notice) {
            // The whole of stderr is compared, so any further message would fail the test as well.
            EXPECT_EQ(run.err, "gray2mono: plain.pgm: no resolution in the file, using 300 dpi (--dpi sets it)\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
        // Both resolutions reach the output.
        const fixture::PngOutput png = fixture::readPngOutput(dir / "out.png");
        // The output is PNG, so the dpi are turned into pixels per metre and rounded to the
        // nearest whole number: 200 / 0.0254 is 7874.02 and becomes 7874, 100 / 0.0254 is 3937.01
        // and becomes 3937.
        EXPECT_EQ(png.xPpu, static_cast<std::uint32_t>(c.x / 0.0254 + 0.5)) << c.args[0];
        EXPECT_EQ(png.yPpu, static_cast<std::uint32_t>(c.y / 0.0254 + 0.5)) << c.args[0];
    }
    EXPECT_STATUS(fixture::runTool(dir.path(), {"tagged.tif", "out.tif"}), 0);
    const auto pages = fixture::readTiffOutput(dir / "out.tif");
    ASSERT_EQ(pages.size(), 1u);
    // TIFF keeps the resolution in inches as it came in, and 400 and 100 are exact as floats, so
    // no tolerance is needed.
    EXPECT_EQ(pages[0].xResolution, 400.0f);
    EXPECT_EQ(pages[0].yResolution, 100.0f);
    EXPECT_EQ(pages[0].resolutionUnit, RESUNIT_INCH);
    // --quiet keeps the notice back too.
    const RunResult quiet = fixture::runTool(dir.path(), {"plain.pgm", "out.pbm", "-q"});
    EXPECT_STATUS(quiet, 0);
    EXPECT_EQ(quiet.err, "");
}

// ---- multi-page TIFF ----

class MultiPage : public ::testing::Test {
protected:
    // Builds scan.tif from three corpus pages in three encodings, then converts each page alone to
    // get the reference pictures. A failed ASSERT in here makes GoogleTest skip the test body, so
    // the tests can rely on the references being there.
    void SetUp() override {
        // Page 1 as stored in the corpus, page 2 in colour, page 3 MinIsWhite
        // at another resolution.
        fixture::TiffPage one = tiffPage(corpusSamples("crop200-bleed.pgm"), PHOTOMETRIC_MINISBLACK, 8);
        fixture::TiffPage two = tiffPage(fixture::expand(corpusSamples("crop200-uneven.pgm"), 3), PHOTOMETRIC_RGB, 8);
        two.compression = COMPRESSION_LZW;
        fixture::TiffPage three =
            tiffPage(fixture::inverted(corpusSamples("crop300-clean.pgm"), 255), PHOTOMETRIC_MINISWHITE, 8);
        // The loop goes through pointers so that the flag is set on the pages themselves. This and
        // the resolutions must come before the pages are copied into the list given to
        // fixture::tiff.
        for (auto* page : {&one, &two, &three}) page->hasResolution = true;
        one.xResolution = one.yResolution = 200;
        two.xResolution = two.yResolution = 200;
        three.xResolution = 300;
        // Page 3 has 150 dpi down the page, while its reference is converted with --dpi 300 for
        // both directions. The tests still ask for equal pictures, so they rest on the y
        // resolution being passed on without affecting the conversion.
        three.yResolution = 150;
        fixture::writeFile(dir / "scan.tif", fixture::tiff({one, two, three}));
        // The same pages one by one, converted on their own for reference.
        const char* pages[] = {"crop200-bleed.pgm", "crop200-uneven.pgm", "crop300-clean.pgm"};
        const char* dpi[] = {"200", "200", "300"};
        for (int i = 0; i < 3; ++i) {
            fs::copy_file(tmwtest::corpusPagePath(pages[i]), dir / pages[i]);
            const std::string name = "page" + std::to_string(i + 1) + ".pbm";
            // The references use region mode -1, so a test that compares with them has to pass -m
            // -1 as well.
            ASSERT_EQ(fixture::runTool(dir.path(), {pages[i], name, "--dpi", dpi[i], "-m", "-1"}).status, 0);
            reference[i] = fixture::readPbm(dir / name);
            // Two empty images would compare equal, so an unreadable reference must not get
            // through.
            ASSERT_GT(reference[i].width, 0);
        }
    }

    TempDir dir;
    // Counted from 0: reference[0] is page 1 of scan.tif.
    fixture::MonoImage reference[3];
};

TEST_F(MultiPage, TiffInGivesTiffOutPageByPage) {
    const RunResult run = fixture::runTool(dir.path(), {"scan.tif", "out.tif", "-m", "-1", "--stats"});
    EXPECT_STATUS(run, 0);
    EXPECT_EQ(run.err, "");
    const auto pages = fixture::readTiffOutput(dir / "out.tif");
    // The loop below indexes three pages, so the count has to hold before it starts.
    ASSERT_EQ(pages.size(), 3u);
    const float resolutions[][2] = {{200, 200}, {200, 200}, {300, 150}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pages[i].image == reference[i]) << "page " << i + 1;
        EXPECT_EQ(pages[i].compression, COMPRESSION_CCITTFAX4);
        // MinIsWhite is the usual convention for fax-coded pages, where 1 bits are black.
        EXPECT_EQ(pages[i].photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(pages[i].xResolution, resolutions[i][0]);
        EXPECT_EQ(pages[i].yResolution, resolutions[i][1]);
        EXPECT_EQ(pages[i].resolutionUnit, RESUNIT_INCH);
        // The page number in the TIFF counts from 0, while the "page" of the statistics checked
        // further down counts from 1.
        EXPECT_EQ(pages[i].pageNumber, i);
        EXPECT_EQ(pages[i].pageTotal, 3);
    }
    // Page 1 is also held against the committed file, so the test does not rest on references from
    // the same program alone.
    EXPECT_TRUE(pages[0].image == fixture::readPbm(expectedPbmPath()));
    const auto records = lines(run.out);
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tmwtest::jsonInt(records[i], "page"), i + 1);

    EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "lzw.tif", "-m", "-1", "--compression", "lzw"}), 0);
    const auto lzw = fixture::readTiffOutput(dir / "lzw.tif");
    ASSERT_EQ(lzw.size(), 3u);
    EXPECT_EQ(lzw[2].compression, COMPRESSION_LZW);
    EXPECT_TRUE(lzw[2].image == reference[2]);
}

TEST_F(MultiPage, SinglePageFormatsNeedThePagePlaceholder) {
    // The listing is taken after SetUp has written its files and compared after the refused run,
    // which shows that neither an output nor a temporary file was left.
    const auto before = dir.list();
    RunResult run = fixture::runTool(dir.path(), {"scan.tif", "out.png", "-m", "-1"});
    EXPECT_STATUS(run, 1);
    EXPECT_EQ(run.err,
              "gray2mono: scan.tif: 3 pages do not fit one png file: write TIFF or PDF, or put {page} in the "
              "output name\n");
    EXPECT_EQ(dir.list(), before);

    run = fixture::runTool(dir.path(), {"scan.tif", "out-{page}.png", "-m", "-1"});
    EXPECT_STATUS(run, 0);
    for (int i = 0; i < 3; ++i) {
        const fixture::PngOutput png = fixture::readPngOutput(dir / ("out-" + std::to_string(i + 1) + ".png"));
        EXPECT_TRUE(png.image == reference[i]) << "page " << i + 1;
    }
    // A single page fills the placeholder too.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"page1.pbm", "single-{page}.pbm"}), 0);
    // The placeholder is filled in even when there is one page, so a script can use one output
    // pattern for files of any length.
    EXPECT_TRUE(fs::exists(dir / "single-1.pbm"));
}

// --pages: the listed pages of a multi-page file, each as the whole run
// gives it and numbered as the file numbers it.
TEST_F(MultiPage, PagesConvertTheListedPagesAsTheWholeRunDoes) {
    // The reference for this test is a full run of the same command, so the selected pages can be
    // compared as bytes rather than as pictures.
    ASSERT_EQ(fixture::runTool(dir.path(), {"scan.tif", "all-{page}.pbm", "-m", "-1"}).status, 0);
    RunResult run =
        fixture::runTool(dir.path(), {"scan.tif", "sel-{page}.pbm", "-m", "-1", "--pages", "1,3", "--stats"});
    EXPECT_STATUS(run, 0);
    // The page number of the file goes into the name, not the position in the selection: pages 1,3
    // give sel-1 and sel-3, and there is no sel-2.
    EXPECT_FALSE(fs::exists(dir / "sel-2.pbm"));
    for (const char* page : {"1", "3"}) {
        EXPECT_TRUE(fixture::readFile(dir / ("sel-" + std::string(page) + ".pbm")) ==
                    fixture::readFile(dir / ("all-" + std::string(page) + ".pbm")))
            << "page " << page;
    }
    const auto records = lines(run.out);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(tmwtest::jsonInt(records[0], "page"), 1);
    EXPECT_EQ(tmwtest::jsonInt(records[1], "page"), 3);

    // Into one TIFF: the selected pages in order, with their resolutions.
    run = fixture::runTool(dir.path(), {"scan.tif", "two.tif", "-m", "-1", "--pages", "2-3"});
    EXPECT_STATUS(run, 0);
    const auto pages = fixture::readTiffOutput(dir / "two.tif");
    ASSERT_EQ(pages.size(), 2u);
    // The selection starts at page 2, so output page 0 belongs to reference[1].
    EXPECT_TRUE(pages[0].image == reference[1]);
    EXPECT_TRUE(pages[1].image == reference[2]);
    EXPECT_EQ(pages[1].xResolution, 300);
    // Inside the TIFF the total counts the pages written, here 2, although the source file has 3.
    EXPECT_EQ(pages[1].pageTotal, 2);
    // One page fits a one-page format without {page}.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"scan.tif", "only.pbm", "-m", "-1", "--pages", "3"}), 0);
    EXPECT_TRUE(fixture::readFile(dir / "only.pbm") == fixture::readFile(dir / "all-3.pbm"));

    // A page beyond the file's last fails that file alone, naming both.
    run = fixture::runTool(dir.path(), {"-o", "out", "--pages", "2-4", "scan.tif", "page1.pbm"});
    EXPECT_STATUS(run, 1);
    // This is a batch run and may print other lines too, in an order that is not fixed, so each
    // message is looked for instead of comparing the whole text.
    EXPECT_NE(run.err.find("gray2mono: scan.tif: --pages names page 4, beyond the 3 pages of the file\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("gray2mono: page1.pbm: --pages names page 2, beyond the file's only page\n"),
              std::string::npos)
        << run.err;
    // Pages 2 and 3 of scan.tif do exist, yet nothing is written once the list reaches beyond the
    // end. The folder itself must have been created, because is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(Pages, BadListsAreRefusedWith2) {
    TempDir dir;
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(16, 16), 5));
    struct Case {
        const char* list;
        // The beginning of the expected message, so shorter entries may stop before the part that
        // repeats the faulty value.
        const char* message;
    };
    // The lists fail in two ways. Some can be read but break a rule: count from 1, ascending, no
    // repeats. The others do not parse, and 2147483648 belongs to these because it is one more
    // than the largest 32-bit signed integer.
    const std::vector<Case> cases = {
        {"0", "--pages 0: pages count from 1"},
        {"3-2", "--pages 3-2: the range 3-2 runs backwards"},
        {"2,1", "--pages 2,1: 1 does not come after the pages before it"},
        {"1-3,3", "--pages 1-3,3: 3 does not come after the pages before it"},
        {"1,1", "--pages 1,1: 1 does not come after"},
        {"x", "--pages: expected pages and ranges of pages counted from 1, such as 3, 2-5 or 1,4-6, got 'x'"},
        {"", "--pages: expected pages"},
        {"1-", "--pages: expected pages"},
        {"1,,2", "--pages: expected pages"},
        {"-2", "--pages: expected pages"},
        {" 1", "--pages: expected pages"},
        {"1-2-3", "--pages: expected pages"},
        {"2147483648", "--pages: expected pages"},
    };
    for (const Case& c : cases) {
        // The list is an argument of its own, so -2 and the one starting with a blank must be
        // taken as the value of --pages and not as another option.
        const RunResult run = fixture::runTool(dir.path(), {"--pages", c.list, "a.pgm", "b.pbm"});
        EXPECT_STATUS(run, 2);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_EQ(run.errLines()[0].rfind(std::string("gray2mono: ") + c.message, 0), 0u) << run.err;
        // With only the input left in the folder, the run was refused before it created anything.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pgm"}) << c.list;
    }
}

// --page-count reads the directories only: a page the readers refuse still
// counts, and a file that cannot be read is one error line.
TEST_F(MultiPage, PageCountPrintsOneLinePerFile) {
    fixture::TiffPage floating = tiffPage(fixture::grayPicture(16, 16), PHOTOMETRIC_MINISBLACK, 8);
    // The signed sample format is what makes this page unreadable for the converter. The failing
    // conversion below confirms that, so the count of 2 later on really includes a refused page.
    floating.sampleFormat = SAMPLEFORMAT_INT;
    fixture::writeFile(dir / "mixed.tif",
                       fixture::tiff({tiffPage(fixture::grayPicture(16, 16), PHOTOMETRIC_MINISBLACK, 8), floating}));
    ASSERT_EQ(fixture::runTool(dir.path(), {"mixed.tif", "mixed-{page}.pbm"}).status, 1);
    // Taken after the failed conversion, so the comparison at the end covers the counting run
    // alone.
    const auto before = dir.list();
    const RunResult run =
        fixture::runTool(dir.path(), {"--page-count", "scan.tif", "page1.pbm", "missing.tif", "mixed.tif"});
    EXPECT_STATUS(run, 1);
    // Records come in the order of the arguments. The missing file has no record on stdout, just
    // its line on stderr, and the files after it are still counted.
    EXPECT_EQ(run.out,
              "{\"file\": \"scan.tif\", \"pages\": 3}\n"
              "{\"file\": \"page1.pbm\", \"pages\": 1}\n"
              "{\"file\": \"mixed.tif\", \"pages\": 2}\n");
    EXPECT_EQ(run.err, "gray2mono: missing.tif: cannot open: No such file or directory\n");
    EXPECT_EQ(dir.list(), before);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--page-count", "scan.tif"}), 0);
    // Counting without a file, or together with an output folder, is a mistake in the command line
    // and ends with 2, as opposed to the 1 for a file that failed.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--page-count"}), 2);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--page-count", "-o", "out", "scan.tif"}), 2);
}

// ---- atomic writes ----

TEST(AtomicWrite, FailingConversionLeavesNoOutputFile) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(64, 48);
    const fixture::TiffPage good = tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8);
    const fixture::TiffPage cmyk = tiffPage(fixture::expand(gray, 4), PHOTOMETRIC_SEPARATED, 8);
    // The unsupported page comes last, so two good pages have gone before it when the run fails.
    // That is the case in which a half-finished output could be left behind.
    fixture::writeFile(dir / "bad.tif", fixture::tiff({good, good, cmyk}));
    fixture::writeFile(dir / "old.tif", {'o', 'l', 'd'});
    const auto before = dir.list();
    // The three names stand for three situations: a new file, an existing file that would be
    // replaced, and one file per page, where pages 1 and 2 alone could have been completed.
    for (const char* output : {"new.tif", "old.tif", "page-{page}.pbm"}) {
        const RunResult run = fixture::runTool(dir.path(), {"bad.tif", output, "--dpi", "300"});
        EXPECT_STATUS(run, 1);
        EXPECT_EQ(run.err, "gray2mono: bad.tif: page 3: unsupported TIFF: CMYK (separated)\n");
        EXPECT_EQ(dir.list(), before) << output;  // no output and no temporary file
    }
    EXPECT_EQ(fixture::readFile(dir / "old.tif"), (Bytes{'o', 'l', 'd'}));

    // In the form with one input and one output, a missing folder is an error that names the
    // folder. The run with -o in the batch tests, by contrast, creates its folder.
    const RunResult missing = fixture::runTool(dir.path(), {"bad.tif", "no/such/folder/out.tif"});
    EXPECT_STATUS(missing, 1);
    EXPECT_NE(missing.err.find("cannot create a file in no/such/folder"), std::string::npos) << missing.err;
}

TEST(AtomicWrite, InputsAreNeverOverwritten) {
    TempDir dir;
    const Bytes original = fixture::tiff({tiffPage(fixture::grayPicture(40, 40), PHOTOMETRIC_MINISBLACK, 8)});
    fixture::writeFile(dir / "a.tif", original);
    fs::create_directory(dir / "sub");
    // The target is relative to the folder of the link, so it leads to a.tif beside it.
    fs::create_symlink("a.tif", dir / "link.tif");
    // A hard link is a second name for the same file. Resolving paths does not reveal that, so
    // this attempt passes only if the tool compares the identity of the files.
    fs::create_hard_link(dir / "a.tif", dir / "hard.tif");
    // The attempts reach the input by its own name, through a detour in the path, through both
    // kinds of link, and through -o, where the output name is formed from the input's base name
    // and the format: a.tif in the folder . becomes a.tif again.
    const std::vector<std::vector<std::string>> attempts = {
        {"a.tif", "a.tif"},    {"a.tif", "sub/../a.tif"}, {"./a.tif", "link.tif"},
        {"a.tif", "hard.tif"}, {"-o", ".", "a.tif"},      {"-o", "sub/..", "hard.tif", "--format", "tif"},
    };
    for (const auto& args : attempts) {
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_STATUS(run, 1);
        EXPECT_NE(run.err.find("is an input file; inputs are never overwritten"), std::string::npos) << run.err;
        // Reading a.tif is enough for the linked attempts too, since the links lead to the same
        // data.
        EXPECT_EQ(fixture::readFile(dir / "a.tif"), original) << args[1];
    }
}

// ---- batches ----

class Batch : public ::testing::Test {
protected:
    // Three good inputs of different kinds, one of them with two pages, and a broken one. The
    // picture is the same in all of them, so the tests tell the outputs apart by name and page
    // count.
    void SetUp() override {
        const Samples gray = fixture::grayPicture(120, 80);
        fixture::writeFile(dir / "one.png", fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)));
        fixture::writeFile(dir / "two.tif", fixture::tiff({tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8),
                                                           tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)}));
        fixture::writeFile(dir / "three.pgm", fixture::pnm(gray, 5));
        Bytes bad = fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8));
        // Half of the file keeps the PNG signature, so it is recognised as PNG and fails while
        // being decoded. The test below expects the message to begin with PNG for that reason.
        bad.resize(bad.size() / 2);
        fixture::writeFile(dir / "bad.png", bad);
    }

    TempDir dir;
};

TEST_F(Batch, OneBadFileIsReportedAndTheOthersConverted) {
    const RunResult run = fixture::runTool(
        dir.path(), {"--dpi", "300", "-j", "2", "-o", "out", "one.png", "bad.png", "two.tif", "three.pgm"});
    EXPECT_STATUS(run, 1);
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir / "out")) outputs.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no particular order, so the names are sorted
    // before the comparison.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"one.tif", "three.tif", "two.tif"}));
    EXPECT_EQ(fixture::readTiffOutput(dir / "out/two.tif").size(), 2u);

    auto errLines = run.errLines();
    // Two jobs may finish in either order, so the lines are sorted. The summary comes first
    // because the digit 3 sorts before the letters that begin the file names.
    std::sort(errLines.begin(), errLines.end());
    ASSERT_EQ(errLines.size(), 5u) << run.err;
    EXPECT_EQ(errLines[0], "gray2mono: 3 of 4 files converted, 1 failed");
    EXPECT_EQ(errLines[1].rfind("gray2mono: bad.png: PNG: ", 0), 0u) << errLines[1];
    EXPECT_EQ(errLines[2], "gray2mono: one.png -> out/one.tif (1 page)");
    EXPECT_EQ(errLines[3], "gray2mono: three.pgm -> out/three.tif (1 page)");
    EXPECT_EQ(errLines[4], "gray2mono: two.tif -> out/two.tif (2 pages)");
    // Progress and errors go to stderr. Without --stats nothing may appear on stdout.
    EXPECT_EQ(run.out, "");

    const RunResult quiet =
        fixture::runTool(dir.path(), {"-q", "-o", "quiet", "--format", "png", "one.png", "bad.png"});
    EXPECT_STATUS(quiet, 1);
    // Quiet drops the progress lines and the summary but keeps the error, so one line is left for
    // the one bad file.
    ASSERT_EQ(quiet.errLines().size(), 1u) << quiet.err;
    EXPECT_EQ(quiet.errLines()[0].rfind("gray2mono: bad.png: ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "quiet/one.png"));
}

TEST_F(Batch, SkipExistingResumesAStoppedBatch) {
    const std::vector<std::string> batch = {"--dpi", "300", "-o", "out", "one.png", "two.tif", "three.pgm"};
    EXPECT_STATUS(fixture::runTool(dir.path(), batch), 0);
    // The four bytes are no TIFF. They survive the second run, which shows that a file counts as
    // done by its existence and that its contents are not examined.
    fixture::writeFile(dir / "out/one.tif", {'k', 'e', 'e', 'p'});
    fs::remove(dir / "out/three.tif");
    std::vector<std::string> resume = batch;
    resume.push_back("--skip-existing");
    const RunResult run = fixture::runTool(dir.path(), resume);
    // Skipped files are not failures: one file is converted, two are skipped and the status is
    // still 0.
    EXPECT_STATUS(run, 0);
    EXPECT_EQ(fixture::readFile(dir / "out/one.tif"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fixture::readTiffOutput(dir / "out/three.tif").size(), 1u);
    EXPECT_NE(run.err.find("gray2mono: one.png: skipped, out/one.tif exists"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("gray2mono: 1 of 3 files converted, 2 skipped"), std::string::npos) << run.err;

    // With a placeholder, the first page's file stands for the set.
    EXPECT_STATUS(fixture::runTool(dir.path(), {"two.tif", "p{page}.pbm", "--dpi", "300"}), 0);
    // p1.pbm stays in place, so the set counts as finished and the missing second page is not made
    // again.
    fs::remove(dir / "p2.pbm");
    EXPECT_STATUS(fixture::runTool(dir.path(), {"two.tif", "p{page}.pbm", "--skip-existing"}), 0);
    EXPECT_FALSE(fs::exists(dir / "p2.pbm"));
}

// Files named one by one go straight into the output folder without their own folders, so both
// inputs would become out/page.tif. Each gets its own error naming the other, and the single job
// shows that the clash is found without any race between workers.
TEST_F(Batch, InputsWithOneBaseNameBothFail) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(dir / "three.pgm", dir / "a/page.pgm");
    fs::copy_file(dir / "three.pgm", dir / "b/page.pgm");
    const RunResult run =
        fixture::runTool(dir.path(), {"--dpi", "300", "-j", "1", "-o", "out", "a/page.pgm", "b/page.pgm"});
    EXPECT_STATUS(run, 1);
    EXPECT_NE(run.err.find("gray2mono: a/page.pgm: out/page.tif would also be the output of b/page.pgm"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("gray2mono: b/page.pgm: out/page.tif would also be the output of a/page.pgm"),
              std::string::npos)
        << run.err;
    // Neither is converted, so that no run depends on which came first.
    EXPECT_FALSE(fs::exists(dir / "out/page.tif"));
}

// --shard K/N: the N shards of a batch, run one after another, write
// exactly the batch's files with its bytes, each file in one shard; a
// failed shard runs again with --skip-existing.
TEST(Shards, TogetherWriteTheBatchEachFileOnce) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(90, 60);
    // Seven files in two folders and one on its own: the batch's order is
    // the inputs' order, each folder walked sorted.
    fs::create_directories(dir / "scans/a");
    fs::create_directories(dir / "scans/b");
    // The pages are 81 to 84 pixels wide, so the four outputs differ and a mix-up between them
    // would show when the bytes are compared.
    for (int i = 1; i <= 4; ++i) {
        fixture::writeFile(dir / ("scans/a/p" + std::to_string(i) + ".pgm"),
                           fixture::pnm(fixture::grayPicture(80 + i, 50), 5));
    }
    fixture::writeFile(dir / "scans/b/q.png", fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)));
    fixture::writeFile(dir / "scans/b/r.tif", fixture::tiff({tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8),
                                                             tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)}));
    fixture::writeFile(dir / "lone.pgm", fixture::pnm(gray, 5));
    const std::vector<std::string> batch = {"-q", "--dpi", "300", "-j", "2", "scans", "lone.pgm"};
    // Returns the batch's arguments with an output folder and further options added at the end. It
    // works on a copy, so the shared list stays as it is for the next run.
    auto withOut = [&](const std::string& out, std::vector<std::string> more) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), {"-o", out});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    EXPECT_STATUS(fixture::runTool(dir.path(), withOut("whole", {})), 0);
    // Files found in a folder keep their path below it, so scans/a/p1.pgm becomes a/p1.tif, while
    // a file named on its own lands at the top.
    const std::vector<std::string> expected = {"a/p1.tif", "a/p2.tif", "a/p3.tif", "a/p4.tif",
                                               "b/q.tif",  "b/r.tif",  "lone.tif"};
    // Lists the files below a folder as sorted paths relative to it. Folders are left out, so two
    // output trees compare equal when they hold the same files. The iterator throws if the folder
    // does not exist.
    auto files = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(files(dir / "whole"), expected);

    struct Split {
        int count;
        std::vector<std::vector<std::string>> shards;  // each shard's files, in order
    };
    // Shards are consecutive runs of the batch whose sizes differ by at most one, the longer ones
    // first: 7 files in 3 shards are 3, 2 and 2. With 9 shards the last two have nothing to do and
    // must still end with 0.
    const std::vector<Split> splits = {
        {1, {expected}},
        {3, {{"a/p1.tif", "a/p2.tif", "a/p3.tif"}, {"a/p4.tif", "b/q.tif"}, {"b/r.tif", "lone.tif"}}},
        {7, {{"a/p1.tif"}, {"a/p2.tif"}, {"a/p3.tif"}, {"a/p4.tif"}, {"b/q.tif"}, {"b/r.tif"}, {"lone.tif"}}},
        {9, {{"a/p1.tif"}, {"a/p2.tif"}, {"a/p3.tif"}, {"a/p4.tif"}, {"b/q.tif"}, {"b/r.tif"}, {"lone.tif"}, {}, {}}},
    };
    for (const Split& split : splits) {
        const std::string name = "of" + std::to_string(split.count);
        std::vector<std::string> union_;
        for (int k = 1; k <= split.count; ++k) {
            // Each shard writes twice: into a folder of its own, such as of3-1, to see which files
            // it took, and into the shared folder of3, to see that the parts add up to the batch.
            const std::string own = name + "-" + std::to_string(k);
            const std::string shard = std::to_string(k) + "/" + std::to_string(split.count);
            EXPECT_STATUS(fixture::runTool(dir.path(), withOut(own, {"--shard", shard})), 0);
            // An empty shard may leave its folder uncreated, and files() would throw on that, so a
            // missing folder counts as an empty list.
            const std::vector<std::string> written =
                fs::exists(dir / own) ? files(dir / own) : std::vector<std::string>{};
            std::vector<std::string> wanted = split.shards[static_cast<std::size_t>(k - 1)];
            std::sort(wanted.begin(), wanted.end());
            EXPECT_EQ(written, wanted) << shard;
            // Into one folder, as the shards of a cluster write.
            EXPECT_STATUS(fixture::runTool(dir.path(), withOut(name, {"--shard", shard})), 0);
            union_.insert(union_.end(), written.begin(), written.end());
        }
        std::sort(union_.begin(), union_.end());
        // The lists are joined without removing duplicates, so a file converted by two shards
        // would appear twice and a forgotten one would be missing. Either would break the
        // equality.
        EXPECT_EQ(union_, expected) << name;  // each file in exactly one shard
        EXPECT_EQ(files(dir / name), expected) << name;
        for (const auto& file : expected) {
            // Equal names are not enough: the position in a shard must not influence the bytes of
            // the output.
            EXPECT_EQ(fixture::readFile(dir / name / file), fixture::readFile(dir / "whole" / file)) << name << file;
        }
    }

    // A shard that failed halfway runs again: what is in place stays.
    fs::remove(dir / "of3/a/p2.tif");
    // Shard 1/3 covers p1, p2 and p3. With p2 removed, p1 replaced by a marker and p3 untouched,
    // the repeat has one file to convert and two to skip, which is what the summary must say.
    fixture::writeFile(dir / "of3/a/p1.tif", {'k', 'e', 'e', 'p'});
    std::vector<std::string> resume = withOut("of3", {"--shard", "1/3", "--skip-existing"});
    // This relies on -q being the first argument of the batch list. If another were put before it,
    // that one would be removed and the summary would stay silent.
    resume.erase(resume.begin());  // without -q: the summary counts the shard's files
    const RunResult again = fixture::runTool(dir.path(), resume);
    EXPECT_STATUS(again, 0);
    EXPECT_NE(again.err.find("gray2mono: shard 1/3: files 1 to 3 of the batch's 7 files"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("gray2mono: 1 of 3 files converted, 2 skipped"), std::string::npos) << again.err;
    EXPECT_EQ(fixture::readFile(dir / "of3/a/p2.tif"), fixture::readFile(dir / "whole/a/p2.tif"));
    EXPECT_EQ(fixture::readFile(dir / "of3/a/p1.tif"), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(Shards, BadValuesAreRefusedWith2) {
    TempDir dir;
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(16, 16), 5));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first three values have the right form but numbers out of range, and the message says
    // which of K and N is wrong. The rest are refused as malformed, among them a count of twenty
    // digits that does not fit into 64 bits.
    const std::vector<Case> cases = {
        {{"--shard", "0/3"}, "--shard 0/3: K must be 1 to 3 (shards count from 1)"},
        {{"--shard", "4/3"}, "--shard 4/3: K must be 1 to 3 (shards count from 1)"},
        {{"--shard", "1/0"}, "--shard 1/0: N, the number of shards, must be at least 1"},
        {{"--shard", "x"}, "--shard: expected K/N, shard K of N counted from 1 (such as 2/8), got 'x'"},
        {{"--shard", "1/"}, "--shard: expected K/N"},
        {{"--shard", "-1/3"}, "--shard: expected K/N"},
        {{"--shard", "1/3/5"}, "--shard: expected K/N"},
        {{"--shard", " 1/3"}, "--shard: expected K/N"},
        {{"--shard", "1/99999999999999999999"}, "--shard: expected K/N"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", "out", "a.pgm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = fixture::runTool(dir.path(), args);
        EXPECT_STATUS(run, 2);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_EQ(run.errLines()[0].rfind(std::string("gray2mono: ") + c.message, 0), 0u) << run.err;
        // The output folder must not appear either, so the values are checked before anything is
        // created.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pgm"}) << c.message;
    }
    // A shard of one file, or of several into one PDF, splits nothing.
    const RunResult single = fixture::runTool(dir.path(), {"--shard", "1/2", "a.pgm", "b.pbm"});
    EXPECT_STATUS(single, 2);
    // The example is a valid shard used with the form for one input and one output, so the
    // complaint concerns the missing -o and not the value.
    EXPECT_NE(single.err.find("--shard converts a part of a batch: give the batch's -o DIR"), std::string::npos)
        << single.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pgm"});
}

// ---- errors ----

TEST(Errors, DamagedFilesGiveOneLineNamingTheFile) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(64, 48);
    // Keeps the first two thirds of a file. In the PNM files that leaves the header whole and the
    // pixel data short, so the fault shows up only while the page is being read.
    auto truncated = [](Bytes bytes) {
        bytes.resize(bytes.size() * 2 / 3);
        return bytes;
    };
    Bytes corruptTiff = fixture::tiff({tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)});
    corruptTiff[4] = 0xF0;  // first directory offset far beyond the end
    // Besides the cut files there are contents that do not match their extension and a file with
    // no bytes at all.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"cut.pgm", truncated(fixture::pnm(gray, 5))},
        {"cut.ppm", truncated(fixture::pnm(fixture::expand(gray, 3, 255, 257), 6, 65535))},
        {"cut.png", truncated(fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)))},
        {"cut.tif", truncated(fixture::tiff({tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)}))},
        {"cut.jpg", truncated(fixture::jpeg(gray, {}))},
        {"corrupt.tif", corruptTiff},
        {"text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"empty.pgm", {}},
    };
    for (const auto& [name, bytes] : files) fixture::writeFile(dir / name, bytes);
    fs::create_directory(dir / "folder.png");
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.first);
    // These two have no contents to write: one does not exist and the other is a folder with an
    // image's name. They join the list after the files have been written.
    names.insert(names.end(), {"missing.png", "folder.png"});
    for (const auto& name : names) {
        const RunResult run = fixture::runTool(dir.path(), {name, "out.pbm", "--dpi", "300"});
        EXPECT_STATUS(run, 1);
        ASSERT_EQ(run.errLines().size(), 1u) << name << ": " << run.err;
        EXPECT_EQ(run.err.rfind("gray2mono: " + name + ": ", 0), 0u) << run.err;
        // The line has to be longer than its prefix and the line break together, so an error
        // without a reason after the file name fails.
        EXPECT_GT(run.err.size(), ("gray2mono: " + name + ": \n").size()) << run.err;
        // The output name is the same for all inputs. Since it must be absent after each run, no
        // run can be excused by a file left from an earlier one.
        EXPECT_FALSE(fs::exists(dir / "out.pbm")) << name;
    }
}

TEST(Errors, BadOptionsNameTheOptionAndExitWith2) {
    TempDir dir;
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(16, 16), 5));
    struct Case {
        std::vector<std::string> args;
        // The text that the error line must contain: the option at fault, the output name, or the
        // part of the usage that was not met.
        const char* named;
    };
    // The values cover zero, text, fractions and a number too large for 32 bits. Other cases are
    // valid by themselves but do not fit together, such as LZW with PNG output, or a rectangle
    // whose right edge 4 lies left of its left edge 5.
    const std::vector<Case> cases = {
        {{"a.pgm", "b.pbm", "--dpi", "0"}, "--dpi"},
        {{"a.pgm", "b.pbm", "--dpi", "many"}, "--dpi"},
        {{"a.pgm", "b.pbm", "--density", "x"}, "--density"},
        {{"a.pgm", "b.pbm", "--density", "99999999999"}, "--density"},
        {{"a.pgm", "b.pbm", "--region-mode", "1.5"}, "--region-mode"},
        {{"a.pgm", "b.tif", "--compression", "zip"}, "--compression"},
        {{"a.pgm", "b.png", "--compression", "lzw"}, "--compression"},
        {{"a.pgm", "b", "--format", "bmp"}, "--format"},
        {{"a.pgm", "b.bmp"}, "b.bmp"},
        {{"a.pgm", "b.pbm", "--rect", "1,2,3"}, "--rect"},
        {{"a.pgm", "b.pbm", "--rect", "5,0,4,9"}, "--rect"},
        {{"a.pgm", "b.pbm", "--jobs", "0"}, "--jobs"},
        {{"a.pgm", "b.pbm", "--max-pixels", "0"}, "--max-pixels"},
        {{"a.pgm", "b.pbm", "--no-such-option"}, "--no-such-option"},
        {{"a.pgm"}, "IN OUT"},
        {{"a.pgm", "b.pbm", "c.pbm"}, "IN OUT"},
        {{"-o", "out"}, "files"},
    };
    for (const Case& c : cases) {
        const RunResult run = fixture::runTool(dir.path(), c.args);
        EXPECT_STATUS(run, 2);
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // The input is still the only file, so a bad command line is refused before any output is
        // opened.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pgm"}) << c.named;
    }
    EXPECT_STATUS(fixture::runTool(dir.path(), {"--help"}), 0);
}

TEST(Errors, PagesAboveThePixelLimitAreRefused) {
    TempDir dir;
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    // The page has 945 x 709 = 670005 pixels. A limit of 670004 refuses it and the run below with
    // 670005 accepts it, so the limit itself is still allowed.
    const RunResult run = fixture::runTool(dir.path(), {"page.pgm", "out.pbm", "--max-pixels", "670004"});
    EXPECT_STATUS(run, 1);
    EXPECT_EQ(run.err,
              "gray2mono: page.pgm: page of 945 x 709 pixels exceeds the limit of 670004 pixels (--max-pixels)\n");
    EXPECT_STATUS(fixture::runTool(dir.path(), {"page.pgm", "out.pbm", "--max-pixels", "670005", "-q"}), 0);
}

TEST(Errors, PagesTheLibraryRefusesAreExplainedInItsTerms) {
    // One row of 32768 pixels: too wide for the region stage, fine without it.
    TempDir dir;
    fixture::writeFile(dir / "wide.pgm", fixture::pnm(fixture::grayPicture(32768, 1), 5));
    // No region mode is given, so the default applies and the region stage is on. That is what
    // brings in the limit of 32767, and the message tells the user which option avoids it.
    const RunResult run = fixture::runTool(dir.path(), {"wide.pgm", "out.pbm", "--dpi", "300"});
    EXPECT_STATUS(run, 1);
    EXPECT_EQ(run.err,
              "gray2mono: wide.pgm: the page is wider or taller than 32767 pixels, the limit of the region stage "
              "(region mode -1 converts it with the whole-image pass only)\n");
    EXPECT_STATUS(fixture::runTool(dir.path(), {"wide.pgm", "out.pbm", "--dpi", "300", "-m", "-1", "-q"}), 0);
}

// ---- --rect ----

TEST(Rect, ConvertsTheRectangleOfEveryPage) {
    TempDir dir;
    const auto& page = corpusPage(kPage);
    fs::copy_file(tmwtest::corpusPagePath(kPage), dir / "page.pgm");
    // The library sees only the rectangle: the crop as its own file agrees.
    Samples crop;
    crop.width = 300;
    crop.height = 200;
    // Copies rows 100 to 299 and columns 50 to 349, which gives the 300 x 200 pixels declared
    // above. The --rect below names the same area by its first and last pixel, 50,100,349,299, as
    // both corners belong to the rectangle.
    for (int y = 100; y < 300; ++y)
        for (int x = 50; x < 350; ++x) crop.values.push_back(page.pixels[static_cast<std::size_t>(y) * page.width + x]);
    fixture::writeFile(dir / "crop.pgm", fixture::pnm(crop, 5));
    EXPECT_STATUS(fixture::runTool(dir.path(), {"page.pgm", "a.pbm", "--dpi", "200", "--rect", "50,100,349,299"}), 0);
    EXPECT_STATUS(fixture::runTool(dir.path(), {"crop.pgm", "b.pbm", "--dpi", "200"}), 0);
    const auto a = fixture::readPbm(dir / "a.pbm");
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 200);
    // Equal pictures mean that pixels outside the rectangle had no influence on the thresholds
    // inside it.
    EXPECT_TRUE(a == fixture::readPbm(dir / "b.pbm"));

    // Columns run from 0 to 944, and since the right edge is inclusive, 945 is one too far. The
    // rectangle is refused rather than trimmed to the page.
    const RunResult outside =
        fixture::runTool(dir.path(), {"page.pgm", "c.pbm", "--dpi", "200", "--rect", "0,0,945,10"});
    EXPECT_STATUS(outside, 1);
    EXPECT_EQ(outside.err, "gray2mono: page.pgm: --rect 0,0,945,10 lies outside the 945 x 709 page\n");
}

}  // namespace
