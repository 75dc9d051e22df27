// The least a converting program does, for timing the tool against: decode
// one page, call the library, encode the result, with the codecs the tool
// links (libpng, libtiff) and nothing else (no checks beyond the codecs',
// no statistics, no atomic output, no threads).
//
//   bare_convert IN.pgm|IN.png OUT.pbm|OUT.tif   convert (region mode 0,
//                                               300 dpi), TIFF in Group 4
//   bare_convert --gray-png IN.pgm OUT.png       write the page as 8-bit
//                                               gray PNG (a test input)
//
// PGM input must be binary (P5) with maxval 255; PNG input 8-bit gray.
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tmwgr2mo.h"

namespace {

// Pixels are 8-bit gray, one byte each, rows packed with no padding, so the row stride equals the
// width. The readers and main rely on that.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

// The size test comes first because text.size() - n is unsigned and would wrap for a text shorter
// than the tail. For "a.tif" and ".tif" it compares the 4 characters from position 1. The match is
// case-sensitive.
bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool readPgm(const char* path, Page& page) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    int maxValue = 0;
    // The && chain stops at the first failure, so the fgetc runs only after a full header with
    // maxval 255. It consumes the single whitespace byte that ends the header; without it the
    // pixels would start one byte late.
    const bool ok = std::fscanf(file, "P5 %d %d %d", &page.width, &page.height, &maxValue) == 3 &&
                    maxValue == 255 && std::fgetc(file) != EOF && page.width > 0 && page.height > 0;
    if (ok) {
        page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
        const std::size_t got = std::fread(page.pixels.data(), 1, page.pixels.size(), file);
        std::fclose(file);
        // A file that ends early gives a short count and is reported as a failure, although page
        // already holds its size by then.
        return got == page.pixels.size();
    }
    std::fclose(file);
    return false;
}

bool readPng(const char* path, Page& page) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) return false;
    // Setting the format between the two read calls asks libpng to deliver 8-bit gray.
    // PNG_IMAGE_SIZE below depends on it, so the order matters.
    image.format = PNG_FORMAT_GRAY;
    page.width = static_cast<int>(image.width);
    page.height = static_cast<int>(image.height);
    page.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is the layout Page promises.
    return png_image_finish_read(&image, nullptr, page.pixels.data(), 0, nullptr) != 0;
}

bool writePngGray(const char* path, const Page& page) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(page.width);
    image.height = static_cast<png_uint_32>(page.height);
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path, 0, page.pixels.data(), 0, nullptr) != 0;
}

bool writePbm(const char* path, const ImageInfo& out) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "P4\n%d %d\n", out.width, out.height);
    // P4 rows are padded only to whole bytes, while the raster's rows may be longer. For a width
    // of 10 this gives (10 + 7) / 8 = 2 bytes, and the loop skips to the next row by stride
    // instead.
    const std::size_t rowBytes = (static_cast<std::size_t>(out.width) + 7) / 8;
    bool ok = true;
    for (int y = 0; y < out.height && ok; ++y) {
        ok = std::fwrite(out.data + static_cast<std::size_t>(y) * out.stride, 1, rowBytes, file) ==
             rowBytes;
    }
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered data may reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

bool writeTiffG4(const char* path, const ImageInfo& out) {
    TIFF* tiff = TIFFOpen(path, "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(out.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(out.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // A 1 bit is black and a 0 bit white, the same meaning P4 gives them, so both writers can pass
    // the raster's bits on unchanged.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // The whole page forms one strip. This and the other tags have to be set before the first
    // scanline, which fixes the layout.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(out.height));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(out.xResolution));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(out.yResolution));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    for (int y = 0; y < out.height && ok; ++y) {
        ok = TIFFWriteScanline(tiff, out.data + static_cast<std::size_t>(y) * out.stride,
                               static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--gray-png") == 0) {
        Page page;
        if (!readPgm(argv[2], page) || !writePngGray(argv[3], page)) {
            std::fprintf(stderr, "bare_convert: cannot turn %s into %s\n", argv[2], argv[3]);
            return 1;
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: bare_convert IN.pgm|IN.png OUT.pbm|OUT.tif\n"
                     "       bare_convert --gray-png IN.pgm OUT.png\n");
        return 2;
    }
    const std::string in = argv[1];
    const std::string outPath = argv[2];
    Page page;
    // Only the ending ".png" selects the PNG reader; any other name is read as PGM.
    if (!(endsWith(in, ".png") ? readPng(argv[1], page) : readPgm(argv[1], page))) {
        std::fprintf(stderr, "bare_convert: cannot read %s\n", argv[1]);
        return 1;
    }
    ImageInfo source{};
    source.data = page.pixels.data();
    source.dataSize = static_cast<std::int32_t>(page.pixels.size());
    source.bitsPerPixel = 8;
    source.width = page.width;
    source.height = page.height;
    // The stride is in bytes and equals the width because the readers pack the rows. The source
    // only borrows the pixels, so page has to outlive the conversion.
    source.stride = page.width;
    source.xResolution = 300;
    source.yResolution = 300;
    // Right and bottom are the last column and row, not one past them: a width of 2480 gives 2479.
    source.right = page.width - 1;
    source.bottom = page.height - 1;
    const ConvertOptions options{0, 0};
    ImageInfo result{};
    if (Tmw_gray2mono(&source, &options, &result) != 0) {
        std::fprintf(stderr, "bare_convert: conversion failed\n");
        return 1;
    }
    const bool written =
        endsWith(outPath, ".tif") ? writeTiffG4(argv[2], result) : writePbm(argv[2], result);
    // The writers read the result's raster, so it is released only after them, and before the
    // error return so that a failed write releases it as well.
    Tmw_gray2mono_free(nullptr, nullptr, &result);
    if (!written) {
        std::fprintf(stderr, "bare_convert: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
