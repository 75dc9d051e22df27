// One conversion of the synthetic page, for measurements that count a whole
// process (instructions under an emulator, `perf stat`): Google Benchmark is
// not needed, so it builds for every target.
//   convert_once MODE [DPI [RUNS]]  MODE -1, 0 or 1 (regionMode); DPI 300 or
//                                   600; RUNS conversions (default 1)
//   convert_once page [DPI]         only builds the page, the baseline to
//                                   subtract from a whole-process count
// Prints the raster's FNV-1a hash, so that runs at different kernel levels
// can be compared, and the fastest run's milliseconds; exits with 1 when a
// conversion fails.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/synthetic_page.h"
#include "tmwgr2mo.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: convert_once -1|0|1|page [dpi]\n");
        return 2;
    }
    const std::int32_t dotsPerInch = argc > 2 ? std::atoi(argv[2]) : 300;
    const tmwbench::GrayPage page = tmwbench::makeSyntheticPage(dotsPerInch);
    if (std::strcmp(argv[1], "page") == 0) return 0;
    ImageInfo in{};
    in.data = const_cast<unsigned char*>(page.pixels.data());
    in.bitsPerPixel = 8;
    in.stride = page.width;
    in.xResolution = in.yResolution = dotsPerInch;
    in.right = page.width - 1;
    in.bottom = page.height - 1;
    const ConvertOptions options{std::atoi(argv[1]), 0};
    const std::int32_t runs = argc > 3 ? std::atoi(argv[3]) : 1;
    double fastest = 0.0;
    std::uint64_t hash = 1469598103934665603ull;
    for (std::int32_t run = 0; run < runs; ++run) {
        ImageInfo out{};
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t rc = Tmw_gray2mono(&in, &options, &out);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (rc != 0) {
            std::fprintf(stderr, "conversion failed: %d\n", static_cast<int>(rc));
            return 1;
        }
        if (run == 0 || ms < fastest) fastest = ms;
        if (run == 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(out.data);
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(out.stride) * out.height; ++i) {
                hash = (hash ^ bytes[i]) * 1099511628211ull;
            }
        }
        Tmw_gray2mono_free(nullptr, nullptr, &out);
    }
    std::printf("%016llx %.2f\n", static_cast<unsigned long long>(hash), fastest);
    return 0;
}
