#include "threshold/kernel_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "threshold/whole_image.h"
#include "threshold/whole_image_fast.h"

namespace tmw {

namespace {

constexpr ThresholdKernels kScalarKernels{KernelLevel::scalar, computeSampledHistogram,
                                          setDarkPixels};

#if defined(TMW_HAVE_SSE2)
constexpr ThresholdKernels kSse2Kernels{KernelLevel::sse2, computeSampledHistogramFast,
                                        setDarkPixelsSse2};
#endif

#if defined(TMW_HAVE_AVX2)
constexpr ThresholdKernels kAvx2Kernels{KernelLevel::avx2, computeSampledHistogramFast,
                                        setDarkPixelsAvx2};

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The diagnostic switch of kernel_dispatch.h; read once, with the table.
bool readForceScalar() {
    const char* value = std::getenv("TMW_FORCE_SCALAR");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct Selection {
    bool forced;
    const ThresholdKernels* kernels;
};

Selection select() {
    if (readForceScalar()) return {true, &kScalarKernels};
    const ThresholdKernels* best = &kScalarKernels;
#if defined(TMW_HAVE_SSE2)
    best = &kSse2Kernels;
#endif
#if defined(TMW_HAVE_AVX2)
    if (processorHasAvx2()) best = &kAvx2Kernels;
#endif
    return {false, best};
}

// Initialised on first use; C++11 makes that initialisation thread-safe.
const Selection& selection() {
    static const Selection chosen = select();
    return chosen;
}

}  // namespace

const ThresholdKernels& activeKernels() { return *selection().kernels; }

bool scalarForced() { return selection().forced; }

const ThresholdKernels* kernelsFor(KernelLevel level) {
    switch (level) {
        case KernelLevel::scalar: return &kScalarKernels;
        case KernelLevel::sse2:
#if defined(TMW_HAVE_SSE2)
            return &kSse2Kernels;
#else
            return nullptr;
#endif
        case KernelLevel::avx2:
#if defined(TMW_HAVE_AVX2)
            return processorHasAvx2() ? &kAvx2Kernels : nullptr;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace tmw
