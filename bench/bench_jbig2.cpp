// JBIG2 generic-region encoding of a converted 300 dpi A4 page (the
// synthetic benchmark page through the library's default conversion), in
// megapixels per second: the fast form, with typical prediction on, off
// and chosen automatically as PDF output does, and the reference form that
// tests hold it against. The coded size is a counter. The whole PDF output
// against G4 (sizes over the corpus, time of A4 pages) is measured with the
// tool by bench/jbig2_vs_g4.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jbig2/jbig2_encoder.h"
#include "support/synthetic_page.h"
#include "tmwgr2mo.h"

namespace {

struct MonoPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> bits;
    tmwjbig2::BitView view() const { return tmwjbig2::BitView{bits.data(), width, height, stride}; }
};

const MonoPage& convertedPage() {
    static const MonoPage page = [] {
        const tmwbench::GrayPage gray = tmwbench::makeSyntheticPage(300);
        ImageInfo in{};
        in.data = const_cast<unsigned char*>(gray.pixels.data());
        in.bitsPerPixel = 8;
        in.stride = gray.width;
        in.xResolution = in.yResolution = 300;
        in.right = gray.width - 1;
        in.bottom = gray.height - 1;
        ConvertOptions options{0, 0};
        ImageInfo out{};
        MonoPage mono;
        if (Tmw_gray2mono(&in, &options, &out) == TMW_OK) {
            mono.width = out.width;
            mono.height = out.height;
            mono.stride = out.stride;
            mono.bits.assign(out.data, out.data + out.dataSize);
            Tmw_gray2mono_free(nullptr, nullptr, &out);
        }
        return mono;
    }();
    return page;
}

void report(benchmark::State& state, const MonoPage& page, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["MPix/s"] =
        benchmark::Counter(static_cast<double>(page.width) * page.height / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Jbig2Fast(benchmark::State& state, bool typical) {
    const MonoPage& page = convertedPage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> coded = tmwjbig2::encodeGenericRegion(page.view(), typical);
        bytes = coded.size();
        benchmark::DoNotOptimize(coded.data());
    }
    report(state, page, bytes);
}

void BM_Jbig2Reference(benchmark::State& state, bool typical) {
    const MonoPage& page = convertedPage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> coded =
            tmwjbig2::encodeGenericRegionReference(page.view(), typical);
        bytes = coded.size();
        benchmark::DoNotOptimize(coded.data());
    }
    report(state, page, bytes);
}

void BM_Jbig2EmbeddedStream(benchmark::State& state) {
    const MonoPage& page = convertedPage();
    std::vector<std::uint8_t> stream;
    std::string error;
    for (auto _ : state) {
        tmwjbig2::encodeEmbeddedStream(page.view(), {}, stream, error);
        benchmark::DoNotOptimize(stream.data());
    }
    report(state, page, stream.size());
}

BENCHMARK_CAPTURE(BM_Jbig2Fast, typical_off, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jbig2Fast, typical_on, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jbig2EmbeddedStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Jbig2Reference, typical_on, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
