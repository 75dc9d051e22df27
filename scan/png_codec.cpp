// PNG reading and writing with libpng, and a faster reading of the plain
// files most scans are (see "the whole-buffer way" below) with libdeflate.
// libpng reports errors by calling our error function, which records the
// message and longjmps back to the setjmp in readBody / writeBody. Those
// functions and the callbacks libpng calls hold no objects with
// destructors, so the jump skips no cleanup; every buffer lives in the
// state record outside them.
#include <libdeflate.h>
#include <png.h>
#include <csetjmp>

#include <cstring>
#include <new>
#include <vector>

#include "scan/codecs.h"
#include "scan/gray_samples.h"
#include "scan/png_paths.h"

namespace tmwio {

namespace {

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
    ReadError error;  // set by our own checks
    // The page was admitted by the whole-buffer way, whose need covers
    // libpng's; admitted once, it is not admitted again.
    bool admitted = false;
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
        return fail(state.error, ReadFailure::damaged,
                    "file is truncated: a " + std::to_string(width) + " x " + std::to_string(height) +
                        " PNG needs at least " + std::to_string(leastData) + " bytes of image data, the file holds " +
                        std::to_string(state.source->size()));
    }
    const std::uint64_t rowBytes = transformedRowBytes(png, info);
    PageNeed need;
    need.width = static_cast<std::int32_t>(width);
    need.height = static_cast<std::int32_t>(height);
    // The gray page, the decoded image or row, and libpng's own current and
    // previous rows.
    need.bytes = std::uint64_t{width} * height + (interlaced ? rowBytes * height : rowBytes) + 2 * (rowBytes + 1);
    if (!state.admitted && !admitPage(need, state.options, state.error)) return false;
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
        return fail(state.error, ReadFailure::outOfMemory, "not enough memory to decode the PNG image");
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
    // libpng's own limits: sides up to PNG's largest, so that a page beyond
    // the pixel limit is refused by checkPageSize (as too large, in the
    // tool's words) right after the header, before any row is allocated;
    // ancillary chunks (compressed text and profiles among them) bounded.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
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

bool decodeWithLibpng(ByteSource& source, const DecodeOptions& options, bool admitted, GrayPage& page,
                      ReadError& error) {
    PngReadState state;
    state.source = &source;
    state.options = options;
    state.page = &page;
    state.admitted = admitted;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(error, ReadFailure::outOfMemory, "not enough memory for the PNG decoder");
    }
    const bool ok = readBody(png, info, state);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) return true;
    if (state.error.kind != ReadFailure::none) {
        error = std::move(state.error);
        return false;
    }
    // libpng's own errors: the file's read error, else its data.
    return fail(error, state.source->failed() ? ReadFailure::cannotOpen : ReadFailure::damaged,
                "PNG: " + oneLine(state.message));
}

// ---- the whole-buffer way ----
//
// zlib's inflate is most of the time libpng takes on a page scan; libdeflate
// inflates the same data in about 0.6 of it, but only whole buffers. So a
// file in the plain form most scans take, 8-bit gray or RGB, not
// interlaced, with no chunk but IHDR, at most one pHYs before the image
// data, the IDATs and IEND, is read whole: every chunk's CRC checked, its
// image data inflated in one call (libdeflate checks the zlib header and
// the Adler-32), its rows unfiltered in place and converted as libpng's
// rows are. The page then needs its compressed and inflated image data at
// once besides the gray page, and is read so only when that fits
// --max-memory. Whatever this way finds fault with (a CRC, the stream, a
// filter type, a short read), the file is read again by libpng, whose
// refusals stay the reader's: this way only ever reads files libpng reads
// too, with the same pixels.

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool isChunk(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct WholePng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 1;  // 1 gray, 3 RGB
    bool phys = false;
    std::uint32_t xPpu = 0;
    std::uint32_t yPpu = 0;
    std::uint8_t unit = 0;
    std::uint64_t idatOffset = 0;  // the first IDAT's length field
    std::uint64_t idatBytes = 0;   // their data together
    std::size_t idatChunks = 0;
};

// Reads `length` bytes of chunk data and the CRC after them; true when the
// CRC over the type and the data matches.
bool readCheckedChunk(ByteSource& source, const std::uint8_t* type, std::uint32_t length, std::uint8_t* data) {
    std::uint8_t crc[4];
    if (source.read(data, length) != length || source.read(crc, 4) != 4) return false;
    const std::uint32_t expected = libdeflate_crc32(libdeflate_crc32(0, type, 4), data, length);
    return expected == bigEndian32(crc);
}

// Walks the chunk headers (reading IHDR and pHYs, seeking over the image
// data): true when the file has the plain form, with `why` saying what
// else it holds otherwise.
bool walkPlainPng(ByteSource& source, std::uint64_t sideLimit, WholePng& png, std::string& why) {
    std::uint8_t head[8];
    if (!source.seek(0) || source.read(head, 8) != 8 || std::memcmp(head, kPngSignature, 8) != 0) {
        why = "no PNG signature";
        return false;
    }
    bool ended = false, inImageData = false;
    for (int chunk = 0; !ended; ++chunk) {
        const std::uint64_t at = source.tell();
        std::uint8_t header[8];
        if (source.read(header, 8) != 8) {
            why = "no IEND";
            return false;
        }
        const std::uint32_t length = bigEndian32(header);
        const std::uint8_t* type = header + 4;
        if (length > kMaxChunkLength) {
            why = "a chunk longer than 2^31 - 1 bytes";
            return false;
        }
        std::uint8_t data[13];
        if (chunk == 0) {
            if (!isChunk(type, "IHDR") || length != 13 || !readCheckedChunk(source, type, length, data)) {
                why = "a damaged IHDR";
                return false;
            }
            png.width = bigEndian32(data);
            png.height = bigEndian32(data + 4);
            const int depth = data[8], colour = data[9];
            if (depth != 8 || (colour != 0 && colour != 2) || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                why = "not 8-bit gray or RGB without interlacing";
                return false;
            }
            // libpng's own limits on the sides, as readBody sets them.
            if (png.width == 0 || png.height == 0 || png.width > sideLimit || png.height > sideLimit ||
                png.width > kMaxChunkLength || png.height > kMaxChunkLength) {
                why = "sides libpng judges";
                return false;
            }
            png.channels = colour == 2 ? 3 : 1;
        } else if (isChunk(type, "pHYs") && !png.phys && !inImageData && length == 9) {
            if (!readCheckedChunk(source, type, length, data)) {
                why = "a damaged pHYs";
                return false;
            }
            png.phys = true;
            png.xPpu = bigEndian32(data);
            png.yPpu = bigEndian32(data + 4);
            png.unit = data[8];
        } else if (isChunk(type, "IDAT")) {
            if (!inImageData) png.idatOffset = at;
            inImageData = true;
            // libpng refuses an IDAT longer than the image could need; one
            // no longer than the inflated rows passes its bound.
            const std::uint64_t rows = std::uint64_t{png.height} * (std::uint64_t{png.width} * png.channels + 1);
            if (length > rows) {
                why = "an IDAT longer than the image";
                return false;
            }
            png.idatBytes += length;
            ++png.idatChunks;
            if (!source.seek(at + 12 + length)) {
                why = "a short file";
                return false;
            }
        } else if (isChunk(type, "IEND") && inImageData && length == 0) {
            std::uint8_t crc[4];
            if (source.read(crc, 4) != 4 || bigEndian32(crc) != libdeflate_crc32(0, type, 4)) {
                why = "a damaged IEND";
                return false;
            }
            ended = true;
        } else {
            why = std::string("a chunk ") + std::string(reinterpret_cast<const char*>(type), 4) + " there";
            return false;
        }
    }
    return true;
}

// The PNG filters undone in place: `rows` rows of `rowBytes` bytes, each
// after its filter type byte, `bpp` bytes a pixel. The row above the first
// is zeros; Paeth's predictor takes a on ties with b or c, and b on ties
// with c. False for a filter type above 4.
bool unfilterRows(std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t bpp,
                  const std::uint8_t* zeros) {
    const std::uint8_t* above = zeros;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* row = data + y * (rowBytes + 1) + 1;
        switch (row[-1]) {
            case 0: break;
            case 1:
                for (std::size_t x = bpp; x < rowBytes; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - bpp]);
                break;
            case 2:
                for (std::size_t x = 0; x < rowBytes; ++x) row[x] = static_cast<std::uint8_t>(row[x] + above[x]);
                break;
            case 3:
                for (std::size_t x = 0; x < bpp; ++x) row[x] = static_cast<std::uint8_t>(row[x] + (above[x] >> 1));
                for (std::size_t x = bpp; x < rowBytes; ++x) {
                    row[x] = static_cast<std::uint8_t>(row[x] + ((unsigned{row[x - bpp]} + above[x]) >> 1));
                }
                break;
            case 4:
                for (std::size_t x = 0; x < bpp; ++x) row[x] = static_cast<std::uint8_t>(row[x] + above[x]);
                for (std::size_t x = bpp; x < rowBytes; ++x) {
                    const int a = row[x - bpp], b = above[x], c = above[x - bpp];
                    const int pa = b > c ? b - c : c - b;                          // |p - a|, p = a + b - c
                    const int pb = a > c ? a - c : c - a;                          // |p - b|
                    const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;  // |p - c|
                    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    row[x] = static_cast<std::uint8_t>(row[x] + predictor);
                }
                break;
            default: return false;
        }
        above = row;
    }
    return true;
}

enum class WholeOutcome {
    read,      // the page is read
    refused,   // refused by our own checks, as libpng's way would refuse it
    notPlain,  // not the plain form: libpng reads it, nothing admitted
    fault,     // admitted, then found at fault: libpng reads it again
};

WholeOutcome decodeWhole(ByteSource& source, const DecodeOptions& options, GrayPage& page, ReadError& error) {
    WholePng png;
    // libpng's side limit, as readBody sets it.
    if (!walkPlainPng(source, 0x7FFFFFFF, png, error.reason)) return WholeOutcome::notPlain;
    // The same checks, in the same order, as preparePage on libpng's way.
    if (!checkPageSize(png.width, png.height, options, error)) return WholeOutcome::refused;
    const std::uint64_t rowBytes = std::uint64_t{png.width} * static_cast<std::uint64_t>(png.channels);
    const std::uint64_t inflated = (rowBytes + 1) * png.height;
    const std::uint64_t leastData = inflated / kMaxDeflateRatio;
    if (source.size() < leastData) {
        fail(error, ReadFailure::damaged,
             "file is truncated: a " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                 " PNG needs at least " + std::to_string(leastData) + " bytes of image data, the file holds " +
                 std::to_string(source.size()));
        return WholeOutcome::refused;
    }
    PageNeed need;
    need.width = static_cast<std::int32_t>(png.width);
    need.height = static_cast<std::int32_t>(png.height);
    // The gray page, the compressed and the inflated image data, a row of
    // zeros.
    need.bytes = std::uint64_t{png.width} * png.height + png.idatBytes + inflated + rowBytes;
    // Only where the larger need is admitted as surely as libpng's: with
    // room beside it for what the caller adds to a page's need (the
    // conversion's rasters and labels, below one byte a pixel and 8 a row;
    // an input held in memory, at most this file).
    const std::uint64_t besides = std::uint64_t{png.width} * png.height + 8 * std::uint64_t{png.height} + source.size();
    if (need.bytes > options.maxMemory / 2 || need.bytes + besides > options.maxMemory || inflated > SIZE_MAX) {
        error.reason = "needs more memory read whole than --max-memory leaves room for";
        return WholeOutcome::notPlain;
    }
    if (!admitPage(need, options, error)) return WholeOutcome::refused;
    if (!allocatePage(page, need.width, need.height, error)) return WholeOutcome::refused;
    if (png.phys && png.unit == PNG_RESOLUTION_METER) {
        page.xDpi = toDotsPerInch(png.xPpu, kInchesPerMetre);
        page.yDpi = toDotsPerInch(png.yPpu, kInchesPerMetre);
        completeResolution(page);
    }

    // Not cleared: every byte is written before it is read. Through malloc,
    // whose heap keeps memory freed by the page before, rather than fresh
    // zeroed pages the kernel has to fault in.
    std::unique_ptr<std::uint8_t[]> compressed(new (std::nothrow) std::uint8_t[png.idatBytes]);
    std::unique_ptr<std::uint8_t[]> image(new (std::nothrow) std::uint8_t[inflated]);
    std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[rowBytes]());
    if (compressed == nullptr || image == nullptr || zeros == nullptr) {
        fail(error, ReadFailure::outOfMemory, "not enough memory to decode the PNG image");
        return WholeOutcome::refused;
    }
    // The IDATs follow one another from the first one's offset.
    if (!source.seek(png.idatOffset)) {
        error.reason = "cannot seek back to the image data";
        return WholeOutcome::fault;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < png.idatChunks; ++i) {
        std::uint8_t header[8];
        if (source.read(header, 8) != 8 || !isChunk(header + 4, "IDAT")) {
            error.reason = "the image data changed while read";
            return WholeOutcome::fault;
        }
        const std::uint32_t length = bigEndian32(header);
        if (length > png.idatBytes - at || !readCheckedChunk(source, header + 4, length, compressed.get() + at)) {
            error.reason = "an IDAT CRC does not match";
            return WholeOutcome::fault;
        }
        at += length;
    }
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result result = [&] {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        if (inflater == nullptr) return LIBDEFLATE_BAD_DATA;
        const libdeflate_result r = libdeflate_zlib_decompress_ex(inflater, compressed.get(), png.idatBytes,
                                                                  image.get(), inflated, &consumed, &produced);
        libdeflate_free_decompressor(inflater);
        return r;
    }();
    // Data beyond the stream, or a stream of another length, are libpng's to
    // judge.
    if (result != LIBDEFLATE_SUCCESS || consumed != png.idatBytes || produced != inflated) {
        error.reason = "the image data does not inflate to the image exactly";
        return WholeOutcome::fault;
    }
    const std::size_t bpp = static_cast<std::size_t>(png.channels);
    if (!unfilterRows(image.get(), png.height, static_cast<std::size_t>(rowBytes), bpp, zeros.get())) {
        error.reason = "a filter type above 4";
        return WholeOutcome::fault;
    }
    SampleLayout layout;
    layout.bitsPerSample = 8;
    layout.samplesPerPixel = png.channels;
    layout.colourChannels = png.channels;
    for (std::int32_t y = 0; y < page.height; ++y) {
        convertRow(image.get() + static_cast<std::size_t>(y) * (rowBytes + 1) + 1, page.width, layout,
                   page.pixels.data() + static_cast<std::size_t>(y) * page.width);
    }
    return WholeOutcome::read;
}

class PngReader final : public SinglePageReader {
public:
    PngReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options, PngPath path)
        : SinglePageReader(std::move(source), options, InputFormat::png), path_(path) {}

private:
    bool decode(GrayPage& page, ReadError& error) override {
        bool admitted = false;
        if (path_ != PngPath::libpngOnly) {
            ReadError why;
            switch (decodeWhole(source(), options(), page, why)) {
                case WholeOutcome::read: return true;
                case WholeOutcome::refused: error = std::move(why); return false;
                case WholeOutcome::fault: admitted = true; break;
                case WholeOutcome::notPlain: break;
            }
            if (path_ == PngPath::wholeBufferOnly) {
                return fail(error, ReadFailure::unsupported, "not read whole: " + why.reason);
            }
            page = GrayPage{};
            if (!source().seek(0)) return fail(error, ReadFailure::cannotOpen, "read error");
        }
        return decodeWithLibpng(source(), options(), admitted, page, error);
    }

    PngPath path_;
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
                                           ReadError&) {
    return std::make_unique<PngReader>(std::move(source), options, PngPath::automatic);
}

std::unique_ptr<ImageReader> openPngReaderOn(PngPath path, std::unique_ptr<ByteSource> source,
                                             const DecodeOptions& options) {
    return std::make_unique<PngReader>(std::move(source), options, path);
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
