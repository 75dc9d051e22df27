// The C face of the mixed raster content layers (include/tmwclean.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "clean/mrc_layers.h"
#include "clean/mrc_segment.h"
#include "tmwclean.h"

namespace {

using tmw::mrc::PageView;

// Measured on A4 pages at 300 dpi (bench/mrc_bench.py): 120 dpi keeps
// photographs above an SSIM of 0.9 at JPEG quality 60 and halftones of 85
// lines an inch clear of the moire that 150 dpi (two pixels a background
// pixel) gives them, at 0.064 of the input JPEGs' size.
constexpr std::int32_t kDefaultBackgroundDpi = 120;
constexpr std::int32_t kMaxSide = 1 << 20;
// Holds for the page's own resolutions and for a requested background resolution alike.
constexpr std::int32_t kMaxDpi = 10000;
// The background keeps at least a 64th of the page's resolution, so that a
// background pixel sums at most 65 x 65 page pixels.
constexpr std::int32_t kMaxReduction = 64;

bool validPage(const TmwMrcPage& page) {
    if (page.gray == nullptr || page.mono == nullptr || page.width < 1 || page.height < 1 || page.width > kMaxSide ||
        page.height > kMaxSide || page.xDpi < 1 || page.yDpi < 1 || page.xDpi > kMaxDpi || page.yDpi > kMaxDpi ||
        page.reserved != 0) {
        return false;
    }
    // Page-sized buffers stay below 2 GiB, within a 32-bit size as well.
    if (static_cast<std::int64_t>(page.width) * page.height >= (std::int64_t{1} << 31)) {
        return false;
    }
    // A mono row packs eight pixels to a byte, rounded up: 10 pixels need 2 bytes. Since width is
    // at least 1, these tests also turn away zero and negative strides.
    if (page.grayStride < page.width || page.monoStride < (page.width + 7) / 8) {
        return false;
    }
    // Colour is optional: with a null rgb its stride is not looked at.
    return page.rgb == nullptr || page.rgbStride >= 3 * page.width;
}

// Rounds up, so a partly covered last background pixel still counts and the result is at least 1:
// 2481 pixels at 300 dpi brought to 120 dpi are 992.4, giving 993. The product is taken in 64 bits
// because 2^20 pixels times 10000 dpi overflows 32.
std::int32_t backgroundSide(std::int32_t pixels, std::int32_t dpi, std::int32_t bgDpi) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) * bgDpi + dpi - 1) / dpi);
}

template <typename T>
T* copyOut(const T* data, std::size_t count) {
    // Allocated with malloc because tmwclean_mrc_free releases it with free. An empty array still
    // asks for one byte, so a null result can only mean failure.
    T* out = static_cast<T*>(std::malloc(count * sizeof(T) > 0 ? count * sizeof(T) : 1));
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    if (count > 0) {
        std::memcpy(out, data, count * sizeof(T));
    }
    return out;
}

// Expects `layers` zeroed, since inkCount is used as the running index. Results are stored as they
// become ready, so when an allocation throws, the caller frees whatever is already there.
void makeLayers(const TmwMrcPage& page, std::int32_t requestedDpi, TmwMrcLayers& layers) {
    const PageView view{.gray = page.gray,
                        .rgb = page.rgb,
                        .mono = page.mono,
                        .grayStride = page.grayStride,
                        .rgbStride = page.rgbStride,
                        .monoStride = page.monoStride,
                        .width = page.width,
                        .height = page.height,
                        .xDpi = page.xDpi,
                        .yDpi = page.yDpi};
    const tmw::mrc::SegmentTuning tuning;
    const tmw::mrc::Segmentation segmentation = tmw::mrc::segmentPage(view, tuning);
    // A page without boxes is a success with every field left zero, including the background.
    if (segmentation.boxes.empty()) {
        return;
    }
    auto axisDpi = [requestedDpi](std::int32_t dpi) {
        const std::int32_t floor = (dpi + kMaxReduction - 1) / kMaxReduction;
        // With a 300 dpi axis the floor is 5: a request of 2 becomes 5, 120 stays, and 600 becomes
        // 300, so the background is never finer than the page. Each axis is clamped separately.
        return requestedDpi < floor ? floor : requestedDpi > dpi ? dpi : requestedDpi;
    };
    const std::int32_t bgXDpi = axisDpi(page.xDpi);
    const std::int32_t bgYDpi = axisDpi(page.yDpi);
    const tmw::mrc::BackgroundGrid grid =
        tmw::mrc::backgroundGridFor(page.width, page.height, backgroundSide(page.width, page.xDpi, bgXDpi),
                                    backgroundSide(page.height, page.yDpi, bgYDpi));
    const std::vector<tmw::mrc::PlacedBox> placed =
        tmw::mrc::placeBoxes(segmentation.boxes, grid, page.width, page.height);
    tmw::mrc::Background background = tmw::mrc::makeBackground(view, segmentation, placed, grid, tuning);
    std::vector<tmw::mrc::Ink> inks = tmw::mrc::makeInks(view, segmentation, placed, TMWCLEAN_MRC_MAX_INKS);

    std::vector<TmwMrcBox> boxes;
    for (const tmw::mrc::PlacedBox& box : placed) {
        boxes.push_back(TmwMrcBox{.left = box.page.left,
                                  .top = box.page.top,
                                  .right = box.page.right,
                                  .bottom = box.page.bottom,
                                  .bgLeft = box.background.left,
                                  .bgTop = box.background.top,
                                  .bgRight = box.background.right,
                                  .bgBottom = box.background.bottom});
    }
    // This copy can throw, so it is made while `background` and `inks` still own their buffers.
    layers.boxes = copyOut(boxes.data(), boxes.size());
    layers.boxCount = static_cast<std::int32_t>(boxes.size());
    layers.bgWidth = grid.width;
    layers.bgHeight = grid.height;
    layers.bgChannels = background.channels;
    layers.bgStride = grid.width * background.channels;
    layers.bgXDpi = bgXDpi;
    layers.bgYDpi = bgYDpi;
    // From here the samples belong to `layers`, and tmwclean_mrc_free releases them.
    layers.background = background.samples.release();
    layers.maskStride = tmw::mrc::maskStrideFor(page.width);
    for (tmw::mrc::Ink& ink : inks) {
        // The index stays in range through the limit handed to makeInks above.
        TmwMrcInk& out = layers.inks[layers.inkCount];
        out.mask = ink.mask.release();
        out.red = ink.red;
        out.green = ink.green;
        out.blue = ink.blue;
        out.pixels = ink.pixels;
        ++layers.inkCount;
    }
}

}  // namespace

extern "C" TMWCLEAN_API int32_t tmwclean_mrc_layers(const TmwMrcPage* page, const TmwMrcOptions* options,
                                                    TmwMrcLayers* layers) {
    if (layers == nullptr) {
        return TMWCLEAN_ERROR_ARGUMENT;
    }
    // Zeroing comes before the page is checked, so every later error return leaves a struct that
    // tmwclean_mrc_free accepts. Earlier results in it are overwritten, not freed, so free them
    // before reusing the struct.
    std::memset(layers, 0, sizeof(*layers));
    if (page == nullptr || !validPage(*page)) {
        return TMWCLEAN_ERROR_ARGUMENT;
    }
    std::int32_t dpi = kDefaultBackgroundDpi;
    // Null options and a zero resolution both mean the default.
    if (options != nullptr && options->backgroundDpi != 0) {
        if (options->backgroundDpi < 0 || options->backgroundDpi > kMaxDpi) {
            return TMWCLEAN_ERROR_ARGUMENT;
        }
        dpi = options->backgroundDpi;
    }
    try {
        makeLayers(*page, dpi, *layers);
    } catch (const std::bad_alloc&) {
        // Drops the partly filled result and zeroes the struct again, so the caller gets no
        // half-made layers.
        tmwclean_mrc_free(layers);
        return TMWCLEAN_ERROR_NO_MEMORY;
    }
    return TMWCLEAN_OK;
}

extern "C" TMWCLEAN_API void tmwclean_mrc_free(TmwMrcLayers* layers) {
    if (layers == nullptr) {
        return;
    }
    std::free(layers->boxes);
    std::free(layers->background);
    // Goes over the whole array rather than inkCount entries; unused masks are null, which free
    // ignores.
    for (TmwMrcInk& ink : layers->inks) {
        std::free(ink.mask);
    }
    // Clearing the pointers makes a second call on the same struct harmless.
    std::memset(layers, 0, sizeof(*layers));
}
