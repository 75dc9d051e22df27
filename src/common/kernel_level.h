// Kernel levels: which form of the hot loops a conversion uses. Every loop
// with a faster form keeps its plain scalar form as the reference; each
// module's kernel table (threshold/kernel_dispatch.h) holds one level's
// forms. The driver asks for the level once per conversion and hands the
// tables down; nothing else reads the process-wide choice.
//
// In the test build of the library (the one the test suite links) and in
// builds configured with TMW_KERNEL_SWITCH, TMW_KERNEL_LEVEL in the
// environment forces one level by its name (kernelLevelName), so that the
// suite can run once per level and hold every fast form against the
// reference; TMW_FORCE_SCALAR=1 is another name for TMW_KERNEL_LEVEL=plain.
// A name that is unknown, or that names a level this build or processor
// lacks, refuses every conversion instead of running another level. It never
// changes a result. The shipped library reads no environment.
#pragma once

#include <cstdint>
#include <optional>

namespace tmw {

enum class KernelLevel : std::int32_t { plain, sse2, avx2, avx512, neon, wasmSimd };

// Every level, plainest first; tests and benchmarks walk it and skip the
// levels that kernelLevelAvailable denies.
constexpr KernelLevel kKernelLevels[] = {KernelLevel::plain, KernelLevel::sse2,
                                         KernelLevel::avx2,  KernelLevel::avx512,
                                         KernelLevel::neon,  KernelLevel::wasmSimd};

// "plain", "sse2", "avx2", "avx512", "neon", "wasm_simd": the names
// TMW_KERNEL_LEVEL takes. avx512 stands for AVX-512 F, BW and VL together.
const char* kernelLevelName(KernelLevel level);

// Whether this build compiles the level and this processor runs it.
bool kernelLevelAvailable(KernelLevel level);

// What the two switches ask for: the level to use (the widest available one
// when neither is set), whether a switch forced it, or a refusal when
// TMW_KERNEL_LEVEL is not the name of an available level or TMW_FORCE_SCALAR
// is set to anything but 1 or contradicts it. The values are the variables'
// contents, null when unset; an empty value counts as unset.
struct KernelChoice {
    bool refused;
    bool forced;
    KernelLevel level;
};
KernelChoice chooseKernelLevel(const char* levelName, const char* forceScalar);

// The level in force in this process: chooseKernelLevel of the environment
// in the test build, the widest available level otherwise; no value when the
// switches refused every conversion. Chosen on the first call (thread-safe)
// and never changed afterwards. Only the driver calls it.
std::optional<KernelLevel> activeKernelLevel();

// Whether a switch forced the level in force (or refused every level).
bool kernelLevelForced();

}  // namespace tmw
