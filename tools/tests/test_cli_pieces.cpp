// The tool's small pieces: output names and the page placeholder, and the
// --stats record against the key names of the corpus records.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/output_names.h"
#include "cli/stats_json.h"
#include "support/test_support.h"

namespace {

TEST(OutputNames, PagePlaceholderIsPaddedToThePageCount) {
    struct Case {
        const char* pattern;
        int page, pages;
        const char* expected;
    };
    for (const Case& c : {Case{"p{page}.png", 1, 1, "p1.png"}, Case{"p{page}.png", 3, 12, "p03.png"},
                          Case{"{page}/{page}.tif", 7, 100, "007/007.tif"}, Case{"p{page}.png", 12, 12, "p12.png"},
                          Case{"{page}s.png", 2, 5, "2s.png"}}) {
        EXPECT_EQ(g2m::expandPagePlaceholder(c.pattern, c.page, c.pages), c.expected) << c.pattern;
    }
    EXPECT_TRUE(g2m::hasPagePlaceholder("out/{page}.png"));
    EXPECT_FALSE(g2m::hasPagePlaceholder("out/{pag}.png"));
}

TEST(OutputNames, FormatsAndBatchNames) {
    tmwio::OutputFormat format = tmwio::OutputFormat::png;
    EXPECT_TRUE(g2m::formatFromExtension("a/b.TIFF", format));
    EXPECT_EQ(format, tmwio::OutputFormat::tiff);
    EXPECT_TRUE(g2m::formatFromExtension("b.pbm", format));
    EXPECT_EQ(format, tmwio::OutputFormat::pbm);
    EXPECT_FALSE(g2m::formatFromExtension("b.jpg", format));
    EXPECT_FALSE(g2m::formatFromExtension("noextension", format));
    EXPECT_EQ(g2m::batchOutputPath("out", "scans/a.page.jpg", tmwio::OutputFormat::tiff), "out/a.page.tif");
    EXPECT_EQ(g2m::batchOutputPath("out", "b.tif", tmwio::OutputFormat::png), "out/b.png");
}

TEST(StatsJson, NumbersAndStrings) {
    EXPECT_EQ(g2m::jsonNumber(201.81884765625), "201.81884765625");
    EXPECT_EQ(g2m::jsonNumber(128.0f), "128.0");
    EXPECT_EQ(g2m::jsonNumber(0.1f), "0.10000000149011612");  // the float's own value
    EXPECT_EQ(g2m::jsonString("a \"b\"\\c\n\x01"), "\"a \\\"b\\\"\\\\c\\u000a\\u0001\"");
}

std::set<std::string> keysOf(const std::string& json) {
    std::set<std::string> keys;
    const std::regex key("\"([A-Za-z0-9]+)\": ");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), key); it != std::sregex_iterator(); ++it) {
        keys.insert((*it)[1]);
    }
    return keys;
}

// Every figure the corpus records name, the tool's record names alike.
TEST(StatsJson, UsesTheKeyNamesOfTheCorpusRecords) {
    std::string regionCase, wholeImageCase;
    for (const auto& c : tmwtest::loadCorpusCases()) {
        if (c.rc != 0) continue;
        if (c.regionMode == 1 && regionCase.empty()) regionCase = c.statsJson;
        if (c.regionMode == -1 && wholeImageCase.empty()) wholeImageCase = c.statsJson;
    }
    ASSERT_FALSE(regionCase.empty());
    ASSERT_FALSE(wholeImageCase.empty());
    g2m::PageFacts facts;
    facts.file = "a.png";
    tmw::ConversionStats stats{};
    stats.labeling.bandCount = 1;
    const std::set<std::string> wholeImage = keysOf(g2m::statsJson(facts, stats));
    stats.regionStageRan = true;
    const std::set<std::string> withRegion = keysOf(g2m::statsJson(facts, stats));
    for (const auto& key : keysOf(regionCase)) EXPECT_EQ(withRegion.count(key), 1u) << key;
    for (const auto& key : keysOf(wholeImageCase)) EXPECT_EQ(wholeImage.count(key), 1u) << key;
    EXPECT_EQ(wholeImage.count("labeling"), 0u);
    EXPECT_EQ(wholeImage.count("region"), 0u);
    for (const char* key : {"file", "page", "width", "height", "xResolution", "yResolution"}) {
        EXPECT_EQ(wholeImage.count(key), 1u) << key;
    }
}

}  // namespace
