/*
 * Reads the test corpus and builds small inputs for tests. loadCorpusCases reads two tab-separated
 * tables and joins them by case id; a page name becomes a path in corpusPagePath, which readPgm
 * can load. sha256Hex computes a digest without an outside library, and describeGray and
 * rasterFromRows turn raw pixels or text rows into the structures the library works on. When a
 * file cannot be opened, the readers record a test failure and return an empty result, so the
 * calling test goes on running.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tmwtest {

GrayPage readPgm(const std::string& path) {
    GrayPage page;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return page;
    }
    std::string magic;
    // Zero fails the check below, so a header that breaks off before this field is rejected.
    int maxval = 0;
    in >> magic;
    // Skips white space and any number of '#' comment lines before a header field.
    auto skip = [&in]() {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
    };
    skip();
    in >> page.width;
    skip();
    in >> page.height;
    skip();
    in >> maxval;
    // Exactly one byte separates the header from the pixels. Skipping white space here would also
    // swallow leading pixels with values such as 10 or 32.
    in.get();
    if (magic != "P5" || maxval != 255 || page.width <= 0 || page.height <= 0) {
        ADD_FAILURE() << "not an 8-bit binary PGM: " << path;
        // Drops any size already read, so the caller does not see dimensions without pixels.
        page = GrayPage{};
        return page;
    }
    page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
    in.read(reinterpret_cast<char*>(page.pixels.data()),
            static_cast<std::streamsize>(page.pixels.size()));
    // A short file still yields a page of full size; the pixels that were not read stay zero.
    if (!in) ADD_FAILURE() << "truncated PGM: " << path;
    return page;
}

namespace {
const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, because n = 0 would shift by 32, which is undefined. The calls
// below use 2 to 25.
std::uint32_t rotr(std::uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// Folds one 64-byte block into state in place. The result depends on the state left by the blocks
// before it, so blocks must be passed in order.
void compress(std::uint32_t state[8], const std::uint8_t block[64]) {
    std::uint32_t w[64];
    // Words are put together from bytes, highest first, so the byte order of the machine does not
    // matter: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
               (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
    }
    // Each new word needs those 2, 7, 15 and 16 places back, so the schedule has to be filled
    // upwards.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                                 ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
        const std::uint32_t t2 =
            (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten, and e must use d before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working values are added to the old state, not stored over it; this links the blocks.
    // The sums wrap at 32 bits, as the algorithm requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}
}  // namespace

std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::size_t offset = 0;
    for (; offset + 64 <= size; offset += 64) compress(state, data + offset);
    std::uint8_t tail[128] = {};
    const std::size_t rest = size - offset;
    // With nothing left over the copy is skipped, so a null data pointer with size 0 does not
    // reach memcpy.
    if (rest != 0) std::memcpy(tail, data + offset, rest);
    tail[rest] = 0x80;
    // The marker byte and the 8-byte length must fit behind the remaining bytes. With 55 left, 55
    // + 1 + 8 = 64 fills one block; with 56 a second block is needed.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // Stores the length in bits in the last eight bytes, lowest byte last: 3 bytes of input give
    // 24 in tail[63] and zeros before it.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress(state, tail);
    if (tailSize == 128) compress(state, tail + 64);
    char hex[65];
    // Each call writes eight digits and a terminator, which the next call overwrites; the last
    // terminator lands in hex[64].
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", state[i]);
    return std::string(hex, 64);
}

namespace {
std::vector<std::vector<std::string>> readTsv(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    std::string line;
    // Blank lines and '#' lines are skipped. An empty field between two tabs is kept, but one
    // after a final tab is not: "a", tab, "b", tab gives two fields.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}
}  // namespace

std::vector<CorpusCase> loadCorpusCases() {
    const std::string dir = std::string(TMW_TEST_DATA_DIR) + "/corpus/";
    std::vector<CorpusCase> cases;
    for (const auto& f : readTsv(dir + "cases.tsv")) {
        // Rows with fewer than seven fields are dropped without a report.
        if (f.size() < 7) continue;
        CorpusCase c;
        c.id = f[0];
        c.page = f[1];
        c.xResolution = std::stoi(f[2]);
        c.yResolution = std::stoi(f[3]);
        // Parsed as 64 bits and then narrowed, so a value written as unsigned, such as 4294967295,
        // arrives as -1 where stoi would throw.
        c.density = static_cast<std::int32_t>(std::stoll(f[4]));
        c.regionMode = static_cast<std::int32_t>(std::stoll(f[5]));
        c.fullPage = f[6] == "full";
        if (!c.fullPage) {
            std::sscanf(f[6].c_str(), "%d,%d,%d,%d", &c.rect[0], &c.rect[1], &c.rect[2],
                        &c.rect[3]);
        }
        cases.push_back(c);
    }
    const auto expected = readTsv(dir + "expected.tsv");
    // A case without a matching row keeps its default expectations; if several rows match, the
    // later ones overwrite the earlier.
    for (auto& c : cases) {
        for (const auto& f : expected) {
            if (f.empty() || f[0] != c.id) continue;
            c.rc = std::stoi(f[1]);
            // The output columns are read just for cases that are expected to succeed.
            if (c.rc == 0 && f.size() >= 8) {
                c.width = std::stoi(f[2]);
                c.height = std::stoi(f[3]);
                c.stride = std::stoi(f[4]);
                c.dataSize = std::stoi(f[5]);
                c.sha256 = f[6];
                c.statsJson = f[7];
            }
        }
    }
    return cases;
}

std::string corpusPagePath(const std::string& page) {
    return std::string(TMW_CORPUS_PAGES_DIR) + "/" + page;
}

// A text search, not a JSON parser: it takes the first place where the quoted key is followed by a
// colon and one space, at any nesting depth. The fallback covers a missing key only; a value that
// is not a number gives 0.
std::int64_t jsonInt(const std::string& json, const std::string& key, std::int64_t fallback) {
    const std::string needle = "\"" + key + "\": ";
    const std::size_t at = json.find(needle);
    if (at == std::string::npos) return fallback;
    return std::strtoll(json.c_str() + at + needle.size(), nullptr, 10);
}

ImageInfo describeGray(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                       std::int32_t stride, std::int32_t xResolution) {
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    // The descriptor borrows the pixels, so they must outlive it. The const_cast is there because
    // the field is not const.
    info.data = const_cast<std::uint8_t*>(pixels);
    info.bitsPerPixel = 8;
    info.width = width;
    info.height = height;
    info.stride = stride;
    info.dataSize = stride * height;
    info.xResolution = xResolution;
    info.yResolution = xResolution;
    // The rectangle is inclusive; left and top stay 0 from the memset.
    info.right = width - 1;
    info.bottom = height - 1;
    return info;
}

BitRaster rasterFromRows(const std::vector<std::string>& rows) {
    BitRaster r;
    r.height = static_cast<std::int32_t>(rows.size());
    // The longest row sets the width, and shorter rows are filled up with white.
    for (const auto& row : rows) r.width = std::max(r.width, static_cast<std::int32_t>(row.size()));
    // Rows are padded to whole 32-bit words: a width of 32 takes 4 bytes, a width of 33 takes 8.
    r.stride = ((r.width + 31) / 32) * 4;
    r.bytes.assign(static_cast<std::size_t>(r.stride) * r.height, 0);
    for (std::int32_t y = 0; y < r.height; ++y) {
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(rows[y].size()); ++x) {
            if (rows[y][x] == '#') setBit(r.bytes.data(), r.stride, x, y);
        }
    }
    return r;
}

}  // namespace tmwtest
