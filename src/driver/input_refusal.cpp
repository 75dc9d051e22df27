/*
 * Walks a fixed ladder of tests over the descriptors and returns at the first that fails, so later
 * tests rely on earlier ones: fields are read only once the pointers are known to be non-null, and
 * sizes are computed only for an ordered rectangle.
 */
#include "driver/input_refusal.h"

#include <climits>

#include "common/raster_record.h"

namespace tmw {

InputRefusal findInputRefusal(const ImageInfo* input, const ConvertOptions* options,
                              const ImageInfo* output) {
    if (input == nullptr || options == nullptr || output == nullptr) {
        return InputRefusal::missingArgument;
    }
    if (input->bitsPerPixel != 8) return InputRefusal::notEightBits;
    if (input->data == nullptr) return InputRefusal::noPixels;
    if (input->left < 0 || input->top < 0) return InputRefusal::negativeOrigin;
    if (input->right < input->left || input->bottom < input->top) {
        return InputRefusal::emptyRectangle;
    }
    // right is inclusive, so right = 99 needs a stride of at least 100.
    if (input->stride <= input->right) return InputRefusal::strideTooShort;
    // Widened before subtracting: left 0 and right 2147483647 give 2147483648, one past the 32-bit
    // range.
    const std::int64_t width = static_cast<std::int64_t>(input->right) - input->left + 1;
    const std::int64_t height = static_cast<std::int64_t>(input->bottom) - input->top + 1;
    if (options->regionMode != -1 &&
        (width > kMaxRegionStageSide || height > kMaxRegionStageSide)) {
        return InputRefusal::regionStageTooLarge;
    }
    if (computeRowBytes(width) * height > INT32_MAX) return InputRefusal::resultTooLarge;
    // dotsPerMm = xResolution / 25 truncates toward zero: -24 still gives 0.
    if (input->xResolution / 25 < 0) return InputRefusal::resolutionTooLow;
    return InputRefusal::none;
}

}  // namespace tmw
