// Image readers and writers of the gray2mono tool.
//
// Readers turn PNM (PBM, PGM, PPM, PAM; 8 or 16 bits), PNG, TIFF (every
// page), JPEG and GIF (the first image) files into 8-bit gray pages, 0 = black, 255 = white, rows packed
// without padding. The conversion to gray is the same for every format:
//   - colour:     Y = (299 R + 587 G + 114 B + 500) / 1000 (BT.601 luma,
//                 integer division), so R = G = B = v gives v exactly;
//   - 16 bits:    v8 = (v16 * 255 + 32767) / 65535, so v * 257 gives v;
//                 PNM samples of any maxval: (v * 255 + maxval / 2) / maxval;
//   - 1, 2, 4 bits: scaled to 0..255 (v * 255 / (2^bits - 1));
//   - alpha:      after luma, composited onto white:
//                 (Y * a + 255 * (255 - a) + 127) / 255, with 16-bit alpha
//                 first scaled to 8 bits; premultiplied TIFF alpha adds
//                 255 - a instead;
//   - MinIsWhite TIFF and PBM: inverted, so that 0 is black; palettes map
//                 each index through the luma of its colour;
//   - JPEG EXIF orientation (tags 2..8) is applied unless switched off, and
//                 a quarter turn swaps the two resolutions.
// No gamma or colour-profile correction is made: samples are taken as stored.
//
// Every reader works from a file or from a memory buffer, and never aborts:
// truncated, corrupt or unsupported data gives `false` (or a null reader)
// with a one-line message and the kind of the failure (ReadError), set
// where the failure happens. A page larger than DecodeOptions::maxPixels, or
// needing more memory than DecodeOptions::maxMemory, is refused from its
// header, before its pixels are allocated. No buffer of a page is written
// before its data arrives, so a header that promises a huge page costs
// address space, not memory, until the file proves it; a file shorter than
// its header says (raw PNM, uncompressed TIFF) is refused at once.
//
// Fuzzing: openImageMemory() takes arbitrary bytes. Passing a format other
// than InputFormat::unknown forces that reader whatever the leading bytes
// are, so that one fuzz target per reader can run, e.g.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       tmwio::DecodeOptions options;
//       options.maxPixels = 1u << 24;  // keep the fuzzer's memory small
//       std::string error;
//       auto reader = tmwio::openImageMemory(data, size, options, error,
//                                            tmwio::InputFormat::tiff);
//       if (!reader) return 0;
//       for (int i = 0; i < reader->pageCount() && i < 8; ++i) {
//           tmwio::GrayPage page;
//           reader->readPage(i, page, error);
//       }
//       return 0;
//   }
//
// Readers and writers keep all their state in their own objects: different
// objects may be used from different threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tmwio {

enum class InputFormat { unknown, pnm, png, tiff, jpeg, gif };

// "PNM", "PNG", "TIFF", "JPEG", "GIF" or "unknown".
const char* inputFormatName(InputFormat format);

// The format named by the leading bytes (the file name is never used);
// unknown when they match none.
InputFormat detectFormat(const std::uint8_t* head, std::size_t size);
// Why leading bytes that detectFormat does not know are refused: an empty
// file, a BMP, or no format of the readers.
std::string unknownFormatReason(const std::uint8_t* head, std::size_t size);

// What kind of failure a reader met: callers tell them apart by this, never
// by the words.
enum class ReadFailure {
    none,
    cannotOpen,   // the file cannot be opened or read (missing, a folder, a read error)
    unsupported,  // not a format, or a feature of one, that the readers take
    damaged,      // a supported format whose data is truncated or corrupt
    tooLarge,     // the page passes the pixel or memory limit, or a pipe the bytes it may hold
    outOfMemory,  // an allocation failed
};

// A reader's failure: its kind and its one-line reason.
struct ReadError {
    ReadFailure kind = ReadFailure::none;
    std::string reason;
};

// Sets `error` and returns false, for `return fail(error, ...)` at the
// point of failure.
inline bool fail(ReadError& error, ReadFailure kind, std::string reason) {
    error.kind = kind;
    error.reason = std::move(reason);
    return false;
}

// What decoding one page needs in memory, known from its header before any
// of its buffers is allocated: the gray page and the decoder's own buffers
// (strips or tiles, the whole image of an interlaced PNG, the coefficients
// of a progressive JPEG, a turned copy for EXIF orientation).
struct PageNeed {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t bytes = 0;
};

struct DecodeOptions {
    // Pages of more pixels than this are refused before their pixels are
    // allocated.
    std::uint64_t maxPixels = 1000000000;
    // Pages needing more bytes than this are refused before their pixels
    // are allocated; the codecs get it as their own allocation limit.
    std::uint64_t maxMemory = std::uint64_t{4} << 30;
    // Apply JPEG EXIF orientation.
    bool applyOrientation = true;
    // Keep a colour page's RGB samples beside its gray ones (GrayPage::rgb),
    // at three more bytes a pixel, admitted with the page.
    bool keepColour = false;
    // When set, called once per page with its need instead of the maxMemory
    // check, after the header is read and before any buffer of the page is
    // allocated. It may wait (for other pages to give memory back) and may
    // refuse the page: false with a one-line reason in `error`.
    std::function<bool(const PageNeed& need, std::string& error)> admit;
};

// The bytes of a page, allocated zeroed but not written: large blocks come
// from the system as untouched zero pages, so that a page costs memory only
// as its rows are decoded.
class PixelBytes {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    PixelBytes() = default;
    // Throws std::bad_alloc when memory is short.
    explicit PixelBytes(std::size_t count) : bytes_(static_cast<std::uint8_t*>(std::calloc(count, 1))), size_(count) {
        if (bytes_ == nullptr && count > 0) throw std::bad_alloc();
    }
    PixelBytes(const PixelBytes& other) : PixelBytes(other.size_) {
        if (size_ > 0) std::memcpy(bytes_, other.bytes_, size_);
    }
    PixelBytes(PixelBytes&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    PixelBytes& operator=(PixelBytes other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~PixelBytes() { std::free(bytes_); }

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return bytes_; }
    std::uint8_t* end() { return bytes_ + size_; }
    const std::uint8_t* begin() const { return bytes_; }
    const std::uint8_t* end() const { return bytes_ + size_; }
    std::uint8_t& operator[](std::size_t index) { return bytes_[index]; }
    std::uint8_t operator[](std::size_t index) const { return bytes_[index]; }

    friend bool operator==(const PixelBytes& a, const PixelBytes& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.bytes_, b.bytes_, a.size_) == 0);
    }
    friend bool operator!=(const PixelBytes& a, const PixelBytes& b) { return !(a == b); }

private:
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// One page in 8-bit gray.
struct GrayPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PixelBytes pixels;  // width * height bytes, row after row
    // With DecodeOptions::keepColour, a colour page's 8-bit R, G, B samples
    // as well (3 * width * height bytes, interleaved, row after row), from
    // which `pixels` are the luma; empty for a gray page, or when the reader
    // keeps no colour (JPEG files and JPEG images of PDFs keep it).
    PixelBytes rgb;
    // Resolution in dots per inch as the file states it (TIFF XResolution /
    // YResolution with their unit, PNG pHYs, JPEG JFIF density, else EXIF),
    // rounded to an integer; 0 when the file states none (no tag, unit
    // "none", or a value outside 1..1000000 dpi). When only one of the two
    // is stated, both carry it.
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
};

// An open input file or buffer. Pages are decoded one at a time, so a
// multi-page TIFF never needs more than one page in memory.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual InputFormat format() const = 0;
    // At least 1. Only TIFF files have more than one page.
    virtual int pageCount() const = 0;
    // Decodes page `index` (0-based) into `page`. Pages in increasing order
    // are read in one forward pass over a TIFF's directories; any other
    // order works too, at the cost of walking the chain again. On failure
    // returns false with a one-line reason and its kind in `error`; `page`
    // is then unspecified.
    virtual bool readPage(int index, GrayPage& page, ReadError& error) = 0;
    // The same with the reason alone.
    bool readPage(int index, GrayPage& page, std::string& error) {
        ReadError failure;
        const bool ok = readPage(index, page, failure);
        if (!ok) error = std::move(failure.reason);
        return ok;
    }
};

// Opens a file; the format comes from its leading bytes. Returns null with
// a one-line reason and its kind in `error` when the file cannot be read or
// is not a supported image.
std::unique_ptr<ImageReader> openImageFile(const std::string& path, const DecodeOptions& options, ReadError& error);
std::unique_ptr<ImageReader> openImageFile(const std::string& path, const DecodeOptions& options, std::string& error);

// Opens `size` bytes at `data`, which are not copied and must outlive the
// reader. `format` unknown detects the format from the leading bytes; any
// other value uses that reader regardless of them.
std::unique_ptr<ImageReader> openImageMemory(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                                             ReadError& error, InputFormat format = InputFormat::unknown);
std::unique_ptr<ImageReader> openImageMemory(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                                             std::string& error, InputFormat format = InputFormat::unknown);

enum class OutputFormat { pbm, png, tiff, pdf };
enum class TiffCompression { g4, lzw, none };

// Parses "pbm", "png", "tif", "tiff" or "pdf" (any case); false for anything
// else.
bool parseOutputFormat(const std::string& name, OutputFormat& format);
// Parses "g4", "lzw" or "none" (any case).
bool parseTiffCompression(const std::string& name, TiffCompression& compression);
const char* outputFormatName(OutputFormat format);

// A 1-bit page as the conversion library returns it: row y at
// bits + y * stride, pixel x is bit 0x80 >> (x % 8) of byte x / 8, a set
// bit is black, the bits beyond the width are 0.
struct MonoPage {
    const std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
};

// Writes pages into an open file:
//   pbm  - binary PBM (P4), rows padded to a byte; no resolution field;
//   png  - 1-bit gray (0 = black) with pHYs in pixels per metre;
//   tiff - 1-bit, PhotometricInterpretation MinIsWhite (1 = black, as fax
//          readers expect), FillOrder MSB2LSB, X/YResolution in inches,
//          CCITT Group 4 in one strip, or LZW / no compression in strips of
//          about 8 KB; several pages become several directories, each with
//          SubfileType "page" and PageNumber;
//   pdf  - one page per page, each filled by one 1-bit image compressed with
//          CCITT Group 4 (the bytes of the TIFF output's strip) or lossless
//          JBIG2, the page size from the pixels and the resolution; these
//          writers come from the PDF module (pdf/pdf_writer.h).
// PBM and PNG hold one page; a second page fails. TIFF and PDF hold
// any number of pages.
//
// A page is encoded apart from the file (encodePage(), by any thread, while
// the writer appends other pages) and the writer only appends the finished
// data in order (writeEncoded()), so that the same pages give the same file
// however many threads encoded them.

// A mixed raster content page (include/tmwclean.h): pictures drawn first,
// each a piece of the background image over its box of the page, then the
// masks, each a stencil painted in its ink's colour. Only PDF output holds
// such pages, encoded by the PDF module (encodePdfMrcPage() of
// pdf/pdf_writer.h) on any thread like other pages.
struct MrcPicture {
    const std::uint8_t* samples = nullptr;  // rows of width * channels bytes, `stride` apart
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t channels = 1;  // 1: gray, 3: RGB
    // Its box in page pixels, right and bottom exclusive.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct MrcInk {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    MonoPage mask;  // of the page's size and resolution; set bits are painted
};

struct MrcPage {
    std::int32_t width = 0;  // page pixels
    std::int32_t height = 0;
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
    std::int32_t jpegQuality = 60;  // of the pictures (libjpeg's scale, 1..100)
    std::vector<MrcPicture> pictures;
    std::vector<MrcInk> inks;
};

// A page encoded for one output format: the format's data for the page, in
// parts where the format stores it in parts (a TIFF page's strips; a PBM or
// PNG file whole; a PDF page's image stream), and the page's size and
// resolution, which the writer records beside the data.
struct EncodedPage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t xDpi = 0;
    std::int32_t yDpi = 0;
    std::vector<std::vector<std::uint8_t>> parts;
    // PDF only: the one part is a mixed raster content page as the PDF
    // module encodes it (encodePdfMrcPage() of pdf/pdf_writer.h).
    bool mrc = false;
    // The bytes the parts hold together.
    std::uint64_t size() const;
};

// Encodes `page` as a writer of `format` (pbm, png or tiff with
// `compression`) stores it. Touches no writer: safe on any thread. PDF
// pages are encoded by the PDF module (encodePdfPage() of pdf/pdf_writer.h).
// False with a one-line reason.
bool encodePage(OutputFormat format, TiffCompression compression, const MonoPage& page, EncodedPage& encoded,
                std::string& error);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // Encodes a page as encodePage() does and appends it.
    bool writePage(const MonoPage& page, std::string& error);
    // Encodes a page for this writer's format and settings, touching none of
    // the writer's state: safe on any thread, beside the writer's own calls.
    virtual bool encodePage(const MonoPage& page, EncodedPage& encoded, std::string& error) const = 0;
    // Appends a page encoded for this writer's format and settings.
    virtual bool writeEncoded(const EncodedPage& page, std::string& error) = 0;
    // Completes the file (TIFF directories, PNG end chunk) and flushes the
    // stream; the caller still closes the file.
    virtual bool finish(std::string& error) = 0;
};

// `file` must be open for binary reading and writing at offset 0 (TIFF
// reads back what it wrote); it stays owned by the caller and must outlive
// the writer. `pageCount` is the number of pages that will be written, for
// the TIFF PageNumber tag. Null for OutputFormat::pdf, whose writers
// createPdfWriter() of pdf/pdf_writer.h makes.
std::unique_ptr<ImageWriter> createImageWriter(OutputFormat format, TiffCompression compression, std::FILE* file,
                                               int pageCount);

// True when the leading bytes are those of a PDF ("%PDF-" in the first
// 1024 bytes, as readers accept).
bool looksLikePdf(const std::uint8_t* head, std::size_t size);

}  // namespace tmwio
