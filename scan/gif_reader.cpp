// GIF reading with giflib's line interface, so that memory stays at the
// gray page and one row. The first image of the file is the page, its own
// rectangle: the logical screen around it is left out (a few bytes could
// otherwise declare a screen of a gigapixel around a one-pixel image).
// Transparent pixels are white, as alpha is composited onto white
// elsewhere. Later images (animation frames) are ignored.
#include <gif_lib.h>

#include <vector>

#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

int readFromSource(GifFileType* gif, GifByteType* buffer, int size) {
    if (size <= 0) return 0;
    return static_cast<int>(static_cast<ByteSource*>(gif->UserData)->read(buffer, static_cast<std::size_t>(size)));
}

// A failure giflib reports by its code; `where` is added to the reason.
bool gifFailure(ReadError& error, int code, const ByteSource& source, const std::string& where = std::string()) {
    const char* text = GifErrorString(code);
    const ReadFailure kind = code == D_GIF_ERR_NOT_ENOUGH_MEM ? ReadFailure::outOfMemory
                             : source.failed()                ? ReadFailure::cannotOpen
                                                              : ReadFailure::damaged;
    return fail(error, kind, "GIF: " + oneLine(text != nullptr ? text : "cannot decode the image") + where);
}

struct GifHandle {
    GifFileType* gif = nullptr;
    ~GifHandle() {
        if (gif != nullptr) DGifCloseFile(gif, nullptr);
    }
};

class GifReader final : public SinglePageReader {
public:
    GifReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options)
        : SinglePageReader(std::move(source), options, InputFormat::gif) {}

private:
    bool decode(GrayPage& page, ReadError& error) override {
        int code = 0;
        GifHandle handle;
        handle.gif = DGifOpen(&source(), readFromSource, &code);
        if (handle.gif == nullptr) {
            return gifFailure(error, code, source());
        }
        GifFileType* gif = handle.gif;
        int transparent = NO_TRANSPARENT_COLOR;
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
                return gifFailure(error, gif->Error, source());
            }
            if (record == TERMINATE_RECORD_TYPE) {
                return fail(error, ReadFailure::damaged, "the GIF file holds no image");
            }
            if (record == EXTENSION_RECORD_TYPE) {
                if (!readExtension(gif, transparent, error)) return false;
                continue;
            }
            if (record == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif) == GIF_ERROR) {
                    return gifFailure(error, gif->Error, source());
                }
                return decodeImage(gif, transparent, page, error);
            }
        }
    }

    // Keeps the transparent index of a graphic control extension and skips
    // every other extension.
    bool readExtension(GifFileType* gif, int& transparent, ReadError& error) {
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) {
            return gifFailure(error, gif->Error, source());
        }
        if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                return gifFailure(error, gif->Error, source());
            }
        }
        return true;
    }

    bool decodeImage(GifFileType* gif, int transparent, GrayPage& page, ReadError& error) {
        const GifImageDesc& image = gif->Image;
        const std::uint64_t width = image.Width > 0 ? static_cast<std::uint64_t>(image.Width) : 0;
        const std::uint64_t height = image.Height > 0 ? static_cast<std::uint64_t>(image.Height) : 0;
        if (!checkPageSize(width, height, options(), error)) return false;
        const ColorMapObject* colours = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
        if (colours == nullptr || colours->Colors == nullptr) {
            return fail(error, ReadFailure::damaged, "GIF: the image has no colour table");
        }
        // Indices beyond the table read as black, so that every file decodes
        // to the same page.
        std::uint8_t gray[256] = {0};
        for (int i = 0; i < colours->ColorCount && i < 256; ++i) {
            const GifColorType& c = colours->Colors[i];
            gray[i] = lumaOf(c.Red, c.Green, c.Blue);
        }
        if (transparent >= 0 && transparent < 256) gray[transparent] = 255;

        PageNeed need;
        need.width = static_cast<std::int32_t>(width);
        need.height = static_cast<std::int32_t>(height);
        need.bytes = width * height + static_cast<std::uint64_t>(image.Width);
        if (!admitPage(need, options(), error)) return false;
        if (!allocatePage(page, need.width, need.height, error)) return false;
        std::vector<GifPixelType> row;
        try {
            row.resize(static_cast<std::size_t>(image.Width));
        } catch (const std::bad_alloc&) {
            return fail(error, ReadFailure::outOfMemory, "not enough memory to decode the GIF image");
        }

        // Interlaced images store every 8th row from 0, every 8th from 4,
        // every 4th from 2, then every 2nd from 1.
        static const int starts[] = {0, 4, 2, 1};
        static const int steps[] = {8, 8, 4, 2};
        const int passes = image.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = image.Interlace ? starts[pass] : 0;
            const int step = image.Interlace ? steps[pass] : 1;
            for (int y = start; y < image.Height; y += step) {
                if (DGifGetLine(gif, row.data(), image.Width) == GIF_ERROR) {
                    return gifFailure(error, gif->Error, source(), " (row " + std::to_string(y + 1) + ")");
                }
                std::uint8_t* out = page.pixels.data() + static_cast<std::size_t>(y) * width;
                for (int x = 0; x < image.Width; ++x) out[x] = gray[row[static_cast<std::size_t>(x)]];
            }
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<ImageReader> openGifReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           ReadError&) {
    return std::make_unique<GifReader>(std::move(source), options);
}

}  // namespace tmwio
