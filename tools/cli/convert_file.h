// The conversion of one input file into its output file or files, with the
// rules that keep a run safe: the outputs of a file appear together or not
// at all, and no output may be an input.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli/memory_budget.h"
#include "cli/output_names.h"
#include "cli/reporter.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_writer.h"
#include "scan/image_io.h"
#include "tmwgr2mo.h"

namespace g2m {

// Used when neither the file nor --dpi gives a resolution.
inline constexpr std::int32_t kDefaultDpi = 300;

// A rectangle of a page in pixels, both corners inclusive.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// --pages: the pages of every input to convert, as 1-based ranges (both
// ends included) in increasing order that do not overlap; empty: all. The
// ranges a PDF is opened for, when it is read for some pages only.
using PageSelection = std::vector<tmwio::PdfPageRange>;

// Why --pages is refused for a PDF whose pages go into a PDF output: they
// are copied whole, their images converted in place.
inline constexpr const char* kPagesOfPdfInPlace =
    "--pages does not apply to a PDF converted into a PDF, whose pages are copied whole with their images "
    "converted in place: write TIFF, PNG or PBM, or one PDF per page with {page} in the output name";

struct ConversionSettings {
    std::int32_t dpi = 0;  // --dpi; 0 takes the file's
    ConvertOptions options{};
    bool hasRect = false;
    PixelRect rect;       // --rect
    PageSelection pages;  // --pages, of every input
    bool stats = false;
    std::uint32_t cleanSteps = 0;  // the clean-up steps before conversion (TMWCLEAN_ flags of tmwclean.h)
    bool skipExisting = false;
    bool batch = false;  // the hints name batch options
    tmwio::DecodeOptions decode;
    tmwio::TiffCompression compression = tmwio::TiffCompression::g4;
    tmwio::PdfInfo pdf;                            // /Producer and /CreationDate of PDF outputs
    const std::atomic<bool>* cancelled = nullptr;  // set by SIGINT / SIGTERM
    MemoryBudget* memory = nullptr;                // --max-memory, shared by the jobs; none: decode.maxMemory per page
    unsigned pageThreads = 1;                      // threads converting the pages of one output
    // --mrc: PDF pages with pictures as mixed raster content (background
    // JPEG at mrcDpi, 0 the layers' default, and mrcQuality under the 1-bit
    // masks).
    bool mrc = false;
    std::int32_t mrcDpi = 0;
    std::int32_t mrcQuality = 60;
};

struct FileJob {
    std::string input;  // "-": standard input
    OutputName output;  // "-": standard output
    tmwio::OutputFormat format = tmwio::OutputFormat::tiff;
    bool createFolders = false;  // a batch makes the folders its outputs go to
    // Further inputs whose pages follow those of `input`, in this order, in
    // the same output (a PDF of several scans).
    std::vector<std::string> moreInputs;
};

// The files of a run, by their canonical paths, so that no output is
// written over any of them.
class InputSet {
public:
    void add(const std::string& path);
    // True when `output` exists and is `input` itself (through any link) or
    // one of the added files.
    bool contains(const std::string& output, const std::string& input) const;

private:
    std::set<std::string> canonical_;
};

enum class FileOutcome { converted, skipped, failed, interrupted };

// Converts every page of job.input (and of job.moreInputs). Reports through `reporter` (errors as
// "<input>[: page N]: <reason>"), prints --stats records once the outputs
// are in place, and returns what happened.
FileOutcome convertFile(const FileJob& job, const ConversionSettings& settings, const InputSet& inputs,
                        Reporter& reporter);

}  // namespace g2m
