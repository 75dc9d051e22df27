// Output names: the format an extension names, the page placeholder, and
// the names of a batch.
#pragma once

#include <string>
#include <vector>

#include "scan/image_io.h"

namespace g2m {

// Written into an output name, "{page}" gives every page of the input its
// own file: it becomes the 1-based page number, zero-padded to the digits
// of the page count (pages 01..12 of a 12-page file; 1 for a single page).
inline constexpr const char* kPagePlaceholder = "{page}";

// The format named by the extension of `path`: .pbm, .png, .tif, .tiff or
// .pdf in any case.
bool formatFromExtension(const std::string& path, tmwio::OutputFormat& format);
// ".pbm", ".png", ".tif" or ".pdf".
const char* extensionOf(tmwio::OutputFormat format);

// An output name with its page numbers still to fill in: the literal text
// between the page placeholders the user wrote. Text that comes from an
// input's name is never read as a placeholder.
struct OutputName {
    std::vector<std::string> parts{std::string()};  // one part: no placeholder

    bool perPage() const { return parts.size() > 1; }
    // The name of page `page` (1-based) of `pageCount`.
    std::string forPage(int page, int pageCount) const;
    // The name as written, "{page}" where a number goes.
    std::string text() const;
};

// A name the user wrote, split at its page placeholders.
OutputName parseOutputName(const std::string& written);

// The batch name pattern (--name): "{name}" is the input's name without its
// extension, "{ext}" its extension without the dot, "{page}" the page
// number; the format's extension is added.
inline constexpr const char* kDefaultNamePattern = "{name}";
// False with the reason when `pattern` cannot name files: empty, holding
// an unknown placeholder, or leading out of the output folder.
bool checkNamePattern(const std::string& pattern, std::string& error);
// `folder` / `subfolder` / the pattern filled in for `input`, with the
// extension of `format`.
OutputName batchOutputName(const std::string& folder, const std::string& subfolder, const std::string& input,
                           const std::string& pattern, tmwio::OutputFormat format);

}  // namespace g2m
