// The per-format readers and writers behind openImageFile, openImageMemory
// and createImageWriter. Each reader takes over its byte source, which is
// positioned at offset 0, and sets the kind of each failure where it
// happens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/byte_source.h"
#include "scan/image_io.h"

namespace tmwio {

// A reader of a format holding one page: refuses other page numbers,
// rewinds the source and lets decode() read the page from the start.
class SinglePageReader : public ImageReader {
public:
    SinglePageReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options, InputFormat format)
        : source_(std::move(source)), options_(options), format_(format) {}
    InputFormat format() const override { return format_; }
    int pageCount() const override { return 1; }
    bool readPage(int index, GrayPage& page, ReadError& error) final;

protected:
    virtual bool decode(GrayPage& page, ReadError& error) = 0;
    ByteSource& source() { return *source_; }
    const DecodeOptions& options() const { return options_; }

private:
    std::unique_ptr<ByteSource> source_;
    DecodeOptions options_;
    InputFormat format_;
};

// A writer of a format holding one page (PBM, PNG): the page's file is
// encoded whole apart (encodePage()) and written out as it stands; a second
// page is refused; finish() flushes the stream.
class SinglePageWriter final : public ImageWriter {
public:
    SinglePageWriter(std::FILE* file, OutputFormat format) : file_(file), format_(format) {}
    bool encodePage(const MonoPage& page, EncodedPage& encoded, std::string& error) const override;
    bool writeEncoded(const EncodedPage& page, std::string& error) override;
    bool finish(std::string& error) override;

private:
    std::FILE* file_;
    OutputFormat format_;
    bool written_ = false;
};

std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           ReadError& error);
std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           ReadError& error);
std::unique_ptr<ImageReader> openTiffReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                            ReadError& error);
std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                            ReadError& error);
std::unique_ptr<ImageReader> openGifReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           ReadError& error);

std::unique_ptr<ImageWriter> createTiffWriter(std::FILE* file, TiffCompression compression, int pageCount);

// A whole binary PBM (P4) file of `page`.
void encodePbm(const MonoPage& page, std::vector<std::uint8_t>& file);
// A whole 1-bit PNG file of `page`; false with a one-line reason.
bool encodePng(const MonoPage& page, std::vector<std::uint8_t>& file, std::string& error);
// The strips of `page` as the TIFF writer stores them with `compression`:
// G4 one strip (encodeG4()), LZW and none strips of tiffRowsPerStrip()
// rows. False with a one-line reason.
bool encodeTiffStrips(const MonoPage& page, TiffCompression compression, std::vector<std::vector<std::uint8_t>>& strips,
                      std::string& error);

// The CCITT Group 4 data of a page as libtiff's encoder makes it for a
// MinIsWhite, MSB2LSB strip of the whole page (set bits are black, coded as
// black runs), ending with the end-of-facsimile-block code. The TIFF
// writer stores these bytes as its strip and the PDF writer as its image
// stream. On failure returns false with a one-line reason.
bool encodeG4(const MonoPage& page, std::vector<std::uint8_t>& data, std::string& error);

// libpng's and libtiff's messages may span lines; the tool reports one line.
std::string oneLine(const std::string& message);

}  // namespace tmwio
