// The module's one export beyond the two C functions: the library's own
// reason for refusing an input (driver/input_refusal.h), so that the
// JavaScript words its errors from the rules the library applies instead of
// restating them.
#include "api/tmwgr2mo_internal.h"

extern "C" __attribute__((used, visibility("default"))) int32_t tmw_web_refusal(
    const ImageInfo* input, const ConvertOptions* options) {
    const ImageInfo output{};
    return static_cast<int32_t>(tmw::findInputRefusal(input, options, &output));
}
