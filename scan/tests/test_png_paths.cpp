// The PNG reader's two ways held against each other: the whole-buffer way
// (libdeflate) reads every plain file with libpng's pixels, and whatever it
// finds fault with, or does not take, libpng reads with its own outcome.
// The files are written here chunk by chunk, so that every filter type,
// split image data and each kind of damage can be set exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scan/byte_source.h"
#include "scan/png_paths.h"
#include "support/fixtures.h"

namespace {

using fixture::Bytes;

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Paeth's predictor, written out step by step as the PNG format defines it.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

struct PlainPng {
    std::uint32_t width = 0, height = 0;
    int channels = 1;           // 1 gray, 3 RGB
    Bytes samples;              // rows of width * channels bytes
    std::vector<int> filters;   // filter type of each row, repeated
    std::size_t idatSplit = 0;  // bytes of image data a chunk, 0: one chunk
    bool phys = true;           // pHYs 11811 per metre (300 dpi)
    Bytes extraAfterStream;     // appended to the zlib stream
    Bytes extraBeforeIdat;      // whole chunks between pHYs and IDAT
};

Bytes filteredRows(const PlainPng& p) {
    const std::size_t rowBytes = std::size_t{p.width} * p.channels, bpp = static_cast<std::size_t>(p.channels);
    Bytes out;
    for (std::size_t y = 0; y < p.height; ++y) {
        const int type = p.filters[y % p.filters.size()];
        out.push_back(static_cast<std::uint8_t>(type));
        const std::uint8_t* row = p.samples.data() + y * rowBytes;
        const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= bpp ? row[x - bpp] : 0, b = above ? above[x] : 0;
            const int c = above && x >= bpp ? above[x - bpp] : 0;
            const int predictor = type == 1   ? a
                                  : type == 2 ? b
                                  : type == 3 ? (a + b) / 2
                                  : type == 4 ? paeth(a, b, c)
                                              : 0;
            out.push_back(static_cast<std::uint8_t>(row[x] - predictor));
        }
    }
    return out;
}

Bytes write(const PlainPng& p) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, p.width);
    put32(header, p.height);
    header.insert(header.end(), {8, static_cast<std::uint8_t>(p.channels == 3 ? 2 : 0), 0, 0, 0});
    chunk(out, "IHDR", header);
    if (p.phys) {
        Bytes phys;
        put32(phys, 11811);
        put32(phys, 11811);
        phys.push_back(1);
        chunk(out, "pHYs", phys);
    }
    out.insert(out.end(), p.extraBeforeIdat.begin(), p.extraBeforeIdat.end());
    const Bytes raw = filteredRows(p);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    stream.resize(size);
    stream.insert(stream.end(), p.extraAfterStream.begin(), p.extraAfterStream.end());
    const std::size_t split = p.idatSplit > 0 ? p.idatSplit : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += split) {
        chunk(out, "IDAT",
              Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + split))));
    }
    chunk(out, "IEND", {});
    return out;
}

// Samples with flat runs, ramps and noise, so that every predictor meets
// ties and wraps.
Bytes picture(std::uint32_t width, std::uint32_t height, int channels) {
    Bytes samples(std::size_t{width} * height * channels);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1103515245u + 12345u;
        const std::size_t x = i / channels % width, y = i / channels / width;
        samples[i] = static_cast<std::uint8_t>((x / 5) % 3 == 0   ? 255
                                               : (x / 5) % 3 == 1 ? (x * 7 + y * 3)
                                                                  : (state >> 16));
    }
    return samples;
}

struct Read {
    bool ok = false;
    std::string error;
    tmwio::GrayPage page;
    int admissions = 0;
};

Read read(const Bytes& file, tmwio::PngPath path, tmwio::DecodeOptions options = {}) {
    Read result;
    if (!options.admit) {
        options.admit = [&result, limit = options.maxMemory](const tmwio::PageNeed& need, std::string& error) {
            ++result.admissions;
            if (need.bytes <= limit) return true;
            error = "over the limit";
            return false;
        };
    }
    auto reader = tmwio::openPngReaderOn(path, tmwio::openMemorySource(file.data(), file.size()), options);
    result.ok = reader->readPage(0, result.page, result.error);
    return result;
}

bool samePixels(const tmwio::GrayPage& a, const tmwio::GrayPage& b) {
    return a.width == b.width && a.height == b.height && a.xDpi == b.xDpi && a.yDpi == b.yDpi &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

PlainPng plain(std::uint32_t width, std::uint32_t height, int channels, std::vector<int> filters) {
    PlainPng p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.samples = picture(width, height, channels);
    p.filters = std::move(filters);
    return p;
}

TEST(PngPaths, PlainFilesReadWholeWithLibpngsPixels) {
    struct Case {
        const char* name;
        PlainPng png;
    };
    std::vector<Case> cases = {
        {"gray, every filter", plain(333, 41, 1, {0, 1, 2, 3, 4})},
        {"RGB, every filter", plain(97, 29, 3, {4, 3, 2, 1, 0})},
        {"gray, one column", plain(1, 17, 1, {1, 3, 4, 2})},
        {"RGB, one row", plain(50, 1, 3, {4})},
        {"gray, Paeth only", plain(64, 64, 1, {4})},
    };
    PlainPng split = plain(200, 60, 3, {0, 1, 2, 3, 4});
    split.idatSplit = 97;  // IDATs end inside rows and inside the zlib header
    cases.push_back({"RGB, image data in 97-byte chunks", split});
    PlainPng noPhys = plain(30, 20, 1, {2});
    noPhys.phys = false;
    cases.push_back({"gray without pHYs", noPhys});
    for (const Case& c : cases) {
        const Bytes file = write(c.png);
        const Read whole = read(file, tmwio::PngPath::wholeBufferOnly);
        const Read libpng = read(file, tmwio::PngPath::libpngOnly);
        ASSERT_TRUE(whole.ok) << c.name << ": " << whole.error;
        ASSERT_TRUE(libpng.ok) << c.name << ": " << libpng.error;
        EXPECT_TRUE(samePixels(whole.page, libpng.page)) << c.name;
        EXPECT_EQ(whole.page.xDpi, c.png.phys ? 300 : 0) << c.name;
        EXPECT_EQ(whole.admissions, 1) << c.name;
        if (c.png.channels == 1) {
            EXPECT_EQ(std::memcmp(whole.page.pixels.data(), c.png.samples.data(), c.png.samples.size()), 0) << c.name;
        }
    }
}

// Each damage as the whole-buffer way meets it: it declines or finds fault,
// and the reader's outcome is libpng's, the page admitted once.
TEST(PngPaths, WhatTheWholeWayDoesNotTakeIsLibpngs) {
    const PlainPng base = plain(120, 40, 1, {0, 1, 2, 3, 4});
    const Bytes good = write(base);
    const std::size_t idat = 8 + 25 + 21;                // signature, IHDR, pHYs: the IDAT's length field
    const std::size_t streamEnd = good.size() - 12 - 4;  // the IDAT's CRC
    auto flip = [](Bytes file, std::size_t at) {
        file[at] ^= 0x10;
        return file;
    };
    // Rewrites the CRC of the chunk at `at` after a change to its data.
    auto fixCrc = [](Bytes file, std::size_t at) {
        const std::uint32_t length =
            std::uint32_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, file.data() + at + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return file;
    };
    PlainPng extra = base;
    extra.extraAfterStream = {1, 2, 3, 4};
    PlainPng text = base;
    chunk(text.extraBeforeIdat, "tEXt", {'a', 0, 'b'});
    PlainPng badFilter = base;
    badFilter.filters = {0, 0, 5};
    Bytes noEnd(good.begin(), good.end() - 12);
    Bytes cutStream = good;
    cutStream.erase(cutStream.begin() + static_cast<std::ptrdiff_t>(streamEnd - 20),
                    cutStream.begin() + static_cast<std::ptrdiff_t>(streamEnd));
    const std::uint32_t shorter = static_cast<std::uint32_t>(streamEnd - idat - 8 - 20);
    for (int i = 0; i < 4; ++i) cutStream[idat + i] = static_cast<std::uint8_t>(shorter >> (24 - 8 * i));
    cutStream = fixCrc(cutStream, idat);

    struct Case {
        const char* name;
        Bytes file;
        bool faultAfterAdmission;  // the whole way admitted the page, then found fault
    };
    const std::vector<Case> cases = {
        {"IHDR CRC", flip(good, 8 + 8 + 13 + 1), false},
        {"pHYs CRC", flip(good, 8 + 25 + 8 + 9 + 1), false},
        {"IDAT CRC", flip(good, streamEnd + 1), true},
        {"Adler-32", fixCrc(flip(good, streamEnd - 1), idat), true},
        {"deflate data", fixCrc(flip(good, idat + 8 + 40), idat), true},
        {"stream cut short", cutStream, true},
        {"data after the stream", write(extra), true},
        {"filter type 5", write(badFilter), true},
        {"no IEND", noEnd, false},
        {"a tEXt chunk", write(text), false},
    };
    for (const Case& c : cases) {
        const Read whole = read(c.file, tmwio::PngPath::wholeBufferOnly);
        EXPECT_FALSE(whole.ok) << c.name;
        EXPECT_EQ(whole.error.rfind("not read whole: ", 0), 0u) << c.name << ": " << whole.error;
        const Read automatic = read(c.file, tmwio::PngPath::automatic);
        const Read libpng = read(c.file, tmwio::PngPath::libpngOnly);
        EXPECT_EQ(automatic.ok, libpng.ok) << c.name;
        EXPECT_EQ(automatic.error, libpng.error) << c.name;
        if (automatic.ok) {
            EXPECT_TRUE(samePixels(automatic.page, libpng.page)) << c.name;
        }
        EXPECT_EQ(automatic.admissions, c.faultAfterAdmission ? 1 : libpng.admissions) << c.name;
    }
    // Still checked by libpng: CRCs of critical chunks and the Adler-32.
    EXPECT_FALSE(read(cases[2].file, tmwio::PngPath::libpngOnly).ok);
    EXPECT_FALSE(read(cases[3].file, tmwio::PngPath::libpngOnly).ok);
}

// A page whose whole need leaves too little room under --max-memory is
// read by libpng with its smaller need, as before.
TEST(PngPaths, TightMemoryLeavesThePageToLibpng) {
    const Bytes file = write(plain(300, 200, 3, {1, 4}));
    tmwio::DecodeOptions options;
    const Read roomy = read(file, tmwio::PngPath::wholeBufferOnly, options);
    ASSERT_TRUE(roomy.ok) << roomy.error;
    options.maxMemory = 300 * 200 * 3;  // below the whole need, above libpng's
    const Read whole = read(file, tmwio::PngPath::wholeBufferOnly, options);
    EXPECT_FALSE(whole.ok);
    const Read automatic = read(file, tmwio::PngPath::automatic, options);
    ASSERT_TRUE(automatic.ok) << automatic.error;
    EXPECT_TRUE(samePixels(automatic.page, roomy.page));
    EXPECT_EQ(automatic.admissions, 1);
}

// Every PNG the project holds (the readers' fuzz seeds and regressions,
// the sample page) reads alike both ways: the same outcome, message and
// pixels, whichever way the reader takes.
TEST(PngPaths, TheProjectsPngsReadAlikeEitherWay) {
    // (path, whether a byte of fuzzing options comes before the file)
    std::vector<std::pair<std::filesystem::path, bool>> files = {
        {std::filesystem::path(TMW_EXAMPLES_DIR) / "sample-300dpi.png", false}};
    for (const char* folder : {"corpus/readers", "regressions/readers"}) {
        const std::filesystem::path path = std::filesystem::path(TMW_FUZZ_DIR) / folder;
        if (!std::filesystem::is_directory(path)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(path)) files.emplace_back(entry.path(), true);
    }
    int pngs = 0, whole = 0;
    for (const auto& [path, optionsFirst] : files) {
        Bytes file = fixture::readFile(path);
        if (optionsFirst && !file.empty()) file.erase(file.begin());
        if (file.size() < 8 || std::memcmp(file.data(), "\x89PNG", 4) != 0) continue;
        ++pngs;
        const Read automatic = read(file, tmwio::PngPath::automatic);
        const Read libpng = read(file, tmwio::PngPath::libpngOnly);
        EXPECT_EQ(automatic.ok, libpng.ok) << path;
        EXPECT_EQ(automatic.error, libpng.error) << path;
        if (automatic.ok && libpng.ok) {
            EXPECT_TRUE(samePixels(automatic.page, libpng.page)) << path;
        }
        if (read(file, tmwio::PngPath::wholeBufferOnly).ok) ++whole;
    }
    EXPECT_GE(pngs, 9);
    EXPECT_GE(whole, 1);  // the sample page is plain
}

}  // namespace
