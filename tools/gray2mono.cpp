// gray2mono: converts page scans (PNG, TIFF, JPEG, GIF, PNM) into 1-bit PBM, PNG,
// TIFF or PDF files with the Tmwgr2mo library.
//
//   gray2mono [options] IN OUT          one file; OUT's extension or --format
//                                       picks the output format
//   gray2mono [options] IN... OUT.pdf   the pages of every IN, in order, in
//                                       one PDF
//   gray2mono [options] -o DIR FILE...  a batch: DIR/<name>.<format>, TIFF G4
//                                       unless --format says otherwise
//
// Exit status: 0 when every file was converted (or skipped), 1 when any file
// failed, 2 for a bad command line, 130 when interrupted.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/convert_file.h"
#include "cli/memory_budget.h"
#include "cli/output_names.h"
#include "cli/pdf_info.h"
#include "cli/reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

std::atomic<bool> cancelRequested{false};

// The first SIGINT / SIGTERM lets the files in progress discard their
// temporary files; a second one ends the process at once.
extern "C" void onSignal(int signal) {
    cancelRequested.store(true);
    std::signal(signal, SIG_DFL);
}

struct CommandLine {
    std::vector<std::string> files;
    std::string outputDir;
    std::int32_t dpi = 0;
    std::int32_t density = 0;
    std::int32_t regionMode = 0;
    std::string rect;
    bool stats = false;
    std::string format;
    std::string compression;
    unsigned jobs = 0;
    bool skipExisting = false;
    bool quiet = false;
    bool ignoreOrientation = false;
    std::uint64_t maxPixels = 1000000000;
    std::string maxMemory;  // empty: g2m::defaultMaxMemory()
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "gray2mono: %s (see gray2mono --help)\n", message.c_str());
    return kExitUsage;
}

bool parseRect(const std::string& text, std::int32_t* rect) {
    long long values[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld%c", &values[0], &values[1], &values[2], &values[3], &tail) !=
        4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (values[i] < 0 || values[i] > INT32_MAX) return false;
        rect[i] = static_cast<std::int32_t>(values[i]);
    }
    return rect[2] >= rect[0] && rect[3] >= rect[1];
}

// Builds the settings shared by every file; returns false after printing
// the reason.
bool buildSettings(const CommandLine& line, g2m::ConversionSettings& settings, int& status) {
    settings.dpi = line.dpi;
    settings.options.regionMode = line.regionMode;
    settings.options.density = line.density;
    settings.stats = line.stats;
    settings.skipExisting = line.skipExisting;
    settings.decode.maxPixels = line.maxPixels;
    settings.decode.applyOrientation = !line.ignoreOrientation;
    settings.cancelled = &cancelRequested;
    if (!line.rect.empty()) {
        if (!parseRect(line.rect, settings.rect)) {
            status = usageError("--rect: expected LEFT,TOP,RIGHT,BOTTOM with RIGHT >= LEFT >= 0 and BOTTOM >= TOP >= 0, got '" +
                                line.rect + "'");
            return false;
        }
        settings.hasRect = true;
    }
    if (!line.compression.empty()) tmwio::parseTiffCompression(line.compression, settings.compression);
    settings.decode.maxMemory = g2m::defaultMaxMemory();
    if (!line.maxMemory.empty() && !g2m::parseMemorySize(line.maxMemory, settings.decode.maxMemory)) {
        status = usageError("--max-memory: expected a size such as 800M or 4G, got '" + line.maxMemory + "'");
        return false;
    }
    return true;
}

// The jobs of the run; returns false after printing the reason.
bool planJobs(const CommandLine& line, std::vector<g2m::FileJob>& jobs, int& status) {
    tmwio::OutputFormat forced = tmwio::OutputFormat::tiff;
    const bool formatGiven = !line.format.empty();
    if (formatGiven) tmwio::parseOutputFormat(line.format, forced);

    if (line.outputDir.empty()) {
        if (line.files.size() < 2) {
            status = usageError("expected IN OUT, IN... OUT.pdf, or -o DIR FILE... for a batch");
            return false;
        }
        g2m::FileJob job;
        job.input = line.files[0];
        job.output = line.files.back();
        if (formatGiven) {
            job.format = forced;
        } else if (!g2m::formatFromExtension(job.output, job.format)) {
            status = usageError(job.output +
                                ": unknown output extension; use .pbm, .png, .tif, .tiff or .pdf, or --format");
            return false;
        }
        // Several inputs before one output: the pages of all of them in one PDF.
        if (line.files.size() > 2) {
            if (job.format != tmwio::OutputFormat::pdf) {
                status = usageError("expected IN OUT: several inputs go into one PDF (IN... OUT.pdf) "
                                    "or into a folder (-o DIR FILE...)");
                return false;
            }
            job.moreInputs.assign(line.files.begin() + 1, line.files.end() - 1);
        }
        jobs.push_back(job);
    } else {
        if (line.files.empty()) {
            status = usageError("-o " + line.outputDir + ": no input files");
            return false;
        }
        for (const auto& input : line.files) {
            g2m::FileJob job;
            job.input = input;
            job.format = forced;
            job.output = g2m::batchOutputPath(line.outputDir, input, forced);
            jobs.push_back(job);
        }
    }
    if (!line.compression.empty()) {
        for (const auto& job : jobs) {
            if (job.format != tmwio::OutputFormat::tiff) {
                status = usageError("--compression applies to TIFF output only");
                return false;
            }
        }
    }
    return true;
}

int run(const CommandLine& line) {
    int status = 0;
    g2m::ConversionSettings settings;
    std::vector<g2m::FileJob> jobs;
    if (!buildSettings(line, settings, status) || !planJobs(line, jobs, status)) return status;
    g2m::MemoryBudget memory(settings.decode.maxMemory);
    settings.memory = &memory;
    if (std::any_of(jobs.begin(), jobs.end(), [](const g2m::FileJob& job) { return job.format == tmwio::OutputFormat::pdf; })) {
        std::string error;
        if (!g2m::pdfInfoForRun(TMW_VERSION, std::getenv("SOURCE_DATE_EPOCH"), settings.pdf, error)) {
            std::fprintf(stderr, "gray2mono: %s\n", error.c_str());
            return kExitUsage;
        }
    }

    const bool batch = !line.outputDir.empty();
    g2m::Reporter::Settings reporting;
    reporting.batch = batch;
    reporting.quiet = line.quiet;
    reporting.terminal = g2m::stderrIsTerminal();
    reporting.files = jobs.size();
    g2m::Reporter reporter(reporting);

    if (batch) {
        std::error_code code;
        fs::create_directories(line.outputDir, code);
        if (code) {
            reporter.error(line.outputDir + ": cannot create the output folder: " + code.message());
            return kExitFailed;
        }
    }

    g2m::InputSet inputs;
    for (const auto& job : jobs) {
        inputs.add(job.input);
        for (const auto& more : job.moreInputs) inputs.add(more);
    }

    // Two inputs of a batch with one base name would write the same output:
    // the first keeps it, the others fail.
    std::vector<bool> collides(jobs.size(), false);
    std::map<std::string, std::size_t> firstWith;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = fs::path(jobs[i].output).lexically_normal().string();
        const auto [it, inserted] = firstWith.emplace(key, i);
        collides[i] = !inserted;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::atomic<bool> interrupted{false};
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size() || cancelRequested.load()) return;
            if (collides[i]) {
                const std::string key = fs::path(jobs[i].output).lexically_normal().string();
                reporter.error(jobs[i].input + ": " + jobs[i].output + " is also the output of " +
                               jobs[firstWith[key]].input);
                reporter.fileFailed();
                anyFailed = true;
                continue;
            }
            const g2m::FileOutcome outcome = g2m::convertFile(jobs[i], settings, inputs, reporter);
            if (outcome == g2m::FileOutcome::failed) anyFailed = true;
            if (outcome == g2m::FileOutcome::interrupted) interrupted = true;
        }
    };

    unsigned threads = line.jobs > 0 ? line.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (auto& thread : pool) thread.join();
    }
    if (cancelRequested.load()) interrupted = true;
    reporter.finish(interrupted);
    if (interrupted) return kExitInterrupted;
    return anyFailed ? kExitFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    CLI::App app{"Converts page scans (PNG, TIFF, JPEG, GIF, PBM/PGM/PPM/PAM) into 1-bit black and white images.\n"
                 "  gray2mono [options] IN OUT\n"
                 "  gray2mono [options] IN... OUT.pdf\n"
                 "  gray2mono [options] -o DIR FILE...",
                 "gray2mono"};
    app.set_version_flag("--version", std::string("gray2mono ") + TMW_VERSION);
    app.add_option("files", line.files, "IN OUT, IN... OUT.pdf, or the inputs of a batch with -o")->required();
    app.add_option("-o,--output-dir", line.outputDir,
                   "Batch: write DIR/<input name>.<format> for every FILE (created when missing)");
    app.add_option("-f,--format", line.format,
                   "Output format: pbm, png, tiff or pdf (default: OUT's extension; tiff in a batch)")
        ->check(CLI::IsMember({"pbm", "png", "tif", "tiff", "pdf"}, CLI::ignore_case));
    app.add_option("--compression", line.compression, "TIFF compression: g4 (default), lzw or none")
        ->check(CLI::IsMember({"g4", "lzw", "none"}, CLI::ignore_case));
    app.add_option("--dpi", line.dpi, "Resolution in dots per inch, instead of the file's (default: the file's, else 300)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("-d,--density", line.density, "Density -5..5: higher gives more black (default 0)");
    app.add_option("-m,--region-mode", line.regionMode,
                   "-1: whole-image threshold only; 0: region stage, small band as medium (default); "
                   "other: region stage with all four classes");
    app.add_option("--rect", line.rect, "Convert only LEFT,TOP,RIGHT,BOTTOM (inclusive) of every page");
    app.add_flag("--stats", line.stats, "Print one JSON object per page on stdout");
    app.add_option("-j,--jobs", line.jobs, "Files converted at the same time (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--skip-existing", line.skipExisting, "Leave files whose output exists alone (resumes a batch)");
    app.add_flag("-q,--quiet", line.quiet, "Print errors only");
    app.add_flag("--ignore-orientation", line.ignoreOrientation, "Do not apply JPEG EXIF orientation");
    app.add_option("--max-pixels", line.maxPixels, "Refuse pages of more pixels (default 1000000000)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
    app.add_option("--max-memory", line.maxMemory,
                   "Memory the pages being converted may need together, e.g. 800M or 4G; a page needing more is "
                   "refused, and pages wait for room (default: half of the physical memory)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        return usageError(message);
    }
    return run(line);
}
