// The memory budget of a run: sizes as users write them, a page needing more
// than the whole budget refused with what it needs and how to raise the
// limit, and pages admitted in order of arrival only while they fit in what
// the running pages leave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/memory_budget.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemorySize, ParsesWhatUsersWrite) {
    const std::vector<std::pair<const char*, std::uint64_t>> good = {
        {"1000", 1000},      {"64K", 64 * 1024},    {"512M", 512 * kMiB}, {"512mb", 512 * kMiB},
        {"2G", 2048 * kMiB}, {"1.5G", 1536 * kMiB}, {"1T", kMiB * kMiB},  {"300B", 300}};
    for (const auto& [text, bytes] : good) {
        std::uint64_t parsed = 0;
        EXPECT_TRUE(g2m::parseMemorySize(text, parsed)) << text;
        EXPECT_EQ(parsed, bytes) << text;
    }
    for (const char* text : {"", "0", "G", "-1G", "1.2.3M", "12Q", "1 G", "lots", "1e3"}) {
        std::uint64_t parsed = 0;
        EXPECT_FALSE(g2m::parseMemorySize(text, parsed)) << text;
    }
    EXPECT_GT(g2m::defaultMaxMemory(), 64 * kMiB);
}

TEST(MemoryBudget, APageAboveTheWholeBudgetIsRefusedAtOnce) {
    g2m::MemoryBudget budget(10 * kMiB);
    g2m::PageAdmission admission;
    tmwio::PageNeed need;
    need.width = 4000;
    need.height = 3000;
    need.bytes = 12 * kMiB;
    std::string error;
    EXPECT_FALSE(admission.admit(budget, need, true, nullptr, error));
    EXPECT_EQ(error,
              "a page of 4000 x 3000 pixels needs 21 MB of memory, more than the 10 MB --max-memory allows "
              "(raise it, e.g. --max-memory 1G)");
    EXPECT_EQ(budget.inUse(), 0u);
    // The conversion's share: two 1-bit rasters, and half a byte a pixel
    // with the region stage.
    EXPECT_EQ(g2m::conversionBytes(4000, 3000, false), 2u * 500 * 3000);
    EXPECT_EQ(g2m::conversionBytes(4000, 3000, true), 2u * 500 * 3000 + 6000000);
}

TEST(MemoryBudget, PagesWaitForRoomInOrderOfArrival) {
    g2m::MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(70, nullptr));
    std::atomic<int> admitted{0};
    // A page of 60 arrives first and must wait; a page of 20 would fit
    // beside the 70 but arrives later and may not pass the waiting one.
    std::thread big([&] {
        EXPECT_TRUE(budget.acquire(60, nullptr));
        ++admitted;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread small([&] {
        EXPECT_TRUE(budget.acquire(20, nullptr));
        ++admitted;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(admitted.load(), 0);
    EXPECT_EQ(budget.inUse(), 70u);
    budget.release(70);
    big.join();
    small.join();
    EXPECT_EQ(admitted.load(), 2);
    EXPECT_EQ(budget.inUse(), 80u);
    budget.release(80);
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(MemoryBudget, AWaitingPageGivesUpWhenTheRunIsCancelled) {
    g2m::MemoryBudget budget(100);
    ASSERT_TRUE(budget.acquire(100, nullptr));
    std::atomic<bool> cancelled{false};
    std::atomic<bool> gaveUp{false};
    std::thread waiting([&] { gaveUp = !budget.acquire(50, &cancelled); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled = true;
    waiting.join();
    EXPECT_TRUE(gaveUp.load());
    // The queue moves on past the page that gave up.
    budget.release(100);
    EXPECT_TRUE(budget.acquire(100, nullptr));
}

TEST(MemoryBudget, AnAdmissionIsGivenBackOnce) {
    g2m::MemoryBudget budget(64 * kMiB);
    tmwio::PageNeed need;
    need.width = need.height = 1000;
    need.bytes = 1000000;
    std::string error;
    {
        g2m::PageAdmission admission;
        ASSERT_TRUE(admission.admit(budget, need, false, nullptr, error)) << error;
        EXPECT_EQ(budget.inUse(), 1000000u + g2m::conversionBytes(1000, 1000, false));
        ASSERT_TRUE(admission.admit(budget, need, false, nullptr, error)) << error;  // the next page
        EXPECT_EQ(budget.inUse(), 1000000u + g2m::conversionBytes(1000, 1000, false));
        admission.release();
        EXPECT_EQ(budget.inUse(), 0u);
        ASSERT_TRUE(admission.admit(budget, need, false, nullptr, error)) << error;
    }
    EXPECT_EQ(budget.inUse(), 0u);
}

}  // namespace
