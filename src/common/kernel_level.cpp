#include "common/kernel_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/simd.h"

namespace tmw {

namespace {

#if defined(TMW_HAVE_AVX2)
bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

// The diagnostic switch of kernel_level.h; read once, with the level.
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
    if (readForceScalar())
        return kChosen | kForced | static_cast<std::int32_t>(KernelLevel::scalar);
    KernelLevel best = KernelLevel::scalar;
    for (KernelLevel level : kKernelLevels) {
        if (kernelLevelAvailable(level)) best = level;
    }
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

const char* kernelLevelName(KernelLevel level) {
    switch (level) {
        case KernelLevel::scalar: return "scalar";
        case KernelLevel::sse2: return "sse2";
        case KernelLevel::avx2: return "avx2";
        case KernelLevel::wasmSimd: return "wasm_simd";
    }
    return "?";
}

bool kernelLevelAvailable(KernelLevel level) {
    switch (level) {
        case KernelLevel::scalar: return true;
        case KernelLevel::sse2:
#if defined(TMW_HAVE_SSE2)
            return true;
#else
            return false;
#endif
        case KernelLevel::avx2:
#if defined(TMW_HAVE_AVX2)
            return processorHasAvx2();
#else
            return false;
#endif
        case KernelLevel::wasmSimd:
#if defined(TMW_HAVE_WASM_SIMD)
            return true;
#else
            return false;
#endif
    }
    return false;
}

KernelLevel activeKernelLevel() { return static_cast<KernelLevel>(selection() & (kChosen - 1)); }

bool scalarForced() { return (selection() & kForced) != 0; }

}  // namespace tmw
