#include "cli/convert_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "api/tmwgr2mo_internal.h"
#include "cli/atomic_output.h"
#include "cli/output_names.h"
#include "cli/stats_json.h"
#include "image_io/byte_source.h"
#include "image_io/gray_samples.h"
#include "image_io/pdf_writer.h"

namespace g2m {

namespace fs = std::filesystem;

namespace {

// An output that --skip-existing counts as done: a file, not a FIFO or a
// device that is written in place every time, nor an open descriptor such
// as "-" (whatever files of those names the folder holds).
bool exists(const std::string& path) {
    std::error_code ignored;
    return namedDescriptor(path) < 0 && fs::is_regular_file(path, ignored);
}

// Why the library refused a page, in the user's terms, from the library's
// own reasons.
std::string refusalReason(std::int32_t code, const ImageInfo& input, const ConvertOptions& options,
                          const ImageInfo& output) {
    if (code == TMW_ERROR_NO_MEMORY) return "not enough memory to convert the page";
    switch (tmw::findInputRefusal(&input, &options, &output)) {
        case tmw::InputRefusal::regionStageTooLarge:
            return "the page is wider or taller than 32767 pixels, the limit of the region stage "
                   "(--region-mode -1 converts it with the whole-image pass only)";
        case tmw::InputRefusal::resultTooLarge: return "the 1-bit page would exceed 2 GB";
        default: return "the conversion library refused the page (code " + std::to_string(code) + ")";
    }
}

// The outputs of one file and the writer currently filling one of them.
struct OutputSet {
    std::vector<AtomicOutput> files;
    std::unique_ptr<tmwio::ImageWriter> writer;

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
        return true;
    }
};

// Output formats that hold any number of pages.
bool holdsManyPages(tmwio::OutputFormat format) {
    return format == tmwio::OutputFormat::tiff || format == tmwio::OutputFormat::pdf;
}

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

        OutputSet outputs;
        outputs.files.resize(names.size());
        for (int index = 0; index < pages_; ++index) {
            if (settings_.cancelled != nullptr && settings_.cancelled->load()) return FileOutcome::interrupted;
            AtomicOutput& target = outputs.files[perPage ? static_cast<std::size_t>(index) : 0];
            if (target.file() == nullptr) {
                if (!target.open(names[perPage ? static_cast<std::size_t>(index) : 0], error)) return fail(error);
                outputs.writer = tmwio::createImageWriter(job_.format, settings_.compression, target.file(),
                                                          perPage ? 1 : pages_, settings_.pdf);
                if (!outputs.writer) {
                    tmwio::loadPdfModule(error);
                    return fail(error);
                }
            }
            if (!convertPage(index, *outputs.writer, error)) return fail(writeFailure(target, error), index);
            if (perPage || index + 1 == pages_) {
                if (!outputs.writer->finish(error) || !target.close(error)) return fail(writeFailure(target, error));
            }
        }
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
    };

    // Opens every input to count the pages. Only the first stays open;
    // the others are opened again when their turn comes, so that a long
    // list of inputs never holds more than one file open.
    bool openSources(std::string& error) {
        sources_.push_back({job_.input, 0, 0, false, {}});
        for (const auto& path : job_.moreInputs) sources_.push_back({path, 0, 0, false, {}});
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            current_ = i;
            std::unique_ptr<tmwio::ImageReader> reader = openReader(sources_[i], error);
            if (!reader) return false;
            sources_[i].firstPage = pages_;
            sources_[i].pages = reader->pageCount();
            if (sources_[i].pages > INT32_MAX - pages_) {
                error = "more than " + std::to_string(INT32_MAX) + " pages";
                return false;
            }
            pages_ += sources_[i].pages;
            if (i == 0) reader_ = std::move(reader);
        }
        current_ = 0;
        return true;
    }

    // The decoding options of the run, with each page's memory taken from
    // the run's budget before the reader allocates it.
    tmwio::DecodeOptions decodeOptions() {
        tmwio::DecodeOptions decode = settings_.decode;
        if (settings_.memory != nullptr) {
            decode.admit = [this](const tmwio::PageNeed& need, std::string& reason) {
                // The inputs read whole into memory stay there with the page.
                tmwio::PageNeed counted = need;
                const std::uint64_t kept = keptBytes();
                counted.bytes += kept;
                if (admission_.admit(*settings_.memory, counted, settings_.options.regionMode != -1,
                                     settings_.cancelled, reason))
                    return true;
                if (kept > 0) reason += "; " + tmwio::describeBytes(kept) + " of it hold the input read from a pipe";
                return false;
            };
        }
        return decode;
    }

    // Makes reader_ the reader of the input holding output page `index`.
    bool selectSource(int index, std::string& error) {
        std::size_t wanted = current_;
        while (index < sources_[wanted].firstPage) --wanted;
        while (index >= sources_[wanted].firstPage + sources_[wanted].pages) ++wanted;
        if (wanted == current_ && reader_) return true;
        current_ = wanted;
        reader_ = openReader(sources_[wanted], error);
        if (!reader_) return false;
        if (reader_->pageCount() != sources_[wanted].pages) {
            error = "the file changed during the conversion";
            return false;
        }
        return true;
    }

    // Standard input, pipes, FIFOs and devices can be read only once, and
    // every input is opened once to count its pages before its turn: such an
    // input is read whole at its first opening and kept.
    std::unique_ptr<tmwio::ImageReader> openReader(Source& source, std::string& error) {
        if (!source.kept) {
            if (!readsOnce(source.path)) return tmwio::openImageFile(source.path, decodeOptions(), error);
            if (!readWhole(source.path, source.bytes, error)) return nullptr;
            source.kept = true;
        }
        return tmwio::openImageMemory(source.bytes.data(), source.bytes.size(), decodeOptions(), error);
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
    void chooseResolution(const tmwio::GrayPage& page, std::int32_t& x, std::int32_t& y) {
        if (settings_.dpi > 0) {
            x = y = settings_.dpi;
        } else if (page.xDpi > 0) {
            x = page.xDpi;
            y = page.yDpi;
        } else {
            x = y = kDefaultDpi;
            if (noticeGivenFor_ != current_ + 1) {
                reporter_.noResolution(sources_[current_].path, kDefaultDpi);
                noticeGivenFor_ = current_ + 1;
            }
        }
    }

    bool convertPage(int index, tmwio::ImageWriter& writer, std::string& error) {
        if (!selectSource(index, error)) return false;
        tmwio::GrayPage page;
        if (!reader_->readPage(index - sources_[current_].firstPage, page, error)) return false;
        std::int32_t xDpi = 0, yDpi = 0;
        chooseResolution(page, xDpi, yDpi);

        ImageInfo input{};
        input.data = page.pixels.data();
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
        if (settings_.hasRect) {
            const std::int32_t* r = settings_.rect;
            if (r[2] >= page.width || r[3] >= page.height) {
                error = "--rect " + std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) +
                        "," + std::to_string(r[3]) + " lies outside the " + std::to_string(page.width) + " x " +
                        std::to_string(page.height) + " page";
                return false;
            }
            input.left = r[0];
            input.top = r[1];
            input.right = r[2];
            input.bottom = r[3];
        }

        ImageInfo output{};
        tmw::ConversionStats stats{};
        const std::int32_t code = settings_.stats ? tmw::gray2monoWithStats(&input, &settings_.options, &output, &stats)
                                                  : Tmw_gray2mono(&input, &settings_.options, &output);
        if (code != TMW_OK) {
            error = refusalReason(code, input, settings_.options, output);
            return false;
        }
        page.pixels = tmwio::PixelBytes();  // the gray page is no longer needed

        tmwio::MonoPage mono;
        mono.bits = output.data;
        mono.width = output.width;
        mono.height = output.height;
        mono.stride = output.stride;
        mono.xDpi = output.xResolution;
        mono.yDpi = output.yResolution;
        const bool written = writer.writePage(mono, error);
        Tmw_gray2mono_free(nullptr, nullptr, &output);
        admission_.release();
        if (!written) return false;

        if (settings_.stats) {
            PageFacts facts;
            facts.file = sources_[current_].path;
            facts.page = index - sources_[current_].firstPage + 1;
            facts.width = mono.width;
            facts.height = mono.height;
            facts.xResolution = xDpi;
            facts.yResolution = yDpi;
            stats_.push_back(statsJson(facts, stats));
        }
        reporter_.pageConverted();
        return true;
    }

    const FileJob& job_;
    const ConversionSettings& settings_;
    const InputSet& inputs_;
    Reporter& reporter_;
    PageAdmission admission_;  // the memory of the page in progress; declared before the readers that use it
    std::vector<Source> sources_;
    std::size_t current_ = 0;  // the source of reader_
    std::unique_ptr<tmwio::ImageReader> reader_;
    int pages_ = 0;                   // of all sources together
    std::size_t noticeGivenFor_ = 0;  // 1 + the source the default-resolution notice named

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
