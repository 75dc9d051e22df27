// The CCITT data of PDF images decoded with libtiff's fax decoder, part of
// the PDF module; see pdf_image_encoding.h.
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "pdf/pdf_image_encoding.h"

namespace tmwio {

namespace {

// The CCITT data wrapped, without a copy of its own, as the one strip of a
// TIFF image held in memory.
struct MemoryTiff {
    std::vector<std::uint8_t> head;  // header and directory
    const std::string* data = nullptr;
    toff_t at = 0;

    toff_t size() const { return head.size() + data->size(); }
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t bytes) {
    auto* tiff = static_cast<MemoryTiff*>(handle);
    auto* out = static_cast<std::uint8_t*>(buffer);
    tmsize_t done = 0;
    while (done < bytes && tiff->at < tiff->size()) {
        const bool inHead = tiff->at < tiff->head.size();
        const std::uint8_t* from =
            inHead ? tiff->head.data() + tiff->at
                   : reinterpret_cast<const std::uint8_t*>(tiff->data->data()) + (tiff->at - tiff->head.size());
        const toff_t end = inHead ? tiff->head.size() : tiff->size();
        const toff_t n = std::min<toff_t>(static_cast<toff_t>(bytes - done), end - tiff->at);
        std::memcpy(out + done, from, n);
        done += static_cast<tmsize_t>(n);
        tiff->at += n;
    }
    return done;
}

tmsize_t memoryWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* tiff = static_cast<MemoryTiff*>(handle);
    const toff_t base = whence == SEEK_CUR ? tiff->at : whence == SEEK_END ? tiff->size() : 0;
    tiff->at = base + offset;
    return tiff->at;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->size(); }
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

// Any message of the decoder, error or warning (a bad or short line, data
// ending early), means the bits are not known exactly.
int noteMessage(TIFF*, void* user, const char*, const char*, va_list) {
    *static_cast<bool*>(user) = true;
    return 1;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A little-endian TIFF header and directory for one strip of `dataBytes`
// bytes that follows them.
std::vector<std::uint8_t> tiffHead(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                                   std::uint32_t options, std::uint32_t dataBytes) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint16_t kShort = 3, kLong = 4;
    std::vector<Entry> entries = {
        {TIFFTAG_IMAGEWIDTH, kLong, width},
        {TIFFTAG_IMAGELENGTH, kLong, height},
        {TIFFTAG_BITSPERSAMPLE, kShort, 1},
        {TIFFTAG_COMPRESSION, kShort, compression},
        {TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_FILLORDER, kShort, FILLORDER_MSB2LSB},
        {TIFFTAG_STRIPOFFSETS, kLong, 0},
        {TIFFTAG_SAMPLESPERPIXEL, kShort, 1},
        {TIFFTAG_ROWSPERSTRIP, kLong, height},
        {TIFFTAG_STRIPBYTECOUNTS, kLong, dataBytes},
    };
    if (compression == COMPRESSION_CCITTFAX3) entries.push_back({TIFFTAG_GROUP3OPTIONS, kLong, options});
    if (compression == COMPRESSION_CCITTFAX4) entries.push_back({TIFFTAG_GROUP4OPTIONS, kLong, options});
    const std::uint32_t dataOffset = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    std::vector<std::uint8_t> head = {'I', 'I', 42, 0};
    put32(head, 8);
    put16(head, static_cast<std::uint32_t>(entries.size()));
    for (Entry entry : entries) {
        if (entry.tag == TIFFTAG_STRIPOFFSETS) entry.value = dataOffset;
        put16(head, entry.tag);
        put16(head, entry.type);
        put32(head, 1);
        if (entry.type == kShort) {
            put16(head, entry.value);
            put16(head, 0);
        } else {
            put32(head, entry.value);
        }
    }
    put32(head, 0);
    return head;
}

}  // namespace

bool decodeCcitt(const std::string& data, const CcittParameters& parameters, std::int32_t width, std::int32_t height,
                 std::vector<std::uint8_t>& bits, std::string& reason) {
    // The forms a TIFF strip holds: G4, and G3 (1-D or 2-D) with its
    // end-of-line codes. G3 without them, byte-aligned G4 and their like are
    // rare in PDFs and left alone.
    std::uint16_t compression = 0;
    std::uint32_t options = 0;
    if (parameters.k < 0 && !parameters.byteAlign) {
        compression = COMPRESSION_CCITTFAX4;
    } else if (parameters.k >= 0 && parameters.endOfLine) {
        // Lines that start on a byte are TIFF's fill bits before each EOL.
        compression = COMPRESSION_CCITTFAX3;
        options = (parameters.k > 0 ? GROUP3OPT_2DENCODING : 0) | (parameters.byteAlign ? GROUP3OPT_FILLBITS : 0);
    } else {
        reason = "CCITT data of a form not re-encoded (K " + std::to_string(parameters.k) +
                 (parameters.endOfLine ? ", EndOfLine" : "") + (parameters.byteAlign ? ", EncodedByteAlign" : "") + ")";
        return false;
    }
    if (parameters.columns != width || (parameters.rows > 0 && parameters.rows != height)) {
        reason = "CCITT data of another size than the image";
        return false;
    }
    MemoryTiff memory;
    memory.data = &data;
    memory.head = tiffHead(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), compression, options,
                           static_cast<std::uint32_t>(data.size()));
    bool complained = false;
    TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
    if (openOptions == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions, noteMessage, &complained);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions, noteMessage, &complained);
    TIFF* tiff = TIFFClientOpenExt("CCITT data", "rm", &memory, memoryRead, memoryWrite, memorySeek, memoryClose,
                                   memorySize, memoryMap, memoryUnmap, openOptions);
    TIFFOpenOptionsFree(openOptions);
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    const std::size_t size = stride * static_cast<std::size_t>(height);
    bool ok = tiff != nullptr && !complained;
    if (ok) {
        bits.assign(size, 0);
        const tmsize_t got = TIFFReadEncodedStrip(tiff, 0, bits.data(), static_cast<tmsize_t>(size));
        ok = got == static_cast<tmsize_t>(size) && !complained;
    }
    if (tiff != nullptr) TIFFClose(tiff);
    if (!ok) {
        reason = "its CCITT data does not decode cleanly";
        return false;
    }
    // The decoder gives 1 for black; the filter gives 0 unless /BlackIs1.
    if (!parameters.blackIs1) {
        for (auto& byte : bits) byte = static_cast<std::uint8_t>(~byte);
    }
    return true;
}

}  // namespace tmwio
