// The JBIG2 encoder on arbitrary bitmaps: the fast form must give the
// reference form's bytes, and Debian's libjbig2dec must decode the embedded
// stream back to exactly the input. Input: width - 1 (two bytes, little-
// endian, modulo 2048), height - 1 (one byte), a byte whose low two bits
// choose typical prediction (automatic, on, off), then the rows, MSB
// first, with a stride of the row's bytes plus 0..3 (the byte after the
// choice, bits 2-3); missing bytes are white.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <jbig2.h>
}

#include "jbig2/jbig2_encoder.h"

namespace {

void ignoreMessage(void*, const char*, Jbig2Severity, uint32_t) {}

bool decodesTo(const std::vector<std::uint8_t>& stream, const tmwjbig2::BitView& image) {
    Jbig2Ctx* context =
        jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, ignoreMessage, nullptr);
    if (context == nullptr) return false;
    bool equal = false;
    if (jbig2_data_in(context, stream.data(), stream.size()) == 0 &&
        jbig2_complete_page(context) == 0) {
        if (Jbig2Image* page = jbig2_page_out(context)) {
            equal = static_cast<std::int32_t>(page->width) == image.width &&
                    static_cast<std::int32_t>(page->height) == image.height;
            for (std::int32_t y = 0; equal && y < image.height; ++y) {
                for (std::int32_t x = 0; x < image.width; ++x) {
                    const unsigned decoded =
                        (page->data[y * page->stride + x / 8] >> (7 - x % 8)) & 1u;
                    const unsigned input =
                        (image.bits[y * image.stride + x / 8] >> (7 - x % 8)) & 1u;
                    if (decoded != input) {
                        equal = false;
                        break;
                    }
                }
            }
            jbig2_release_page(context, page);
        }
    }
    jbig2_ctx_free(context);
    return equal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    tmwjbig2::BitView image;
    image.width = ((data[0] | (data[1] << 8)) % 2048) + 1;
    image.height = data[2] + 1;
    image.stride = (image.width + 7) / 8 + ((data[3] >> 2) & 3);
    const int choice = data[3] & 3;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(image.stride) * image.height, 0);
    for (std::size_t i = 0; i < bits.size() && 4 + i < size; ++i) bits[i] = data[4 + i];
    image.bits = bits.data();

    const bool typical = choice == 1;
    if (tmwjbig2::encodeGenericRegion(image, typical) !=
        tmwjbig2::encodeGenericRegionReference(image, typical)) {
        std::abort();
    }
    tmwjbig2::EncodeOptions options;
    options.typicalPrediction = choice == 1   ? tmwjbig2::TypicalPrediction::on
                                : choice == 2 ? tmwjbig2::TypicalPrediction::off
                                              : tmwjbig2::TypicalPrediction::automatic;
    std::vector<std::uint8_t> stream;
    std::string error;
    if (!tmwjbig2::encodeEmbeddedStream(image, options, stream, error) || !decodesTo(stream, image))
        std::abort();
    return 0;
}
