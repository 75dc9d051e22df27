/*
 * Builds image files in memory for tests, reads written images back as black-and-white pixels, and
 * runs shell commands with their output captured. Pictures start as Samples, a row-by-row list of
 * channel values, which the encoders for PNM, PAM, GIF, PNG, TIFF and JPEG turn into Bytes;
 * withPngSize and withJpegSize can then patch another size into such bytes. The three readers
 * share one convention, 1 for black, so that results from different formats compare directly.
 * runTool goes through runCaptured, which works in the folder the caller names.
 */
#include "support/fixtures.h"

#include <gif_lib.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

namespace fs = std::filesystem;

// ---- pictures ----

Samples grayPicture(int width, int height) {
    Samples s;
    s.width = width;
    s.height = height;
    s.values.resize(static_cast<std::size_t>(width) * height);
    // A fixed formula gives the same picture on each run, and the x * y term keeps rows from being
    // shifted copies of each other. Pixel (20, 10) is 140 + 130 + 200 = 470, stored as 214.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            s.values[static_cast<std::size_t>(y) * width + x] = (x * 7 + y * 13 + x * y) % 256;
    }
    return s;
}

// Takes the pixels in row order; the caller must supply width * height of them, as the encoders
// index by the stated size.
Samples graySamples(int width, int height, const std::vector<std::uint8_t>& pixels) {
    Samples s;
    s.width = width;
    s.height = height;
    s.values.assign(pixels.begin(), pixels.end());
    return s;
}

// Repeats each gray value over the colour channels and adds alpha as the last channel for 2 or 4
// channels. The scale applies to both: 257 stretches 8-bit values to 16 bits, turning 255 into
// 65535. The source must have one channel, since each of its values becomes a whole pixel.
Samples expand(const Samples& gray, int channels, std::uint16_t alpha, int scale) {
    Samples s;
    s.width = gray.width;
    s.height = gray.height;
    s.channels = channels;
    const int colours = channels >= 3 ? 3 : 1;
    for (const std::uint16_t v : gray.values) {
        for (int c = 0; c < colours; ++c) s.values.push_back(static_cast<std::uint16_t>(v * scale));
        if (channels == 2 || channels == 4) s.values.push_back(static_cast<std::uint16_t>(alpha * scale));
    }
    return s;
}

// Mirrors each value within 0..maxValue, so 10 becomes 245 for a maximum of 255. An alpha channel
// would be mirrored too, and a value above the maximum would wrap around.
Samples inverted(const Samples& samples, std::uint16_t maxValue) {
    Samples s = samples;
    for (auto& v : s.values) v = static_cast<std::uint16_t>(maxValue - v);
    return s;
}

// Keeps the low 8 bits of each value, so it suits samples that do not exceed 255.
std::vector<std::uint8_t> grayBytes(const Samples& gray) {
    return std::vector<std::uint8_t>(gray.values.begin(), gray.values.end());
}

// ---- PNM ----

Bytes pam(const Samples& samples, int maxval, const std::string& tupleType) {
    // The comment line inside the header makes a reader prove that it skips comments, and the
    // TUPLTYPE line is left out when no type is given.
    std::string header = "P7\nWIDTH " + std::to_string(samples.width) + "\nHEIGHT " + std::to_string(samples.height) +
                         "\n# a comment\nDEPTH " + std::to_string(samples.channels) + "\nMAXVAL " +
                         std::to_string(maxval) + "\n" + (tupleType.empty() ? "" : "TUPLTYPE " + tupleType + "\n") +
                         "ENDHDR\n";
    Bytes out(header.begin(), header.end());
    for (const std::uint16_t v : samples.values) {
        // A maxval above 255 means two bytes per sample, high byte first: 0x1234 is written as 12
        // 34.
        if (maxval > 255) out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// ---- GIF ----

namespace {

// giflib's write callback; UserData is the Bytes pointer handed to EGifOpen. Returning the full
// size reports success, as giflib takes another count for a write error.
int appendToBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

// Makes a GIF with one image and a global palette. The giflib calls follow the order of the blocks
// in the file, so the screen must come before the extension, and the extension before the image it
// applies to.
Bytes gif(const Samples& indices, const GifEncoding& encoding) {
    Bytes out;
    int code = 0;
    GifFileType* file = EGifOpen(&out, appendToBytes, &code);
    // Three bytes make one colour. giflib builds colour maps only for power-of-two counts, so a
    // palette needs 2, 4, 8 and so on up to 256 entries.
    const int entries = static_cast<int>(encoding.paletteRgb.size() / 3);
    ColorMapObject* map = GifMakeMapObject(entries, reinterpret_cast<const GifColorType*>(encoding.paletteRgb.data()));
    EGifSetGifVersion(file, true);
    // A screen larger than the picture, together with left and top, leaves part of the canvas
    // uncovered by the image.
    EGifPutScreenDesc(file, encoding.screenWidth > 0 ? encoding.screenWidth : indices.width,
                      encoding.screenHeight > 0 ? encoding.screenHeight : indices.height, 8, 0, map);
    // Index 0 can be the transparent one, so a negative value stands for none.
    if (encoding.transparent >= 0) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, encoding.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EGifPutImageDesc(file, encoding.left, encoding.top, indices.width, indices.height, encoding.interlaced, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(indices.width));
    auto putRow = [&](int y) {
        for (int x = 0; x < indices.width; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(indices.at(x, y));
        EGifPutLine(file, row.data(), indices.width);
    };
    if (encoding.interlaced) {
        // giflib writes rows in the order they arrive, so the interlace order is made here. For 10
        // rows the four passes send 0 8, then 4, then 2 6, then 1 3 5 7 9.
        for (const auto& [start, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}}) {
            for (int y = start; y < indices.height; y += step) putRow(y);
        }
    } else {
        for (int y = 0; y < indices.height; ++y) putRow(y);
    }
    // Closing writes the GIF trailer into `out`, so it must come before the return. giflib keeps
    // its own copy of the colour map, which leaves this one to be freed here.
    EGifCloseFile(file, &code);
    GifFreeMapObject(map);
    return out;
}

// Entry i of the palette is the gray (i, i, i), so a pixel's index equals its gray value.
GifEncoding grayGif() {
    GifEncoding encoding;
    for (int i = 0; i < 256; ++i)
        encoding.paletteRgb.insert(encoding.paletteRgb.end(), 3, static_cast<std::uint8_t>(i));
    return encoding;
}

// `kind` is the digit of the PNM magic number: 1 to 3 are written as decimal text, 4 as packed
// bits, and the rest as binary samples.
Bytes pnm(const Samples& samples, int kind, int maxval) {
    std::ostringstream out;
    out << 'P' << kind << "\n# test picture\n" << samples.width << ' ' << samples.height << '\n';
    // The two bitmap kinds have no maxval line; writing one would be read as pixel data.
    if (kind != 1 && kind != 4) out << maxval << '\n';
    const std::size_t count = samples.values.size();
    if (kind == 1 || kind == 2 || kind == 3) {
        // Lines break after 17 values whatever the picture's width, so a reader must go by
        // whitespace and not by lines.
        for (std::size_t i = 0; i < count; ++i) out << samples.values[i] << ((i + 1) % 17 == 0 ? '\n' : ' ');
    } else if (kind == 4) {
        for (int y = 0; y < samples.height; ++y) {
            // Each row is padded to whole bytes, the leftmost pixel in the high bit. A width of 10
            // takes 2 bytes, and pixel 9 sets 0x40 in the second.
            std::vector<char> row((samples.width + 7) / 8, 0);
            for (int x = 0; x < samples.width; ++x) {
                if (samples.at(x, y) != 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    } else {
        for (const std::uint16_t v : samples.values) {
            if (maxval > 255) out.put(static_cast<char>(v >> 8));
            out.put(static_cast<char>(v & 0xFF));
        }
    }
    const std::string text = out.str();
    return Bytes(text.begin(), text.end());
}

// ---- PNG ----

namespace {

// libpng's write callback, with the Bytes pointer from png_set_write_fn as its target. It has no
// return value, since libpng expects failures through its error handler.
void appendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}
// Does nothing, but has to be passed: given a null flush function, libpng falls back on its own,
// which would treat the Bytes pointer as a FILE.
void noFlush(png_structp) {}

// Packs row y for a PNG, with the channels interleaved. Depths under 8 must be 1, 2 or 4, so that
// a sample never crosses a byte border.
std::vector<std::uint8_t> packRow(const Samples& s, int y, int bits, bool bigEndian) {
    const std::size_t count = static_cast<std::size_t>(s.width) * s.channels;
    // Small depths round up to whole bytes, and the padding bits stay 0: five samples of 2 bits
    // are 10 bits, so 2 bytes.
    std::vector<std::uint8_t> row(bits >= 8 ? count * (bits / 8) : (count * bits + 7) / 8, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t v = s.values[static_cast<std::size_t>(y) * count + i];
        if (bits == 16) {
            row[2 * i] = static_cast<std::uint8_t>(bigEndian ? v >> 8 : v & 0xFF);
            row[2 * i + 1] = static_cast<std::uint8_t>(bigEndian ? v & 0xFF : v >> 8);
        } else if (bits == 8) {
            row[i] = static_cast<std::uint8_t>(v);
        } else {
            // The first sample takes the highest bits. With 2 bits, sample 5 starts at bit 10, so
            // it goes into byte 1 shifted left by 8 - 2 - 2 = 4. A value wider than the depth
            // would spill into its neighbour.
            const std::size_t bit = i * bits;
            row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << (8 - bits - bit % 8)));
        }
    }
    return row;
}

}  // namespace

Bytes png(const Samples& samples, const PngEncoding& encoding) {
    Bytes bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where it becomes an exception; without this
    // target its default handler would abort the test program.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write a fixture");
    }
    png_set_write_fn(png, &bytes, appendToBytes, noFlush);
    png_set_IHDR(png, info, samples.width, samples.height, encoding.bitDepth, encoding.colourType,
                 encoding.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The bound takes whole RGB triples only, so one or two leftover bytes at the end are ignored.
    for (std::size_t i = 0; i + 2 < encoding.paletteRgb.size(); i += 3) {
        palette.push_back(png_color{encoding.paletteRgb[i], encoding.paletteRgb[i + 1], encoding.paletteRgb[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // The alpha list may be shorter than the palette; PNG treats the entries beyond it as opaque.
    if (!encoding.paletteAlpha.empty()) {
        png_set_tRNS(png, info, encoding.paletteAlpha.data(), static_cast<int>(encoding.paletteAlpha.size()), nullptr);
    }
    if (encoding.hasPhys) png_set_pHYs(png, info, encoding.xPpu, encoding.yPpu, encoding.physUnit);
    // Writes the chunks that precede the image data, so the palette, transparency and pHYs have to
    // be set before this call.
    png_write_info(png, info);
    std::vector<std::vector<std::uint8_t>> rows;
    // PNG stores 16-bit samples high byte first, and no byte swap is asked of libpng, hence the
    // big-endian packing.
    for (int y = 0; y < samples.height; ++y) rows.push_back(packRow(samples, y, encoding.bitDepth, true));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // Takes all rows at once because an interlaced image goes over them in several passes. The
    // pointers lead into `rows`, which has to stay unchanged until the call returns.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// ---- TIFF ----

namespace {

// The file that libtiff sees through the callbacks below. The position may lie past the end after
// a seek; the next write then fills the gap with zeros.
struct MemoryFile {
    Bytes bytes;
    std::size_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // A position at or past the end leaves nothing to read, and a request that runs over the end
    // is cut to what remains; the returned count tells libtiff so.
    const std::size_t left = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    // Grows only when the write passes the end, because libtiff also goes back to patch offsets in
    // place. Writing 4 bytes at position 6 of an 8-byte file replaces two and makes it 10 long.
    if (file->position + static_cast<std::size_t>(size) > file->bytes.size()) {
        file->bytes.resize(file->position + static_cast<std::size_t>(size));
    }
    std::memcpy(file->bytes.data() + file->position, buffer, static_cast<std::size_t>(size));
    file->position += static_cast<std::size_t>(size);
    return size;
}
toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    // For SEEK_SET the offset is the target itself. toff_t is unsigned, so a backward move arrives
    // wrapped, and the additions below wrap it back to the intended position.
    std::size_t target = static_cast<std::size_t>(offset);
    if (whence == SEEK_CUR) target = file->position + offset;
    if (whence == SEEK_END) target = file->bytes.size() + offset;
    file->position = target;
    return target;
}
// There is nothing to release: the MemoryFile belongs to tiff(), which still reads its bytes after
// the close.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 says that the file cannot be mapped, so libtiff uses the read callback instead.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

// One plane (or all channels when contig) of rows top..top+rows-1 and
// columns left..left+width-1, packed as TIFF stores them, zero outside.
std::vector<std::uint8_t> packBlock(const Samples& s, const TiffPage& page, int plane, std::uint32_t left,
                                    std::uint32_t top, std::uint32_t width, std::uint32_t rows) {
    const bool separate = page.planar == PLANARCONFIG_SEPARATE;
    const int perPixel = separate ? 1 : s.channels;
    // Rows start on whole bytes: 10 pixels of one 1-bit channel take 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * perPixel * page.bits + 7) / 8;
    std::vector<std::uint8_t> block(rowBytes * rows, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const int y = static_cast<int>(top + r);
        // Tiles may reach past the picture. With tiles of 64 and a height of 100, the second row
        // of tiles holds 36 real rows, and the rest keeps the zeros it was created with.
        if (y >= s.height) break;
        for (std::uint32_t c = 0; c < width; ++c) {
            const int x = static_cast<int>(left + c);
            if (x >= s.width) break;
            for (int k = 0; k < perPixel; ++k) {
                // With separate planes, `plane` picks the channel and each pixel has one sample
                // here; otherwise k runs over the interleaved channels.
                const std::uint16_t v = s.at(x, y, separate ? plane : k);
                const std::size_t index = static_cast<std::size_t>(c) * perPixel + k;
                std::uint8_t* row = block.data() + r * rowBytes;
                if (page.bits == 16) {
                    std::memcpy(row + 2 * index, &v, 2);  // host order, as libtiff expects
                } else if (page.bits == 8) {
                    row[index] = static_cast<std::uint8_t>(v);
                } else if (page.bits < 8) {  // other depths stay zero: only refusals read them
                    // Works as in packRow: with 4 bits, index 3 starts at bit 12 and lands in the
                    // low half of byte 1.
                    const std::size_t bit = index * page.bits;
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (v << (8 - page.bits - bit % 8)));
                }
            }
        }
    }
    return block;
}

}  // namespace

// Writes one TIFF directory per page. The tags that describe the layout go in before the pixel
// data, because libtiff derives the strip and tile sizes from them.
Bytes tiff(const std::vector<TiffPage>& pages) {
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("fixture", "w", &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                               memoryMap, memoryUnmap);
    if (tif == nullptr) throw std::runtime_error("libtiff cannot open a fixture");
    for (const TiffPage& page : pages) {
        const Samples& s = page.samples;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.channels));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
        // These settings belong to the JPEG codec, so they are known only once the compression tag
        // is set. Quality 100 keeps the loss small, and the RGB colour mode lets YCbCr pages take
        // their samples as RGB, with libtiff converting them.
        if (page.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
            if (page.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // 0xFFFF marks a page without the tag; another value gives the meaning of one extra
        // channel, such as alpha.
        if (page.extraSample != 0xFFFF) {
            std::uint16_t type = page.extraSample;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
        }
        if (!page.colormap.empty()) {
            // The colour map holds all reds, then all greens, then all blues, so 768 values give
            // 256 per colour. libtiff reads 2 to the power of the bit depth from each pointer, so
            // n has to match that.
            const std::size_t n = page.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                         page.colormap.data() + 2 * n);
        }
        if (page.hasResolution) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.xResolution);
            // A y resolution of 0 leaves the tag out, which makes a file that states the x
            // resolution alone.
            if (page.yResolution > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.yResolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
        }
        if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Separate planes are written one after another, each as its own set of tiles or strips.
        const int planes = page.planar == PLANARCONFIG_SEPARATE ? s.channels : 1;
        // A tile size of 0 selects strips. TIFF requires tile sides that are multiples of 16.
        if (page.tileSize > 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
            for (int p = 0; p < planes; ++p) {
                for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(s.height); top += page.tileSize) {
                    for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(s.width); left += page.tileSize) {
                        // Tiles are stored at full size even at the right and bottom edges, where
                        // packBlock pads them with zeros.
                        auto block = packBlock(s, page, p, left, top, page.tileSize, page.tileSize);
                        TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(p)),
                                             block.data(), static_cast<tmsize_t>(block.size()));
                    }
                }
            }
        } else {
            // libtiff's default depends on the size of a row, so it is asked for only after the
            // size and sample tags are set.
            const std::uint32_t rowsPerStrip = page.rowsPerStrip > 0 ? page.rowsPerStrip : TIFFDefaultStripSize(tif, 0);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            for (int p = 0; p < planes; ++p) {
                for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(s.height); top += rowsPerStrip) {
                    // The last strip holds only the rows that remain: 100 rows at 32 per strip
                    // give 32, 32, 32 and 4.
                    const std::uint32_t rows = std::min<std::uint32_t>(rowsPerStrip, s.height - top);
                    auto block = packBlock(s, page, p, 0, top, s.width, rows);
                    TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, top, static_cast<std::uint16_t>(p)), block.data(),
                                          static_cast<tmsize_t>(block.size()));
                }
            }
        }
        // Finishes this page; the fields set in the next round go into a new directory.
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what libtiff still holds, so the bytes are taken only afterwards.
    TIFFClose(tif);
    return file.bytes;
}

namespace {

// A little-endian TIFF structure (as in TIFF files and EXIF blocks), its
// header pointing at an IFD right behind it.
struct LittleEndian {
    // The letters II mark little-endian order, 42 is TIFF's fixed number, and 8 is the offset of
    // the first IFD, the next byte appended.
    Bytes bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Appends the low 16 bits, low byte first, and drops the rest: 0x0112 becomes 12 01.
    void u16(std::uint32_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
};

}  // namespace

// Makes a TIFF that states a size but carries no pixels: 8 header bytes, the entry count, 8
// entries of 12 bytes and the closing offset come to 110 bytes, while the strip is said to start
// at 200. Reading the tags works, and reading the strip cannot.
Bytes tiffHeaderOnly(std::uint32_t width, std::uint32_t height) {
    LittleEndian le;
    auto u16 = [&le](std::uint32_t v) { le.u16(v); };
    auto u32 = [&le](std::uint32_t v) { le.u32(v); };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        // An entry's value field is 4 bytes wide. A 16-bit value (type 3) takes the first two, so
        // two zero bytes must follow to keep the entry at 12 bytes.
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    // The count must equal the number of entry calls below, and the tags must stay in ascending
    // order, as TIFF demands.
    u16(8);
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(262, 3, 1);
    entry(273, 4, 200);  // StripOffsets
    entry(277, 3, 1);
    entry(278, 4, height);
    entry(279, 4, width * height);  // StripByteCounts
    // An offset of 0 says that no further IFD follows.
    u32(0);
    return le.bytes;
}

// ---- JPEG ----

namespace {

// `manager` has to stay the first member: libjpeg keeps a pointer to it alone, and the error
// handler casts that pointer back to the whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. libjpeg does not expect this
// function to return, so it jumps to the setjmp in jpeg().
[[noreturn]] void fixtureJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1);
}

}  // namespace

Bytes jpeg(const Samples& samples, const JpegEncoding& encoding) {
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = fixtureJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        throw std::runtime_error("libjpeg failed to write a fixture");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(samples.width);
    cinfo.image_height = static_cast<JDIMENSION>(samples.height);
    cinfo.input_components = samples.channels;
    // CMYK must be asked for and needs samples of 4 channels; otherwise one channel means gray and
    // other counts are taken as RGB.
    cinfo.in_color_space = encoding.cmyk ? JCS_CMYK : (samples.channels == 1 ? JCS_GRAYSCALE : JCS_RGB);
    // The defaults follow from the input colour space, so that is set first. The call also resets
    // the quality, JFIF and density fields, so the encoding's own choices come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, encoding.quality, TRUE);
    if (encoding.progressive) jpeg_simple_progression(&cinfo);
    cinfo.write_JFIF_header = encoding.writeJfif ? TRUE : FALSE;
    cinfo.density_unit = static_cast<UINT8>(encoding.densityUnit);
    cinfo.X_density = static_cast<UINT16>(encoding.xDensity);
    cinfo.Y_density = static_cast<UINT16>(encoding.yDensity);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only between the start of compression and the first row. The JFIF
    // header is already out by then, so the EXIF segment comes after it.
    if (!encoding.exif.empty()) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), encoding.exif.begin(), encoding.exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    std::vector<JSAMPLE> row(static_cast<std::size_t>(samples.width) * samples.channels);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<JSAMPLE>(samples.values[cinfo.next_scanline * row.size() + i]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer and its size are final only after jpeg_finish_compress. libjpeg allocated the
    // memory with malloc and leaves it to the caller, hence the copy and the free.
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Builds the EXIF data without its leading Exif marker, which jpeg() puts in front. An x
// resolution of 0 leaves out all three resolution tags, so the y value and the unit are then
// ignored.
Bytes exifBody(int orientation, std::uint32_t xResolution, std::uint32_t yResolution, int unit) {
    LittleEndian le;
    auto u16 = [&le](std::uint32_t v) { le.u16(v); };
    auto u32 = [&le](std::uint32_t v) { le.u32(v); };
    const bool withResolution = xResolution > 0;
    const std::uint32_t entries = withResolution ? 4 : 1;
    // Header, entry count, entries and closing offset come first. With 4 entries that is 8 + 2 +
    // 48 + 4 = 62, so x is stored at 62 and y at 70.
    const std::uint32_t rationals = 8 + 2 + entries * 12 + 4;  // offset of the rational values
    u16(entries);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(static_cast<std::uint32_t>(orientation));
    u16(0);
    if (withResolution) {
        u16(0x011A);
        u16(5);
        u32(1);
        // A rational takes 8 bytes and does not fit into the entry's value field, so the entry
        // holds its offset instead.
        u32(rationals);
        u16(0x011B);
        u16(5);
        u32(1);
        u32(rationals + 8);
        u16(0x0128);
        u16(3);
        u32(1);
        u16(static_cast<std::uint32_t>(unit));
        u16(0);
    }
    u32(0);
    // The values follow in the order the offsets promise, each as a numerator over 1.
    if (withResolution) {
        u32(xResolution);
        u32(1);
        u32(yResolution);
        u32(1);
    }
    return le.bytes;
}

// Changes only the size a PNG claims; the image data stays as it was and no longer matches the
// header. The bytes must begin with a complete IHDR chunk.
Bytes withPngSize(Bytes bytes, std::uint32_t width, std::uint32_t height) {
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
    auto put32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(16, width);
    put32(20, height);
    // The CRC covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is stored
    // right behind them at 29. With the old CRC, a reader would reject the header before looking
    // at the size.
    const uLong crc = crc32(0, bytes.data() + 12, 17);
    put32(29, static_cast<std::uint32_t>(crc));
    return bytes;
}

// Changes only the size in the frame header, leaving the compressed data alone. It steps from
// segment to segment, starting after the 2-byte start marker, and throws if it finds no frame
// header of the three kinds below.
Bytes withJpegSize(Bytes bytes, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (bytes[i] != 0xFF) break;
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // Behind the marker and the length comes one byte of sample precision, then the
            // height, then the width, high bytes first.
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width);
            return bytes;
        }
        // The length counts its own two bytes but not the marker's, which are added here.
        i += 2 + length;
    }
    throw std::runtime_error("no SOF marker in the JPEG fixture");
}

// ---- files ----

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives empty bytes and no exception; readPbm then returns an empty
// image.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- reading outputs back ----

MonoImage readPbm(const fs::path& path) {
    const Bytes bytes = readFile(path);
    MonoImage image;
    int consumed = 0;
    // The copy gives sscanf a terminated string, and 64 bytes are enough for a plain header.
    const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64));
    // %n records where the height ends and is not counted in the result, so success is 2. A header
    // with a comment line, such as pnm() writes, does not match and gives an empty image.
    if (std::sscanf(head.c_str(), "P4 %d %d%n", &image.width, &image.height, &consumed) != 2) return MonoImage{};
    const std::size_t rowBytes = (static_cast<std::size_t>(image.width) + 7) / 8;
    // Exactly one whitespace byte separates the header from the pixels: for a header of P4 10 2,
    // consumed is 7 and the data starts at 8.
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    // The size must fit exactly, so both a cut-off file and trailing bytes give an empty image.
    if (bytes.size() != start + rowBytes * image.height) return MonoImage{};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // PBM stores black as 1, with the leftmost pixel in the high bit: x = 10 is bit 5 of
            // the second byte.
            image.black.push_back((bytes[start + y * rowBytes + x / 8] >> (7 - x % 8)) & 1);
        }
    }
    return image;
}

// Reads a 1-bit gray PNG back together with its header fields. A file that cannot be opened or
// decoded gives a default PngOutput, so a test sees an empty image and no exception.
PngOutput readPngOutput(const fs::path& path) {
    PngOutput result;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        // A fresh object is returned, so that fields filled before the error do not leak out as a
        // half-read result.
        return PngOutput{};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
    result.colourType = png_get_color_type(png, info);
    result.image.width = static_cast<int>(png_get_image_width(png, info));
    result.image.height = static_cast<int>(png_get_image_height(png, info));
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    // Without a pHYs chunk the call returns 0 and leaves the variables alone, so the result then
    // shows 0, 0 and unit -1.
    result.hasPhys = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    result.xPpu = x;
    result.yPpu = y;
    result.physUnit = unit;
    // No transformations are requested, so rows arrive as stored. The loop below takes 8 pixels
    // from each byte, which holds only for a bit depth of 1.
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    for (int r = 0; r < result.image.height; ++r) {
        png_read_row(png, row.data(), nullptr);
        for (int c = 0; c < result.image.width; ++c) {
            // PNG gray 0 is black.
            result.image.black.push_back(((row[c / 8] >> (7 - c % 8)) & 1) == 0);
        }
    }
    // Reads on to the end of the file, so that damage after the last row is noticed as well.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

std::vector<TiffOutputPage> readTiffOutput(const fs::path& path) {
    std::vector<TiffOutputPage> pages;
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (tif == nullptr) return pages;
    do {
        TiffOutputPage page;
        std::uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
        // The Defaulted calls fill in TIFF's standard value when a tag is absent; with the plain
        // calls, a missing tag leaves the field as TiffOutputPage set it.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &page.fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &page.subfileType);
        page.hasPageNumber = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page.pageNumber, &page.pageTotal) != 0;
        page.image.width = static_cast<int>(width);
        page.image.height = static_cast<int>(height);
        std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return {};
            for (std::uint32_t x = 0; x < width; ++x) {
                const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
                // Under min-is-white a stored 1 is black, otherwise a stored 0 is, so both end up
                // as 1 for black. libtiff hands out rows with the high bit first whatever the
                // file's fill order, so that needs no handling here.
                page.image.black.push_back(
                    static_cast<std::uint8_t>(page.photometric == PHOTOMETRIC_MINISWHITE ? bit : 1 - bit));
            }
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(tif) != 0);
    TIFFClose(tif);
    return pages;
}

// ---- folders and the tool ----

TempDir::TempDir() {
    // mkdtemp replaces the six X in this string with a unique ending and creates the folder, so
    // the string must be writable and is the path afterwards.
    std::string pattern = (fs::temp_directory_path() / "gray2mono-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Passing an error code keeps remove_all from throwing file system errors out of a destructor;
    // a folder that cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    // Subfolders are listed as well as the files in them. The order of the walk is unspecified, so
    // the names are sorted for tests to compare.
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        names.push_back(fs::relative(entry.path(), path_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A newline at the end adds no empty last line, but empty lines in between are kept: a, newline,
// newline, b, newline gives three lines.
std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Splits at runs of whitespace, so repeated or leading spaces give no empty words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

std::vector<std::string> RunResult::errLines() const { return lines(err); }

// Inside single quotes the shell takes all characters literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

namespace {

std::string readText(const fs::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Runs a shell command in `folder` and returns its exit status and both output streams. The
// command is shell text and is not quoted here, so callers quote their own arguments, as runTool
// does.
RunResult runCaptured(const fs::path& folder, const std::string& command) {
    static int runs = 0;
    // The process id and the counter keep test programs that run side by side, and successive
    // calls in one of them, from sharing a folder.
    const fs::path capture =
        fs::temp_directory_path() / ("gray2mono-run-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
    fs::create_directories(capture);
    // The braces make the redirections cover the whole command, not just its last part, and the
    // newline before the closing brace ends a command that has no semicolon. Input comes from
    // /dev/null, so a command that reads it gets end of file and does not wait for a terminal. If
    // cd fails, the command is not run.
    const std::string line = "cd " + shellQuoted(folder.string()) + " && { " + command + "\n} >" +
                             shellQuoted((capture / "out").string()) + " 2>" + shellQuoted((capture / "err").string()) +
                             " </dev/null";
    // Through a script file, so that a command of several lines keeps them.
    std::ofstream(capture / "script.sh") << line;
    // The temporary stream above closes at the end of its statement, so the script is written out
    // before the shell starts.
    const int raw = std::system(("sh " + shellQuoted((capture / "script.sh").string())).c_str());
    RunResult result;
    // Only a normal exit carries a status; if the shell could not be started or was killed,
    // RunResult keeps its initial one.
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.out = readText(capture / "out");
    result.err = readText(capture / "err");
    std::error_code ignored;
    // The outputs are already in memory, so the capture folder can go; failing to remove it does
    // not fail the run.
    fs::remove_all(capture, ignored);
    return result;
}

// Quotes the tool's path and each argument, so that spaces, wildcards and empty arguments reach
// the tool unchanged.
RunResult runTool(const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = shellQuoted(GRAY2MONO_PATH);
    for (const auto& arg : args) command += " " + shellQuoted(arg);
    return runCaptured(folder, command);
}

}  // namespace fixture
