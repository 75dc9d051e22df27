// --page-count: the number of pages the tool would convert in each input,
// read from its structure (a PDF's page tree, a TIFF's directories; one for
// any other image), without decoding a page.
#pragma once

#include <string>
#include <vector>

namespace g2m {

// Prints {"file": <as given>, "pages": N} on stdout for each of `files`, one
// line each, in order, and "gray2mono: <file>: <reason>" on stderr for each
// that cannot be read. Returns the exit status: 0 when every file was
// counted, else 1.
int printPageCounts(const std::vector<std::string>& files);

}  // namespace g2m
