// libFuzzer target on the PDF reader of the PDF module (linked in, not
// loaded): the bytes are a PDF. Whatever they are, the reader must refuse
// with a one-line reason or list images whose facts keep their rules, decode
// each convertible one to a page of its own size or refuse it with a reason,
// take the 1-bit replacement and write the document again.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf/pdf_document.h"
#include "pdf/pdf_module.h"

namespace {

constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "PDF reader rule broken: %s\n", rule);
    std::abort();
}

bool isOneLine(const std::string& message) {
    return !message.empty() && message.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    char* reason = nullptr;
    std::unique_ptr<tmwio::PdfDocument> document(reinterpret_cast<tmwio::PdfDocument*>(
        tmwio_open_pdf_document("fuzz.pdf", data, size, nullptr, 0, &reason)));
    if (!document) {
        require(reason != nullptr, "refusal without a reason");
        error = reason;
        std::free(reason);
        require(isOneLine(error), "refusal without a one-line reason");
        return 0;
    }
    require(document->pageCount() >= 1, "a document without pages opened");
    tmwio::DecodeOptions options;
    options.maxPixels = kMaxPixels;
    options.maxMemory = std::uint64_t{64} << 20;
    const auto& images = document->images();
    for (std::size_t i = 0; i < images.size() && i < 8; ++i) {
        const tmwio::PdfImage& image = images[i];
        require(image.page >= 1 && image.page <= document->pageCount(), "image on no page");
        require(image.convertible == image.keptReason.empty(), "kept image without a reason");
        if (image.bilevel) {
            // Re-encoded as JBIG2 with the same samples, or kept.
            const tmwio::RecodeResult result = document->recodeImage(i, options);
            if (result.kind != tmwio::RecodeResult::Kind::recoded)
                require(isOneLine(result.reason), "re-encoding refused without a reason");
        }
        if (!image.convertible) continue;
        tmwio::GrayPage page;
        if (!document->decodeImage(i, options, page, error)) {
            require(isOneLine(error), "decode refusal without a one-line reason");
            continue;
        }
        require(page.width == image.width && page.height == image.height,
                "page of another size than the image");
        require(page.pixels.size() == static_cast<std::size_t>(page.width) * page.height,
                "pixel count");
        // A plain black-and-white replacement of the image's size.
        const std::int32_t stride = (page.width + 7) / 8;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * page.height);
        for (std::size_t p = 0; p < page.pixels.size(); ++p) {
            const std::size_t x = p % page.width, y = p / page.width;
            if (page.pixels[p] < 128)
                bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        tmwio::MonoPage mono{bits.data(), page.width, page.height, stride, 300, 300};
        if (!document->replaceImage(i, mono, i % 2 == 1, error))
            require(isOneLine(error), "replacement refused without a reason");
    }
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return 0;
    if (!document->write(out, error)) require(isOneLine(error), "write refused without a reason");
    std::fclose(out);
    return 0;
}
