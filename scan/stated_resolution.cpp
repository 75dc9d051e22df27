/*
 * Walks a PNG's chunks or a JPEG's segments for the resolution they state, without decoding
 * pixels. statedResolution picks the walk by detectFormat, the walk fills a GrayPage, and
 * completeResolution then works on the pair before it is copied to the caller. A malformed segment
 * ends the JPEG walk, but what was found before it still counts.
 */
#include "scan/stated_resolution.h"

#include <cstring>

#include "scan/exif.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t bigEndian16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// The chunks before the image data; pHYs counts only in metres (unit 1),
// as libpng reports it to the reader.
void pngResolution(const std::uint8_t* data, std::size_t size, GrayPage& page) {
    // The first chunk follows the 8-byte signature; `at` stands on a chunk's length field, with
    // its type 4 bytes further on.
    for (std::size_t at = 8; at + 8 <= size;) {
        const std::uint32_t length = bigEndian32(data + at);
        const std::uint8_t* type = data + at + 4;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9 && at + 17 <= size) {
            if (data[at + 16] != 1) return;
            page.xDpi = toDotsPerInch(bigEndian32(data + at + 8), kInchesPerMetre);
            page.yDpi = toDotsPerInch(bigEndian32(data + at + 12), kInchesPerMetre);
            return;
        }
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return;
        if (length > size - at - 12) return;
        // Length, type and CRC add 12 bytes to the body, so a 9-byte pHYs chunk takes 21.
        at += 12 + std::size_t{length};
    }
}

// The markers before the first scan, by the JPEG reader's rule: the JFIF
// density when its unit is inches or centimetres, else the first EXIF
// resolution in those units.
void jpegResolution(const std::uint8_t* data, std::size_t size, GrayPage& page) {
    // EXIF values are kept apart until the walk ends, so that a JFIF density wins whichever
    // segment comes first.
    GrayPage exif;
    for (std::size_t at = 2; at + 4 <= size && data[at] == 0xFF;) {
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = bigEndian16(data + at + 2);
        // A segment's length counts its own two bytes but not the marker, so less than 2 is
        // malformed.
        if (length < 2 || length > size - at - 2) break;
        const std::uint8_t* body = data + at + 4;
        const std::size_t bodySize = length - 2;
        if (marker == 0xE0 && bodySize >= 14 && std::memcmp(body, "JFIF\0", 5) == 0) {
            const int unit = body[7];
            if (unit == 1 || unit == 2) {
                const double inches = unit == 1 ? 1.0 : kInchesPerCentimetre;
                page.xDpi = toDotsPerInch(bigEndian16(body + 8), inches);
                page.yDpi = toDotsPerInch(bigEndian16(body + 10), inches);
            } else {
                // A JFIF density without a real unit is only an aspect ratio; zeros let the EXIF
                // values in below.
                page.xDpi = page.yDpi = 0;
            }
        } else if (marker == 0xE1 && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0 && exif.xDpi == 0 &&
                   exif.yDpi == 0) {
            const ExifFields fields = parseExif(body + 6, bodySize - 6);
            if (fields.resolutionUnit == 2 || fields.resolutionUnit == 3) {
                const double inches = fields.resolutionUnit == 2 ? 1.0 : kInchesPerCentimetre;
                exif.xDpi = toDotsPerInch(fields.xResolution, inches);
                exif.yDpi = toDotsPerInch(fields.yResolution, inches);
            }
        }
        at += 2 + length;
    }
    // EXIF steps in only when JFIF gave neither axis; the two sources are not mixed.
    if (page.xDpi == 0 && page.yDpi == 0) {
        page.xDpi = exif.xDpi;
        page.yDpi = exif.yDpi;
    }
}

}  // namespace

bool statedResolution(const std::uint8_t* data, std::size_t size, std::int32_t& xDpi, std::int32_t& yDpi) {
    GrayPage page;
    switch (detectFormat(data, size)) {
        case InputFormat::png: pngResolution(data, size, page); break;
        case InputFormat::jpeg: jpegResolution(data, size, page); break;
        default: break;
    }
    completeResolution(page);
    xDpi = page.xDpi;
    yDpi = page.yDpi;
    return xDpi != 0;
}

}  // namespace tmwio
