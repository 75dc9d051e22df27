// PNG reading and writing with libpng. libpng reports errors by calling our
// error function, which records the message and longjmps back to the
// setjmp in readBody / writeBody. Those functions and the callbacks libpng
// calls hold no objects with destructors, so the jump skips no cleanup;
// every buffer lives in the state record outside them.
#include <png.h>
#include <csetjmp>

#include <cstring>
#include <new>
#include <vector>

#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

constexpr double kInchesPerMetre = 1.0 / 0.0254;
// No ancillary chunk (text, ICC profile, once decompressed) above 8 MB, and
// at most 1000 of those libpng keeps.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;

struct PngReadState {
    ByteSource* source = nullptr;
    DecodeOptions options;
    GrayPage* page = nullptr;
    PixelBytes row;    // one decoded row, untouched until libpng writes it
    PixelBytes image;  // the whole image, interlaced files only
    std::vector<png_bytep> rowPointers;
    char message[256] = {0};
    std::string error;  // set by our own checks
};

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (state->source->read(data, length) != length) {
        png_error(png, state->source->failed() ? "read error" : "file is truncated");
    }
}

// Allocations and checks between libpng calls; they return normally, so
// their objects are destroyed before any longjmp. The page's need is known
// once the transformations are set: one decoded row, or for an interlaced
// file the whole decoded image, besides the gray page.
// The bytes of one decoded row after the transforms readBody sets: palette
// to RGB, tRNS to an alpha channel, gray below 8 bits to 8 bits. Known from
// the header, before png_read_update_info, which already allocates rows.
std::uint64_t transformedRowBytes(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    std::uint64_t channels = 1;
    switch (colourType) {
        case PNG_COLOR_TYPE_PALETTE:
        case PNG_COLOR_TYPE_RGB: channels = transparency ? 4 : 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        default: channels = transparency ? 2 : 1; break;
    }
    const int depth = png_get_bit_depth(png, info);
    const std::uint64_t bytesPerSample = depth == 16 ? 2 : 1;
    return std::uint64_t{png_get_image_width(png, info)} * channels * bytesPerSample;
}

// Deflate codes at best 258 bytes in two bits (a length and a distance
// code of one bit each), so compressed data is at least 1/1032 of what it
// inflates to.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// The fewest bytes the image data of the header's image inflates to: the
// filter byte and the samples of every row (a lower bound for an
// interlaced image, whose passes hold the same samples).
std::uint64_t leastInflatedBytes(png_structp png, png_infop info, bool interlaced) {
    std::uint64_t channels = 1;
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_RGB: channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
        default: break;
    }
    const std::uint64_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const std::uint64_t bits = channels * static_cast<std::uint64_t>(png_get_bit_depth(png, info));
    if (interlaced) return width * height / 8 * bits;
    return height * (1 + (width * bits + 7) / 8);
}

// Checks the page's whole need against the budget before any row is
// allocated (by libpng in png_read_update_info or here), then sets up the
// gray page.
bool preparePage(png_structp png, png_infop info, bool interlaced, PngReadState& state) {
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!checkPageSize(width, height, state.options, state.error)) return false;
    // libpng clears its row buffers when it sets them up: a header whose
    // rows the file cannot hold, even at deflate's best, is refused before
    // they cost memory.
    const std::uint64_t leastData = leastInflatedBytes(png, info, interlaced) / kMaxDeflateRatio;
    if (state.source->size() < leastData) {
        state.error = "file is truncated: a " + std::to_string(width) + " x " + std::to_string(height) +
                      " PNG needs at least " + std::to_string(leastData) + " bytes of image data, the file holds " +
                      std::to_string(state.source->size());
        return false;
    }
    const std::uint64_t rowBytes = transformedRowBytes(png, info);
    PageNeed need;
    need.width = static_cast<std::int32_t>(width);
    need.height = static_cast<std::int32_t>(height);
    // The gray page, the decoded image or row, and libpng's own current and
    // previous rows.
    need.bytes = std::uint64_t{width} * height + (interlaced ? rowBytes * height : rowBytes) + 2 * (rowBytes + 1);
    if (!admitPage(need, state.options, state.error)) return false;
    GrayPage& page = *state.page;
    if (!allocatePage(page, need.width, need.height, state.error)) return false;
    png_uint_32 xPpu = 0, yPpu = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPpu, &yPpu, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        page.xDpi = toDotsPerInch(xPpu, kInchesPerMetre);
        page.yDpi = toDotsPerInch(yPpu, kInchesPerMetre);
        completeResolution(page);
    }
    return true;
}

bool allocateRows(png_structp png, png_infop info, bool interlaced, PngReadState& state) {
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const std::size_t height = static_cast<std::size_t>(state.page->height);
    try {
        if (interlaced) {
            state.image = PixelBytes(rowBytes * height);
            state.rowPointers.resize(height);
            for (std::size_t y = 0; y < height; ++y) state.rowPointers[y] = state.image.data() + y * rowBytes;
        } else {
            state.row = PixelBytes(rowBytes);
        }
    } catch (const std::bad_alloc&) {
        state.error = "not enough memory to decode the PNG image";
        return false;
    }
    return true;
}

SampleLayout layoutOf(png_structp png, png_infop info) {
    SampleLayout layout;
    const int channels = png_get_channels(png, info);
    layout.bitsPerSample = png_get_bit_depth(png, info);
    layout.samplesPerPixel = channels;
    layout.colourChannels = channels >= 3 ? 3 : 1;
    layout.alphaSample = (channels == 2 || channels == 4) ? channels - 1 : -1;
    layout.bigEndian = true;
    return layout;
}

bool readBody(png_structp png, png_infop info, PngReadState& state) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, &state, pngRead);
    // libpng's own limits: sides as large as the pixel limit allows, and
    // ancillary chunks (compressed text and profiles among them) bounded.
    const std::uint64_t side = state.options.maxPixels < 0x7FFFFFFF ? state.options.maxPixels : 0x7FFFFFFF;
    png_set_user_limits(png, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxAncillaryChunks);
    png_read_info(png, info);

    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    const int passes = png_set_interlace_handling(png);
    if (!preparePage(png, info, passes > 1, state)) return false;
    png_read_update_info(png, info);
    if (!allocateRows(png, info, passes > 1, state)) return false;

    const SampleLayout layout = layoutOf(png, info);
    GrayPage& page = *state.page;
    if (passes > 1) {
        png_read_image(png, state.rowPointers.data());
        for (std::int32_t y = 0; y < page.height; ++y) {
            convertRow(state.rowPointers[static_cast<std::size_t>(y)], page.width, layout,
                       page.pixels.data() + static_cast<std::size_t>(y) * page.width);
        }
    } else {
        for (std::int32_t y = 0; y < page.height; ++y) {
            png_read_row(png, state.row.data(), nullptr);
            convertRow(state.row.data(), page.width, layout,
                       page.pixels.data() + static_cast<std::size_t>(y) * page.width);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

class PngReader final : public SinglePageReader {
public:
    PngReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options)
        : SinglePageReader(std::move(source), options, InputFormat::png) {}

private:
    bool decode(GrayPage& page, std::string& error) override {
        PngReadState state;
        state.source = &source();
        state.options = options();
        state.page = &page;
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
        png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (info == nullptr) {
            png_destroy_read_struct(&png, nullptr, nullptr);
            error = "not enough memory for the PNG decoder";
            return false;
        }
        const bool ok = readBody(png, info, state);
        png_destroy_read_struct(&png, &info, nullptr);
        if (!ok) error = !state.error.empty() ? state.error : "PNG: " + oneLine(state.message);
        return ok;
    }
};

// ---- writing ----

struct PngWriteState {
    std::vector<std::uint8_t>* file = nullptr;
    const MonoPage* page = nullptr;
    std::vector<std::uint8_t> row;
    char message[256] = {0};
};

[[noreturn]] void pngWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        state->file->insert(state->file->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    // Jumps out only once the exception is over.
    if (!grown) png_error(png, "not enough memory for the PNG encoder");
}

void pngFlush(png_structp) {}

// PNG gray 0 is black, the raster's set bit is black: rows are inverted,
// and the padding bits after the last pixel kept 0.
void invertRow(const std::uint8_t* bits, std::int32_t width, std::uint8_t* row) {
    const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(~bits[i]);
    if (width % 8 != 0) row[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
}

bool writeBody(png_structp png, png_infop info, PngWriteState& state) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    const MonoPage& page = *state.page;
    png_set_write_fn(png, &state, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (page.xDpi > 0 && page.yDpi > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(page.xDpi * kInchesPerMetre + 0.5),
                     static_cast<png_uint_32>(page.yDpi * kInchesPerMetre + 0.5), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    for (std::int32_t y = 0; y < page.height; ++y) {
        invertRow(page.bits + static_cast<std::size_t>(y) * page.stride, page.width, state.row.data());
        png_write_row(png, state.row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           std::string&) {
    return std::make_unique<PngReader>(std::move(source), options);
}

bool encodePng(const MonoPage& page, std::vector<std::uint8_t>& file, std::string& error) {
    file.clear();
    PngWriteState state;
    state.file = &file;
    state.page = &page;
    state.row.resize((static_cast<std::size_t>(page.width) + 7) / 8);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngWriteError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "not enough memory for the PNG encoder";
        return false;
    }
    const bool ok = writeBody(png, info, state);
    png_destroy_write_struct(&png, &info);
    if (!ok) error = "PNG: " + oneLine(state.message);
    return ok;
}

}  // namespace tmwio
