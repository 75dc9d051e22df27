// PNG decoding with libpng + zlib (what the tool's reader uses) against
// libspng and against libdeflate, on the same files in one run.
//
//   png_decoders REPEATS FILE.png...
//
// Each way decodes the whole file from memory with its checks on: chunk
// CRCs and the zlib stream's Adler-32. libpng and libspng hand out one row
// at a time, as the tool's reader takes them. libdeflate only inflates a
// whole buffer, so its way is a minimal PNG reading of this program's own
// (8-bit gray or RGB, not interlaced): the IDAT data gathered, inflated
// whole into the image's filtered rows, and the rows unfiltered in place.
// It shows the floor a libdeflate reader could reach, and holds the whole
// inflated image where the others hold two rows. Also printed: the inflate
// alone, zlib's against libdeflate's, on the same IDAT data.
#include <libdeflate.h>
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

bool readFile(const char* path, Bytes& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return true;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Keeps the decoders' output alive for the optimiser.
volatile unsigned sink = 0;

struct MemoryReader {
    const Bytes* bytes = nullptr;
    std::size_t at = 0;
};

void readFromMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->bytes->size()) png_error(png, "file is truncated");
    std::memcpy(data, reader->bytes->data() + reader->at, length);
    reader->at += length;
}

bool decodeWithLibpng(const Bytes& file, Bytes& row) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        sink = sink + row[y % row.size()];
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool decodeWithLibspng(const Bytes& file, Bytes& row) {
    spng_ctx* context = spng_ctx_new(0);
    bool ok = spng_set_png_buffer(context, file.data(), file.size()) == 0;
    spng_ihdr header{};
    std::size_t imageBytes = 0;
    ok = ok && spng_get_ihdr(context, &header) == 0 &&
         spng_decoded_image_size(context, SPNG_FMT_PNG, &imageBytes) == 0 &&
         spng_decode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) == 0;
    if (ok) {
        row.resize(imageBytes / header.height);
        int status = 0;
        while ((status = spng_decode_row(context, row.data(), row.size())) == 0)
            sink = sink + row[0];
        ok = status == SPNG_EOI;
    }
    spng_ctx_free(context);
    return ok;
}

// The PNG filters undone in place on rows of `rowBytes` bytes, each after
// its filter type byte; `bpp` bytes a pixel. The first row's previous row
// is zeros; Paeth's ties go to a, then b.
bool unfilterRows(unsigned char* data, std::size_t rows, std::size_t rowBytes, std::size_t bpp,
                  Bytes& zeros) {
    zeros.assign(rowBytes, 0);
    const unsigned char* previous = zeros.data();
    for (std::size_t y = 0; y < rows; ++y) {
        unsigned char* row = data + y * (rowBytes + 1) + 1;
        switch (row[-1]) {
            case 0: break;
            case 1:
                for (std::size_t x = bpp; x < rowBytes; ++x)
                    row[x] = static_cast<unsigned char>(row[x] + row[x - bpp]);
                break;
            case 2:
                for (std::size_t x = 0; x < rowBytes; ++x)
                    row[x] = static_cast<unsigned char>(row[x] + previous[x]);
                break;
            case 3:
                for (std::size_t x = 0; x < rowBytes; ++x) {
                    const unsigned left = x >= bpp ? row[x - bpp] : 0;
                    row[x] = static_cast<unsigned char>(row[x] + ((left + previous[x]) >> 1));
                }
                break;
            case 4:
                for (std::size_t x = 0; x < rowBytes; ++x) {
                    const int a = x >= bpp ? row[x - bpp] : 0, b = previous[x],
                              c = x >= bpp ? previous[x - bpp] : 0;
                    const int pa = std::abs(b - c), pb = std::abs(a - c),
                              pc = std::abs(a + b - 2 * c);
                    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    row[x] = static_cast<unsigned char>(row[x] + predictor);
                }
                break;
            default: return false;
        }
        previous = row;
        sink = sink + row[0];
    }
    return true;
}

struct DeflateBuffers {
    libdeflate_decompressor* decompressor = nullptr;
    Bytes compressed, image, zeros;
};

// The IDAT data of `file` in `compressed`, every chunk's CRC checked;
// false for what this minimal reading does not take.
bool gatherImageData(const Bytes& file, Bytes& compressed, std::uint32_t& width,
                     std::uint32_t& height, std::size_t& channels) {
    compressed.clear();
    std::size_t at = 8;
    bool ended = false;
    while (!ended && at + 12 <= file.size()) {
        const std::uint32_t length = bigEndian32(&file[at]);
        if (length > file.size() - at - 12) return false;
        const unsigned char* type = &file[at + 4];
        if (libdeflate_crc32(0, type, length + 4) != bigEndian32(&file[at + 8 + length]))
            return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            width = bigEndian32(type + 4);
            height = bigEndian32(type + 8);
            if (type[12] != 8 || (type[13] != 0 && type[13] != 2) || type[16] != 0) return false;
            channels = type[13] == 2 ? 3 : 1;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), type + 4, type + 4 + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        at += 12 + std::size_t{length};
    }
    return ended;
}

bool decodeWithLibdeflate(const Bytes& file, DeflateBuffers& buffers) {
    std::uint32_t width = 0, height = 0;
    std::size_t channels = 1;
    if (!gatherImageData(file, buffers.compressed, width, height, channels)) return false;
    const std::size_t rowBytes = std::size_t{width} * channels;
    buffers.image.resize((rowBytes + 1) * height);
    std::size_t consumed = 0, produced = 0;
    // libdeflate checks the zlib header and the Adler-32 of the data.
    if (libdeflate_zlib_decompress_ex(buffers.decompressor, buffers.compressed.data(),
                                      buffers.compressed.size(), buffers.image.data(),
                                      buffers.image.size(), &consumed,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        produced != buffers.image.size()) {
        return false;
    }
    return unfilterRows(buffers.image.data(), height, rowBytes, channels, buffers.zeros);
}

// The same IDAT data inflated by zlib and by libdeflate: milliseconds each.
bool inflateAlone(const Bytes& file, DeflateBuffers& buffers, int repeats, double& zlibMs,
                  double& deflateMs) {
    std::uint32_t width = 0, height = 0;
    std::size_t channels = 1;
    if (!gatherImageData(file, buffers.compressed, width, height, channels)) return false;
    buffers.image.resize((std::size_t{width} * channels + 1) * height);
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        uLongf size = buffers.image.size();
        if (uncompress(buffers.image.data(), &size, buffers.compressed.data(),
                       buffers.compressed.size()) != Z_OK)
            return false;
    }
    const auto middle = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        std::size_t produced = 0;
        if (libdeflate_zlib_decompress(buffers.decompressor, buffers.compressed.data(),
                                       buffers.compressed.size(), buffers.image.data(),
                                       buffers.image.size(), &produced) != LIBDEFLATE_SUCCESS)
            return false;
    }
    const auto end = std::chrono::steady_clock::now();
    zlibMs = std::chrono::duration<double, std::milli>(middle - start).count() / repeats;
    deflateMs = std::chrono::duration<double, std::milli>(end - middle).count() / repeats;
    return true;
}

// Milliseconds a decode, after one decode that warms the buffers; -1 when
// the way cannot read the file.
double timeDecodes(int repeats, const std::function<bool()>& decode) {
    if (!decode()) return -1;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) decode();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           repeats;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 2 ? std::atoi(argv[1]) : 0;
    if (repeats < 1) {
        std::fprintf(stderr, "usage: png_decoders REPEATS FILE.png...\n");
        return 2;
    }
    DeflateBuffers buffers;
    buffers.decompressor = libdeflate_alloc_decompressor();
    Bytes row;
    std::printf("%-32s %9s %9s %7s %11s %7s %14s\n", "file", "libpng", "libspng", "ratio",
                "libdeflate", "ratio", "inflate ratio");
    for (int a = 2; a < argc; ++a) {
        Bytes file;
        if (!readFile(argv[a], file)) {
            std::fprintf(stderr, "png_decoders: cannot read %s\n", argv[a]);
            return 1;
        }
        const double libpngMs = timeDecodes(repeats, [&] { return decodeWithLibpng(file, row); });
        const double spngMs = timeDecodes(repeats, [&] { return decodeWithLibspng(file, row); });
        const double deflateMs =
            timeDecodes(repeats, [&] { return decodeWithLibdeflate(file, buffers); });
        double zlibInflateMs = 0, deflateInflateMs = 0;
        const bool inflated = inflateAlone(file, buffers, repeats, zlibInflateMs, deflateInflateMs);
        const std::string name =
            std::strrchr(argv[a], '/') != nullptr ? std::strrchr(argv[a], '/') + 1 : argv[a];
        std::printf("%-32s %6.1f ms %6.1f ms %6.2fx", name.c_str(), libpngMs, spngMs,
                    libpngMs / spngMs);
        if (deflateMs > 0) {
            std::printf(" %8.1f ms %6.2fx", deflateMs, libpngMs / deflateMs);
        } else {
            std::printf(" %11s %7s", "not read", "");
        }
        if (inflated)
            std::printf("  %5.1f / %5.1f ms %5.2fx", zlibInflateMs, deflateInflateMs,
                        zlibInflateMs / deflateInflateMs);
        std::printf("\n");
    }
    libdeflate_free_decompressor(buffers.decompressor);
    return 0;
}
