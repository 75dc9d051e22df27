// Output names: the format an extension names, the page placeholder, and
// the names of a batch.
#pragma once

#include <string>

#include "image_io/image_io.h"

namespace g2m {

// Written into an output name, "{page}" gives every page of the input its
// own file: it becomes the 1-based page number, zero-padded to the digits
// of the page count (pages 01..12 of a 12-page file; 1 for a single page).
inline constexpr const char* kPagePlaceholder = "{page}";

bool hasPagePlaceholder(const std::string& path);
// Every placeholder of `pattern` replaced by the number of `page` (1-based).
std::string expandPagePlaceholder(const std::string& pattern, int page, int pageCount);

// The format named by the extension of `path`: .pbm, .png, .tif, .tiff or
// .pdf in any case.
bool formatFromExtension(const std::string& path, tmwio::OutputFormat& format);
// ".pbm", ".png", ".tif" or ".pdf".
const char* extensionOf(tmwio::OutputFormat format);

// A batch output: `folder` / the input's name without its extension, with
// the extension of `format`. "scans/a.page.jpg" in "out" gives "out/a.page.tif".
std::string batchOutputPath(const std::string& folder, const std::string& input,
                            tmwio::OutputFormat format);

}  // namespace g2m
