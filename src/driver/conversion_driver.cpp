#include "driver/conversion_driver.h"

#include <cstddef>
#include <cstring>
#include <optional>

#include "common/heap.h"
#include "common/kernel_level.h"
#include "driver/input_refusal.h"
#include "driver/region_stage.h"
#include "threshold/kernel_dispatch.h"
#include "threshold/whole_image.h"

namespace tmw {

namespace {

constexpr std::int32_t kNoMemory = TMW_ERROR_NO_MEMORY;
constexpr std::int32_t kInvalidInput = TMW_ERROR_INVALID_INPUT;

// Releases what the context owns: the copy always, the output raster only
// after a failure (after success it has been handed to the caller), the gray
// plane never.
void releaseContext(ConversionContext* context) {
    if (context->firstPassCopy.ownership == kOwnedByContext) {
        heapRelease(context->firstPassCopy.data);
    }
    if (context->status < 0 && context->outputRaster.ownership == kOwnedByContext) {
        heapRelease(context->outputRaster.data);
    }
    heapRelease(context);
}

std::int32_t fail(ConversionContext* context, std::int32_t code) {
    context->status = code;
    releaseContext(context);
    return code;
}

}  // namespace

std::int32_t convertGrayToMono(const ImageInfo& input, std::int32_t regionMode,
                               std::int32_t density, ImageInfo& output, ConversionStats* stats) {
    // The geometry is checked before anything is allocated, the resolution
    // only once the context exists and holds dotsPerMm.
    const ConvertOptions options{regionMode, density};
    const InputRefusal refusal = findInputRefusal(&input, &options, &output);
    if (refusal != InputRefusal::none && refusal != InputRefusal::resolutionTooLow) {
        return kInvalidInput;
    }

    auto* context = static_cast<ConversionContext*>(heapAllocate(sizeof(ConversionContext)));
    if (context == nullptr) return kNoMemory;
    std::memset(context, 0, sizeof *context);

    context->dotsPerMm = input.xResolution / 25;
    if (refusal == InputRefusal::resolutionTooLow) return fail(context, kInvalidInput);
    // The one read of the process-wide kernel choice; every pass below uses
    // the table handed down here. Only a test build's switch refuses a level:
    // then no conversion runs, so that no other level passes for it.
    const std::optional<KernelLevel> level = activeKernelLevel();
    if (!level) return fail(context, kNoMemory);
    context->kernels = kernelsFor(*level);

    const std::int32_t width = input.right - input.left + 1;
    const std::int32_t height = input.bottom - input.top + 1;

    RasterRecord& gray = context->grayPlane;
    gray.data = input.data + static_cast<std::ptrdiff_t>(input.top) * input.stride + input.left;
    gray.stride = input.stride;
    gray.width = width;
    gray.height = height;
    gray.dataSize = input.dataSize;
    gray.xResolution = input.xResolution;
    gray.yResolution = input.yResolution;
    gray.bitsPerPixel = 8;
    gray.right = width - 1;
    gray.bottom = height - 1;
    gray.ownership = kBorrowed;

    context->densityLevel = clampDensity(density);
    context->globalThresholdOffset = 8 * context->densityLevel + 8;
    context->minFillPercent = 15;
    context->denseFillPercent = 40;

    RasterRecord& out = context->outputRaster;
    out.width = width;
    out.height = height;
    out.stride = static_cast<std::int32_t>(computeRowBytes(width));
    out.dataSize = out.stride * height;
    out.bitsPerPixel = 1;
    out.right = width - 1;
    out.bottom = height - 1;
    out.ownership = kOwnedByContext;
    // The whole-image pass only sets the dark pixels' bits.
    out.data =
        static_cast<std::uint8_t*>(heapAllocateZeroed(static_cast<std::size_t>(out.dataSize)));
    if (out.data == nullptr) return fail(context, kNoMemory);

    const WholeImageResult pass =
        binarizeWholeImage(grayViewOf(gray), bitViewOf(out), PixelRect{0, 0, width - 1, height - 1},
                           context->dotsPerMm, context->globalThresholdOffset, *context->kernels);
    if (stats != nullptr) {
        BoxTrace* const trace = stats->trace;
        const std::int32_t traceCapacity = stats->traceCapacity;
        *stats = ConversionStats{};
        stats->trace = trace;
        stats->traceCapacity = traceCapacity;
        stats->dotsPerMm = context->dotsPerMm;
        stats->densityLevel = context->densityLevel;
        stats->globalThresholdOffset = context->globalThresholdOffset;
        stats->samplingStep = pass.samplingStep;
        stats->sampleCount = pass.stats.sampleCount;
        stats->lowLevel = pass.globalLowLevel;
        stats->highLevel = pass.globalHighLevel;
        stats->meanLevel = pass.stats.meanLevel;
        stats->otsuLevel = pass.otsuLevel;
        stats->globalThreshold = pass.globalThreshold;
    }

    RasterRecord& copy = context->firstPassCopy;
    copy.stride = out.stride;
    copy.width = width;
    copy.height = height;
    copy.dataSize = out.dataSize;
    copy.bitsPerPixel = 1;
    copy.ownership = kOwnedByContext;
    copy.data = static_cast<std::uint8_t*>(heapAllocate(static_cast<std::size_t>(copy.dataSize)));
    if (copy.data == nullptr) return fail(context, kNoMemory);
    std::memcpy(copy.data, out.data, static_cast<std::size_t>(copy.dataSize));

    if (regionMode != -1) {
        if (stats != nullptr) stats->regionStageRan = true;
        if (runRegionStage(*context, regionMode, pass.globalLowLevel, pass.globalHighLevel,
                           stats) != 0) {
            return fail(context, kNoMemory);
        }
    }

    output.data = out.data;
    output.stride = out.stride;
    output.width = width;
    output.height = height;
    output.dataSize = out.dataSize;
    output.left = 0;
    output.top = 0;
    output.right = width - 1;
    output.bottom = height - 1;

    releaseContext(context);
    return 0;
}

}  // namespace tmw
