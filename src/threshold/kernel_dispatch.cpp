#include "threshold/kernel_dispatch.h"

#include "threshold/neon_kernels.h"
#include "threshold/region_fast.h"
#include "threshold/wasm_simd_kernels.h"
#include "threshold/whole_image.h"
#include "threshold/whole_image_fast.h"

namespace tmw {

namespace {

constexpr ThresholdKernels kPlainKernels{
    KernelLevel::plain,     computeSampledHistogram, setDarkPixels,
    rewriteLocalWindowCore, computeFullHistogram,    selectOtsuLevelWithFloor,
    rewriteBitsAtThreshold, measureMaskedGray,       clearBrightMaskedPixels};

#if defined(TMW_HAVE_SSE2)
constexpr ThresholdKernels kSse2Kernels{
    KernelLevel::sse2,          computeSampledHistogramFast, setDarkPixelsSse2,
    rewriteLocalWindowCoreSse2, computeFullHistogramFast,    selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdSse2, measureMaskedGrayFast,       clearBrightMaskedPixelsSse2};
#endif

#if defined(TMW_HAVE_AVX2)
constexpr ThresholdKernels kAvx2Kernels{
    KernelLevel::avx2,          computeSampledHistogramFast, setDarkPixelsAvx2,
    rewriteLocalWindowCoreAvx2, computeFullHistogramFast,    selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdAvx2, measureMaskedGrayFast,       clearBrightMaskedPixelsAvx2};
#endif

#if defined(TMW_HAVE_NEON)
constexpr ThresholdKernels kNeonKernels{
    KernelLevel::neon,          computeSampledHistogramFast, setDarkPixelsNeon,
    rewriteLocalWindowCoreNeon, computeFullHistogramFast,    selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdNeon, measureMaskedGrayFast,       clearBrightMaskedPixelsNeon};
#endif

#if defined(TMW_HAVE_WASM_SIMD)
constexpr ThresholdKernels kWasmSimdKernels{
    KernelLevel::wasmSimd,          computeSampledHistogramFast, setDarkPixelsWasmSimd,
    rewriteLocalWindowCoreWasmSimd, computeFullHistogramFast,    selectOtsuLevelWithFloorFast,
    rewriteBitsAtThresholdWasmSimd, measureMaskedGrayFast,       clearBrightMaskedPixelsWasmSimd};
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
