// TIFF reading and writing with libtiff. Every handle gets its own error
// and warning handlers (libtiff 4.5's per-handle handlers), so messages of
// concurrent handles never mix; the process-wide handlers are silenced
// once, so that nothing reaches stderr behind the tool's back.
//
// Reading decodes the page strip by strip (or tile by tile) with
// TIFFReadEncodedStrip / TIFFReadEncodedTile, so any compression libtiff
// has a codec for works, and memory stays at one strip or tile besides the
// gray page. Pages are read in one forward pass over the directory chain,
// whose damage (a truncated chain, a loop) fails the file rather than
// shortening it.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

void silenceGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Keeps libtiff's first error of an operation, and whether it warned of a
// loop in the directory chain (which it reports as a warning only).
struct TiffMessages {
    std::string first;
    bool loopWarned = false;
};

int recordError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->first.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        if (module != nullptr && std::strcmp(module, "TIFF") != 0 && module[0] != '\0') {
            line = std::string(module) + ": " + line;
        }
        messages->first = oneLine(line);
    }
    return 1;  // handled: the process-wide handler is not called
}

int recordWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strstr(text, "IFD loop") != nullptr) static_cast<TiffMessages*>(user)->loopWarned = true;
    return 1;
}

TIFFOpenOptions* handleOptions(TiffMessages* messages, std::uint64_t maxSingleAllocation = 0) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    if (maxSingleAllocation > 0) {
        const std::uint64_t limit =
            maxSingleAllocation > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFull : maxSingleAllocation;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, recordError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, recordWarning, messages);
    return options;
}

// ---- client procedures over a ByteSource (reading) ----

tmsize_t sourceRead(thandle_t handle, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(static_cast<ByteSource*>(handle)->read(buffer, static_cast<std::size_t>(size)));
}
tmsize_t noWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t sourceSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(handle);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR) target = source->tell() + offset;
    if (whence == SEEK_END) target = source->size() + offset;
    return source->seek(target) ? target : static_cast<toff_t>(-1);
}
int noClose(thandle_t) { return 0; }
toff_t sourceSize(thandle_t handle) { return static_cast<ByteSource*>(handle)->size(); }
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

const char* photometricName(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_SEPARATED: return "CMYK (separated)";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB: return "CIE L*a*b*";
        case PHOTOMETRIC_LOGL:
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        case PHOTOMETRIC_MASK: return "transparency mask";
        default: return nullptr;
    }
}

// What libjbig allocates for one JBIG strip or tile, known from the
// 20-byte header (BIH) of its data before libtiff hands the data over:
// libjbig allocates the whole image the header claims at once and aborts
// the process when that fails, so a lying header must be refused here.
struct JbigClaim {
    std::uint32_t width = 0, height = 0;  // XD, and YD after any NEWLEN marker
    unsigned planes = 0;
};

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The height a NEWLEN marker segment sets, found by walking the marker
// segments and coded data after the header as libtiff's JBIG codec does
// (jbg_newlen) before decoding; 0 when there is none. Coded data never
// holds a bare 0xFF: it is stuffed as 0xFF 0x00.
std::uint32_t jbigNewLength(const std::uint8_t* data, std::size_t size, std::size_t at) {
    constexpr std::uint8_t kEsc = 0xFF, kStuff = 0x00, kSdnorm = 0x02, kSdrst = 0x03, kAbort = 0x04, kNewlen = 0x05,
                           kAtmove = 0x06, kComment = 0x07;
    while (at + 2 <= size) {
        if (data[at] != kEsc || data[at + 1] == kStuff) {
            // Coded data up to the next marker that is no stuffed 0xFF.
            while (at + 2 <= size && !(data[at] == kEsc && data[at + 1] != kStuff)) at += data[at] == kEsc ? 2 : 1;
            continue;
        }
        switch (data[at + 1]) {
            case kSdnorm:
            case kSdrst: at += 2; break;
            case kNewlen: return at + 6 <= size ? bigEndian32(data + at + 2) : 0;
            case kAtmove: at += 8; break;
            case kComment:
                if (at + 6 > size) return 0;
                at += 6 + static_cast<std::size_t>(bigEndian32(data + at + 2));
                break;
            case kAbort:
            default: return 0;
        }
    }
    return 0;
}

// Reads the claim of JBIG data as stored (`reversed`: bits in LSB-first
// order, which libtiff's codec reverses before decoding).
bool readJbigClaim(std::vector<std::uint8_t>& data, bool reversed, JbigClaim& claim) {
    if (data.size() < 20) return false;
    if (reversed) {
        for (auto& byte : data) {
            std::uint8_t r = 0;
            for (int bit = 0; bit < 8; ++bit) r = static_cast<std::uint8_t>(r | ((byte >> bit) & 1) << (7 - bit));
            byte = r;
        }
    }
    claim.planes = data[2];
    claim.width = bigEndian32(&data[4]);
    claim.height = bigEndian32(&data[8]);
    constexpr std::uint8_t kDpOn = 0x04, kDpPriv = 0x02, kDpLast = 0x01;
    // A private prediction table of 1728 bytes follows the header.
    const bool table = (data[19] & (kDpOn | kDpPriv | kDpLast)) == (kDpOn | kDpPriv);
    const std::uint32_t newLength = jbigNewLength(data.data(), data.size(), table ? 20 + 1728 : 20);
    // libjbig takes the marker's height whatever the header's; the larger
    // of the two bounds what it allocates.
    if (newLength > claim.height) claim.height = newLength;
    return true;
}

// Extra samples (alpha and others) a page may carry besides its colour.
constexpr int kMaxExtraSamples = 4;

// A buffer libtiff fills. It starts zeroed and is cleared again before every
// later block: a decoder that gives up inside a corrupt block without
// reporting it (the fax codecs do) would otherwise leave bytes of an earlier
// block, and a page would not decode to the same pixels twice. The first
// block finds fresh zero pages, so nothing is written before data arrives.
struct BlockBuffer {
    struct Free {
        void operator()(std::uint8_t* block) const { std::free(block); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t size = 0;
    bool used = false;
    bool allocate(std::uint64_t count) {
        size = static_cast<std::size_t>(count);
        bytes.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
        return bytes != nullptr;
    }
    std::uint8_t* fresh() {
        if (used) std::memset(bytes.get(), 0, size);
        used = true;
        return bytes.get();
    }
};

// The strip or tile geometry of a page.
struct BlockLayout {
    bool tiled = false;
    std::uint32_t blockWidth = 0, blockHeight = 0;
    std::uint64_t rowBytes = 0, blockBytes = 0;
};

class TiffReader final : public ImageReader {
public:
    TiffReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options)
        : source_(std::move(source)), options_(options) {}
    ~TiffReader() override {
        if (tif_ != nullptr) TIFFClose(tif_);
    }

    bool open(ReadError& error) {
        silenceGlobalHandlers();
        TIFFOpenOptions* options = handleOptions(&messages_, codecMemoryLimit(options_));
        if (options == nullptr) {
            return fail(error, ReadFailure::outOfMemory, "not enough memory for the TIFF decoder");
        }
        // 'm': never map the file; 'h': read only the header here, the
        // first directory is read with the page.
        tif_ = TIFFClientOpenExt("TIFF", "rmh", source_.get(), sourceRead, noWrite, sourceSeek, noClose, sourceSize,
                                 noMap, noUnmap, options);
        TIFFOpenOptionsFree(options);
        if (tif_ == nullptr) {
            return libtiffFailure(error, "not a readable TIFF file");
        }
        // Walking the chain reads each directory's entry count and next
        // offset; libtiff reports a chain cut short or pointing back into
        // itself, and counts only the directories before the damage.
        const tdir_t count = TIFFNumberOfDirectories(tif_);
        if (!messages_.first.empty() || messages_.loopWarned) {
            return fail(error, ReadFailure::damaged,
                        "page " + std::to_string(static_cast<std::uint64_t>(count) + 1) + ": directory damaged: " +
                            (messages_.first.empty() ? "the chain of directories loops back on itself"
                                                     : "it cannot be read, the file is probably truncated"));
        }
        if (count == 0) {
            return libtiffFailure(error, "the TIFF file holds no image");
        }
        pages_ = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
        return true;
    }

    InputFormat format() const override { return InputFormat::tiff; }
    int pageCount() const override { return pages_; }

    bool readPage(int index, GrayPage& page, ReadError& error) override {
        messages_.first.clear();
        page = GrayPage{};
        if (index < 0 || index >= pages_) {
            return fail(error, ReadFailure::unsupported, "page " + std::to_string(index + 1) + " does not exist");
        }
        if (!moveTo(index)) {
            current_ = -1;
            return fail(error, ReadFailure::damaged, "directory damaged: " + failure("cannot read the TIFF directory"));
        }
        return decodeDirectory(page, error);
    }

private:
    std::string failure(const char* fallback) const {
        return "TIFF: " + (messages_.first.empty() ? std::string(fallback) : messages_.first);
    }

    // The next directory is read from the current one; any other page,
    // the current one again included (its codec state is spent), walks the
    // chain from the start (TIFFSetDirectory).
    bool moveTo(int index) {
        const bool ok = index == current_ + 1 && current_ >= 0
                            ? TIFFReadDirectory(tif_) != 0
                            : TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) != 0;
        if (!ok) return false;
        current_ = index;
        return true;
    }

    bool unsupported(ReadError& error, const std::string& what) const {
        return fail(error, ReadFailure::unsupported, "unsupported TIFF: " + what);
    }

    // A failure libtiff reported (its first message, else `fallback`): the
    // file's read error, else its data.
    bool libtiffFailure(ReadError& error, const char* fallback, const std::string& where = std::string()) const {
        return fail(error, source_->failed() ? ReadFailure::cannotOpen : ReadFailure::damaged,
                    failure(fallback) + where);
    }

    bool decodeDirectory(GrayPage& page, ReadError& error) {
        std::uint32_t width = 0, height = 0;
        if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
            TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) == 0) {
            return libtiffFailure(error, "ImageWidth or ImageLength is missing");
        }
        if (!checkPageSize(width, height, options_, error)) return false;

        SampleLayout layout;
        std::uint8_t palette[256];
        std::vector<int> planesUsed;
        if (!describeSamples(layout, palette, planesUsed, error)) return false;
        BlockLayout blocks;
        if (!describeBlocks(width, height, layout, blocks, error)) return false;
        if (!checkStoredSize(height, blocks, error)) return false;

        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        jbig_ = compression == COMPRESSION_JBIG;
        PageNeed need;
        need.width = static_cast<std::int32_t>(width);
        need.height = static_cast<std::int32_t>(height);
        need.bytes = static_cast<std::uint64_t>(width) * height + planesUsed.size() * blocks.blockBytes +
                     static_cast<std::uint64_t>(blocks.blockWidth) * planesUsed.size() * 2;
        // libjbig's own copy of a block at full and at half resolution.
        if (jbig_) need.bytes += blocks.blockBytes + blocks.blockBytes / 4 + 2;
        if (!admitPage(need, options_, error)) return false;
        if (!allocatePage(page, need.width, need.height, error)) return false;
        readResolution(page);
        return decodeBlocks(page, layout, planesUsed, blocks, error);
    }

    bool describeBlocks(std::uint32_t width, std::uint32_t height, const SampleLayout& layout, BlockLayout& blocks,
                        ReadError& error) {
        blocks.tiled = TIFFIsTiled(tif_) != 0;
        blocks.blockWidth = width;
        blocks.blockHeight = height;
        if (blocks.tiled) {
            TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &blocks.blockWidth);
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &blocks.blockHeight);
            blocks.rowBytes = TIFFTileRowSize64(tif_);
            blocks.blockBytes = TIFFTileSize64(tif_);
        } else {
            std::uint32_t rowsPerStrip = height;
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            blocks.blockHeight = rowsPerStrip == 0 || rowsPerStrip > height ? height : rowsPerStrip;
            blocks.rowBytes = TIFFScanlineSize64(tif_);
            blocks.blockBytes = blocks.rowBytes * blocks.blockHeight;
        }
        if (blocks.blockWidth == 0 || blocks.blockHeight == 0 || blocks.rowBytes == 0) {
            return libtiffFailure(error, "the strip or tile layout is invalid");
        }
        // Bytes of the whole page in its stored form; a tile far larger than
        // that is a malformed header, not a reason to allocate gigabytes.
        const std::uint64_t pageBytes =
            (static_cast<std::uint64_t>(width) * layout.samplesPerPixel * layout.bitsPerSample + 7) / 8 * height;
        if (blocks.blockBytes > 4 * pageBytes + (std::uint64_t{1} << 24)) {
            return fail(error, ReadFailure::damaged,
                        "TIFF: the tile size " + std::to_string(blocks.blockWidth) + " x " +
                            std::to_string(blocks.blockHeight) + " does not fit the page");
        }
        return true;
    }

    // Uncompressed strips and tiles have a size known from the header: a
    // file that ends before one of them ends is refused before anything is
    // allocated for the page.
    bool checkStoredSize(std::uint32_t height, const BlockLayout& blocks, ReadError& error) {
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_NONE) return true;
        const std::uint32_t count = blocks.tiled ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
        const std::uint32_t stripsPerPlane = (height + blocks.blockHeight - 1) / blocks.blockHeight;
        const std::uint64_t fileSize = source_->size();
        for (std::uint32_t block = 0; block < count; ++block) {
            std::uint64_t expected = blocks.blockBytes;
            if (!blocks.tiled) {
                const std::uint32_t row = (block % stripsPerPlane) * blocks.blockHeight;
                expected = blocks.rowBytes * (height - row < blocks.blockHeight ? height - row : blocks.blockHeight);
            }
            const std::uint64_t offset = TIFFGetStrileOffset(tif_, block);
            if (offset > fileSize || expected > fileSize - offset) {
                return fail(error, ReadFailure::damaged,
                            "file is truncated: " + std::string(blocks.tiled ? "tile " : "strip ") +
                                std::to_string(block + 1) + " of " + std::to_string(count) + " needs " +
                                std::to_string(expected) + " bytes from offset " + std::to_string(offset) +
                                ", but the file holds " + std::to_string(fileSize) + " bytes");
            }
        }
        return true;
    }

    // Works out how the samples map to gray; refuses what it cannot map.
    bool describeSamples(SampleLayout& layout, std::uint8_t* palette, std::vector<int>& planesUsed, ReadError& error) {
        std::uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
        std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        if (TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
            return unsupported(error, "PhotometricInterpretation is missing");
        }
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
            return unsupported(error, "signed or floating-point samples");
        }
        if (spp == 0) return unsupported(error, "no samples per pixel");

        int colourChannels = 1;
        switch (photometric) {
            case PHOTOMETRIC_MINISBLACK:
            case PHOTOMETRIC_MINISWHITE:
                if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
                    return unsupported(error, std::to_string(bits) + "-bit gray");
                }
                layout.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
                break;
            case PHOTOMETRIC_PALETTE:
                if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
                    return unsupported(error, std::to_string(bits) + "-bit palette");
                }
                if (!readPalette(bits, palette, error)) return false;
                layout.palette = palette;
                break;
            case PHOTOMETRIC_YCBCR:
                if (compression != COMPRESSION_JPEG) {
                    return unsupported(error, "YCbCr without JPEG compression");
                }
                // The JPEG codec converts to RGB itself.
                TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                colourChannels = 3;
                break;
            case PHOTOMETRIC_RGB: colourChannels = 3; break;
            default: {
                const char* name = photometricName(photometric);
                return unsupported(error, name != nullptr ? std::string(name)
                                                          : "PhotometricInterpretation " + std::to_string(photometric));
            }
        }
        if (colourChannels == 3 && bits != 8 && bits != 16) {
            return unsupported(error, std::to_string(bits) + "-bit RGB");
        }
        if (spp < colourChannels) return unsupported(error, "too few samples per pixel");
        // Beyond alpha and a few extra channels a page is exotic or a broken
        // header; either way its strips would be far larger than its pixels.
        if (spp > colourChannels + kMaxExtraSamples) {
            return unsupported(error, std::to_string(spp) + " samples per pixel");
        }
        if (bits < 8 && spp != 1) return unsupported(error, "sub-byte samples with extra channels");
        if (layout.palette != nullptr && spp != 1) return unsupported(error, "palette with extra samples");
        // The JPEG codec turns YCbCr into RGB only for pixels it holds whole;
        // separate planes would come back as Y, Cb and Cr taken for R, G, B.
        if (photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_SEPARATE) {
            return unsupported(error, "YCbCr in separate planes (PlanarConfiguration 2)");
        }

        layout.bitsPerSample = bits;
        layout.colourChannels = colourChannels;
        layout.bigEndian = false;  // libtiff hands 16-bit samples in host order
        std::uint16_t extraCount = 0;
        std::uint16_t* extraTypes = nullptr;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
        const bool hasAlpha = layout.palette == nullptr && spp > colourChannels && extraCount > 0 &&
                              extraTypes != nullptr &&
                              (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
        const int used = colourChannels + (hasAlpha ? 1 : 0);
        if (hasAlpha) {
            layout.alphaSample = colourChannels;
            layout.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        planar_ = spp == 1 ? PLANARCONFIG_CONTIG : planar;
        planesUsed.clear();
        if (planar_ == PLANARCONFIG_SEPARATE) {
            for (int p = 0; p < used; ++p) planesUsed.push_back(p);
            layout.samplesPerPixel = used;  // decodeBlocks interleaves the planes
        } else {
            planesUsed.push_back(0);
            layout.samplesPerPixel = spp;
        }
        return true;
    }

    // Gray of each palette index. Colormaps are 16-bit; some writers store
    // 8-bit values in them, recognised (as libtiff's own RGBA reader does) by
    // no entry exceeding 255.
    bool readPalette(std::uint16_t bits, std::uint8_t* palette, ReadError& error) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
            return libtiffFailure(error, "palette image without a ColorMap");
        }
        const int entries = 1 << bits;
        bool eightBit = true;
        for (int i = 0; i < entries; ++i) {
            if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
        }
        std::memset(palette, 0, 256);
        for (int i = 0; i < entries; ++i) {
            const auto level = [eightBit](std::uint16_t v) -> std::uint32_t { return eightBit ? v : scale16To8(v); };
            palette[i] = lumaOf(level(red[i]), level(green[i]), level(blue[i]));
        }
        return true;
    }

    void readResolution(GrayPage& page) {
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return;
        const double inches = unit == RESUNIT_INCH ? 1.0 : kInchesPerCentimetre;
        float x = 0, y = 0;
        if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &x) != 0) page.xDpi = toDotsPerInch(x, inches);
        if (TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &y) != 0) page.yDpi = toDotsPerInch(y, inches);
        completeResolution(page);
    }

    bool decodeBlocks(GrayPage& page, const SampleLayout& layout, const std::vector<int>& planes,
                      const BlockLayout& blocks, ReadError& error) {
        const std::uint32_t width = static_cast<std::uint32_t>(page.width);
        const std::uint32_t height = static_cast<std::uint32_t>(page.height);
        const bool tiled = blocks.tiled;
        const std::uint32_t blockWidth = blocks.blockWidth, blockHeight = blocks.blockHeight;
        const std::uint64_t rowBytes = blocks.rowBytes, blockBytes = blocks.blockBytes;

        std::vector<BlockBuffer> buffers(planes.size());
        for (auto& buffer : buffers) {
            if (!buffer.allocate(blockBytes)) {
                return fail(error, ReadFailure::outOfMemory,
                            "not enough memory for a TIFF strip of " + std::to_string(blockBytes) + " bytes");
            }
        }
        const std::size_t sampleBytes = static_cast<std::size_t>(layout.bitsPerSample / 8);
        std::vector<std::uint8_t> interleaved;
        if (planes.size() > 1) interleaved.resize(static_cast<std::size_t>(blockWidth) * planes.size() * sampleBytes);

        for (std::uint32_t top = 0; top < height; top += blockHeight) {
            const std::uint32_t rows = height - top < blockHeight ? height - top : blockHeight;
            for (std::uint32_t left = 0; left < width; left += blockWidth) {
                const std::uint32_t columns = width - left < blockWidth ? width - left : blockWidth;
                for (std::size_t p = 0; p < planes.size(); ++p) {
                    const auto plane = static_cast<std::uint16_t>(planes[p]);
                    const std::uint32_t block =
                        tiled ? TIFFComputeTile(tif_, left, top, 0, plane) : TIFFComputeStrip(tif_, top, plane);
                    const std::uint64_t wanted = tiled ? blockBytes : rowBytes * rows;
                    if (jbig_ && !checkJbigBlock(block, tiled, wanted, top, error)) return false;
                    std::uint8_t* into = buffers[p].fresh();
                    tmsize_t got;
                    if (tiled) {
                        got = TIFFReadEncodedTile(tif_, block, into, static_cast<tmsize_t>(wanted));
                    } else {
                        got = TIFFReadEncodedStrip(tif_, block, into, static_cast<tmsize_t>(wanted));
                    }
                    if (got < 0 || static_cast<std::uint64_t>(got) < rowBytes * rows) {
                        return libtiffFailure(error, tiled ? "a tile cannot be decoded" : "a strip cannot be decoded",
                                              " (row " + std::to_string(top + 1) + ")");
                    }
                }
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* source;
                    if (planes.size() == 1) {
                        source = buffers[0].bytes.get() + r * rowBytes;
                    } else {
                        // One sample of each plane per pixel, in plane order.
                        for (std::uint32_t x = 0; x < columns; ++x) {
                            for (std::size_t p = 0; p < planes.size(); ++p) {
                                std::memcpy(&interleaved[(x * planes.size() + p) * sampleBytes],
                                            buffers[p].bytes.get() + r * rowBytes + x * sampleBytes, sampleBytes);
                            }
                        }
                        source = interleaved.data();
                    }
                    convertRow(source, static_cast<std::int32_t>(columns), layout,
                               page.pixels.data() + static_cast<std::size_t>(top + r) * width + left);
                }
            }
        }
        return true;
    }

    // Refuses a JBIG block whose own header claims more than the block
    // holds (`bytes`, what libtiff is asked to decode), before libtiff
    // hands it to libjbig. libtiff would refuse such a block only after
    // decoding it, and libjbig allocates the claimed image first.
    bool checkJbigBlock(std::uint32_t block, bool tiled, std::uint64_t bytes, std::uint32_t top, ReadError& error) {
        const std::uint64_t fileSize = source_->size();
        std::uint64_t stored = TIFFGetStrileByteCount(tif_, block);
        if (stored > fileSize) stored = fileSize;
        std::vector<std::uint8_t> data;
        try {
            data.resize(static_cast<std::size_t>(stored));
        } catch (const std::bad_alloc&) {
            return fail(error, ReadFailure::outOfMemory,
                        "not enough memory for a JBIG strip of " + std::to_string(stored) + " bytes");
        }
        const tmsize_t got = data.empty() ? 0
                             : tiled ? TIFFReadRawTile(tif_, block, data.data(), static_cast<tmsize_t>(data.size()))
                                     : TIFFReadRawStrip(tif_, block, data.data(), static_cast<tmsize_t>(data.size()));
        data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        std::uint16_t fillOrder = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fillOrder);
        // libtiff's codec reverses the bits when the fill order is the
        // handle's own (MSB2LSB for this handle).
        const bool reversed = (fillOrder == FILLORDER_MSB2LSB) == (TIFFIsMSB2LSB(tif_) != 0);
        JbigClaim claim;
        const std::string where = " (row " + std::to_string(top + 1) + ")";
        if (!readJbigClaim(data, reversed, claim)) {
            return fail(error, ReadFailure::damaged, "TIFF: JBIG: the data ends within its 20-byte header" + where);
        }
        if (claim.planes != 1) {
            return fail(error, ReadFailure::damaged,
                        "TIFF: JBIG: " + std::to_string(claim.planes) + " bit planes in a 1-bit " +
                            (tiled ? "tile" : "strip") + where);
        }
        const std::uint64_t claimed = (std::uint64_t{claim.width} + 7) / 8 * claim.height;
        if (claim.width == 0 || claim.height == 0 || claimed > bytes) {
            return fail(error, ReadFailure::damaged,
                        "TIFF: JBIG: the header claims " + std::to_string(claim.width) + " x " +
                            std::to_string(claim.height) + " pixels, more than the " + std::to_string(bytes) +
                            " bytes of its " + (tiled ? "tile" : "strip") + where);
        }
        return true;
    }

    std::unique_ptr<ByteSource> source_;
    DecodeOptions options_;
    TiffMessages messages_;
    bool jbig_ = false;  // the current page is JBIG-compressed
    TIFF* tif_ = nullptr;
    int pages_ = 0;
    int current_ = -1;  // the directory libtiff holds, -1 before the first
    std::uint16_t planar_ = PLANARCONFIG_CONTIG;
};

// ---- writing ----

std::FILE* fileOf(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t fileRead(thandle_t handle, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), fileOf(handle)));
}
tmsize_t fileWrite(thandle_t handle, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(size), fileOf(handle)));
}
toff_t fileSeek(thandle_t handle, toff_t offset, int whence) {
    if (fseeko(fileOf(handle), static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(fileOf(handle)));
}
toff_t fileSize(thandle_t handle) {
    std::FILE* file = fileOf(handle);
    const off_t here = ftello(file);
    fseeko(file, 0, SEEK_END);
    const off_t end = ftello(file);
    fseeko(file, here, SEEK_SET);
    return static_cast<toff_t>(end);
}

// A growing memory file for the G4 encoder.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

MemoryFile& memoryOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& memory = memoryOf(handle);
    if (size <= 0 || memory.position >= memory.bytes.size()) return 0;
    const std::size_t count =
        std::min(static_cast<std::size_t>(size), static_cast<std::size_t>(memory.bytes.size() - memory.position));
    std::memcpy(buffer, memory.bytes.data() + memory.position, count);
    memory.position += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& memory = memoryOf(handle);
    if (size <= 0) return 0;
    const std::uint64_t end = memory.position + static_cast<std::uint64_t>(size);
    try {
        if (end > memory.bytes.size()) memory.bytes.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(memory.bytes.data() + memory.position, buffer, static_cast<std::size_t>(size));
    memory.position = end;
    return size;
}
toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& memory = memoryOf(handle);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR) target = memory.position + offset;
    if (whence == SEEK_END) target = memory.bytes.size() + offset;
    memory.position = target;
    return target;
}
toff_t memorySize(thandle_t handle) { return memoryOf(handle).bytes.size(); }

// Sets the tags every 1-bit page of the tool shares.
void setBilevelTags(TIFF* tif, std::int32_t width, std::int32_t height, std::uint16_t compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
}

std::uint16_t tiffCompression(TiffCompression compression) {
    switch (compression) {
        case TiffCompression::lzw: return COMPRESSION_LZW;
        case TiffCompression::none: return COMPRESSION_NONE;
        case TiffCompression::g4: break;
    }
    return COMPRESSION_CCITTFAX4;
}

// G4 pages are one strip; LZW and uncompressed pages strips of about 8 KB
// (libtiff's default for the tags set so far).
std::uint32_t rowsPerStrip(TIFF* tif, std::int32_t height, std::uint16_t compression) {
    return compression == COMPRESSION_CCITTFAX4 ? static_cast<std::uint32_t>(height) : TIFFDefaultStripSize(tif, 0);
}

// Hands the rows of `page` to libtiff's encoder of the current directory.
bool writeRows(TIFF* tif, const MonoPage& page) {
    // Some codecs may change the row they are given: hand them a copy.
    std::vector<std::uint8_t> row((static_cast<std::size_t>(page.width) + 7) / 8);
    for (std::int32_t y = 0; y < page.height; ++y) {
        std::memcpy(row.data(), page.bits + static_cast<std::size_t>(y) * page.stride, row.size());
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return false;
    }
    return true;
}

class TiffWriter final : public ImageWriter {
public:
    TiffWriter(std::FILE* file, TiffCompression compression, int pageCount)
        : file_(file), compression_(compression), pageCount_(pageCount) {}
    ~TiffWriter() override {
        if (tif_ != nullptr) TIFFClose(tif_);
    }

    bool encodePage(const MonoPage& page, EncodedPage& encoded, std::string& error) const override {
        return tmwio::encodePage(OutputFormat::tiff, compression_, page, encoded, error);
    }

    bool writeEncoded(const EncodedPage& page, std::string& error) override {
        messages_.first.clear();
        if (tif_ == nullptr && !open(error)) return false;
        if (!writeDirectory(page, error)) return false;
        ++pagesWritten_;
        return true;
    }

    bool finish(std::string& error) override {
        messages_.first.clear();
        if (tif_ == nullptr && !open(error)) return false;
        TIFFClose(tif_);  // flushes; failures reach the handler
        tif_ = nullptr;
        if (!messages_.first.empty() || std::fflush(file_) != 0 || std::ferror(file_) != 0) {
            error = failure("write error");
            return false;
        }
        return true;
    }

private:
    std::string failure(const char* fallback) const {
        return "TIFF: " + (messages_.first.empty() ? std::string(fallback) : messages_.first);
    }

    bool open(std::string& error) {
        silenceGlobalHandlers();
        TIFFOpenOptions* options = handleOptions(&messages_);
        if (options == nullptr) {
            error = "not enough memory for the TIFF encoder";
            return false;
        }
        tif_ = TIFFClientOpenExt("TIFF", "w", file_, fileRead, fileWrite, fileSeek, noClose, fileSize, noMap, noUnmap,
                                 options);
        TIFFOpenOptionsFree(options);
        if (tif_ == nullptr) {
            error = failure("cannot create the TIFF file");
            return false;
        }
        return true;
    }

    // One directory of the page, its strips stored as encodeTiffStrips()
    // made them.
    bool writeDirectory(const EncodedPage& page, std::string& error) {
        const std::uint16_t compression = tiffCompression(compression_);
        setBilevelTags(tif_, page.width, page.height, compression);
        if (page.xDpi > 0 && page.yDpi > 0) {
            TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(page.xDpi));
            TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(page.yDpi));
            TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(tif_, page.height, compression));
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, "gray2mono");
        if (pageCount_ > 1) {
            TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            if (pageCount_ <= 0xFFFF) {
                TIFFSetField(tif_, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(pagesWritten_),
                             static_cast<std::uint16_t>(pageCount_));
            }
        }
        if (TIFFNumberOfStrips(tif_) != page.parts.size()) {
            error = "TIFF: the page was encoded with other strips";
            return false;
        }
        bool written = true;
        for (std::size_t strip = 0; written && strip < page.parts.size(); ++strip) {
            const std::vector<std::uint8_t>& data = page.parts[strip];
            // libtiff takes the buffer as writable but only reads it.
            written = TIFFWriteRawStrip(tif_, static_cast<std::uint32_t>(strip), const_cast<std::uint8_t*>(data.data()),
                                        static_cast<tmsize_t>(data.size())) >= 0;
        }
        if (!written || TIFFWriteDirectory(tif_) == 0) {
            error = failure("cannot write the TIFF page");
            return false;
        }
        return true;
    }

    std::FILE* file_;
    TiffCompression compression_;
    int pageCount_;
    int pagesWritten_ = 0;
    TiffMessages messages_;
    TIFF* tif_ = nullptr;
};

}  // namespace

bool encodeG4(const MonoPage& page, std::vector<std::uint8_t>& data, std::string& error) {
    silenceGlobalHandlers();
    TiffMessages messages;
    TIFFOpenOptions* options = handleOptions(&messages);
    if (options == nullptr) {
        error = "not enough memory for the G4 encoder";
        return false;
    }
    MemoryFile memory;
    TIFF* tif = TIFFClientOpenExt("G4", "w", &memory, memoryRead, memoryWrite, memorySeek, noClose, memorySize, noMap,
                                  noUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) {
        error = "G4 encoder: " + (messages.first.empty() ? std::string("cannot start") : messages.first);
        return false;
    }
    setBilevelTags(tif, page.width, page.height, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height));
    // The strip is complete once the encoder is flushed; the directory is
    // never written.
    bool ok = writeRows(tif, page) && TIFFFlushData(tif) != 0;
    if (ok) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, 0, &failed);
        const std::uint64_t size = failed == 0 ? TIFFGetStrileByteCountWithErr(tif, 0, &failed) : 0;
        ok = failed == 0 && offset <= memory.bytes.size() && size <= memory.bytes.size() - offset;
        if (ok)
            data.assign(memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    TIFFCleanup(tif);
    if (!ok) {
        error = "G4 encoder: " + (messages.first.empty() ? std::string("cannot encode the page") : messages.first);
        return false;
    }
    return true;
}

// G4 pages are encoded apart and stored as the raw strip, so that the PDF
// output holds the very same bytes. LZW and uncompressed strips come from
// libtiff's encoder writing the page into memory with the tags the writer
// sets, each strip's bytes then cut out as the directory records them.
bool encodeTiffStrips(const MonoPage& page, TiffCompression compression, std::vector<std::vector<std::uint8_t>>& strips,
                      std::string& error) {
    strips.clear();
    const std::uint16_t code = tiffCompression(compression);
    if (code == COMPRESSION_CCITTFAX4) {
        strips.resize(1);
        return encodeG4(page, strips[0], error);
    }
    silenceGlobalHandlers();
    TiffMessages messages;
    TIFFOpenOptions* options = handleOptions(&messages);
    if (options == nullptr) {
        error = "not enough memory for the TIFF encoder";
        return false;
    }
    MemoryFile memory;
    TIFF* tif = TIFFClientOpenExt("TIFF", "w", &memory, memoryRead, memoryWrite, memorySeek, noClose, memorySize, noMap,
                                  noUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) {
        error = "TIFF: " + (messages.first.empty() ? std::string("cannot start the encoder") : messages.first);
        return false;
    }
    setBilevelTags(tif, page.width, page.height, code);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(tif, page.height, code));
    bool ok = writeRows(tif, page) && TIFFFlushData(tif) != 0;
    const std::uint32_t count = ok ? TIFFNumberOfStrips(tif) : 0;
    for (std::uint32_t strip = 0; ok && strip < count; ++strip) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strip, &failed);
        const std::uint64_t size = failed == 0 ? TIFFGetStrileByteCountWithErr(tif, strip, &failed) : 0;
        ok = failed == 0 && offset <= memory.bytes.size() && size <= memory.bytes.size() - offset;
        if (ok)
            strips.emplace_back(memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    TIFFCleanup(tif);
    if (!ok) {
        error = "TIFF: " + (messages.first.empty() ? std::string("cannot encode the page") : messages.first);
        return false;
    }
    return true;
}

std::unique_ptr<ImageReader> openTiffReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                            ReadError& error) {
    auto reader = std::make_unique<TiffReader>(std::move(source), options);
    if (!reader->open(error)) return nullptr;
    return reader;
}

std::unique_ptr<ImageWriter> createTiffWriter(std::FILE* file, TiffCompression compression, int pageCount) {
    return std::make_unique<TiffWriter>(file, compression, pageCount);
}

}  // namespace tmwio
