// Times a whole conversion against the floor of any whole-page binarization
// into 1 bit and against the peers a user would pick instead, on synthetic
// A4 pages at 300 and 600 dpi, single-threaded; then each stage of a
// conversion on its own, so that the next slowest part is always known.
// After the run it prints the medians and every row's ratio to the floor and
// to the library's rows, and checks the speed targets.
//
// Default: 7 repetitions of at least 0.2 s each, interleaved at random,
// aggregates only. A quick smoke run:
//   bench_conversion --benchmark_repetitions=1 --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "bitmap/ca_bitmap.h"
#include "bitmap/label_kernel_fast.h"
#include "common/kernel_level.h"
#include "support/peers.h"
#include "support/synthetic_page.h"
#include "support/worst_pages.h"
#include "threshold/kernel_dispatch.h"
#include "threshold/region_binarizers.h"
#include "threshold/whole_image.h"
#include "tmwgr2mo.h"

#if defined(TMW_BENCH_HEAP_WRAP)
#include <malloc.h>
#endif
#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace {

// ---- peak heap of a conversion -------------------------------------------
// The library's heap module calls malloc, calloc, realloc and free; the link routes
// those calls (and only those of statically linked code) through here.
std::int64_t liveHeapBytes = 0;
std::int64_t peakHeapBytes = 0;

}  // namespace

#if defined(TMW_BENCH_HEAP_WRAP)
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size) {
    void* block = __real_malloc(size);
    if (block != nullptr) {
        liveHeapBytes += static_cast<std::int64_t>(malloc_usable_size(block));
        peakHeapBytes = std::max(peakHeapBytes, liveHeapBytes);
    }
    return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    void* block = __real_calloc(count, size);
    if (block != nullptr) {
        liveHeapBytes += static_cast<std::int64_t>(malloc_usable_size(block));
        peakHeapBytes = std::max(peakHeapBytes, liveHeapBytes);
    }
    return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
    const std::int64_t before =
        block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
    void* resized = __real_realloc(block, size);
    if (resized != nullptr) {
        liveHeapBytes += static_cast<std::int64_t>(malloc_usable_size(resized)) - before;
        peakHeapBytes = std::max(peakHeapBytes, liveHeapBytes);
    }
    return resized;
}

void __wrap_free(void* block) {
    if (block != nullptr) liveHeapBytes -= static_cast<std::int64_t>(malloc_usable_size(block));
    __real_free(block);
}
}
#endif

namespace {

using tmwbench::GrayPage;

constexpr std::int32_t kResolutions[] = {300, 600};

const GrayPage& pageAt(std::int32_t dotsPerInch) {
    static std::map<std::int32_t, GrayPage> pages;
    auto found = pages.find(dotsPerInch);
    if (found == pages.end())
        found = pages.emplace(dotsPerInch, tmwbench::makeSyntheticPage(dotsPerInch)).first;
    return found->second;
}

// Worst-content pages, generated on first use and kept.
const GrayPage& worstPageAt(tmwbench::WorstContent content, std::int32_t dotsPerInch) {
    static std::map<std::pair<int, std::int32_t>, GrayPage> pages;
    const auto key = std::make_pair(static_cast<int>(content), dotsPerInch);
    auto found = pages.find(key);
    if (found == pages.end())
        found = pages.emplace(key, tmwbench::makeWorstPage(content, dotsPerInch)).first;
    return found->second;
}

ImageInfo describePage(const GrayPage& page) {
    ImageInfo in{};
    in.data = const_cast<std::uint8_t*>(page.pixels.data());
    in.bitsPerPixel = 8;
    in.width = page.width;
    in.height = page.height;
    in.stride = page.width;
    in.dataSize = page.width * page.height;
    in.xResolution = page.dotsPerInch;
    in.yResolution = page.dotsPerInch;
    in.right = page.width - 1;
    in.bottom = page.height - 1;
    return in;
}

std::int32_t rasterStride(const GrayPage& page) { return (page.width + 31) / 32 * 4; }

std::string rowName(std::int32_t dotsPerInch, const std::string& row) {
    return std::to_string(dotsPerInch) + "dpi/" + row;
}

std::string libraryRow(std::int32_t regionMode) {
    return "library/regionMode:" + std::to_string(regionMode);
}

void setPageCounters(benchmark::State& state, const GrayPage& page) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.pixels.size()));
}

std::int64_t minorPageFaults() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
#else
    return 0;
#endif
}

// Peak heap bytes of the last library conversion measured, per row.
std::map<std::string, std::int64_t> peakHeapByRow;

void benchLibraryOn(benchmark::State& state, const GrayPage& page, const std::string& row,
                    std::int32_t regionMode) {
    const ImageInfo in = describePage(page);
    const ConvertOptions options{regionMode, 0};
    {
        const std::int64_t before = liveHeapBytes;
        peakHeapBytes = liveHeapBytes;
        ImageInfo out{};
        if (Tmw_gray2mono(&in, &options, &out) != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        Tmw_gray2mono_free(nullptr, nullptr, &out);
        peakHeapByRow[row] = peakHeapBytes - before;
    }
    const std::int64_t faultsBefore = minorPageFaults();
    for (auto _ : state) {
        ImageInfo out{};
        const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out.data);
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }
    setPageCounters(state, page);
    // Page faults per call show when the C library returns the freed result
    // to the system after each call and faults it in again on the next.
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(minorPageFaults() - faultsBefore) /
                           static_cast<double>(state.iterations()));
}

void benchLibrary(benchmark::State& state, std::int32_t dotsPerInch, std::int32_t regionMode) {
    benchLibraryOn(state, pageAt(dotsPerInch), rowName(dotsPerInch, libraryRow(regionMode)),
                   regionMode);
}

std::string worstRow(const char* kind, std::int32_t regionMode) {
    return std::string("worst/") + kind + "/" + libraryRow(regionMode);
}

void benchFloor(benchmark::State& state, std::int32_t dotsPerInch) {
    const GrayPage& page = pageAt(dotsPerInch);
    const std::int32_t stride = rasterStride(page);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * page.height);
    for (auto _ : state) {
        tmwbench::streamFloor(page.pixels.data(), page.width, page.width, page.height, bits.data(),
                              stride);
        benchmark::DoNotOptimize(bits.data());
        benchmark::ClobberMemory();
    }
    setPageCounters(state, page);
}

void benchPeer(benchmark::State& state, std::int32_t dotsPerInch, const tmwbench::Peer& peer) {
    const GrayPage& page = pageAt(dotsPerInch);
    std::unique_ptr<tmwbench::PeerRun> run = peer.prepare(page);
    for (auto _ : state) benchmark::DoNotOptimize(run->run());
    setPageCounters(state, page);
}

// ---- stages ----------------------------------------------------------------

tmw::GrayView grayOf(const GrayPage& page) {
    return {page.pixels.data(), page.width, page.width, page.height};
}

tmw::PixelRect wholePage(const GrayPage& page) { return {0, 0, page.width - 1, page.height - 1}; }

// The table a conversion in this process uses, as the driver chooses it.
const tmw::ThresholdKernels& conversionKernels() {
    const std::optional<tmw::KernelLevel> level = tmw::activeKernelLevel();
    if (!level) {
        // Only a build with the kernel switch refuses, on a level it lacks.
        std::fprintf(stderr, "TMW_KERNEL_LEVEL names no level this build and processor have\n");
        std::exit(2);
    }
    return *tmw::kernelsFor(*level);
}

// The page after the whole-image pass, as the region stage receives it.
struct FirstPass {
    std::int32_t stride = 0;
    std::vector<std::uint8_t> raster;
    tmw::WholeImageResult pass{};
};

const FirstPass& firstPassAt(std::int32_t dotsPerInch) {
    static std::map<std::int32_t, FirstPass> passes;
    auto found = passes.find(dotsPerInch);
    if (found != passes.end()) return found->second;
    const GrayPage& page = pageAt(dotsPerInch);
    FirstPass first;
    first.stride = rasterStride(page);
    first.raster.assign(static_cast<std::size_t>(first.stride) * page.height, 0);
    first.pass = tmw::binarizeWholeImage(grayOf(page), {first.raster.data(), first.stride},
                                         wholePage(page), dotsPerInch / 25, 8, conversionKernels());
    return passes.emplace(dotsPerInch, std::move(first)).first->second;
}

void benchClear(benchmark::State& state, std::int32_t dotsPerInch) {
    const GrayPage& page = pageAt(dotsPerInch);
    std::vector<std::uint8_t> raster(static_cast<std::size_t>(rasterStride(page)) * page.height);
    for (auto _ : state) {
        std::memset(raster.data(), 0, raster.size());
        benchmark::ClobberMemory();
    }
    setPageCounters(state, page);
}

void benchHistogram(benchmark::State& state, std::int32_t dotsPerInch,
                    const tmw::ThresholdKernels& kernels) {
    const GrayPage& page = pageAt(dotsPerInch);
    for (auto _ : state) {
        tmw::GrayHistogram histogram;
        tmw::LevelStats stats;
        kernels.computeSampledHistogram(grayOf(page), wholePage(page), dotsPerInch / 25, histogram,
                                        stats);
        benchmark::DoNotOptimize(stats);
    }
    setPageCounters(state, page);
}

void benchSetDarkPixels(benchmark::State& state, std::int32_t dotsPerInch,
                        const tmw::ThresholdKernels& kernels) {
    const GrayPage& page = pageAt(dotsPerInch);
    const FirstPass& first = firstPassAt(dotsPerInch);
    std::vector<std::uint8_t> raster(first.raster.size(), 0);
    for (auto _ : state) {
        kernels.setDarkPixels(grayOf(page), {raster.data(), first.stride}, wholePage(page),
                              first.pass.globalThreshold);
        benchmark::ClobberMemory();
    }
    setPageCounters(state, page);
}

void benchWholeImagePass(benchmark::State& state, std::int32_t dotsPerInch) {
    const GrayPage& page = pageAt(dotsPerInch);
    const FirstPass& first = firstPassAt(dotsPerInch);
    std::vector<std::uint8_t> raster(first.raster.size(), 0);
    for (auto _ : state) {
        const tmw::WholeImageResult pass =
            tmw::binarizeWholeImage(grayOf(page), {raster.data(), first.stride}, wholePage(page),
                                    dotsPerInch / 25, 8, conversionKernels());
        benchmark::DoNotOptimize(pass);
        benchmark::ClobberMemory();
    }
    setPageCounters(state, page);
}

void benchCopy(benchmark::State& state, std::int32_t dotsPerInch) {
    const FirstPass& first = firstPassAt(dotsPerInch);
    std::vector<std::uint8_t> copy(first.raster.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), first.raster.data(), copy.size());
        benchmark::ClobberMemory();
    }
    setPageCounters(state, pageAt(dotsPerInch));
}

std::vector<const tmw::ThresholdKernels*> kernelTables() {
    std::vector<const tmw::ThresholdKernels*> tables;
    for (tmw::KernelLevel level : tmw::kKernelLevels) {
        if (const tmw::ThresholdKernels* k = tmw::kernelsFor(level)) tables.push_back(k);
    }
    return tables;
}

void benchLabeling(benchmark::State& state, std::int32_t dotsPerInch, tmw::LabelKernel kernel) {
    const GrayPage& page = pageAt(dotsPerInch);
    const FirstPass& first = firstPassAt(dotsPerInch);
    // The labeling masks and restores row edges of its input: a private copy.
    std::vector<std::uint8_t> raster = first.raster;
    tmw::RasterInfo info{
        raster.data(), static_cast<std::uint32_t>(raster.size()), 1, page.width, page.height,
        first.stride};
    const tmw::SizeRect whole{0, 0, page.width, page.height};
    for (auto _ : state) {
        tmw::RegionList list{};
        if (tmw::labelComponents(info, whole, list, nullptr, kernel) != 0) {
            state.SkipWithError("labeling failed");
            return;
        }
        benchmark::DoNotOptimize(list.boxCount);
        tmw::releaseRegionList(list);
    }
    setPageCounters(state, page);
}

// The boxes the region stage handed to its binarizers in one conversion, in
// processing order, from the conversion's trace.
const std::vector<tmw::BoxTrace>& dispatchedBoxes(std::int32_t dotsPerInch,
                                                  std::int32_t regionMode) {
    static std::map<std::pair<std::int32_t, std::int32_t>, std::vector<tmw::BoxTrace>> traces;
    const auto key = std::make_pair(dotsPerInch, regionMode);
    auto found = traces.find(key);
    if (found != traces.end()) return found->second;
    const GrayPage& page = pageAt(dotsPerInch);
    const ImageInfo in = describePage(page);
    const ConvertOptions options{regionMode, 0};
    std::vector<tmw::BoxTrace> trace(1 << 20);
    tmw::ConversionStats stats{};
    stats.trace = trace.data();
    stats.traceCapacity = static_cast<std::int32_t>(trace.size());
    ImageInfo out{};
    if (tmw::gray2monoWithStats(&in, &options, &out, &stats) == 0) {
        Tmw_gray2mono_free(nullptr, nullptr, &out);
        trace.resize(static_cast<std::size_t>(std::min(stats.traceCount, stats.traceCapacity)));
    } else {
        trace.clear();
    }
    return traces.emplace(key, std::move(trace)).first->second;
}

// One binarizer's share of a conversion: that binarizer replayed over every
// box it received, on the first-pass raster. Each binarizer's work depends
// on the box, not on the bits it finds, so the replay costs what the
// conversion spent in it.
void benchBinarizerShare(benchmark::State& state, std::int32_t dotsPerInch, std::int32_t regionMode,
                         tmw::BoxAction action) {
    const GrayPage& page = pageAt(dotsPerInch);
    const FirstPass& first = firstPassAt(dotsPerInch);
    std::vector<tmw::BoxTrace> boxes;
    for (const tmw::BoxTrace& t : dispatchedBoxes(dotsPerInch, regionMode)) {
        if (t.action == action) boxes.push_back(t);
    }
    std::vector<std::uint8_t> raster = first.raster;
    tmw::ConversionContext context{};
    context.densityLevel = 0;
    context.minFillPercent = 15;
    context.denseFillPercent = 40;
    context.kernels = &conversionKernels();
    const tmw::GrayView gray = grayOf(page);
    const tmw::BitView out{raster.data(), first.stride};
    const tmw::MaskView mask{first.raster.data(), first.stride};
    const tmw::LocalWindowLevels levels{first.pass.globalLowLevel, first.pass.globalHighLevel, 0};
    for (auto _ : state) {
        for (const tmw::BoxTrace& t : boxes) {
            const tmw::PixelRect box{t.rect[0], t.rect[1], t.rect[2], t.rect[3]};
            switch (action) {
                case tmw::BoxAction::masked:
                    tmw::binarizeRegionMasked(gray, out, box, context, mask);
                    break;
                case tmw::BoxAction::otsu: tmw::binarizeRegionOtsu(gray, out, box, context); break;
                case tmw::BoxAction::localWindow:
                    tmw::binarizeRegionLocalWindow(gray, out, box, context, levels);
                    break;
                case tmw::BoxAction::midpoint:
                    tmw::binarizeRegionMidpoint(gray, out, box, context);
                    break;
                default: break;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["boxes"] = static_cast<double>(boxes.size());
    setPageCounters(state, page);
}

struct BinarizerRow {
    const char* name;
    tmw::BoxAction action;
};
constexpr BinarizerRow kBinarizerRows[] = {{"masked", tmw::BoxAction::masked},
                                           {"otsu", tmw::BoxAction::otsu},
                                           {"local-window", tmw::BoxAction::localWindow},
                                           {"midpoint", tmw::BoxAction::midpoint}};

std::string shareRow(std::int32_t regionMode, const char* binarizer) {
    return "stage/regionMode:" + std::to_string(regionMode) + "/" + binarizer;
}

// ---- summary ---------------------------------------------------------------

// Keeps each row's median (or its single run when there is one repetition)
// while the console reporter prints as usual.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double ms = run.GetAdjustedRealTime() * toMilliseconds(run.time_unit);
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians[name] = ms;
            } else if (run.repetitions <= 1) {
                medians[name] = ms;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians;

private:
    static double toMilliseconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-6;
            case benchmark::kMicrosecond: return 1e-3;
            case benchmark::kMillisecond: return 1.0;
            default: return 1e3;
        }
    }
};

struct Target {
    std::string row;
    std::string reference;  // a row, or "sauvola" for the faster Sauvola row
    double limit;
};

void printSummary(const std::map<std::string, double>& medians, std::int32_t dotsPerInch,
                  const std::vector<std::string>& order) {
    const std::string prefix = std::to_string(dotsPerInch) + "dpi/";
    auto median = [&](const std::string& row) {
        auto found = medians.find(prefix + row);
        return found == medians.end() ? 0.0 : found->second;
    };
    const double floorMs = median("floor");
    const double modes[3] = {median(libraryRow(-1)), median(libraryRow(0)), median(libraryRow(1))};
    if (floorMs <= 0) return;
    const GrayPage& page = pageAt(dotsPerInch);
    std::printf("\n%d dpi, %d x %d: median ms and ratios\n", dotsPerInch, page.width, page.height);
    std::printf("%-34s %10s %8s %8s %8s %8s\n", "row", "ms", "x floor", "x m-1", "x m0", "x m1");
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const std::string& row : order) {
        const double ms = median(row);
        if (ms <= 0) continue;
        std::printf("%-34s %10.3f %8.2f %8.3f %8.3f %8.3f\n", row.c_str(), ms, ratio(ms, floorMs),
                    ratio(ms, modes[0]), ratio(ms, modes[1]), ratio(ms, modes[2]));
    }

    double sauvola = 0;
    for (const char* row : {"opencv/sauvola", "leptonica/sauvola"}) {
        const double ms = median(row);
        if (ms > 0 && (sauvola == 0 || ms < sauvola)) sauvola = ms;
    }
    const Target targets[] = {
        {libraryRow(-1), "floor", 1.5},
        {libraryRow(-1), "opencv/otsu+pack", 0.25},
        {libraryRow(0), "opencv/adaptive-mean", 0.6},
        {libraryRow(0), "sauvola", 0.1},
        {libraryRow(1), "opencv/adaptive-mean", 0.8},
        {libraryRow(1), "sauvola", 0.1},
    };
    std::printf("targets at %d dpi:\n", dotsPerInch);
    for (const Target& t : targets) {
        const double reference = t.reference == "sauvola" ? sauvola : median(t.reference);
        const double ms = median(t.row);
        if (reference <= 0 || ms <= 0) {
            std::printf("  %-28s <= %5.3f x %-22s not measured\n", t.row.c_str(), t.limit,
                        t.reference.c_str());
            continue;
        }
        const double r = ms / reference;
        std::printf("  %-28s <= %5.3f x %-22s %7.3f  %s\n", t.row.c_str(), t.limit,
                    t.reference == "sauvola" ? "faster sauvola" : t.reference.c_str(), r,
                    r <= t.limit ? "met" : "NOT met");
    }
    // Where the time of modes 0 and 1 goes: the stages measured on their
    // own; the rest is the region stage's own bookkeeping (measuring,
    // sorting, the containment test) and the calls' allocations.
    for (std::int32_t mode : {0, 1}) {
        const double total = modes[mode + 1];
        if (total <= 0) continue;
        std::printf("shares of regionMode %d (%.3f ms):", mode, total);
        double accounted = 0;
        auto share = [&](const char* label, double ms) {
            if (ms <= 0) return;
            accounted += ms;
            std::printf(" %s %.1f%%", label, 100.0 * ms / total);
        };
        share("whole-image", median("stage/whole-image-pass"));
        share("copy", median("stage/copy"));
        share("labeling", median("stage/labeling"));
        for (const BinarizerRow& row : kBinarizerRows)
            share(row.name, median(shareRow(mode, row.name)));
        std::printf(" rest %.1f%%\n", 100.0 * (total - accounted) / total);
    }
    const std::int64_t resultBytes = static_cast<std::int64_t>(rasterStride(page)) * page.height;
    std::printf("peak heap of a conversion (result raster %.2f MiB, gray page %.2f MiB):\n",
                resultBytes / 1048576.0, page.pixels.size() / 1048576.0);
    for (std::int32_t mode : {-1, 0, 1}) {
        auto found = peakHeapByRow.find(prefix + libraryRow(mode));
        if (found == peakHeapByRow.end() || found->second == 0) continue;
        std::printf("  %-28s %8.2f MiB = %.2f x result raster\n", libraryRow(mode).c_str(),
                    found->second / 1048576.0, static_cast<double>(found->second) / resultBytes);
    }
}

// Each worst page against the text page of the same size and resolution, in
// each region mode.
void printWorstSummary(const std::map<std::string, double>& medians,
                       const std::vector<std::pair<std::int32_t, std::string>>& worstRows) {
    if (worstRows.empty()) return;
    std::printf("\nworst content against the text page (target <= 3.0 x):\n");
    std::printf("%-44s %10s %10s %8s\n", "row", "ms", "text ms", "x text");
    for (const auto& [dpi, row] : worstRows) {
        for (std::int32_t mode : {0, 1}) {
            const std::string name = rowName(dpi, row + "/" + libraryRow(mode));
            const auto found = medians.find(name);
            const auto text = medians.find(rowName(dpi, libraryRow(mode)));
            if (found == medians.end() || text == medians.end() || text->second <= 0) continue;
            const double r = found->second / text->second;
            std::printf("%-44s %10.2f %10.2f %8.2f  %s\n", name.c_str(), found->second,
                        text->second, r, r <= 3.0 ? "met" : "NOT met");
        }
    }
}

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults unless given: repetitions interleaved at random across rows,
    // so that a slow spell of a shared machine spreads over every row
    // instead of spoiling the ratios of a few.
    // --worst-1200 adds the 1200 dpi pages (a text page and the dense hatch,
    // 139 megapixels each; minutes per run before the region stage's
    // histograms were shared); --no-worst leaves out the worst pages.
    bool worst1200 = false;
    bool worstPages = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--worst-1200") == 0) {
            worst1200 = true;
        } else if (std::strcmp(argv[i], "--no-worst") == 0) {
            worstPages = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    std::string defaults[] = {"--benchmark_repetitions=7", "--benchmark_min_time=0.2",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (std::string& flag : defaults) {
        if (!hasFlag(argc, argv, flag.substr(0, flag.find('=')).c_str()))
            args.push_back(flag.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    const std::vector<tmwbench::Peer> peers = tmwbench::availablePeers();
    std::vector<std::string> order;
    auto add = [&](std::int32_t dpi, const std::string& row, auto&& function) {
        if (dpi == kResolutions[0]) order.push_back(row);
        benchmark::RegisterBenchmark(rowName(dpi, row).c_str(), function)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinWarmUpTime(0.05)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
    };
    for (std::int32_t dpi : kResolutions) {
        add(dpi, "floor", [dpi](benchmark::State& s) { benchFloor(s, dpi); });
        for (std::int32_t mode : {-1, 0, 1}) {
            add(dpi, libraryRow(mode),
                [dpi, mode](benchmark::State& s) { benchLibrary(s, dpi, mode); });
        }
        for (const tmwbench::Peer& peer : peers) {
            add(dpi, peer.name, [dpi, &peer](benchmark::State& s) { benchPeer(s, dpi, peer); });
        }
        add(dpi, "stage/clear", [dpi](benchmark::State& s) { benchClear(s, dpi); });
        // Each compiled form of the pass's two loops; the pass itself uses
        // the widest the processor has.
        for (const tmw::ThresholdKernels* kernels : kernelTables()) {
            const std::string level = tmw::kernelLevelName(kernels->level);
            add(dpi, "stage/sampled-histogram:" + level,
                [dpi, kernels](benchmark::State& s) { benchHistogram(s, dpi, *kernels); });
            add(dpi, "stage/set-dark-pixels:" + level,
                [dpi, kernels](benchmark::State& s) { benchSetDarkPixels(s, dpi, *kernels); });
        }
        add(dpi, "stage/whole-image-pass",
            [dpi](benchmark::State& s) { benchWholeImagePass(s, dpi); });
        add(dpi, "stage/copy", [dpi](benchmark::State& s) { benchCopy(s, dpi); });
        // The form a conversion uses, and the plain one.
        add(dpi, "stage/labeling", [dpi](benchmark::State& s) {
            benchLabeling(s, dpi, tmw::labelKernelFor(conversionKernels().level));
        });
        add(dpi, "stage/labeling:plain",
            [dpi](benchmark::State& s) { benchLabeling(s, dpi, tmw::LabelKernel::plain); });
        for (std::int32_t mode : {0, 1}) {
            for (const BinarizerRow& row : kBinarizerRows) {
                if (mode == 0 && row.action == tmw::BoxAction::localWindow) continue;
                const tmw::BoxAction action = row.action;
                add(dpi, shareRow(mode, row.name), [dpi, mode, action](benchmark::State& s) {
                    benchBinarizerShare(s, dpi, mode, action);
                });
            }
        }
    }

    // Worst content: each page in both region modes, against the text page
    // of its resolution.
    std::vector<std::pair<std::int32_t, std::string>> worstRows;
    auto addWorst = [&](std::int32_t dpi, const tmwbench::WorstPageKind& kind) {
        worstRows.emplace_back(dpi, std::string("worst/") + kind.name);
        for (std::int32_t mode : {0, 1}) {
            const tmwbench::WorstContent content = kind.content;
            const std::string row = rowName(dpi, worstRow(kind.name, mode));
            auto* b = benchmark::RegisterBenchmark(
                row.c_str(), [dpi, mode, content, row](benchmark::State& s) {
                    benchLibraryOn(s, worstPageAt(content, dpi), row, mode);
                });
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (dpi > 600) b->Iterations(1)->Repetitions(1);
        }
    };
    if (worstPages) {
        for (const tmwbench::WorstPageKind& kind : tmwbench::worstPageKinds()) addWorst(300, kind);
    }
    if (worst1200) {
        for (std::int32_t mode : {0, 1}) {
            const std::string row = rowName(1200, libraryRow(mode));
            benchmark::RegisterBenchmark(
                row.c_str(), [mode](benchmark::State& s) { benchLibrary(s, 1200, mode); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(3);
        }
        for (const tmwbench::WorstPageKind& kind : tmwbench::worstPageKinds()) {
            if (kind.content == tmwbench::WorstContent::hatch45Dense) addWorst(1200, kind);
        }
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (std::int32_t dpi : kResolutions) printSummary(reporter.medians, dpi, order);
    printWorstSummary(reporter.medians, worstRows);
    return 0;
}
