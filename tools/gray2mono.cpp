// gray2mono: converts page scans (PNG, TIFF, JPEG, GIF, PNM, and the raster
// images of PDFs) into 1-bit PBM, PNG, TIFF or PDF files with the Tmwgr2mo
// library.
//
//   gray2mono [options] IN OUT          one file; OUT's extension or --format
//                                       picks the output format
//   gray2mono [options] IN... OUT.pdf   the pages of every IN, in order, in
//                                       one PDF
//   gray2mono [options] -o DIR FILE...  a batch: DIR/<name>.<format>, TIFF G4
//                                       unless --format says otherwise; a
//                                       folder stands for the images below it
//
// "-" is standard input or output. Exit status: 0 when every file was
// converted (or skipped), 1 when any file failed, 2 for a bad command line,
// 128 + the signal's number when stopped by SIGINT, SIGTERM or SIGHUP.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "cli/atomic_output.h"
#include "cli/batch_plan.h"
#include "cli/convert_file.h"
#include "cli/cpu_count.h"
#include "cli/memory_budget.h"
#include "cli/output_names.h"
#include "cli/page_count.h"
#include "cli/pdf_info.h"
#include "cli/reporter.h"
#include "cli/signals.h"
#include "cli/worker_pool.h"
#include "pdf/pdf_writer.h"
#include "tmwclean.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// --density's range; the library clamps to it.
constexpr int kMinDensity = -5;
constexpr int kMaxDensity = 5;

std::atomic<bool> cancelRequested{false};

struct CommandLine {
    std::vector<std::string> files;
    std::string outputDir;
    std::string namePattern = g2m::kDefaultNamePattern;
    bool followLinks = false;
    std::int32_t dpi = 0;
    std::int32_t density = 0;
    std::int32_t regionMode = 0;
    std::string rect;
    std::string pages;  // --pages
    bool pagesGiven = false;
    bool pageCount = false;
    bool stats = false;
    bool clean = false;
    bool flatten = false;
    bool deskew = false;
    bool borders = false;
    std::string format;
    std::string compression;
    unsigned jobs = 0;
    bool skipExisting = false;
    std::string shard;  // "K/N", empty: the whole batch
    bool quiet = false;
    bool ignoreOrientation = false;
    std::uint64_t maxPixels = 1000000000;
    std::string maxMemory;  // empty: g2m::defaultMaxMemory()
    bool mrc = false;
    std::int32_t mrcDpi = 0;      // 0: not given
    std::int32_t mrcQuality = 0;  // 0: not given
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "gray2mono: %s (see gray2mono --help)\n", message.c_str());
    return kExitUsage;
}

bool parseRect(const std::string& text, g2m::PixelRect& rect) {
    long long values[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld%c", &values[0], &values[1], &values[2], &values[3], &tail) !=
        4) {
        return false;
    }
    for (const long long value : values) {
        if (value < 0 || value > INT32_MAX) return false;
    }
    rect.left = static_cast<std::int32_t>(values[0]);
    rect.top = static_cast<std::int32_t>(values[1]);
    rect.right = static_cast<std::int32_t>(values[2]);
    rect.bottom = static_cast<std::int32_t>(values[3]);
    return rect.right >= rect.left && rect.bottom >= rect.top;
}

// Whether `path` is a regular file whose first bytes make it a PDF; pipes
// and standard input are sniffed when their turn comes.
bool isNamedPdf(const std::string& path) {
    std::error_code code;
    if (path == "-" || !fs::is_regular_file(path, code)) return false;
    g2m::FileHead head;
    if (!g2m::readFileHead(path, head)) return false;  // the conversion says why
    return tmwio::looksLikePdf(head.bytes, head.size);
}

bool isJbig2(const std::string& compression) { return CLI::detail::to_lower(compression) == "jbig2"; }

// Builds the settings shared by every file; returns false after printing
// the reason.
bool buildSettings(const CommandLine& line, g2m::ConversionSettings& settings, int& status) {
    settings.dpi = line.dpi;
    settings.options.regionMode = line.regionMode;
    settings.options.density = line.density;
    // The library takes the nearest end of the range; said, so that a typo
    // is seen.
    if ((line.density < kMinDensity || line.density > kMaxDensity) && !line.quiet) {
        const int used = line.density < kMinDensity ? kMinDensity : kMaxDensity;
        std::fprintf(stderr, "gray2mono: --density %d is beyond %d..%d: %d is used\n", static_cast<int>(line.density),
                     kMinDensity, kMaxDensity, used);
    }
    settings.stats = line.stats;
    settings.cleanSteps = (line.clean ? TMWCLEAN_ALL : 0u) | (line.flatten ? TMWCLEAN_FLATTEN : 0u) |
                          (line.deskew ? TMWCLEAN_DESKEW : 0u) | (line.borders ? TMWCLEAN_BORDERS : 0u);
    if (line.pagesGiven) {
        std::string error;
        if (!g2m::parsePageList(line.pages, settings.pages, error)) {
            status = usageError(error);
            return false;
        }
    }
    settings.skipExisting = line.skipExisting;
    settings.batch = !line.outputDir.empty();
    settings.decode.maxPixels = line.maxPixels;
    settings.decode.applyOrientation = !line.ignoreOrientation;
    settings.cancelled = &cancelRequested;
    if (!line.rect.empty()) {
        if (!parseRect(line.rect, settings.rect)) {
            status = usageError(
                "--rect: expected LEFT,TOP,RIGHT,BOTTOM with RIGHT >= LEFT >= 0 and BOTTOM >= TOP >= 0, got '" +
                line.rect + "'");
            return false;
        }
        settings.hasRect = true;
    }
    if (!line.compression.empty()) {
        settings.pdf.jbig2 = isJbig2(line.compression);
        tmwio::parseTiffCompression(line.compression, settings.compression);
    }
    if ((line.mrcDpi != 0 || line.mrcQuality != 0) && !line.mrc) {
        status = usageError(std::string(line.mrcDpi != 0 ? "--mrc-dpi" : "--mrc-quality") + " applies with --mrc only");
        return false;
    }
    settings.mrc = line.mrc;
    settings.mrcDpi = line.mrcDpi;
    if (line.mrcQuality != 0) settings.mrcQuality = line.mrcQuality;
    // The pictures keep the colour of the pages that have it.
    settings.decode.keepColour = line.mrc;
    settings.decode.maxMemory = g2m::defaultMaxMemory();
    if (!line.maxMemory.empty() && !g2m::parseMemorySize(line.maxMemory, settings.decode.maxMemory)) {
        status = usageError("--max-memory: expected a size such as 800M or 4G, got '" + line.maxMemory + "'");
        return false;
    }
    return true;
}

// The jobs of the run; returns false after printing the reason.
bool planJobs(const CommandLine& line, g2m::Plan& plan, int& status) {
    g2m::PlanRequest request;
    request.inputs = line.files;
    request.outputDir = line.outputDir;
    request.namePattern = line.namePattern;
    request.followLinks = line.followLinks;
    request.formatGiven = !line.format.empty();
    if (request.formatGiven) tmwio::parseOutputFormat(line.format, request.format);
    std::string error;
    if (line.files.empty() && line.outputDir.empty()) {
        status = usageError("no files given: expected IN OUT, IN... OUT.pdf, or -o DIR FILE... for a batch");
        return false;
    }
    if (!g2m::planRun(request, plan, error)) {
        status = usageError(error);
        return false;
    }
    if (!line.compression.empty()) {
        // JBIG2 is PDF's only, LZW and none TIFF's only; G4 both's.
        const bool jbig2 = isJbig2(line.compression);
        const bool g4 = CLI::detail::to_lower(line.compression) == "g4";
        for (const auto& job : plan.jobs) {
            const bool pdf = job.format == tmwio::OutputFormat::pdf;
            const bool tiff = job.format == tmwio::OutputFormat::tiff;
            if (jbig2 ? !pdf : !(tiff || (g4 && pdf))) {
                status = usageError("--compression " + CLI::detail::to_lower(line.compression) + " applies to " +
                                    (jbig2 ? "PDF"
                                     : g4  ? "TIFF and PDF"
                                           : "TIFF") +
                                    " output only");
                return false;
            }
        }
    }
    if (!line.shard.empty()) {
        if (line.outputDir.empty()) {
            status = usageError("--shard converts a part of a batch: give the batch's -o DIR");
            return false;
        }
        g2m::Shard shard;
        if (!g2m::parseShard(line.shard, shard, error)) {
            status = usageError(error);
            return false;
        }
        plan.shard = g2m::shardJobs(plan.jobs.size(), shard);
    }
    if (line.pagesGiven) {
        for (const auto& job : plan.jobs) {
            if (job.format != tmwio::OutputFormat::pdf || job.output.perPage()) continue;
            std::vector<std::string> named{job.input};
            named.insert(named.end(), job.moreInputs.begin(), job.moreInputs.end());
            for (const auto& input : named) {
                if (isNamedPdf(input)) {
                    status = usageError(g2m::quoteName(input) + ": " + g2m::kPagesOfPdfInPlace);
                    return false;
                }
            }
        }
    }
    if (line.mrc) {
        for (const auto& job : plan.jobs) {
            if (job.format != tmwio::OutputFormat::pdf) {
                status = usageError("--mrc applies to PDF output only");
                return false;
            }
        }
    }
    if (line.stats && line.outputDir.empty() && g2m::writesStandardOutput(plan.jobs.front().output.text())) {
        status = usageError(
            "--stats prints to standard output, which carries the image here: write the image to a "
            "file, or leave --stats out");
        return false;
    }
    return true;
}

std::string countText(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int run(const CommandLine& line) {
    if (line.pageCount) {
        if (line.files.empty()) return usageError("--page-count: no files given");
        if (!line.outputDir.empty()) return usageError("--page-count converts nothing: leave -o out");
        return g2m::printPageCounts(line.files);
    }
    int status = 0;
    g2m::ConversionSettings settings;
    g2m::Plan plan;
    if (!buildSettings(line, settings, status) || !planJobs(line, plan, status)) return status;
    const std::vector<g2m::FileJob>& jobs = plan.jobs;
    g2m::MemoryBudget memory(settings.decode.maxMemory);
    settings.memory = &memory;
    if (std::any_of(jobs.begin(), jobs.end(),
                    [](const g2m::FileJob& job) { return job.format == tmwio::OutputFormat::pdf; })) {
        std::string error;
        if (!g2m::pdfInfoForRun(TMW_VERSION, std::getenv("SOURCE_DATE_EPOCH"), settings.pdf, error)) {
            std::fprintf(stderr, "gray2mono: %s\n", error.c_str());
            return kExitUsage;
        }
        // Before any page is read, so that a broken installation fails the
        // run at once instead of every PDF output after its conversion.
        if (!tmwio::loadPdfModule(error)) {
            std::fprintf(stderr, "gray2mono: %s\n", error.c_str());
            return kExitFailed;
        }
    }

    const bool batch = !line.outputDir.empty();
    g2m::Reporter::Settings reporting;
    reporting.batch = batch;
    reporting.quiet = line.quiet;
    reporting.terminal = g2m::stderrIsTerminal();
    // The jobs this run converts: the batch's, or its shard's (--shard).
    const std::size_t first = plan.shard.first, last = plan.shard.last;
    reporting.files = (last - first) + plan.unreadable.size();
    // Shared with the signal watcher, which may outlive this function.
    const auto shared = std::make_shared<g2m::Reporter>(reporting);
    g2m::Reporter& reporter = *shared;
    g2m::startSignalWatcher(cancelRequested, [shared](int signal) { shared->abandon(g2m::signalName(signal)); });

    if (batch) {
        std::error_code code;
        fs::create_directories(line.outputDir, code);
        if (code) {
            reporter.error(g2m::quoteName(line.outputDir) + ": cannot create the output folder: " + code.message());
            return kExitFailed;
        }
    }
    // Named temporaries left by a killed run (where unnamed files are not
    // available) go before this run writes beside them.
    if (batch || line.skipExisting) {
        for (const auto& folder : plan.outputFolders) g2m::sweepStaleTemporaries(folder);
    }

    if (!line.shard.empty()) {
        const std::string whole = countText(jobs.size(), "file", "files");
        reporter.notice("shard " + line.shard + ": " +
                        (first == last       ? "no file of the batch's " + whole
                         : last - first == 1 ? "file " + std::to_string(last) + " of the batch's " + whole
                                             : "files " + std::to_string(first + 1) + " to " + std::to_string(last) +
                                                   " of the batch's " + whole));
    }
    std::atomic<bool> anyFailed{false};
    for (const auto& problem : plan.unreadable) {
        reporter.error(problem);
        reporter.fileFailed();
        anyFailed = true;
    }
    if (!plan.leftAlone.empty()) {
        reporter.closingNote(countText(plan.leftAlone.size(), "file", "files") +
                             " below the input folders left alone, not being images (such as " +
                             plan.leftAlone.front() + ")");
    }

    g2m::InputSet inputs;
    for (const auto& job : jobs) {
        if (job.input != "-") inputs.add(job.input);
        for (const auto& more : job.moreInputs) {
            if (more != "-") inputs.add(more);
        }
    }

    std::atomic<bool> interrupted{false};
    // One file's conversion; a failed file fails alone, the batch goes on.
    // The pool's items are the shard's files only: item k is file first + k.
    auto convert = [&](std::size_t, std::size_t item) {
        const std::size_t i = first + item;
        if (plan.sharesOutputWith[i] < jobs.size()) {
            reporter.error(g2m::quoteName(jobs[i].input) + ": " + g2m::quoteName(jobs[i].output.text()) +
                           " would also be the output of " + g2m::quoteName(jobs[plan.sharesOutputWith[i]].input) +
                           "; neither is converted (--name '{name}.{ext}' "
                           "keeps them apart)");
            reporter.fileFailed();
            anyFailed = true;
            return true;
        }
        const g2m::FileOutcome outcome = g2m::convertFile(jobs[i], settings, inputs, reporter);
        if (outcome == g2m::FileOutcome::failed) anyFailed = true;
        if (outcome == g2m::FileOutcome::interrupted) interrupted = true;
        return true;
    };

    unsigned threads = line.jobs > 0 ? line.jobs : g2m::usableCpus();
    // One output alone has the threads for its pages; a batch spreads its
    // files over them instead.
    settings.pageThreads = last - first == 1 ? threads : 1;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, last - first));
    std::string lowered;
    threads = g2m::jobsWithinOpenFiles(threads, lowered);
    if (!lowered.empty()) reporter.notice(lowered);
    g2m::WorkerPool pool(last - first, &cancelRequested);
    pool.start(threads, convert);
    pool.join();
    if (cancelRequested.load()) interrupted = true;
    reporter.finish(interrupted);
    return anyFailed ? kExitFailed : 0;
}

// Help with the tool's own two usage lines instead of CLI11's one.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: gray2mono [options] IN OUT\n"
               "       gray2mono [options] IN... OUT.pdf\n"
               "       gray2mono [options] -o DIR FILE|FOLDER...\n"
               "IN and OUT may be - for standard input and output.\n";
    }
};

// Whole numbers only, so that "--dpi abc" is not called out of range.
CLI::Validator wholeNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
            if (at == text.size() || text.find_first_not_of("0123456789", at) != std::string::npos) {
                return "'" + text + "' is not a whole number";
            }
            return std::string();
        },
        "");
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    CLI::App app{
        "Converts page scans (PNG, TIFF, JPEG, GIF, PBM/PGM/PPM/PAM, scanned PDF) into 1-bit black and white "
        "images; a PDF into a PDF keeps everything but its raster images, which are converted in place.",
        "gray2mono"};
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("--version", std::string("gray2mono ") + TMW_VERSION);
    app.add_option("files", line.files, "IN OUT, IN... OUT.pdf, or the files and folders of a batch with -o");
    app.add_option("-o,--output-dir", line.outputDir,
                   "Batch: write DIR/<input name>.<format> for every FILE, and mirror each FOLDER's tree of images "
                   "below DIR (created when missing)");
    app.add_option("--name", line.namePattern,
                   "Batch: output names, from {name} (the input's name without extension), {ext} and {page} "
                   "(one file per page); default {name}");
    app.add_flag("--follow-links", line.followLinks, "Batch: descend into symbolic links to folders");
    app.add_option("-f,--format", line.format,
                   "Output format: pbm, png, tiff or pdf (default: OUT's extension; tiff in a batch)")
        ->check(CLI::IsMember({"pbm", "png", "tif", "tiff", "pdf"}, CLI::ignore_case));
    app.add_option("--compression", line.compression,
                   "Compression: g4 (default; TIFF and PDF), lzw or none (TIFF), jbig2 (PDF: lossless JBIG2, "
                   "about 0.6 times the size of G4)")
        ->check(CLI::IsMember({"g4", "lzw", "none", "jbig2"}, CLI::ignore_case));
    app.add_option("--dpi", line.dpi,
                   "Resolution in dots per inch, instead of the file's (default: the file's, else 300)")
        ->check(wholeNumber())
        ->check(CLI::Range(1, 1000000));
    app.add_option("-d,--density", line.density, "Density -5..5: higher gives more black (default 0)")
        ->check(wholeNumber());
    app.add_option("-m,--region-mode", line.regionMode,
                   "-1: whole-image threshold only; 0: region stage, small band as medium (default); "
                   "other: region stage with all four classes")
        ->check(wholeNumber());
    app.add_flag("--clean", line.clean,
                 "Clean the gray page before converting it: --flatten, --deskew and --borders together");
    app.add_flag("--flatten", line.flatten,
                 "Divide the page by its paper level: shadows, a gutter and uneven light become white paper");
    app.add_flag("--deskew", line.deskew,
                 "Turn the page back by the skew of its text lines (to 0.05 degree; --stats gives skewDegrees)");
    app.add_flag("--borders", line.borders,
                 "Whiten dark areas touching the page's edges that hold no text (scanner edges, a gutter's band)");
    app.add_option("--rect", line.rect, "Convert only LEFT,TOP,RIGHT,BOTTOM (inclusive) of every page");
    CLI::Option* pages =
        app.add_option("--pages", line.pages,
                       "Convert only these pages of every input, counted from 1 in increasing order, such as 3, 2-5 or "
                       "1,4-6; {page} and --stats keep the input's own page numbers")
            ->type_name("LIST");
    app.add_flag("--page-count", line.pageCount,
                 "Print {\"file\": FILE, \"pages\": N} for every FILE on stdout, read from its structure, and "
                 "convert nothing");
    app.add_flag("--stats", line.stats, "Print one JSON object per page on stdout");
    app.add_flag("--mrc", line.mrc,
                 "PDF: keep pictures (photographs, halftones, colour areas) as a JPEG layer under the 1-bit page; "
                 "pages without pictures stay 1-bit");
    app.add_option("--mrc-dpi", line.mrcDpi, "With --mrc, the resolution of the picture layer (default 120)")
        ->check(CLI::Range(25, 600));
    app.add_option("--mrc-quality", line.mrcQuality,
                   "With --mrc, the JPEG quality of the picture layer, 1..100 (default 60)")
        ->check(CLI::Range(1, 100));
    app.add_option("-j,--jobs", line.jobs,
                   "Files converted at the same time, or the pages of a single output (default: the CPUs this process "
                   "may use, here " +
                       std::to_string(g2m::usableCpus()) + ")")
        ->check(wholeNumber())
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--skip-existing", line.skipExisting, "Leave files whose output exists alone (resumes a batch)");
    app.add_option("--shard", line.shard,
                   "Batch: convert only shard K of N (K/N, from 1/N to N/N): N runs of the same batch, one per "
                   "shard, write its files once each")
        ->type_name("K/N");
    app.add_flag("-q,--quiet", line.quiet, "Print errors only");
    app.add_flag("--ignore-orientation", line.ignoreOrientation, "Do not apply JPEG EXIF orientation");
    app.add_option("--max-pixels", line.maxPixels, "Refuse pages of more pixels (default 1000000000)")
        ->check(wholeNumber())
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
    app.add_option("--max-memory", line.maxMemory,
                   "Memory the pages being converted may need together, e.g. 800M or 4G; a page needing more is "
                   "refused, and pages wait for room (default: half of the physical memory, or of the control "
                   "group's memory limit when lower)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ExtrasError&) {
        // Positionals are never extra, so what is left is an option.
        const std::vector<std::string> extras = app.remaining();
        std::string names;
        for (const auto& extra : extras) names += (names.empty() ? "" : " ") + extra;
        return usageError((extras.size() == 1 ? "unknown option " : "unknown options ") + names);
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        return usageError(message);
    }
    line.pagesGiven = pages->count() > 0;
    return run(line);
}
