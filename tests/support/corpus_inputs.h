// Inputs of the corpus cases for parameterised tests: the pages, read once
// per test program, the input descriptor of a case and a test name for it.
#pragma once

#include <string>

#include "support/test_support.h"
#include "tmwgr2mo.h"

namespace tmwtest {

// The corpus page of that name, read on first use and kept.
const GrayPage& cachedCorpusPage(const std::string& name);

// The input descriptor of a case on its page: resolutions and rectangle.
ImageInfo describeCorpusInput(const CorpusCase& c, const GrayPage& page);

// The case id with every character that a test name cannot hold made '_'.
std::string corpusTestName(const CorpusCase& c);

}  // namespace tmwtest
