#include "cli/output_names.h"

#include <filesystem>

namespace g2m {

namespace fs = std::filesystem;

bool hasPagePlaceholder(const std::string& path) {
    return path.find(kPagePlaceholder) != std::string::npos;
}

std::string expandPagePlaceholder(const std::string& pattern, int page, int pageCount) {
    const std::string placeholder = kPagePlaceholder;
    std::string number = std::to_string(page);
    const std::size_t digits = std::to_string(pageCount).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = pattern.find(placeholder); at != std::string::npos;
         at = pattern.find(placeholder, from)) {
        result.append(pattern, from, at - from);
        result += number;
        from = at + placeholder.size();
    }
    result.append(pattern, from, std::string::npos);
    return result;
}

bool formatFromExtension(const std::string& path, tmwio::OutputFormat& format) {
    const std::string extension = fs::path(path).extension().string();
    if (extension.size() < 2) return false;
    return tmwio::parseOutputFormat(extension.substr(1), format);
}

const char* extensionOf(tmwio::OutputFormat format) {
    switch (format) {
        case tmwio::OutputFormat::pbm: return ".pbm";
        case tmwio::OutputFormat::png: return ".png";
        case tmwio::OutputFormat::pdf: return ".pdf";
        case tmwio::OutputFormat::tiff: break;
    }
    return ".tif";
}

std::string batchOutputPath(const std::string& folder, const std::string& input,
                            tmwio::OutputFormat format) {
    const fs::path stem = fs::path(input).stem();
    return (fs::path(folder) / stem).string() + extensionOf(format);
}

}  // namespace g2m
