// The outputs of a file's conversion: published together or not at all,
// the folders a batch makes, and the words for a failed write.
#include "cli/file_conversion.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/output_names.h"

namespace g2m {

namespace fs = std::filesystem;

bool outputExists(const std::string& path) {
    std::error_code ignored;
    return namedDescriptor(path) < 0 && fs::is_regular_file(path, ignored);
}

bool holdsManyPages(tmwio::OutputFormat format) {
    return format == tmwio::OutputFormat::tiff || format == tmwio::OutputFormat::pdf;
}

OutputSet::~OutputSet() {
    if (complete) return;
    writer.reset();
    for (const auto& path : published) std::remove(path.c_str());
}

bool OutputSet::publish(std::string& error) {
    for (auto& file : files) {
        if (!file.close(error)) return false;
    }
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (!it->publish(error)) return false;
    }
    complete = true;
    return true;
}

bool FileConversion::createFolders(const std::vector<std::string>& names, std::string& error) {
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
std::string FileConversion::writeFailure(const AtomicOutput& target, const std::string& error) {
    if (target.writeError() == 0) return error;
    return "cannot write " + quoteName(target.finalPath()) + ": " + std::strerror(target.writeError());
}

}  // namespace g2m
