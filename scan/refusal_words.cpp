/*
 * Turns a failed conversion's code into one line of text. Running out of memory is answered from
 * the code alone; otherwise the input is put through tmw::findInputRefusal again, and the rule it
 * reports picks the sentence.
 */
#include "scan/refusal_words.h"

#include "api/tmwgr2mo_internal.h"

namespace tmwscan {

std::string conversionRefusal(std::int32_t code, const ImageInfo& input, const ConvertOptions& options,
                              const std::string& regionMode) {
    if (code == TMW_ERROR_NO_MEMORY) return "not enough memory to convert the page";
    // The check also takes an output image; an empty one serves, since callers pass only input and
    // options.
    const ImageInfo output{};
    switch (tmw::findInputRefusal(&input, &options, &output)) {
        case tmw::InputRefusal::regionStageTooLarge:
            return "the page is wider or taller than " + std::to_string(tmw::kMaxRegionStageSide) +
                   " pixels, the limit of the region stage (" + regionMode +
                   " -1 converts it with the whole-image pass only)";
        case tmw::InputRefusal::resultTooLarge: return "the 1-bit page would exceed 2 GB";
        case tmw::InputRefusal::resolutionTooLow:
            return "an x resolution of " + std::to_string(input.xResolution) + " dpi is refused (-25 or less)";
        default: return "the conversion library refused the page (code " + std::to_string(code) + ")";
    }
}

}  // namespace tmwscan
