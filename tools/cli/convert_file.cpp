#include "cli/convert_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "cli/atomic_output.h"
#include "cli/output_names.h"
#include "cli/stats_json.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_writer.h"
#include "scan/byte_source.h"
#include "scan/gray_samples.h"
#include "scan/refusal_words.h"

namespace g2m {

namespace fs = std::filesystem;

namespace {

// The library's descriptor of a whole 8-bit gray page: one byte a pixel, the
// rectangle the page itself, dataSize held to its field's range.
ImageInfo wholePageInput(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi) {
    ImageInfo input{};
    input.data = const_cast<std::uint8_t*>(page.pixels.data());
    input.bitsPerPixel = 8;
    input.width = page.width;
    input.height = page.height;
    input.stride = page.width;
    const std::int64_t bytes = static_cast<std::int64_t>(page.width) * page.height;
    input.dataSize = bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(bytes);
    input.xResolution = xDpi;
    input.yResolution = yDpi;
    input.right = page.width - 1;
    input.bottom = page.height - 1;
    return input;
}

// An output that --skip-existing counts as done: a file, not a FIFO or a
// device that is written in place every time, nor an open descriptor such
// as "-" (whatever files of those names the folder holds).
bool exists(const std::string& path) {
    std::error_code ignored;
    return namedDescriptor(path) < 0 && fs::is_regular_file(path, ignored);
}

// The outputs of one file and the writer currently filling one of them.
struct OutputSet {
    std::vector<AtomicOutput> files;
    std::unique_ptr<tmwio::ImageWriter> writer;
    // Page files already in place; removed again when the set fails.
    std::vector<std::string> published;
    bool complete = false;

    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet() {
        if (complete) return;
        writer.reset();
        for (const auto& path : published) std::remove(path.c_str());
    }

    // Closes every file, then renames them last to first: the first page's
    // file appears only once all the others are in place, which is what
    // --skip-existing tests.
    bool publish(std::string& error) {
        for (auto& file : files) {
            if (!file.close(error)) return false;
        }
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            if (!it->publish(error)) return false;
        }
        complete = true;
        return true;
    }
};

// Output formats that hold any number of pages.
bool holdsManyPages(tmwio::OutputFormat format) {
    return format == tmwio::OutputFormat::tiff || format == tmwio::OutputFormat::pdf;
}

// What became of one image of a PDF: converted (with its --stats figures),
// re-encoded as JBIG2 with the same bits, or kept.
struct ImageOutcome {
    std::string stats;
    bool recoded = false;
    std::string notRecoded;  // why a 1-bit image to re-encode was kept
};

// One page converted by a worker, waiting for the writer.
struct PageResult {
    bool done = false;
    bool ok = false;
    bool copied = false;  // a page of a PDF copied whole, the writer's own work
    std::string error;
    ImageInfo mono{};  // the library's result until written
    std::string stats;
    void release() {
        if (mono.data != nullptr) Tmw_gray2mono_free(nullptr, nullptr, &mono);
        mono = ImageInfo{};
    }
};

// A thread's memory share for the page it converts.
struct Worker {
    PageAdmission admission;
};

// The reader of one input, shared by the threads: its pages are read in
// order, one at a time, so that a multi-page file is read in one forward
// pass; the decoding of different inputs and every conversion run side by
// side. Closed after the input's last page.
struct ReadTurn {
    std::mutex lock;
    std::condition_variable changed;
    int nextRead = 0;                    // within the input
    PageAdmission* admission = nullptr;  // the share of the thread reading now
    std::unique_ptr<tmwio::ImageReader> reader;
    // A PDF's document instead, opened once: its images decode side by side.
    std::unique_ptr<tmwio::PdfDocument> document;
};

// Decodes the largest gray or colour image of page `index` (0-based).
bool readPdfPage(tmwio::PdfDocument& document, int index, const tmwio::DecodeOptions& options, tmwio::GrayPage& page,
                 std::string& error) {
    const int image = document.largestImage(index + 1);
    if (image < 0) {
        error = "the page holds no gray or colour raster image to convert";
        return false;
    }
    return document.decodeImage(static_cast<std::size_t>(image), options, page, error);
}

// The pages of a PDF as images: each page's largest gray or colour raster
// image, at the resolution the page draws it.
class PdfPageReader final : public tmwio::ImageReader {
public:
    PdfPageReader(std::unique_ptr<tmwio::PdfDocument> document, tmwio::DecodeOptions options)
        : document_(std::move(document)), options_(std::move(options)) {}
    tmwio::InputFormat format() const override { return tmwio::InputFormat::unknown; }
    int pageCount() const override { return document_->pageCount(); }
    bool readPage(int index, tmwio::GrayPage& page, std::string& error) override {
        return readPdfPage(*document_, index, options_, page, error);
    }

private:
    std::unique_ptr<tmwio::PdfDocument> document_;
    tmwio::DecodeOptions options_;
};

class FileConversion {
public:
    FileConversion(const FileJob& job, const ConversionSettings& settings, const InputSet& inputs, Reporter& reporter)
        : job_(job), settings_(settings), inputs_(inputs), reporter_(reporter) {}

    FileOutcome run() {
        const bool perPage = job_.output.perPage();
        const std::string firstName = job_.output.forPage(1, 1);
        if (!perPage && settings_.skipExisting && exists(firstName)) {
            reporter_.fileSkipped(job_.input, firstName);
            return FileOutcome::skipped;
        }
        std::string error;
        if (job_.format == tmwio::OutputFormat::pdf && !perPage && job_.moreInputs.empty()) {
            Source source{job_.input, 0, 0, false, {}, false, {}};
            bool pdf = false;
            if (!sniffPdf(source, pdf, error)) return fail(error);
            if (pdf) {
                sources_.push_back(std::move(source));
                return convertPdfInPlace();
            }
        }
        if (!openSources(error)) return fail(error);
        if (!perPage && pages_ > 1 && !holdsManyPages(job_.format)) {
            return fail(std::to_string(pages_) + " pages do not fit one " + tmwio::outputFormatName(job_.format) +
                        " file: write TIFF or PDF, or " +
                        (settings_.batch ? std::string("give every page its own file with --name '{name}-{page}'")
                                         : std::string("put ") + kPagePlaceholder + " in the output name"));
        }
        std::vector<std::string> names;
        for (int page = 1; page <= (perPage ? pages_ : 1); ++page) names.push_back(job_.output.forPage(page, pages_));
        if (perPage && settings_.skipExisting && exists(names.front())) {
            reporter_.fileSkipped(job_.input, names.front());
            return FileOutcome::skipped;
        }
        for (const auto& name : names) {
            if (inputs_.contains(name, job_.input))
                return fail("the output " + quoteName(name) + " is an input file; inputs are never overwritten");
        }
        if (job_.createFolders && !createFolders(names, error)) return fail(error);

        return writePages(names);
    }

    // Converts the pages on settings_.pageThreads threads and writes them
    // in order as they come: a page is taken up only when fewer than two
    // per thread wait for the writer, and each page's memory is admitted
    // against the budget as in a batch, so memory holds the pages in
    // flight and the 1-bit results waiting, never the whole output. The
    // bytes are the same for any number of threads.
    FileOutcome writePages(const std::vector<std::string>& names) {
        const bool perPage = job_.output.perPage();
        const std::size_t threads =
            std::max<std::size_t>(1, std::min<std::size_t>(settings_.pageThreads, static_cast<std::size_t>(pages_)));
        const int window = static_cast<int>(2 * threads);
        std::vector<PageResult> results(static_cast<std::size_t>(pages_));
        for (int i = 0; i < pages_; ++i) {
            const Source& source = sources_[sourceOf(i)];
            results[static_cast<std::size_t>(i)].copied =
                source.pdf && job_.format == tmwio::OutputFormat::pdf && !perPage;
        }
        std::mutex lock;
        std::condition_variable changed;
        int next = 0, written = 0;
        bool stop = false;
        // Claims the next page and converts it; false when none is left.
        auto work = [&](Worker& worker) {
            int index = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || next >= pages_ || next < written + window; });
                if (stop || next >= pages_) return false;
                index = next++;
            }
            PageResult& result = results[static_cast<std::size_t>(index)];
            bool ok = result.copied;
            std::string error;
            if (!result.copied) {
                try {
                    ok = convertPage(worker, index, result, error);
                } catch (const std::bad_alloc&) {
                    error = "not enough memory";
                }
                worker.admission.release();
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                result.ok = ok;
                result.error = std::move(error);
                result.done = true;
            }
            changed.notify_all();
            return true;
        };
        std::vector<std::thread> pool;
        if (threads > 1) {
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    Worker worker;
                    while (work(worker)) {
                    }
                });
            }
        }
        Worker own;
        int failedAt = -1;
        const FileOutcome outcome = writeInOrder(
            names, results,
            [&](int index) {
                if (threads == 1) {
                    work(own);
                } else {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return results[static_cast<std::size_t>(index)].done; });
                }
            },
            [&](int last) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    written = last + 1;
                }
                changed.notify_all();
            },
            failedAt);
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        for (auto& thread : pool) thread.join();
        for (auto& result : results) result.release();
        return outcome;
    }

    // The writer's side of writePages(): waits for each page (`await`),
    // writes it, and says how far it got (`advance`). Page files of a
    // {page} output are published as each is done, the first one last, so
    // that a long split holds one file open at a time, and --skip-existing
    // still finds the first page only when all are there; a failure removes
    // those already published.
    template <typename Await, typename Advance>
    FileOutcome writeInOrder(const std::vector<std::string>& names, std::vector<PageResult>& results, Await await,
                             Advance advance, int& failedAt) {
        const bool perPage = job_.output.perPage();
        std::string error;
        OutputSet outputs;
        outputs.files.resize(perPage ? 2 : 1);  // the first page's file, and the one being written
        for (int index = 0; index < pages_; ++index) {
            if (settings_.cancelled != nullptr && settings_.cancelled->load()) return FileOutcome::interrupted;
            await(index);
            PageResult& result = results[static_cast<std::size_t>(index)];
            AtomicOutput& target = outputs.files[perPage && index > 0 ? 1 : 0];
            current_ = sourceOf(index);
            if (target.file() == nullptr) {
                if (!target.open(names[perPage ? static_cast<std::size_t>(index) : 0], error)) return fail(error);
                if (job_.format == tmwio::OutputFormat::pdf)
                    outputs.writer = tmwio::createPdfWriter(target.file(), settings_.pdf, error);
                else
                    outputs.writer = tmwio::createImageWriter(job_.format, settings_.compression, target.file(),
                                                              perPage ? 1 : pages_);
                if (!outputs.writer) return fail(error);
            }
            int last = index;
            if (result.copied) {
                int failedPage = -1;
                if (!copyPdfSource(index, *outputs.writer, error, failedPage)) return fail(error, failedPage);
                last = index + sources_[current_].pages - 1;
            } else if (!result.ok) {
                failedAt = index;
                return fail(result.error, index);
            } else {
                if (!result.stats.empty()) stats_.push_back(std::move(result.stats));
                if (!writeResult(result, *outputs.writer, error)) return fail(writeFailure(target, error), index);
                reporter_.pageConverted();
            }
            if (perPage || last + 1 == pages_) {
                if (!outputs.writer->finish(error) || !target.close(error)) return fail(writeFailure(target, error));
                outputs.writer.reset();
            }
            if (perPage && index > 0) {
                if (!target.publish(error)) return fail(error);
                outputs.published.push_back(names[static_cast<std::size_t>(index)]);
                target = AtomicOutput();
            }
            advance(last);
            index = last;
        }
        outputs.files.resize(1);
        if (!outputs.publish(error)) return fail(error);
        if (!stats_.empty()) reporter_.printStats(stats_);
        reporter_.fileConverted(job_.input, names.front(), pages_);
        return FileOutcome::converted;
    }

private:
    // One input of the job and where its pages start in the output.
    struct Source {
        std::string path;
        int firstPage = 0;
        int pages = 0;
        bool kept = false;                // read whole once: `bytes` holds it
        std::vector<std::uint8_t> bytes;  // outlives the readers of it
        bool pdf = false;                 // a PDF: its pages' largest images are its pages
        std::shared_ptr<ReadTurn> turn;   // set once the pages are counted
    };

    // Whether `source` is a PDF, from its leading bytes (an input read
    // once is read whole here and kept).
    bool sniffPdf(Source& source, bool& pdf, std::string& error) {
        if (readsOnce(source.path)) {
            if (!source.kept) {
                if (!readWhole(source.path, source.bytes, error)) return false;
                source.kept = true;
            }
            pdf = tmwio::looksLikePdf(source.bytes.data(), source.bytes.size());
            return true;
        }
        std::FILE* file = std::fopen(source.path.c_str(), "rb");
        if (file == nullptr) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
        std::uint8_t head[1024];
        const std::size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        pdf = tmwio::looksLikePdf(head, got);
        return true;
    }

    std::unique_ptr<tmwio::PdfDocument> openPdf(const Source& source, std::string& error) {
        if (source.kept) return tmwio::openPdfDocument(source.path, source.bytes.data(), source.bytes.size(), error);
        return tmwio::openPdfDocument(source.path, nullptr, 0, error);
    }

    // A PDF written back with each of its raster images converted in place.
    FileOutcome convertPdfInPlace() {
        std::string error;
        const std::string name = job_.output.forPage(1, 1);
        if (inputs_.contains(name, job_.input))
            return fail("the output " + name + " is an input file; inputs are never overwritten");
        if (settings_.hasRect) return fail("--rect does not apply to a PDF converted in place");
        if (job_.createFolders && !createFolders({name}, error)) return fail(error);
        std::unique_ptr<tmwio::PdfDocument> document = openPdf(sources_[0], error);
        if (!document) return fail(error);
        sources_[0].pages = document->pageCount();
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

    // Converts every convertible image of `document` in place, on
    // settings_.pageThreads threads: each image replaces only its own
    // stream, so the result is the same for any count. Says what qpdf
    // repaired and which images are kept; on failure, the reason and the
    // output page index of the first image (in document order) that failed.
    bool convertPdfImages(tmwio::PdfDocument& document, std::vector<ImageOutcome>& imageStats, std::string& error,
                          int& failedPage) {
        for (const auto& warning : document.warnings())
            reporter_.notice(sources_[current_].path + ": qpdf: " + warning);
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
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::mutex failureLock;
        std::size_t failedAt = todo.size();
        std::string failure;
        auto worker = [&] {
            PageAdmission admission;
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= todo.size() || stop.load()) return;
                if (settings_.cancelled != nullptr && settings_.cancelled->load()) {
                    stop = true;
                    return;
                }
                std::string why;
                bool ok = false;
                try {
                    ImageOutcome& outcome = imageStats[todo[k]];
                    if (images[todo[k]].convertible) {
                        ok = convertPdfImage(document, todo[k], admission, outcome.stats, why);
                    } else {
                        ok = recodePdfImage(document, todo[k], admission, outcome, why);
                    }
                } catch (const std::bad_alloc&) {
                    why = "not enough memory";
                }
                admission.release();
                if (!ok) {
                    std::lock_guard<std::mutex> hold(failureLock);
                    // The first image in document order that failed is the one named, whatever the threads.
                    if (k < failedAt) {
                        failedAt = k;
                        failure = why;
                    }
                    stop = true;
                    return;
                }
            }
        };
        const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(settings_.pageThreads, todo.size()));
        if (threads <= 1) {
            worker();
        } else {
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
            for (auto& thread : pool) thread.join();
        }
        if (failedAt < todo.size()) {
            const tmwio::PdfImage& image = images[todo[failedAt]];
            error = imageName(image, false) + ": " + failure;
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

    // Re-encodes a 1-bit image of a PDF as JBIG2 with the same samples;
    // data that does not decode cleanly keeps its image as it is (said in
    // `outcome`), other failures fail.
    bool recodePdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission,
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

    // Whether output page `index` starts a PDF whose pages are copied whole
    // into a PDF output (with its images converted in place).
    bool copiesPdfPages(int index) {
        if (job_.format != tmwio::OutputFormat::pdf || job_.output.perPage()) return false;
        std::size_t s = 0;
        while (index >= sources_[s].firstPage + sources_[s].pages) ++s;
        return sources_[s].pdf && sources_[s].firstPage == index;
    }

    // Converts the images of the PDF holding output page `index` and adds
    // its pages to `writer`; the document is kept until the writer is done.
    bool copyPdfSource(int index, tmwio::ImageWriter& writer, std::string& error, int& failedPage) {
        std::size_t s = 0;
        while (index >= sources_[s].firstPage + sources_[s].pages) ++s;
        current_ = s;
        std::unique_ptr<tmwio::PdfDocument> document = openPdf(sources_[s], error);
        if (!document) return false;
        if (document->pageCount() != sources_[s].pages) {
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
    std::string imageName(const tmwio::PdfImage& image, bool withPage = true) const {
        std::string text = withPage ? "page " + std::to_string(image.page) + ": " : std::string();
        if (image.object == 0) return text + "inline image";
        return text + "image object " + std::to_string(image.object);
    }

    // One --stats object per page: each of its images converted (with the
    // conversion's figures) or kept, and why.
    std::vector<std::string> pdfStats(const tmwio::PdfDocument& document,
                                      const std::vector<ImageOutcome>& imageStats) const {
        const std::vector<tmwio::PdfImage>& images = document.images();
        const int pages = document.pageCount();
        const std::string& file = sources_[current_].path;
        std::vector<std::string> pagesText(static_cast<std::size_t>(pages));
        for (std::size_t i = 0; i < images.size(); ++i) {
            const tmwio::PdfImage& image = images[i];
            std::string entry = "{\"action\":";
            if (image.convertible) {
                entry +=
                    "\"converted\",\"object\":" + std::to_string(image.object) + ",\"stats\":" + imageStats[i].stats;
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

    // Decodes, converts and puts back one image of a PDF.
    bool convertPdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission, std::string& stats,
                         std::string& error) {
        const tmwio::DecodeOptions decode = decodeOptions(admission);
        tmwio::GrayPage page;
        if (!document.decodeImage(index, decode, page, error)) return false;
        std::int32_t xDpi = 0, yDpi = 0;
        chooseResolution(current_, page, xDpi, yDpi);
        ImageInfo output{};
        tmw::ConversionStats figures{};
        if (!convertGray(page, xDpi, yDpi, output, figures, error)) return false;
        page.pixels = tmwio::PixelBytes();
        tmwio::MonoPage mono;
        mono.bits = output.data;
        mono.width = output.width;
        mono.height = output.height;
        mono.stride = output.stride;
        mono.xDpi = output.xResolution;
        mono.yDpi = output.yResolution;
        const bool replaced = document.replaceImage(index, mono, settings_.pdf.jbig2, error);
        Tmw_gray2mono_free(nullptr, nullptr, &output);
        if (!replaced) return false;
        if (settings_.stats) {
            PageFacts facts;
            facts.file = sources_[current_].path;
            facts.page = document.images()[index].page;
            facts.width = mono.width;
            facts.height = mono.height;
            facts.xResolution = xDpi;
            facts.yResolution = yDpi;
            stats = statsJson(facts, figures);
        }
        reporter_.pageConverted();
        return true;
    }

    // Converts a whole gray page with the run's options (no --rect).
    bool convertGray(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi, ImageInfo& output,
                     tmw::ConversionStats& figures, std::string& error) {
        ImageInfo input = wholePageInput(page, xDpi, yDpi);
        const std::int32_t code = settings_.stats
                                      ? tmw::gray2monoWithStats(&input, &settings_.options, &output, &figures)
                                      : Tmw_gray2mono(&input, &settings_.options, &output);
        if (code != TMW_OK) {
            error = tmwscan::conversionRefusal(code, input, settings_.options);
            return false;
        }
        return true;
    }

    // Opens every input to count the pages, and closes it again: the
    // threads open their own readers when the input's turn comes, so that a
    // long list of inputs never holds more than a file per thread open.
    bool openSources(std::string& error) {
        sources_.emplace_back();
        sources_.back().path = job_.input;
        for (const auto& path : job_.moreInputs) {
            sources_.emplace_back();
            sources_.back().path = path;
        }
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            current_ = i;
            if (!sniffPdf(sources_[i], sources_[i].pdf, error)) return false;
            ReadTurn counting;
            counting.admission = &admission_;
            std::unique_ptr<tmwio::ImageReader> reader = openReader(sources_[i], counting, error);
            if (!reader) return false;
            sources_[i].firstPage = pages_;
            sources_[i].pages = reader->pageCount();
            if (sources_[i].pages > INT32_MAX - pages_) {
                error = "more than " + std::to_string(INT32_MAX) + " pages";
                return false;
            }
            pages_ += sources_[i].pages;
            sources_[i].turn = std::make_shared<ReadTurn>();
        }
        current_ = 0;
        return true;
    }

    // The decoding options of the run, with each page's memory taken from
    // the run's budget before the reader allocates it.
    tmwio::DecodeOptions decodeOptions(PageAdmission& admission, bool converts = true) {
        tmwio::DecodeOptions decode = settings_.decode;
        if (settings_.memory != nullptr) {
            decode.admit = [this, &admission, converts](const tmwio::PageNeed& need, std::string& reason) {
                return admitWithKept(admission, need, converts, reason);
            };
        }
        return decode;
    }

    // The same for a shared reader: the share of whichever thread reads.
    tmwio::DecodeOptions decodeOptions(ReadTurn& turn) {
        tmwio::DecodeOptions decode = settings_.decode;
        if (settings_.memory != nullptr) {
            decode.admit = [this, &turn](const tmwio::PageNeed& need, std::string& reason) {
                return admitWithKept(*turn.admission, need, true, reason);
            };
        }
        return decode;
    }

    // Admits a page's need together with the inputs read whole into memory,
    // which stay there with the page; a page that `converts` also counts the
    // region stage when it runs.
    bool admitWithKept(PageAdmission& admission, const tmwio::PageNeed& need, bool converts, std::string& reason) {
        tmwio::PageNeed counted = need;
        const std::uint64_t kept = keptBytes();
        counted.bytes += kept;
        if (admission.admit(*settings_.memory, counted, converts && settings_.options.regionMode != -1,
                            settings_.cancelled, reason))
            return true;
        if (kept > 0) reason += "; " + tmwio::describeBytes(kept) + " of it hold the input read from a pipe";
        return false;
    }

    // The input holding output page `index`.
    std::size_t sourceOf(int index) const {
        std::size_t s = 0;
        while (index >= sources_[s].firstPage + sources_[s].pages) ++s;
        return s;
    }

    // A reader of `source`, already sniffed: standard input, pipes, FIFOs
    // and devices can be read only once, and every input is opened once to
    // count its pages before its turn, so such an input was read whole then
    // and kept. Called from several threads once the sources are counted.
    std::unique_ptr<tmwio::ImageReader> openReader(const Source& source, ReadTurn& turn, std::string& error) {
        const tmwio::DecodeOptions options = decodeOptions(turn);
        if (source.pdf) {
            std::unique_ptr<tmwio::PdfDocument> document = openPdf(source, error);
            if (!document) return nullptr;
            return std::make_unique<PdfPageReader>(std::move(document), options);
        }
        if (!source.kept) return tmwio::openImageFile(source.path, options, error);
        return tmwio::openImageMemory(source.bytes.data(), source.bytes.size(), options, error);
    }

    static bool readsOnce(const std::string& path) {
        if (path == "-") return true;
        std::error_code code;
        const fs::file_status status = fs::status(path, code);
        return !code && (fs::is_fifo(status) || fs::is_character_file(status) || fs::is_socket(status));
    }

    // The buffer is memory of this file's conversion: it is held to the
    // budget (and counted with each page, see decodeOptions).
    bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) const {
        const std::uint64_t budget =
            settings_.memory != nullptr ? settings_.memory->total() : settings_.decode.maxMemory;
        const bool budgetBound = budget < tmwio::kMaxStreamBytes;
        const std::uint64_t limit = budgetBound ? budget : tmwio::kMaxStreamBytes;
        const char* limitName = budgetBound ? "--max-memory" : nullptr;
        if (path == "-") return tmwio::readWholeStream(stdin, limit, bytes, error, limitName);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
        const bool ok = tmwio::readWholeStream(file, limit, bytes, error, limitName);
        std::fclose(file);
        return ok;
    }

    std::uint64_t keptBytes() const {
        std::uint64_t kept = 0;
        for (const Source& source : sources_) kept += source.bytes.size();
        return kept;
    }

    static bool createFolders(const std::vector<std::string>& names, std::string& error) {
        for (const auto& name : names) {
            const fs::path folder = fs::path(name).parent_path();
            if (folder.empty()) continue;
            std::error_code code;
            fs::create_directories(folder, code);
            if (code) {
                error = quoteName(folder.string()) + ": cannot create the folder: " + code.message();
                return false;
            }
        }
        return true;
    }

    // A writer's own words for a failed write ("write error at scanline
    // 12") give way to the system's reason with the file's name.
    static std::string writeFailure(const AtomicOutput& target, const std::string& error) {
        if (target.writeError() == 0) return error;
        return "cannot write " + quoteName(target.finalPath()) + ": " + std::strerror(target.writeError());
    }

    FileOutcome fail(const std::string& reason, int pageIndex = -1) {
        if (!job_.output.perPage()) releaseFifoReader(job_.output.forPage(1, 1));
        std::string where = quoteName(job_.input);
        if (!sources_.empty()) {
            const Source& source = sources_[current_];
            where = quoteName(source.path);
            if (pageIndex >= 0 && source.pages > 1)
                where += ": page " + std::to_string(pageIndex - source.firstPage + 1);
        }
        reporter_.error(where + ": " + reason);
        reporter_.fileFailed();
        return FileOutcome::failed;
    }

    // Resolution handed to the library: --dpi, else the file's, else 300.
    void chooseResolution(std::size_t source, const tmwio::GrayPage& page, std::int32_t& x, std::int32_t& y) {
        if (settings_.dpi > 0) {
            x = y = settings_.dpi;
        } else if (page.xDpi > 0) {
            x = page.xDpi;
            y = page.yDpi;
        } else {
            x = y = kDefaultDpi;
            std::lock_guard<std::mutex> hold(noticeLock_);
            if (noticeGivenFor_ != source + 1) {
                reporter_.noResolution(sources_[source].path, kDefaultDpi);
                noticeGivenFor_ = source + 1;
            }
        }
    }

    // Reads and converts output page `index` with the worker's own reader
    // into `result`, for the writer. The page's memory share is given back
    // once the gray page is gone; the 1-bit result, an eighth of it, waits.
    bool convertPage(Worker& worker, int index, PageResult& result, std::string& error) {
        const std::size_t s = sourceOf(index);
        const Source& source = sources_[s];
        const int within = index - source.firstPage;
        ReadTurn& turn = *source.turn;
        tmwio::GrayPage page;
        if (source.pdf) {
            tmwio::PdfDocument* document = nullptr;
            {
                std::lock_guard<std::mutex> hold(turn.lock);
                if (!turn.document) {
                    turn.document = openPdf(source, error);
                    if (!turn.document) return false;
                    if (turn.document->pageCount() != source.pages) {
                        turn.document.reset();
                        error = "the file changed during the conversion";
                        return false;
                    }
                }
                document = turn.document.get();
            }
            if (!readPdfPage(*document, within, decodeOptions(worker.admission), page, error)) return false;
        } else {
            std::unique_lock<std::mutex> hold(turn.lock);
            turn.changed.wait(hold, [&] { return turn.nextRead == within; });
            // The next page's turn comes whatever happens to this one.
            struct Advance {
                ReadTurn& turn;
                bool last;
                ~Advance() {
                    ++turn.nextRead;
                    if (last) turn.reader.reset();
                    turn.changed.notify_all();
                }
            } advance{turn, within + 1 == source.pages};
            turn.admission = &worker.admission;
            if (!turn.reader) {
                turn.reader = openReader(source, turn, error);
                if (!turn.reader) return false;
                if (turn.reader->pageCount() != source.pages) {
                    error = "the file changed during the conversion";
                    return false;
                }
            }
            if (!turn.reader->readPage(within, page, error)) return false;
        }
        std::int32_t xDpi = 0, yDpi = 0;
        chooseResolution(s, page, xDpi, yDpi);

        ImageInfo input = wholePageInput(page, xDpi, yDpi);
        if (settings_.hasRect) {
            const PixelRect& r = settings_.rect;
            if (r.right >= page.width || r.bottom >= page.height) {
                error = "--rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                        std::to_string(r.right) + "," + std::to_string(r.bottom) + " lies outside the " +
                        std::to_string(page.width) + " x " + std::to_string(page.height) + " page";
                return false;
            }
            input.left = r.left;
            input.top = r.top;
            input.right = r.right;
            input.bottom = r.bottom;
        }

        ImageInfo output{};
        tmw::ConversionStats stats{};
        const std::int32_t code = settings_.stats ? tmw::gray2monoWithStats(&input, &settings_.options, &output, &stats)
                                                  : Tmw_gray2mono(&input, &settings_.options, &output);
        if (code != TMW_OK) {
            error = tmwscan::conversionRefusal(code, input, settings_.options);
            return false;
        }
        page.pixels = tmwio::PixelBytes();  // the gray page is no longer needed
        worker.admission.release();
        result.mono = output;
        if (settings_.stats) {
            PageFacts facts;
            facts.file = sources_[s].path;
            facts.page = index - sources_[s].firstPage + 1;
            facts.width = output.width;
            facts.height = output.height;
            facts.xResolution = xDpi;
            facts.yResolution = yDpi;
            result.stats = statsJson(facts, stats);
        }
        return true;
    }

    // Writes a converted page and frees it.
    static bool writeResult(PageResult& result, tmwio::ImageWriter& writer, std::string& error) {
        tmwio::MonoPage mono;
        mono.bits = result.mono.data;
        mono.width = result.mono.width;
        mono.height = result.mono.height;
        mono.stride = result.mono.stride;
        mono.xDpi = result.mono.xResolution;
        mono.yDpi = result.mono.yResolution;
        const bool written = writer.writePage(mono, error);
        result.release();
        return written;
    }

    const FileJob& job_;
    const ConversionSettings& settings_;
    const InputSet& inputs_;
    Reporter& reporter_;
    PageAdmission admission_;  // the memory of the page in progress; declared before the readers that use it
    std::vector<Source> sources_;
    std::size_t current_ = 0;         // the source being named in messages
    int pages_ = 0;                   // of all sources together
    std::size_t noticeGivenFor_ = 0;  // 1 + the source the default-resolution notice named
    std::mutex noticeLock_;           // of noticeGivenFor_, for the threads of one PDF
    // PDFs whose pages went into the output; their streams are read when it is written.
    std::vector<std::unique_ptr<tmwio::PdfDocument>> copiedDocuments_;

    std::vector<std::string> stats_;
};

}  // namespace

void InputSet::add(const std::string& path) {
    std::error_code code;
    const fs::path canonical = fs::canonical(path, code);
    if (!code) canonical_.insert(canonical.string());
}

bool InputSet::contains(const std::string& output, const std::string& input) const {
    std::error_code code;
    if (!fs::exists(output, code)) return false;
    if (fs::equivalent(output, input, code)) return true;
    const fs::path canonical = fs::canonical(output, code);
    return !code && canonical_.count(canonical.string()) > 0;
}

FileOutcome convertFile(const FileJob& job, const ConversionSettings& settings, const InputSet& inputs,
                        Reporter& reporter) {
    try {
        return FileConversion(job, settings, inputs, reporter).run();
    } catch (const std::bad_alloc&) {
        reporter.error(quoteName(job.input) + ": not enough memory");
        reporter.fileFailed();
        return FileOutcome::failed;
    } catch (const std::exception& failure) {
        // A length beyond what a container can hold, a system call the
        // standard library reports by throwing: this file's error alone.
        reporter.error(quoteName(job.input) + ": " + failure.what());
        reporter.fileFailed();
        return FileOutcome::failed;
    }
}

}  // namespace g2m
