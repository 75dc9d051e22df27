// The one worker pool of the tool: N threads that claim numbered items in
// increasing order and work on them, used by a batch (its files), the page
// pipeline (its pages) and a PDF converted in place (its images).
//
// Claiming stops at the first failure (an item whose work returns false) or
// once the cancel flag is up (SIGINT, SIGTERM, SIGHUP): items in progress
// run to their end, none is started after. Items are claimed in order, so
// every item before a failed one has been claimed and ends; the failure
// named is the lowest failed item, whatever the threads. A claim limit
// (allowBelow()) holds the claiming back, as the writer's window of the page
// pipeline does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace g2m {

class WorkerPool {
public:
    // Works on `item` as worker number `worker` (0 .. threads - 1, so that a
    // worker can keep state of its own); false stops the claiming.
    using Work = std::function<bool(std::size_t worker, std::size_t item)>;

    // Items 0 .. count - 1, claimed below `limit` at first (see allowBelow());
    // `cancelled` may be null.
    WorkerPool(std::size_t count, const std::atomic<bool>* cancelled, std::size_t limit = static_cast<std::size_t>(-1))
        : count_(count), limit_(limit < count ? limit : count), cancelled_(cancelled) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        stop();
        join();
    }

    // Starts `threads` workers (at least one, at most one per item).
    void start(std::size_t threads, Work work);
    // Waits for every worker to end: all items done, or claiming stopped.
    void join();

    // Workers claim only items below `limit`; the limit only grows.
    void allowBelow(std::size_t limit);
    // No item is claimed any more (a failure of the pool's owner).
    void stop();

    // The lowest item whose work failed, count() when none did.
    std::size_t failedAt() const;
    // True when the cancel flag stopped the claiming.
    bool cancelled() const;
    std::size_t count() const { return count_; }
    // How many threads the pool started.
    std::size_t threads() const { return threads_.size(); }

private:
    // The next item for a worker, or false when it should end.
    bool claim(std::size_t& item);
    void finished(std::size_t item, bool ok);
    bool cancelRaised() const { return cancelled_ != nullptr && cancelled_->load(); }

    const std::size_t count_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t limit_;
    std::size_t failedAt_ = static_cast<std::size_t>(-1);
    bool stopped_ = false;
    bool cancelledSeen_ = false;
    const std::atomic<bool>* cancelled_;
    std::vector<std::thread> threads_;
};

}  // namespace g2m
