// The conversion of one file (convertFile() of convert_file.h) as one
// object whose jobs sit in files of their own: the file's course
// (convert_file.cpp), the page pipeline that converts and encodes pages on
// the workers of a WorkerPool (worker_pool.h) and appends them in order
// (page_pipeline.cpp), PDFs converted in place and PDF
// pages copied into a PDF output (pdf_in_place.cpp), the inputs with the
// pipes read once and their memory (input_sources.cpp), and the outputs
// published together (conversion_outputs.cpp). Internal to the tool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/atomic_output.h"
#include "cli/convert_file.h"
#include "cli/memory_budget.h"
#include "cli/reporter.h"
#include "cli/stats_json.h"
#include "pdf/pdf_document.h"
#include "scan/image_io.h"
#include "tmwclean.h"
#include "tmwgr2mo.h"

namespace tmw {
struct ConversionStats;
}

namespace g2m {

// The library's descriptor of a whole 8-bit gray page: one byte a pixel, the
// rectangle the page itself, dataSize held to its field's range.
ImageInfo wholePageInput(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi);
// The writers' view of `mono`, a converted page.
tmwio::MonoPage monoPageOf(const ImageInfo& mono);

// An output that --skip-existing counts as done: a file, not a FIFO or a
// device that is written in place every time, nor an open descriptor such
// as "-" (whatever files of those names the folder holds).
bool outputExists(const std::string& path);

// --mrc: the layers of a converted page (mrc_pages.cpp). `input` is the
// library's descriptor of `page` (its rectangle that was converted) and
// `mono` the result. Gives the layers (boxCount 0: a 1-bit page) or false
// with the reason.
bool makeMrcLayers(const tmwio::GrayPage& page, const ImageInfo& input, const ImageInfo& mono, std::int32_t mrcDpi,
                   TmwMrcLayers& layers, std::string& error);
// The page the PDF module writes from the layers of `mono`.
tmwio::MrcPage mrcPageOf(const TmwMrcLayers& layers, const ImageInfo& mono, std::int32_t quality);
// Frees the layers that makeMrcLayers() gave when the scope ends.
struct FreeMrcLayers {
    TmwMrcLayers& layers;
    ~FreeMrcLayers() { tmwclean_mrc_free(&layers); }
};

// Output formats that hold any number of pages.
bool holdsManyPages(tmwio::OutputFormat format);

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
    ~OutputSet();

    // Closes every file, then renames them last to first: the first page's
    // file appears only once all the others are in place, which is what
    // --skip-existing tests.
    bool publish(std::string& error);
};

// What became of one image of a PDF: converted (with its --stats figures),
// re-encoded as JBIG2 with the same bits, or kept.
struct ImageOutcome {
    std::string stats;
    bool recoded = false;
    std::string notRecoded;  // why a 1-bit image to re-encode was kept
};

// One page converted and encoded by a worker, waiting for the writer.
struct PageResult {
    bool done = false;
    bool ok = false;
    bool copied = false;  // a page of a PDF copied whole, the writer's own work
    std::string error;
    tmwio::EncodedPage encoded;  // the page as the output stores it, until written
    std::string stats;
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

class FileConversion {
public:
    FileConversion(const FileJob& job, const ConversionSettings& settings, const InputSet& inputs, Reporter& reporter)
        : job_(job), settings_(settings), inputs_(inputs), reporter_(reporter) {}

    // Converts the job's file or files and says what happened.
    FileOutcome run();

private:
    // One input of the job and where its pages start in the output.
    struct Source {
        std::string path;
        int firstPage = 0;
        int pages = 0;                    // in the output: the pages --pages selects
        int documentPages = 0;            // of the input itself
        std::vector<int> selected;        // the input's 0-based page of each of its output pages
        int namedBefore = 0;              // the pages of the inputs before it, for {page} names
        bool kept = false;                // read whole once: `bytes` holds it
        std::vector<std::uint8_t> bytes;  // outlives the readers of it
        bool pdf = false;                 // a PDF: its pages' largest images are its pages
        std::shared_ptr<ReadTurn> turn;   // set once the pages are counted
    };

    // The conversion of the file (convert_file.cpp).
    FileOutcome fail(const std::string& reason, int pageIndex = -1);

    // The page pipeline (page_pipeline.cpp).
    FileOutcome writePages(const std::vector<std::string>& names);
    template <typename Await, typename Advance>
    FileOutcome writeInOrder(const std::vector<std::string>& names, std::vector<PageResult>& results, Await await,
                             Advance advance, int& failedAt);
    bool convertPage(Worker& worker, int index, PageResult& result, std::string& error);
    bool readGrayPage(Worker& worker, int index, tmwio::GrayPage& page, std::string& error);
    bool convertGrayPage(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi, ImageInfo& input,
                         ImageInfo& mono, tmw::ConversionStats& stats, std::string& error);
    static bool writeResult(PageResult& result, tmwio::ImageWriter& writer, std::string& error);
    void chooseResolution(std::size_t source, const tmwio::GrayPage& page, std::int32_t& x, std::int32_t& y);
    void checkPageSize(std::size_t source, const tmwio::GrayPage& page);

    // PDF in place (pdf_in_place.cpp).
    FileOutcome convertPdfInPlace();
    bool convertPdfImages(tmwio::PdfDocument& document, std::vector<ImageOutcome>& imageStats, std::string& error,
                          int& failedPage);
    bool convertPdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission, std::string& stats,
                         std::string& error);
    bool cleanGray(tmwio::GrayPage& page, std::int32_t xDpi, PageFacts& facts, std::string& error) const;
    bool convertGray(const tmwio::GrayPage& page, std::int32_t xDpi, std::int32_t yDpi, ImageInfo& output,
                     tmw::ConversionStats& figures, std::string& error);
    bool recodePdfImage(tmwio::PdfDocument& document, std::size_t index, PageAdmission& admission,
                        ImageOutcome& outcome, std::string& error);
    bool copyPdfSource(int index, tmwio::ImageWriter& writer, std::string& error, int& failedPage);
    void reportReading(const tmwio::PdfDocument& document);
    std::string imageName(const tmwio::PdfImage& image, bool withPage = true) const;
    std::vector<std::string> pdfStats(const tmwio::PdfDocument& document,
                                      const std::vector<ImageOutcome>& imageStats) const;

    // The sources and pipes (input_sources.cpp).
    bool openSources(std::string& error);
    bool sniffPdf(Source& source, bool& pdf, std::string& error);
    static bool isImageOrPdf(const Source& source);
    std::unique_ptr<tmwio::PdfDocument> openPdf(const Source& source, std::string& error);
    std::unique_ptr<tmwio::ImageReader> openReader(const Source& source, ReadTurn& turn, std::string& error);
    static bool readsOnce(const std::string& path);
    bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) const;
    std::uint64_t keptBytes() const;
    std::size_t sourceOf(int index) const;
    tmwio::DecodeOptions decodeOptions(PageAdmission& admission, bool converts = true);
    tmwio::DecodeOptions decodeOptions(ReadTurn& turn);
    bool admitWithKept(PageAdmission& admission, const tmwio::PageNeed& need, bool converts, std::string& reason);

    // The outputs (conversion_outputs.cpp).
    static bool createFolders(const std::vector<std::string>& names, std::string& error);
    static std::string writeFailure(const AtomicOutput& target, const std::string& error);

    const FileJob& job_;
    const ConversionSettings& settings_;
    const InputSet& inputs_;
    Reporter& reporter_;
    PageAdmission admission_;  // the memory of the page in progress; declared before the readers that use it
    std::vector<Source> sources_;
    std::size_t current_ = 0;               // the source being named in messages
    int pages_ = 0;                         // of all sources together
    std::size_t noticeGivenFor_ = 0;        // 1 + the source the default-resolution notice named
    std::mutex noticeLock_;                 // of noticeGivenFor_ and oddSizeNoticed_, for the threads of one output
    std::set<std::size_t> oddSizeNoticed_;  // the sources whose page size was said implausible
    // PDFs whose pages went into the output; their streams are read when it is written.
    std::vector<std::unique_ptr<tmwio::PdfDocument>> copiedDocuments_;

    std::vector<std::string> stats_;
};

}  // namespace g2m
