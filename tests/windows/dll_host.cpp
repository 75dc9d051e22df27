// A Windows host program of Tmwgr2mo.dll: it loads the DLL at run time from
// beside itself, resolves both functions by name and by ordinal, and converts
// the conformance corpus through the DLL, releasing every raster with the
// DLL's own release function.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/corpus_inputs.h"
#include "support/test_support.h"

namespace {

using tmwtest::CorpusCase;

using ConvertFunction = int32_t (*)(const ImageInfo*, const ConvertOptions*, ImageInfo*);
using FreeFunction = int32_t (*)(const void*, const void*, ImageInfo*);

constexpr const char* kDllName = "Tmwgr2mo.dll";

// GetProcAddress returns a generic function pointer; going through
// void (*)() keeps the conversion to the real type explicit.
template <typename Function>
Function resolve(HMODULE module, const char* nameOrOrdinal) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, nameOrOrdinal)));
}

struct Dll {
    HMODULE module = nullptr;
    ConvertFunction convert = nullptr;
    FreeFunction release = nullptr;
};

// The DLL as the corpus tests use it, loaded once for the program.
const Dll& dll() {
    static const Dll loaded = [] {
        Dll d;
        d.module = LoadLibraryA(kDllName);
        if (d.module != nullptr) {
            d.convert = resolve<ConvertFunction>(d.module, "Tmw_gray2mono");
            d.release = resolve<FreeFunction>(d.module, "Tmw_gray2mono_free");
        }
        return d;
    }();
    return loaded;
}

TEST(DllLoading, ExportsBothFunctionsByNameAndByOrdinal) {
    HMODULE module = LoadLibraryA(kDllName);
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: error " << GetLastError();
    const struct {
        const char* name;
        WORD ordinal;
    } exports[] = {{"Tmw_gray2mono", 1}, {"Tmw_gray2mono_free", 2}};
    for (const auto& e : exports) {
        const FARPROC byName = GetProcAddress(module, e.name);
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " is not ordinal " << e.ordinal;
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

// DllMain makes this call on process attach; the loader refuses it for a DLL
// with thread-local storage, whose TLS callbacks need thread notifications.
TEST(DllLoading, ThreadNotificationsCanBeSwitchedOff) {
    ASSERT_NE(dll().module, nullptr);
    EXPECT_TRUE(DisableThreadLibraryCalls(dll().module)) << "error " << GetLastError();
}

// Conversions from threads the host starts after loading, which the DLL never
// hears of, all give the expected raster.
TEST(DllLoading, ConvertsOnHostThreads) {
    ASSERT_NE(dll().convert, nullptr);
    std::vector<CorpusCase> cases;
    for (const auto& c : tmwtest::loadCorpusCases())
        if (c.rc == 0 && cases.size() < 4) cases.push_back(c);
    ASSERT_FALSE(cases.empty());
    std::vector<std::string> digests(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& page = tmwtest::cachedCorpusPage(cases[i].page);
        threads.emplace_back([&, i, in = tmwtest::describeCorpusInput(cases[i], page)] {
            const ConvertOptions options{cases[i].regionMode, cases[i].density};
            ImageInfo out{};
            if (dll().convert(&in, &options, &out) != 0) return;
            digests[i] = tmwtest::sha256Hex(out.data, static_cast<std::size_t>(out.dataSize));
            dll().release(nullptr, nullptr, &out);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(digests[i], cases[i].sha256) << cases[i].id;
}

class CorpusThroughDll : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusThroughDll, MatchesTheExpectedRaster) {
    const CorpusCase& c = GetParam();
    ASSERT_NE(dll().convert, nullptr) << "cannot load " << kDllName;
    const auto& page = tmwtest::cachedCorpusPage(c.page);
    ASSERT_FALSE(page.pixels.empty());
    const ImageInfo in = tmwtest::describeCorpusInput(c, page);
    const ConvertOptions options{c.regionMode, c.density};
    ImageInfo out{};
    const int32_t rc = dll().convert(&in, &options, &out);
    ASSERT_EQ(rc, c.rc);
    if (rc != 0) return;
    EXPECT_EQ(out.bitsPerPixel, 1);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.stride, c.stride);
    EXPECT_EQ(out.dataSize, c.dataSize);
    EXPECT_EQ(tmwtest::sha256Hex(out.data, static_cast<std::size_t>(out.dataSize)), c.sha256);
    EXPECT_EQ(dll().release(nullptr, nullptr, &out), 0);
    EXPECT_EQ(out.data, nullptr);
}

std::string caseName(const ::testing::TestParamInfo<CorpusCase>& info) {
    return tmwtest::corpusTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorpusThroughDll, ::testing::ValuesIn(tmwtest::loadCorpusCases()),
                         caseName);

}  // namespace
