// PDF input with libqpdf, part of the module gray2mono-pdf.so; see
// pdf_document.h.
#include <openjpeg.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "jbig2/jbig2_encoder.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_image_encoding.h"
#include "pdf/pdf_module.h"
#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

using Object = QPDFObjectHandle;

// Form XObjects drawn on one page beyond this many are not followed: a
// form drawing another twice, 30 deep, would otherwise be a billion
// drawings. Depth alone is not bounded (the walk keeps its own stack).
constexpr int kMaxFormDrawings = 100000;

// qpdf's warnings about one file shown, the rest counted.
constexpr std::size_t kShownWarnings = 5;

// A PDF matrix [a b c d e f]: (x, y) maps to (a x + c y + e, b x + d y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// `first` applied, then `second` (PDF's M x CTM for "cm").
Matrix then(const Matrix& first, const Matrix& second) {
    return {first.a * second.a + first.b * second.c,
            first.a * second.b + first.b * second.d,
            first.c * second.a + first.d * second.c,
            first.c * second.b + first.d * second.d,
            first.e * second.a + first.f * second.c + second.e,
            first.e * second.b + first.f * second.d + second.f};
}

bool matrixOf(const std::vector<Object>& operands, Matrix& m) {
    if (operands.size() < 6) return false;
    double v[6];
    for (int i = 0; i < 6; ++i) {
        Object o = operands[operands.size() - 6 + i];
        if (!o.isNumber()) return false;
        v[i] = o.getNumericValue();
        if (!std::isfinite(v[i])) return false;
    }
    m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
}

// Pixels over the length in inches of one side of the unit square.
std::int32_t pixelsPerInch(std::int32_t pixels, double dx, double dy) {
    const double inches = std::sqrt(dx * dx + dy * dy) / 72.0;
    if (!(inches > 0)) return 0;
    return toDotsPerInch(pixels, inches);
}

// The names of a stream's filters, in order.
std::vector<std::string> filterNames(Object dict) {
    std::vector<std::string> names;
    Object filter = dict.getKey("/Filter");
    if (filter.isName()) {
        names.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (Object item : filter.getArrayAsVector()) names.push_back(item.isName() ? item.getName() : "?");
    }
    return names;
}

// The /DecodeParms of filter `index` of `count`: the dictionary itself for
// a single filter, the array's item for several; null when there are none.
Object decodeParmsOf(Object dict, std::size_t index, std::size_t count) {
    Object parms = dict.getKey("/DecodeParms");
    if (parms.isArray()) {
        return parms.getArrayNItems() == static_cast<int>(count) ? parms.getArrayItem(static_cast<int>(index))
                                                                 : Object::newNull();
    }
    return index + 1 == count ? parms : Object::newNull();
}

// Why the /Predictor of a Flate or LZW filter cannot be decoded within the
// image's size, or empty when it can (or there is none). The predictor
// works on rows of ceil(/Colors x /BitsPerComponent x /Columns / 8) bytes,
// taken from the /DecodeParms, not from the image: the filter giving the
// samples must have the image's own rows (`rowBytes`), and a filter
// before another rows of at most `bound` bytes, or the decoder's row
// buffers alone would exceed what the image holds.
std::string predictorFault(Object dict, const std::vector<std::string>& filters, std::uint64_t rowBytes,
                           std::uint64_t bound) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const std::string& name = filters[i];
        if (name != "/FlateDecode" && name != "/Fl" && name != "/LZWDecode" && name != "/LZW") continue;
        Object parms = decodeParmsOf(dict, i, filters.size());
        if (!parms.isDictionary()) continue;
        Object predictor = parms.getKey("/Predictor");
        if (!predictor.isInteger() || predictor.getIntValue() < 2) continue;
        const auto value = [&](const char* key, long long fallback) {
            Object item = parms.getKey(key);
            return item.isInteger() ? item.getIntValue() : fallback;
        };
        const long long colors = value("/Colors", 1), bits = value("/BitsPerComponent", 8),
                        columns = value("/Columns", 1);
        if (colors < 1 || colors > 32 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) ||
            columns < 1 || columns > (std::int64_t{1} << 40))
            return "the /Predictor's /DecodeParms are not valid";
        const std::uint64_t row = (static_cast<std::uint64_t>(colors * bits) * columns + 7) / 8;
        const bool last = i + 1 == filters.size();
        if (last ? row != rowBytes : row > bound) {
            return "the /Predictor's rows of " + std::to_string(row) + " bytes are not the image's " +
                   (last ? "rows of " + std::to_string(rowBytes) : "data of at most " + std::to_string(bound)) +
                   " bytes";
        }
    }
    return {};
}

// The colour spaces an image's samples are turned to gray from.
enum class Space { gray, rgb, cmyk, indexed, none, unsupported };

struct ColourSpace {
    Space space = Space::none;
    int components = 0;
    Space base = Space::gray;  // of an indexed space
    int hival = 0;
    std::vector<std::uint8_t> paletteGray;  // gray of each index
    std::string unsupported;                // the space's name when unsupported
};

Space deviceSpace(const std::string& name, int& components) {
    if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") {
        components = 1;
        return Space::gray;
    }
    if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/RGB") {
        components = 3;
        return Space::rgb;
    }
    if (name == "/DeviceCMYK" || name == "/CMYK") {
        components = 4;
        return Space::cmyk;
    }
    return Space::unsupported;
}

// Gray of a colour of 8-bit components; CMYK goes to RGB as
// R = 255 - min(255, C + K) and alike, then the same luma.
std::uint8_t grayOf(Space space, const std::uint8_t* c) {
    switch (space) {
        case Space::gray: return c[0];
        case Space::rgb: return lumaOf(c[0], c[1], c[2]);
        case Space::cmyk: {
            const auto part = [&](int i) { return static_cast<std::uint32_t>(255 - std::min(255, c[i] + c[3])); };
            return lumaOf(part(0), part(1), part(2));
        }
        default: return 255;
    }
}

// A simple (non-indexed) colour space: a device name, [/CalGray ...],
// [/CalRGB ...] or [/ICCBased stream] by its /N.
Space simpleSpace(Object cs, int& components, std::string& name) {
    if (cs.isName()) {
        name = cs.getName();
        return deviceSpace(name, components);
    }
    if (cs.isArray() && cs.getArrayNItems() >= 1 && cs.getArrayItem(0).isName()) {
        name = cs.getArrayItem(0).getName();
        if (name == "/CalGray" || name == "/CalRGB") return deviceSpace(name, components);
        if (name == "/ICCBased" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
            Object n = cs.getArrayItem(1).getDict().getKey("/N");
            if (n.isInteger()) {
                switch (n.getIntValue()) {
                    case 1: components = 1; return Space::gray;
                    case 3: components = 3; return Space::rgb;
                    case 4: components = 4; return Space::cmyk;
                    default: break;
                }
            }
            name = "/ICCBased without 1, 3 or 4 components";
        }
    }
    return Space::unsupported;
}

ColourSpace readColourSpace(Object cs) {
    ColourSpace result;
    if (cs.isNull()) return result;
    std::string name;
    result.space = simpleSpace(cs, result.components, name);
    if (result.space != Space::unsupported) return result;
    if (name == "/Indexed" || name == "/I") {
        int baseComponents = 0;
        std::string baseName;
        const Space base =
            cs.getArrayNItems() >= 4 ? simpleSpace(cs.getArrayItem(1), baseComponents, baseName) : Space::unsupported;
        Object hival = cs.getArrayNItems() >= 4 ? cs.getArrayItem(2) : Object::newNull();
        Object lookup = cs.getArrayNItems() >= 4 ? cs.getArrayItem(3) : Object::newNull();
        std::string table;
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream()) {
            const auto buffer = lookup.getStreamData(qpdf_dl_specialized);
            table.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        }
        if (base == Space::unsupported || !hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255 ||
            table.size() < static_cast<std::size_t>(hival.getIntValue() + 1) * baseComponents) {
            result.unsupported = "an /Indexed colour space that is not understood";
            return result;
        }
        result.space = Space::indexed;
        result.components = 1;
        result.base = base;
        result.hival = static_cast<int>(hival.getIntValue());
        result.paletteGray.resize(256, 255);
        for (int i = 0; i <= result.hival; ++i) {
            result.paletteGray[i] =
                grayOf(base, reinterpret_cast<const std::uint8_t*>(table.data()) + std::size_t(i) * baseComponents);
        }
        for (int i = result.hival + 1; i < 256; ++i) result.paletteGray[i] = result.paletteGray[result.hival];
        return result;
    }
    result.unsupported = "the colour space " + (name.empty() ? std::string("given") : name) + " is not supported";
    return result;
}

// Maps each sample value of `bits` bits to 8 bits through the component's
// /Decode range [d0, d1]: the default range, and its reverse, exactly as
// the tool scales such samples; other ranges rounded.
std::vector<std::uint8_t> sampleTable(int bits, double d0, double d1) {
    const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
    std::vector<std::uint8_t> table(max + 1);
    for (std::uint32_t v = 0; v <= max; ++v) {
        std::uint8_t plain = bits == 8    ? static_cast<std::uint8_t>(v)
                             : bits == 16 ? scale16To8(v)
                                          : static_cast<std::uint8_t>(v * 255 / max);
        if (d0 == 0 && d1 == 1) {
            table[v] = plain;
        } else if (d0 == 1 && d1 == 0) {
            table[v] = static_cast<std::uint8_t>(255 - plain);
        } else {
            const double x = std::min(1.0, std::max(0.0, d0 + v * (d1 - d0) / max));
            table[v] = static_cast<std::uint8_t>(std::lround(x * 255));
        }
    }
    return table;
}

// Reads sample `index` of a row of `bits`-bit samples, big-endian, packed.
inline std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index, int bits) {
    switch (bits) {
        case 8: return row[index];
        case 16: return std::uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
        default: {
            const std::size_t bit = index * bits;
            return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    }
}

// The decoded data of a stream, up to `limit` bytes: the rest is counted
// and dropped, so that data decoding to far more than the image holds (a
// compression bomb) costs time, never memory.
class BoundedSink final : public Pipeline {
public:
    BoundedSink(std::string& out, std::size_t limit) : Pipeline("image data", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        const std::size_t room = out_.size() < limit_ ? limit_ - out_.size() : 0;
        out_.append(reinterpret_cast<const char*>(data), length < room ? length : room);
    }
    void finish() override {}

private:
    std::string& out_;
    std::size_t limit_;
};

// What the decoding of one image needs from the document, copied out under
// the lock so that the decoding itself runs without it.
struct ImageData {
    std::string bytes;        // of JPEG or JPX data: what that filter takes
    std::string finalFilter;  // "/DCTDecode", "/JPXDecode" or empty
    ColourSpace colours;
    int bits = 8;
    std::vector<double> decode;  // the /Decode array, empty for the default
};

// libjpeg, through the tool's own JPEG reader: the same gray as a JPEG file.
bool decodeDct(const std::string& bytes, const DecodeOptions& base, GrayPage& page, std::string& error) {
    DecodeOptions options = base;
    options.applyOrientation = false;  // PDF draws the samples as stored
    auto reader = openImageMemory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), options, error,
                                  InputFormat::jpeg);
    return reader && reader->readPage(0, page, error);
}

struct JpxInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

OPJ_SIZE_T jpxRead(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* in = static_cast<JpxInput*>(user);
    if (in->at >= in->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(bytes, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return n;
}
OPJ_OFF_T jpxSkip(OPJ_OFF_T bytes, void* user) {
    auto* in = static_cast<JpxInput*>(user);
    const OPJ_OFF_T room = static_cast<OPJ_OFF_T>(in->size - in->at);
    const OPJ_OFF_T n = std::max<OPJ_OFF_T>(-static_cast<OPJ_OFF_T>(in->at), std::min(bytes, room));
    in->at = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(in->at) + n);
    return n;
}
OPJ_BOOL jpxSeek(OPJ_OFF_T offset, void* user) {
    auto* in = static_cast<JpxInput*>(user);
    if (offset < 0 || static_cast<std::size_t>(offset) > in->size) return OPJ_FALSE;
    in->at = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}
void jpxError(const char* message, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty()) *text = oneLine(message);
}
void jpxQuiet(const char*, void*) {}

// OpenJPEG: gray, RGB or CMYK by the number of components, each scaled from
// its precision to 8 bits; components of another size than the image are
// not supported.
bool decodeJpx(const std::string& bytes, std::int32_t width, std::int32_t height, const DecodeOptions& options,
               GrayPage& page, std::string& error) {
    JpxInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const bool codestream = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                            static_cast<unsigned char>(bytes[1]) == 0x4F;
    opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    opj_image_t* image = nullptr;
    std::string why;
    bool ok = false;
    if (codec != nullptr && stream != nullptr) {
        opj_stream_set_user_data(stream, &input, nullptr);
        opj_stream_set_user_data_length(stream, bytes.size());
        opj_stream_set_read_function(stream, jpxRead);
        opj_stream_set_skip_function(stream, jpxSkip);
        opj_stream_set_seek_function(stream, jpxSeek);
        opj_set_error_handler(codec, jpxError, &why);
        opj_set_warning_handler(codec, jpxQuiet, nullptr);
        opj_set_info_handler(codec, jpxQuiet, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && image != nullptr;
        if (ok) {
            const std::uint32_t w = image->x1 - image->x0, h = image->y1 - image->y0;
            if (w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height) ||
                image->numcomps == 0 || image->numcomps == 2 || image->numcomps > 4) {
                why = "the JPEG 2000 data is not a " + std::to_string(width) + " x " + std::to_string(height) +
                      " gray, RGB or CMYK image";
                ok = false;
            } else {
                PageNeed need;
                need.width = width;
                need.height = height;
                need.bytes = std::uint64_t(w) * h * (1 + 4 * image->numcomps);
                ok = admitPage(need, options, why) && opj_decode(codec, stream, image) &&
                     opj_end_decompress(codec, stream);
                if (!ok && why.empty()) why = "the JPEG 2000 data cannot be decoded";
            }
        }
        if (ok) {
            for (OPJ_UINT32 i = 0; i < image->numcomps && ok; ++i) {
                const opj_image_comp_t& comp = image->comps[i];
                if (comp.w != static_cast<OPJ_UINT32>(width) || comp.h != static_cast<OPJ_UINT32>(height) ||
                    comp.data == nullptr || comp.prec < 1 || comp.prec > 16) {
                    why = "JPEG 2000 components of another size than the image are not supported";
                    ok = false;
                }
            }
        }
        if (ok) ok = allocatePage(page, width, height, why);
        if (ok) {
            const int n = static_cast<int>(image->numcomps);
            const Space space = n == 1 ? Space::gray : n == 3 ? Space::rgb : Space::cmyk;
            const std::size_t pixels = std::size_t(width) * height;
            for (std::size_t p = 0; p < pixels; ++p) {
                std::uint8_t c[4];
                for (int i = 0; i < n; ++i) {
                    const opj_image_comp_t& comp = image->comps[i];
                    std::int64_t v = comp.data[p];
                    if (comp.sgnd) v += std::int64_t{1} << (comp.prec - 1);
                    const std::int64_t max = (std::int64_t{1} << comp.prec) - 1;
                    v = std::min(max, std::max<std::int64_t>(0, v));
                    c[i] = comp.prec == 8 ? static_cast<std::uint8_t>(v)
                                          : static_cast<std::uint8_t>((v * 255 + max / 2) / max);
                }
                page.pixels[p] = grayOf(space, c);
            }
        }
    }
    if (image != nullptr) opj_image_destroy(image);
    if (stream != nullptr) opj_stream_destroy(stream);
    if (codec != nullptr) opj_destroy_codec(codec);
    if (!ok) error = why.empty() ? "the JPEG 2000 data cannot be decoded" : why;
    return ok;
}

// Turns rows of an image's samples into rows of gray: each component's
// value goes through a table (its /Decode range, or the palette of an
// indexed space), colours then through the luma rule.
class SampleRows {
public:
    SampleRows(const ColourSpace& cs, int bits, const std::vector<double>& decode, std::int32_t width)
        : cs_(cs), bits_(bits), width_(width), tables_(static_cast<std::size_t>(cs.components)) {
        const int n = cs.components;
        for (int i = 0; i < n; ++i) {
            double d0 = 0, d1 = 1;
            if (cs.space == Space::indexed) d1 = (1 << bits) - 1;
            if (decode.size() >= std::size_t(2 * n)) {
                d0 = decode[2 * i];
                d1 = decode[2 * i + 1];
            }
            if (cs.space == Space::indexed) {
                // Index values: the range maps samples to indices, rounded.
                const std::uint32_t max = (1u << bits) - 1;
                tables_[i].resize(max + 1);
                for (std::uint32_t v = 0; v <= max; ++v) {
                    const double index = d0 + v * (d1 - d0) / max;
                    const long clamped = std::min<long>(cs.hival, std::max<long>(0, std::lround(index)));
                    tables_[i][v] = cs.paletteGray[clamped];
                }
            } else {
                tables_[i] = sampleTable(bits, d0, d1);
            }
        }
    }

    // Bytes of one row of samples, rows starting on a byte.
    std::size_t rowBytes() const { return (std::size_t(width_) * cs_.components * bits_ + 7) / 8; }

    // One row of samples to `width` gray bytes.
    void convert(const std::uint8_t* row, std::uint8_t* out) const {
        const int n = cs_.components;
        if (n == 1 && bits_ == 8) {
            for (std::int32_t x = 0; x < width_; ++x) out[x] = tables_[0][row[x]];
        } else if (n == 1) {
            for (std::int32_t x = 0; x < width_; ++x) out[x] = tables_[0][sampleAt(row, x, bits_)];
        } else {
            for (std::int32_t x = 0; x < width_; ++x) {
                std::uint8_t c[4];
                for (int i = 0; i < n; ++i) c[i] = tables_[i][sampleAt(row, std::size_t(x) * n + i, bits_)];
                out[x] = grayOf(cs_.space, c);
            }
        }
    }

private:
    const ColourSpace& cs_;
    int bits_;
    std::int32_t width_;
    std::vector<std::vector<std::uint8_t>> tables_;
};

// The end of the document's filters for an image of samples: each row, as
// it is complete, goes to gray in `page`, so that only one row of samples
// is ever held; data beyond the last row is counted and dropped (a
// compression bomb costs time, never memory).
class GrayRowSink final : public Pipeline {
public:
    GrayRowSink(const SampleRows& rows, GrayPage& page)
        : Pipeline("image samples", nullptr), rows_(rows), page_(page), row_(rows.rowBytes()) {}

    void write(unsigned char const* data, size_t length) override {
        while (length > 0 && done_ < page_.height) {
            const std::size_t n = std::min(length, row_.size() - filled_);
            std::memcpy(row_.data() + filled_, data, n);
            filled_ += n;
            data += n;
            length -= n;
            if (filled_ == row_.size()) {
                rows_.convert(row_.data(), page_.pixels.data() + std::size_t(done_) * page_.width);
                ++done_;
                filled_ = 0;
            }
        }
    }
    void finish() override {}

    // The bytes of samples received, up to the image's size.
    std::uint64_t received() const { return std::uint64_t(done_) * row_.size() + filled_; }
    bool complete() const { return done_ == page_.height; }

private:
    const SampleRows& rows_;
    GrayPage& page_;
    std::vector<std::uint8_t> row_;
    std::size_t filled_ = 0;
    std::int32_t done_ = 0;
};

// What a content stream draws with Do: an image, or a form to walk in turn
// with its own matrix and resources.
struct Drawn {
    Object xobject;
    Matrix ctm;        // a form's /Matrix already applied
    Object resources;  // of a form: its own, else those it inherits
    bool form = false;
};

// Reads one content stream token by token, keeping the graphics state's
// matrix, and lists what it draws with Do, in order, and how many inline
// images it holds. Only q, Q, cm, Do and inline images matter; the rest
// is skipped token by token, so that what qpdf's object parser refuses (an
// integer beyond 64 bits) costs one operand, not the file.
class ContentScan {
public:
    ContentScan(Object resources, Matrix ctm) : resources_(std::move(resources)), ctm_(ctm) {}

    void scan(const std::string& content) {
        auto input = std::make_shared<BufferInputSource>("content stream", content);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        for (;;) {
            const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
            const QPDFTokenizer::token_type_e type = token.getType();
            if (type == QPDFTokenizer::tt_eof) return;
            if (type != QPDFTokenizer::tt_word) {
                Operand operand;
                if (type == QPDFTokenizer::tt_real) {
                    operand.number = true;
                    operand.value = Object::newReal(token.getValue()).getNumericValue();
                } else if (type == QPDFTokenizer::tt_integer) {
                    operand.number = integerOf(token.getValue(), operand.value);
                } else if (type == QPDFTokenizer::tt_name) {
                    operand.name = token.getValue();
                }
                operands_.push_back(std::move(operand));
                if (operands_.size() > 6) operands_.erase(operands_.begin());
                continue;
            }
            const std::string& op = token.getValue();
            if (op == "ID") {
                // The one white-space byte after ID, then the data up to EI.
                char space;
                input->read(&space, 1);
                tokenizer.expectInlineImage(input);
                if (tokenizer.readToken(input, "content stream", true).getType() == QPDFTokenizer::tt_inline_image)
                    ++inlineImages;
            } else if (op == "q") {
                saved_.push_back(ctm_);
            } else if (op == "Q") {
                if (!saved_.empty()) {
                    ctm_ = saved_.back();
                    saved_.pop_back();
                }
            } else if (op == "cm") {
                if (operands_.size() == 6 && std::all_of(operands_.begin(), operands_.end(), [](const Operand& o) {
                        return o.number && std::isfinite(o.value);
                    })) {
                    const Matrix m{operands_[0].value, operands_[1].value, operands_[2].value,
                                   operands_[3].value, operands_[4].value, operands_[5].value};
                    ctm_ = then(m, ctm_);
                }
            } else if (op == "Do" && !operands_.empty() && !operands_.back().name.empty()) {
                draw(operands_.back().name);
            }
            operands_.clear();
        }
    }

    std::vector<Drawn> drawn;
    int inlineImages = 0;
    std::string lost;  // the first XObject drawn that the file lost

private:
    struct Operand {
        bool number = false;
        double value = 0;
        std::string name;  // of a name
    };

    // An integer's value; false for one beyond 64 bits, which no matrix
    // uses.
    static bool integerOf(const std::string& text, double& value) {
        try {
            value = static_cast<double>(QUtil::string_to_ll(text.c_str()));
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    void draw(const std::string& name) {
        if (!resources_.isDictionary()) return;
        Object xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        Object xobject = xobjects.getKey(name);
        // A reference to an object the file does not hold (lost in repair).
        if (xobject.isNull() && xobject.isIndirect() && lost.empty()) lost = name;
        if (!xobject.isStream()) return;
        Object dict = xobject.getDict();
        Object subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            Drawn image;
            image.xobject = xobject;
            image.ctm = ctm_;
            drawn.push_back(image);
        } else if (subtype.isNameAndEquals("/Form")) {
            Matrix m;
            Object matrix = dict.getKey("/Matrix");
            if (matrix.isArray()) {
                std::vector<Object> items = matrix.getArrayAsVector();
                if (!matrixOf(items, m)) m = Matrix{};
            }
            Object resources = dict.getKey("/Resources");
            if (!resources.isDictionary()) resources = resources_;
            Drawn form;
            form.xobject = xobject;
            form.ctm = then(m, ctm_);
            form.resources = resources;
            form.form = true;
            drawn.push_back(form);
        }
    }

    Object resources_;
    Matrix ctm_;
    std::vector<Matrix> saved_;
    std::vector<Operand> operands_;  // the last six
};

// The decoded data of a content stream (a form's), as a renderer reads it.
std::string contentOf(Object stream) {
    std::string content;
    Pl_String sink("content stream", nullptr, content);
    if (!stream.pipeStreamData(&sink, 0, qpdf_dl_specialized))
        throw std::runtime_error("errors while decoding content stream " + stream.getObjGen().unparse(' '));
    return content;
}

class QpdfDocument final : public PdfDocument {
public:
    // Reads and checks the document; false with the reason.
    bool open(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error) {
        try {
            pdf_.setSuppressWarnings(true);
            if (data != nullptr) {
                pdf_.processMemoryFile(path.c_str(), reinterpret_cast<const char*>(data), size);
            } else {
                pdf_.processFile(path.c_str());
            }
            for (const QPDFExc& warning : pdf_.getWarnings()) warnings_.push_back(oneLine(warning.getMessageDetail()));
            if (!scanPages(error)) return false;
            keepMasks();
            for (const QPDFExc& warning : pdf_.getWarnings()) warnings_.push_back(oneLine(warning.getMessageDetail()));
            // A damaged file can give hundreds: the first few tell what is wrong.
            if (warnings_.size() > kShownWarnings) {
                const std::size_t more = warnings_.size() - kShownWarnings;
                warnings_.resize(kShownWarnings);
                warnings_.push_back(std::to_string(more) + " more warning" + (more == 1 ? "" : "s"));
            }
        } catch (const QPDFExc& failure) {
            error = failure.getErrorCode() == qpdf_e_password ? "encrypted: needs a password"
                                                              : "not a readable PDF: " + oneLine(failure.what());
            return false;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& failure) {
            error = "not a readable PDF: " + oneLine(failure.what());
            return false;
        }
        return true;
    }

    // Before open(): read the drawings of the pages of `ranges` only.
    void readOnly(const tmwpdf_page_range* ranges, std::size_t count) {
        selective_ = true;
        ranges_.assign(ranges, ranges + count);
    }

    int pageCount() const override { return pageCount_; }
    const std::vector<PdfImage>& images() const override { return images_; }
    const std::vector<std::string>& warnings() const override { return warnings_; }
    const std::vector<std::string>& notices() const override { return notices_; }

    int largestImage(int page) const override {
        int best = -1;
        std::int64_t bestPixels = -1;
        if (page < 1 || page > pageCount_) return -1;
        for (const std::size_t index : drawnOn_[page - 1]) {
            const PdfImage& image = images_[index];
            const std::int64_t pixels = std::int64_t{image.width} * image.height;
            if (image.convertible && pixels > bestPixels) {
                best = static_cast<int>(index);
                bestPixels = pixels;
            }
        }
        return best;
    }

    bool decodeImage(std::size_t index, const DecodeOptions& options, GrayPage& page, std::string& error) override {
        const PdfImage& image = images_.at(index);
        if (!checkPageSize(image.width, image.height, options, error)) return false;
        ImageData data;
        if (!fetch(index, data, error)) return false;
        page = GrayPage{};
        if (data.finalFilter.empty()) {
            // Admitted from the dictionary before a byte is decoded: the
            // gray page and one row of samples, as they are decoded by
            // streaming.
            const SampleRows rows(data.colours, data.bits, data.decode, image.width);
            PageNeed need;
            need.width = image.width;
            need.height = image.height;
            need.bytes = std::uint64_t(image.width) * image.height + rows.rowBytes();
            if (!admitPage(need, options, error) || !allocatePage(page, image.width, image.height, error) ||
                !fetchSamples(index, data, page, error))
                return false;
            page.xDpi = image.xDpi;
            page.yDpi = image.yDpi;
            return true;
        }
        // JPEG and JPX decoders admit their own need from their headers;
        // the gray page they give is admitted before their data is read.
        PageNeed need;
        need.width = image.width;
        need.height = image.height;
        need.bytes = std::uint64_t(image.width) * image.height;
        if (!admitPage(need, options, error) || !fetchEncoded(index, data, error)) return false;
        bool ok = false;
        if (data.finalFilter == "/DCTDecode") {
            ok = decodeDct(data.bytes, options, page, error);
            if (ok && (page.width != image.width || page.height != image.height)) {
                error = "the JPEG data is " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                        ", the image " + std::to_string(image.width) + " x " + std::to_string(image.height);
                ok = false;
            }
            if (ok && data.decode.size() >= 2 && data.decode[0] == 1 && data.decode[1] == 0) {
                for (auto& v : page.pixels) v = static_cast<std::uint8_t>(255 - v);
                for (auto& v : page.rgb) v = static_cast<std::uint8_t>(255 - v);
            }
        } else {
            ok = decodeJpx(data.bytes, image.width, image.height, options, page, error);
        }
        if (!ok) return false;
        page.xDpi = image.xDpi;
        page.yDpi = image.yDpi;
        return true;
    }

    bool replaceImage(std::size_t index, const MonoPage& mono, bool jbig2, std::string& error) override {
        std::vector<std::uint8_t> data;
        if (!encodePdfData(mono, jbig2, data, error)) return false;
        Object filter, parameters;
        std::lock_guard<std::mutex> hold(lock_);
        if (jbig2) needsJbig2_ = true;
        return catchFailure("PDF: ", error, [&] {
            pdfImageFilter(jbig2, mono.width, mono.height, filter, parameters);
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            // The new data waits in the spill until the document is written.
            stream.replaceStreamData(spill_.keep(data.data(), data.size()), filter, parameters);
            dict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
            for (const char* key : {"/Decode", "/SMaskInData", "/Intent"}) dict.removeKey(key);
            return true;
        });
    }

    bool replaceImageMrc(std::size_t index, const MrcPage& page, bool jbig2, std::string& error) override {
        // Coded on the caller's thread; only the drawing's objects are made
        // under the lock.
        std::vector<std::uint8_t> data;
        if (!encodeMrcPage(page, jbig2, data, error)) return false;
        std::lock_guard<std::mutex> hold(lock_);
        return catchFailure("PDF: ", error, [&] {
            Object stream = objects_.at(index);
            if (!makeMrcForm(pdf_, data.data(), data.size(), jbig2, spill_, stream, error)) return false;
            if (jbig2) needsJbig2_ = true;
            return true;
        });
    }

    RecodeResult recodeImage(std::size_t index, const DecodeOptions& options) override {
        std::string error;
        const PdfImage& image = images_.at(index);
        const std::size_t stride = (static_cast<std::size_t>(image.width) + 7) / 8;
        const std::size_t size = stride * static_cast<std::size_t>(image.height);
        // The samples twice (as decoded and as JBIG2's bits) and the coded
        // data, about their size at most.
        PageNeed need;
        need.width = image.width;
        need.height = image.height;
        need.bytes = 3 * static_cast<std::uint64_t>(size);
        // Over --max-pixels, the image stays as it is, as without JBIG2.
        if (!checkPageSize(image.width, image.height, options, error)) return {RecodeResult::Kind::kept, error};
        if (!admitPage(need, options, error)) return {RecodeResult::Kind::failed, error};
        std::string data;
        bool ccitt = false;
        CcittParameters parameters;
        if (!fetchBilevel(index, size, data, ccitt, parameters, error)) return {RecodeResult::Kind::kept, error};
        std::vector<std::uint8_t> samples;
        if (ccitt) {
            if (!decodeCcitt(data, parameters, image.width, image.height, samples, error))
                return {RecodeResult::Kind::kept, error};
        } else if (data.size() < size) {
            error =
                "the image data ends early (" + std::to_string(data.size()) + " of " + std::to_string(size) + " bytes)";
            return {RecodeResult::Kind::kept, error};
        } else {
            samples.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        }
        data = std::string();
        // JBIG2 codes 1 where the filter gives 0; the bits beyond the width
        // are left white.
        const unsigned tail = static_cast<unsigned>(image.width % 8);
        const std::uint8_t lastMask = tail == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00u >> tail);
        for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
            std::uint8_t* row = samples.data() + y * stride;
            for (std::size_t x = 0; x < stride; ++x) row[x] = static_cast<std::uint8_t>(~row[x]);
            row[stride - 1] &= lastMask;
        }
        const tmwjbig2::BitView view{samples.data(), image.width, image.height, static_cast<std::ptrdiff_t>(stride)};
        tmwjbig2::EncodeOptions encoding;
        encoding.xDpi = image.xDpi;
        encoding.yDpi = image.yDpi;
        std::vector<std::uint8_t> coded;
        if (!tmwjbig2::encodeEmbeddedStream(view, encoding, coded, error)) {
            return {RecodeResult::Kind::failed, error};
        }
        samples = std::vector<std::uint8_t>();
        std::lock_guard<std::mutex> hold(lock_);
        try {
            Object stream = objects_.at(index);
            stream.replaceStreamData(spill_.keep(coded.data(), coded.size()), Object::newName("/JBIG2Decode"),
                                     Object::newNull());
            Object dict = stream.getDict();
            if (dict.getKey("/BitsPerComponent").isNull()) dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
            needsJbig2_ = true;
        } catch (const std::exception& failure) {
            error = "PDF: " + oneLine(failure.what());
            return {RecodeResult::Kind::failed, error};
        }
        return {RecodeResult::Kind::recoded, {}};
    }

    bool write(std::FILE* file, std::string& error) override {
        return writePdfDocument(
            pdf_, file,
            [this](QPDFWriter& writer) {
                // Every stream not replaced goes out as it came in.
                writer.setDecodeLevel(qpdf_dl_none);
                writer.setCompressStreams(false);
                writer.setStreamDataMode(qpdf_s_preserve);
                // The keys of an encrypted file derive from its own /ID.
                writer.setDeterministicID(!pdf_.isEncrypted());
                // /JBIG2Decode came with PDF 1.4.
                if (needsJbig2_) writer.setMinimumPDFVersion("1.4");
            },
            error);
    }

    QPDF& document() { return pdf_; }

private:
    // Lists the pages' images; refuses a document whose repair lost a page
    // or an image.
    bool scanPages(std::string& error) {
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf_).getAllPages();
        Object tree = pdf_.getRoot().getKey("/Pages");
        Object count = tree.isDictionary() ? tree.getKey("/Count") : Object::newNull();
        if (pages.empty()) {
            error = "damaged PDF: no page found";
            return false;
        }
        if (count.isInteger() && count.getIntValue() != static_cast<long long>(pages.size())) {
            error = "damaged PDF: the page tree counts " + std::to_string(count.getIntValue()) + " pages, " +
                    std::to_string(pages.size()) + " are left";
            return false;
        }
        pageCount_ = static_cast<int>(pages.size());
        drawnOn_.resize(pages.size());
        std::map<QPDFObjGen, std::size_t> known;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const int pageNumber = static_cast<int>(p + 1);
            if (!reads(pageNumber)) continue;
            if (!contentsIntact(pages[p].getObjectHandle())) {
                error = "damaged PDF: page " + std::to_string(pageNumber) + "'s content is lost";
                return false;
            }
            std::vector<Drawn> drawings;
            int inlineImages = 0;
            if (!walkPage(pages[p], pageNumber, drawings, inlineImages, error)) return false;
            for (const auto& drawing : drawings) {
                const QPDFObjGen id = drawing.xobject.getObjGen();
                auto found = known.find(id);
                if (found == known.end()) {
                    found = known.emplace(id, images_.size()).first;
                    images_.push_back(describe(drawing.xobject, drawing.ctm, pageNumber));
                    objects_.push_back(drawing.xobject);
                }
                auto& drawn = drawnOn_[p];
                if (std::find(drawn.begin(), drawn.end(), found->second) == drawn.end()) drawn.push_back(found->second);
            }
            if (inlineImages > 0) {
                PdfImage image;
                image.page = pageNumber;
                image.keptReason =
                    std::to_string(inlineImages) + (inlineImages == 1 ? " inline image" : " inline images");
                image.warn = true;
                images_.push_back(image);
                objects_.push_back(Object::newNull());
            }
        }
        return true;
    }

    // Lists the images page `page` draws, in drawing order, through its
    // forms as deep as they go: the walk keeps its own stack, so depth costs
    // no recursion; a form inside itself is not entered again, and forms
    // past kMaxFormDrawings on a page are not entered at all (both said in
    // the notices). False when the page draws an object the file lost.
    bool walkPage(QPDFPageObjectHelper& page, int pageNumber, std::vector<Drawn>& images, int& inlineImages,
                  std::string& error) {
        struct Level {
            std::vector<Drawn> drawn;
            std::size_t next = 0;
            QPDFObjGen form;  // the form this level walks; none for the page
        };
        const auto scan = [&](Object resources, const Matrix& ctm, const std::string& content, Level& level) {
            ContentScan scanner(std::move(resources), ctm);
            scanner.scan(content);
            inlineImages += scanner.inlineImages;
            if (!scanner.lost.empty()) {
                error = "damaged PDF: page " + std::to_string(pageNumber) + "'s object " + scanner.lost + " is lost";
                return false;
            }
            level.drawn = std::move(scanner.drawn);
            return true;
        };
        std::string content;
        Pl_String sink("page contents", nullptr, content);
        page.pipeContents(&sink);
        std::vector<Level> stack(1);
        if (!scan(page.getAttribute("/Resources", false), Matrix{}, content, stack[0])) return false;
        std::set<QPDFObjGen> open;  // the forms being walked
        int formsDrawn = 0;
        bool cycle = false, cut = false;
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.drawn.size()) {
                open.erase(level.form);
                stack.pop_back();
                continue;
            }
            const Drawn item = level.drawn[level.next++];
            if (!item.form) {
                images.push_back(item);
                continue;
            }
            const QPDFObjGen id = item.xobject.getObjGen();
            if (open.count(id) != 0) {
                cycle = true;
                continue;
            }
            if (++formsDrawn > kMaxFormDrawings) {
                cut = true;
                continue;
            }
            Level inner;
            inner.form = id;
            if (!scan(item.resources, item.ctm, contentOf(item.xobject), inner)) return false;
            open.insert(id);
            stack.push_back(std::move(inner));
        }
        const std::string where = "page " + std::to_string(pageNumber) + ": ";
        if (cycle) notices_.push_back(where + "a form that draws itself is drawn once, not again inside itself");
        if (cut) {
            notices_.push_back(where + "forms drawn beyond the " + std::to_string(kMaxFormDrawings) +
                               "th are not followed: images they draw are neither converted nor listed");
        }
        return true;
    }

    // Keeps, as they are, the images that another image uses as its /SMask
    // or /Mask: converting one would change how the other paints, unseen.
    void keepMasks() {
        std::map<QPDFObjGen, std::string> masks;  // the mask, and the reason it is kept
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (!objects_[i].isStream()) continue;
            Object dict = objects_[i].getDict();
            for (const char* key : {"/SMask", "/Mask"}) {
                Object mask = dict.getKey(key);
                if (!mask.isStream()) continue;
                const std::string what = std::string(key) == "/SMask" ? "the soft mask" : "the mask";
                masks.emplace(mask.getObjGen(), what + " of image object " + std::to_string(images_[i].object));
            }
        }
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (!objects_[i].isStream()) continue;
            const auto found = masks.find(objects_[i].getObjGen());
            if (found == masks.end() || !(images_[i].convertible || images_[i].bilevel)) continue;
            PdfImage& image = images_[i];
            image.warn = image.convertible;
            image.convertible = false;
            image.bilevel = false;
            image.keptReason = found->second;
        }
    }

    // False when the page names contents that the file no longer holds (a
    // reference to an object that repair did not find).
    static bool contentsIntact(Object page) {
        // qpdf gives a key whose object is missing as null, as it gives an
        // absent key, but keeps the reference's number.
        Object contents = page.getKey("/Contents");
        if (contents.isNull()) return !contents.isIndirect();
        if (contents.isArray()) {
            for (Object part : contents.getArrayAsVector()) {
                if (!part.isStream()) return false;
            }
            return true;
        }
        return contents.isStream();
    }

    // The facts of an image and whether it is converted.
    PdfImage describe(Object stream, const Matrix& ctm, int page) {
        PdfImage image;
        image.page = page;
        image.object = stream.getObjectID();
        image.generation = stream.getGeneration();
        Object dict = stream.getDict();
        Object width = dict.getKey("/Width"), height = dict.getKey("/Height");
        if (width.isInteger() && height.isInteger() && width.getIntValue() > 0 && height.getIntValue() > 0 &&
            width.getIntValue() <= INT32_MAX && height.getIntValue() <= INT32_MAX) {
            image.width = static_cast<std::int32_t>(width.getIntValue());
            image.height = static_cast<std::int32_t>(height.getIntValue());
            image.xDpi = pixelsPerInch(image.width, ctm.a, ctm.b);
            image.yDpi = pixelsPerInch(image.height, ctm.c, ctm.d);
        }
        const std::vector<std::string> filters = filterNames(dict);
        image.keptReason = whyKept(dict, image);
        if (image.keptReason.empty())
            image.keptReason = predictorFault(dict, filters, sampleRowBytes(dict, image), encodedBound(image));
        image.convertible = image.keptReason.empty();
        if (!filters.empty()) image.filter = filters.back();
        image.bilevel = !image.convertible && image.width > 0 && isBilevel(dict, filters, image);
        image.warn = !image.convertible && image.keptReason != "already 1-bit" && image.keptReason != "an image mask";
        if ((image.convertible || image.bilevel) && (image.xDpi == 0) != (image.yDpi == 0)) {
            // Drawn flat along one axis (144 0 0 0.00001 cm): that axis
            // gives no resolution, so the other is taken for both.
            const bool across = image.xDpi > 0;
            const std::int32_t dpi = across ? image.xDpi : image.yDpi;
            char size[64];
            std::snprintf(size, sizeof size, "%g x %g pt", std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
            notices_.push_back("page " + std::to_string(page) + ": image object " + std::to_string(image.object) +
                               " is drawn " + size + ", which gives no resolution " + (across ? "down" : "across") +
                               ": its " + std::to_string(dpi) + " dpi " + (across ? "across" : "down") +
                               " is taken for both");
            image.xDpi = image.yDpi = dpi;
        }
        return image;
    }

    // The bytes of one row of an image's samples as its dictionary gives
    // them (0 when it does not: such an image is kept anyway).
    static std::uint64_t sampleRowBytes(Object dict, const PdfImage& image) {
        Object bpc = dict.getKey("/BitsPerComponent");
        Object mask = dict.getKey("/ImageMask");
        if (mask.isBool() && mask.getBoolValue()) return (std::uint64_t(image.width) + 7) / 8;
        const ColourSpace cs = readColourSpace(dict.getKey("/ColorSpace"));
        if (!bpc.isInteger() || bpc.getIntValue() < 1 || bpc.getIntValue() > 16 || cs.components == 0) return 0;
        return (std::uint64_t(image.width) * cs.components * static_cast<std::uint64_t>(bpc.getIntValue()) + 7) / 8;
    }

    // Whether an image's samples are 1 bit of one gray component (or an
    // image mask) behind filters that qpdf decodes, a final CCITT one aside:
    // such data JBIG2 holds with the same samples.
    static bool isBilevel(Object dict, const std::vector<std::string>& filters, const PdfImage& image) {
        static const char* const decodable[] = {"/FlateDecode",     "/Fl",  "/LZWDecode",     "/LZW",
                                                "/ASCIIHexDecode",  "/AHx", "/ASCII85Decode", "/A85",
                                                "/RunLengthDecode", "/RL"};
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const bool last = i + 1 == filters.size();
            if (last && (filters[i] == "/CCITTFaxDecode" || filters[i] == "/CCF")) break;
            if (std::find(std::begin(decodable), std::end(decodable), filters[i]) == std::end(decodable)) return false;
        }
        const bool ccitt = !filters.empty() && (filters.back() == "/CCITTFaxDecode" || filters.back() == "/CCF");
        // A predictor before CCITT data has no row of the image's to match:
        // it is held to the data fetchBilevel() takes.
        const std::uint64_t stride = (std::uint64_t(image.width) + 7) / 8;
        if (!predictorFault(dict, filters, stride, ccittBound(stride * std::uint64_t(image.height))).empty())
            return false;
        Object bpc = dict.getKey("/BitsPerComponent");
        const bool oneBit = bpc.isInteger() ? bpc.getIntValue() == 1 : ccitt;
        Object mask = dict.getKey("/ImageMask");
        if (mask.isBool() && mask.getBoolValue()) return oneBit || bpc.isNull();
        if (!oneBit) return false;
        return readColourSpace(dict.getKey("/ColorSpace")).space == Space::gray;
    }

    static std::string whyKept(Object dict, const PdfImage& image) {
        const std::vector<std::string> filters = filterNames(dict);
        Object bpc = dict.getKey("/BitsPerComponent");
        const bool jpx = !filters.empty() && filters.back() == "/JPXDecode";
        if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue()) return "an image mask";
        for (const auto& filter : filters) {
            if (filter == "/CCITTFaxDecode" || filter == "/JBIG2Decode") return "already 1-bit";
        }
        if (!jpx && bpc.isInteger() && bpc.getIntValue() == 1) {
            const ColourSpace cs = readColourSpace(dict.getKey("/ColorSpace"));
            if (cs.space == Space::gray || cs.space == Space::none) return "already 1-bit";
        }
        if (image.width == 0) return "no valid /Width and /Height";
        if (!dict.getKey("/SMask").isNull()) return "has a soft mask";
        if (!dict.getKey("/Mask").isNull()) return "has a colour-key mask";
        for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
            if (filters[i] == "/DCTDecode" || filters[i] == "/JPXDecode")
                return "an image filter before another filter";
        }
        for (const auto& filter : filters) {
            static const char* const known[] = {
                "/FlateDecode",     "/Fl", "/LZWDecode", "/LZW", "/ASCIIHexDecode", "/AHx", "/ASCII85Decode", "/A85",
                "/RunLengthDecode", "/RL", "/DCTDecode", "/DCT", "/JPXDecode"};
            if (std::find(std::begin(known), std::end(known), filter) == std::end(known))
                return "the filter " + filter + " cannot be decoded";
        }
        if (jpx) return {};
        const ColourSpace cs = readColourSpace(dict.getKey("/ColorSpace"));
        if (!cs.unsupported.empty()) return cs.unsupported;
        if (cs.space == Space::none) return "no /ColorSpace";
        const bool dct = !filters.empty() && (filters.back() == "/DCTDecode" || filters.back() == "/DCT");
        if (dct && cs.space != Space::gray && cs.space != Space::rgb)
            return "a JPEG in a colour space other than gray or RGB";
        if (dct) {
            Object decode = dict.getKey("/Decode");
            if (decode.isArray() && cs.space != Space::gray) return "a colour JPEG with a /Decode array";
        }
        if (!bpc.isInteger()) return "no /BitsPerComponent";
        const long long bits = bpc.getIntValue();
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            return "samples of " + std::to_string(bits) + " bits";
        if (cs.space == Space::indexed && bits == 16) return "indexed samples of 16 bits";
        return {};
    }

    // A new stream holding a copy of `stream`'s raw data behind all of its
    // filters but the last (with their /DecodeParms), so that decoding it
    // gives what the last filter takes.
    Object withoutLastFilter(Object stream, std::size_t filterCount) {
        Object dict = stream.getDict();
        const auto raw = stream.getRawStreamData();
        Object source = pdf_.newStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
        Object filter = dict.getKey("/Filter").shallowCopy();
        filter.eraseItem(filter.getArrayNItems() - 1);
        source.getDict().replaceKey("/Filter", filter);
        Object parms = dict.getKey("/DecodeParms");
        if (parms.isArray()) {
            Object copy = parms.shallowCopy();
            if (copy.getArrayNItems() == static_cast<int>(filterCount)) copy.eraseItem(copy.getArrayNItems() - 1);
            source.getDict().replaceKey("/DecodeParms", copy);
        }
        return source;
    }

    // The raw data of `stream` when it has only its last filter, else its
    // data decoded by all the filters before that one, up to `limit` bytes.
    bool beforeLastFilter(Object stream, std::size_t filterCount, std::size_t limit, std::string& data,
                          std::string& error) {
        if (filterCount <= 1) {
            const auto raw = stream.getRawStreamData();
            data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
            return true;
        }
        BoundedSink sink(data, limit);
        if (!decodeStream(withoutLastFilter(stream, filterCount), sink)) {
            error = "the image data cannot be decoded";
            return false;
        }
        return true;
    }

    // Decodes `stream` by the filters qpdf knows into `sink`; false when a
    // filter fails.
    static bool decodeStream(Object stream, Pipeline& sink) {
        bool attempted = false;
        return stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false) && attempted;
    }

    // The bound on CCITT data of an image of `size` bytes of samples: data
    // beyond eight times the samples is no scan.
    static std::uint64_t ccittBound(std::uint64_t size) { return std::max<std::uint64_t>(size, 1024) * 8 + 1024; }

    // The bound on JPEG or JPX data behind other filters: what 4 samples of
    // 16 bits a pixel would take.
    static std::uint64_t encodedBound(const PdfImage& image) {
        return std::uint64_t(image.width) * std::uint64_t(image.height) * 8 + 1024;
    }

    // Runs `work` under the lock, turning qpdf's exceptions into `error`;
    // running out of memory is rethrown.
    template <typename Work>
    bool underLock(std::string& error, Work work) {
        std::lock_guard<std::mutex> hold(lock_);
        return catchFailure("the image data cannot be read: ", error, work);
    }

    // Copies a bilevel image's data out of the document: decoded by every
    // filter, or by all but a final CCITT one, whose parameters it reads.
    // `size` is the samples' size, beyond which data is dropped.
    bool fetchBilevel(std::size_t index, std::size_t size, std::string& data, bool& ccitt, CcittParameters& parameters,
                      std::string& error) {
        return underLock(error, [&] {
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            const std::vector<std::string> filters = filterNames(dict);
            ccitt = !filters.empty() && (filters.back() == "/CCITTFaxDecode" || filters.back() == "/CCF");
            if (ccitt) {
                Object parms = decodeParmsOf(dict, filters.size() - 1, filters.size());
                if (parms.isDictionary()) {
                    const auto integer = [&](const char* key, long long& value) {
                        Object item = parms.getKey(key);
                        if (item.isInteger()) value = item.getIntValue();
                    };
                    const auto flag = [&](const char* key, bool& value) {
                        Object item = parms.getKey(key);
                        if (item.isBool()) value = item.getBoolValue();
                    };
                    integer("/K", parameters.k);
                    integer("/Columns", parameters.columns);
                    integer("/Rows", parameters.rows);
                    flag("/BlackIs1", parameters.blackIs1);
                    flag("/EncodedByteAlign", parameters.byteAlign);
                    flag("/EndOfLine", parameters.endOfLine);
                }
                return beforeLastFilter(stream, filters.size(), ccittBound(size), data, error);
            }
            BoundedSink sink(data, size + 1024);
            if (!decodeStream(stream, sink)) {
                error = "the image data cannot be decoded";
                return false;
            }
            return true;
        });
    }

    // Copies an image's parameters out of the document, decoding nothing.
    bool fetch(std::size_t index, ImageData& data, std::string& error) {
        return underLock(error, [&] {
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            const std::vector<std::string> filters = filterNames(dict);
            data.colours = readColourSpace(dict.getKey("/ColorSpace"));
            Object bpc = dict.getKey("/BitsPerComponent");
            data.bits = bpc.isInteger() ? static_cast<int>(bpc.getIntValue()) : 8;
            Object decode = dict.getKey("/Decode");
            if (decode.isArray()) {
                for (Object item : decode.getArrayAsVector()) {
                    if (!item.isNumber()) {
                        data.decode.clear();
                        break;
                    }
                    data.decode.push_back(item.getNumericValue());
                }
            }
            if (!filters.empty() &&
                (filters.back() == "/DCTDecode" || filters.back() == "/DCT" || filters.back() == "/JPXDecode"))
                data.finalFilter = filters.back() == "/JPXDecode" ? "/JPXDecode" : "/DCTDecode";
            return true;
        });
    }

    // The data the final JPEG or JPX filter of an image takes.
    bool fetchEncoded(std::size_t index, ImageData& data, std::string& error) {
        return underLock(error, [&] {
            Object stream = objects_.at(index);
            const std::size_t filters = filterNames(stream.getDict()).size();
            return beforeLastFilter(stream, filters, encodedBound(images_.at(index)), data.bytes, error);
        });
    }

    // Decodes an image's samples by the document's filters straight into
    // gray rows of `page` (allocated to the image's size); false with the
    // reason when a filter fails or the data ends before the last row.
    bool fetchSamples(std::size_t index, const ImageData& data, GrayPage& page, std::string& error) {
        const SampleRows rows(data.colours, data.bits, data.decode, page.width);
        GrayRowSink sink(rows, page);
        bool decoded = false, filtered = false;
        if (!underLock(error, [&] {
                Object stream = objects_.at(index);
                filtered = !filterNames(stream.getDict()).empty();
                decoded = decodeStream(stream, sink);
                return true;
            }))
            return false;
        if (!decoded && filtered) {
            error = "the image data cannot be decoded";
            return false;
        }
        if (!sink.complete()) {
            error = "the image data ends early (" + std::to_string(sink.received()) + " of " +
                    std::to_string(std::uint64_t(rows.rowBytes()) * page.height) + " bytes)";
            return false;
        }
        return true;
    }

    // Whether the drawing of page `pageNumber` is read (readOnly()).
    bool reads(int pageNumber) const {
        if (!selective_) return true;
        return std::any_of(ranges_.begin(), ranges_.end(), [pageNumber](const tmwpdf_page_range& range) {
            return range.first <= pageNumber && pageNumber <= range.last;
        });
    }

    QPDF pdf_;
    bool selective_ = false;                 // only the pages of ranges_ are read
    std::vector<tmwpdf_page_range> ranges_;  // of readOnly()
    SpilledData spill_;                      // the replaced images' data
    std::mutex lock_;
    bool needsJbig2_ = false;  // an image was replaced by JBIG2 (under lock_)
    int pageCount_ = 0;
    std::vector<PdfImage> images_;
    std::vector<Object> objects_;  // of images_, alike indexed
    std::vector<std::vector<std::size_t>> drawnOn_;
    std::vector<std::string> warnings_;
    std::vector<std::string> notices_;
};

}  // namespace

}  // namespace tmwio

// The module's entry point for PDF input (pdf_module.h), looked up by
// openPdfDocument().
extern "C" __attribute__((visibility("default"))) tmwpdf_document* tmwio_open_pdf_document(
    const char* path, const std::uint8_t* data, std::size_t size, const tmwpdf_page_range* ranges,
    std::size_t rangeCount, char** error) {
    tmwpdf_document* opened = nullptr;
    tmwio::guardEntryPoint("not enough memory to read the PDF", "PDF: the document cannot be read", error,
                           [&](std::string& reason) {
                               auto document = std::make_unique<tmwio::QpdfDocument>();
                               if (ranges != nullptr) document->readOnly(ranges, rangeCount);
                               if (!document->open(path, data, size, reason)) return false;
                               tmwio::PdfDocument* read = document.release();
                               opened = reinterpret_cast<tmwpdf_document*>(read);
                               return true;
                           });
    return opened;
}

// Appends the pages of a document read by this module to a PDF writer of
// this module (pdf_module.h), looked up by appendPdfPages() of
// pdf_document.h.
extern "C" __attribute__((visibility("default"))) int tmwio_append_pdf_pages(tmwpdf_writer* writer,
                                                                             tmwpdf_document* document, char** error) {
    return tmwio::guardEntryPoint(
               "not enough memory to copy the PDF's pages", "PDF: the pages cannot be copied", error,
               [&](std::string& reason) {
                   auto& source = static_cast<tmwio::QpdfDocument&>(*reinterpret_cast<tmwio::PdfDocument*>(document));
                   return tmwio::appendPdfPages(writer, source.document(), reason);
               })
               ? 1
               : 0;
}
