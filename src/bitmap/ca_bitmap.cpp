// CABitmap: a description of a raster in place. It never copies, allocates or
// releases pixels; the raster always belongs to whoever attached it.
#include "bitmap/ca_bitmap.h"

namespace tmw {

CABitmap::CABitmap()
    : width(0), height(0), stride(0), data(nullptr), dataSize(0), bitsPerPixel(0) {}

void CABitmap::reset() {
    width = 0;
    height = 0;
    stride = 0;
    data = nullptr;
    dataSize = 0;
    bitsPerPixel = 0;
}

// Qualified call: the destructor resets through this class's own reset.
CABitmap::~CABitmap() { CABitmap::reset(); }

void CABitmap::attach(const RasterInfo& info) {
    attach(info.width, info.height, info.bitsPerPixel, info.stride, info.data);
}

// The descriptor is stored as given, without checks; dataSize is derived
// here (32-bit product), never taken from the caller.
void CABitmap::attach(std::int32_t width_, std::int32_t height_, std::uint8_t bitsPerPixel_,
                      std::int32_t stride_, std::uint8_t* data_) {
    width = width_;
    height = height_;
    bitsPerPixel = bitsPerPixel_;
    stride = stride_;
    data = data_;
    dataSize = static_cast<std::uint32_t>(height_) * static_cast<std::uint32_t>(stride_);
}

}  // namespace tmw
