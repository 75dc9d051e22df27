// The clean-up stage on one page, then the default conversion: for the
// quality benchmark (bench/clean_word_errors.py) and for timing the stage
// against the conversion in one process.
//   clean_page [-s STEPS] [-d DPI] [-r RUNS] IN.pgm OUT.pgm|OUT.pbm
// STEPS is any of f (flatten), d (deskew), b (borders), default fdb, or -
// for none. OUT.pgm gets the cleaned gray page, OUT.pbm its default
// conversion. Prints one line of JSON: the skew, and the fastest run's
// milliseconds of the stage and of the conversion. Exits with 1 on failure.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tmwclean.h"
#include "tmwgr2mo.h"

namespace {

// Rows are packed without padding, so the width also serves as the stride in main.
struct Gray {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The next header number of a binary PGM, after blanks and comments.
bool headerNumber(std::FILE* file, std::int32_t* value) {
    int c = std::fgetc(file);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        // A comment is skipped up to its newline, and the read below then fetches the first
        // character of the next line.
        if (c == '#') {
            while (c != '\n' && c != EOF) c = std::fgetc(file);
        }
        c = std::fgetc(file);
    }
    // The end of the file, a minus sign or a letter ends up here as failure.
    if (c < '0' || c > '9') return false;
    std::int64_t number = 0;
    while (c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        // The limit is tested after each digit, so the number cannot overflow however many digits
        // follow. 1000000 itself still passes.
        if (number > 1000000) return false;
        // The character behind the last digit is consumed too. After the maximum value that is the
        // single separator before the pixels, so readPgm can read them straight away.
        c = std::fgetc(file);
    }
    *value = static_cast<std::int32_t>(number);
    return true;
}

bool readPgm(const char* path, Gray* page) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char magic[2] = {};
    std::int32_t maxValue = 0;
    // The && chain reads the fields in file order and stops at the first that fails.
    bool ok = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'P' && magic[1] == '5' &&
              headerNumber(file, &page->width) && headerNumber(file, &page->height) &&
              headerNumber(file, &maxValue) && maxValue == 255 && page->width > 0 &&
              page->height > 0;
    if (ok) {
        page->pixels.resize(static_cast<std::size_t>(page->width) * page->height);
        // A short file fails, while bytes after the last pixel are ignored.
        ok = std::fread(page->pixels.data(), 1, page->pixels.size(), file) == page->pixels.size();
    }
    std::fclose(file);
    return ok;
}

bool endsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    // The length is compared first because the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string steps = "fdb";
    std::int32_t dpi = 300;
    std::int32_t runs = 1;
    int arg = 1;
    // Options come in pairs of name and value. The value is not inspected, so "-s -" works, and a
    // lone "-" is not taken as an option.
    for (; arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; arg += 2) {
        if (std::strcmp(argv[arg], "-s") == 0) {
            steps = argv[arg + 1];
        } else if (std::strcmp(argv[arg], "-d") == 0) {
            dpi = std::atoi(argv[arg + 1]);
        } else if (std::strcmp(argv[arg], "-r") == 0) {
            runs = std::atoi(argv[arg + 1]);
        } else {
            break;
        }
    }
    // Text that is not a number makes atoi return 0, so a bad RUNS value is caught here. Usage
    // errors exit with 2, failures with 1.
    if (argc - arg != 2 || runs < 1) {
        std::fprintf(stderr,
                     "usage: clean_page [-s fdb|-] [-d DPI] [-r RUNS] IN.pgm OUT.pgm|OUT.pbm\n");
        return 2;
    }
    std::uint32_t flags = 0;
    for (char c : steps) {
        // Other letters add nothing, which is how "-" comes to mean no steps. The flags are
        // combined by OR, so the order and repeats of letters do not matter: "bd" equals "db".
        flags |= c == 'f'   ? TMWCLEAN_FLATTEN
                 : c == 'd' ? TMWCLEAN_DESKEW
                 : c == 'b' ? TMWCLEAN_BORDERS
                            : 0u;
    }
    Gray page;
    if (!readPgm(argv[arg], &page)) {
        std::fprintf(stderr, "clean_page: %s: not a binary 8-bit PGM\n", argv[arg]);
        return 1;
    }
    // The output has its own buffer, so each timed run starts from the page as read and not from
    // an already cleaned one.
    std::vector<std::uint8_t> cleaned(page.pixels.size());
    TmwCleanResult result{};
    double cleanMs = 0.0;
    for (std::int32_t run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t status = tmwclean_page(page.pixels.data(), page.width, page.height,
                                                  page.width, dpi, flags, cleaned.data(), &result);
        const double ms = millisecondsSince(start);
        if (status != TMWCLEAN_OK) {
            std::fprintf(stderr, "clean_page: %s\n", tmwclean_status_text(status));
            return 1;
        }
        // The first run always sets the value, since no time could be below the initial 0.
        if (run == 0 || ms < cleanMs) cleanMs = ms;
    }
    ImageInfo in{};
    // The conversion gets the cleaned page even when no step was chosen. Its size is passed
    // through the inclusive right and bottom edges.
    in.data = cleaned.data();
    in.bitsPerPixel = 8;
    in.stride = page.width;
    in.xResolution = in.yResolution = dpi;
    in.right = page.width - 1;
    in.bottom = page.height - 1;
    const ConvertOptions options{0, 0};
    ImageInfo out{};
    double convertMs = 0.0;
    for (std::int32_t run = 0; run < runs; ++run) {
        // The previous raster is freed before out is filled again, outside the timed span. The
        // last one is kept for writing.
        if (run > 0) Tmw_gray2mono_free(nullptr, nullptr, &out);
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t status = Tmw_gray2mono(&in, &options, &out);
        const double ms = millisecondsSince(start);
        if (status != TMW_OK) {
            std::fprintf(stderr, "clean_page: conversion failed: %d\n", static_cast<int>(status));
            return 1;
        }
        if (run == 0 || ms < convertMs) convertMs = ms;
    }
    const std::string target = argv[arg + 1];
    std::FILE* file = std::fopen(target.c_str(), "wb");
    bool written = file != nullptr;
    if (written && endsWith(target, ".pbm")) {
        std::fprintf(file, "P4\n%d %d\n", static_cast<int>(page.width),
                     static_cast<int>(page.height));
        // PBM rows are padded to whole bytes: 2480 pixels take 310 bytes, 2481 take 311. The
        // raster's stride may be longer, so the rows are written one at a time.
        const std::size_t rowBytes = (static_cast<std::size_t>(page.width) + 7) / 8;
        for (std::int32_t y = 0; y < page.height; ++y) {
            // After the first failed write the && skips the remaining ones.
            written = written && std::fwrite(out.data + static_cast<std::size_t>(y) * out.stride, 1,
                                             rowBytes, file) == rowBytes;
        }
    } else if (written) {
        std::fprintf(file, "P5\n%d %d\n255\n", static_cast<int>(page.width),
                     static_cast<int>(page.height));
        written = std::fwrite(cleaned.data(), 1, cleaned.size(), file) == cleaned.size();
    }
    // Buffered data may reach the disk only at fclose, so a full disk can first show up here.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    // Freed before the check below, so the failing path releases the raster as well.
    Tmw_gray2mono_free(nullptr, nullptr, &out);
    if (!written) {
        std::fprintf(stderr, "clean_page: %s: cannot write\n", target.c_str());
        return 1;
    }
    // The skew is stored in thousandths of a degree: -1250 prints as -1.250.
    std::printf(
        "{\"skewDegrees\": %.3f, \"textLines\": %d, \"cleanMs\": %.2f, \"convertMs\": %.2f}\n",
        result.skewMillidegrees / 1000.0, static_cast<int>(result.textLinesFound), cleanMs,
        convertMs);
    return 0;
}
