// PDF input with libqpdf, part of the module gray2mono-pdf.so; see
// pdf_document.h.
#include <openjpeg.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "jbig2/jbig2_encoder.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_image_encoding.h"
#include "pdf/pdf_module.h"
#include "scan/codecs.h"
#include "scan/gray_samples.h"

namespace tmwio {

namespace {

using Object = QPDFObjectHandle;

// Form XObjects nested deeper than this are not followed.
constexpr int kMaxFormDepth = 16;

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
    const double ppi = pixels / inches;
    if (!(ppi >= 0.5) || ppi > 1000000) return 0;
    return static_cast<std::int32_t>(std::lround(ppi));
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
    std::string bytes;        // after every filter the document decodes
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

// The samples of an image decoded by the document's own filters.
bool decodeSamples(const ImageData& data, std::int32_t width, std::int32_t height, const DecodeOptions& options,
                   GrayPage& page, std::string& error) {
    const ColourSpace& cs = data.colours;
    const int n = cs.components;
    const std::size_t rowBytes = (std::size_t(width) * n * data.bits + 7) / 8;
    const std::size_t expected = rowBytes * height;
    if (data.bytes.size() < expected) {
        error = "the image data ends early (" + std::to_string(data.bytes.size()) + " of " + std::to_string(expected) +
                " bytes)";
        return false;
    }
    // The gray page, besides the decoded samples already held.
    PageNeed need;
    need.width = width;
    need.height = height;
    need.bytes = std::uint64_t(width) * height + data.bytes.size();
    if (!admitPage(need, options, error) || !allocatePage(page, width, height, error)) return false;
    std::vector<std::vector<std::uint8_t>> tables(n);
    for (int i = 0; i < n; ++i) {
        double d0 = 0, d1 = 1;
        if (cs.space == Space::indexed) d1 = (1 << data.bits) - 1;
        if (data.decode.size() >= std::size_t(2 * n)) {
            d0 = data.decode[2 * i];
            d1 = data.decode[2 * i + 1];
        }
        if (cs.space == Space::indexed) {
            // Index values: the range maps samples to indices, rounded.
            const std::uint32_t max = (1u << data.bits) - 1;
            tables[i].resize(max + 1);
            for (std::uint32_t v = 0; v <= max; ++v) {
                const double index = d0 + v * (d1 - d0) / max;
                const long clamped = std::min<long>(cs.hival, std::max<long>(0, std::lround(index)));
                tables[i][v] = cs.paletteGray[clamped];
            }
        } else {
            tables[i] = sampleTable(data.bits, d0, d1);
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.bytes.data());
    std::uint8_t* out = page.pixels.data();
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes + rowBytes * y;
        if (n == 1 && data.bits == 8) {
            for (std::int32_t x = 0; x < width; ++x) out[x] = tables[0][row[x]];
        } else if (n == 1) {
            for (std::int32_t x = 0; x < width; ++x) out[x] = tables[0][sampleAt(row, x, data.bits)];
        } else {
            for (std::int32_t x = 0; x < width; ++x) {
                std::uint8_t c[4];
                for (int i = 0; i < n; ++i) c[i] = tables[i][sampleAt(row, std::size_t(x) * n + i, data.bits)];
                out[x] = grayOf(cs.space, c);
            }
        }
        out += width;
    }
    return true;
}

// Walks a content stream, keeping the graphics state's matrix, and hands
// every image drawn to `found` with the matrix it is drawn under.
class ContentScan final : public QPDFObjectHandle::ParserCallbacks {
public:
    struct Drawing {
        Object image;
        Matrix ctm;
    };

    ContentScan(Object resources, Matrix ctm, int depth, std::set<QPDFObjGen>& forms, std::vector<Drawing>& drawings,
                int& inlineImages, std::string& lost)
        : resources_(std::move(resources)),
          ctm_(ctm),
          depth_(depth),
          forms_(forms),
          drawings_(drawings),
          inlineImages_(inlineImages),
          lost_(lost) {}

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            if (object.isInlineImage()) ++inlineImages_;
            operands_.push_back(object);
            if (operands_.size() > 16) operands_.erase(operands_.begin());
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            saved_.push_back(ctm_);
        } else if (op == "Q") {
            if (!saved_.empty()) {
                ctm_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "cm") {
            Matrix m;
            if (matrixOf(operands_, m)) ctm_ = then(m, ctm_);
        } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
            draw(operands_.back().getName());
        }
        operands_.clear();
    }

    void handleEOF() override {}

private:
    void draw(const std::string& name) {
        if (!resources_.isDictionary()) return;
        Object xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        Object xobject = xobjects.getKey(name);
        // A reference to an object the file does not hold (lost in repair).
        if (xobject.isNull() && xobject.isIndirect() && lost_.empty()) lost_ = name;
        if (!xobject.isStream()) return;
        Object dict = xobject.getDict();
        Object subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            drawings_.push_back({xobject, ctm_});
        } else if (subtype.isNameAndEquals("/Form") && depth_ < kMaxFormDepth &&
                   forms_.insert(xobject.getObjGen()).second) {
            Matrix m;
            Object matrix = dict.getKey("/Matrix");
            if (matrix.isArray()) {
                std::vector<Object> items = matrix.getArrayAsVector();
                if (!matrixOf(items, m)) m = Matrix{};
            }
            Object resources = dict.getKey("/Resources");
            if (!resources.isDictionary()) resources = resources_;
            ContentScan inner(resources, then(m, ctm_), depth_ + 1, forms_, drawings_, inlineImages_, lost_);
            xobject.parseAsContents(&inner);
            forms_.erase(xobject.getObjGen());
        }
    }

    Object resources_;
    Matrix ctm_;
    int depth_;
    std::set<QPDFObjGen>& forms_;
    std::vector<Drawing>& drawings_;
    int& inlineImages_;
    std::string& lost_;  // the first XObject drawn that the file lost
    std::vector<Matrix> saved_;
    std::vector<Object> operands_;
};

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
            for (const QPDFExc& warning : pdf_.getWarnings()) warnings_.push_back(oneLine(warning.getMessageDetail()));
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

    int pageCount() const override { return pageCount_; }
    const std::vector<PdfImage>& images() const override { return images_; }
    const std::vector<std::string>& warnings() const override { return warnings_; }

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
            }
        } else if (data.finalFilter == "/JPXDecode") {
            ok = decodeJpx(data.bytes, image.width, image.height, options, page, error);
        } else {
            ok = decodeSamples(data, image.width, image.height, options, page, error);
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
        try {
            pdfImageFilter(jbig2, mono.width, mono.height, filter, parameters);
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            // The new data waits in the spill until the document is written.
            stream.replaceStreamData(spill_.keep(data.data(), data.size()), filter, parameters);
            dict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
            for (const char* key : {"/Decode", "/SMaskInData", "/Intent"}) dict.removeKey(key);
        } catch (const std::exception& failure) {
            error = "PDF: " + oneLine(failure.what());
            return false;
        }
        return true;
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
        if (!checkPageSize(image.width, image.height, options, error) || !admitPage(need, options, error)) {
            return {RecodeResult::Kind::failed, error};
        }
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
            if (!contentsIntact(pages[p].getObjectHandle())) {
                error = "damaged PDF: page " + std::to_string(pageNumber) + "'s content is lost";
                return false;
            }
            Object resources = pages[p].getAttribute("/Resources", false);
            std::vector<ContentScan::Drawing> drawings;
            std::set<QPDFObjGen> forms;
            int inlineImages = 0;
            std::string lost;
            ContentScan scan(resources, Matrix{}, 0, forms, drawings, inlineImages, lost);
            pages[p].parseContents(&scan);
            if (!lost.empty()) {
                error = "damaged PDF: page " + std::to_string(pageNumber) + "'s object " + lost + " is lost";
                return false;
            }
            for (const auto& drawing : drawings) {
                const QPDFObjGen id = drawing.image.getObjGen();
                auto found = known.find(id);
                if (found == known.end()) {
                    found = known.emplace(id, images_.size()).first;
                    images_.push_back(describe(drawing.image, drawing.ctm, pageNumber));
                    objects_.push_back(drawing.image);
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
        image.keptReason = whyKept(dict, image);
        image.convertible = image.keptReason.empty();
        const std::vector<std::string> filters = filterNames(dict);
        if (!filters.empty()) image.filter = filters.back();
        image.bilevel = !image.convertible && image.width > 0 && isBilevel(dict, filters);
        image.warn = !image.convertible && image.keptReason != "already 1-bit" && image.keptReason != "an image mask";
        return image;
    }

    // Whether an image's samples are 1 bit of one gray component (or an
    // image mask) behind filters that qpdf decodes, a final CCITT one aside:
    // such data JBIG2 holds with the same samples.
    static bool isBilevel(Object dict, const std::vector<std::string>& filters) {
        static const char* const decodable[] = {"/FlateDecode",     "/Fl",  "/LZWDecode",     "/LZW",
                                                "/ASCIIHexDecode",  "/AHx", "/ASCII85Decode", "/A85",
                                                "/RunLengthDecode", "/RL"};
        for (std::size_t i = 0; i < filters.size(); ++i) {
            const bool last = i + 1 == filters.size();
            if (last && (filters[i] == "/CCITTFaxDecode" || filters[i] == "/CCF")) break;
            if (std::find(std::begin(decodable), std::end(decodable), filters[i]) == std::end(decodable)) return false;
        }
        const bool ccitt = !filters.empty() && (filters.back() == "/CCITTFaxDecode" || filters.back() == "/CCF");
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

    // Copies a bilevel image's data out of the document: decoded by every
    // filter, or by all but a final CCITT one, whose parameters it reads.
    // `size` is the samples' size, beyond which data is dropped.
    bool fetchBilevel(std::size_t index, std::size_t size, std::string& data, bool& ccitt, CcittParameters& parameters,
                      std::string& error) {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            const std::vector<std::string> filters = filterNames(dict);
            ccitt = !filters.empty() && (filters.back() == "/CCITTFaxDecode" || filters.back() == "/CCF");
            Object source = stream;
            if (ccitt) {
                Object parms = dict.getKey("/DecodeParms");
                if (parms.isArray()) {
                    parms = parms.getArrayNItems() == static_cast<int>(filters.size())
                                ? parms.getArrayItem(parms.getArrayNItems() - 1)
                                : Object::newNull();
                }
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
                const auto raw = stream.getRawStreamData();
                if (filters.size() == 1) {
                    data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
                    return true;
                }
                // The filters before it, on a copy of the raw data.
                source = pdf_.newStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
                Object filter = dict.getKey("/Filter").shallowCopy();
                filter.eraseItem(filter.getArrayNItems() - 1);
                source.getDict().replaceKey("/Filter", filter);
                Object all = dict.getKey("/DecodeParms");
                if (all.isArray()) {
                    Object copy = all.shallowCopy();
                    if (copy.getArrayNItems() == static_cast<int>(filters.size()))
                        copy.eraseItem(copy.getArrayNItems() - 1);
                    source.getDict().replaceKey("/DecodeParms", copy);
                }
                // CCITT data beyond eight times the samples is no scan.
                size = std::max<std::size_t>(size, 1024) * 8;
            }
            BoundedSink sink(data, size + 1024);
            bool attempted = false;
            const bool ok = source.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false) && attempted;
            if (!ok) {
                error = "the image data cannot be decoded";
                return false;
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& failure) {
            error = "the image data cannot be read: " + oneLine(failure.what());
            return false;
        }
        return true;
    }

    // Copies an image's data and parameters out of the document.
    bool fetch(std::size_t index, ImageData& data, std::string& error) {
        std::lock_guard<std::mutex> hold(lock_);
        try {
            Object stream = objects_.at(index);
            Object dict = stream.getDict();
            std::vector<std::string> filters = filterNames(dict);
            Object source = stream;
            if (!filters.empty() &&
                (filters.back() == "/DCTDecode" || filters.back() == "/DCT" || filters.back() == "/JPXDecode")) {
                data.finalFilter = filters.back() == "/JPXDecode" ? "/JPXDecode" : "/DCTDecode";
                if (filters.size() > 1) {
                    // The filters before it, on a copy of the raw data.
                    const auto raw = stream.getRawStreamData();
                    source =
                        pdf_.newStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
                    Object filter = dict.getKey("/Filter").shallowCopy();
                    Object parms = dict.getKey("/DecodeParms");
                    filter.eraseItem(filter.getArrayNItems() - 1);
                    source.getDict().replaceKey("/Filter", filter);
                    if (parms.isArray()) {
                        Object copy = parms.shallowCopy();
                        if (copy.getArrayNItems() == static_cast<int>(filters.size()))
                            copy.eraseItem(copy.getArrayNItems() - 1);
                        source.getDict().replaceKey("/DecodeParms", copy);
                    }
                } else {
                    const auto raw = stream.getRawStreamData();
                    data.bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
                    source = Object::newNull();
                }
            }
            if (source.isStream()) {
                std::string decoded;
                // The image's samples and a little beyond, so that a short
                // stream still shows; JPEG or JPX data before its filter is
                // held to what 4 samples of 16 bits a pixel would take.
                const PdfImage& image = images_.at(index);
                const ColourSpace colours = readColourSpace(dict.getKey("/ColorSpace"));
                Object depth = dict.getKey("/BitsPerComponent");
                const std::size_t bits =
                    data.finalFilter.empty() && depth.isInteger() ? static_cast<std::size_t>(depth.getIntValue()) : 64;
                const std::size_t components = data.finalFilter.empty() ? colours.components : 1;
                const std::size_t samples = (std::size_t(image.width) * components * bits + 7) / 8 * image.height;
                BoundedSink sink(decoded, samples + 1024);
                bool attempted = false;
                const bool ok =
                    source.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false) && attempted;
                if (!ok && !(filterNames(source.getDict()).empty())) {
                    error = "the image data cannot be decoded";
                    return false;
                }
                data.bytes = std::move(decoded);
            }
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
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& failure) {
            error = "the image data cannot be read: " + oneLine(failure.what());
            return false;
        }
        return true;
    }

    QPDF pdf_;
    SpilledData spill_;  // the replaced images' data
    std::mutex lock_;
    bool needsJbig2_ = false;  // an image was replaced by JBIG2 (under lock_)
    int pageCount_ = 0;
    std::vector<PdfImage> images_;
    std::vector<Object> objects_;  // of images_, alike indexed
    std::vector<std::vector<std::size_t>> drawnOn_;
    std::vector<std::string> warnings_;
};

}  // namespace

}  // namespace tmwio

// The module's entry point for PDF input (pdf_module.h), looked up by
// openPdfDocument().
extern "C" __attribute__((visibility("default"))) tmwpdf_document* tmwio_open_pdf_document(const char* path,
                                                                                           const std::uint8_t* data,
                                                                                           std::size_t size,
                                                                                           char** error) {
    std::string reason;
    try {
        auto document = std::make_unique<tmwio::QpdfDocument>();
        if (document->open(path, data, size, reason)) {
            tmwio::PdfDocument* opened = document.release();
            return reinterpret_cast<tmwpdf_document*>(opened);
        }
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to read the PDF";
    } catch (const std::exception& failure) {
        reason = "PDF: " + tmwio::oneLine(failure.what());
    } catch (...) {
        reason = "PDF: the document cannot be read";
    }
    *error = tmwio::moduleReason(reason);
    return nullptr;
}

// Appends the pages of a document read by this module to a PDF writer of
// this module (pdf_module.h), looked up by appendPdfPages() of
// pdf_document.h.
extern "C" __attribute__((visibility("default"))) int tmwio_append_pdf_pages(tmwpdf_writer* writer,
                                                                             tmwpdf_document* document, char** error) {
    std::string reason;
    try {
        auto& source = static_cast<tmwio::QpdfDocument&>(*reinterpret_cast<tmwio::PdfDocument*>(document));
        if (tmwio::appendPdfPages(writer, source.document(), reason)) return 1;
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to copy the PDF's pages";
    } catch (const std::exception& failure) {
        reason = "PDF: " + tmwio::oneLine(failure.what());
    } catch (...) {
        reason = "PDF: the pages cannot be copied";
    }
    *error = tmwio::moduleReason(reason);
    return 0;
}
