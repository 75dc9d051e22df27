// Generic-region coding with template 0 and the arithmetic coder, in its
// reference and fast forms; see jbig2_encoder.h.
//
// The context of pixel (x, y) is 16 bits, in the decoder's order: bits 0-3
// are the pixels x-1..x-4 of row y, bits 4-10 the pixels x+3..x-3 of row
// y-1 (the adaptive pixels (3,-1) and (-3,-1) at the two ends), bits 11-15
// the pixels x+2..x-2 of row y-2 (the adaptive pixels (2,-2) and (-2,-2) at
// the ends). Pixels outside the image are 0. With these adaptive pixels
// each row's part is one run of neighbours, so the fast form reads it from
// a window of the packed row. The order matters beyond the coding of the
// pixels: typical prediction codes its per-row decision in the state of
// context 0x9B25, which pixels with that context share.
#include <cstring>

#include "jbig2/jbig2_encoder.h"
#include "jbig2/mq_encoder.h"

namespace tmwjbig2 {

namespace {

constexpr std::size_t kContexts = 1u << 16;
constexpr unsigned kTypicalContext = 0x9B25;

unsigned pixelAt(const BitView& image, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    return (image.bits[y * image.stride + x / 8] >> (7 - x % 8)) & 1u;
}

unsigned referenceContext(const BitView& image, std::int64_t x, std::int64_t y) {
    unsigned context = 0;
    for (int dx = 1; dx <= 4; ++dx) context |= pixelAt(image, x - dx, y) << (dx - 1);
    for (int dx = 3; dx >= -3; --dx) context |= pixelAt(image, x + dx, y - 1) << (4 + 3 - dx);
    for (int dx = 2; dx >= -2; --dx) context |= pixelAt(image, x + dx, y - 2) << (11 + 2 - dx);
    return context;
}

// Row y equals row y - 1 (row -1 being white).
bool rowIsTypical(const BitView& image, std::int64_t y) {
    for (std::int64_t x = 0; x < image.width; ++x) {
        if (pixelAt(image, x, y) != pixelAt(image, x, y - 1)) return false;
    }
    return true;
}

// One row of the image, copied with a white byte on either side and the
// bits beyond the width cleared.
struct PaddedRows {
    std::size_t rowBytes;
    std::vector<std::uint8_t> storage;
    std::uint8_t* rows[3];  // y - 2, y - 1, y; each points at its first data byte

    explicit PaddedRows(std::int32_t width) : rowBytes((static_cast<std::size_t>(width) + 7) / 8) {
        storage.assign(3 * (rowBytes + 2), 0);
        for (int i = 0; i < 3; ++i) rows[i] = storage.data() + i * (rowBytes + 2) + 1;
    }
    // Moves on one row: y - 1 becomes y - 2, y becomes y - 1, and row
    // `source` (null: a white row) becomes y.
    void advance(const std::uint8_t* source, std::int32_t width) {
        std::uint8_t* oldest = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = oldest;
        if (source == nullptr) {
            std::memset(oldest, 0, rowBytes);
            return;
        }
        std::memcpy(oldest, source, rowBytes);
        const int tail = width % 8;
        if (tail != 0) oldest[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> tail);
    }
};

// Codes one row that is not predicted: bytes of white in a white
// neighbourhood as runs in context 0, every other pixel with its context
// from 24-bit windows of the two rows above.
void codeRow(MqEncoder& coder, std::uint8_t* states, const std::uint8_t* above2, const std::uint8_t* above1,
             const std::uint8_t* row, std::int32_t width) {
    // Signed, so that j - 1 is the padding byte before the row at j = 0.
    const std::ptrdiff_t rowBytes = (static_cast<std::ptrdiff_t>(width) + 7) / 8;
    unsigned left = 0;  // pixels x-4..x-1 of this row, x-1 in bit 0
    std::ptrdiff_t j = 0;
    while (j < rowBytes) {
        if (left == 0 &&
            (row[j] | above1[j - 1] | above1[j] | above1[j + 1] | above2[j - 1] | above2[j] | above2[j + 1]) == 0) {
            std::ptrdiff_t end = j + 1;
            while (end < rowBytes && (row[end] | above1[end + 1] | above2[end + 1]) == 0) ++end;
            // The last byte of a run keeps its right neighbours white, and
            // every byte before it had its own checked as the next one's.
            const std::ptrdiff_t stop = end * 8 < width ? end * 8 : width;
            const auto count = static_cast<std::size_t>(stop - j * 8);
            if ((states[0] & 1u) == 0) {
                coder.encodeMpsRun(states[0], count);
            } else {
                for (std::size_t i = 0; i < count; ++i) coder.encode(states[0], 0);
            }
            j = end;
            continue;
        }
        const std::uint32_t window1 = (static_cast<std::uint32_t>(above1[j - 1]) << 16) |
                                      (static_cast<std::uint32_t>(above1[j]) << 8) | above1[j + 1];
        const std::uint32_t window2 = (static_cast<std::uint32_t>(above2[j - 1]) << 16) |
                                      (static_cast<std::uint32_t>(above2[j]) << 8) | above2[j + 1];
        const unsigned byte = row[j];
        const int pixels = j + 1 < rowBytes ? 8 : width - static_cast<int>(j * 8);
        for (int k = 0; k < pixels; ++k) {
            const unsigned context =
                (((window2 >> (13 - k)) & 0x1Fu) << 11) | (((window1 >> (12 - k)) & 0x7Fu) << 4) | left;
            const unsigned bit = (byte >> (7 - k)) & 1u;
            coder.encode(states[context], bit);
            left = ((left << 1) | bit) & 0xFu;
        }
        ++j;
    }
}

}  // namespace

std::vector<std::uint8_t> encodeGenericRegionReference(const BitView& image, bool typicalPrediction) {
    std::vector<std::uint8_t> states(kContexts, 0);
    MqEncoder coder;
    unsigned ltp = 0;
    for (std::int64_t y = 0; y < image.height; ++y) {
        if (typicalPrediction) {
            const unsigned typical = rowIsTypical(image, y) ? 1u : 0u;
            coder.encode(states[kTypicalContext], typical ^ ltp);
            ltp = typical;
            if (typical != 0) continue;
        }
        for (std::int64_t x = 0; x < image.width; ++x) {
            coder.encode(states[referenceContext(image, x, y)], pixelAt(image, x, y));
        }
    }
    return coder.finish();
}

std::vector<std::uint8_t> encodeGenericRegion(const BitView& image, bool typicalPrediction) {
    std::vector<std::uint8_t> states(kContexts, 0);
    MqEncoder coder;
    PaddedRows rows(image.width);
    unsigned ltp = 0;
    for (std::int64_t y = 0; y < image.height; ++y) {
        rows.advance(image.bits + y * image.stride, image.width);
        if (typicalPrediction) {
            const unsigned typical = std::memcmp(rows.rows[2], rows.rows[1], rows.rowBytes) == 0 ? 1u : 0u;
            coder.encode(states[kTypicalContext], typical ^ ltp);
            ltp = typical;
            if (typical != 0) continue;
        }
        codeRow(coder, states.data(), rows.rows[0], rows.rows[1], rows.rows[2], image.width);
    }
    return coder.finish();
}

// The number of rows equal to the row above (row -1 being white).
std::int64_t countTypicalRows(const BitView& image) {
    PaddedRows rows(image.width);
    std::int64_t count = 0;
    for (std::int64_t y = 0; y < image.height; ++y) {
        rows.advance(image.bits + y * image.stride, image.width);
        if (std::memcmp(rows.rows[2], rows.rows[1], rows.rowBytes) == 0) ++count;
    }
    return count;
}

}  // namespace tmwjbig2
