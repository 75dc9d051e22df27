// Why the library refuses an input. The driver's validation and the
// exported entry decide by this one function, and the command-line tool
// words its messages from the same answer, so the rules live only here.
#pragma once

#include <cstdint>

#include "tmwgr2mo.h"

namespace tmw {

// The reasons, in the order they are checked; every one is -3 at the
// boundary.
enum class InputRefusal : std::int32_t {
    none,
    missingArgument,      // a null input, options or output descriptor
    notEightBits,         // bitsPerPixel other than 8
    noPixels,             // data is null
    negativeOrigin,       // left or top below 0
    emptyRectangle,       // right < left or bottom < top
    strideTooShort,       // stride not beyond right: rows would overlap
    regionStageTooLarge,  // a side beyond 32767 with the region stage on
    resultTooLarge,       // the 1-bit result would exceed 2^31 - 1 bytes
    resolutionTooLow,     // x resolution of -25 dpi or less
};

// The region stage keeps box coordinates in 16 bits.
constexpr std::int64_t kMaxRegionStageSide = 32767;

// The first reason, in the order above, that `input` cannot be converted
// with `options`, or InputRefusal::none. `output` is only tested for null.
// The rectangle is not checked against width and height, which the library
// never reads.
InputRefusal findInputRefusal(const ImageInfo* input, const ConvertOptions* options,
                              const ImageInfo* output);

}  // namespace tmw
