// The fast form of the labeling scan kernel against the plain one: every
// band's result, resume row, counts and label table, the box of every
// component (the union of its provisional boxes), and the raster afterwards, on every pair of byte
// columns in every entry state, on random rasters with budgets that force many bands, and on the
// first pass of every corpus case that runs the region stage.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "bitmap/ca_bitmap.h"
#include "bitmap/label_kernel_fast.h"
#include "support/corpus_inputs.h"
#include "support/labeling_reference.h"
#include "support/test_support.h"

namespace {

using tmw::BoxRect;
using tmw::CABitmap;
using tmwtest::BandRun;

// Every fast form this build and processor have (the forms of every kernel
// level), with its name.
std::vector<std::pair<tmw::LabelKernel, const char*>> fastForms() {
    std::vector<std::pair<tmw::LabelKernel, const char*>> forms;
    for (const auto& form : {std::pair{tmw::LabelKernel::fast, "fast"},
                             std::pair{tmw::LabelKernel::fastPopcount, "fastPopcount"},
                             std::pair{tmw::LabelKernel::fastBitCounts, "fastBitCounts"}}) {
        if (tmw::labelBandFunction(form.first) != nullptr) forms.push_back(form);
    }
    return forms;
}

bool kernelAgrees(tmw::LabelBandFunction kernel, std::uint8_t* bytes, std::int32_t width,
                  std::int32_t height, std::int32_t stride, const BoxRect& rect,
                  std::uint16_t budget, std::string& why);

// Every fast form against the plain kernel over the rectangle with the
// budget; true when every band agrees and the raster is as before. Fills
// `why` with the first difference.
bool kernelsAgree(std::uint8_t* bytes, std::int32_t width, std::int32_t height, std::int32_t stride,
                  const BoxRect& rect, std::uint16_t budget, std::string& why) {
    for (const auto& [form, name] : fastForms()) {
        if (!kernelAgrees(tmw::labelBandFunction(form), bytes, width, height, stride, rect, budget,
                          why)) {
            why = std::string(name) + ": " + why;
            return false;
        }
    }
    return true;
}

bool kernelAgrees(tmw::LabelBandFunction kernel, std::uint8_t* bytes, std::int32_t width,
                  std::int32_t height, std::int32_t stride, const BoxRect& rect,
                  std::uint16_t budget, std::string& why) {
    const std::vector<std::uint8_t> before(bytes,
                                           bytes + static_cast<std::size_t>(stride) * height);
    CABitmap bitmap;
    bitmap.attach(width, height, 1, stride, bytes);
    const std::vector<BandRun> plain = tmwtest::runKernelBands(bitmap, rect, budget);
    const std::vector<BandRun> fast = tmwtest::runKernelBands(bitmap, rect, budget, 100000, kernel);
    if (!std::equal(before.begin(), before.end(), bytes)) {
        why = "raster changed";
        return false;
    }
    if (plain.size() != fast.size()) {
        why = "band count " + std::to_string(plain.size()) + " against " +
              std::to_string(fast.size());
        return false;
    }
    for (std::size_t band = 0; band < plain.size(); ++band) {
        const BandRun& p = plain[band];
        const BandRun& f = fast[band];
        const std::string at = "band " + std::to_string(band) + ": ";
        if (std::tie(p.result, p.resumeRow, p.provisionalCount, p.componentCount) !=
            std::tie(f.result, f.resumeRow, f.provisionalCount, f.componentCount)) {
            why = at + "result, resume row or counts differ";
            return false;
        }
        if (p.labelTable != f.labelTable) {
            why = at + "label table differs";
            return false;
        }
        for (std::size_t e = 0; e < p.components.size(); ++e) {
            if (!(p.components[e] == f.components[e])) {
                why = at + "box of component " + std::to_string(e + 1) + " differs";
                return false;
            }
        }
    }
    return true;
}

// Every upper and lower byte of the middle byte column of a three-column
// strip, entered in each of the four states (the last column of the first
// byte column white or black in each row), followed by byte columns that
// reach each look-ahead, under a first row that splits the upper row's runs
// into differently labelled parts. The 256 lower bytes of one upper byte are
// strips of one raster, a blank row apart.
TEST(LabelingFastKernel, EveryBytePairInEveryEntryStateMatchesThePlainKernel) {
    constexpr std::int32_t kWidth = 24;
    constexpr std::int32_t kStride = 4;
    constexpr std::int32_t kStripRows = 4;
    constexpr std::int32_t kHeight = 256 * kStripRows;
    const std::uint8_t followers[][2] = {{0x00, 0x00}, {0x80, 0x80}, {0x80, 0x00},
                                         {0x40, 0xC0}, {0xF0, 0xF0}, {0x10, 0xF0}};
    const std::uint8_t aboveRows[] = {0x00, 0xFF, 0xA5, 0x5A, 0x99};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kStride) * kHeight);
    int failures = 0;
    for (unsigned upper = 0; upper < 256; ++upper) {
        for (unsigned state = 0; state < 4; ++state) {
            for (const auto& follower : followers) {
                std::fill(bytes.begin(), bytes.end(), 0);
                for (unsigned lower = 0; lower < 256; ++lower) {
                    std::uint8_t* strip =
                        bytes.data() + static_cast<std::size_t>(kStride) * kStripRows * lower;
                    const std::uint8_t above = aboveRows[(upper + lower) % 5];
                    strip[0] = above;
                    strip[1] = static_cast<std::uint8_t>(above ^ upper);
                    strip[2] = above;
                    strip[kStride + 0] = (state & 1) ? 0x01 : 0x00;
                    strip[kStride + 1] = static_cast<std::uint8_t>(upper);
                    strip[kStride + 2] = follower[0];
                    strip[2 * kStride + 0] = (state & 2) ? 0x01 : 0x00;
                    strip[2 * kStride + 1] = static_cast<std::uint8_t>(lower);
                    strip[2 * kStride + 2] = follower[1];
                }
                std::string why;
                if (!kernelsAgree(bytes.data(), kWidth, kHeight, kStride,
                                  BoxRect{0, 0, kWidth - 1, kHeight - 1}, 64000, why)) {
                    ADD_FAILURE() << why << " (upper byte " << upper << ", entry state " << state
                                  << ", follower " << int(follower[0]) << "/" << int(follower[1])
                                  << ")";
                    if (++failures == 5) return;
                }
            }
        }
    }
}

// Random rasters of several densities and widths, whole or in rectangles
// that start and end inside byte columns, with the driver's budget and with
// the smallest budget the kernel accepts (one band every few rows).
TEST(LabelingFastKernel, RandomRastersMatchThePlainKernel) {
    std::mt19937 random(20261224);
    int failures = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::int32_t width = 1 + static_cast<std::int32_t>(random() % 150);
        const std::int32_t height = 1 + static_cast<std::int32_t>(random() % 40);
        const std::int32_t stride = (width + 31) / 32 * 4;
        const unsigned density = random() % 100;
        const bool blocky = (random() % 2) == 0;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                // Blocky rasters copy the row above most of the time, as
                // strokes do.
                bool black = random() % 100 < density;
                if (blocky && y > 0 && random() % 8 != 0)
                    black = tmwtest::bitAt(bytes.data(), stride, x, y - 1);
                if (black) tmwtest::setBit(bytes.data(), stride, x, y);
            }
        }
        BoxRect rect{0, 0, width - 1, height - 1};
        if (trial % 3 == 1) {
            rect.left = static_cast<std::int32_t>(random() % width);
            rect.right = rect.left + static_cast<std::int32_t>(random() % (width - rect.left));
            rect.top = static_cast<std::int32_t>(random() % height);
            rect.bottom = rect.top + static_cast<std::int32_t>(random() % (height - rect.top));
        }
        const std::int32_t columns = (rect.right - rect.left + 2) / 2;
        const std::int32_t rows = (rect.bottom - rect.top + 2) / 2 + 1;
        const auto driverBudget = static_cast<std::uint16_t>(std::min(columns * rows, 64000));
        for (const std::uint16_t budget :
             {driverBudget, tmwtest::minimumBudget(rect.left, rect.right),
              static_cast<std::uint16_t>(tmwtest::minimumBudget(rect.left, rect.right) +
                                         random() % 40)}) {
            std::string why;
            if (!kernelsAgree(bytes.data(), width, height, stride, rect, budget, why)) {
                ADD_FAILURE() << "trial " << trial << " budget " << budget << ": " << why;
                if (++failures == 5) return;
            }
        }
    }
}

// Classes that meet in every order: teeth that start lower the further
// left they stand (so labels fall from right to left, or rise, or
// alternate) and are joined by bars, one bar merging every class into the
// smallest in a single row, then teeth below it starting classes again.
TEST(LabelingFastKernel, ClassesMergedInAnyOrderMatchThePlainKernel) {
    const std::int32_t width = 400, height = 140, stride = (width + 31) / 32 * 4;
    for (int order = 0; order < 3; ++order) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * height, 0);
        const std::int32_t teeth = width / 4;
        for (std::int32_t t = 0; t < teeth; ++t) {
            const std::int32_t x = 4 * t;
            const std::int32_t start = order == 0 ? teeth - 1 - t : order == 1 ? t : (t % 2) * 50;
            for (std::int32_t y = start / 2; y < 60; ++y)
                tmwtest::setBit(bytes.data(), stride, x, y);
            for (std::int32_t y = 62 + (t * 7) % 30; y < 130; ++y)
                tmwtest::setBit(bytes.data(), stride, x + 1, y);
        }
        for (std::int32_t x = 0; x < width; ++x) {
            tmwtest::setBit(bytes.data(), stride, x, 60);
            tmwtest::setBit(bytes.data(), stride, x, 130);
        }
        for (const std::uint16_t budget :
             {std::uint16_t{64000}, tmwtest::minimumBudget(0, width - 1)}) {
            std::string why;
            EXPECT_TRUE(kernelsAgree(bytes.data(), width, height, stride,
                                     BoxRect{0, 0, width - 1, height - 1}, budget, why))
                << "order " << order << " budget " << budget << ": " << why;
        }
    }
}

void expectSameLabelingWith(tmw::LabelKernel form, const tmw::RasterInfo& raster,
                            const std::string& what);

// The labeling entry with the plain kernel and each fast form: the same box
// list, in order, and the same band figures.
void expectSameLabeling(const tmw::RasterInfo& raster, const std::string& what) {
    for (const auto& [form, name] : fastForms())
        expectSameLabelingWith(form, raster, what + " " + name);
}

void expectSameLabelingWith(tmw::LabelKernel form, const tmw::RasterInfo& raster,
                            const std::string& what) {
    const tmw::SizeRect whole{0, 0, raster.width, raster.height};
    tmw::RegionList plain{};
    tmw::RegionList fast{};
    tmw::LabelingStats plainStats{};
    tmw::LabelingStats fastStats{};
    ASSERT_EQ(tmw::labelComponents(raster, whole, plain, &plainStats, tmw::LabelKernel::plain), 0);
    ASSERT_EQ(tmw::labelComponents(raster, whole, fast, &fastStats, form), 0);
    ASSERT_EQ(plain.boxCount, fast.boxCount) << what;
    ASSERT_EQ(plainStats.bandCount, fastStats.bandCount) << what;
    for (std::int32_t b = 0; b < plainStats.bandCount && b < tmw::LabelingStats::kMaxRecordedBands;
         ++b) {
        const tmw::BandStats& p = plainStats.bands[b];
        const tmw::BandStats& f = fastStats.bands[b];
        EXPECT_EQ(std::tie(p.startRow, p.resumeRow, p.result, p.provisionalCount, p.componentCount),
                  std::tie(f.startRow, f.resumeRow, f.result, f.provisionalCount, f.componentCount))
            << what << " band " << b;
    }
    for (std::int32_t k = 0; k <= plain.boxCount; ++k) {
        const tmw::RegionBox& p = plain.boxes[k];
        const tmw::RegionBox& f = fast.boxes[k];
        ASSERT_EQ(std::tie(p.left, p.top, p.right, p.bottom),
                  std::tie(f.left, f.top, f.right, f.bottom))
            << what << " box " << k;
    }
    tmw::releaseRegionList(plain);
    tmw::releaseRegionList(fast);
}

// The example of several bands: one-pixel components at even columns of
// even rows of a 520 x 520 raster exhaust the budget after row 490.
TEST(LabelingFastKernel, LabelingEntryGivesTheSameBandsAndBoxes) {
    constexpr std::int32_t kSide = 520;
    constexpr std::int32_t kStride = (kSide + 31) / 32 * 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kStride) * kSide, 0);
    for (std::int32_t y = 0; y < kSide; y += 2)
        for (std::int32_t x = 0; x < kSide; x += 2) tmwtest::setBit(bytes.data(), kStride, x, y);
    expectSameLabeling(tmw::RasterInfo{bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1,
                                       kSide, kSide, kStride},
                       "dots");
}

// The first pass of every corpus page and density the region stage sees,
// with the driver's budget, through the kernel and through the labeling
// entry.
TEST(LabelingFastKernel, CorpusFirstPassesMatchThePlainKernel) {
    std::set<std::pair<std::string, std::int32_t>> seen;
    for (const tmwtest::CorpusCase& c : tmwtest::loadCorpusCases()) {
        if (c.regionMode == -1 || c.rc != 0) continue;
        const std::string key = c.page + "/" + std::to_string(c.xResolution) + "/" +
                                std::to_string(c.rect[0]) + "," + std::to_string(c.rect[1]) + "," +
                                std::to_string(c.rect[2]) + "," + std::to_string(c.rect[3]);
        if (!seen.insert({key, c.density}).second) continue;
        const auto& page = tmwtest::cachedCorpusPage(c.page);
        ASSERT_FALSE(page.pixels.empty()) << c.page;
        ImageInfo in = tmwtest::describeCorpusInput(c, page);
        ConvertOptions firstPassOnly{-1, c.density};
        ImageInfo out{};
        ASSERT_EQ(tmw::gray2monoWithStats(&in, &firstPassOnly, &out, nullptr), 0);
        const BoxRect rect{0, 0, out.width - 1, out.height - 1};
        const std::int32_t columns = (rect.right + 2) / 2;
        const std::int32_t rows = (rect.bottom + 2) / 2 + 1;
        const auto budget = static_cast<std::uint16_t>(
            static_cast<std::int64_t>(columns) * rows >= 64000 ? 64000 : columns * rows);
        std::string why;
        EXPECT_TRUE(kernelsAgree(out.data, out.width, out.height, out.stride, rect, budget, why))
            << c.id << ": " << why;
        expectSameLabeling(tmw::RasterInfo{out.data, static_cast<std::uint32_t>(out.dataSize), 1,
                                           out.width, out.height, out.stride},
                           c.id);
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }
}

}  // namespace

// Every level this processor runs has its labeling form, so that the forms
// tested above are the ones conversions use (a processor of the SSE2 level
// without POPCNT runs the portable form, tested above too).
TEST(LabelingFastKernel, EveryAvailableLevelHasItsForm) {
    for (const tmw::KernelLevel level : tmw::kKernelLevels) {
        if (!tmw::kernelLevelAvailable(level)) continue;
#if defined(__x86_64__) && defined(__GNUC__)
        if (level == tmw::KernelLevel::sse2 && __builtin_cpu_supports("popcnt") == 0) continue;
#endif
        EXPECT_NE(tmw::labelBandFunction(tmw::labelKernelFor(level)), nullptr)
            << tmw::kernelLevelName(level);
    }
}
