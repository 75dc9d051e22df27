// The encoding of a 1-bit image as a PDF image XObject's data, shared by
// the PDF writer (new pages) and the PDF reader (images replaced in place),
// so that both follow --compression alike. Part of the PDF module only.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "image_io/image_io.h"

namespace tmwio {

// The data of `page` as `compression` names it, with the stream's /Filter
// and /DecodeParms; the image is /DeviceGray, 1 bit, default /Decode, 0
// black. False with a one-line reason.
bool encodePdfImage(const MonoPage& page, TiffCompression compression, std::string& data, QPDFObjectHandle& filter,
                    QPDFObjectHandle& decodeParms, std::string& error);

}  // namespace tmwio
