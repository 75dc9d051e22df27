// Kernel levels: which form of the hot loops a conversion uses. Every loop
// with a faster form keeps its plain scalar form as the reference; each
// module's kernel table (threshold/kernel_dispatch.h) holds one level's
// forms. The driver asks for the level once per conversion and hands the
// tables down; nothing else reads the process-wide choice.
//
// In the test build of the library (the one the test suite links) and in
// builds configured with TMW_KERNEL_SWITCH, TMW_FORCE_SCALAR=1 in the
// environment selects the plain forms, so that the suite can run once with
// them to hold the fast forms against the reference. It never changes a
// result. The shipped library reads no environment.
#pragma once

#include <cstdint>

namespace tmw {

enum class KernelLevel : std::int32_t { scalar, sse2, avx2, wasmSimd };

// Every level, plainest first; tests and benchmarks walk it and skip the
// levels that kernelLevelAvailable denies.
constexpr KernelLevel kKernelLevels[] = {KernelLevel::scalar, KernelLevel::sse2, KernelLevel::avx2,
                                         KernelLevel::wasmSimd};

const char* kernelLevelName(KernelLevel level);

// Whether this build compiles the level and this processor runs it.
bool kernelLevelAvailable(KernelLevel level);

// The level in force in this process: the widest available one, or scalar
// when the test build runs with TMW_FORCE_SCALAR=1. Chosen on the first
// call (thread-safe) and never changed afterwards. Only the driver calls it.
KernelLevel activeKernelLevel();

// Whether TMW_FORCE_SCALAR=1 was set when the level was chosen.
bool scalarForced();

}  // namespace tmw
