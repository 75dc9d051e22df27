// The two ways the PNG reader decodes a file (see png_codec.cpp): whole, with
// libdeflate, where the file has the plain form of most scans, else with
// libpng row by row. openPngReader takes the first that can; the tests hold
// each way on its own against the other.
#pragma once

#include <memory>

#include "scan/byte_source.h"
#include "scan/image_io.h"

namespace tmwio {

enum class PngPath {
    automatic,        // whole where the file allows it, libpng otherwise
    libpngOnly,       // libpng for every file
    wholeBufferOnly,  // the whole-buffer way or an error saying why not
};

std::unique_ptr<ImageReader> openPngReaderOn(PngPath path, std::unique_ptr<ByteSource> source,
                                             const DecodeOptions& options);

}  // namespace tmwio
