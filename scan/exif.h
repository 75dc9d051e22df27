// The few EXIF fields a page reader needs, from the TIFF-structured body of
// a JPEG APP1 "Exif" segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmwio {

struct ExifFields {
    int orientation = 1;     // 1..8; 1 when absent or out of range
    double xResolution = 0;  // 0 when absent
    double yResolution = 0;
    int resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
};

// Reads IFD0 of `data` (the segment after "Exif\0\0"). Every offset is
// checked against `size`; malformed entries are skipped.
ExifFields parseExif(const std::uint8_t* data, std::size_t size);

}  // namespace tmwio
