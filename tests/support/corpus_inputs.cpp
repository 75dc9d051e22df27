/*
 * Supplies corpus tests with a page from a cache that lasts for the whole process, a descriptor
 * that points into that page, and a printable name.
 */
#include "support/corpus_inputs.h"

#include <cctype>
#include <map>
#include <memory>

namespace tmwtest {

const GrayPage& cachedCorpusPage(const std::string& name) {
    static std::map<std::string, std::unique_ptr<GrayPage>> cache;
    auto& slot = cache[name];
    // The slot is filled even when readPgm fails, so a bad page is reported once and then served
    // as read.
    if (!slot) slot = std::make_unique<GrayPage>(readPgm(corpusPagePath(name)));
    return *slot;
}

ImageInfo describeCorpusInput(const CorpusCase& c, const GrayPage& page) {
    ImageInfo in =
        describeGray(page.pixels.data(), page.width, page.height, page.width, c.xResolution);
    // describeGray has set both resolutions to the x value and the rectangle to the full page; a
    // case overrides just what differs.
    in.yResolution = c.yResolution;
    if (!c.fullPage) {
        in.left = c.rect[0];
        in.top = c.rect[1];
        in.right = c.rect[2];
        in.bottom = c.rect[3];
    }
    return in;
}

std::string corpusTestName(const CorpusCase& c) {
    std::string name = c.id;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

}  // namespace tmwtest
