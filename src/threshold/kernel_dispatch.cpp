#include "threshold/kernel_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "threshold/whole_image.h"
#include "threshold/region_fast.h"
#include "threshold/whole_image_fast.h"

namespace tmw {

namespace {

constexpr ThresholdKernels kScalarKernels{
    KernelLevel::scalar,    computeSampledHistogram, setDarkPixels,           rewriteLocalWindowCore,
    computeFullHistogram,   selectOtsuLevelWithFloor, rewriteBitsAtThreshold,  measureMaskedGray,       clearBrightMaskedPixels,
    false};

#if defined(TMW_HAVE_SSE2)
constexpr ThresholdKernels kSse2Kernels{
    KernelLevel::sse2,        computeSampledHistogramFast, setDarkPixelsSse2,
    rewriteLocalWindowCoreSse2, computeFullHistogramFast,  selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdSse2,
    measureMaskedGrayFast,    clearBrightMaskedPixelsSse2, true};
#endif

#if defined(TMW_HAVE_AVX2)
constexpr ThresholdKernels kAvx2Kernels{
    KernelLevel::avx2,        computeSampledHistogramFast, setDarkPixelsAvx2,
    rewriteLocalWindowCoreAvx2, computeFullHistogramFast,  selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdAvx2,
    measureMaskedGrayFast,    clearBrightMaskedPixelsAvx2, true};

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The diagnostic switch of kernel_dispatch.h; read once, with the table.
// Only the test build and diagnostic builds (TMW_KERNEL_SWITCH) read it: the
// shipped library is configured by its arguments alone.
bool readForceScalar() {
#if defined(TMW_KERNEL_SWITCH)
    const char* value = std::getenv("TMW_FORCE_SCALAR");
    return value != nullptr && std::strcmp(value, "1") == 0;
#else
    return false;
#endif
}

// The choice, packed into one word: 0 before the first call, otherwise
// kChosen plus the level, plus kForced when the switch was set. An atomic
// word rather than a guarded static: two threads that race on the first call
// both compute the same value, and the word needs neither a constructor nor
// the C++ runtime's guard functions (the Windows DLL has no runtime
// start-up).
constexpr std::int32_t kChosen = 1 << 4;
constexpr std::int32_t kForced = 1 << 5;
std::atomic<std::int32_t> chosenKernels{0};

std::int32_t choose() {
    if (readForceScalar()) return kChosen | kForced | static_cast<std::int32_t>(KernelLevel::scalar);
    KernelLevel best = KernelLevel::scalar;
#if defined(TMW_HAVE_SSE2)
    best = KernelLevel::sse2;
#endif
#if defined(TMW_HAVE_AVX2)
    if (processorHasAvx2()) best = KernelLevel::avx2;
#endif
    return kChosen | static_cast<std::int32_t>(best);
}

std::int32_t selection() {
    std::int32_t value = chosenKernels.load(std::memory_order_relaxed);
    if (value == 0) {
        value = choose();
        chosenKernels.store(value, std::memory_order_relaxed);
    }
    return value;
}

}  // namespace

const ThresholdKernels& activeKernels() {
    switch (static_cast<KernelLevel>(selection() & (kChosen - 1))) {
#if defined(TMW_HAVE_SSE2)
        case KernelLevel::sse2: return kSse2Kernels;
#endif
#if defined(TMW_HAVE_AVX2)
        case KernelLevel::avx2: return kAvx2Kernels;
#endif
        default: return kScalarKernels;
    }
}

bool scalarForced() { return (selection() & kForced) != 0; }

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
