// The drawing of mixed raster content pages (pdf_image_encoding.h): the
// pictures as JPEG images, the inks' masks as stencils, in one form XObject
// of the unit square.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "pdf/pdf_image_encoding.h"

namespace tmwio {

namespace {

using Object = QPDFObjectHandle;

// num / den (0 <= num <= den, den > 0) with six decimals, rounded half up
// in integers, so that every machine writes the same digits.
std::string fraction(std::int64_t num, std::int64_t den) {
    const std::int64_t scaled = (num * 1000000 + den / 2) / den;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(scaled / 1000000),
                  static_cast<long long>(scaled % 1000000));
    return text;
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg's part of encodeJpeg(), apart so that its longjmp crosses no
// C++ object.
bool compressJpeg(jpeg_compress_struct& cinfo, JpegFailure& failure, const MrcPicture& picture, int quality,
                  unsigned char** buffer, unsigned long* size) {
    if (setjmp(failure.jump) != 0) return false;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.channels;
    cinfo.in_color_space = picture.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;  // the PDF says everything the image needs
    if (picture.channels == 3) {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 2;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(picture.samples + static_cast<std::size_t>(cinfo.next_scanline) * picture.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// The picture as JPEG with the settings of makeMrcForm().
bool encodeJpeg(const MrcPicture& picture, int quality, std::string& data, std::string& error) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegFailure failure;
    std::memset(&failure, 0, sizeof failure);
    cinfo.err = jpeg_std_error(&failure.manager);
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

}  // namespace

bool makeMrcForm(QPDF& pdf, const MrcPage& page, bool jbig2, QPDFObjectHandle& form, std::string& error) {
    const std::int64_t width = page.width;
    const std::int64_t height = page.height;
    Object xobjects = Object::newDictionary();
    std::string drawing;
    for (std::size_t i = 0; i < page.pictures.size(); ++i) {
        const MrcPicture& picture = page.pictures[i];
        Object image = pdf.newStream();
        Object dict = image.getDict();
        dict.replaceKey("/Type", Object::newName("/XObject"));
        dict.replaceKey("/Subtype", Object::newName("/Image"));
        dict.replaceKey("/Width", Object::newInteger(picture.width));
        dict.replaceKey("/Height", Object::newInteger(picture.height));
        dict.replaceKey("/ColorSpace", Object::newName(picture.channels == 3 ? "/DeviceRGB" : "/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(8));
        std::string jpeg;
        if (!encodeJpeg(picture, page.jpegQuality, jpeg, error)) return false;
        image.replaceStreamData(jpeg, Object::newName("/DCTDecode"), Object::newNull());
        const std::string name = "/B" + std::to_string(i);
        xobjects.replaceKey(name, image);
        // The box in the unit square, whose origin is the page's lower left.
        drawing += "q\n" + fraction(picture.right - picture.left, width) + " 0 0 " +
                   fraction(picture.bottom - picture.top, height) + " " + fraction(picture.left, width) + " " +
                   fraction(height - picture.bottom, height) + " cm\n" + name + " Do\nQ\n";
    }
    for (std::size_t i = 0; i < page.inks.size(); ++i) {
        const MrcInk& ink = page.inks[i];
        std::string data;
        Object filter, parameters;
        if (!encodePdfImage(ink.mask, jbig2, data, filter, parameters, error)) return false;
        Object mask = pdf.newStream();
        Object dict = mask.getDict();
        dict.replaceKey("/Type", Object::newName("/XObject"));
        dict.replaceKey("/Subtype", Object::newName("/Image"));
        dict.replaceKey("/Width", Object::newInteger(ink.mask.width));
        dict.replaceKey("/Height", Object::newInteger(ink.mask.height));
        dict.replaceKey("/ImageMask", Object::newBool(true));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        mask.replaceStreamData(data, filter, parameters);
        const std::string name = "/M" + std::to_string(i);
        xobjects.replaceKey(name, mask);
        drawing += fraction(ink.red, 255) + " " + fraction(ink.green, 255) + " " + fraction(ink.blue, 255) + " rg\n" +
                   name + " Do\n";
    }
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    Object dict = form.getDict();
    for (const char* key :
         {"/Width", "/Height", "/ColorSpace", "/BitsPerComponent", "/Decode", "/DecodeParms", "/Filter", "/ImageMask",
          "/Mask", "/SMask", "/SMaskInData", "/Intent", "/Interpolate", "/Alternates", "/Name", "/Length"}) {
        dict.removeKey(key);
    }
    dict.replaceKey("/Type", Object::newName("/XObject"));
    dict.replaceKey("/Subtype", Object::newName("/Form"));
    dict.replaceKey("/BBox", Object::newArray({Object::newInteger(0), Object::newInteger(0), Object::newInteger(1),
                                               Object::newInteger(1)}));
    dict.replaceKey("/Resources", resources);
    form.replaceStreamData(drawing, Object::newNull(), Object::newNull());
    return true;
}

}  // namespace tmwio
