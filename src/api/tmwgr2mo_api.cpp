// The two exported functions. Nothing else leaves the library, and no C++
// exception can cross this boundary: nothing below throws.
#include "api/tmwgr2mo_internal.h"

#include "common/heap.h"
#include "driver/conversion_driver.h"

namespace tmw {

std::int32_t gray2monoWithStats(const ImageInfo* input, const ConvertOptions* options,
                                ImageInfo* output, ConversionStats* stats) {
    // Null descriptors and other pixel sizes are refused here, before the
    // output descriptor is touched; the driver refuses the rest.
    const InputRefusal refusal = findInputRefusal(input, options, output);
    if (refusal == InputRefusal::missingArgument || refusal == InputRefusal::notEightBits) {
        return TMW_ERROR_INVALID_INPUT;
    }
    const std::int32_t result =
        convertGrayToMono(*input, options->regionMode, options->density, *output, stats);
    output->xResolution = input->xResolution;
    output->yResolution = input->yResolution;
    output->bitsPerPixel = 1;
    return result;
}

}  // namespace tmw

extern "C" TMW_API int32_t Tmw_gray2mono(const ImageInfo* input, const ConvertOptions* options,
                                         ImageInfo* output) {
    return tmw::gray2monoWithStats(input, options, output, nullptr);
}

extern "C" TMW_API int32_t Tmw_gray2mono_free(const void*, const void*, ImageInfo* image) {
    if (image != nullptr && image->data != nullptr) {
        tmw::heapRelease(image->data);
        image->data = nullptr;
    }
    return 0;
}
