// The web module's readers are the tool's codec-free ones (PNM and PAM);
// PNG, JPEG and GIF are decoded by the browser, and TIFF is not read. These
// stand in for the codec readers and the writers, which the module does not
// link, so that the shared opening code refuses those formats in words.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/codecs.h"

namespace tmwio {

namespace {

std::unique_ptr<ImageReader> notHere(const char* format, ReadError& error) {
    fail(
        error, ReadFailure::unsupported,
        std::string(format) + " files are not read by the web module's readers (PNM and PAM only)");
    return nullptr;
}

}  // namespace

std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ByteSource>, const DecodeOptions&,
                                           ReadError& error) {
    return notHere("PNG", error);
}
std::unique_ptr<ImageReader> openTiffReader(std::unique_ptr<ByteSource>, const DecodeOptions&,
                                            ReadError& error) {
    return notHere("TIFF", error);
}
std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ByteSource>, const DecodeOptions&,
                                            ReadError& error) {
    return notHere("JPEG", error);
}
std::unique_ptr<ImageReader> openGifReader(std::unique_ptr<ByteSource>, const DecodeOptions&,
                                           ReadError& error) {
    return notHere("GIF", error);
}
bool encodePng(const MonoPage&, std::vector<std::uint8_t>&, std::string& error) {
    error = "PNG files are not written by the web module";
    return false;
}
bool encodeTiffStrips(const MonoPage&, TiffCompression, std::vector<std::vector<std::uint8_t>>&,
                      std::string& error) {
    error = "TIFF files are not written by the web module";
    return false;
}
std::unique_ptr<ImageWriter> createTiffWriter(std::FILE*, TiffCompression, int) { return nullptr; }

}  // namespace tmwio
