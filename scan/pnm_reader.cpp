// Netpbm reader: PBM, PGM and PPM, plain (ASCII) and raw (binary), and PAM
// (P7) gray or RGB with or without alpha; maxval up to 65535. Only the first
// image of a file is read.
#include <cstring>
#include <vector>

#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

// The bytes that separate header fields and plain samples. The set is spelled out, so the result
// does not depend on the C locale as std::isspace would.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// parseHeader runs first and fills the fields that describe the raster and dataOffset_; decode
// later seeks there and picks readPlain or readRaw. Both turn the file's rows into the gray page
// through convertRow, except that 8-bit gray is read straight into the page. Header and plain
// raster share nextByte and skipToToken.
class PnmReader final : public SinglePageReader {
public:
    PnmReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options)
        : SinglePageReader(std::move(source), options, InputFormat::pnm) {}

    // Parses the header; the raster is read by readPage.
    bool parseHeader(ReadError& error) {
        std::uint8_t magic[2];
        if (source().read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') {
            return fail(error, ReadFailure::damaged, "not a PBM, PGM, PPM or PAM file");
        }
        kind_ = magic[1] - '0';
        std::uint32_t width = 0, height = 0;
        maxval_ = 1;
        // For P7 this is provisional: parsePamHeader sets channels_ again from DEPTH.
        channels_ = kind_ == 3 || kind_ == 6 ? 3 : 1;
        if (kind_ == 7) {
            if (!parsePamHeader(width, height, error)) return false;
        } else {
            if (!headerNumber(width, error) || !headerNumber(height, error)) return false;
            // P1 and P4 carry no maxval in the file, so the 1 set above stands; reading a number
            // here would eat raster bytes.
            if (kind_ != 1 && kind_ != 4 && !headerNumber(maxval_, error)) return false;
        }
        if (maxval_ < 1 || maxval_ > 65535) {
            return fail(error, ReadFailure::unsupported,
                        "PNM maxval " + std::to_string(maxval_) + " is outside 1..65535");
        }
        // Header numbers may reach 4294967295, so the size check has to come before the casts to
        // signed 32 bits below.
        if (!checkPageSize(width, height, options(), error)) return false;
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        // Exactly one whitespace byte ends the header of the raw formats;
        // headerNumber has consumed it already.
        dataOffset_ = source().tell();
        return checkLength(error);
    }

private:
    std::size_t rawRowBytes() const {
        // PBM rows are packed eight pixels a byte and padded to a whole byte: a width of 10 gives
        // (10 + 7) / 8 = 2 bytes.
        if (kind_ == 4) return (static_cast<std::size_t>(width_) + 7) / 8;
        // Example: 10 pixels of RGB with alpha at maxval 65535 take 10 * 4 * 2 = 80 bytes.
        return static_cast<std::size_t>(width_) * (channels_ + (alpha_ ? 1 : 0)) * (maxval_ > 255 ? 2 : 1);
    }

    // The raster's size follows from the header (for the plain formats, its
    // least size: one byte a PBM pixel, a digit and a separator a sample
    // otherwise): a shorter file is refused before anything is allocated.
    bool checkLength(ReadError& error) {
        const std::uint64_t pixels = std::uint64_t(width_) * static_cast<std::uint64_t>(height_);
        std::uint64_t least;
        if (kind_ == 1) {
            least = pixels;
        } else if (kind_ <= 3) {
            // The last sample needs no separator, hence the minus one: a 3 x 2 plain PPM has 18
            // samples and needs at least 18 digits and 17 separators, 35 bytes.
            least = 2 * pixels * channels_ - 1;
        } else {
            least = std::uint64_t{rawRowBytes()} * static_cast<std::uint64_t>(height_);
        }
        const std::uint64_t size = source().size();
        // Unsigned subtraction would wrap if the offset lay past the size, so that case counts as
        // zero bytes held.
        const std::uint64_t held = size > dataOffset_ ? size - dataOffset_ : 0;
        if (held < least) {
            return fail(error, ReadFailure::damaged,
                        "file is truncated: a " + std::to_string(width_) + " x " + std::to_string(height_) +
                            " raster needs " + (kind_ <= 3 ? "at least " : "") + std::to_string(least) +
                            " bytes, the file holds " + std::to_string(held));
        }
        return true;
    }

    // The PAM header: WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines up to
    // ENDHDR, comments allowed. DEPTH 1 to 4 is gray, gray and alpha, RGB,
    // RGB and alpha; the tuple type must agree when it is given.
    bool parsePamHeader(std::uint32_t& width, std::uint32_t& height, ReadError& error) {
        std::uint32_t depth = 0;
        bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
        std::string tupleType;
        // Fields may come in any order, and a repeated number field overwrites the earlier value.
        // The loop ends at ENDHDR or on an error, and headerWord has by then consumed the byte
        // after ENDHDR, which leaves the source at the raster.
        for (;;) {
            std::string word;
            if (!headerWord(word, error)) return false;
            if (word == "ENDHDR") break;
            if (word == "TUPLTYPE") {
                if (!restOfLine(tupleType, error)) return false;
                continue;
            }
            std::uint32_t* field = word == "WIDTH"    ? &width
                                   : word == "HEIGHT" ? &height
                                   : word == "DEPTH"  ? &depth
                                   : word == "MAXVAL" ? &maxval_
                                                      : nullptr;
            if (field == nullptr) {
                return fail(error, ReadFailure::damaged,
                            "PAM header holds an unknown field '" + word.substr(0, 20) + "'");
            }
            // Unknown words have already returned, so the last arm of the selection below can mean
            // MAXVAL alone.
            if (!headerNumber(*field, error)) return false;
            (word == "WIDTH"    ? haveWidth
             : word == "HEIGHT" ? haveHeight
             : word == "DEPTH"  ? haveDepth
                                : haveMaxval) = true;
        }
        if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
            return fail(error, ReadFailure::damaged, "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
        }
        static const char* const types[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        const bool bilevel = tupleType == "BLACKANDWHITE" || tupleType == "BLACKANDWHITE_ALPHA";
        // The range test must stay first: it keeps depth - 1 inside the four entries of types. The
        // names are in depth order, so depth 2 is checked against GRAYSCALE_ALPHA; the two
        // BLACKANDWHITE names are accepted besides for depths 1 and 2.
        const bool known = depth >= 1 && depth <= 4 &&
                           (tupleType.empty() || tupleType == types[depth - 1] ||
                            (bilevel && depth == (tupleType == "BLACKANDWHITE" ? 1u : 2u)));
        if (!known) {
            return fail(error, ReadFailure::unsupported,
                        "PAM with " + std::to_string(depth) + " channels" +
                            (tupleType.empty() ? std::string() : " of tuple type " + tupleType.substr(0, 30)) +
                            " is not supported (gray or RGB, with or without alpha)");
        }
        // Alpha is kept apart from the colour count: DEPTH 4 gives channels_ 3 with alpha_ set,
        // DEPTH 2 gives channels_ 1 with alpha_ set.
        channels_ = depth >= 3 ? 3 : 1;
        alpha_ = depth == 2 || depth == 4;
        return true;
    }

    // A header keyword: letters, digits and underscores after whitespace
    // and comments.
    bool headerWord(std::string& word, ReadError& error) {
        int c = skipToToken();
        // The 64-byte cap keeps a file without whitespace from growing the word without end. The
        // byte that stops the loop is consumed.
        while (c != -1 && !isSpace(c) && word.size() < 64) {
            word += static_cast<char>(c);
            c = nextByte();
        }
        // A word that runs into the end of the file fails too, even ENDHDR, since a raster has to
        // follow it.
        if (c == -1) {
            return fail(error, ReadFailure::damaged, "PAM header is truncated");
        }
        return true;
    }

    // Reads the value of TUPLTYPE up to and including the newline. Leading blanks are skipped and
    // trailing whitespace is cut, so "RGB" before a CR LF line end still compares equal to "RGB".
    bool restOfLine(std::string& text, ReadError& error) {
        int c = nextByte();
        while (c == ' ' || c == '\t') c = nextByte();
        while (c != -1 && c != '\n' && text.size() < 64) {
            text += static_cast<char>(c);
            c = nextByte();
        }
        while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (c == -1) {
            return fail(error, ReadFailure::damaged, "PAM header is truncated");
        }
        return true;
    }

    // Starts from dataOffset_ and an empty pushedBack_, so it relies on no stream position or byte
    // left by earlier reading. The page is admitted against the options before it is allocated.
    bool decode(GrayPage& page, ReadError& error) override {
        if (!source().seek(dataOffset_)) {
            return fail(error, ReadFailure::cannotOpen, "cannot read the PNM raster");
        }
        PageNeed need;
        need.width = width_;
        need.height = height_;
        // One byte a gray pixel plus two raw rows: a 1000 x 500 RGB raster of 16-bit samples
        // counts 500000 + 2 * 6000 = 512000 bytes.
        need.bytes = std::uint64_t(width_) * static_cast<std::uint64_t>(height_) + 2 * rawRowBytes();
        if (!admitPage(need, options(), error)) return false;
        if (!allocatePage(page, width_, height_, error)) return false;
        pushedBack_ = -1;
        return kind_ <= 3 ? readPlain(page, error) : readRaw(page, error);
    }

    // Returns 0 to 255, or -1 when no byte could be read; the byte is unsigned, so 0xFF comes back
    // as 255 and is not mistaken for the end. A pushed-back byte is served first.
    int nextByte() {
        if (pushedBack_ >= 0) {
            const int c = pushedBack_;
            pushedBack_ = -1;
            return c;
        }
        std::uint8_t c;
        return source().read(&c, 1) == 1 ? c : -1;
    }

    // Skips whitespace and comments; returns the next other byte or -1.
    int skipToToken() {
        for (;;) {
            int c = nextByte();
            // A comment runs to the end of its line; the loop then goes on, as more whitespace or
            // another comment may follow.
            if (c == '#') {
                while (c != -1 && c != '\n' && c != '\r') c = nextByte();
                continue;
            }
            if (c == -1 || !isSpace(c)) return c;
        }
    }

    // A header number followed by one whitespace byte, which is consumed.
    bool headerNumber(std::uint32_t& value, ReadError& error) {
        // The byte after the number is consumed and not pushed back, because parseHeader takes the
        // raster offset from source().tell(), which knows nothing of pushedBack_. value is written
        // on success only.
        int c = skipToToken();
        if (c < '0' || c > '9') {
            return fail(error, ReadFailure::damaged, c == -1 ? "PNM header is truncated" : "PNM header is malformed");
        }
        std::uint64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after each digit, so v is at most 4294967295 before the next multiplication
            // and cannot overflow 64 bits.
            if (v > 0xFFFFFFFFu) {
                return fail(error, ReadFailure::damaged, "PNM header number is too large");
            }
            c = nextByte();
        }
        if (c == -1) {
            return fail(error, ReadFailure::damaged, "PNM header is truncated");
        }
        if (!isSpace(c)) {
            return fail(error, ReadFailure::damaged, "PNM header is malformed");
        }
        value = static_cast<std::uint32_t>(v);
        return true;
    }

    // Rows are counted from 0 in the code and from 1 in the message.
    std::string truncatedAt(std::int32_t row) const {
        return "file is truncated (row " + std::to_string(row + 1) + " of " + std::to_string(height_) + ")";
    }

    // A raster that ends at `row`: the file's read error, or its end.
    bool shortRead(std::int32_t row, ReadError& error) {
        // A failed read and a file that simply ends both give a short count; the source's failed
        // state tells them apart.
        if (source().failed()) return fail(error, ReadFailure::cannotOpen, "read error");
        return fail(error, ReadFailure::damaged, truncatedAt(row));
    }

    // An 8-bit gray raster (PGM, or PAM without alpha) is the page itself:
    // one read, no per-sample work.
    bool readGrayBlock(GrayPage& page, ReadError& error) {
        const std::size_t size = page.pixels.size();
        const std::size_t got = source().read(page.pixels.data(), size);
        if (got == size) return true;
        // Whole rows received give the index of the broken one: with width 100 and 250 bytes read,
        // 250 / 100 = 2, reported as row 3.
        return shortRead(static_cast<std::int32_t>(got / static_cast<std::size_t>(width_)), error);
    }

    bool readRaw(GrayPage& page, ReadError& error) {
        // Alpha, colour, packed bits and any other maxval need convertRow, so they take the row
        // loop below.
        if (kind_ != 4 && channels_ == 1 && !alpha_ && maxval_ == 255) return readGrayBlock(page, error);
        const int samplesPerPixel = channels_ + (alpha_ ? 1 : 0);
        const std::size_t sampleBytes = maxval_ > 255 ? 2 : 1;
        const std::size_t rowBytes = rawRowBytes();
        std::vector<std::uint8_t> raw(rowBytes);
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width_) * samplesPerPixel);
        SampleLayout layout;
        layout.samplesPerPixel = samplesPerPixel;
        layout.colourChannels = channels_;
        // The alpha sample follows the colour samples, so its index equals their count: 1 for
        // gray, 3 for RGB.
        if (alpha_) layout.alphaSample = channels_;
        if (kind_ == 4) {
            layout.bitsPerSample = 1;
            layout.minIsWhite = true;  // a set bit is black
        }
        for (std::int32_t y = 0; y < height_; ++y) {
            if (source().read(raw.data(), rowBytes) != rowBytes) {
                return shortRead(y, error);
            }
            std::uint8_t* out = page.pixels.data() + static_cast<std::size_t>(y) * width_;
            // Bits, and 8-bit samples of maxval 255, need no scaling.
            if (kind_ == 4 || maxval_ == 255) {
                convertRow(raw.data(), width_, layout, out);
                continue;
            }
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // Two-byte samples are stored high byte first: 0x01 0x2C is 1 * 256 + 44 = 300.
                const std::uint32_t v = sampleBytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
                // Checked before scaling. The shortcut above needs no such test, since a byte
                // cannot exceed 255.
                if (v > maxval_) {
                    return fail(error, ReadFailure::damaged,
                                "sample value " + std::to_string(v) + " exceeds maxval " + std::to_string(maxval_));
                }
                samples[i] = scaleMaxval(v, maxval_);
            }
            convertRow(samples.data(), width_, layout, out);
        }
        return true;
    }

    // Samples are taken by count, so line breaks in the file need not match the rows of the image.
    // Each row is gathered as 8-bit samples and then converted.
    bool readPlain(GrayPage& page, ReadError& error) {
        const int channels = kind_ == 3 ? 3 : 1;
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width_) * channels);
        SampleLayout layout;
        layout.samplesPerPixel = channels;
        layout.colourChannels = channels;
        layout.minIsWhite = kind_ == 1;
        for (std::int32_t y = 0; y < height_; ++y) {
            for (auto& sample : samples) {
                std::uint32_t v = 0;
                if (!plainSample(v, error)) {
                    // plainSample leaves the kind at none when the data just ends; the row number
                    // is known here, so the truncation message is made here. An invalid character
                    // or an excessive value keeps its own message.
                    if (error.kind == ReadFailure::none) fail(error, ReadFailure::damaged, truncatedAt(y));
                    return false;
                }
                // A PBM digit 1 becomes 255, which minIsWhite makes black; 0 stays 0 and is white.
                sample = kind_ == 1 ? static_cast<std::uint8_t>(v * 255) : scaleMaxval(v, maxval_);
            }
            convertRow(samples.data(), width_, layout, page.pixels.data() + static_cast<std::size_t>(y) * width_);
        }
        return true;
    }

    // One ASCII sample: a single digit 0/1 for PBM (digits may touch), a
    // whitespace-separated decimal otherwise. False with no failure kind set
    // at the end of the data.
    bool plainSample(std::uint32_t& value, ReadError& error) {
        int c = skipToToken();
        if (c == -1) return false;
        if (c < '0' || c > '9' || (kind_ == 1 && c > '1')) {
            return fail(error, ReadFailure::damaged, "PNM raster holds an invalid character");
        }
        if (kind_ == 1) {
            value = static_cast<std::uint32_t>(c - '0');
            return true;
        }
        std::uint32_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
            // Checking at each digit also bounds v: with maxval at most 65535, the next step gives
            // at most 655359, well within 32 bits.
            if (v > maxval_) {
                return fail(error, ReadFailure::damaged, "sample value exceeds maxval " + std::to_string(maxval_));
            }
            c = nextByte();
        }
        // The byte that ended the number goes back so that skipToToken sees it: in "12#note" the #
        // still opens a comment. The end of data is not stored, as -1 marks the slot as empty.
        if (c != -1) pushedBack_ = c;
        value = v;
        return true;
    }

    // The digit after P: 1 to 3 are plain, 4 to 6 raw, 7 is PAM. The comparisons with 3 rely on
    // this order.
    int kind_ = 0;
    int channels_ = 1;    // colour channels: 1 gray, 3 RGB
    bool alpha_ = false;  // PAM only: one alpha sample after the colour
    // Largest sample value, 1 to 65535 once parseHeader has succeeded; above 255 raw samples take
    // two bytes.
    std::uint32_t maxval_ = 1;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    // File position of the first raster byte.
    std::uint64_t dataOffset_ = 0;
    // One byte of lookahead for nextByte, or -1 when there is none. plainSample is the one place
    // that fills it.
    int pushedBack_ = -1;
};

}  // namespace

// Takes over the source. If the header is refused, the reader is destroyed, null is returned and
// error holds the reason; a reader that is returned has its header fields set, as decode needs.
std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ByteSource> source, const DecodeOptions& options,
                                           ReadError& error) {
    auto reader = std::make_unique<PnmReader>(std::move(source), options);
    if (!reader->parseHeader(error)) return nullptr;
    return reader;
}

}  // namespace tmwio
