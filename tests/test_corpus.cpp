// Every conversion of the conformance corpus, compared byte for byte with
// the committed expected result (SHA-256 of the published raster) and, to
// show where a mismatch starts, with the expected intermediate figures.
#include <gtest/gtest.h>

#include "api/tmwgr2mo_internal.h"
#include "support/corpus_inputs.h"
#include "support/test_support.h"

namespace {

using tmwtest::CorpusCase;

// Carries one corpus line as its parameter, so each line becomes a test of its own that can be run
// and can fail alone.
class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, MatchesTheExpectedRaster) {
    const CorpusCase& c = GetParam();
    const auto& page = tmwtest::cachedCorpusPage(c.page);
    ASSERT_FALSE(page.pixels.empty());
    ImageInfo in = tmwtest::describeCorpusInput(c, page);
    ConvertOptions options{c.regionMode, c.density};
    ImageInfo out{};
    tmw::ConversionStats stats{};
    const int32_t rc = tmw::gray2monoWithStats(&in, &options, &out, &stats);
    // The run stops here if the code differs, since the remaining figures would describe a
    // different outcome. A case that expects a failure ends just below, with no raster to hash.
    ASSERT_EQ(rc, c.rc);
    if (rc != 0) return;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.stride, c.stride);
    EXPECT_EQ(out.dataSize, c.dataSize);
    EXPECT_EQ(out.xResolution, c.xResolution);
    EXPECT_EQ(out.yResolution, c.yResolution);
    // These checks do not stop the test, so the hash is still compared after a mismatch and the
    // first wrong figure points to the stage that went astray. A key absent from the JSON yields
    // the fallback -999999, which shows up as a mismatch.
    EXPECT_EQ(stats.otsuLevel, tmwtest::jsonInt(c.statsJson, "otsuLevel"));
    EXPECT_EQ(stats.globalThreshold, tmwtest::jsonInt(c.statsJson, "globalThreshold"));
    EXPECT_EQ(stats.samplingStep, tmwtest::jsonInt(c.statsJson, "samplingStep"));
    EXPECT_EQ(stats.sampleCount, tmwtest::jsonInt(c.statsJson, "sampleCount"));
    EXPECT_EQ(stats.lowLevel, tmwtest::jsonInt(c.statsJson, "lowLevel"));
    EXPECT_EQ(stats.highLevel, tmwtest::jsonInt(c.statsJson, "highLevel"));
    // Mode -1 skips the region stage, so there are no region figures to compare.
    if (c.regionMode != -1) {
        const auto& r = stats.region;
        const std::pair<const char*, std::int64_t> figures[] = {
            {"labelBudget", stats.labeling.labelBudget},
            {"boxCount", r.boxCount},
            {"selected", r.selected},
            {"skippedAspect", r.skippedAspect},
            {"skippedContained", r.skippedContained},
            {"processedBoxes", r.processedBoxes},
            {"class0Narrow", r.class0Narrow},
            {"masked", r.dispatchedMasked},
            {"otsu", r.dispatchedOtsu},
            {"localWindow", r.dispatchedLocalWindow},
            {"midpoint", r.dispatchedMidpoint},
            {"fill", r.maskedFill},
            {"contrast", r.maskedContrast},
            {"sparse", r.maskedSparse},
            {"dense", r.maskedDense},
            {"localWindowOutOfBounds", r.localWindowOutOfBounds},
            {"midpointAtEdge", r.midpointAtEdge},
        };
        for (const auto& [key, value] : figures) {
            EXPECT_EQ(value, tmwtest::jsonInt(c.statsJson, key)) << key;
        }
    }
    EXPECT_EQ(tmwtest::sha256Hex(out.data, static_cast<std::size_t>(out.dataSize)), c.sha256);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
}

// The corpus is loaded while googletest registers its tests, before any of them runs. Corpus ids
// contain hyphens, which are not allowed in test names, so the names come from corpusTestName.
INSTANTIATE_TEST_SUITE_P(Cases, Corpus, ::testing::ValuesIn(tmwtest::loadCorpusCases()),
                         [](const auto& info) { return tmwtest::corpusTestName(info.param); });

}  // namespace
