#include "common/heap.h"

#include <cstdlib>

#if defined(TMW_HEAP_FAULT_INJECTION)
#include <atomic>
#endif

namespace tmw {

#if defined(TMW_HEAP_FAULT_INJECTION)
namespace {
std::atomic<std::int64_t> failAt{0};
std::atomic<std::int64_t> requests{0};
std::atomic<std::int64_t> liveBlocks{0};

bool nextRequestFails() {
    const std::int64_t n = ++requests;
    const std::int64_t target = failAt.load();
    return target != 0 && n == target;
}
}  // namespace

void heapFailAt(std::int64_t n) {
    requests = 0;
    failAt = n;
}

std::int64_t heapRequestCount() { return requests.load(); }

std::int64_t heapLiveBlocks() { return liveBlocks.load(); }
#endif

void* heapAllocate(std::size_t size) {
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (nextRequestFails()) return nullptr;
#endif
    // malloc(0) may return null; ask for one byte so that null always means failure.
    void* block = std::malloc(size == 0 ? 1 : size);
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (block != nullptr) ++liveBlocks;
#endif
    return block;
}

void* heapAllocateZeroed(std::size_t size) {
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (nextRequestFails()) return nullptr;
#endif
    void* block = std::calloc(size == 0 ? 1 : size, 1);
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (block != nullptr) ++liveBlocks;
#endif
    return block;
}

void* heapResize(void* block, std::size_t size) {
    if (block == nullptr) return heapAllocate(size);
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (nextRequestFails()) return nullptr;
#endif
    return std::realloc(block, size == 0 ? 1 : size);
}

void heapRelease(void* block) {
#if defined(TMW_HEAP_FAULT_INJECTION)
    if (block != nullptr) --liveBlocks;
#endif
    std::free(block);
}

}  // namespace tmw
