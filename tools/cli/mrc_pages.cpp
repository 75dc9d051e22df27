// --mrc: a converted page's mixed raster content layers (include/tmwclean.h)
// and the page the PDF module writes from them.
#include <string>

#include "cli/file_conversion.h"

namespace g2m {

// Describes the converted rectangle to tmwclean_mrc_layers as a window into the full page, without
// copying pixels. The window's origin comes from `input`, its size from `mono`, so the two must
// describe the same rectangle. On success `layers` is what mrcPageOf() then turns into a page.
bool makeMrcLayers(const tmwio::GrayPage& page, const ImageInfo& input, const ImageInfo& mono, std::int32_t mrcDpi,
                   TmwMrcLayers& layers, std::string& error) {
    // The converted rectangle of the page, in gray and, when the reader
    // kept it, in colour.
    const std::size_t first = static_cast<std::size_t>(input.top) * page.width + static_cast<std::size_t>(input.left);
    TmwMrcPage view{};
    view.gray = page.pixels.data() + first;
    // The stride stays the full page's width although the view is narrower, so each row steps over
    // the margins. With a page 1000 wide, top 2 and left 10, the view starts at sample 2010.
    view.grayStride = page.width;
    if (!page.rgb.empty()) {
        // Three interleaved bytes a pixel: gray offset 2010 becomes byte 6030. Without colour, the
        // view's rgb stays null from the zero initialisation.
        view.rgb = page.rgb.data() + 3 * first;
        view.rgbStride = 3 * page.width;
    }
    view.mono = mono.data;
    view.monoStride = mono.stride;
    view.width = mono.width;
    view.height = mono.height;
    view.xDpi = input.xResolution;
    view.yDpi = input.yResolution;
    TmwMrcOptions options{};
    options.backgroundDpi = mrcDpi;
    const std::int32_t status = tmwclean_mrc_layers(&view, &options, &layers);
    if (status == TMWCLEAN_OK) return true;
    // Every failure other than lack of memory gets the second message.
    error = status == TMWCLEAN_ERROR_NO_MEMORY ? "not enough memory for the page's pictures"
                                               : "the page's pictures cannot be made at this size or resolution";
    return false;
}

// The pictures and masks point into `layers`, which must therefore outlive the returned page.
tmwio::MrcPage mrcPageOf(const TmwMrcLayers& layers, const ImageInfo& mono, std::int32_t quality) {
    tmwio::MrcPage page;
    page.width = mono.width;
    page.height = mono.height;
    page.xDpi = mono.xResolution;
    page.yDpi = mono.yResolution;
    page.jpegQuality = quality;
    for (std::int32_t i = 0; i < layers.boxCount; ++i) {
        const TmwMrcBox& box = layers.boxes[i];
        tmwio::MrcPicture picture;
        picture.channels = layers.bgChannels;
        picture.stride = layers.bgStride;
        // A box starts inside the shared background and keeps its stride: with bgTop 4, bgLeft 10,
        // stride 300 and 3 channels, at byte 1230.
        picture.samples = layers.background + static_cast<std::size_t>(box.bgTop) * layers.bgStride +
                          static_cast<std::size_t>(box.bgLeft) * layers.bgChannels;
        // Size in background samples, with right and bottom exclusive; the placement below uses
        // the box's other coordinates.
        picture.width = box.bgRight - box.bgLeft;
        picture.height = box.bgBottom - box.bgTop;
        picture.left = box.left;
        picture.top = box.top;
        picture.right = box.right;
        picture.bottom = box.bottom;
        page.pictures.push_back(picture);
    }
    for (std::int32_t k = 0; k < layers.inkCount; ++k) {
        const TmwMrcInk& source = layers.inks[k];
        // An ink with nothing to paint (every black pixel in a picture) is left out.
        if (source.pixels == 0) continue;
        tmwio::MrcInk ink;
        ink.red = source.red;
        ink.green = source.green;
        ink.blue = source.blue;
        ink.mask.bits = source.mask;
        // Each mask spans the whole converted page, not a box.
        ink.mask.width = mono.width;
        ink.mask.height = mono.height;
        ink.mask.stride = layers.maskStride;
        ink.mask.xDpi = mono.xResolution;
        ink.mask.yDpi = mono.yResolution;
        page.inks.push_back(ink);
    }
    return page;
}

}  // namespace g2m
