// The inputs of a file's conversion: each one sniffed for PDF and counted,
// opened again when its turn comes; standard input, pipes, FIFOs and
// devices are read once, whole, and held to the memory budget with every
// page.
#include "cli/file_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/batch_plan.h"
#include "scan/byte_source.h"
#include "scan/gray_samples.h"

namespace g2m {

namespace fs = std::filesystem;

// Opens every input to count the pages, and closes it again: the
// threads open their own readers when the input's turn comes, so that a
// long list of inputs never holds more than a file per thread open.
bool FileConversion::openSources(std::string& error) {
    // The first input may be sniffed already, and a pipe read whole then.
    if (sources_.empty()) {
        sources_.emplace_back();
        sources_.back().path = job_.input;
    }
    for (const auto& path : job_.moreInputs) {
        sources_.emplace_back();
        sources_.back().path = path;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        current_ = i;
        if (!sniffPdf(sources_[i], sources_[i].pdf, error)) return false;
        int pages = 0;
        if (sources_[i].pdf) {
            // A PDF's pages are those of its document, whose images are
            // read as each page is converted (convertPage()).
            std::unique_ptr<tmwio::PdfDocument> document = openPdf(sources_[i], error);
            if (!document) return false;
            pages = document->pageCount();
            // Pages read as images say here what the reading found; a PDF
            // copied into a PDF says so as its images convert.
            if (!(job_.format == tmwio::OutputFormat::pdf && !job_.output.perPage())) reportReading(*document);
        } else {
            ReadTurn counting;
            counting.admission = &admission_;
            std::unique_ptr<tmwio::ImageReader> reader = openReader(sources_[i], counting, error);
            if (!reader) {
                // A named file that is no image fails the output it was named for.
                if (!job_.moreInputs.empty() && !isImageOrPdf(sources_[i])) error += ": leave it out of the inputs";
                return false;
            }
            pages = reader->pageCount();
        }
        // A PDF's pages copied into a PDF output keep their images in place:
        // they are copied whole.
        if (sources_[i].pdf && !settings_.pages.empty() && job_.format == tmwio::OutputFormat::pdf &&
            !job_.output.perPage()) {
            error = kPagesOfPdfInPlace;
            return false;
        }
        Source& source = sources_[i];
        if (!selectPages(settings_.pages, pages, source.selected, error)) return false;
        source.firstPage = pages_;
        source.pages = static_cast<int>(source.selected.size());
        source.documentPages = pages;
        source.namedBefore = i == 0 ? 0 : sources_[i - 1].namedBefore + sources_[i - 1].documentPages;
        if (source.pages > INT32_MAX - pages_ || source.documentPages > INT32_MAX - source.namedBefore) {
            error = "more than " + std::to_string(INT32_MAX) + " pages";
            return false;
        }
        pages_ += source.pages;
        sources_[i].turn = std::make_shared<ReadTurn>();
    }
    current_ = 0;
    return true;
}

// Whether `source`'s first bytes name an image format or a PDF.
bool FileConversion::isImageOrPdf(const Source& source) {
    FileHead head;
    if (source.kept) {
        head.size = std::min(source.bytes.size(), sizeof head.bytes);
        std::memcpy(head.bytes, source.bytes.data(), head.size);
    } else if (!readFileHead(source.path, head)) {
        return true;  // its own error says why
    }
    if (head.size == 0) return true;  // "the file is empty" says it
    return tmwio::detectFormat(head.bytes, head.size) != tmwio::InputFormat::unknown ||
           tmwio::looksLikePdf(head.bytes, head.size);
}

// Whether `source` is a PDF, from its leading bytes (an input read
// once is read whole here and kept).
bool FileConversion::sniffPdf(Source& source, bool& pdf, std::string& error) {
    if (readsOnce(source.path)) {
        if (!source.kept) {
            if (!readWhole(source.path, source.bytes, error)) return false;
            source.kept = true;
        }
        pdf = tmwio::looksLikePdf(source.bytes.data(), source.bytes.size());
        return true;
    }
    FileHead head;
    if (!readFileHead(source.path, head)) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    pdf = tmwio::looksLikePdf(head.bytes, head.size);
    return true;
}

// The document of `source`; with --pages, read for the drawings of those
// pages only, so that a page of a long PDF costs no walk of the others.
std::unique_ptr<tmwio::PdfDocument> FileConversion::openPdf(const Source& source, std::string& error) {
    const std::uint8_t* data = source.kept ? source.bytes.data() : nullptr;
    const std::size_t size = source.kept ? source.bytes.size() : 0;
    if (settings_.pages.empty()) return tmwio::openPdfDocument(source.path, data, size, error);
    return tmwio::openPdfPages(source.path, data, size, settings_.pages, error);
}

// A reader of `source`, an image file (a PDF's pages are its document's),
// already sniffed: standard input, pipes, FIFOs
// and devices can be read only once, and every input is opened once to
// count its pages before its turn, so such an input was read whole then
// and kept. Called from several threads once the sources are counted.
std::unique_ptr<tmwio::ImageReader> FileConversion::openReader(const Source& source, ReadTurn& turn,
                                                               std::string& error) {
    const tmwio::DecodeOptions options = decodeOptions(turn);
    if (!source.kept) return tmwio::openImageFile(source.path, options, error);
    return tmwio::openImageMemory(source.bytes.data(), source.bytes.size(), options, error);
}

bool FileConversion::readsOnce(const std::string& path) {
    if (path == "-") return true;
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    return !code && (fs::is_fifo(status) || fs::is_character_file(status) || fs::is_socket(status));
}

// The buffer is memory of this file's conversion: it is held to the
// budget (and counted with each page, see decodeOptions).
bool FileConversion::readWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) const {
    const std::uint64_t budget = settings_.memory != nullptr ? settings_.memory->total() : settings_.decode.maxMemory;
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

std::uint64_t FileConversion::keptBytes() const {
    std::uint64_t kept = 0;
    for (const Source& source : sources_) kept += source.bytes.size();
    return kept;
}

// The input holding output page `index`.
std::size_t FileConversion::sourceOf(int index) const {
    std::size_t s = 0;
    while (index >= sources_[s].firstPage + sources_[s].pages) ++s;
    return s;
}

// The decoding options of the run, with each page's memory taken from
// the run's budget before the reader allocates it.
tmwio::DecodeOptions FileConversion::decodeOptions(PageAdmission& admission, bool converts) {
    tmwio::DecodeOptions decode = settings_.decode;
    if (settings_.memory != nullptr) {
        decode.admit = [this, &admission, converts](const tmwio::PageNeed& need, std::string& reason) {
            return admitWithKept(admission, need, converts, reason);
        };
    }
    return decode;
}

// The same for a shared reader: the share of whichever thread reads.
tmwio::DecodeOptions FileConversion::decodeOptions(ReadTurn& turn) {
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
bool FileConversion::admitWithKept(PageAdmission& admission, const tmwio::PageNeed& need, bool converts,
                                   std::string& reason) {
    tmwio::PageNeed counted = need;
    const std::uint64_t kept = keptBytes();
    counted.bytes += kept;
    // The clean-up stage: a second page for the turn and the reduced
    // copies, taken as one and a half bytes a pixel.
    if (converts && settings_.cleanSteps != 0) {
        counted.bytes += static_cast<std::uint64_t>(need.width) * static_cast<std::uint64_t>(need.height) * 3 / 2;
    }
    if (admission.admit(*settings_.memory, counted, converts && settings_.options.regionMode != -1, settings_.cancelled,
                        reason))
        return true;
    if (kept > 0) reason += "; " + tmwio::describeBytes(kept) + " of it hold the input read from a pipe";
    return false;
}

}  // namespace g2m
