// The course of one file's conversion: the checks before any work (skipped
// outputs, outputs that are inputs, pages that fit the format), then the
// PDF converted in place or the page pipeline, and the error report.
#include "cli/file_conversion.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/output_names.h"

namespace g2m {

namespace fs = std::filesystem;

FileOutcome FileConversion::run() {
    const bool perPage = job_.output.perPage();
    const std::string firstName = job_.output.forPage(1, 1);
    if (!perPage && settings_.skipExisting && outputExists(firstName)) {
        reporter_.fileSkipped(job_.input, firstName);
        return FileOutcome::skipped;
    }
    std::string error;
    if (job_.format == tmwio::OutputFormat::pdf && !perPage && job_.moreInputs.empty()) {
        Source source;
        source.path = job_.input;
        if (!sniffPdf(source, source.pdf, error)) return fail(error);
        // Kept whatever it is: a pipe read whole here cannot be read again.
        sources_.push_back(std::move(source));
        if (sources_[0].pdf) {
            // Refused with the command line for a named file; this is a PDF
            // read from a pipe.
            if (!settings_.pages.empty()) return fail(kPagesOfPdfInPlace);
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
    // {page} gives each page the number it has in its input (after the
    // pages of the inputs before it), whatever --pages selected.
    const Source& lastSource = sources_.back();
    const int named = lastSource.namedBefore + lastSource.documentPages;
    for (int index = 0; index < (perPage ? pages_ : 1); ++index) {
        const Source& source = sources_[sourceOf(index)];
        const int page = source.namedBefore + source.selected[static_cast<std::size_t>(index - source.firstPage)] + 1;
        names.push_back(job_.output.forPage(page, named));
    }
    if (perPage && settings_.skipExisting && outputExists(names.front())) {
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

FileOutcome FileConversion::fail(const std::string& reason, int pageIndex) {
    if (!job_.output.perPage()) releaseFifoReader(job_.output.forPage(1, 1));
    std::string where = quoteName(job_.input);
    if (!sources_.empty()) {
        const Source& source = sources_[current_];
        where = quoteName(source.path);
        // The page as the input numbers it, whatever --pages selected.
        if (pageIndex >= 0 && std::max(source.pages, source.documentPages) > 1) {
            const int within = pageIndex - source.firstPage;
            const bool known = within >= 0 && static_cast<std::size_t>(within) < source.selected.size();
            where +=
                ": page " + std::to_string((known ? source.selected[static_cast<std::size_t>(within)] : within) + 1);
        }
    }
    reporter_.error(where + ": " + reason);
    reporter_.fileFailed();
    return FileOutcome::failed;
}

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
