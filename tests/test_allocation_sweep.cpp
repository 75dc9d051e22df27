// Allocation failures during the conversion of real pages: the first,
// second, ... allocation of each conversion fails in turn until the
// conversion no longer reaches the failing one. Every failing run returns
// -1, publishes nothing, leaves only bitsPerPixel and the resolutions
// written and leaks nothing; the run that succeeds gives the expected raster.
#include <gtest/gtest.h>

#include <cstring>

#include "common/heap.h"
#include "support/corpus_inputs.h"

namespace {

using tmwtest::CorpusCase;

// One case per region mode; the speckled page needs several labeling bands,
// so its box array is enlarged, and that resize fails too.
const char* const kSweptCases[] = {
    "speckle-a4-300-m1-d0",
    "crop300-saltpepper-m0",
    "crop300-stains-r0",
    "crop300-heavy-m-1",
};

TEST(AllocationSweep, EveryFailureOfARealConversionIsCleanAndTheRestExact) {
    const auto cases = tmwtest::loadCorpusCases();
    for (const char* id : kSweptCases) {
        const CorpusCase* found = nullptr;
        for (const auto& c : cases)
            if (c.id == id) found = &c;
        ASSERT_NE(found, nullptr) << id;
        const CorpusCase& c = *found;
        const tmwtest::GrayPage& page = tmwtest::cachedCorpusPage(c.page);
        ASSERT_FALSE(page.pixels.empty());
        const ImageInfo in = tmwtest::describeCorpusInput(c, page);
        const ConvertOptions options{c.regionMode, c.density};
        ImageInfo untouched;
        std::memset(&untouched, 0x6B, sizeof untouched);
        ImageInfo afterFailure = untouched;
        afterFailure.bitsPerPixel = 1;
        afterFailure.xResolution = c.xResolution;
        afterFailure.yResolution = c.yResolution;

        std::int64_t failures = 0;
        for (std::int64_t n = 1;; ++n) {
            ASSERT_LT(n, 10000) << id;
            ImageInfo out = untouched;
            tmw::heapFailAt(n);
            const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
            const std::int64_t requests = tmw::heapRequestCount();
            tmw::heapFailAt(0);
            if (requests < n) {
                // The conversion no longer reaches allocation n: this is the
                // undisturbed run.
                ASSERT_EQ(rc, TMW_OK) << id;
                EXPECT_EQ(out.dataSize, c.dataSize) << id;
                EXPECT_EQ(tmwtest::sha256Hex(out.data, static_cast<std::size_t>(out.dataSize)),
                          c.sha256)
                    << id;
                Tmw_gray2mono_free(nullptr, nullptr, &out);
                break;
            }
            ++failures;
            EXPECT_EQ(rc, TMW_ERROR_NO_MEMORY) << id << ", allocation " << n;
            EXPECT_EQ(std::memcmp(&out, &afterFailure, sizeof out), 0)
                << id << ", allocation " << n;
            EXPECT_EQ(tmw::heapLiveBlocks(), 0) << id << ", allocation " << n;
        }
        EXPECT_GE(failures, c.regionMode == -1 ? 3 : 9) << id;
    }
}

}  // namespace
