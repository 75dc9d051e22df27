// Many threads converting at once: different pages, then one page shared by
// every thread (the same descriptor, options and pixels). The library keeps
// no state, so every result must equal the one-thread result. Built with
// -DTMW_SANITIZE=thread, this test is the ThreadSanitizer check.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "support/corpus_inputs.h"

namespace {

using tmwtest::CorpusCase;

constexpr int kThreads = 8;

const char* const kCaseIds[] = {
    "crop300-clean-m1", "crop300-heavy-m0",  "crop300-saltpepper-m-1",
    "crop200-bleed-m1", "strip300-noise-m1", "crop300-stains-r0",
};

struct Job {
    ImageInfo input{};
    ConvertOptions options{};
};

// A result as published, with the pointer left out: the raster's bytes.
struct Result {
    std::int32_t rc = 0;
    ImageInfo descriptor{};
    std::vector<std::uint8_t> raster;
};

Result convertOnce(const Job& job) {
    Result r;
    ImageInfo out;
    std::memset(&out, 0, sizeof out);
    r.rc = Tmw_gray2mono(&job.input, &job.options, &out);
    if (r.rc == TMW_OK) r.raster.assign(out.data, out.data + out.dataSize);
    Tmw_gray2mono_free(nullptr, nullptr, &out);
    r.descriptor = out;
    return r;
}

bool sameResult(const Result& a, const Result& b) {
    return a.rc == b.rc && std::memcmp(&a.descriptor, &b.descriptor, sizeof a.descriptor) == 0 &&
           a.raster == b.raster;
}

std::vector<Job> loadJobs() {
    const auto cases = tmwtest::loadCorpusCases();
    std::vector<Job> jobs;
    for (const char* id : kCaseIds) {
        for (const CorpusCase& c : cases) {
            if (c.id != id) continue;
            Job job;
            job.input = tmwtest::describeCorpusInput(c, tmwtest::cachedCorpusPage(c.page));
            job.options = ConvertOptions{c.regionMode, c.density};
            jobs.push_back(job);
        }
    }
    return jobs;
}

// Runs `work(thread)` on kThreads threads released at the same moment.
template <typename Work>
void runTogether(Work work) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            work(t);
        });
    }
    while (ready.load() != kThreads) std::this_thread::yield();
    go = true;
    for (auto& thread : threads) thread.join();
}

TEST(Concurrency, ThreadsGiveTheOneThreadResults) {
    const std::vector<Job> jobs = loadJobs();
    ASSERT_EQ(jobs.size(), std::size(kCaseIds));
    std::vector<Result> reference;
    for (const Job& job : jobs) {
        reference.push_back(convertOnce(job));
        ASSERT_EQ(reference.back().rc, TMW_OK);
    }

    // Different pages at once: thread t starts at job t and walks all jobs.
    std::vector<std::vector<Result>> mixed(kThreads);
    runTogether([&](int t) {
        for (std::size_t k = 0; k < jobs.size(); ++k)
            mixed[t].push_back(convertOnce(jobs[(t + k) % jobs.size()]));
    });
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t k = 0; k < jobs.size(); ++k)
            EXPECT_TRUE(sameResult(mixed[t][k], reference[(t + k) % jobs.size()]))
                << "thread " << t << ", " << kCaseIds[(t + k) % jobs.size()];

    // One page, one descriptor, every thread; the results are released by
    // the main thread, not by the threads that made them.
    const Job& shared = jobs.front();
    std::vector<ImageInfo> published(kThreads);
    std::vector<std::int32_t> codes(kThreads);
    runTogether([&](int t) {
        std::memset(&published[t], 0, sizeof published[t]);
        codes[t] = Tmw_gray2mono(&shared.input, &shared.options, &published[t]);
    });
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(codes[t], TMW_OK) << t;
        Result r;
        r.raster.assign(published[t].data, published[t].data + published[t].dataSize);
        Tmw_gray2mono_free(nullptr, nullptr, &published[t]);
        r.descriptor = published[t];
        EXPECT_TRUE(sameResult(r, reference.front())) << "thread " << t;
    }
    EXPECT_EQ(tmw::heapLiveBlocks(), 0);
}

}  // namespace
