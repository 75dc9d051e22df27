// The labeling of every corpus case that runs the region stage: the first
// pass (the conversion without region stage) labelled here, its band figures
// and box count held against the expected "labeling" figures.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "api/tmwgr2mo_internal.h"
#include "bitmap/ca_bitmap.h"
#include "support/corpus_inputs.h"
#include "support/test_support.h"

namespace {

using tmwtest::CorpusCase;

// The text of the object or array that opens at `open` (brackets matched).
std::string enclosed(const std::string& text, std::size_t open) {
    const char first = text[open];
    const char last = first == '{' ? '}' : ']';
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == first) ++depth;
        if (text[i] == last && --depth == 0) return text.substr(open, i - open + 1);
    }
    return std::string();
}

std::string member(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return std::string();
    return enclosed(json, at + key.size() + 4);
}

std::vector<std::int64_t> integers(const std::string& array) {
    std::vector<std::int64_t> values;
    const char* p = array.c_str();
    while (*p != '\0') {
        if (*p == '-' || std::isdigit(static_cast<unsigned char>(*p))) {
            char* end;
            values.push_back(std::strtoll(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    return values;
}

class LabelingCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(LabelingCorpus, FirstPassLabelingMatchesTheExpectedFigures) {
    const CorpusCase& c = GetParam();
    const std::string expected = member(c.statsJson, "labeling");
    ASSERT_FALSE(expected.empty());
    const auto& page = tmwtest::cachedCorpusPage(c.page);
    ASSERT_FALSE(page.pixels.empty());
    ImageInfo in = tmwtest::describeCorpusInput(c, page);
    ConvertOptions firstPassOnly{-1, c.density};
    ImageInfo out{};
    ASSERT_EQ(tmw::gray2monoWithStats(&in, &firstPassOnly, &out, nullptr), 0);

    const tmw::RasterInfo raster{
        out.data, static_cast<std::uint32_t>(out.dataSize), 1, out.width, out.height, out.stride};
    tmw::RegionList list{};
    tmw::LabelingStats stats{};
    ASSERT_EQ(
        tmw::labelComponents(raster, tmw::SizeRect{0, 0, out.width, out.height}, list, &stats), 0);

    EXPECT_EQ(stats.labelBudget, tmwtest::jsonInt(expected, "labelBudget"));
    EXPECT_EQ((std::vector<std::int64_t>{stats.area.left, stats.area.top, stats.area.right,
                                         stats.area.bottom}),
              integers(member(expected, "area")));
    const std::string bands = member(expected, "bands");
    std::vector<std::string> expectedBands;
    for (std::size_t at = bands.find('{'); at != std::string::npos; at = bands.find('{', at + 1))
        expectedBands.push_back(enclosed(bands, at));
    ASSERT_EQ(stats.bandCount, static_cast<std::int32_t>(expectedBands.size()));
    for (std::size_t b = 0; b < expectedBands.size(); ++b) {
        const std::string& e = expectedBands[b];
        const tmw::BandStats& band = stats.bands[b];
        EXPECT_EQ(band.startRow, tmwtest::jsonInt(e, "startRow")) << "band " << b;
        EXPECT_EQ(band.resumeRow, tmwtest::jsonInt(e, "resumeRow")) << "band " << b;
        EXPECT_EQ(band.result, tmwtest::jsonInt(e, "result")) << "band " << b;
        EXPECT_EQ(band.provisionalCount, tmwtest::jsonInt(e, "provisionalCount")) << "band " << b;
        EXPECT_EQ(band.componentCount, tmwtest::jsonInt(e, "componentCount")) << "band " << b;
    }
    EXPECT_EQ(stats.boxCount, tmwtest::jsonInt(expected, "boxCount"));
    EXPECT_EQ(list.boxCount, stats.boxCount);
    tmw::releaseRegionList(list);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
}

std::vector<CorpusCase> regionStageCases() {
    std::vector<CorpusCase> cases;
    for (const auto& c : tmwtest::loadCorpusCases())
        if (c.regionMode != -1 && c.rc == 0) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelingCorpus, ::testing::ValuesIn(regionStageCases()),
                         [](const auto& info) { return tmwtest::corpusTestName(info.param); });

}  // namespace
