/*
 * Fills in the producer and creation time for PDF outputs, taking the time from the clock or from
 * a strictly parsed decimal string.
 */
#include "cli/pdf_info.h"

#include <cstdint>
#include <ctime>

namespace g2m {

namespace {

constexpr std::int64_t kLastSecondOf9999 = 253402300799;

}  // namespace

bool pdfInfoForRun(const std::string& version, const char* sourceDateEpoch, tmwio::PdfInfo& info, std::string& error) {
    info.producer = "gray2mono " + version;
    if (sourceDateEpoch == nullptr) {
        info.creationTime = static_cast<std::int64_t>(std::time(nullptr));
        return true;
    }
    const std::string text = sourceDateEpoch;
    std::int64_t seconds = 0;
    // The largest accepted value has 12 digits, so this length loses nothing and keeps the sum
    // below from overflowing. Signs, spaces and an empty string are refused as well.
    bool valid = !text.empty() && text.size() <= 12;
    for (const char c : text) {
        if (c < '0' || c > '9') valid = false;
        if (valid) seconds = seconds * 10 + (c - '0');
    }
    if (!valid || seconds > kLastSecondOf9999) {
        error = "SOURCE_DATE_EPOCH: expected whole seconds since 1970-01-01 UTC, got '" + text + "'";
        return false;
    }
    info.creationTime = seconds;
    return true;
}

}  // namespace g2m
