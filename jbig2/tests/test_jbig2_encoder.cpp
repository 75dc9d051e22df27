// The JBIG2 encoder: the MQ coder against the published test sequence, the
// fast generic-region form against the reference form, and every stream
// decoded by Debian's libjbig2dec (an independent decoder) back to exactly
// the input: generated edge cases and every corpus conversion.
#include <gtest/gtest.h>

extern "C" {
#include <jbig2.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jbig2/jbig2_encoder.h"
#include "jbig2/mq_encoder.h"
#include "support/corpus_inputs.h"
#include "support/test_support.h"
#include "tmwgr2mo.h"

namespace {

using tmwjbig2::BitView;
using tmwjbig2::TypicalPrediction;

// A packed image owning its rows.
struct Bitmap {
    // The constructor fixes the size; set, get and view all address pixels by the BitView rule,
    // most significant bit first and 1 for black.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Declared before bits because members are initialised in declaration order and the
    // constructor sizes bits from stride.
    std::ptrdiff_t stride = 0;
    std::vector<std::uint8_t> bits;

    // Starts all white. A row takes (w + 7) / 8 bytes plus extraStride unused ones: w = 20 with
    // extraStride 3 gives a stride of 6. Dimensions must not be negative.
    Bitmap(std::int32_t w, std::int32_t h, std::ptrdiff_t extraStride = 0)
        : width(w), height(h), stride((w + 7) / 8 + extraStride), bits(static_cast<std::size_t>(stride) * h, 0) {}
    // Writes either colour, so a pixel already black can be turned white again. Coordinates are
    // not checked and must lie inside the image.
    void set(std::int32_t x, std::int32_t y, bool black) {
        std::uint8_t& byte = bits[static_cast<std::size_t>(y * stride + x / 8)];
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
        byte = black ? (byte | mask) : (byte & ~mask);
    }
    bool get(std::int32_t x, std::int32_t y) const { return (bits[y * stride + x / 8] >> (7 - x % 8)) & 1u; }
    // The view borrows the rows: it holds a pointer into bits and is valid only while this Bitmap
    // lives and bits is not reallocated.
    BitView view() const { return BitView{bits.data(), width, height, stride}; }
};

// ok stays false unless a whole page came out, so width, height and black mean something only when
// it is true.
struct Decoded {
    bool ok = false;
    std::string messages;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> black;  // one byte per pixel
};

// Called back by the decoder with the string given to jbig2_ctx_new as data. Debug and info
// messages are dropped; the rest are gathered one per line, so an empty string means the decoder
// had nothing to complain of.
void collectMessage(void* data, const char* message, Jbig2Severity severity, uint32_t) {
    if (severity == JBIG2_SEVERITY_DEBUG || severity == JBIG2_SEVERITY_INFO) return;
    auto& messages = *static_cast<std::string*>(data);
    messages += (severity == JBIG2_SEVERITY_FATAL ? "fatal: " : "warning: ") + std::string(message) + "\n";
}

// The page of an embedded stream as libjbig2dec decodes it, the way PDF
// readers feed it (no end-of-page segment: the page is completed by hand).
Decoded decodeEmbedded(const std::vector<std::uint8_t>& stream) {
    Decoded result;
    // The context keeps a pointer into result, so it must be freed before result is returned. The
    // embedded option makes the decoder accept segments with no file header before them.
    Jbig2Ctx* context = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, collectMessage, &result.messages);
    if (context == nullptr) return result;
    // Both calls return 0 on success. The page must be completed before jbig2_page_out, which has
    // no finished page to give otherwise.
    if (jbig2_data_in(context, stream.data(), stream.size()) == 0 && jbig2_complete_page(context) == 0) {
        if (Jbig2Image* page = jbig2_page_out(context)) {
            result.width = static_cast<std::int32_t>(page->width);
            result.height = static_cast<std::int32_t>(page->height);
            result.black.resize(static_cast<std::size_t>(result.width) * result.height);
            for (std::int32_t y = 0; y < result.height; ++y) {
                for (std::int32_t x = 0; x < result.width; ++x) {
                    // Unpacks one bit to a byte of 0 or 1. The decoder's rows have their own
                    // stride, which may differ from the encoder's, so pixels are compared and not
                    // rows of bytes.
                    result.black[static_cast<std::size_t>(y) * result.width + x] =
                        (page->data[y * page->stride + x / 8] >> (7 - x % 8)) & 1u;
                }
            }
            result.ok = true;
            // The page belongs to the context and goes back to it before the context is freed.
            jbig2_release_page(context, page);
        }
    }
    jbig2_ctx_free(context);
    return result;
}

// Holds the decoded page against the image, naming the first differing
// pixel.
void expectDecodesTo(const std::vector<std::uint8_t>& stream, const Bitmap& image) {
    const Decoded decoded = decodeEmbedded(stream);
    // Stops here when nothing was decoded, since the loop below would index an empty vector. A
    // fatal assertion leaves only this function; the caller goes on.
    ASSERT_TRUE(decoded.ok) << decoded.messages;
    // Even a mere warning fails the test: a stream that decodes correctly must also be well formed
    // enough to raise no complaint.
    EXPECT_EQ(decoded.messages, "");
    ASSERT_EQ(decoded.width, image.width);
    ASSERT_EQ(decoded.height, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            if (decoded.black[static_cast<std::size_t>(y) * image.width + x] != (image.get(x, y) ? 1 : 0)) {
                FAIL() << "first difference at (" << x << ", " << y << ")";
            }
        }
    }
}

// Encodes with the resolution left at 0. A refusal is recorded as a nonfatal failure and the empty
// stream is still returned, which then fails to decode.
std::vector<std::uint8_t> embedded(const Bitmap& image, TypicalPrediction typical) {
    tmwjbig2::EncodeOptions options;
    options.typicalPrediction = typical;
    std::vector<std::uint8_t> stream;
    std::string error;
    EXPECT_TRUE(tmwjbig2::encodeEmbeddedStream(image.view(), options, stream, error)) << error;
    return stream;
}

TEST(MqEncoder, CodesThePublishedTestSequenceByteForByte) {
    // 256 decisions packed eight to a byte, the first in the top bit. The first 1 is decision 14,
    // bit 0x02 of the second byte.
    const std::uint8_t decisions[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                        0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                        0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    // 28 coded bytes and the closing 0xFF 0xAC marker that finish() appends.
    const std::vector<std::uint8_t> expected = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                                0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                                0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    tmwjbig2::MqEncoder coder;
    // One context serves all decisions, so the sequence drives its adaptation from state 0
    // onwards.
    std::uint8_t state = 0;
    for (int i = 0; i < 256; ++i) coder.encode(state, (decisions[i / 8] >> (7 - i % 8)) & 1u);
    EXPECT_EQ(coder.finish(), expected);
}

// A run of MPS decisions is coded as that many single decisions would be,
// from every state and across renormalisations.
TEST(MqEncoder, MpsRunsEqualSingleDecisions) {
    // A fixed seed makes each run draw the same sequence, so a failing trial number can be
    // reproduced.
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        tmwjbig2::MqEncoder single, runs;
        // Four contexts share each coder, so runs start with the interval register at varied
        // values and with states left by other decisions.
        std::uint8_t stateSingle[4] = {0, 0, 0, 0}, stateRuns[4] = {0, 0, 0, 0};
        for (int step = 0; step < 60; ++step) {
            const int cx = static_cast<int>(random() % 4);
            // About a third of the steps code a random bit, which may be the less probable symbol
            // and so moves states that runs of MPS alone would not reach.
            if (random() % 3 == 0) {
                const unsigned bit = random() % 2;
                single.encode(stateSingle[cx], bit);
                runs.encode(stateRuns[cx], bit);
            } else {
                // Even trials use runs of 0 to 39, often ending before a renormalisation; odd
                // trials go up to 69999 and cross many. A count of 0 must change nothing.
                const std::size_t count = random() % (trial % 2 == 0 ? 40 : 70000);
                // The MPS is read from the state again for each decision, as encodeMpsRun does.
                for (std::size_t i = 0; i < count; ++i) single.encode(stateSingle[cx], stateSingle[cx] & 1u);
                runs.encodeMpsRun(stateRuns[cx], count);
            }
        }
        // The adapted states are compared as well as the bytes, because a wrong state might show
        // only in later decisions.
        ASSERT_EQ(std::vector<std::uint8_t>(stateSingle, stateSingle + 4),
                  std::vector<std::uint8_t>(stateRuns, stateRuns + 4));
        ASSERT_EQ(single.finish(), runs.finish()) << "trial " << trial;
    }
}

enum class Pattern { white, black, noise, sparseNoise, checkerboard, wideChecks, rowStripes, columnStripes, text };

// Equal arguments give equal images: mt19937's output is fixed by the standard, and the remainder
// is taken directly instead of through a library distribution, whose results may vary.
Bitmap makeBitmap(Pattern pattern, std::int32_t width, std::int32_t height, std::uint32_t seed = 1,
                  std::ptrdiff_t extraStride = 0) {
    Bitmap image(width, height, extraStride);
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            bool black = false;
            switch (pattern) {
                case Pattern::white: black = false; break;
                case Pattern::black: black = true; break;
                case Pattern::noise: black = random() % 2 == 1; break;
                // About one pixel in 61 is black, which leaves white stretches that codeRow takes
                // as runs, broken at irregular places.
                case Pattern::sparseNoise: black = random() % 61 == 0; break;
                case Pattern::checkerboard: black = (x + y) % 2 == 1; break;
                // Blocks 5 wide and 3 high: pixel (7, 4) has 7 / 5 + 4 / 3 = 2, even, so it is
                // white.
                case Pattern::wideChecks: black = (x / 5 + y / 3) % 2 == 1; break;
                // Rows 0 and 1 black, 2 and 3 white, and so on: every odd row equals the one above
                // it, which gives typical prediction half the rows.
                case Pattern::rowStripes: black = y % 4 < 2; break;
                case Pattern::columnStripes: black = x % 3 == 0; break;
                // y / 3 makes rows repeat in threes within a line: rows 6, 7 and 8 are equal. Rows
                // 0 to 5 and 18 to 23 of each 24 are white.
                case Pattern::text:
                    // Blocks of "glyphs" on lines, repeated rows and white gaps.
                    black = (y % 24 >= 6 && y % 24 < 18) && (x % 11 < 7) && ((x * 7 + y / 3 * 5 + seed) % 13 < 6);
                    break;
            }
            image.set(x, y, black);
        }
    }
    // Bits beyond the width set: the encoder must ignore them.
    for (std::int32_t y = 0; y < height; ++y) {
        // Runs to the end of the stride, so spare bytes are filled too. For width 20 and stride 3
        // it sets bits 20 to 23, the low half of the last byte.
        for (std::int64_t x = width; x < image.stride * 8; ++x) {
            image.bits[static_cast<std::size_t>(y * image.stride + x / 8)] |=
                static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    return image;
}

struct EdgeCase {
    const char* name;
    Pattern pattern;
    std::int32_t width;
    std::int32_t height;
};

// The sizes reach the borders of the coder: a single row has only white rows above it, widths 1
// and 2 have padding on both sides of their one byte, and 517 leaves a last byte of 5 pixels.
const EdgeCase kEdgeCases[] = {
    {"one pixel white", Pattern::white, 1, 1},
    {"one pixel black", Pattern::black, 1, 1},
    {"one row noise", Pattern::noise, 1000, 1},
    {"one row black", Pattern::black, 333, 1},
    {"one column noise", Pattern::noise, 1, 500},
    {"two columns checkerboard", Pattern::checkerboard, 2, 77},
    {"all white", Pattern::white, 640, 480},
    {"all black", Pattern::black, 641, 233},
    {"noise", Pattern::noise, 517, 301},
    {"sparse noise", Pattern::sparseNoise, 1000, 400},
    {"checkerboard", Pattern::checkerboard, 263, 129},
    {"wide checks", Pattern::wideChecks, 999, 100},
    {"row stripes", Pattern::rowStripes, 300, 64},
    {"column stripes", Pattern::columnStripes, 301, 64},
    {"text-like", Pattern::text, 1000, 300},
};

class EdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeCases, FastEqualsReferenceAndDecodesExactly) {
    const EdgeCase& c = GetParam();
    const Bitmap image = makeBitmap(c.pattern, c.width, c.height);
    // Byte equality with the slow form checks the windowed contexts; the decoding below checks
    // that the contexts themselves are the standard's.
    for (const bool typical : {false, true}) {
        EXPECT_EQ(tmwjbig2::encodeGenericRegion(image.view(), typical),
                  tmwjbig2::encodeGenericRegionReference(image.view(), typical))
            << "typical prediction " << typical;
    }
    for (const TypicalPrediction typical :
         {TypicalPrediction::off, TypicalPrediction::on, TypicalPrediction::automatic}) {
        // A failure prints the mode as its enum value: 0 automatic, 1 on, 2 off.
        SCOPED_TRACE(static_cast<int>(typical));
        expectDecodesTo(embedded(image, typical), image);
    }
}

INSTANTIATE_TEST_SUITE_P(Jbig2, EdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "text-like" becomes "text_like". Names must stay distinct after
                             // this change.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Every width from 1 to 1000 (each remainder modulo 8 many times over), on
// pages of a few rows with black and white at the right edge and rows that
// repeat, with a wider stride than the rows need.
TEST(Jbig2Widths, EveryWidthFrom1To1000) {
    for (std::int32_t width = 1; width <= 1000; ++width) {
        // The width is also the seed, so each width has its own picture. The 3 spare bytes per row
        // hold set bits, which would show if the encoder stepped by row length instead of stride.
        Bitmap image = makeBitmap(width % 3 == 0 ? Pattern::noise : Pattern::sparseNoise, width, 5, width, 3);
        // A repeated row for typical prediction, and black at the last column.
        std::memcpy(&image.bits[2 * image.stride], &image.bits[1 * image.stride], image.stride);
        // Set after the copy and only in rows 3 and 4, so that row 2 still equals row 1.
        image.set(width - 1, 3, true);
        image.set(width - 1, 4, true);
        const bool typical = width % 2 == 0;
        const std::vector<std::uint8_t> fast = tmwjbig2::encodeGenericRegion(image.view(), typical);
        ASSERT_EQ(fast, tmwjbig2::encodeGenericRegionReference(image.view(), typical)) << "width " << width;
        SCOPED_TRACE("width " + std::to_string(width));
        // Row 2 repeats row 1, so automatic mode always codes both ways here and picks one.
        expectDecodesTo(embedded(image, TypicalPrediction::automatic), image);
        // Stops at the first failing width; without this, assertions inside expectDecodesTo would
        // let the loop report up to a thousand more.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}

// Automatic typical prediction keeps the shorter of the two codings.
TEST(Jbig2TypicalPrediction, AutomaticKeepsTheShorter) {
    const Bitmap stripes = makeBitmap(Pattern::rowStripes, 500, 200);
    const Bitmap noise = makeBitmap(Pattern::noise, 500, 200);
    for (const Bitmap* image : {&stripes, &noise}) {
        const std::size_t automatic = embedded(*image, TypicalPrediction::automatic).size();
        const std::size_t on = embedded(*image, TypicalPrediction::on).size();
        const std::size_t off = embedded(*image, TypicalPrediction::off).size();
        // Whole streams can be compared because everything around the coded data is 67 bytes in
        // each mode.
        EXPECT_EQ(automatic, std::min(on, off));
    }
    // Rows of stripes repeat: prediction pays.
    EXPECT_LT(embedded(stripes, TypicalPrediction::on).size(), embedded(stripes, TypicalPrediction::off).size());
}

TEST(Jbig2Stream, SegmentsAndErrors) {
    const Bitmap image = makeBitmap(Pattern::black, 20, 3);
    tmwjbig2::EncodeOptions options;
    options.typicalPrediction = TypicalPrediction::off;
    // 300 dpi is stored as (300 * 10000 + 127) / 254 = 11811 pixels per metre, or 0x2E23; 600 dpi
    // gives 23622, or 0x5C46.
    options.xDpi = 300;
    options.yDpi = 600;
    std::vector<std::uint8_t> stream;
    std::string error;
    ASSERT_TRUE(tmwjbig2::encodeEmbeddedStream(image.view(), options, stream, error));
    // Page information: segment 0, type 48, page 1, 19 bytes: 20 x 3, 11811 and 23622 pixels per metre.
    const std::vector<std::uint8_t> page = {0, 0, 0, 0, 48, 0, 1,    0,    0, 0, 19,   0,    0,    0, 20,
                                            0, 0, 0, 3, 0,  0, 0x2E, 0x23, 0, 0, 0x5C, 0x46, 0x01, 0, 0};
    // 37 is the second segment's 11-byte header and the 26 bytes before its coded data. The check
    // guards the fixed offsets read below.
    ASSERT_GE(stream.size(), page.size() + 37);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 30), page);
    // The immediate lossless generic region: segment 1, type 39, template 0 with its adaptive pixels.
    EXPECT_EQ(stream[34], 39);
    // The region flags: 30 bytes of page segment, 11 of header and 17 of region information come
    // first. 0x08 would stand here with typical prediction on.
    EXPECT_EQ(stream[58], 0x00);
    // Signed offsets as two's complement bytes: -1 is 0xFF, -2 is 0xFE and -3 is 0xFD.
    const std::vector<std::uint8_t> adaptive = {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + 59, stream.begin() + 67), adaptive);
    EXPECT_EQ(stream.end()[-2], 0xFF);
    EXPECT_EQ(stream.end()[-1], 0xAC);

    BitView empty = image.view();
    empty.width = 0;
    EXPECT_FALSE(tmwjbig2::encodeEmbeddedStream(empty, options, stream, error));
    EXPECT_NE(error.find("no pixels"), std::string::npos) << error;
    BitView shortRows = image.view();
    // Rows of 20 pixels need 3 bytes, so a stride of 2 is refused before any pixel is read.
    shortRows.stride = 2;
    EXPECT_FALSE(tmwjbig2::encodeEmbeddedStream(shortRows, options, stream, error));
}

// Every conversion of the corpus, encoded as the PDF writer does, decodes to
// exactly the converted raster.
class CorpusResults : public ::testing::TestWithParam<tmwtest::CorpusCase> {};

TEST_P(CorpusResults, DecodeExactly) {
    const tmwtest::CorpusCase& c = GetParam();
    const auto& page = tmwtest::cachedCorpusPage(c.page);
    ASSERT_FALSE(page.pixels.empty());
    ImageInfo in = tmwtest::describeCorpusInput(c, page);
    ConvertOptions options{c.regionMode, c.density};
    ImageInfo out{};
    // A refused conversion leaves no raster to encode, so the case counts as skipped and not as
    // passed.
    if (Tmw_gray2mono(&in, &options, &out) != TMW_OK) GTEST_SKIP() << "a case without a result";
    Bitmap image(out.width, out.height);
    for (std::int32_t y = 0; y < out.height; ++y) {
        // Copies only the bytes the width needs, row by row, since the converter's stride may be
        // wider than the Bitmap's.
        std::memcpy(&image.bits[static_cast<std::size_t>(y * image.stride)], out.data + y * out.stride,
                    static_cast<std::size_t>(image.stride));
    }
    // The rows have been copied, so the converter's output can be released before the slower
    // encoding and decoding.
    Tmw_gray2mono_free(nullptr, nullptr, &out);
    expectDecodesTo(embedded(image, TypicalPrediction::automatic), image);
}

// The cases are loaded while tests are being registered, before any of them runs, and each becomes
// a test of its own.
INSTANTIATE_TEST_SUITE_P(Jbig2, CorpusResults, ::testing::ValuesIn(tmwtest::loadCorpusCases()),
                         [](const ::testing::TestParamInfo<tmwtest::CorpusCase>& info) {
                             return tmwtest::corpusTestName(info.param);
                         });

}  // namespace
