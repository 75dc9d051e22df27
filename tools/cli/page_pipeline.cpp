// The page pipeline: the pages of a file's inputs read in order, converted
// and encoded on settings_.pageThreads workers within a window of pages
// waiting for the writer, their memory admitted page by page, and appended
// in order.
#include "cli/file_conversion.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "cli/stats_json.h"
#include "cli/worker_pool.h"
#include "pdf/pdf_writer.h"
#include "scan/refusal_words.h"

namespace g2m {

namespace {

// The sides, in inches, beyond which a stored resolution is said to give a
// page no scanner does (it is still used).
constexpr double kMaxPlausibleInches = 20;
constexpr double kMinPlausibleInches = 2;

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

}  // namespace

tmwio::MonoPage monoPageOf(const ImageInfo& mono) {
    tmwio::MonoPage page;
    page.bits = mono.data;
    page.width = mono.width;
    page.height = mono.height;
    page.stride = mono.stride;
    page.xDpi = mono.xResolution;
    page.yDpi = mono.yResolution;
    return page;
}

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

// Converts and encodes the pages on settings_.pageThreads workers of one
// pool and writes them in order as they come. A page is claimed only while
// fewer than two per worker wait for the writer (the writer's window), and
// each page's memory is admitted against the budget as in a batch, so
// memory holds the pages in flight and the encoded pages waiting, never the
// whole output. Each page is read, converted and encoded by the worker that
// claimed it; the writer only appends the finished data, the same way for
// any number of workers, so the bytes are the same for any count.
FileOutcome FileConversion::writePages(const std::vector<std::string>& names) {
    const bool perPage = job_.output.perPage();
    const std::size_t threads =
        std::max<std::size_t>(1, std::min<std::size_t>(settings_.pageThreads, static_cast<std::size_t>(pages_)));
    const std::size_t window = 2 * threads;
    std::vector<PageResult> results(static_cast<std::size_t>(pages_));
    for (int i = 0; i < pages_; ++i) {
        const Source& source = sources_[sourceOf(i)];
        results[static_cast<std::size_t>(i)].copied = source.pdf && job_.format == tmwio::OutputFormat::pdf && !perPage;
    }
    std::mutex lock;  // of the results' `done`, `ok` and `error`
    std::condition_variable changed;
    std::vector<Worker> workers(threads);
    WorkerPool pool(results.size(), settings_.cancelled, window);
    pool.start(threads, [&](std::size_t worker, std::size_t index) {
        PageResult& result = results[index];
        bool ok = result.copied;  // a copied PDF is the writer's own work
        std::string error;
        if (!result.copied) {
            try {
                ok = convertPage(workers[worker], static_cast<int>(index), result, error);
            } catch (const std::bad_alloc&) {
                error = "not enough memory";
            }
            workers[worker].admission.release();
            if (!ok) result.encoded = tmwio::EncodedPage();
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            result.ok = ok;
            result.error = std::move(error);
            result.done = true;
        }
        changed.notify_all();
        return ok;
    });
    int failedAt = -1;
    const FileOutcome outcome = writeInOrder(
        names, results,
        [&](int index) {
            std::unique_lock<std::mutex> hold(lock);
            // The signal watcher cannot wake this wait: the flag is looked at
            // now and then.
            while (!results[static_cast<std::size_t>(index)].done) {
                if (settings_.cancelled != nullptr && settings_.cancelled->load()) return false;
                changed.wait_for(hold, std::chrono::milliseconds(20));
            }
            return true;
        },
        [&](int last) { pool.allowBelow(static_cast<std::size_t>(last) + 1 + window); }, failedAt);
    pool.stop();
    pool.join();
    return outcome;
}

// The writer's side of writePages(): waits for each page (`await`, false
// when the run is cancelled), appends it, and says how far it got
// (`advance`). Page files of a
// {page} output are published as each is done, the first one last, so
// that a long split holds one file open at a time, and --skip-existing
// still finds the first page only when all are there; a failure removes
// those already published.
template <typename Await, typename Advance>
FileOutcome FileConversion::writeInOrder(const std::vector<std::string>& names, std::vector<PageResult>& results,
                                         Await await, Advance advance, int& failedAt) {
    const bool perPage = job_.output.perPage();
    std::string error;
    OutputSet outputs;
    outputs.files.resize(perPage ? 2 : 1);  // the first page's file, and the one being written
    for (int index = 0; index < pages_; ++index) {
        if (settings_.cancelled != nullptr && settings_.cancelled->load()) return FileOutcome::interrupted;
        if (!await(index)) return FileOutcome::interrupted;
        PageResult& result = results[static_cast<std::size_t>(index)];
        AtomicOutput& target = outputs.files[perPage && index > 0 ? 1 : 0];
        current_ = sourceOf(index);
        if (target.file() == nullptr) {
            if (!target.open(names[perPage ? static_cast<std::size_t>(index) : 0], error)) return fail(error);
            if (job_.format == tmwio::OutputFormat::pdf)
                outputs.writer = tmwio::createPdfWriter(target.file(), settings_.pdf, error);
            else
                outputs.writer =
                    tmwio::createImageWriter(job_.format, settings_.compression, target.file(), perPage ? 1 : pages_);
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
            const bool mrc = result.encoded.mrc;
            if (!writeResult(result, *outputs.writer, error)) return fail(writeFailure(target, error), index);
            reporter_.pageConverted(mrc);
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

// Reads, converts and encodes output page `index` with the worker's own
// memory share into `result`, for the writer; the steps meet at two clear
// points, the gray page read and the 1-bit page converted. The share is
// given back by the caller once the page is encoded; only the encoded page
// waits.
bool FileConversion::convertPage(Worker& worker, int index, PageResult& result, std::string& error) {
    const std::size_t s = sourceOf(index);
    tmwio::GrayPage page;
    if (!readGrayPage(worker, index, page, error)) return false;
    std::int32_t xDpi = 0, yDpi = 0;
    chooseResolution(s, page, xDpi, yDpi);

    // The gray page is ready: the clean-up stage works on it in place.
    PageFacts facts;
    if (!cleanGray(page, xDpi, facts, error)) return false;
    ImageInfo input{};
    ImageInfo mono{};
    tmw::ConversionStats stats{};
    if (!convertGrayPage(page, xDpi, yDpi, input, mono, stats, error)) return false;
    struct FreeMono {
        ImageInfo& mono;
        ~FreeMono() { Tmw_gray2mono_free(nullptr, nullptr, &mono); }
    } freeMono{mono};

    // The 1-bit page is ready: --mrc finds its pictures while the gray (and
    // colour) page is still here; a page without any is written as without
    // --mrc.
    TmwMrcLayers layers{};
    const FreeMrcLayers freeLayers{layers};
    const bool pdf = job_.format == tmwio::OutputFormat::pdf;
    const bool mrc = settings_.mrc && pdf;
    if (mrc && !makeMrcLayers(page, input, mono, settings_.mrcDpi, layers, error)) return false;
    page.pixels = tmwio::PixelBytes();  // the gray page is no longer needed
    page.rgb = tmwio::PixelBytes();

    const tmwio::MonoPage bits = monoPageOf(mono);
    const bool encoded = layers.boxCount > 0 ? tmwio::encodePdfMrcPage(mrcPageOf(layers, mono, settings_.mrcQuality),
                                                                       settings_.pdf.jbig2, result.encoded, error)
                         : pdf               ? tmwio::encodePdfPage(bits, settings_.pdf.jbig2, result.encoded, error)
                               : tmwio::encodePage(job_.format, settings_.compression, bits, result.encoded, error);
    if (!encoded) return false;
    if (settings_.stats) {
        facts.file = sources_[s].path;
        facts.page = sources_[s].selected[static_cast<std::size_t>(index - sources_[s].firstPage)] + 1;
        facts.width = bits.width;
        facts.height = bits.height;
        facts.xResolution = xDpi;
        facts.yResolution = yDpi;
        facts.mrcAsked = mrc;
        for (std::int32_t b = 0; b < layers.boxCount; ++b) {
            const TmwMrcBox& box = layers.boxes[b];
            facts.pictures.push_back(PageFacts::Box{box.left, box.top, box.right - box.left, box.bottom - box.top});
        }
        result.stats = statsJson(facts, stats);
    }
    return true;
}

// Reads output page `index` in gray, its memory admitted through the
// worker's share: a PDF's page from the document its readers share, a page
// of an image file in its turn.
bool FileConversion::readGrayPage(Worker& worker, int index, tmwio::GrayPage& page, std::string& error) {
    const Source& source = sources_[sourceOf(index)];
    const int within = index - source.firstPage;
    ReadTurn& turn = *source.turn;
    if (source.pdf) {
        tmwio::PdfDocument* document = nullptr;
        {
            std::lock_guard<std::mutex> hold(turn.lock);
            if (!turn.document) {
                turn.document = openPdf(source, error);
                if (!turn.document) return false;
                if (turn.document->pageCount() != source.documentPages) {
                    turn.document.reset();
                    error = "the file changed during the conversion";
                    return false;
                }
            }
            document = turn.document.get();
        }
        return readPdfPage(*document, source.selected[static_cast<std::size_t>(within)],
                           decodeOptions(worker.admission), page, error);
    }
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
        if (turn.reader->pageCount() != source.documentPages) {
            error = "the file changed during the conversion";
            return false;
        }
    }
    return turn.reader->readPage(source.selected[static_cast<std::size_t>(within)], page, error);
}

// Converts a gray page at the chosen resolution (within --rect when given)
// into `mono`, which the caller frees; `input` is the library's descriptor
// of the part converted.
bool FileConversion::convertGrayPage(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi,
                                     ImageInfo& input, ImageInfo& mono, tmw::ConversionStats& stats,
                                     std::string& error) {
    input = wholePageInput(page, xDpi, yDpi);
    if (settings_.hasRect) {
        const PixelRect& r = settings_.rect;
        if (r.right >= page.width || r.bottom >= page.height) {
            error = "--rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                    "," + std::to_string(r.bottom) + " lies outside the " + std::to_string(page.width) + " x " +
                    std::to_string(page.height) + " page";
            return false;
        }
        input.left = r.left;
        input.top = r.top;
        input.right = r.right;
        input.bottom = r.bottom;
    }
    const std::int32_t code = settings_.stats ? tmw::gray2monoWithStats(&input, &settings_.options, &mono, &stats)
                                              : Tmw_gray2mono(&input, &settings_.options, &mono);
    if (code != TMW_OK) {
        error = tmwscan::conversionRefusal(code, input, settings_.options);
        return false;
    }
    return true;
}

// Appends an encoded page and frees it.
bool FileConversion::writeResult(PageResult& result, tmwio::ImageWriter& writer, std::string& error) {
    const bool written = writer.writeEncoded(result.encoded, error);
    result.encoded = tmwio::EncodedPage();
    return written;
}

// Resolution handed to the library: --dpi, else the file's, else 300.
void FileConversion::chooseResolution(std::size_t source, const tmwio::GrayPage& page, std::int32_t& x,
                                      std::int32_t& y) {
    if (settings_.dpi > 0) {
        x = y = settings_.dpi;
    } else if (page.xDpi > 0) {
        x = page.xDpi;
        y = page.yDpi;
        if (!sources_[source].pdf) checkPageSize(source, page);
    } else {
        x = y = kDefaultDpi;
        std::lock_guard<std::mutex> hold(noticeLock_);
        if (noticeGivenFor_ != source + 1) {
            reporter_.noResolution(sources_[source].path, kDefaultDpi);
            noticeGivenFor_ = source + 1;
        }
    }
}

// Says once per file when its stored resolution makes a page no scanner
// gives (over 20 in or under 2 in on a side, as a phone photo stored at
// 72 dpi), since the millimetre bounds of the region stage follow it; the
// file's value is still used.
void FileConversion::checkPageSize(std::size_t source, const tmwio::GrayPage& page) {
    const double width = static_cast<double>(page.width) / page.xDpi;
    const double height = static_cast<double>(page.height) / page.yDpi;
    if (std::max(width, height) <= kMaxPlausibleInches && std::min(width, height) >= kMinPlausibleInches) return;
    std::lock_guard<std::mutex> hold(noticeLock_);
    if (!oddSizeNoticed_.insert(source).second) return;
    const std::string dpi = page.xDpi == page.yDpi ? std::to_string(page.xDpi)
                                                   : std::to_string(page.xDpi) + " x " + std::to_string(page.yDpi);
    char size[64];
    std::snprintf(size, sizeof size, "%.1f x %.1f in", width, height);
    reporter_.notice(quoteName(sources_[source].path) + ": " + dpi + " dpi gives a " + size + " page; give --dpi");
}

}  // namespace g2m
