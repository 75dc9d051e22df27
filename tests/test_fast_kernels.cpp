// Every fast form held against its plain form, on every level this build and
// this processor offer: random and structured planes, odd widths, rectangles
// that start at offsets that are no multiple of 8, 16 or 32, and every
// threshold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "threshold/kernel_dispatch.h"
#include "threshold/whole_image.h"

namespace {

using tmw::KernelLevel;
using tmw::ThresholdKernels;

const char* levelName(KernelLevel level) {
    switch (level) {
        case KernelLevel::scalar: return "scalar";
        case KernelLevel::sse2: return "sse2";
        case KernelLevel::avx2: return "avx2";
    }
    return "?";
}

// The fast tables available here (the plain table is the reference).
std::vector<const ThresholdKernels*> fastKernels() {
    std::vector<const ThresholdKernels*> tables;
    for (KernelLevel level : {KernelLevel::sse2, KernelLevel::avx2}) {
        if (const ThresholdKernels* k = tmw::kernelsFor(level)) tables.push_back(k);
    }
    return tables;
}

// A gray plane with a margin around the rectangle, so that a kernel reading
// outside it would see other values (and ASan would see overruns at the end).
struct Plane {
    std::int32_t width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data() const { return bytes.data(); }
};

enum class Content { random, narrowBand, constant, ramp };

Plane makePlane(std::int32_t width, std::int32_t height, std::int32_t stride, Content content,
                std::uint32_t seed) {
    Plane p{width, height, stride, std::vector<std::uint8_t>(static_cast<std::size_t>(stride) * height)};
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < stride; ++x) {
            std::uint8_t v = 0;
            switch (content) {
                case Content::random: v = static_cast<std::uint8_t>(random()); break;
                case Content::narrowBand: v = static_cast<std::uint8_t>(200 + random() % 9); break;
                case Content::constant: v = 77; break;
                case Content::ramp: v = static_cast<std::uint8_t>(x * 7 + y * 3); break;
            }
            p.bytes[static_cast<std::size_t>(y) * stride + x] = v;
        }
    }
    return p;
}

struct Rect {
    std::int32_t left, top, right, bottom;
};

TEST(FastSampledHistogram, EqualsThePlainForm) {
    const Content contents[] = {Content::random, Content::narrowBand, Content::constant, Content::ramp};
    const std::int32_t dotsPerMmValues[] = {0, 8, 12, 24, 40, 56};
    const Rect rects[] = {{0, 0, 0, 0},     {0, 0, 60, 40},  {3, 1, 4, 2},   {5, 7, 66, 7},
                          {1, 2, 69, 51},   {13, 9, 13, 50}, {17, 3, 50, 3}, {0, 0, 69, 52}};
    std::uint32_t seed = 1;
    for (Content content : contents) {
        const Plane plane = makePlane(70, 53, 75, content, seed++);
        for (std::int32_t dotsPerMm : dotsPerMmValues) {
            for (const Rect& r : rects) {
                tmw::GrayHistogram expected, actual;
                tmw::LevelStats expectedStats, actualStats;
                tmw::computeSampledHistogram(plane.data(), plane.stride, r.left, r.top, r.right,
                                             r.bottom, dotsPerMm, expected, expectedStats);
                for (const ThresholdKernels* k : fastKernels()) {
                    std::memset(&actual, 0xA5, sizeof actual);
                    k->computeSampledHistogram(plane.data(), plane.stride, r.left, r.top, r.right,
                                               r.bottom, dotsPerMm, actual, actualStats);
                    SCOPED_TRACE(std::string(levelName(k->level)) + " dotsPerMm " +
                                 std::to_string(dotsPerMm) + " rect " + std::to_string(r.left) + "," +
                                 std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                                 std::to_string(r.bottom));
                    EXPECT_EQ(std::memcmp(expected.count, actual.count, sizeof expected.count), 0);
                    EXPECT_EQ(actualStats.sampleCount, expectedStats.sampleCount);
                    EXPECT_EQ(actualStats.lowLevel, expectedStats.lowLevel);
                    EXPECT_EQ(actualStats.highLevel, expectedStats.highLevel);
                    EXPECT_EQ(std::memcmp(&actualStats.meanLevel, &expectedStats.meanLevel, sizeof(float)), 0);
                }
            }
        }
    }
}

TEST(FastSetDarkPixels, EqualsThePlainFormForEveryThreshold) {
    // Widths around the vector sizes, odd ones included; left offsets that
    // are no multiple of 8, 16 or 32.
    const std::int32_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 130};
    const std::int32_t lefts[] = {0, 1, 5, 13, 21};
    std::mt19937 random(7);
    for (Content content : {Content::random, Content::ramp}) {
        const Plane plane = makePlane(160, 6, 163, content, 99);
        for (std::int32_t width : widths) {
            for (std::int32_t left : lefts) {
                const Rect r{left, 1, left + width - 1, 4};
                const std::int32_t stride = (width + 31) / 32 * 4;
                // The raster arrives with bits already set: the writers only
                // set bits and must leave every other bit as it was.
                std::vector<std::uint8_t> before(static_cast<std::size_t>(stride) * 4);
                for (auto& b : before) b = static_cast<std::uint8_t>(random() & random());
                for (std::int32_t threshold = -2; threshold <= 257; ++threshold) {
                    std::vector<std::uint8_t> expected = before;
                    tmw::setDarkPixels(plane.data(), plane.stride, r.left, r.top, r.right, r.bottom,
                                       threshold, expected.data(), stride);
                    for (const ThresholdKernels* k : fastKernels()) {
                        std::vector<std::uint8_t> actual = before;
                        k->setDarkPixels(plane.data(), plane.stride, r.left, r.top, r.right, r.bottom,
                                         threshold, actual.data(), stride);
                        ASSERT_EQ(actual, expected) << levelName(k->level) << " width " << width
                                                    << " left " << left << " threshold " << threshold;
                    }
                }
            }
        }
    }
}

TEST(KernelDispatch, ScalarTableHoldsThePlainForms) {
    const ThresholdKernels* scalar = tmw::kernelsFor(KernelLevel::scalar);
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->computeSampledHistogram, &tmw::computeSampledHistogram);
    EXPECT_EQ(scalar->setDarkPixels, &tmw::setDarkPixels);
}

TEST(KernelDispatch, ForcedScalarSelectsThePlainForms) {
    // The suite runs this test with and without TMW_FORCE_SCALAR=1.
    const char* value = std::getenv("TMW_FORCE_SCALAR");
    const bool forced = value != nullptr && std::string(value) == "1";
    EXPECT_EQ(tmw::scalarForced(), forced);
    if (forced) {
        EXPECT_EQ(&tmw::activeKernels(), tmw::kernelsFor(KernelLevel::scalar));
    } else {
        const std::vector<const ThresholdKernels*> fast = fastKernels();
        if (!fast.empty()) {
            EXPECT_EQ(&tmw::activeKernels(), fast.back());
        }
    }
}

}  // namespace
