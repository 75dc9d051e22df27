// The tool's small pieces: output names, the page placeholder and the name
// pattern, the --stats record against the key names of the corpus records
// and its escapes, CPU quotas, the named temporaries, and file names as
// messages quote them.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli/atomic_output.h"
#include "cli/batch_plan.h"
#include "cli/cgroup.h"
#include "cli/cpu_count.h"
#include "cli/output_names.h"
#include "cli/reporter.h"
#include "cli/stats_json.h"
#include "support/fixtures.h"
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
        EXPECT_EQ(g2m::parseOutputName(c.pattern).forPage(c.page, c.pages), c.expected) << c.pattern;
    }
    EXPECT_TRUE(g2m::parseOutputName("out/{page}.png").perPage());
    EXPECT_FALSE(g2m::parseOutputName("out/{pag}.png").perPage());
}

// Each expected text is what `ls --quoting-style=shell-escape` prints for
// the name in a UTF-8 locale (coreutils 9.1), except where noted.
TEST(QuotedNames, AsTheShellEscapeStyleQuotesThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.tif", "plain.tif"},
        {"scans/ch1/p001.tif", "scans/ch1/p001.tif"},
        {"-dash", "-dash"},
        {"a%b+c,d:e@f]g_h{i}", "a%b+c,d:e@f]g_h{i}"},
        {"mid#", "mid#"},
        {"mid~", "mid~"},
        {"\xC3\xBC.tif", "\xC3\xBC.tif"},  // u with diaeresis
        {"", "''"},
        {"sp ace.tif", "'sp ace.tif'"},
        {"#lead", "'#lead'"},
        {"~lead", "'~lead'"},
        {"a=b", "'a=b'"},
        {"a!b", "'a!b'"},
        {"a$b", "'a$b'"},
        {"a\\b", "'a\\b'"},
        {"a\"b", "'a\"b'"},
        {"a*b?c[d", "'a*b?c[d'"},
        {"a|b;c&d<e>f(g)h^i`j", "'a|b;c&d<e>f(g)h^i`j'"},
        {"it's.tif", "\"it's.tif\""},
        {"it's x", "\"it's x\""},
        {"'", "\"'\""},
        {"it's*", "'it'\\''s*'"},
        {"it's~", "'it'\\''s~'"},
        {"it's{", "'it'\\''s{'"},
        {"both'\"", "'both'\\''\"'"},
        {"nl\nx.tif", "'nl'$'\\n''x.tif'"},
        {"esc\033[31m.tif", "'esc'$'\\033''[31m.tif'"},
        {"tab\tx", "'tab'$'\\t''x'"},
        {"a\n\n", "'a'$'\\n\\n'"},
        {"a\x1B\x1B"
         "b",
         "'a'$'\\033\\033''b'"},
        {"\n", "''$'\\n'"},
        {"\x01", "''$'\\001'"},
        {"\a\b\f\r\v", "''$'\\a\\b\\f\\r\\v'"},
        {"\x7F", "''$'\\177'"},
        {"\xC2\x9B", "''$'\\302\\233'"},  // a C1 control (CSI) in UTF-8
        {"\xFF.tif", "''$'\\377''.tif'"},
        {"it's\nnl", "'it'\\''s'$'\\n''nl'"},
        {"'\n", "''\\'''$'\\n'"},
        // ls prints '''it'\''s'$'\377' here, the same name to the shell.
        {"it's\xFF", "'it'\\''s'$'\\377'"},
        {"\xC3", "''$'\\303'"},                    // cut short
        {"\xC0\xAF", "''$'\\300\\257'"},           // overlong
        {"\xED\xA0\x80", "''$'\\355\\240\\200'"},  // a surrogate
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(g2m::quoteName(name), expected) << name;
}

TEST(OutputNames, FormatsAndBatchNames) {
    tmwio::OutputFormat format = tmwio::OutputFormat::png;
    EXPECT_TRUE(g2m::formatFromExtension("a/b.TIFF", format));
    EXPECT_EQ(format, tmwio::OutputFormat::tiff);
    EXPECT_TRUE(g2m::formatFromExtension("b.pbm", format));
    EXPECT_EQ(format, tmwio::OutputFormat::pbm);
    EXPECT_FALSE(g2m::formatFromExtension("b.jpg", format));
    EXPECT_FALSE(g2m::formatFromExtension("noextension", format));
    // "scans/a.page.jpg" in "out" with the default pattern: "out/a.page.tif".
    const auto batchName = [](const char* input, tmwio::OutputFormat to) {
        return g2m::batchOutputName("out", "", input, g2m::kDefaultNamePattern, to).text();
    };
    EXPECT_EQ(batchName("scans/a.page.jpg", tmwio::OutputFormat::tiff), "out/a.page.tif");
    EXPECT_EQ(batchName("b.tif", tmwio::OutputFormat::png), "out/b.png");
}

TEST(StatsJson, NumbersAndStrings) {
    EXPECT_EQ(g2m::jsonNumber(201.81884765625), "201.81884765625");
    EXPECT_EQ(g2m::jsonNumber(128.0f), "128.0");
    EXPECT_EQ(g2m::jsonNumber(0.1f), "0.10000000149011612");  // the float's own value
    EXPECT_EQ(g2m::jsonString("a \"b\"\\c\n\x01"), "\"a \\\"b\\\"\\\\c\\u000a\\u0001\"");
}

TEST(OutputNames, BatchNamesFillThePatternWithTheInputsNameAsText) {
    struct Case {
        const char* subfolder;
        const char* input;
        const char* pattern;
        const char* expected;  // the name as written, {page} where numbers go
    };
    for (const Case& c : {Case{"", "scans/a.png", "{name}", "out/a.tif"},
                          Case{"ch1/sub", "scans/ch1/sub/p001.tif", "{name}", "out/ch1/sub/p001.tif"},
                          Case{"", "b.jpeg", "{name}.{ext}", "out/b.jpeg.tif"},
                          Case{"", "book.tif", "{name}-{page}", "out/book-{page}.tif"},
                          Case{"", "name {page}.png", "{name}", "out/name {page}.tif"},
                          Case{"", "x{ext}.png", "{name}{name}", "out/x{ext}x{ext}.tif"},
                          Case{"", "noext", "{name}.{ext}", "out/noext..tif"}}) {
        const g2m::OutputName name =
            g2m::batchOutputName("out", c.subfolder, c.input, c.pattern, tmwio::OutputFormat::tiff);
        EXPECT_EQ(name.text(), c.expected) << c.input;
        // Only the pattern's own placeholder makes one file per page.
        EXPECT_EQ(name.perPage(), std::string(c.pattern).find("{page}") != std::string::npos) << c.input;
    }
    const g2m::OutputName pages = g2m::batchOutputName("out", "", "b.tif", "{page}/{name}", tmwio::OutputFormat::png);
    EXPECT_EQ(pages.forPage(7, 12), "out/07/b.png");
    std::string error;
    EXPECT_TRUE(g2m::checkNamePattern("{name}-{page}.x", error));
    for (const char* bad : {"", "{nam}", "{name", "a/../../b", "/tmp/{name}"}) {
        EXPECT_FALSE(g2m::checkNamePattern(bad, error)) << bad;
        EXPECT_EQ(error.rfind("--name: ", 0), 0u) << error;
    }
}

TEST(StatsJson, BytesOutsideUtf8AreEscapedAsLoneSurrogates) {
    struct Case {
        const char* text;
        const char* json;
    };
    for (const Case& c :
         {Case{"caf\xe9", "\"caf\\udce9\""},                                                         // Latin-1
          Case{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x84", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\x84\""},  // kept
          Case{"\xc0\xaf", "\"\\udcc0\\udcaf\""},                                                    // overlong
          Case{"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},             // an encoded surrogate
          Case{"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},  // above U+10FFFF
          Case{"\xe2\x82", "\"\\udce2\\udc82\""},                        // cut short
          Case{"a\x7f", "\"a\x7f\""}}) {
        EXPECT_EQ(g2m::jsonString(c.text), c.json) << c.text;
    }
}

TEST(Cgroup, PlacesAndTheGroupsWhoseLimitsBind) {
    const g2m::CgroupPlaces v2 = g2m::parseCgroupPlaces("0::/user.slice/job-7.scope\n");
    EXPECT_EQ(v2.unified, "/user.slice/job-7.scope");
    EXPECT_EQ(v2.v1Cpu, "");
    EXPECT_EQ(g2m::groupAndParents(v2.unified),
              (std::vector<std::string>{"/user.slice/job-7.scope", "/user.slice", "/"}));
    const g2m::CgroupPlaces v1 =
        g2m::parseCgroupPlaces("12:memory:/slurm/job1\n4:cpu,cpuacct:/slurm/job1/step0\n1:name=systemd:/\n");
    EXPECT_EQ(v1.unified, "");
    EXPECT_EQ(v1.v1Memory, "/slurm/job1");
    EXPECT_EQ(v1.v1Cpu, "/slurm/job1/step0");
    EXPECT_EQ(g2m::groupAndParents("/"), std::vector<std::string>{"/"});
    EXPECT_TRUE(g2m::groupAndParents("").empty());
}

TEST(CpuCount, QuotasRoundUpAndNoLimitIsZero) {
    EXPECT_EQ(g2m::cpusOfQuota("200000 100000"), 2u);
    EXPECT_EQ(g2m::cpusOfQuota("150000 100000"), 2u);
    EXPECT_EQ(g2m::cpusOfQuota("50000 100000"), 1u);
    EXPECT_EQ(g2m::cpusOfQuota("max 100000"), 0u);
    EXPECT_EQ(g2m::cpusOfQuota(""), 0u);
    EXPECT_EQ(g2m::cpusOfQuota(-1, 100000), 0u);
    EXPECT_EQ(g2m::cpusOfQuota(400000, 100000), 4u);
    EXPECT_GE(g2m::usableCpus(), 1u);
}

// Where unnamed files are refused, the named temporary carries the
// process id, and only the publication gives the final name.
TEST(AtomicOutputFiles, NamedTemporariesCarryThePidAndGoAwayUnlessPublished) {
    fixture::TempDir dir;
    const std::string target = (dir / "page.tif").string();
    for (const bool publish : {false, true}) {
        std::string error;
        g2m::AtomicOutput output;
        ASSERT_TRUE(output.open(target, error, false)) << error;
        const std::string name = std::filesystem::path(output.temporaryPath()).filename().string();
        EXPECT_EQ(name.rfind(".page.tif.gray2mono-", 0), 0u) << name;
        EXPECT_NE(name.find("-" + std::to_string(getpid()) + "-"), std::string::npos) << name;
        EXPECT_TRUE(std::filesystem::exists(output.temporaryPath()));
        std::fputs("data", output.file());
        if (publish) {
            ASSERT_TRUE(output.publish(error)) << error;
        } else {
            output.discard();
        }
        EXPECT_EQ(dir.list(), publish ? std::vector<std::string>{"page.tif"} : std::vector<std::string>{});
    }
    // The sweep leaves this live process's temporaries alone.
    std::string error;
    g2m::AtomicOutput open;
    ASSERT_TRUE(open.open(target, error, false)) << error;
    EXPECT_EQ(g2m::sweepStaleTemporaries(dir.path().string()), 0);
    EXPECT_TRUE(std::filesystem::exists(open.temporaryPath()));
}

TEST(AtomicOutputFiles, UnnamedFilesShowNothingUntilPublished) {
    fixture::TempDir dir;
    std::string error;
    g2m::AtomicOutput output;
    ASSERT_TRUE(output.open((dir / "a.pbm").string(), error)) << error;
    std::fputs("P4\n1 1\n", output.file());
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
    ASSERT_TRUE(output.publish(error)) << error;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.pbm"});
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

// The N shards of n jobs follow one another from the first job to the
// last, and their sizes differ by at most one, for any N, more shards than
// jobs and the largest N included.
TEST(Shards, CoverTheJobsInOrderInNearEqualRuns) {
    for (std::size_t jobs = 0; jobs <= 40; ++jobs) {
        for (std::uint64_t count : {1ull, 2ull, 3ull, 7ull, 12ull, 41ull, 999999999999999999ull}) {
            std::size_t next = 0, smallest = SIZE_MAX, largest = 0;
            const std::uint64_t checked = std::min<std::uint64_t>(count, 50);
            for (std::uint64_t k = 1; k <= checked; ++k) {
                const g2m::JobRange range = g2m::shardJobs(jobs, g2m::Shard{k, count});
                ASSERT_EQ(range.first, next) << jobs << " jobs, shard " << k << "/" << count;
                ASSERT_LE(range.first, range.last);
                next = range.last;
                smallest = std::min(smallest, range.last - range.first);
                largest = std::max(largest, range.last - range.first);
            }
            if (checked == count) {
                EXPECT_EQ(next, jobs) << jobs << " jobs, " << count << " shards";
                EXPECT_LE(largest - smallest, 1u) << jobs << " jobs, " << count << " shards";
            }
        }
    }
    const g2m::JobRange last = g2m::shardJobs(5, g2m::Shard{999999999999999999ull, 999999999999999999ull});
    EXPECT_EQ(last.first, 5u);
    EXPECT_EQ(last.last, 5u);
}

}  // namespace
