// JPEG reading with libjpeg(-turbo). libjpeg reports errors through
// error_exit, which here records the message and longjmps back to the
// setjmp in decodeBody. Warnings about corrupt or missing data (a truncated
// file, a bad Huffman code) are errors too: libjpeg would otherwise hand
// back a page padded with invented gray. decodeBody and the source callbacks
// hold no objects with destructors, so the jump skips no cleanup.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "scan/codecs.h"
#include "scan/exif.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

// Decodes one JPEG into a gray page, optionally keeping its RGB samples too, and takes resolution
// and orientation from the JFIF and EXIF headers. decode installs the hooks and runs decodeBody,
// which reads the header, has preparePage check and allocate, then converts row by row; the EXIF
// turn comes last. libjpeg hands its callbacks only its own manager pointers, which are cast back
// to the records here, so manager must stay their first member. A failure is left either in
// state.error by our own checks or as a code and message by a jump out of libjpeg.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int code = 0;  // libjpeg's message code of the failure
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    errors->code = cinfo->err->msg_code;
    std::longjmp(errors->jump, 1);
}

// The kind of a failure libjpeg reports, from its message code.
ReadFailure libjpegFailure(int code, const ByteSource& source) {
    switch (code) {
        case JERR_OUT_OF_MEMORY: return ReadFailure::outOfMemory;
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW: return ReadFailure::tooLarge;
        case JERR_ARITH_NOTIMPL:
        case JERR_BAD_PRECISION:
        case JERR_CCIR601_NOTIMPL:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_SOF_UNSUPPORTED: return ReadFailure::unsupported;
        // A failed read that yields no bytes raises the same JWRN_JPEG_EOF as a truncated file;
        // only the source can tell the two apart.
        default: return source.failed() ? ReadFailure::cannotOpen : ReadFailure::damaged;
    }
}

// Level -1 is a warning; trace messages (level >= 0) are dropped. Two
// warnings about header oddities leave the pixels intact and are ignored.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
    // The warning macros store code and parameters in cinfo->err before calling this hook, so a
    // warning is formatted and reported just like a fatal error.
    jpegErrorExit(cinfo);
}

struct JpegSource {
    jpeg_source_mgr manager;
    ByteSource* source;
    JOCTET buffer[65536];
};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    std::size_t count = src->source->read(src->buffer, sizeof src->buffer);
    if (count == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);  // jpegEmitMessage turns this into an error
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        count = 2;
    }
    src->manager.next_input_byte = src->buffer;
    src->manager.bytes_in_buffer = count;
    // FALSE would ask libjpeg to suspend and be called again; this source blocks until it has data
    // instead.
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* manager = cinfo->src;
    // With 30 bytes buffered and 100 to skip, the 30 are dropped, the buffer is refilled and 70
    // are skipped in the new one. A skip past the end of the file cannot loop forever, because
    // fillInputBuffer jumps out once no data comes.
    while (count > static_cast<long>(manager->bytes_in_buffer)) {
        count -= static_cast<long>(manager->bytes_in_buffer);
        fillInputBuffer(cinfo);
    }
    manager->next_input_byte += count;
    manager->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr) {}

// Owned by decode, outside the reach of the jump, so the row and the error are destroyed normally
// after a libjpeg failure. The page is borrowed.
struct JpegState {
    JpegErrors errors;
    JpegSource source;
    DecodeOptions options;
    GrayPage* page = nullptr;
    std::vector<std::uint8_t> row;
    int orientation = 1;
    ReadError error;  // set by our own checks
};

void readMetadata(jpeg_decompress_struct& cinfo, JpegState& state) {
    GrayPage& page = *state.page;
    // Unit 1 is dots per inch and 2 dots per centimetre; with unit 0 the densities give only an
    // aspect ratio and are ignored.
    if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
        const double inches = cinfo.density_unit == 1 ? 1.0 : kInchesPerCentimetre;
        page.xDpi = toDotsPerInch(cinfo.X_density, inches);
        page.yDpi = toDotsPerInch(cinfo.Y_density, inches);
    }
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
        // APP1 segments also carry XMP, hence the test for the Exif prefix. The length is tested
        // first so that memcmp stays inside the segment.
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 ||
            std::memcmp(marker->data, "Exif\0\0", 6) != 0) {
            continue;
        }
        const ExifFields exif = parseExif(marker->data + 6, marker->data_length - 6);
        state.orientation = exif.orientation;
        // A JFIF density wins; EXIF only fills in when neither axis has one. Its units are 2 for
        // inches and 3 for centimetres.
        if (page.xDpi == 0 && page.yDpi == 0 && (exif.resolutionUnit == 2 || exif.resolutionUnit == 3)) {
            const double inches = exif.resolutionUnit == 2 ? 1.0 : kInchesPerCentimetre;
            page.xDpi = toDotsPerInch(exif.xResolution, inches);
            page.yDpi = toDotsPerInch(exif.yResolution, inches);
        }
        break;
    }
    completeResolution(page);
}

// Checks between libjpeg calls; returns normally, so its objects are gone
// before any longjmp.
bool preparePage(jpeg_decompress_struct& cinfo, JpegState& state) {
    if (!checkPageSize(cinfo.image_width, cinfo.image_height, state.options, state.error)) return false;
    // The output space must be set after jpeg_read_header, which picks a default, and before
    // jpeg_start_decompress, which acts on it. Later code then meets only one or three samples a
    // pixel.
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_YCbCr:
        case JCS_RGB: cinfo.out_color_space = JCS_RGB; break;
        case JCS_CMYK:
        case JCS_YCCK:
            return fail(state.error, ReadFailure::unsupported,
                        "CMYK JPEG is not supported; convert it to RGB or gray first");
        default:
            return fail(state.error, ReadFailure::unsupported,
                        "unsupported JPEG colour space with " + std::to_string(cinfo.num_components) + " components");
    }
    // Must precede the sum below, which needs the orientation to know whether a turned copy is
    // made.
    readMetadata(cinfo, state);
    // Besides the gray page: a row of samples, libjpeg's buffers of one row
    // of blocks (or, for a progressive file, the coefficients of the whole
    // image, two bytes each) and the turned copy EXIF orientation needs.
    PageNeed need;
    need.width = static_cast<std::int32_t>(cinfo.image_width);
    need.height = static_cast<std::int32_t>(cinfo.image_height);
    const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    std::uint64_t codec = std::uint64_t{cinfo.image_width} * 3 + std::uint64_t{cinfo.image_width} * 16 * 4;
    // A gray progressive image of 1000 x 2000 has 125 x 250 blocks of 64 two-byte coefficients,
    // which adds 4,000,000 bytes.
    if (jpeg_has_multiple_scans(&cinfo)) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            codec += std::uint64_t{component.width_in_blocks} * component.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    const bool turns = state.options.applyOrientation && state.orientation >= 2 && state.orientation <= 8;
    const bool colour = state.options.keepColour && cinfo.out_color_space == JCS_RGB;
    // For 1000 x 2000 pixels in colour and turned, the gray page counts twice (4,000,000) and the
    // RGB page twice (12,000,000), plus codec.
    need.bytes = (pixels + codec + (turns ? pixels : 0)) + (colour ? 3 * pixels * (turns ? 2 : 1) : 0);
    if (!admitPage(need, state.options, state.error)) return false;
    GrayPage& page = *state.page;
    if (!allocatePage(page, need.width, need.height, state.error)) return false;
    try {
        if (colour) {
            page.rgb = PixelBytes(static_cast<std::size_t>(pixels) * 3);
            preferLargePages(page.rgb.data(), page.rgb.size());
        }
        // Three bytes a pixel also covers gray output, which uses only the first third.
        state.row.resize(static_cast<std::size_t>(cinfo.image_width) * 3);
    } catch (const std::bad_alloc&) {
        return fail(state.error, ReadFailure::outOfMemory, "not enough memory to decode the JPEG image");
    }
    return true;
}

bool decodeBody(jpeg_decompress_struct& cinfo, JpegState& state) {
    // Set before the first libjpeg call, since even jpeg_create_decompress can fail through
    // error_exit. After a jump it returns without reading locals, whose values may be
    // indeterminate by then.
    if (setjmp(state.errors.jump) != 0) return false;
    jpeg_create_decompress(&cinfo);
    // libjpeg's own limit for its image-sized buffers.
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<std::uint64_t>(codecMemoryLimit(state.options), static_cast<std::uint64_t>(LONG_MAX)));
    // jpeg_create_decompress clears the struct apart from err, so the source can only be attached
    // after it.
    state.source.manager.init_source = initSource;
    state.source.manager.fill_input_buffer = fillInputBuffer;
    state.source.manager.skip_input_data = skipInputData;
    state.source.manager.resync_to_restart = jpeg_resync_to_restart;
    state.source.manager.term_source = termSource;
    // An empty buffer makes libjpeg call fillInputBuffer for the very first byte.
    state.source.manager.bytes_in_buffer = 0;
    state.source.manager.next_input_byte = nullptr;
    cinfo.src = &state.source.manager;
    // Has to come before jpeg_read_header, which otherwise discards APP1. The limit exceeds the
    // largest segment payload, 65533 bytes, so EXIF data is kept whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (!preparePage(cinfo, state)) return false;
    // For a multi-scan file this call already reads all the scans into the coefficient buffers.
    jpeg_start_decompress(&cinfo);
    SampleLayout layout;
    layout.samplesPerPixel = static_cast<int>(cinfo.output_components);
    layout.colourChannels = layout.samplesPerPixel;
    GrayPage& page = *state.page;
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        // A colour page kept whole is decoded straight into its own rows.
        std::uint8_t* samples =
            page.rgb.empty() ? state.row.data() : page.rgb.data() + static_cast<std::size_t>(y) * page.width * 3;
        JSAMPROW rows[1] = {samples};
        // libjpeg advances output_scanline by the rows it returns, so without this check a call
        // returning none would repeat the loop endlessly.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
            return fail(state.error, ReadFailure::damaged, "JPEG: the decoder returned no row");
        }
        convertRow(samples, page.width, layout, page.pixels.data() + static_cast<std::size_t>(y) * page.width);
    }
    // Reads on to the end marker, so a file cut off after its last row still fails.
    jpeg_finish_decompress(&cinfo);
    return true;
}

class JpegReader final : public SinglePageReader {
public:
    JpegReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options)
        : SinglePageReader(std::move(source), options, InputFormat::jpeg) {}

private:
    bool decode(GrayPage& page, ReadError& error) override {
        auto state = std::make_unique<JpegState>();
        state->options = options();
        state->page = &page;
        state->source.source = &source();
        jpeg_decompress_struct cinfo;
        // With mem null, jpeg_destroy_decompress does nothing, so the call below holds even if
        // creation fails early.
        std::memset(&cinfo, 0, sizeof cinfo);
        // Fills in all the default hooks, so our two must be installed after it.
        cinfo.err = jpeg_std_error(&state->errors.manager);
        state->errors.manager.error_exit = jpegErrorExit;
        state->errors.manager.emit_message = jpegEmitMessage;
        state->errors.message[0] = '\0';
        const bool ok = decodeBody(cinfo, *state);
        jpeg_destroy_decompress(&cinfo);
        // A kind other than none means one of our own checks refused the page; otherwise libjpeg
        // jumped out and its code decides the kind.
        if (!ok && state->error.kind != ReadFailure::none) {
            error = std::move(state->error);
            return false;
        }
        if (!ok)
            return fail(error, libjpegFailure(state->errors.code, source()), "JPEG: " + oneLine(state->errors.message));
        // Runs after jpeg_destroy_decompress, so libjpeg's buffers are already freed when the page
        // is turned.
        if (options().applyOrientation) {
            try {
                applyExifOrientation(page, state->orientation);
            } catch (const std::bad_alloc&) {
                return fail(error, ReadFailure::outOfMemory, "not enough memory to apply the EXIF orientation");
            }
        }
        return true;
    }
};

}  // namespace

// No JPEG data is parsed here: a bad header shows up only in decode, and the error parameter stays
// untouched.
std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                            ReadError&) {
    return std::make_unique<JpegReader>(std::move(source), options);
}

}  // namespace tmwio
