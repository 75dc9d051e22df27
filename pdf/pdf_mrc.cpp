// The drawing of mixed raster content pages (pdf_image_encoding.h): the
// pictures as JPEG images, the inks' masks as stencils, in one form XObject
// of the unit square. The coding (JPEG, G4 or JBIG2) is done apart from any
// document, on the thread that converted the page; the document only takes
// the coded parts.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "pdf/pdf_image_encoding.h"

namespace tmwio {

namespace {

using Object = QPDFObjectHandle;

// num / den (0 <= num <= den, den > 0) with six decimals, rounded half up
// in integers, so that every machine writes the same digits.
std::string fraction(std::int64_t num, std::int64_t den) {
    // Adding den / 2 before the division does the rounding: 2 of 3 gives 2000001 / 3 = 666667,
    // written 0.666667, and num equal to den gives 1.000000. A 32-bit num times 1000000 fits
    // easily in 64 bits.
    const std::int64_t scaled = (num * 1000000 + den / 2) / den;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(scaled / 1000000),
                  static_cast<long long>(scaled % 1000000));
    return text;
}

// The manager must stay the first member: libjpeg knows only a pointer to it, which jpegFail()
// casts back to the whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which must not return to its caller. The message is formatted
// before the jump, while cinfo still holds the error's code and parameters.
void jpegFail(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg's part of encodeJpeg(), apart so that its longjmp crosses no
// C++ object.
bool compressJpeg(jpeg_compress_struct& cinfo, JpegFailure& failure, const MrcPicture& picture, int quality,
                  unsigned char** buffer, unsigned long* size) {
    // Gives 0 when first called and 1 when jpegFail() jumps back here, so any libjpeg error below
    // ends as a plain false.
    if (setjmp(failure.jump) != 0) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space = picture.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Chooses the defaults from in_color_space, so that must be set before, and every setting of
    // our own must come after or it would be overwritten.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation values to 255, as baseline JPEG requires, even at low
    // qualities.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;  // the PDF says everything the image needs
    // Component 0 is the luma. Sampled 2x2 against the chroma's 1x1, it leaves each chroma
    // component half the width and half the height. A gray picture has nothing to subsample.
    if (picture.channels == 3) {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 2;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines() advances next_scanline, which both ends the loop and selects the row.
    // The offset is computed as size_t, so that a large picture does not overflow 32 bits.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(picture.samples + static_cast<std::size_t>(cinfo.next_scanline) * picture.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still buffered and only then settles *buffer and *size, which is why
    // encodeJpeg() reads them on success alone.
    jpeg_finish_compress(&cinfo);
    return true;
}

// The picture as JPEG with the settings of encodeMrcPage().
bool encodeJpeg(const MrcPicture& picture, int quality, std::string& data, std::string& error) {
    jpeg_compress_struct cinfo;
    // Zeroed so that jpeg_destroy_compress() below finds no memory manager to release if creating
    // the compressor already failed.
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegFailure failure;
    std::memset(&failure, 0, sizeof failure);
    cinfo.err = jpeg_std_error(&failure.manager);
    // Must follow jpeg_std_error(), which fills in every handler, including an error_exit that
    // would end the process.
    failure.manager.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compressJpeg(cinfo, failure, picture, quality, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    if (ok) data.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (!ok) error = std::string("JPEG: ") + failure.message;
    return ok;
}

// The module's own layout of a coded page (packMrcPage()): every field in
// this machine's order, since the page never leaves the process that coded
// it.
class Packer {
public:
    // Appends to the caller's vector, which must outlive the packer.
    explicit Packer(std::vector<std::uint8_t>& data) : data_(data) {}
    // Every number takes eight bytes, whatever its type at the caller; Unpacker narrows it again
    // with a range check.
    void number(std::int64_t value) { bytes(&value, sizeof value); }
    // The length goes first, so that the reader knows where the part ends: 5 bytes of data take
    // 13. The parameter hides the method bytes(), hence this->.
    void part(const std::string& bytes) {
        number(static_cast<std::int64_t>(bytes.size()));
        this->bytes(bytes.data(), bytes.size());
    }
    void part(const std::vector<std::uint8_t>& bytes) {
        number(static_cast<std::int64_t>(bytes.size()));
        this->bytes(bytes.data(), bytes.size());
    }

private:
    void bytes(const void* from, std::size_t size) {
        const auto* first = static_cast<const std::uint8_t*>(from);
        data_.insert(data_.end(), first, first + size);
    }
    std::vector<std::uint8_t>& data_;
};

// Reads what Packer wrote; a short or overlong page is refused rather than
// read past its end.
class Unpacker {
public:
    // Borrows the data, which must stay in place while the unpacker is used.
    Unpacker(const std::uint8_t* data, std::size_t size) : at_(data), left_(size) {}
    bool number(std::int64_t& value) {
        if (left_ < sizeof value) return false;
        // Copied rather than read through a cast pointer, since a part of odd length leaves the
        // following numbers unaligned.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        left_ -= sizeof value;
        return true;
    }
    bool number(std::int32_t& value) {
        std::int64_t wide = 0;
        // The 64-bit variable selects the other overload. A value that does not fit 32 bits is
        // refused, not cut off.
        if (!number(wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
        value = static_cast<std::int32_t>(wide);
        return true;
    }
    bool part(std::string& bytes) {
        std::int64_t size = 0;
        // The negative sizes go first, since the cast would turn them into huge ones; the
        // comparison with left_ then comes before any byte is touched.
        if (!number(size) || size < 0 || static_cast<std::uint64_t>(size) > left_) return false;
        bytes.assign(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(size));
        at_ += size;
        left_ -= static_cast<std::size_t>(size);
        return true;
    }
    bool done() const { return left_ == 0; }

private:
    const std::uint8_t* at_;
    std::size_t left_;
};

}  // namespace

// The layout is the page's width and height and the two counts, then seven numbers and the JPEG
// data per picture, then five numbers and the mask data per ink. makeMrcForm() reads the fields in
// just this order, so a change here needs the same change there. On failure `data` may hold the
// start of a page.
bool encodeMrcPage(const MrcPage& page, bool jbig2, std::vector<std::uint8_t>& data, std::string& error) {
    data.clear();
    Packer pack(data);
    pack.number(page.width);
    pack.number(page.height);
    pack.number(static_cast<std::int64_t>(page.pictures.size()));
    pack.number(static_cast<std::int64_t>(page.inks.size()));
    for (const MrcPicture& picture : page.pictures) {
        std::string jpeg;
        if (!encodeJpeg(picture, page.jpegQuality, jpeg, error)) return false;
        for (const std::int32_t value : {picture.left, picture.top, picture.right, picture.bottom, picture.width,
                                         picture.height, picture.channels})
            pack.number(value);
        pack.part(jpeg);
    }
    for (const MrcInk& ink : page.inks) {
        std::vector<std::uint8_t> mask;
        if (!encodePdfData(ink.mask, jbig2, mask, error)) return false;
        for (const std::int32_t value :
             {std::int32_t{ink.red}, std::int32_t{ink.green}, std::int32_t{ink.blue}, ink.mask.width, ink.mask.height})
            pack.number(value);
        pack.part(mask);
    }
    return true;
}

// `jbig2` is not recorded in the data, so a wrong value would give the masks the wrong filter
// unnoticed. `form` is changed only after all the data has been read and checked, so a damaged
// page leaves it as it was.
bool makeMrcForm(QPDF& pdf, const std::uint8_t* data, std::size_t size, bool jbig2, SpilledData& spill,
                 QPDFObjectHandle& form, std::string& error) {
    Unpacker unpack(data, size);
    std::int32_t width = 0, height = 0;
    std::int64_t pictures = 0, inks = 0;
    const auto damaged = [&error] {
        error = "PDF: the coded page with pictures is damaged";
        return false;
    };
    // The size must be positive because fraction() divides by it below.
    if (!unpack.number(width) || !unpack.number(height) || !unpack.number(pictures) || !unpack.number(inks) ||
        width <= 0 || height <= 0 || pictures < 0 || inks < 0)
        return damaged();
    // The bytes of a part go to the spill, as a plain page's image does.
    const auto keep = [&spill](Object& stream, const std::string& bytes, const Object& filter,
                               const Object& parameters) {
        stream.replaceStreamData(spill.keep(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), filter,
                                 parameters);
    };
    Object xobjects = Object::newDictionary();
    // The form's content stream. On a page of 1000 x 2000, a box with left 100, top 200, right 600
    // and bottom 700 is placed by "0.500000 0 0 0.250000 0.100000 0.650000 cm". The q and Q around
    // each picture keep its matrix from the next drawing.
    std::string drawing;
    // Reused for every part, which works because the spill copies the bytes at once.
    std::string bytes;
    for (std::int64_t i = 0; i < pictures; ++i) {
        std::int32_t left = 0, top = 0, right = 0, bottom = 0, pictureWidth = 0, pictureHeight = 0, channels = 0;
        // A box inside the page keeps every num within 0 to den, as fraction() requires.
        if (!unpack.number(left) || !unpack.number(top) || !unpack.number(right) || !unpack.number(bottom) ||
            !unpack.number(pictureWidth) || !unpack.number(pictureHeight) || !unpack.number(channels) ||
            !unpack.part(bytes) || left < 0 || top < 0 || right > width || bottom > height || left > right ||
            top > bottom)
            return damaged();
        // These are the picture's own samples, which may be fewer or more than the box's page
        // pixels; the matrix does the scaling.
        Object image = newImageStream(pdf, pictureWidth, pictureHeight);
        Object dict = image.getDict();
        dict.replaceKey("/ColorSpace", Object::newName(channels == 3 ? "/DeviceRGB" : "/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(8));
        keep(image, bytes, Object::newName("/DCTDecode"), Object::newNull());
        // Pictures are named /B0, /B1 and on, masks /M0, /M1 and on, so the two kinds cannot
        // collide in the one /XObject dictionary.
        const std::string name = "/B" + std::to_string(i);
        xobjects.replaceKey(name, image);
        // The box in the unit square, whose origin is the page's lower left.
        drawing += "q\n" + fraction(right - left, width) + " 0 0 " + fraction(bottom - top, height) + " " +
                   fraction(left, width) + " " + fraction(height - bottom, height) + " cm\n" + name + " Do\nQ\n";
    }
    // The inks follow the pictures in the content stream and so paint over them, a later ink over
    // an earlier one.
    for (std::int64_t i = 0; i < inks; ++i) {
        std::int32_t red = 0, green = 0, blue = 0, maskWidth = 0, maskHeight = 0;
        if (!unpack.number(red) || !unpack.number(green) || !unpack.number(blue) || !unpack.number(maskWidth) ||
            !unpack.number(maskHeight) || !unpack.part(bytes) || red < 0 || red > 255 || green < 0 || green > 255 ||
            blue < 0 || blue > 255)
            return damaged();
        Object filter, parameters;
        pdfImageFilter(jbig2, maskWidth, maskHeight, filter, parameters);
        Object mask = newImageStream(pdf, maskWidth, maskHeight);
        Object dict = mask.getDict();
        // A stencil has no colour space: its 0 samples, the black of encodePdfData(), are painted
        // in the current fill colour and the others leave the page as it is.
        dict.replaceKey("/ImageMask", Object::newBool(true));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        keep(mask, bytes, filter, parameters);
        const std::string name = "/M" + std::to_string(i);
        xobjects.replaceKey(name, mask);
        // No matrix is needed, as a mask fills the whole unit square, and the next ink's rg
        // replaces this colour. A red of 128 is written 0.501961.
        drawing +=
            fraction(red, 255) + " " + fraction(green, 255) + " " + fraction(blue, 255) + " rg\n" + name + " Do\n";
    }
    // Bytes left over mean that the counts and the data disagree.
    if (!unpack.done()) return damaged();
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    Object dict = form.getDict();
    // An image stream made into the form still carries these image keys, which would be wrong or
    // misleading on a form; on a new stream there is nothing to remove.
    for (const char* key :
         {"/Width", "/Height", "/ColorSpace", "/BitsPerComponent", "/Decode", "/DecodeParms", "/Filter", "/ImageMask",
          "/Mask", "/SMask", "/SMaskInData", "/Intent", "/Interpolate", "/Alternates", "/Name", "/Length"}) {
        dict.removeKey(key);
    }
    dict.replaceKey("/Type", Object::newName("/XObject"));
    dict.replaceKey("/Subtype", Object::newName("/Form"));
    // With no /Matrix set here, the box is the same unit square an image fills, so the cm that
    // placed the image places the form too.
    dict.replaceKey("/BBox", Object::newArray({Object::newInteger(0), Object::newInteger(0), Object::newInteger(1),
                                               Object::newInteger(1)}));
    dict.replaceKey("/Resources", resources);
    // The null filter marks the drawing as plain, unfiltered text, in place of any image data the
    // stream held.
    form.replaceStreamData(drawing, Object::newNull(), Object::newNull());
    return true;
}

}  // namespace tmwio
