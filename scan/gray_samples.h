// Conversion of decoded samples to 8-bit gray, shared by every reader so
// that one picture gives the same gray page whatever format holds it.
// Integer arithmetic only; each rule is documented in image_io.h.
#pragma once

#include <cstdint>

#include "scan/image_io.h"

namespace tmwio {

// BT.601 luma with integer rounding; exact for R = G = B.
inline std::uint8_t lumaOf(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// lumaOf over `count` pixels of interleaved 8-bit R, G, B: the same integer
// rule, in the widest vectors the processor has (chosen once, when the
// program is loaded, where the toolchain supports it).
void lumaRow(const std::uint8_t* rgb, std::int32_t count, std::uint8_t* gray);

// 16-bit sample to 8 bits, rounded; v * 257 maps back to v.
inline std::uint8_t scale16To8(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 32767) / 65535); }

// A sample of 0..maxval to 0..255, rounded (maxval 255 and 65535 agree with
// the identity and scale16To8).
inline std::uint8_t scaleMaxval(std::uint32_t v, std::uint32_t maxval) {
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + maxval / 2) / maxval);
}

// Gray `v` with straight alpha `a` over white: a = 255 keeps v, a = 0 gives 255.
inline std::uint8_t compositeOnWhite(std::uint32_t v, std::uint32_t a) {
    return static_cast<std::uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
}

// How the samples of one decoded row are laid out.
struct SampleLayout {
    int bitsPerSample = 8;                  // 1, 2, 4 (one sample per pixel only), 8 or 16
    int samplesPerPixel = 1;                // distance between pixels, in samples
    int colourChannels = 1;                 // 1 (gray or palette index) or 3 (RGB)
    int alphaSample = -1;                   // index of the alpha sample, -1 without
    bool premultiplied = false;             // alpha already multiplied into the colour
    bool minIsWhite = false;                // gray 0 is white: invert
    bool bigEndian = true;                  // byte order of 16-bit samples
    const std::uint8_t* palette = nullptr;  // gray of each index, for palette images
};

// Converts `count` pixels starting at `source` (the first pixel of a row or
// of a tile row, so sub-byte samples start at bit 7 of the first byte).
void convertRow(const std::uint8_t* source, std::int32_t count, const SampleLayout& layout, std::uint8_t* gray);

// Applies EXIF orientation 2..8 to `page` (1 and unknown values leave it
// unchanged); 5..8 swap width and height and the two resolutions.
void applyExifOrientation(GrayPage& page, int orientation);

// The units files state resolutions in, as the unitInches of toDotsPerInch.
inline constexpr double kInchesPerMetre = 1.0 / 0.0254;
inline constexpr double kInchesPerCentimetre = 1.0 / 2.54;

// Rounds a resolution in dots per `unitInches` inches to dots per inch,
// halves away from zero;
// 0 when the value is not finite or lies outside 1..1000000 dpi.
std::int32_t toDotsPerInch(double dots, double unitInches);

// Fills an unstated resolution from the stated one.
void completeResolution(GrayPage& page);

// Refuses a page larger than the limit (before any pixel is allocated) or
// one whose sides exceed what a page can hold: too large; a page without
// pixels: damaged.
bool checkPageSize(std::uint64_t width, std::uint64_t height, const DecodeOptions& options, ReadError& error);
bool checkPageSize(std::uint64_t width, std::uint64_t height, const DecodeOptions& options, std::string& error);

// Hands a page's need to options.admit, or checks it against
// options.maxMemory when there is none; false with the reason (too large).
bool admitPage(const PageNeed& need, const DecodeOptions& options, ReadError& error);
bool admitPage(const PageNeed& need, const DecodeOptions& options, std::string& error);

// The allocation limit handed to a codec: the page limit, with room for
// the codec's own state, which the page's need leaves out.
inline std::uint64_t codecMemoryLimit(const DecodeOptions& options) {
    const std::uint64_t slack = std::uint64_t{16} << 20;
    return options.maxMemory > ~std::uint64_t{0} - slack ? ~std::uint64_t{0} : options.maxMemory + slack;
}

// "1.5 GB", "300 MB", "12 KB", "100 bytes": sizes in messages (powers of 1024).
std::string describeBytes(std::uint64_t bytes);

// Allocates width * height gray pixels, zero and not yet written; false with
// a message when memory is short. Every reader writes each pixel or fails.
bool allocatePage(GrayPage& page, std::int32_t width, std::int32_t height, ReadError& error);
bool allocatePage(GrayPage& page, std::int32_t width, std::int32_t height, std::string& error);

// Asks the system to back the whole 2 MiB pieces of a large, untouched
// buffer with large pages where it can (Linux: madvise MADV_HUGEPAGE), so
// that filling it costs a few page faults instead of thousands; elsewhere,
// or when refused, nothing changes. The contents stay as they are.
void preferLargePages(void* data, std::size_t size);

}  // namespace tmwio
