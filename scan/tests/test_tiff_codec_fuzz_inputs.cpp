// Replays the committed inputs of the rare TIFF codecs' fuzz target (its
// seeds and the inputs of past findings) through the target itself, in
// every build of the suite, and checks that every seed is a page the
// reader decodes (so that the fuzzer starts from the codecs' real data),
// but those named *-refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>

#include "support/fixtures.h"
#include "tiff_codec_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TiffCodecFuzzInputs, EverySeedDecodesAndEveryInputKeepsTheRules) {
    const fs::path root(TMW_FUZZ_DIR);
    const std::vector<fs::path> seeds = filesIn(root / "corpus/tiff_codecs");
    ASSERT_GE(seeds.size(), 15u);
    std::set<int> codecs;
    for (const fs::path& file : seeds) {
        SCOPED_TRACE(file.string());
        const fixture::Bytes bytes = fixture::readFile(file);
        ASSERT_GE(bytes.size(), tiff_codec_harness::kHeader);
        codecs.insert(bytes[0] % 5);
        const std::vector<std::uint8_t> tiff = tiff_codec_harness::wrap(bytes.data(), bytes.size());
        std::string error;
        auto reader = tmwio::openImageMemory(tiff.data(), tiff.size(), {}, error, tmwio::InputFormat::tiff);
        ASSERT_NE(reader, nullptr) << error;
        tmwio::GrayPage page;
        const bool refused = file.filename().string().find("-refused") != std::string::npos;
        EXPECT_EQ(reader->readPage(0, page, error), !refused) << error;
        if (!refused) {
            EXPECT_EQ(page.width, static_cast<std::int32_t>(tiff_codec_harness::widthOf(bytes.data())));
        }
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
    EXPECT_EQ(codecs.size(), 5u);
    for (const fs::path& file : filesIn(root / "regressions/tiff_codecs")) {
        SCOPED_TRACE(file.string());
        const fixture::Bytes bytes = fixture::readFile(file);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
