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

#if defined(TMW_HAVE_AVX512)
// The 64-byte level needs the byte and word instructions (BW) and their
// 16- and 32-byte forms (VL) besides the foundation; the run-time check also
// covers the operating system's saving of the vector registers.
bool processorHasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}
#endif

bool isSet(const char* value) { return value != nullptr && value[0] != '\0'; }

KernelLevel widestAvailable() {
    KernelLevel best = KernelLevel::plain;
    for (KernelLevel level : kKernelLevels) {
        if (kernelLevelAvailable(level)) best = level;
    }
    return best;
}

// The diagnostic switches of kernel_level.h; read once, with the level.
// Only the test build and diagnostic builds (TMW_KERNEL_SWITCH) read them:
// the shipped library is configured by its arguments alone.
KernelChoice readSwitches() {
#if defined(TMW_KERNEL_SWITCH)
    return chooseKernelLevel(std::getenv("TMW_KERNEL_LEVEL"), std::getenv("TMW_FORCE_SCALAR"));
#else
    return {false, false, widestAvailable()};
#endif
}

// The choice, packed into one word: 0 before the first call, otherwise
// kChosen plus the level, plus kForced when a switch was set and kRefused
// when it refused. An atomic word rather than a guarded static: two threads
// that race on the first call both compute the same value, and the word
// needs neither a constructor nor the C++ runtime's guard functions (the
// Windows DLL has no runtime start-up).
constexpr std::int32_t kChosen = 1 << 4;
constexpr std::int32_t kForced = 1 << 5;
constexpr std::int32_t kRefused = 1 << 6;
std::atomic<std::int32_t> chosenKernels{0};

std::int32_t choose() {
    const KernelChoice choice = readSwitches();
    return kChosen | (choice.forced ? kForced : 0) | (choice.refused ? kRefused : 0) |
           static_cast<std::int32_t>(choice.level);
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
        case KernelLevel::plain: return "plain";
        case KernelLevel::sse2: return "sse2";
        case KernelLevel::avx2: return "avx2";
        case KernelLevel::avx512: return "avx512";
        case KernelLevel::neon: return "neon";
        case KernelLevel::wasmSimd: return "wasm_simd";
    }
    return "?";
}

bool kernelLevelAvailable(KernelLevel level) {
    switch (level) {
        case KernelLevel::plain: return true;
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
        case KernelLevel::avx512:
#if defined(TMW_HAVE_AVX512)
            return processorHasAvx512();
#else
            return false;
#endif
        case KernelLevel::neon:
#if defined(TMW_HAVE_NEON)
            return true;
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

KernelChoice chooseKernelLevel(const char* levelName, const char* forceScalar) {
    const KernelChoice refused{true, true, KernelLevel::plain};
    if (isSet(forceScalar) && std::strcmp(forceScalar, "1") != 0) return refused;
    if (!isSet(levelName)) {
        if (isSet(forceScalar)) return {false, true, KernelLevel::plain};
        return {false, false, widestAvailable()};
    }
    for (KernelLevel level : kKernelLevels) {
        if (std::strcmp(levelName, kernelLevelName(level)) != 0) continue;
        if (!kernelLevelAvailable(level)) return refused;
        if (isSet(forceScalar) && level != KernelLevel::plain) return refused;
        return {false, true, level};
    }
    return refused;
}

std::optional<KernelLevel> activeKernelLevel() {
    const std::int32_t value = selection();
    if ((value & kRefused) != 0) return std::nullopt;
    return static_cast<KernelLevel>(value & (kChosen - 1));
}

bool kernelLevelForced() { return (selection() & kForced) != 0; }

}  // namespace tmw
