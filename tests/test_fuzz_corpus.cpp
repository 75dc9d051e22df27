// Replays the committed fuzz inputs of Tmw_gray2mono (seeds and the inputs
// of past findings) through the fuzz harness, so that every build of the
// suite, sanitized or not, checks them without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gray2mono_harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> committedInputs() {
    const fs::path fuzzDir = fs::path(TMW_TEST_DATA_DIR) / ".." / ".." / "fuzz";
    std::vector<fs::path> files;
    for (const char* sub : {"corpus/gray2mono", "regressions/gray2mono"}) {
        const fs::path dir = fuzzDir / sub;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EveryCommittedInputKeepsTheRules) {
    const auto files = committedInputs();
    ASSERT_GE(files.size(), 10u) << "seed corpus not found";
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        EXPECT_EQ(tmwfuzz::runGray2monoCase(bytes.data(), bytes.size()), "")
            << file.filename().string();
    }
}

}  // namespace
