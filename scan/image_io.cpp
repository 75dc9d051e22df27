// Format detection, the open functions, page encoding, the PBM and PNG
// writer and the small
// helpers every format shares.
#include "scan/image_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "scan/codecs.h"

namespace tmwio {

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Takes ownership of `source` and hands it to the reader for its format. With a format given, no
// byte is read here; otherwise the leading bytes decide and the source is rewound, so that the
// reader meets the signature again.
std::unique_ptr<ImageReader> openSource(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                        ReadError& error, InputFormat format) {
    if (format == InputFormat::unknown) {
        std::uint8_t head[8] = {0};
        const std::size_t got = source->read(head, sizeof head);
        // Tested before detection, or a read error would be reported as an empty or unknown file.
        if (source->failed()) {
            fail(error, ReadFailure::cannotOpen, "read error");
            return nullptr;
        }
        format = detectFormat(head, got);
        if (format == InputFormat::unknown) {
            fail(error, ReadFailure::unsupported, unknownFormatReason(head, got));
            return nullptr;
        }
        source->seek(0);
    }
    switch (format) {
        case InputFormat::pnm: return openPnmReader(std::move(source), options, error);
        case InputFormat::png: return openPngReader(std::move(source), options, error);
        case InputFormat::tiff: return openTiffReader(std::move(source), options, error);
        case InputFormat::jpeg: return openJpegReader(std::move(source), options, error);
        case InputFormat::gif: return openGifReader(std::move(source), options, error);
        case InputFormat::unknown: break;
    }
    return nullptr;
}

}  // namespace

// Every call starts from an empty page and the start of the source, so page 0 can be decoded more
// than once. `index` counts from 0 but the message from 1.
bool SinglePageReader::readPage(int index, GrayPage& page, ReadError& error) {
    page = GrayPage{};
    if (index != 0)
        return fail(error, ReadFailure::unsupported, "page " + std::to_string(index + 1) + " does not exist");
    if (!source_->seek(0)) return fail(error, ReadFailure::cannotOpen, "cannot rewind the file");
    return decode(page, error);
}

std::uint64_t EncodedPage::size() const {
    std::uint64_t bytes = 0;
    for (const auto& part : parts) bytes += part.size();
    return bytes;
}

bool encodePage(OutputFormat format, TiffCompression compression, const MonoPage& page, EncodedPage& encoded,
                std::string& error) {
    // A reused object must not keep parts or the mrc flag of an earlier page. Size and resolution
    // are filled in before encoding, so they are set even when false is returned.
    encoded = EncodedPage();
    encoded.width = page.width;
    encoded.height = page.height;
    encoded.xDpi = page.xDpi;
    encoded.yDpi = page.yDpi;
    switch (format) {
        case OutputFormat::pbm:
            encoded.parts.resize(1);
            encodePbm(page, encoded.parts[0]);
            return true;
        case OutputFormat::png: encoded.parts.resize(1); return encodePng(page, encoded.parts[0], error);
        case OutputFormat::tiff: return encodeTiffStrips(page, compression, encoded.parts, error);
        case OutputFormat::pdf: break;
    }
    error = "PDF pages are encoded by the PDF module";
    return false;
}

// Binary PBM: the raster's rows cut to whole bytes; the library already
// keeps the bits beyond the width 0, as P4 wants.
void encodePbm(const MonoPage& page, std::vector<std::uint8_t>& file) {
    const std::string header = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    // A width of 10 takes (10 + 7) / 8 = 2 bytes, while the stride may be larger. P4 also takes a
    // set bit as black, so rows are copied without inverting.
    const std::size_t rowBytes = (static_cast<std::size_t>(page.width) + 7) / 8;
    file.assign(header.begin(), header.end());
    file.reserve(header.size() + rowBytes * static_cast<std::size_t>(page.height));
    for (std::int32_t y = 0; y < page.height; ++y) {
        const std::uint8_t* row = page.bits + static_cast<std::size_t>(y) * page.stride;
        file.insert(file.end(), row, row + rowBytes);
    }
}

bool ImageWriter::writePage(const MonoPage& page, std::string& error) {
    EncodedPage encoded;
    // A page that fails to encode never reaches the file, because && skips writeEncoded.
    return encodePage(page, encoded, error) && writeEncoded(encoded, error);
}

bool SinglePageWriter::encodePage(const MonoPage& page, EncodedPage& encoded, std::string& error) const {
    // The qualifier is needed: unqualified, the name would find the member, which hides the free
    // function. The compression counts only for TIFF.
    return tmwio::encodePage(format_, TiffCompression::none, page, encoded, error);
}

bool SinglePageWriter::writeEncoded(const EncodedPage& page, std::string& error) {
    if (written_) {
        error = std::string(format_ == OutputFormat::png ? "PNG" : "PBM") + " holds a single page";
        return false;
    }
    // Set before the bytes go out, so a failed write also uses up the one page: part of it may
    // already be in the file, and a second try would append after it.
    written_ = true;
    for (const auto& part : page.parts) {
        if (std::fwrite(part.data(), 1, part.size(), file_) != part.size()) {
            error = "write error";
            return false;
        }
    }
    return true;
}

bool SinglePageWriter::finish(std::string& error) {
    // fwrite may only have filled the stream's buffer, so a full disk can show first at this
    // flush; ferror also reports an earlier failure on the stream.
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        error = "write error";
        return false;
    }
    return true;
}

const char* inputFormatName(InputFormat format) {
    switch (format) {
        case InputFormat::pnm: return "PNM";
        case InputFormat::png: return "PNG";
        case InputFormat::tiff: return "TIFF";
        case InputFormat::jpeg: return "JPEG";
        case InputFormat::gif: return "GIF";
        case InputFormat::unknown: break;
    }
    return "unknown";
}

// Each test checks `size` before it reads `head`, so short input is not read past its end. The
// formats differ in their first byte, so the order of the tests does not matter. In TIFF the
// number after the byte order mark is 42, or 43 for BigTIFF, stored low byte first after II and
// high byte first after MM.
InputFormat detectFormat(const std::uint8_t* head, std::size_t size) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(head, png, 8) == 0) return InputFormat::png;
    if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return InputFormat::tiff;
    }
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return InputFormat::jpeg;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return InputFormat::pnm;
    if (size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
        return InputFormat::gif;
    }
    return InputFormat::unknown;
}

std::string unknownFormatReason(const std::uint8_t* head, std::size_t size) {
    if (size == 0) return "the file is empty";
    if (size >= 2 && head[0] == 'B' && head[1] == 'M') {
        return "BMP images are not supported: convert the file to PNG or PNM first "
               "(for example with bmptopnm from netpbm)";
    }
    return "not a PNG, TIFF, JPEG, GIF or PNM file";
}

std::unique_ptr<ImageReader> openImageFile(const std::string& path, const DecodeOptions& options, ReadError& error) {
    auto source = openFileSource(path, error);
    if (!source) return nullptr;
    return openSource(std::move(source), options, error, InputFormat::unknown);
}

std::unique_ptr<ImageReader> openImageMemory(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                                             ReadError& error, InputFormat format) {
    // Static because the source keeps the address after this call returns. Null data counts as
    // zero bytes, whatever `size` says, so detection refuses it as an empty file.
    static const std::uint8_t empty = 0;
    return openSource(openMemorySource(data != nullptr ? data : &empty, data != nullptr ? size : 0), options, error,
                      format);
}

std::unique_ptr<ImageReader> openImageFile(const std::string& path, const DecodeOptions& options, std::string& error) {
    ReadError failure;
    // Passing a ReadError selects the other overload, which does the work; `error` changes only
    // when no reader comes back.
    auto reader = openImageFile(path, options, failure);
    if (reader == nullptr) error = std::move(failure.reason);
    return reader;
}

std::unique_ptr<ImageReader> openImageMemory(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                                             std::string& error, InputFormat format) {
    ReadError failure;
    auto reader = openImageMemory(data, size, options, failure, format);
    if (reader == nullptr) error = std::move(failure.reason);
    return reader;
}

bool parseOutputFormat(const std::string& name, OutputFormat& format) {
    const std::string lower = lowerCase(name);
    if (lower == "pbm") {
        format = OutputFormat::pbm;
    } else if (lower == "png") {
        format = OutputFormat::png;
    } else if (lower == "tif" || lower == "tiff") {
        format = OutputFormat::tiff;
    } else if (lower == "pdf") {
        format = OutputFormat::pdf;
    } else {
        return false;
    }
    return true;
}

bool parseTiffCompression(const std::string& name, TiffCompression& compression) {
    const std::string lower = lowerCase(name);
    if (lower == "g4") {
        compression = TiffCompression::g4;
    } else if (lower == "lzw") {
        compression = TiffCompression::lzw;
    } else if (lower == "none") {
        compression = TiffCompression::none;
    } else {
        return false;
    }
    return true;
}

const char* outputFormatName(OutputFormat format) {
    switch (format) {
        case OutputFormat::pbm: return "pbm";
        case OutputFormat::png: return "png";
        case OutputFormat::tiff: return "tiff";
        case OutputFormat::pdf: return "pdf";
    }
    return "tiff";
}

// `compression` and `pageCount` matter only for TIFF; the single-page writer refuses a second page
// itself.
std::unique_ptr<ImageWriter> createImageWriter(OutputFormat format, TiffCompression compression, std::FILE* file,
                                               int pageCount) {
    switch (format) {
        case OutputFormat::pbm:
        case OutputFormat::png: return std::make_unique<SinglePageWriter>(file, format);
        case OutputFormat::pdf: return nullptr;
        case OutputFormat::tiff: break;
    }
    return createTiffWriter(file, compression, pageCount);
}

bool looksLikePdf(const std::uint8_t* head, std::size_t size) {
    const std::size_t limit = size < 1024 ? size : 1024;
    // Comparing at + 5 with the limit keeps the whole mark inside the range and, unlike limit - 5,
    // cannot wrap when fewer than 5 bytes are given. With 1024 bytes or more the last start tried
    // is 1019.
    for (std::size_t at = 0; at + 5 <= limit; ++at) {
        if (std::memcmp(head + at, "%PDF-", 5) == 0) return true;
    }
    return false;
}

// Makes a message fit one line: a run of line breaks and tabs becomes one space, or nothing at the
// start, and other control characters below 0x20 vanish. Trailing spaces and full stops are cut
// last, so "Bad", CR, LF, "file.", LF gives "Bad file".
std::string oneLine(const std::string& message) {
    std::string line;
    for (const char c : message) {
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            // The cast in the test keeps bytes from 0x80 up, such as those of UTF-8 text, which a
            // signed char would make negative and drop.
            line += c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    return line;
}

}  // namespace tmwio
