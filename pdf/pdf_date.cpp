// PDF dates, for the information dictionary of new PDFs.
#include <cstdio>

#include "pdf/pdf_writer.h"

namespace tmwio {

namespace {

// Days since 1970-01-01 to the proleptic Gregorian calendar date.
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    // Counts from 0000-03-01, so that a leap day ends its shifted year. Day 0 becomes 719468: era
    // 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10, hence 1970-01-01.
    days += 719468;
    // Rounds down for negative days too, which keeps dayOfEra within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // January and February close the shifted year, so they belong to the next calendar year.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

// The time is UTC, hence the Z: 86400 gives D:19700102000000Z, and a negative time is written as
// 1970-01-01 00:00:00.
std::string pdfDate(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t days = seconds / 86400;
    const std::int64_t inDay = seconds % 86400;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "D:%04lld%02d%02d%02d%02d%02dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return text;
}

}  // namespace tmwio
