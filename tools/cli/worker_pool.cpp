/*
 * Hands out item numbers to threads under one mutex. Each worker loops through claim(), the work
 * and finished(); the fields that steer the claiming change only under lock_, and changed_ wakes
 * workers held back by the limit.
 */
#include "cli/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace g2m {

namespace {

// The signal watcher raises the cancel flag from its own thread and cannot
// wake a condition variable: workers held back by the claim limit look at
// the flag this often.
constexpr std::chrono::milliseconds kCancelPoll{20};

}  // namespace

void WorkerPool::start(std::size_t threads, Work work) {
    threads = std::max<std::size_t>(1, std::min(threads, count_));
    // An empty pool starts no thread, although the line above has raised the number to one.
    if (count_ == 0) return;
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        threads_.emplace_back([this, t, work] {
            std::size_t item = 0;
            while (claim(item)) finished(item, work(t, item));
        });
    }
}

void WorkerPool::join() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

bool WorkerPool::claim(std::size_t& item) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (cancelRaised()) {
            cancelledSeen_ = true;
            stopped_ = true;
        }
        if (stopped_ || next_ >= count_) return false;
        if (next_ < limit_) break;
        // Whatever ends the wait, the loop tests the flag, the stop and the limit again.
        changed_.wait_for(hold, kCancelPoll);
    }
    item = next_++;
    return true;
}

void WorkerPool::finished(std::size_t item, bool ok) {
    if (ok) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        failedAt_ = std::min(failedAt_, item);
        stopped_ = true;
    }
    changed_.notify_all();
}

void WorkerPool::allowBelow(std::size_t limit) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A limit below the present one is ignored, and one past the end is cut to count_.
        limit_ = std::max(limit_, std::min(limit, count_));
    }
    changed_.notify_all();
}

void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

std::size_t WorkerPool::failedAt() const {
    std::lock_guard<std::mutex> hold(lock_);
    // failedAt_ starts at the largest value, which the minimum turns into count_ when nothing
    // failed.
    return std::min(failedAt_, count_);
}

bool WorkerPool::cancelled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cancelledSeen_ || cancelRaised();
}

}  // namespace g2m
