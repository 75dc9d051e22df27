// The memory the pages being converted may need together (--max-memory).
// A page's need is known from its header before any of its buffers is
// allocated; a page needing more than the whole budget is refused, and in a
// batch a page starts only once its need fits in what the running pages
// leave, so N jobs never hold N times a huge page.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "scan/image_io.h"

namespace g2m {

// What converting a width x height page needs beyond its gray page: the
// result and first-pass rasters (1 bit a pixel each) and, with the region
// stage, its labels and component lists, taken as half a byte a pixel.
std::uint64_t conversionBytes(std::int64_t width, std::int64_t height, bool regionStage);

// The default budget: half of the physical memory, or of the control
// group's memory limit when that is lower.
std::uint64_t defaultMaxMemory();

// Parses a size: bytes, or a number with K, M, G or T (powers of 1024, an
// optional trailing B, any case), e.g. "512M", "1.5G". False for anything
// else, zero included.
bool parseMemorySize(const std::string& text, std::uint64_t& bytes);

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t total() const { return total_; }
    // Waits, in order of arrival, until `bytes` fit in what the holders
    // leave. False at once when they exceed the total, and false when
    // `cancelled` becomes set while waiting. A page that has to wait first
    // has the C library give the memory freed so far back to the system:
    // each thread's heap otherwise keeps the largest pages it has seen, so
    // that resident memory would grow past a budget that binds with the
    // threads.
    bool acquire(std::uint64_t bytes, const std::atomic<bool>* cancelled);
    void release(std::uint64_t bytes);
    std::uint64_t inUse() const;

private:
    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
    std::uint64_t nextTicket_ = 0;          // order of arrival
    std::uint64_t serving_ = 0;             // the ticket that may enter next
    std::vector<std::uint64_t> abandoned_;  // tickets whose holders gave up waiting

    void skipAbandoned();
};

// One page's share of a budget, held from its header until its conversion
// has ended; given back by release() or on destruction.
class PageAdmission {
public:
    PageAdmission() = default;
    ~PageAdmission() { release(); }
    PageAdmission(const PageAdmission&) = delete;
    PageAdmission& operator=(const PageAdmission&) = delete;

    // Gives back any earlier share, then takes the need of `page` plus its
    // conversion; false with the reason (how much, and how to raise it).
    bool admit(MemoryBudget& budget, const tmwio::PageNeed& page, bool regionStage, const std::atomic<bool>* cancelled,
               std::string& error);
    void release();

private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace g2m
