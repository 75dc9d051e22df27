// Replays the committed inputs of the image readers' fuzz target (its seeds
// and the inputs of past findings) through the target itself, so that every
// build of the suite, sanitized or not, checks them without libFuzzer. A
// broken rule aborts with the rule's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "support/fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

TEST(ReaderFuzzInputs, EveryCommittedInputKeepsTheRules) {
    std::vector<fs::path> files;
    for (const char* sub : {"corpus/readers", "regressions/readers"}) {
        const fs::path dir = fs::path(TMW_FUZZ_DIR) / sub;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 30u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const fixture::Bytes bytes = fixture::readFile(file);
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
