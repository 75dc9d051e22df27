// The document information of the run's PDF outputs.
#pragma once

#include <string>

#include "pdf/pdf_writer.h"

namespace g2m {

// /Producer "gray2mono <version>" and /CreationDate: SOURCE_DATE_EPOCH when
// `sourceDateEpoch` (that variable's value, or null when unset) is given,
// as reproducible builds expect, else the current time. A value that is not
// a whole number of seconds from 0 to 253402300799 (the end of 9999) gives
// false with the reason in `error`.
bool pdfInfoForRun(const std::string& version, const char* sourceDateEpoch, tmwio::PdfInfo& info, std::string& error);

}  // namespace g2m
