#include "cli/page_count.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/batch_plan.h"
#include "cli/reporter.h"
#include "cli/stats_json.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_writer.h"
#include "scan/byte_source.h"
#include "scan/image_io.h"

namespace g2m {

namespace {

// The pages of one input, or false with the reason. Standard input is read
// whole, since it is read once; a file is sniffed from its first bytes and
// opened by the reader its format has.
bool countPages(const std::string& path, int& pages, std::string& error) {
    std::vector<std::uint8_t> bytes;
    bool pdf = false;
    if (path == "-") {
        if (!tmwio::readWholeStream(stdin, tmwio::kMaxStreamBytes, bytes, error)) return false;
        pdf = tmwio::looksLikePdf(bytes.data(), bytes.size());
    } else {
        FileHead head;
        if (!readFileHead(path, head)) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
        pdf = tmwio::looksLikePdf(head.bytes, head.size);
    }
    if (pdf) {
        if (!tmwio::loadPdfModule(error)) return false;
        // The page tree only: no page's drawing is read.
        const std::unique_ptr<tmwio::PdfDocument> document =
            tmwio::openPdfPages(path, bytes.empty() ? nullptr : bytes.data(), bytes.size(), {}, error);
        if (!document) return false;
        pages = document->pageCount();
        return true;
    }
    const tmwio::DecodeOptions options;
    const std::unique_ptr<tmwio::ImageReader> reader =
        path == "-" ? tmwio::openImageMemory(bytes.data(), bytes.size(), options, error)
                    : tmwio::openImageFile(path, options, error);
    if (!reader) return false;
    pages = reader->pageCount();
    return true;
}

}  // namespace

int printPageCounts(const std::vector<std::string>& files) {
    int status = 0;
    for (const auto& file : files) {
        int pages = 0;
        std::string error;
        if (countPages(file, pages, error)) {
            std::printf("{\"file\": %s, \"pages\": %d}\n", jsonString(file).c_str(), pages);
        } else {
            std::fflush(stdout);
            std::fprintf(stderr, "gray2mono: %s: %s\n", quoteName(file).c_str(), error.c_str());
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace g2m
