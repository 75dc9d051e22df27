#include "cli/batch_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/atomic_output.h"
#include "cli/output_names.h"
#include "cli/reporter.h"
#include "pdf/pdf_document.h"
#include "scan/image_io.h"

namespace g2m {

namespace fs = std::filesystem;

namespace {

bool isFolder(const std::string& path) {
    std::error_code code;
    return fs::is_directory(path, code);
}

// True when the first bytes of `path` name a format the readers take or a
// PDF (whose header may stand anywhere in its first 1024 bytes); false when
// they do not. Unreadable files count as inputs, so that their error is
// reported like any other input's.
bool looksLikeInput(const fs::path& path) {
    FileHead head;
    if (!readFileHead(path.string(), head)) return true;
    return tmwio::detectFormat(head.bytes, head.size) != tmwio::InputFormat::unknown ||
           tmwio::looksLikePdf(head.bytes, head.size);
}

// Walks input folders in name order, depth first: each image file becomes
// a job of a batch or, given `found`, one more input of a single output
// (`output`, never an input of itself); everything else is left alone.
class TreeWalk {
public:
    TreeWalk(const PlanRequest& request, Plan& plan, std::vector<std::string>* found = nullptr,
             const std::string& output = std::string())
        : request_(request), plan_(plan), found_(found) {
        std::error_code code;
        if (!request.outputDir.empty()) outputCanonical_ = fs::weakly_canonical(request.outputDir, code);
        if (!output.empty()) outputFile_ = fs::weakly_canonical(output, code);
    }

    void walk(const fs::path& root) { visit(root, fs::path()); }

    void addJob(const std::string& input, const fs::path& relative) {
        FileJob job;
        job.input = input;
        job.format = request_.format;
        job.output =
            batchOutputName(request_.outputDir, relative.string(), input, request_.namePattern, request_.format);
        job.createFolders = true;
        plan_.jobs.push_back(job);
    }

private:
    void visit(const fs::path& root, const fs::path& relative) {
        const fs::path folder = relative.empty() ? root : root / relative;
        struct stat identity {};
        if (stat(folder.c_str(), &identity) == 0 && !visited_.emplace(identity.st_dev, identity.st_ino).second) {
            return;  // a link loop
        }
        std::error_code code;
        if (!outputCanonical_.empty() && fs::equivalent(folder, outputCanonical_, code))
            return;  // the outputs are not inputs

        std::vector<fs::path> names;
        fs::directory_iterator it(folder, code);
        if (code) {
            plan_.unreadable.push_back(quoteName(folder.string()) + ": cannot read the folder: " + code.message());
            return;
        }
        for (fs::directory_iterator end; it != end; it.increment(code)) {
            if (code) break;
            names.push_back(it->path().filename());
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (name.string().front() == '.') continue;  // hidden, and this tool's temporaries
            const fs::path path = folder / name;
            const fs::file_status link = fs::symlink_status(path, code);
            const fs::file_status target = fs::status(path, code);
            if (fs::is_directory(target)) {
                if (fs::is_symlink(link) && !request_.followLinks) {
                    plan_.leftAlone.push_back(quoteName(path.string()) + " (a link to a folder)");
                } else {
                    visit(root, relative / name);
                }
            } else if (fs::is_regular_file(target)) {
                if (!outputFile_.empty() && fs::weakly_canonical(path, code) == outputFile_) continue;
                if (looksLikeInput(path)) {
                    if (found_ != nullptr) {
                        found_->push_back(path.string());
                    } else {
                        addJob(path.string(), relative);
                    }
                } else {
                    plan_.leftAlone.push_back(quoteName(path.string()));
                }
            } else {
                plan_.leftAlone.push_back(quoteName(path.string()));
            }
        }
    }

    const PlanRequest& request_;
    Plan& plan_;
    std::vector<std::string>* found_;
    fs::path outputCanonical_;
    fs::path outputFile_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};

bool planSingle(const PlanRequest& request, Plan& plan, std::string& error) {
    if (request.inputs.size() < 2) {
        error = "expected IN OUT, IN... OUT.pdf, or -o DIR FILE... for a batch";
        return false;
    }
    FileJob job;
    job.input = request.inputs[0];
    const std::string& out = request.inputs.back();
    if (isFolder(out)) {
        error = quoteName(out) + " is a folder: name the output file, or convert into the folder with -o " +
                quoteName(out) + " " + quoteName(job.input);
        return false;
    }
    if (request.formatGiven) {
        job.format = request.format;
    } else if (namedDescriptor(out) >= 0) {
        error =
            "the output " + quoteName(out) + " has no extension to tell the format: add --format pbm, png, tiff or pdf";
        return false;
    } else if (!formatFromExtension(out, job.format)) {
        error = quoteName(out) + ": unknown output extension; use .pbm, .png, .tif, .tiff or .pdf, or --format";
        return false;
    }
    // A folder among the inputs of one PDF gives its images as a batch
    // would find them.
    std::vector<std::string> inputs;
    TreeWalk walk(request, plan, &inputs, out);
    for (std::size_t i = 0; i + 1 < request.inputs.size(); ++i) {
        const std::string& input = request.inputs[i];
        // Into another format a folder stays an input that cannot be opened.
        if (job.format != tmwio::OutputFormat::pdf || !isFolder(input)) {
            inputs.push_back(input);
            continue;
        }
        const std::size_t before = inputs.size();
        walk.walk(input);
        // A folder below it that cannot be read would leave its pages out.
        if (!plan.unreadable.empty()) {
            error = plan.unreadable.front();
            return false;
        }
        if (inputs.size() == before) {
            error = quoteName(input) + " holds no images";
            return false;
        }
    }
    job.input = inputs.front();
    // Several inputs before one output: the pages of all of them in one PDF.
    if (inputs.size() > 1) {
        if (job.format != tmwio::OutputFormat::pdf) {
            error = "expected IN OUT: several inputs go into one PDF (IN... OUT.pdf) or into a folder (-o DIR FILE...)";
            return false;
        }
        job.moreInputs.assign(inputs.begin() + 1, inputs.end());
    }
    job.output = namedDescriptor(out) >= 0 ? OutputName{{out}} : parseOutputName(out);
    plan.jobs.push_back(job);
    return true;
}

}  // namespace

bool planRun(const PlanRequest& request, Plan& plan, std::string& error) {
    plan = Plan();
    if (request.outputDir.empty()) {
        if (!planSingle(request, plan, error)) return false;
    } else {
        if (request.inputs.empty()) {
            error = "-o " + quoteName(request.outputDir) + ": no input files or folders";
            return false;
        }
        if (!checkNamePattern(request.namePattern, error)) return false;
        TreeWalk walk(request, plan);
        for (const auto& input : request.inputs) {
            if (input == "-") {
                error = "- (standard input) cannot be part of a batch; convert it alone: gray2mono [options] - OUT";
                return false;
            }
            if (isFolder(input)) {
                walk.walk(input);
            } else {
                walk.addJob(input, fs::path());
            }
        }
    }

    // The same file named twice for the same output is converted once;
    // different inputs with one output all fail.
    std::map<std::string, std::size_t> byOutput;
    std::vector<FileJob> kept;
    plan.sharesOutputWith.clear();
    for (auto& job : plan.jobs) {
        const std::string key = fs::path(job.output.text()).lexically_normal().string();
        const auto found = byOutput.find(key);
        if (found != byOutput.end()) {
            std::error_code code;
            const FileJob& first = kept[found->second];
            if (first.input == job.input || fs::equivalent(first.input, job.input, code)) continue;
            plan.sharesOutputWith[found->second] = kept.size();
            plan.sharesOutputWith.push_back(found->second);
        } else {
            byOutput.emplace(key, kept.size());
            plan.sharesOutputWith.push_back(std::size_t(-1));
        }
        kept.push_back(std::move(job));
    }
    plan.jobs = std::move(kept);
    for (auto& index : plan.sharesOutputWith) {
        if (index == std::size_t(-1)) index = plan.jobs.size();
    }

    std::set<std::string> folders;
    for (const auto& job : plan.jobs) {
        const fs::path first(job.output.forPage(1, 1));
        const std::string folder = first.has_parent_path() ? first.parent_path().string() : ".";
        if (folders.insert(folder).second) plan.outputFolders.push_back(folder);
    }
    plan.shard.last = plan.jobs.size();
    return true;
}

bool parseShard(const std::string& text, Shard& shard, std::string& error) {
    const std::size_t slash = text.find('/');
    auto wholeNumber = [](const std::string& digits, std::uint64_t& value) {
        // At most 18 digits: below 2^63, no overflow to check.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::stoull(digits);
        return true;
    };
    std::uint64_t index = 0, count = 0;
    if (slash == std::string::npos || !wholeNumber(text.substr(0, slash), index) ||
        !wholeNumber(text.substr(slash + 1), count)) {
        error = "--shard: expected K/N, shard K of N counted from 1 (such as 2/8), got '" + text + "'";
        return false;
    }
    if (count == 0) {
        error = "--shard " + text + ": N, the number of shards, must be at least 1";
        return false;
    }
    if (index == 0 || index > count) {
        error = "--shard " + text + ": K must be 1 to " + std::to_string(count) + " (shards count from 1)";
        return false;
    }
    shard.index = index;
    shard.count = count;
    return true;
}

bool readFileHead(const std::string& path, FileHead& head) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    head.size = std::fread(head.bytes, 1, sizeof head.bytes, file);
    std::fclose(file);
    return true;
}

bool parsePageList(const std::string& text, PageSelection& pages, std::string& error) {
    // Page numbers up to INT32_MAX: at most 10 digits, checked once read.
    auto number = [](const std::string& digits, std::uint64_t& value) {
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::stoull(digits);
        return value <= static_cast<std::uint64_t>(INT32_MAX);
    };
    pages.clear();
    std::uint64_t last = 0;  // the highest page so far
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = item.find('-');
        std::uint64_t from = 0, to = 0;
        if (!number(item.substr(0, dash), from) ||
            !number(dash == std::string::npos ? item : item.substr(dash + 1), to)) {
            error = "--pages: expected pages and ranges of pages counted from 1, such as 3, 2-5 or 1,4-6, got '" +
                    text + "'";
            return false;
        }
        if (from == 0) {
            error = "--pages " + text + ": pages count from 1";
            return false;
        }
        if (to < from) {
            error = "--pages " + text + ": the range " + item + " runs backwards";
            return false;
        }
        if (from <= last) {
            error = "--pages " + text + ": " + item +
                    " does not come after the pages before it; list each page once, in increasing order";
            return false;
        }
        tmwio::PdfPageRange range;
        range.first = static_cast<std::int32_t>(from);
        range.last = static_cast<std::int32_t>(to);
        pages.push_back(range);
        last = to;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool selectPages(const PageSelection& selection, int pageCount, std::vector<int>& pages, std::string& error) {
    pages.clear();
    if (selection.empty()) {
        for (int page = 0; page < pageCount; ++page) pages.push_back(page);
        return true;
    }
    for (const tmwio::PdfPageRange& range : selection) {
        if (range.last > pageCount) {
            const std::int32_t missing = std::max(range.first, pageCount + 1);
            error =
                "--pages names page " + std::to_string(missing) + ", beyond the " +
                (pageCount == 1 ? std::string("file's only page") : std::to_string(pageCount) + " pages of the file");
            return false;
        }
        for (std::int32_t page = range.first; page <= range.last; ++page) pages.push_back(page - 1);
    }
    return true;
}

JobRange shardJobs(std::size_t jobs, const Shard& shard) {
    const std::uint64_t n = jobs, per = n / shard.count, longer = n % shard.count;
    auto start = [&](std::uint64_t k) {  // the first job of shard k + 1
        return static_cast<std::size_t>(k * per + std::min(k, longer));
    };
    JobRange range;
    range.first = start(shard.index - 1);
    range.last = start(shard.index);
    return range;
}

unsigned jobsWithinOpenFiles(unsigned wanted, std::string& note) {
    note.clear();
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    const std::uint64_t files = limit.rlim_cur;
    const std::uint64_t room =
        files > kFilesOfTheProcess + kFilesPerJob ? (files - kFilesOfTheProcess) / kFilesPerJob : 1;
    if (wanted <= room) return wanted;
    const auto jobs = static_cast<unsigned>(room);
    note = "-j " + std::to_string(wanted) + " lowered to " + std::to_string(jobs) + ": each job may hold " +
           std::to_string(kFilesPerJob) + " files open, and the limit of open files (ulimit -n) is " +
           std::to_string(files);
    return jobs;
}

}  // namespace g2m
