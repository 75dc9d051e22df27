// The resolution a PNG or JPEG file states, read from its headers without
// a codec, for a face that decodes those pixels itself (the web module).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmwio {

// The resolution the PNG and JPEG readers give for the file at `data`:
// PNG pHYs in pixels per metre; JPEG JFIF density in dots per inch or
// centimetre, else the EXIF resolution; rounded by toDotsPerInch and
// completed by completeResolution. False with both 0 when the file states
// none or is of another format.
bool statedResolution(const std::uint8_t* data, std::size_t size, std::int32_t& xDpi, std::int32_t& yDpi);

}  // namespace tmwio
