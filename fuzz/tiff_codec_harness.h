// The TIFF file that fuzz_tiff_codecs builds around its input: its
// layout is described in fuzz/fuzz_tiff_codecs.cpp. Shared with the test
// that replays the committed inputs, which also checks that every seed
// decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiff_codec_harness {

inline constexpr std::size_t kHeader = 6;

// The page size the header asks for.
inline std::uint32_t widthOf(const std::uint8_t* data) {
    return (data[1] | data[2] << 8) % 1024 + 1;
}
inline std::uint32_t heightOf(const std::uint8_t* data) {
    return (data[3] | data[4] << 8) % 1024 + 1;
}

struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A little-endian TIFF: the header, the strip, the arrays and the one
// directory.
inline std::vector<std::uint8_t> wrap(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t kCompressions[] = {34661, 6, 34925, 50000, 50001};
    const unsigned codec = data[0] % 5;
    const std::uint32_t width = widthOf(data), height = heightOf(data);
    const std::uint8_t variant = data[5];
    const bool colour = (variant & 2) != 0;
    const std::uint32_t rowChoices[] = {height, (height + 1) / 2, 1, 7};
    const std::uint32_t rowsPerStrip = rowChoices[(variant >> 4) & 3];
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;

    std::uint16_t bits = 8, samples = 1, photometric = 1;  // MinIsBlack
    if (codec == 0) {
        bits = 1;
        photometric = 0;  // MinIsWhite
    } else if (codec == 1) {
        if (colour) samples = 3, photometric = 6;  // YCbCr
    } else if (codec == 4) {
        samples = colour ? 4 : 3;
        photometric = 2;
    } else {
        if (colour) samples = 3, photometric = 2;
        if ((variant & 4) != 0) bits = 16;
    }

    std::vector<std::uint8_t> out;
    out.reserve(size + 8u * strips + 256);
    for (const int byte : {0x49, 0x49, 42, 0, 0, 0, 0, 0})
        out.push_back(static_cast<std::uint8_t>(byte));  // "II", 42
    auto put16 = [&out](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&put16](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const auto stripAt = static_cast<std::uint32_t>(out.size());
    const std::uint8_t* strip = data + kHeader;
    const auto stripSize = static_cast<std::uint32_t>(size - kHeader);
    for (std::uint32_t i = 0; i < stripSize; ++i) out.push_back(strip[i]);
    if (out.size() % 2 != 0) out.push_back(0);
    // Every strip points at the same data.
    std::uint32_t offsets = stripAt, counts = stripSize;
    if (strips > 1) {
        offsets = static_cast<std::uint32_t>(out.size());
        for (std::uint32_t i = 0; i < strips; ++i) put32(stripAt);
        counts = static_cast<std::uint32_t>(out.size());
        for (std::uint32_t i = 0; i < strips; ++i) put32(stripSize);
    }
    std::uint32_t bitsAt = bits;
    if (samples > 1) {
        bitsAt = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < samples; ++i) put16(bits);
    }
    std::vector<Entry> entries = {
        {256, 4, 1, width},        {257, 4, 1, height},
        {258, 3, samples, bitsAt}, {259, 3, 1, kCompressions[codec]},
        {262, 3, 1, photometric},  {266, 3, 1, (variant & 1) != 0 ? 2u : 1u},
        {273, 4, strips, offsets}, {277, 3, 1, samples},
        {278, 4, 1, rowsPerStrip}, {279, 4, strips, counts},
    };
    if (codec == 1) {
        // The old tags: the whole JPEG stream, where the strip is.
        entries.push_back({513, 4, 1, stripAt});
        entries.push_back({514, 4, 1, stripSize});
    }
    if (samples == 4) entries.push_back({338, 3, 1, 2});  // unassociated alpha
    if (codec >= 2 && codec <= 3 && (variant & 8) != 0) entries.push_back({317, 3, 1, 2});
    const auto ifd = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(ifd >> (8 * i));
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {  // in tag order, as written
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.type == 3 && e.count == 1) {
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    return out;
}

}  // namespace tiff_codec_harness
