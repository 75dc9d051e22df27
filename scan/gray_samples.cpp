/*
 * Turns rows of decoded samples, 1 to 16 bits deep, into 8-bit gray and does the page work around
 * that. checkPageSize and admitPage judge a page by its numbers alone, so they belong before
 * allocatePage, whose 32-bit sides rely on the limit the first one sets. convertRow then fills
 * gray one row at a time, and applyExifOrientation needs the finished buffer, because it rebuilds
 * the page from it. Nothing is kept between calls: results go into the caller's page, and a
 * refusal goes into the caller's error.
 */
#include "scan/gray_samples.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <limits>
#include <new>
#include <utility>

namespace tmwio {

namespace {

// `index` counts samples from `source`, not bytes or pixels. Samples below 8 bits are packed from
// the high bit down: with 2 bits, index 5 starts at bit 10, which is byte 1 with a shift of 8 - 2
// - 2 = 4. No sample may straddle two bytes, which holds for 1, 2 and 4 bits.
std::uint32_t sampleAt(const std::uint8_t* source, std::int64_t index, const SampleLayout& layout) {
    switch (layout.bitsPerSample) {
        case 16: {
            const std::uint8_t* p = source + 2 * index;
            return layout.bigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
        }
        case 8: return source[index];
        default: {
            const int bits = layout.bitsPerSample;
            const std::int64_t bit = index * bits;
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (source[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// A colour or alpha sample of any depth as 0..255.
std::uint32_t to8(std::uint32_t v, int bits) {
    if (bits == 8) return v;
    if (bits == 16) return scale16To8(v);
    // The division is exact for 1, 2 and 4 bits, since 255 is a multiple of 1, 3 and 15: a 2-bit 2
    // gives 2 * 255 / 3 = 170.
    return v * 255 / ((1u << bits) - 1);
}

}  // namespace

// The compiler vectorises this loop, division included, when it may use
// AVX2; GNU/Linux builds carry an AVX2 clone and a baseline one and pick one
// at load time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
void lumaRow(const std::uint8_t* rgb, std::int32_t count, std::uint8_t* gray) {
    for (std::int32_t x = 0; x < count; ++x) {
        gray[x] = lumaOf(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    }
}

void convertRow(const std::uint8_t* source, std::int32_t count, const SampleLayout& layout, std::uint8_t* gray) {
    const int spp = layout.samplesPerPixel;
    const int bits = layout.bitsPerSample;
    const bool plain8 = bits == 8 && layout.palette == nullptr && layout.alphaSample < 0 && !layout.minIsWhite;
    // The two common layouts directly; the general loop below gives the same.
    if (plain8 && spp == 1) {
        std::memcpy(gray, source, static_cast<std::size_t>(count));
        return;
    }
    if (plain8 && spp == 3 && layout.colourChannels == 3) {
        lumaRow(source, count, gray);
        return;
    }
    for (std::int32_t x = 0; x < count; ++x) {
        const std::int64_t first = static_cast<std::int64_t>(x) * spp;
        std::uint32_t v;
        if (layout.palette != nullptr) {
            v = layout.palette[sampleAt(source, first, layout)];
        } else if (layout.colourChannels == 3) {
            v = lumaOf(to8(sampleAt(source, first, layout), bits), to8(sampleAt(source, first + 1, layout), bits),
                       to8(sampleAt(source, first + 2, layout), bits));
        } else {
            v = to8(sampleAt(source, first, layout), bits);
        }
        // Inverting comes before the alpha step, which takes 255 as white.
        if (layout.minIsWhite) v = 255 - v;
        if (layout.alphaSample >= 0) {
            const std::uint32_t a = to8(sampleAt(source, first + layout.alphaSample, layout), bits);
            if (layout.premultiplied) {
                // Premultiplied colour only lacks the white that shows through, 255 - a. Colour
                // greater than its alpha would pass 255, so the sum is capped: v = 100 with a = 50
                // gives 305, stored as 255, where the cast alone would leave 49.
                const std::uint32_t over = v + 255 - a;
                v = over > 255 ? 255 : over;
            } else {
                v = compositeOnWhite(v, a);
            }
        }
        gray[x] = static_cast<std::uint8_t>(v);
    }
}

// Builds the turned page in new buffers and replaces the old ones at the end. Both are allocated
// before the page changes, so a std::bad_alloc leaves it as it was. With orientation 6, a page 3
// wide and 2 high becomes 2 wide and 3 high, and its new top left pixel reads (0, 1), index 3: the
// old bottom left.
void applyExifOrientation(GrayPage& page, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const std::int64_t w = page.width;
    const std::int64_t h = page.height;
    const bool swap = orientation >= 5;
    const std::int64_t outWidth = swap ? h : w;
    PixelBytes turned(page.pixels.size());
    PixelBytes turnedColour(page.rgb.size());
    const bool colour = !page.rgb.empty();
    // Destination (x, y) reads source (sx, sy) as the tag prescribes.
    for (std::int64_t y = 0; y < (swap ? w : h); ++y) {
        std::uint8_t* row = turned.data() + y * outWidth;
        for (std::int64_t x = 0; x < outWidth; ++x) {
            std::int64_t sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
            }
            row[x] = page.pixels[static_cast<std::size_t>(sy * w + sx)];
            if (colour) {
                std::memcpy(turnedColour.data() + 3 * (y * outWidth + x), page.rgb.data() + 3 * (sy * w + sx), 3);
            }
        }
    }
    page.pixels = std::move(turned);
    page.rgb = std::move(turnedColour);
    if (swap) {
        std::swap(page.width, page.height);
        std::swap(page.xDpi, page.yDpi);
    }
}

std::int32_t toDotsPerInch(double dots, double unitInches) {
    if (!std::isfinite(dots) || unitInches <= 0) return 0;
    const double dpi = std::round(dots / unitInches);
    // Written as a negation so that a NaN, from a NaN unit, fails too. The range has to be checked
    // before the cast, which is undefined for values an int32 cannot hold.
    if (!(dpi >= 1 && dpi <= 1000000)) return 0;
    return static_cast<std::int32_t>(dpi);
}

void completeResolution(GrayPage& page) {
    if (page.xDpi == 0) page.xDpi = page.yDpi;
    if (page.yDpi == 0) page.yDpi = page.xDpi;
}

bool checkPageSize(std::uint64_t width, std::uint64_t height, const DecodeOptions& options, ReadError& error) {
    if (width == 0 || height == 0) {
        return fail(error, ReadFailure::damaged,
                    "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    const std::uint64_t limit = std::numeric_limits<std::int32_t>::max();
    // The sides are tested first, so the product is at most (2^31 - 1)^2 and cannot wrap in 64
    // bits.
    if (width > limit || height > limit || width * height > options.maxPixels) {
        return fail(error, ReadFailure::tooLarge,
                    "page of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels exceeds the limit of " + std::to_string(options.maxPixels) + " pixels (--max-pixels)");
    }
    return true;
}

bool admitPage(const PageNeed& need, const DecodeOptions& options, ReadError& error) {
    if (options.admit) {
        std::string reason;
        // A callback replaces the maxMemory check altogether. fail returns false, so the
        // expression is true just when the callback accepts.
        return options.admit(need, reason) || fail(error, ReadFailure::tooLarge, std::move(reason));
    }
    if (need.bytes > options.maxMemory) {
        return fail(error, ReadFailure::tooLarge,
                    "a page of " + std::to_string(need.width) + " x " + std::to_string(need.height) + " pixels needs " +
                        describeBytes(need.bytes) + " of memory, more than the limit of " +
                        describeBytes(options.maxMemory) + " (--max-memory raises it)");
    }
    return true;
}

namespace {

// A check's reason alone, for the callers that take no kind.
template <typename Check>
bool reasonOnly(std::string& error, Check check) {
    ReadError failure;
    const bool ok = check(failure);
    if (!ok) error = std::move(failure.reason);
    return ok;
}

}  // namespace

bool checkPageSize(std::uint64_t width, std::uint64_t height, const DecodeOptions& options, std::string& error) {
    // The ReadError argument selects the overload that does the check; passing the string on would
    // call this function again.
    return reasonOnly(error, [&](ReadError& failure) { return checkPageSize(width, height, options, failure); });
}

bool admitPage(const PageNeed& need, const DecodeOptions& options, std::string& error) {
    return reasonOnly(error, [&](ReadError& failure) { return admitPage(need, options, failure); });
}

bool allocatePage(GrayPage& page, std::int32_t width, std::int32_t height, std::string& error) {
    return reasonOnly(error, [&](ReadError& failure) { return allocatePage(page, width, height, failure); });
}

std::string describeBytes(std::uint64_t bytes) {
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at TB, so larger values just grow in that unit: the largest 64-bit count prints as
    // 16777216 TB and still fits `text`.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

bool allocatePage(GrayPage& page, std::int32_t width, std::int32_t height, ReadError& error) {
    try {
        page.rgb = PixelBytes();
        // The new buffer is allocated while the old pixels still exist. On failure rgb is already
        // gone, but pixels, width and height keep their old values and still match.
        page.pixels = PixelBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        return fail(
            error, ReadFailure::outOfMemory,
            "not enough memory for a page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    page.width = width;
    page.height = height;
    return true;
}

void preferLargePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    // Rounds the start up and the end down to 2 MiB so that no memory outside the buffer is
    // advised: 6 MiB at address 3 MiB gives 4 to 8 MiB. A buffer without a whole aligned piece
    // gives end <= begin and is left alone.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace tmwio
