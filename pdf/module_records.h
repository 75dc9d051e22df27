// The copying between the records of pdf_module.h and their counterparts of
// scan/image_io.h, for both sides of the module's interface: the loader
// fills the plain records from the tool's pages and the module reads them
// back. The records name their members alike but for the resolution
// (x_dpi, xDpi), so that each copy serves both ways.
#pragma once

#include "pdf/pdf_module.h"
#include "scan/image_io.h"

namespace tmwio {

inline void copyResolution(const MonoPage& from, tmwpdf_page_image& to) {
    to.x_dpi = from.xDpi;
    to.y_dpi = from.yDpi;
}

inline void copyResolution(const tmwpdf_page_image& from, MonoPage& to) {
    to.xDpi = from.x_dpi;
    to.yDpi = from.y_dpi;
}

// A 1-bit image: MonoPage to tmwpdf_page_image or back.
template <typename From, typename To>
void copyMonoImage(const From& from, To& to) {
    to.bits = from.bits;
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    copyResolution(from, to);
}

// A picture of a mixed raster content page: MrcPicture to
// tmwpdf_mrc_picture or back.
template <typename From, typename To>
void copyMrcPicture(const From& from, To& to) {
    to.samples = from.samples;
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.channels = from.channels;
    to.left = from.left;
    to.top = from.top;
    to.right = from.right;
    to.bottom = from.bottom;
}

// An ink of a mixed raster content page: MrcInk to tmwpdf_mrc_ink or back.
template <typename From, typename To>
void copyMrcInk(const From& from, To& to) {
    to.red = from.red;
    to.green = from.green;
    to.blue = from.blue;
    copyMonoImage(from.mask, to.mask);
}

}  // namespace tmwio
