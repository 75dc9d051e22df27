// The kernel tables, each filled member by member: a level's table starts
// from the forms it shares with the other fast levels and names its own
// vector forms, so that no entry depends on the order of the members.
#include "threshold/kernel_dispatch.h"

#include "threshold/arm/neon_kernels.h"
#include "threshold/portable/portable_kernels.h"
#include "threshold/wasm/wasm_simd_kernels.h"
#include "threshold/whole_image.h"
#include "threshold/x86/x86_kernels.h"

namespace tmw {

namespace {

constexpr ThresholdKernels makePlainKernels() {
    ThresholdKernels k{};
    k.level = KernelLevel::plain;
    k.computeSampledHistogram = computeSampledHistogram;
    k.setDarkPixels = setDarkPixels;
    k.rewriteLocalWindowCore = rewriteLocalWindowCore;
    k.computeFullHistogram = computeFullHistogram;
    k.selectOtsuLevelWithFloor = selectOtsuLevelWithFloor;
    k.rewriteBitsAtThreshold = rewriteBitsAtThreshold;
    k.measureMaskedGray = measureMaskedGray;
    k.clearBrightMaskedPixels = clearBrightMaskedPixels;
    return k;
}

// The portable fast forms every vector level uses; the level's own forms
// replace the rest.
constexpr ThresholdKernels makeFastKernels(KernelLevel level) {
    ThresholdKernels k = makePlainKernels();
    k.level = level;
    k.computeSampledHistogram = computeSampledHistogramFast;
    k.computeFullHistogram = computeFullHistogramFast;
    k.selectOtsuLevelWithFloor = selectOtsuLevelWithFloorFast;
    k.measureMaskedGray = measureMaskedGrayFast;
    return k;
}

constexpr ThresholdKernels kPlainKernels = makePlainKernels();

#if defined(TMW_HAVE_SSE2)
constexpr ThresholdKernels makeSse2Kernels() {
    ThresholdKernels k = makeFastKernels(KernelLevel::sse2);
    k.setDarkPixels = setDarkPixelsSse2;
    k.rewriteLocalWindowCore = rewriteLocalWindowCoreSse2;
    k.rewriteBitsAtThreshold = rewriteBitsAtThresholdSse2;
    k.clearBrightMaskedPixels = clearBrightMaskedPixelsSse2;
    return k;
}
constexpr ThresholdKernels kSse2Kernels = makeSse2Kernels();
#endif

#if defined(TMW_HAVE_AVX2)
constexpr ThresholdKernels makeAvx2Kernels() {
    ThresholdKernels k = makeFastKernels(KernelLevel::avx2);
    k.setDarkPixels = setDarkPixelsAvx2;
    k.rewriteLocalWindowCore = rewriteLocalWindowCoreAvx2;
    k.rewriteBitsAtThreshold = rewriteBitsAtThresholdAvx2;
    k.clearBrightMaskedPixels = clearBrightMaskedPixelsAvx2;
    return k;
}
constexpr ThresholdKernels kAvx2Kernels = makeAvx2Kernels();
#endif

#if defined(TMW_HAVE_AVX512)
constexpr ThresholdKernels makeAvx512Kernels() {
    ThresholdKernels k = makeFastKernels(KernelLevel::avx512);
    k.setDarkPixels = setDarkPixelsAvx512;
    k.rewriteLocalWindowCore = rewriteLocalWindowCoreAvx512;
    k.rewriteBitsAtThreshold = rewriteBitsAtThresholdAvx512;
    k.clearBrightMaskedPixels = clearBrightMaskedPixelsAvx512;
    k.measureMaskedGray = measureMaskedGrayAvx512;
    k.computeFullHistogram = computeFullHistogramAvx512;
    k.selectOtsuLevelWithFloor = selectOtsuLevelWithFloorAvx512;
    return k;
}
constexpr ThresholdKernels kAvx512Kernels = makeAvx512Kernels();
#endif

#if defined(TMW_HAVE_NEON)
constexpr ThresholdKernels makeNeonKernels() {
    ThresholdKernels k = makeFastKernels(KernelLevel::neon);
    k.setDarkPixels = setDarkPixelsNeon;
    k.rewriteLocalWindowCore = rewriteLocalWindowCoreNeon;
    k.rewriteBitsAtThreshold = rewriteBitsAtThresholdNeon;
    k.clearBrightMaskedPixels = clearBrightMaskedPixelsNeon;
    return k;
}
constexpr ThresholdKernels kNeonKernels = makeNeonKernels();
#endif

#if defined(TMW_HAVE_WASM_SIMD)
constexpr ThresholdKernels makeWasmSimdKernels() {
    ThresholdKernels k = makeFastKernels(KernelLevel::wasmSimd);
    k.setDarkPixels = setDarkPixelsWasmSimd;
    k.rewriteLocalWindowCore = rewriteLocalWindowCoreWasmSimd;
    k.rewriteBitsAtThreshold = rewriteBitsAtThresholdWasmSimd;
    k.clearBrightMaskedPixels = clearBrightMaskedPixelsWasmSimd;
    return k;
}
constexpr ThresholdKernels kWasmSimdKernels = makeWasmSimdKernels();
#endif

}  // namespace

const ThresholdKernels* kernelsFor(KernelLevel level) {
    switch (level) {
        case KernelLevel::plain: return &kPlainKernels;
        case KernelLevel::sse2:
#if defined(TMW_HAVE_SSE2)
            return kernelLevelAvailable(level) ? &kSse2Kernels : nullptr;
#else
            return nullptr;
#endif
        case KernelLevel::avx2:
#if defined(TMW_HAVE_AVX2)
            return kernelLevelAvailable(level) ? &kAvx2Kernels : nullptr;
#else
            return nullptr;
#endif
        case KernelLevel::avx512:
#if defined(TMW_HAVE_AVX512)
            return kernelLevelAvailable(level) ? &kAvx512Kernels : nullptr;
#else
            return nullptr;
#endif
        case KernelLevel::neon:
#if defined(TMW_HAVE_NEON)
            return &kNeonKernels;
#else
            return nullptr;
#endif
        case KernelLevel::wasmSimd:
#if defined(TMW_HAVE_WASM_SIMD)
            return &kWasmSimdKernels;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

const ThresholdKernels& plainKernels() { return kPlainKernels; }

}  // namespace tmw
