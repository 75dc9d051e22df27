// The mixed raster content fuzz target's rules over its committed seeds
// (fuzz/corpus/mrc) and past findings (fuzz/regressions/mrc), so that every build checks them on
// odd sizes and extreme pages without the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mrc_harness.h"

namespace {

TEST(MrcFuzzInputs, EverySeedKeepsTheRules) {
    std::vector<std::string> names;
    for (const char* dir : {TMW_MRC_SEEDS_DIR, TMW_MRC_REGRESSIONS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 11u);
    for (const std::string& name : names) {
        std::ifstream in(name, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(tmwfuzz::runMrcCase(data.data(), data.size()), "") << name;
    }
}

}  // namespace
