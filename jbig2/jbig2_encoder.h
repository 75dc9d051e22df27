// A lossless JBIG2 encoder: one 1-bit image as one generic region, coded
// with the MQ arithmetic coder (template 0, the adaptive pixels at (3,-1),
// (-3,-1), (2,-2) and (-2,-2), no MMR), in the embedded-stream form that
// PDF's /JBIG2Decode filter reads: a page information segment and an
// immediate lossless generic region segment, with no file header, no
// end-of-page segment and no /JBIG2Globals. Generic coding has no symbol
// dictionary, so no glyph can ever stand in for another: the decoded image
// is the input, bit for bit.
//
// Use, e.g. for a PDF image XObject:
//
//   tmwjbig2::BitView view{bits, width, height, stride};
//   std::vector<std::uint8_t> stream;
//   std::string error;
//   if (!tmwjbig2::encodeEmbeddedStream(view, {}, stream, error)) ...
//   // stream is the XObject's data: /Filter /JBIG2Decode, /Width width,
//   // /Height height, /BitsPerComponent 1, /ColorSpace /DeviceGray (JBIG2's
//   // 1 is black, which /JBIG2Decode delivers as sample 0).
//
// Bits from elsewhere must be 1 for black: a CCITT image's decoded rows
// (libtiff, MinIsWhite) are; a 1-bit /DeviceGray image's samples under the
// default /Decode [0 1] are 0 for black and must be inverted first (or the
// XObject given /Decode [1 0]).
//
// Everything is a pure function of its arguments: equal inputs give equal
// bytes, and different threads may encode at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tmwjbig2 {

// A packed 1-bit image: row y at bits + y * stride, pixel x is bit
// 0x80 >> (x % 8) of byte x / 8, 1 = black. Bits beyond the width are
// ignored (they need not be 0).
struct BitView {
    const std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;
};

// Typical prediction (TPGDON): rows equal to the row above cost one coded
// decision instead of their pixels. automatic codes the image both ways
// when it has such rows and keeps the shorter; without such rows it is off,
// which is then the shorter for certain.
enum class TypicalPrediction { automatic, on, off };

struct EncodeOptions {
    TypicalPrediction typicalPrediction = TypicalPrediction::automatic;
    // Resolution for the page information segment, in dots per inch
    // (stored as pixels per metre); 0 leaves it unknown. Readers of PDF
    // ignore it: the page's size comes from the PDF.
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
};

// Encodes `image` as an embedded JBIG2 stream into `stream` (replacing
// what it held). Returns false with a one-line reason when the image has no
// pixels or no data. Throws std::bad_alloc when memory is short.
bool encodeEmbeddedStream(const BitView& image, const EncodeOptions& options, std::vector<std::uint8_t>& stream,
                          std::string& error);

// The arithmetic-coded data of the generic region alone (what follows the
// region's segment header), with typical prediction on or off: the fast
// form, which keeps the template's context in a register updated from the
// packed rows and codes white stretches as runs, and the reference form,
// which gathers every context pixel by pixel as the decoding procedure
// reads them. Both give the same bytes.
std::vector<std::uint8_t> encodeGenericRegion(const BitView& image, bool typicalPrediction);
std::vector<std::uint8_t> encodeGenericRegionReference(const BitView& image, bool typicalPrediction);

// The number of rows equal to the row above them (row -1 being white):
// the rows typical prediction spares.
std::int64_t countTypicalRows(const BitView& image);

}  // namespace tmwjbig2
