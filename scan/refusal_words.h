// The words of the conversion library's refusals, for every face: the tool
// reports them, and the Python package and the web module get them through
// tmwscan_conversion_refusal, so that none of them restates the library's
// rules (driver/input_refusal.h decides which rule an input breaks).
#pragma once

#include <cstdint>
#include <string>

#include "tmwgr2mo.h"

namespace tmwscan {

// Why Tmw_gray2mono returned `code` for `input` and `options`, in one line
// naming the limit, and how to stay within it where there is a way;
// `regionMode` names the caller's way to set the region mode ("region
// mode", or an option such as "--gray2mono-region-mode").
std::string conversionRefusal(std::int32_t code, const ImageInfo& input, const ConvertOptions& options,
                              const std::string& regionMode = "region mode");

}  // namespace tmwscan
