/*
 * Walks the first directory of a TIFF-structured EXIF block and collects orientation, resolution
 * unit and resolutions. parseExif takes the byte order from the first two bytes and stores it in
 * an ExifReader, through which the later numbers are read. A bad header returns the defaults,
 * while a bad entry costs only its own field.
 */
#include "scan/exif.h"

namespace tmwio {

namespace {

struct ExifReader {
    const std::uint8_t* data;
    std::size_t size;
    bool little;

    // Subtracts instead of adding, so that a huge offset or count cannot overflow. With size 100
    // and offset 96, a count of 4 fits and 5 does not.
    bool has(std::uint64_t offset, std::uint64_t count) const { return offset <= size && count <= size - offset; }
    // Neither u16 nor u32 checks its range; callers must have tested it with has() or against
    // `size`.
    std::uint32_t u16(std::size_t at) const {
        return little ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t a = data[at], b = data[at + 1], c = data[at + 2], d = data[at + 3];
        return little ? a | (b << 8) | (c << 16) | (d << 24) : (a << 24) | (b << 16) | (c << 8) | d;
    }
};

constexpr std::uint32_t kTypeShort = 3;
constexpr std::uint32_t kTypeLong = 4;
constexpr std::uint32_t kTypeRational = 5;

}  // namespace

ExifFields parseExif(const std::uint8_t* data, std::size_t size) {
    ExifFields fields;
    if (size < 8) return fields;
    ExifReader r{data, size, false};
    if (data[0] == 'I' && data[1] == 'I') {
        r.little = true;
    } else if (!(data[0] == 'M' && data[1] == 'M')) {
        return fields;
    }
    if (r.u16(2) != 42) return fields;
    const std::uint32_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return fields;
    const std::uint32_t entries = r.u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = ifd + 2 + 12ull * i;
        // Stops instead of skipping, as later entries lie even further on. With `ifd` 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        if (!r.has(entry, 12)) break;
        const auto at = static_cast<std::size_t>(entry);
        const std::uint32_t tag = r.u16(at);
        const std::uint32_t type = r.u16(at + 2);
        const std::uint32_t count = r.u32(at + 4);
        if (count != 1) continue;
        std::uint32_t value = 0;
        if (type == kTypeShort) {
            // A SHORT fills only the first two bytes of the four-byte value field; read as a
            // big-endian LONG, 6 would become 0x00060000.
            value = r.u16(at + 8);
        } else if (type == kTypeLong) {
            value = r.u32(at + 8);
        }
        switch (tag) {
            case 0x0112:  // Orientation
                if ((type == kTypeShort || type == kTypeLong) && value >= 1 && value <= 8) {
                    fields.orientation = static_cast<int>(value);
                }
                break;
            case 0x0128:  // ResolutionUnit
                if (type == kTypeShort || type == kTypeLong) fields.resolutionUnit = static_cast<int>(value);
                break;
            case 0x011A:    // XResolution
            case 0x011B: {  // YResolution
                if (type != kTypeRational) break;
                // A rational takes 8 bytes, too many for the value field, which holds its offset
                // from the start of `data` instead.
                const std::uint32_t offset = r.u32(at + 8);
                if (!r.has(offset, 8)) break;
                const std::uint32_t numerator = r.u32(offset);
                const std::uint32_t denominator = r.u32(offset + 4);
                // Leaves the field as it was, 0 unless an earlier entry set it.
                if (denominator == 0) break;
                const double resolution = static_cast<double>(numerator) / denominator;
                (tag == 0x011A ? fields.xResolution : fields.yResolution) = resolution;
                break;
            }
            default: break;
        }
    }
    return fields;
}

}  // namespace tmwio
