// The tool's worker pool and its page pipeline: the pool's first failure,
// cancel flag and results; the same bytes at every -j for every output
// format and compression from PNG, JPEG, TIFF and PDF inputs; and memory
// that stays flat over a long PDF converted in place and within
// --max-memory on many threads.
#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cli/worker_pool.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::RunResult;
using fixture::Samples;
using fixture::TempDir;

// GRAY2MONO_UNDER_TEST runs the tool's tests against another build of it.
std::string toolPath() {
    const char* other = std::getenv("GRAY2MONO_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : GRAY2MONO_PATH;
}

RunResult runTool(const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = fixture::shellQuoted(toolPath());
    for (const auto& arg : args) command += " " + fixture::shellQuoted(arg);
    return fixture::runCaptured(folder, command);
}

// ---- the worker pool ----

TEST(WorkerPool, TheFirstFailureStopsTheClaiming) {
    constexpr std::size_t kFailing = 5;
    constexpr std::size_t kThreads = 4;
    g2m::WorkerPool pool(1000, nullptr);
    std::mutex lock;
    std::vector<std::size_t> started;
    pool.start(kThreads, [&](std::size_t, std::size_t item) {
        {
            std::lock_guard<std::mutex> hold(lock);
            started.push_back(item);
        }
        if (item == kFailing) return false;
        // Items after the failing one end only once it has failed, so none
        // can be claimed after it but those already in progress.
        while (item > kFailing && pool.failedAt() == pool.count()) std::this_thread::yield();
        return true;
    });
    pool.join();
    EXPECT_EQ(pool.failedAt(), kFailing);
    EXPECT_FALSE(pool.cancelled());
    // Every item before the failure ran; after it, at most one in progress
    // on each other worker.
    for (std::size_t item = 0; item <= kFailing; ++item)
        EXPECT_NE(std::find(started.begin(), started.end(), item), started.end()) << item;
    EXPECT_LE(started.size(), kFailing + kThreads);
}

TEST(WorkerPool, TheCancelFlagStopsEveryWorker) {
    // Workers held back by the claim limit end too, though nothing wakes them.
    std::atomic<bool> cancelled{false};
    g2m::WorkerPool pool(100, &cancelled, 3);
    std::atomic<std::size_t> done{0};
    pool.start(8, [&](std::size_t, std::size_t item) {
        if (item == 2) cancelled = true;
        ++done;
        return true;
    });
    const auto start = std::chrono::steady_clock::now();
    pool.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(pool.cancelled());
    EXPECT_EQ(done.load(), 3u);
    EXPECT_EQ(pool.failedAt(), pool.count());
}

TEST(WorkerPool, EveryItemRunsOnceWhateverTheThreads) {
    // The results, and which item the window lets through, are the same at
    // every thread count.
    std::vector<std::uint64_t> expected;
    for (const std::size_t threads : {1u, 2u, 7u, 64u}) {
        constexpr std::size_t kItems = 500;
        std::vector<std::uint64_t> results(kItems, 0);
        std::vector<std::atomic<int>> runs(kItems);
        std::vector<std::size_t> workers(kItems);
        g2m::WorkerPool pool(kItems, nullptr, 10);
        std::atomic<std::size_t> below{10};
        pool.start(threads, [&](std::size_t worker, std::size_t item) {
            EXPECT_LT(item, below.load());
            EXPECT_LT(worker, threads);
            ++runs[item];
            results[item] = item * item + 7;
            return true;
        });
        for (std::size_t limit = 20; limit <= kItems; limit += 10) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            below = limit;
            pool.allowBelow(limit);
        }
        pool.join();
        EXPECT_EQ(pool.threads(), std::min<std::size_t>(threads, kItems));
        for (std::size_t item = 0; item < kItems; ++item) EXPECT_EQ(runs[item].load(), 1) << item;
        if (expected.empty()) expected = results;
        EXPECT_EQ(results, expected) << threads << " threads";
    }
}

// ---- the same bytes at every -j ----

Bytes pngOf(const Samples& gray) { return fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)); }

// A gray page with some writing on a lit background, of its own size.
Samples scanPage(int width, int height, unsigned seed) {
    Samples page = fixture::grayPicture(width, height);
    std::mt19937 random(seed);
    for (auto& value : page.values) value = static_cast<std::uint16_t>(160 + value % 80);
    for (int stroke = 0; stroke < 40; ++stroke) {
        const int x0 = static_cast<int>(random() % static_cast<unsigned>(width - 20));
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(height - 4));
        for (int y = y0; y < y0 + 3; ++y) {
            for (int x = x0; x < x0 + 18; ++x) page.values[static_cast<std::size_t>(y) * width + x] = 20;
        }
    }
    return page;
}

// A page of lines of text above a picture (a shaded block with a fine
// checker over it), which --mrc keeps as a picture.
Samples mixedPage() {
    constexpr int kWidth = 300, kHeight = 260;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 235);
    for (int y = 20; y < 80; y += 12) {
        for (int x = 20; x < 280; ++x) {
            if ((x / 6) % 2 != 0) continue;
            for (int k = 0; k < 3; ++k) pixels[static_cast<std::size_t>(y + k) * kWidth + x] = 20;
        }
    }
    for (int y = 110; y < 230; ++y) {
        for (int x = 40; x < 240; ++x) {
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint8_t>(40 + (x - 40) * 150 / 200 + ((x / 4 + y / 4) % 2) * 30);
        }
    }
    return fixture::graySamples(kWidth, kHeight, pixels);
}

class SameBytes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        dir_ = new TempDir();
        std::vector<fixture::TiffPage> tiffPages;
        for (int i = 0; i < 5; ++i) {
            // Pages of different sizes, so that they finish out of order.
            const Samples page = scanPage(180 + (i * 67) % 220, 160 + (i * 41) % 180, static_cast<unsigned>(i));
            fixture::writeFile(*dir_ / ("page-" + std::to_string(i) + ".png"), pngOf(page));
            fixture::JpegEncoding jpeg;
            jpeg.quality = 90;
            fixture::writeFile(*dir_ / ("page-" + std::to_string(i) + ".jpg"), fixture::jpeg(page, jpeg));
            tiffPages.push_back(fixture::tiffPage(page, PHOTOMETRIC_MINISBLACK, 8));
        }
        fixture::writeFile(*dir_ / "pages.tif", fixture::tiff(tiffPages));
        const Samples mixed = mixedPage();
        fixture::writeFile(*dir_ / "mixed.png", pngOf(mixed));
        fixture::JpegEncoding jpeg;
        jpeg.quality = 90;
        fixture::writeFile(*dir_ / "mixed.jpg", fixture::jpeg(mixed, jpeg));
        RunResult made = fixture::runCaptured(
            dir_->path(), "img2pdf page-0.png page-1.jpg page-2.png page-3.jpg page-4.png -o scan.pdf");
        ASSERT_EQ(made.status, 0) << made.err;
        made = fixture::runCaptured(dir_->path(), "img2pdf page-0.png mixed.jpg page-1.jpg mixed.png -o mixed.pdf");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        unsetenv("SOURCE_DATE_EPOCH");
    }
    static TempDir* dir_;
};

TempDir* SameBytes::dir_ = nullptr;

struct JobsCase {
    const char* what;
    std::vector<std::string> args;  // inputs and options, the output last
};

// Every output format and compression, from each kind of input: one file,
// several inputs into one PDF (a PDF's pages copied among them), a page
// file per page; pages with pictures under --mrc among pages without, and
// the clean-up stage.
TEST_F(SameBytes, EveryJobCountGivesTheSameFiles) {
    // The --mrc cases hold pages with a picture.
    const RunResult mixed =
        runTool(dir_->path(), {"-q", "--mrc", "--stats", "mixed.png", (*dir_ / "probe.pdf").string()});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("\"pictures\": [{"), std::string::npos) << mixed.out;
    fs::remove(*dir_ / "probe.pdf");

    const std::vector<std::string> images = {"page-0.png", "page-1.jpg", "page-2.png", "page-3.jpg", "page-4.png"};
    std::vector<JobsCase> cases = {
        {"PNG to PBM", {"page-0.png", "out.pbm"}},
        {"JPEG to PNG", {"page-1.jpg", "out.png"}},
        {"TIFF to TIFF G4", {"pages.tif", "out.tif"}},
        {"TIFF to TIFF LZW", {"--compression", "lzw", "pages.tif", "out.tif"}},
        {"TIFF to TIFF uncompressed", {"--compression", "none", "pages.tif", "out.tif"}},
        {"TIFF to a PNG per page", {"pages.tif", "out-{page}.png"}},
        {"TIFF to a PBM per page", {"-f", "pbm", "pages.tif", "out-{page}"}},
        {"TIFF to PDF G4", {"pages.tif", "out.pdf"}},
        {"PDF to TIFF LZW", {"--compression", "lzw", "scan.pdf", "out.tif"}},
        {"PDF to a PNG per page", {"scan.pdf", "out-{page}.png"}},
        {"PDF in place G4", {"scan.pdf", "out.pdf"}},
        {"PDF in place JBIG2", {"--compression", "jbig2", "scan.pdf", "out.pdf"}},
        {"PDF among images into one PDF, JBIG2",
         {"--compression", "jbig2", "page-0.png", "scan.pdf", "page-1.jpg", "out.pdf"}},
        {"PDF among images into one PDF, G4", {"page-2.png", "scan.pdf", "page-3.jpg", "pages.tif", "out.pdf"}},
        {"A PDF, then an image, into one PDF", {"scan.pdf", "page-1.jpg", "out.pdf"}},
        {"--mrc, images into one PDF, G4", {"--mrc", "page-0.png", "mixed.png", "page-1.jpg", "mixed.jpg", "out.pdf"}},
        {"--mrc, PDF in place, JBIG2", {"--mrc", "--compression", "jbig2", "mixed.pdf", "out.pdf"}},
        {"--mrc, PDF among images into one PDF", {"--mrc", "mixed.png", "mixed.pdf", "page-2.png", "out.pdf"}},
        {"--clean, images into one PDF", {"--clean", "page-0.png", "mixed.png", "page-3.jpg", "out.pdf"}},
    };
    for (const char* compression : {"g4", "jbig2"}) {
        JobsCase images_to_pdf{compression, {"--compression", compression}};
        images_to_pdf.args.insert(images_to_pdf.args.end(), images.begin(), images.end());
        images_to_pdf.args.push_back("out.pdf");
        cases.push_back(images_to_pdf);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, Bytes>> first;
        for (const char* jobs : {"1", "2", "7"}) {
            const fs::path out = *dir_ / (std::string("out-j") + jobs);
            fs::create_directories(out);
            std::vector<std::string> args = {"-q", "-j", jobs};
            for (const auto& arg : c.args) args.push_back(arg.rfind("out", 0) == 0 ? (out / arg).string() : arg);
            const RunResult run = runTool(dir_->path(), args);
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<std::pair<std::string, Bytes>> files;
            for (const auto& entry : fs::directory_iterator(out))
                files.emplace_back(entry.path().filename().string(), fixture::readFile(entry.path()));
            std::sort(files.begin(), files.end());
            fs::remove_all(out);
            ASSERT_FALSE(files.empty());
            if (first.empty()) {
                first = files;
            } else {
                EXPECT_TRUE(files == first) << "-j " << jobs;
            }
        }
    }
}

// ---- memory ----

// A sanitizer's runtime keeps freed memory aside and adds its own: peak
// memory says nothing about the tool there.
#if defined(TMW_SANITIZED_BUILD)
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

// The peak resident memory in KiB of the tool run with `args` in `folder`
// (its outputs thrown away), or -1 when it fails.
long peakKib(const fs::path& folder, const std::vector<std::string>& args) {
    const std::string tool = toolPath();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// White noise: its G4 and JBIG2 data are about as large as its pixels.
Samples noisePage(int width, int height) {
    Samples page;
    page.width = width;
    page.height = height;
    page.values.resize(static_cast<std::size_t>(width) * height);
    std::mt19937 random(7);
    for (auto& value : page.values) value = static_cast<std::uint16_t>(random() % 256);
    return page;
}

TEST(Memory, APdfConvertedInPlaceStaysFlatOverItsPages) {
    if (!kMeasured) GTEST_SKIP() << "peak memory is the sanitizer's";
    // Each converted image's new data waits for the document in the spill,
    // not in memory: 56 more pages of about 400 KB of G4 each would add
    // some 22 MB.
    TempDir dir;
    fixture::writeFile(dir / "noise.png", pngOf(noisePage(1600, 1600)));
    for (const int pages : {8, 64}) {
        std::string command = "img2pdf";
        for (int i = 0; i < pages; ++i) command += " noise.png";
        const RunResult made = fixture::runCaptured(dir.path(), command + " -o " + std::to_string(pages) + ".pdf");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    const long few = peakKib(dir.path(), {"-j", "4", "-m", "-1", "8.pdf", "out.pdf"});
    const long many = peakKib(dir.path(), {"-j", "4", "-m", "-1", "64.pdf", "out.pdf"});
    ASSERT_GT(few, 0);
    ASSERT_GT(many, 0);
    EXPECT_LT(many - few, 8 * 1024) << "8 pages: " << few << " KiB, 64 pages: " << many << " KiB";
}

TEST(Memory, ManyThreadsIntoOnePdfStayWithinTheBudget) {
    if (!kMeasured) GTEST_SKIP() << "peak memory is the sanitizer's";
    // 15 threads on 2000 x 2000 pages need about 5 MB each at once; a 24 MB
    // budget holds them to a few pages in flight, the encoded pages waiting
    // for the writer being small.
    TempDir dir;
    std::vector<std::string> args = {"-j", "15", "--max-memory", "24M", "--compression", "jbig2"};
    for (int i = 0; i < 30; ++i) {
        const std::string name = "page-" + std::to_string(i) + ".png";
        fixture::writeFile(dir / name, pngOf(scanPage(2000, 2000, static_cast<unsigned>(i))));
        args.push_back(name);
    }
    args.push_back("book.pdf");
    const long base = peakKib(dir.path(), {"-j", "1", "--compression", "jbig2", "page-0.png", "one.pdf"});
    const long budgeted = peakKib(dir.path(), args);
    ASSERT_GT(base, 0);
    ASSERT_GT(budgeted, 0);
    // The budget covers the pages being converted; the window and the
    // program around them stay small beside it.
    EXPECT_LT(budgeted - base, 24 * 1024 + 12 * 1024) << "one page: " << base << " KiB, budgeted: " << budgeted;
}

}  // namespace
