// libFuzzer target on Tmw_gray2mono; the input layout and the rules checked
// are described in gray2mono_harness.h.
#include <cstdio>
#include <cstdlib>

#include "gray2mono_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string error = tmwfuzz::runGray2monoCase(data, size);
    if (!error.empty()) {
        std::fprintf(stderr, "gray2mono rule broken: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
