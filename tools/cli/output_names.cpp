/*
 * Converts between formats and extensions and builds output names. A name is held as the literal
 * parts around its page placeholders, which parseOutputName cuts out and which forPage and text
 * join again with a number or the placeholder in each gap. batchOutputName splits the pattern
 * first and inserts the input's name afterwards, which is why a "{page}" in that name stays
 * literal. It does not check the pattern itself; checkNamePattern does that separately.
 */
#include "cli/output_names.h"

#include <filesystem>

namespace g2m {

namespace fs = std::filesystem;

bool formatFromExtension(const std::string& path, tmwio::OutputFormat& format) {
    const std::string extension = fs::path(path).extension().string();
    // Covers no extension and a bare dot, as in "scan.", so that substr(1) has something to
    // return.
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

std::string OutputName::forPage(int page, int pageCount) const {
    std::string number = std::to_string(page);
    const std::size_t digits = std::to_string(pageCount).size();
    // With 12 pages, page 3 becomes "03"; a number already as long as the count is left alone.
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    std::string result = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) result += number + parts[i];
    return result;
}

std::string OutputName::text() const {
    std::string result = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) result += kPagePlaceholder + parts[i];
    return result;
}

OutputName parseOutputName(const std::string& written) {
    OutputName name;
    // A new OutputName starts with one empty part, which would otherwise add a placeholder in
    // front.
    name.parts.clear();
    const std::string placeholder = kPagePlaceholder;
    std::size_t from = 0;
    for (std::size_t at = written.find(placeholder); at != std::string::npos; at = written.find(placeholder, from)) {
        name.parts.push_back(written.substr(from, at - from));
        from = at + placeholder.size();
    }
    // The tail is stored even when empty: "p{page}" gives "p" and "", and the second part is what
    // makes the number appear. It also guarantees at least one part, which front() relies on.
    name.parts.push_back(written.substr(from));
    return name;
}

bool checkNamePattern(const std::string& pattern, std::string& error) {
    if (pattern.empty()) {
        error = "--name: the pattern is empty";
        return false;
    }
    // The search resumes just after each '{', and an unclosed one takes the rest of the pattern as
    // its field. "{{name}" is therefore refused, with "{{name}" as the unknown placeholder.
    for (std::size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{', at + 1)) {
        const std::size_t end = pattern.find('}', at);
        const std::string field = end == std::string::npos ? pattern.substr(at) : pattern.substr(at, end - at + 1);
        if (field != "{name}" && field != "{ext}" && field != "{page}") {
            error = "--name: unknown placeholder " + field + " in '" + pattern + "'; use {name}, {ext} and {page}";
            return false;
        }
    }
    const fs::path path(pattern);
    // Compares whole path components, so "a..b" passes and "a/../b" does not.
    for (const auto& piece : path) {
        if (piece == "..") {
            error = "--name: '" + pattern + "' leads out of the output folder";
            return false;
        }
    }
    if (path.is_absolute()) {
        error = "--name: '" + pattern + "' is an absolute path; -o names the folder";
        return false;
    }
    return true;
}

OutputName batchOutputName(const std::string& folder, const std::string& subfolder, const std::string& input,
                           const std::string& pattern, tmwio::OutputFormat format) {
    const fs::path inputPath(input);
    // Just the last extension comes off: "scan.tar.gz" has the stem "scan.tar" and the extension
    // "gz".
    const std::string stem = inputPath.stem().string();
    std::string extension = inputPath.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    OutputName name = parseOutputName(pattern);
    for (auto& part : name.parts) {
        // Filled in one pass, so that braces in the input's name stay text.
        std::string filled;
        for (std::size_t i = 0; i < part.size();) {
            if (part.compare(i, 6, "{name}") == 0) {
                filled += stem;
                i += 6;
            } else if (part.compare(i, 5, "{ext}") == 0) {
                filled += extension;
                i += 5;
            } else {
                filled += part[i++];
            }
        }
        part = filled;
    }
    fs::path prefix(folder);
    if (!subfolder.empty()) prefix /= subfolder;
    // The folder goes before the first part and the extension after the last, which may be the
    // same part. "{name}-{page}" for a.png in "out" as PDF gives "out/a-" and ".pdf". An absolute
    // first part would replace the folder.
    name.parts.front() = (prefix / name.parts.front()).string();
    name.parts.back() += extensionOf(format);
    return name;
}

}  // namespace g2m
