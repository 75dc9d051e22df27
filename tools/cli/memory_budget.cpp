#include "cli/memory_budget.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/cgroup.h"
#include "scan/gray_samples.h"

namespace g2m {

namespace {

// Gives the free memory of every thread's heap back to the system, and has
// the large buffers freed from now on (pages, rasters) go back at once:
// glibc otherwise serves them from the freeing thread's heap once the first
// is freed, and keeps the top of each thread's heap, so that every worker
// holds the largest pages it has seen. Only once the budget binds: giving
// pages back costs their page faults on the next page.
void returnFreedMemory() {
#ifdef __GLIBC__
    static std::once_flag tightened;
    std::call_once(tightened, [] {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 20);
    });
    malloc_trim(0);
#endif
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

// A memory limit in bytes from a control file, 0 for none ("max", or v1's
// "unlimited", a value near 2^63).
std::uint64_t limitOf(const std::string& text) {
    if (text.empty() || text == "max") return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // Trailing characters, a newline included, make the text count as no limit. An overflowing
    // number does too, since strtoull then returns its maximum, which is above 2^62.
    if (end == nullptr || *end != '\0' || value >= (std::uint64_t{1} << 62)) return 0;
    return value;
}

// The tightest memory limit of the process's cgroup and its parents
// (v2 memory.max, v1 memory.limit_in_bytes), 0 when there is none.
std::uint64_t cgroupLimit() {
    const CgroupPlaces places = cgroupPlaces();
    std::uint64_t limit = 0;
    auto tighten = [&limit](std::uint64_t bytes) {
        if (bytes > 0 && (limit == 0 || bytes < limit)) limit = bytes;
    };
    for (const std::string& group : groupAndParents(places.unified)) {
        tighten(limitOf(cgroupValue("/sys/fs/cgroup" + group + "/memory.max")));
    }
    // The parents end at the mount's root, where a container sees its own
    // group.
    for (const std::string& group : groupAndParents(places.v1Memory)) {
        tighten(limitOf(cgroupValue("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes")));
    }
    return limit;
}

}  // namespace

std::uint64_t conversionBytes(std::int64_t width, std::int64_t height, bool regionStage) {
    if (width <= 0 || height <= 0) return 0;
    // Rows are padded to whole 32-bit words: a width of 100 gives 131 / 32 = 4 words, 16 bytes.
    // For 100 x 10 pixels that is 160 bytes a raster, 320 for both, and 820 with the region
    // stage's 500.
    const std::uint64_t raster = static_cast<std::uint64_t>((width + 31) / 32 * 4) * static_cast<std::uint64_t>(height);
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return 2 * raster + (regionStage ? pixels / 2 : 0);
}

std::uint64_t defaultMaxMemory() {
    std::uint64_t memory = physicalMemory();
    const std::uint64_t limit = cgroupLimit();
    // With the physical size unknown (0), the group's limit stands alone.
    if (limit > 0 && (memory == 0 || limit < memory)) memory = limit;
    if (memory == 0) return std::uint64_t{2} << 30;  // unknown: 2 GB
    return memory / 2;
}

bool parseMemorySize(const std::string& text, std::uint64_t& bytes) {
    // Limiting the number to digits and dots keeps signs, exponents, hex and "inf" away from
    // strtod. "1e3" splits into "1" and the unit "E3", which is refused; "1.2.3" fails because
    // strtod stops at the second dot.
    std::size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    if (end == 0) return false;
    char* stop = nullptr;
    const std::string number = text.substr(0, end);
    const double value = std::strtod(number.c_str(), &stop);
    if (stop == nullptr || *stop != '\0' || !std::isfinite(value)) return false;
    std::string unit;
    for (std::size_t i = end; i < text.size(); ++i)
        unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    // "GB" becomes "G"; a lone "B" stays, and "BB" is left whole to be refused below.
    if (unit.size() == 2 && unit[1] == 'B' && unit[0] != 'B') unit.pop_back();
    double scale = 1;
    if (unit == "K") {
        scale = 1024.0;
    } else if (unit == "M") {
        scale = 1024.0 * 1024;
    } else if (unit == "G") {
        scale = 1024.0 * 1024 * 1024;
    } else if (unit == "T") {
        scale = 1024.0 * 1024 * 1024 * 1024;
    } else if (!unit.empty() && unit != "B") {
        return false;
    }
    const double result = value * scale;
    // Tested before the cast, which is undefined for values outside the integer's range. "0.5" is
    // refused, "0.5K" gives 512.
    if (!(result >= 1) || result > 9.0e18) return false;
    bytes = static_cast<std::uint64_t>(result);
    return true;
}

bool MemoryBudget::acquire(std::uint64_t bytes, const std::atomic<bool>* cancelled) {
    if (bytes > total_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Strict arrival order, so that a large page is not starved by small
    // ones slipping past it.
    bool trimmed = false;
    while (ticket != serving_ || used_ + bytes > total_) {
        if (ticket == serving_ && !trimmed) {
            // The budget binds: what the pages before gave back goes back to
            // the system before this one takes its share.
            trimmed = true;
            lock.unlock();
            returnFreedMemory();
            lock.lock();
            continue;
        }
        if (cancelled != nullptr && cancelled->load()) {
            // Step out of the queue: the ones behind may enter.
            if (ticket == serving_)
                ++serving_;
            else
                abandoned_.push_back(ticket);
            changed_.notify_all();
            return false;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        skipAbandoned();
    }
    used_ += bytes;
    ++serving_;
    skipAbandoned();
    changed_.notify_all();
    return true;
}

// Moves serving_ past tickets nobody waits on; the caller holds the mutex. The list is in order of
// giving up, so the search restarts after each hit: with serving_ 5 and the list {6, 5}, it
// removes 5, then 6, and ends at 7.
void MemoryBudget::skipAbandoned() {
    for (bool moved = true; moved;) {
        moved = false;
        for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
            if (*it == serving_) {
                abandoned_.erase(it);
                ++serving_;
                moved = true;
                break;
            }
        }
    }
}

void MemoryBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stops at zero, as an unsigned wraparound would make the budget look full.
        used_ -= bytes < used_ ? bytes : used_;
    }
    // Wakes all, because just the waiter whose ticket is being served may enter and notify_one
    // could pick another.
    changed_.notify_all();
}

std::uint64_t MemoryBudget::inUse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

bool PageAdmission::admit(MemoryBudget& budget, const tmwio::PageNeed& page, bool regionStage,
                          const std::atomic<bool>* cancelled, std::string& error) {
    // Waiting while still holding the earlier share could deadlock pages that wait for each
    // other's memory.
    release();
    const std::uint64_t bytes = page.bytes + conversionBytes(page.width, page.height, regionStage);
    if (bytes > budget.total()) {
        // The suggested size is rounded up to whole gigabytes: one byte over 1 GB suggests 2G.
        error = "a page of " + std::to_string(page.width) + " x " + std::to_string(page.height) + " pixels needs " +
                tmwio::describeBytes(bytes) + " of memory, more than the " + tmwio::describeBytes(budget.total()) +
                " --max-memory allows (raise it, e.g. --max-memory " +
                std::to_string((bytes + (std::uint64_t{1} << 30) - 1) >> 30) + "G)";
        return false;
    }
    if (!budget.acquire(bytes, cancelled)) {
        error = "interrupted";
        return false;
    }
    // Recorded after success alone, so that release() never returns bytes that were not taken.
    budget_ = &budget;
    bytes_ = bytes;
    return true;
}

// Clearing the pointer makes a repeated call, such as the destructor's, do nothing.
void PageAdmission::release() {
    if (budget_ != nullptr) budget_->release(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

}  // namespace g2m
