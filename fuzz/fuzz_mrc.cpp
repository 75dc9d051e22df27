// libFuzzer target on the mixed raster content layers; the input layout and
// the rules checked are described in mrc_harness.h.
#include <cstdio>
#include <cstdlib>

#include "mrc_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string error = tmwfuzz::runMrcCase(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "mrc rule broken: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
