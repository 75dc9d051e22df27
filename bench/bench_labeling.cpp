// Labeling throughput on the first-pass raster of a 300 dpi A4 page, in
// megapixels per second: a text page, a page of dense speckle that needs
// several bands, and the benchmark's noise page (every pixel an independent
// gray level: about 2.2 million runs, three bands); the whole labeling, and
// the scan kernel alone in its plain and its fast form. Uses the corpus pages
// when the build has them, else a generated page of the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "bitmap/ca_bitmap.h"
#include "bitmap/label_kernel_fast.h"
#include "common/kernel_level.h"
#include "support/worst_pages.h"

namespace {

// Pixels are packed row after row with no padding, so the stride equals the width. An empty pixels
// vector is how readPgm reports failure to loadPage.
struct GrayPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

GrayPage readPgm(const std::string& path) {
    GrayPage page;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    // Only binary PGM with a maximum of 255 passes. A header with a # comment line fails the
    // number extraction and gives the empty page too.
    if (!(in >> magic >> page.width >> page.height >> maxValue) || magic != "P5" || maxValue != 255)
        return GrayPage{};
    // The extraction stops right behind the digits of 255, so the one separator byte is still
    // unread. Without this call it would become the first pixel and shift the whole page by one.
    in.get();
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    // A file shorter than its header promises counts as unreadable, so no partly filled page is
    // ever timed.
    if (!in.read(reinterpret_cast<char*>(page.pixels.data()),
                 static_cast<std::streamsize>(page.pixels.size())))
        return GrayPage{};
    return page;
}

// 2480 x 3508 page of dark glyph-sized blocks in lines on white, with light
// noise: roughly the ink layout of a printed page.
GrayPage generatedPage(unsigned seed) {
    GrayPage page;
    page.width = 2480;
    page.height = 3508;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 235);
    // The standard fixes the output of mt19937, and plain modulo is used instead of a
    // distribution, so a seed gives the same page with every standard library.
    std::mt19937 random(seed);
    // A text line is 34 rows of blocks every 60 rows, which leaves 26 white rows between lines.
    // The starts run from 300 to 3120.
    for (int line = 300; line + 40 < page.height - 300; line += 60) {
        // A block starts at column 2199 at the latest and is at most 27 wide, so it ends by column
        // 2225 and stays inside the right margin.
        for (int x = 250; x + 30 < page.width - 250;) {
            const int glyph = 10 + static_cast<int>(random() % 18);
            for (int y = line; y < line + 34; ++y)
                for (int dx = 0; dx < glyph; ++dx)
                    if (random() % 3 != 0)
                        page.pixels[static_cast<std::size_t>(y) * page.width + x + dx] = 20;
            x += glyph + 4 + static_cast<int>(random() % 12);
        }
    }
    return page;
}

// A marker rather than a file name: loadPage tests for it before it looks for a corpus file.
constexpr const char* kNoisePage = "noise";

// The fast form that conversions use on this processor.
tmw::LabelKernel fastForm() {
    const std::optional<tmw::KernelLevel> level = tmw::activeKernelLevel();
    // Where the level's kernel is the plain one, LabelKernel::fast is taken instead, so the fast
    // benchmarks do not time the plain kernel a second time.
    return tmw::labelKernelFor(level ? *level : tmw::KernelLevel::plain) == tmw::LabelKernel::plain
               ? tmw::LabelKernel::fast
               : tmw::labelKernelFor(*level);
}

// The seed matters only for the generated fallback; the noise page and a corpus page ignore it.
GrayPage loadPage(const char* name, unsigned seed) {
    if (std::strcmp(name, kNoisePage) == 0) {
        tmwbench::GrayPage noise = tmwbench::makeWorstPage(tmwbench::WorstContent::noise, 300);
        GrayPage page;
        page.width = noise.width;
        page.height = noise.height;
        page.pixels = std::move(noise.pixels);
        return page;
    }
#if defined(TMW_CORPUS_PAGES_DIR)
    GrayPage page = readPgm(std::string(TMW_CORPUS_PAGES_DIR) + "/" + name);
    // A corpus file that is absent or unreadable falls through to the generated page without a
    // message. The speckle benchmarks then run on text-like blocks as well, so compare figures
    // only between runs that had the same pages.
    if (!page.pixels.empty()) return page;
#else
    (void)name;
#endif
    return generatedPage(seed);
}

// The first-pass raster of a page: the conversion without region stage.
struct FirstPass {
    // Owned by this object and freed in the destructor. A null data pointer means that the
    // conversion failed, and both benchmark bodies test for that before they use it.
    ImageInfo raster{};
    explicit FirstPass(GrayPage& page) {
        ImageInfo in;
        std::memset(&in, 0, sizeof in);
        in.data = page.pixels.data();
        in.bitsPerPixel = 8;
        in.width = page.width;
        in.height = page.height;
        in.stride = page.width;
        in.dataSize = page.width * page.height;
        in.xResolution = in.yResolution = 300;
        // The right and bottom edges are inclusive: 2479 and 3507 for a page of 2480 x 3508.
        in.right = page.width - 1;
        in.bottom = page.height - 1;
        ConvertOptions options{-1, 0};
        // On failure the raster is reset, so the callers see null data and the destructor gets an
        // empty ImageInfo instead of whatever the failed call left.
        if (tmw::gray2monoWithStats(&in, &options, &raster, nullptr) != 0) raster = ImageInfo{};
    }
    ~FirstPass() { Tmw_gray2mono_free(nullptr, nullptr, &raster); }
};

void labelPage(benchmark::State& state, const char* name, unsigned seed, tmw::LabelKernel kernel) {
    GrayPage page = loadPage(name, seed);
    FirstPass pass(page);
    if (pass.raster.data == nullptr) {
        state.SkipWithError("first pass failed");
        return;
    }
    const tmw::RasterInfo info{pass.raster.data,
                               static_cast<std::uint32_t>(pass.raster.dataSize),
                               1,
                               pass.raster.width,
                               pass.raster.height,
                               pass.raster.stride};
    // This rectangle takes width and height, unlike the BoxRect in kernelPage, which takes the
    // inclusive last column and row.
    const tmw::SizeRect rect{0, 0, pass.raster.width, pass.raster.height};
    tmw::LabelingStats stats{};
    for (auto _ : state) {
        // Each iteration starts with an empty list and releases it at the end, so memory does not
        // grow with the iteration count. The release lies inside the timed loop and counts in the
        // result.
        tmw::RegionList list{};
        if (tmw::labelComponents(info, rect, list, &stats, kernel) != 0) {
            state.SkipWithError("labeling failed");
            return;
        }
        benchmark::DoNotOptimize(list.boxes);
        tmw::releaseRegionList(list);
    }
    const double pixels = static_cast<double>(pass.raster.width) * pass.raster.height;
    // The counter is scaled by the iterations and divided by the measured time. A raster of 2480 x
    // 3508 is 8.7 megapixels, so 10 ms an iteration shows as 870.
    state.counters["Mpx/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["boxes"] = stats.boxCount;
    state.counters["bands"] = stats.bandCount;
}

// The scan kernel alone, plain or fast, band after band over the whole
// first-pass raster with the driver's budget and buffers (allocated once;
// the tables re-zeroed before every band, as the driver does).
template <bool kFast>
void kernelPage(benchmark::State& state, const char* name, unsigned seed) {
    GrayPage page = loadPage(name, seed);
    FirstPass pass(page);
    if (pass.raster.data == nullptr) {
        state.SkipWithError("first pass failed");
        return;
    }
    tmw::CABitmap bitmap;
    bitmap.attach(pass.raster.width, pass.raster.height, 1, pass.raster.stride, pass.raster.data);
    const std::int32_t right = pass.raster.width - 1;
    const std::int32_t bottom = pass.raster.height - 1;
    // Half the columns times half the rows, both rounded up, plus one extra row of cells. A 100 x
    // 100 raster gives 50 * 51 = 2550; an A4 page gives 1240 * 1755 = 2176200 and is cut to 64000,
    // which fits the 16-bit labels.
    const std::int64_t product =
        static_cast<std::int64_t>((right + 2) / 2) * ((bottom + 2) / 2 + 1);
    const auto budget = static_cast<std::uint16_t>(product >= 64000 ? 64000 : product);
    const std::size_t strideSlots = static_cast<std::size_t>(bitmap.stride) + 1;
    std::vector<std::uint8_t> edgeBytes(2 * static_cast<std::size_t>(bottom + 1));
    // Two flags more than there are rows. The kernels get a pointer to the second one, so the
    // indexes -1 and bottom + 1 still lie inside the buffer.
    std::vector<std::int16_t> inkFlags(static_cast<std::size_t>(bottom) + 3, 0);
    // Sized for the larger need of the two kernels, so that either can use the same buffer. The
    // plain share is two rows with eight labels for each stride byte: a stride of 312 gives 2 * 8
    // * 313 = 5008.
    std::vector<std::uint16_t> labelRows(
        std::max(2 * 8 * strideSlots, tmw::fastLabelRowsSize(bitmap.stride)));
    std::vector<std::uint8_t> rowCopies(2 * strideSlots);
    // One entry more than the budget, so the index equal to the budget is valid here and in boxes.
    std::vector<std::uint16_t> labelTable(static_cast<std::size_t>(budget) + 1);
    std::vector<tmw::ProvisionalBox> boxes(static_cast<std::size_t>(budget) + 1);
    const tmw::BoxRect area{0, 0, right, bottom};
    // Holds bare pointers into the vectors above, which therefore must not be resized while the
    // loop runs.
    const tmw::BandBuffers buffers{rowCopies.data(),  labelRows.data(), inkFlags.data() + 1,
                                   labelTable.data(), boxes.data(),     budget,
                                   edgeBytes.data()};
    const tmw::LabelBandFunction fastKernel = tmw::labelBandFunction(fastForm());
    std::int32_t components = 0;
    for (auto _ : state) {
        std::fill(inkFlags.begin(), inkFlags.end(), 0);
        bitmap.markInkRows(inkFlags.data() + 1, area);
        std::int32_t resumeRow = 0;
        std::int32_t result = 1;
        // Restarted in each iteration, so the boxes counter shows the sum over the bands of one
        // pass and not of the whole run.
        components = 0;
        // A result of 1 asks for another band from resumeRow on; any other value ends the pass.
        while (result == 1) {
            // The three clearings are timed along with the kernel, so a page with more bands pays
            // for them more often.
            std::memset(labelRows.data(), 0, labelRows.size() * sizeof(std::uint16_t));
            std::memset(labelTable.data(), 0, labelTable.size() * sizeof(std::uint16_t));
            std::memset(static_cast<void*>(boxes.data()), 0,
                        boxes.size() * sizeof(tmw::ProvisionalBox));
            tmw::BandCounts counts{};
            result = kFast ? fastKernel(bitmap, area, resumeRow, buffers, counts)
                           : bitmap.labelBand(area, resumeRow, buffers, counts);
            components += counts.componentCount;
        }
        benchmark::DoNotOptimize(components);
    }
    const double pixels = static_cast<double>(pass.raster.width) * pass.raster.height;
    state.counters["Mpx/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["boxes"] = components;
}

void BM_LabelTextPagePlain(benchmark::State& state) {
    labelPage(state, "a4-300-uneven.pgm", 1, tmw::LabelKernel::plain);
}
void BM_LabelTextPageFast(benchmark::State& state) {
    labelPage(state, "a4-300-uneven.pgm", 1, fastForm());
}
void BM_LabelSpecklePagePlain(benchmark::State& state) {
    labelPage(state, "speckle-a4-300.pgm", 2, tmw::LabelKernel::plain);
}
void BM_LabelSpecklePageFast(benchmark::State& state) {
    labelPage(state, "speckle-a4-300.pgm", 2, fastForm());
}
void BM_LabelNoisePagePlain(benchmark::State& state) {
    labelPage(state, kNoisePage, 3, tmw::LabelKernel::plain);
}
void BM_LabelNoisePageFast(benchmark::State& state) { labelPage(state, kNoisePage, 3, fastForm()); }
void BM_KernelPlainTextPage(benchmark::State& state) {
    kernelPage<false>(state, "a4-300-uneven.pgm", 1);
}
void BM_KernelFastTextPage(benchmark::State& state) {
    kernelPage<true>(state, "a4-300-uneven.pgm", 1);
}
void BM_KernelPlainSpecklePage(benchmark::State& state) {
    kernelPage<false>(state, "speckle-a4-300.pgm", 2);
}
void BM_KernelFastSpecklePage(benchmark::State& state) {
    kernelPage<true>(state, "speckle-a4-300.pgm", 2);
}
void BM_KernelPlainNoisePage(benchmark::State& state) { kernelPage<false>(state, kNoisePage, 3); }
void BM_KernelFastNoisePage(benchmark::State& state) { kernelPage<true>(state, kNoisePage, 3); }

BENCHMARK(BM_LabelTextPagePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelTextPageFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelSpecklePagePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelSpecklePageFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelNoisePagePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelNoisePageFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPlainTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelFastTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPlainSpecklePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelFastSpecklePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelPlainNoisePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelFastNoisePage)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the benchmarks that the macros above registered during static
// initialisation.
BENCHMARK_MAIN();
