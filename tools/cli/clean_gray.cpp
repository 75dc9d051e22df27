// The clean-up stage (tmwclean.h) on a page's gray pixels, in place, where
// the page is ready for conversion: --clean or any of its steps.
#include "cli/file_conversion.h"
#include "tmwclean.h"

namespace g2m {

bool FileConversion::cleanGray(tmwio::GrayPage& page, std::int32_t xDpi, PageFacts& facts, std::string& error) const {
    if (settings_.cleanSteps == 0) return true;
    TmwCleanResult result{};
    const std::int32_t status = tmwclean_page(page.pixels.data(), page.width, page.height, page.width, xDpi,
                                              settings_.cleanSteps, page.pixels.data(), &result);
    if (status != TMWCLEAN_OK) {
        error = tmwclean_status_text(status);
        return false;
    }
    facts.deskewed = (settings_.cleanSteps & TMWCLEAN_DESKEW) != 0;
    facts.skewMillidegrees = result.skewMillidegrees;
    return true;
}

}  // namespace g2m
