// One fuzz case of the mixed raster content layers (tmwclean_mrc_layers):
// decodes the input bytes into a page (gray, optional RGB, a 1-bit result)
// of odd sizes and extreme contents, makes its layers twice, and checks the
// rules that hold whatever the page is. Shared by the libFuzzer target and
// the test that replays the committed seeds.
//
// Input layout:
//   byte 0      width - 1 (1..256)
//   byte 1      height - 1 (1..256)
//   byte 2      control: bits 0-1 the gray (0: the pattern, 1: black,
//               2: white, 3: the pattern's bytes as 0 or 255), bits 2-3 the
//               1-bit result (0: gray below 128, 1: the pattern's bits,
//               2: all black, 3: all white), bit 4 RGB samples from the
//               pattern, bits 5-7 the resolution (72, 100, 150, 200, 300,
//               400, 600, 1200 dpi)
//   byte 3      background resolution (0: the default)
//   bytes 4-    pattern, repeated over the page in row order
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tmwclean.h"

namespace tmwfuzz {

constexpr std::size_t kMrcHeaderSize = 4;

inline bool mrcBit(const std::vector<std::uint8_t>& raster, std::int32_t stride, std::int32_t x,
                   std::int32_t y) {
    return ((raster[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1) != 0;
}

// Returns an empty string when every rule holds, else the first broken.
inline std::string runMrcCase(const std::uint8_t* data, std::size_t size) {
    if (size < kMrcHeaderSize) {
        return "";
    }
    const std::int32_t width = data[0] + 1;
    const std::int32_t height = data[1] + 1;
    const std::uint8_t control = data[2];
    const std::int32_t dpis[8] = {72, 100, 150, 200, 300, 400, 600, 1200};
    const std::int32_t dpi = dpis[control >> 5];
    const std::uint8_t* pattern = data + kMrcHeaderSize;
    const std::size_t patternSize = size - kMrcHeaderSize;
    auto patternAt = [&](std::size_t i) -> std::uint8_t {
        return patternSize == 0 ? static_cast<std::uint8_t>(i * 37) : pattern[i % patternSize];
    };

    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> gray(pixels);
    std::vector<std::uint8_t> rgb((control & 16) ? pixels * 3 : 0);
    for (std::size_t i = 0; i < pixels; ++i) {
        switch (control & 3) {
            case 0: gray[i] = patternAt(i); break;
            case 1: gray[i] = 0; break;
            case 2: gray[i] = 255; break;
            default: gray[i] = (patternAt(i) & 1) ? 255 : 0; break;
        }
    }
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = patternAt(i * 7 + 3);
    }
    const std::int32_t monoStride = (width + 7) / 8 + 1;  // one byte of slack a row
    std::vector<std::uint8_t> mono(static_cast<std::size_t>(monoStride) * height, 0);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            bool black = false;
            switch ((control >> 2) & 3) {
                case 0: black = gray[i] < 128; break;
                case 1: black = (patternAt(i / 8 + 1) >> (i % 8)) & 1; break;
                case 2: black = true; break;
                default: black = false; break;
            }
            if (black) {
                mono[static_cast<std::size_t>(y) * monoStride + x / 8] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }

    const TmwMrcPage page{.gray = gray.data(),
                          .rgb = rgb.empty() ? nullptr : rgb.data(),
                          .mono = mono.data(),
                          .grayStride = width,
                          .rgbStride = 3 * width,
                          .monoStride = monoStride,
                          .width = width,
                          .height = height,
                          .xDpi = dpi,
                          .yDpi = dpi,
                          .reserved = 0};
    const TmwMrcOptions options{.backgroundDpi = data[3], .reserved = 0};
    TmwMrcLayers layers;
    TmwMrcLayers again;
    if (tmwclean_mrc_layers(&page, &options, &layers) != TMWCLEAN_OK ||
        tmwclean_mrc_layers(&page, &options, &again) != TMWCLEAN_OK) {
        tmwclean_mrc_free(&layers);
        tmwclean_mrc_free(&again);
        return "a valid page was refused";
    }
    std::string error;
    auto fail = [&error](const char* what) {
        if (error.empty()) {
            error = what;
        }
    };
    if (layers.boxCount == 0) {
        if (layers.background != nullptr || layers.inkCount != 0 || layers.boxes != nullptr) {
            fail("a page without pictures has layers");
        }
    } else {
        const std::size_t bgBytes = static_cast<std::size_t>(layers.bgStride) * layers.bgHeight;
        if (layers.bgChannels != 1 && !(layers.bgChannels == 3 && !rgb.empty())) {
            fail("the background's channels do not fit the page");
        }
        if (layers.bgWidth < 1 || layers.bgWidth > width || layers.bgHeight < 1 ||
            layers.bgHeight > height || layers.bgStride != layers.bgWidth * layers.bgChannels) {
            fail("the background's size is out of range");
        }
        if (again.boxCount != layers.boxCount || again.bgChannels != layers.bgChannels ||
            again.inkCount != layers.inkCount ||
            std::memcmp(again.boxes, layers.boxes, sizeof(TmwMrcBox) * layers.boxCount) != 0 ||
            std::memcmp(again.background, layers.background, bgBytes) != 0) {
            fail("the same page gave other layers");
        }
        for (std::int32_t b = 0; b < layers.boxCount; ++b) {
            const TmwMrcBox& box = layers.boxes[b];
            if (box.left < 0 || box.top < 0 || box.right > width || box.bottom > height ||
                box.left >= box.right || box.top >= box.bottom || box.bgLeft < 0 || box.bgTop < 0 ||
                box.bgRight > layers.bgWidth || box.bgBottom > layers.bgHeight ||
                box.bgLeft >= box.bgRight || box.bgTop >= box.bgBottom) {
                fail("a box lies outside the page");
            }
            for (std::int32_t o = 0; o < b; ++o) {
                const TmwMrcBox& other = layers.boxes[o];
                if (box.left < other.right && other.left < box.right && box.top < other.bottom &&
                    other.top < box.bottom) {
                    fail("two boxes overlap");
                }
            }
        }
        if (layers.inkCount < 1 || layers.inkCount > TMWCLEAN_MRC_MAX_INKS ||
            layers.inks[0].red + layers.inks[0].green + layers.inks[0].blue != 0) {
            fail("the inks are not black and at most the maximum");
        }
        if (rgb.empty() && layers.inkCount != 1) {
            fail("a gray page has coloured inks");
        }
        // Every ink pixel is black in the 1-bit result, no pixel is in two
        // inks, and every black pixel outside the boxes is in one.
        for (std::int32_t y = 0; y < height && error.empty(); ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                std::int32_t inks = 0;
                for (std::int32_t k = 0; k < layers.inkCount; ++k) {
                    const std::size_t byte =
                        static_cast<std::size_t>(y) * layers.maskStride + x / 8;
                    inks += (layers.inks[k].mask[byte] >> (7 - x % 8)) & 1;
                }
                bool inBox = false;
                for (std::int32_t b = 0; b < layers.boxCount; ++b) {
                    const TmwMrcBox& box = layers.boxes[b];
                    inBox =
                        inBox || (x >= box.left && x < box.right && y >= box.top && y < box.bottom);
                }
                const bool black = mrcBit(mono, monoStride, x, y);
                if (inks > 1 || (inks == 1 && !black) || (black && !inBox && inks == 0)) {
                    fail("the inks are not the 1-bit result outside the pictures");
                    break;
                }
            }
        }
    }
    tmwclean_mrc_free(&layers);
    tmwclean_mrc_free(&again);
    return error;
}

}  // namespace tmwfuzz
