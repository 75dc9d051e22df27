// PDFs converted in place: each raster image of a document decoded,
// converted and put back in its own stream (or, with --compression jbig2, a
// 1-bit image re-encoded), on settings_.pageThreads threads; the document
// written back whole, or its pages copied into a combined PDF output.
#include "cli/file_conversion.h"

#include <algorithm>
#include <new>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "cli/stats_json.h"
#include "cli/worker_pool.h"
#include "scan/refusal_words.h"

namespace g2m {

// A PDF written back with each of its raster images converted in place.
FileOutcome FileConversion::convertPdfInPlace() {
    std::string error;
    const std::string name = job_.output.forPage(1, 1);
    if (inputs_.contains(name, job_.input))
        return fail("the output " + name + " is an input file; inputs are never overwritten");
    if (settings_.hasRect) return fail("--rect does not apply to a PDF converted in place");
    if (job_.createFolders && !createFolders({name}, error)) return fail(error);
    std::unique_ptr<tmwio::PdfDocument> document = openPdf(sources_[0], error);
    if (!document) return fail(error);
    sources_[0].pages = document->pageCount();
    sources_[0].documentPages = document->pageCount();
    pages_ = document->pageCount();
    std::vector<ImageOutcome> imageStats;
    int failedPage = -1;
    if (!convertPdfImages(*document, imageStats, error, failedPage)) return fail(error, failedPage);
    if (settings_.cancelled != nullptr && settings_.cancelled->load()) return FileOutcome::interrupted;

    AtomicOutput target;
    if (!target.open(name, error)) return fail(error);
    if (!document->write(target.file(), error) || !target.close(error)) return fail(writeFailure(target, error));
    if (!target.publish(error)) return fail(error);
    if (settings_.stats) reporter_.printStats(pdfStats(*document, imageStats));
    reporter_.fileConverted(job_.input, name, pages_);
    return FileOutcome::converted;
}

// What qpdf and the reading of the current source's document said.
void FileConversion::reportReading(const tmwio::PdfDocument& document) {
    for (const auto& warning : document.warnings()) reporter_.notice(sources_[current_].path + ": qpdf: " + warning);
    for (const auto& notice : document.notices()) reporter_.notice(sources_[current_].path + ": " + notice);
}

// Converts every convertible image of `document` in place, on
// settings_.pageThreads workers of one pool, each image decoded, converted
// and encoded by its worker: each image replaces only its own stream, so
// the result is the same for any count. Says what qpdf
// repaired and which images are kept; on failure, the reason and the
// output page index of the first image (in document order) that failed.
bool FileConversion::convertPdfImages(tmwio::PdfDocument& document, std::vector<ImageOutcome>& imageStats,
                                      std::string& error, int& failedPage) {
    reportReading(document);
    const std::vector<tmwio::PdfImage>& images = document.images();
    for (const auto& image : images) {
        if (!image.convertible && image.warn)
            reporter_.notice(sources_[current_].path + ": " + imageName(image) + " kept: " + image.keptReason);
    }

    // With --compression jbig2, 1-bit images are re-encoded too.
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].convertible || (settings_.pdf.jbig2 && images[i].bilevel)) todo.push_back(i);
    }
    imageStats.assign(images.size(), ImageOutcome());
    const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(settings_.pageThreads, todo.size()));
    std::vector<PageAdmission> admissions(threads);
    std::vector<std::string> failures(todo.size());
    WorkerPool pool(todo.size(), settings_.cancelled);
    pool.start(threads, [&](std::size_t worker, std::size_t k) {
        PageAdmission& admission = admissions[worker];
        bool ok = false;
        try {
            ImageOutcome& outcome = imageStats[todo[k]];
            if (images[todo[k]].convertible) {
                ok = convertPdfImage(document, todo[k], admission, outcome.stats, failures[k]);
            } else {
                ok = recodePdfImage(document, todo[k], admission, outcome, failures[k]);
            }
        } catch (const std::bad_alloc&) {
            failures[k] = "not enough memory";
        }
        admission.release();
        return ok;
    });
    pool.join();
    // The first image in document order that failed is the one named, whatever the threads.
    const std::size_t failedAt = pool.failedAt();
    if (failedAt < todo.size()) {
        const tmwio::PdfImage& image = images[todo[failedAt]];
        error = imageName(image, false) + ": " + failures[failedAt];
        failedPage = sources_[current_].firstPage + image.page - 1;
        return false;
    }
    for (const std::size_t i : todo) {
        if (!imageStats[i].notRecoded.empty())
            reporter_.notice(sources_[current_].path + ": " + imageName(images[i]) +
                             " kept: " + imageStats[i].notRecoded);
    }
    return true;
}

// Decodes, converts and puts back one image of a PDF.
bool FileConversion::convertPdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission,
                                     std::string& stats, std::string& error) {
    const tmwio::DecodeOptions decode = decodeOptions(admission);
    tmwio::GrayPage page;
    if (!document.decodeImage(index, decode, page, error)) return false;
    std::int32_t xDpi = 0, yDpi = 0;
    chooseResolution(current_, page, xDpi, yDpi);
    PageFacts facts;
    if (!cleanGray(page, xDpi, facts, error)) return false;
    ImageInfo output{};
    tmw::ConversionStats figures{};
    if (!convertGray(page, xDpi, yDpi, output, figures, error)) return false;
    // --mrc: the image's pictures, while its gray (and colour) samples are here.
    TmwMrcLayers layers{};
    const FreeMrcLayers freeLayers{layers};
    if (settings_.mrc &&
        !makeMrcLayers(page, wholePageInput(page, xDpi, yDpi), output, settings_.mrcDpi, layers, error)) {
        Tmw_gray2mono_free(nullptr, nullptr, &output);
        return false;
    }
    page.pixels = tmwio::PixelBytes();
    page.rgb = tmwio::PixelBytes();
    const tmwio::MonoPage mono = monoPageOf(output);
    const bool mrc = layers.boxCount > 0;
    const bool replaced = mrc ? document.replaceImageMrc(index, mrcPageOf(layers, output, settings_.mrcQuality),
                                                         settings_.pdf.jbig2, error)
                              : document.replaceImage(index, mono, settings_.pdf.jbig2, error);
    Tmw_gray2mono_free(nullptr, nullptr, &output);
    if (!replaced) return false;
    if (settings_.stats) {
        facts.file = sources_[current_].path;
        facts.page = document.images()[index].page;
        facts.width = mono.width;
        facts.height = mono.height;
        facts.xResolution = xDpi;
        facts.yResolution = yDpi;
        facts.mrcAsked = settings_.mrc;
        for (std::int32_t b = 0; b < layers.boxCount; ++b) {
            const TmwMrcBox& box = layers.boxes[b];
            facts.pictures.push_back(PageFacts::Box{box.left, box.top, box.right - box.left, box.bottom - box.top});
        }
        stats = statsJson(facts, figures);
    }
    reporter_.pageConverted(mrc);
    return true;
}

// Converts a whole gray page with the run's options (no --rect).
bool FileConversion::convertGray(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi, ImageInfo& output,
                                 tmw::ConversionStats& figures, std::string& error) {
    ImageInfo input = wholePageInput(page, xDpi, yDpi);
    const std::int32_t code = settings_.stats ? tmw::gray2monoWithStats(&input, &settings_.options, &output, &figures)
                                              : Tmw_gray2mono(&input, &settings_.options, &output);
    if (code != TMW_OK) {
        error = tmwscan::conversionRefusal(code, input, settings_.options);
        return false;
    }
    return true;
}

// Re-encodes a 1-bit image of a PDF as JBIG2 with the same samples;
// data that does not decode cleanly keeps its image as it is (said in
// `outcome`), other failures fail.
bool FileConversion::recodePdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission,
                                    ImageOutcome& outcome, std::string& error) {
    // Re-encoding converts nothing: no region stage to count.
    const tmwio::DecodeOptions decode = decodeOptions(admission, /*converts=*/false);
    tmwio::RecodeResult result = document.recodeImage(index, decode);
    switch (result.kind) {
        case tmwio::RecodeResult::Kind::recoded: outcome.recoded = true; return true;
        case tmwio::RecodeResult::Kind::kept:
            outcome.notRecoded = document.images()[index].keptReason + ", not re-encoded: " + result.reason;
            return true;
        case tmwio::RecodeResult::Kind::failed: break;
    }
    error = std::move(result.reason);
    return false;
}

// Converts the images of the PDF holding output page `index` and adds
// its pages to `writer`; the document is kept until the writer is done.
bool FileConversion::copyPdfSource(int index, tmwio::ImageWriter& writer, std::string& error, int& failedPage) {
    const std::size_t s = sourceOf(index);
    current_ = s;
    std::unique_ptr<tmwio::PdfDocument> document = openPdf(sources_[s], error);
    if (!document) return false;
    if (document->pageCount() != sources_[s].documentPages) {
        error = "the file changed during the conversion";
        return false;
    }
    std::vector<ImageOutcome> imageStats;
    if (!convertPdfImages(*document, imageStats, error, failedPage)) return false;
    if (settings_.cancelled != nullptr && settings_.cancelled->load()) {
        error = "interrupted";
        return false;
    }
    if (!tmwio::appendPdfPages(writer, *document, error)) return false;
    if (settings_.stats) {
        for (auto& line : pdfStats(*document, imageStats)) stats_.push_back(std::move(line));
    }
    copiedDocuments_.push_back(std::move(document));
    return true;
}

// "page 3: image object 12" (with the page only when asked).
std::string FileConversion::imageName(const tmwio::PdfImage& image, bool withPage) const {
    std::string text = withPage ? "page " + std::to_string(image.page) + ": " : std::string();
    if (image.object == 0) return text + "inline image";
    return text + "image object " + std::to_string(image.object);
}

// One --stats object per page: each of its images converted (with the
// conversion's figures) or kept, and why.
std::vector<std::string> FileConversion::pdfStats(const tmwio::PdfDocument& document,
                                                  const std::vector<ImageOutcome>& imageStats) const {
    const std::vector<tmwio::PdfImage>& images = document.images();
    const int pages = document.pageCount();
    const std::string& file = sources_[current_].path;
    std::vector<std::string> pagesText(static_cast<std::size_t>(pages));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const tmwio::PdfImage& image = images[i];
        std::string entry = "{\"action\":";
        if (image.convertible) {
            entry += "\"converted\",\"object\":" + std::to_string(image.object) + ",\"stats\":" + imageStats[i].stats;
        } else if (imageStats[i].recoded) {
            entry += "\"re-encoded\",\"from\":" + jsonString(image.filter.empty() ? "none" : image.filter) +
                     ",\"object\":" + std::to_string(image.object) + ",\"reason\":" + jsonString(image.keptReason);
        } else {
            std::string reason = image.keptReason;
            if (!imageStats[i].notRecoded.empty()) {
                reason = imageStats[i].notRecoded;
            } else if (settings_.pdf.jbig2 && image.filter == "/JBIG2Decode") {
                reason = "already JBIG2";
            }
            entry += "\"kept\",\"object\":" + std::to_string(image.object) + ",\"reason\":" + jsonString(reason);
        }
        entry += "}";
        std::string& text = pagesText[static_cast<std::size_t>(image.page - 1)];
        text += (text.empty() ? "" : ",") + entry;
    }
    std::vector<std::string> lines;
    for (int page = 1; page <= pages; ++page) {
        lines.push_back("{\"file\":" + jsonString(file) + ",\"images\":[" +
                        pagesText[static_cast<std::size_t>(page - 1)] + "],\"page\":" + std::to_string(page) + "}");
    }
    return lines;
}

}  // namespace g2m
