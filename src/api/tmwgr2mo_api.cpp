// The two exported functions. Nothing else leaves the library, and no C++
// exception can cross this boundary: nothing below throws.
#include "api/tmwgr2mo_api.h"

#include "driver/conversion_driver.h"
#include "driver/heap.h"

namespace tmw {

std::int32_t gray2monoWithStats(const ImageInfo* input, const ConvertOptions* options,
                                ImageInfo* output, ConversionStats* stats) {
    if (input == nullptr || options == nullptr || output == nullptr) {
        return TMW_ERROR_INVALID_INPUT;
    }
    if (input->bitsPerPixel != 8) return TMW_ERROR_INVALID_INPUT;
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
