// Writes the benchmark's synthetic A4 page as a binary PGM on stdout, so that
// the browser benchmark (bench/web/bench_web.py) times the very page that
// bench_conversion times natively.
//   write_synthetic_page [DPI] > page.pgm
#include <cstdio>
#include <cstdlib>

#include "support/synthetic_page.h"

int main(int argc, char** argv) {
    const int dotsPerInch = argc > 1 ? std::atoi(argv[1]) : 300;
    if (dotsPerInch < 50 || dotsPerInch > 1200) {
        std::fprintf(stderr, "write_synthetic_page: DPI must be 50 to 1200\n");
        return 2;
    }
    const tmwbench::GrayPage page = tmwbench::makeSyntheticPage(dotsPerInch);
    std::printf("P5\n%d %d\n255\n", page.width, page.height);
    const std::size_t written = std::fwrite(page.pixels.data(), 1, page.pixels.size(), stdout);
    return written == page.pixels.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
