// The library's one heap. Every buffer a conversion allocates, and the result
// raster handed to the caller, goes through these three functions, so that
// the raster is always released by the heap that allocated it and so that
// test builds can fail a chosen allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmw {

// Returns `size` bytes, or null when the heap is exhausted. Never throws.
void* heapAllocate(std::size_t size);

// Returns `size` bytes, all zero, or null. Fresh pages from the system come
// zeroed already, so this is cheaper than heapAllocate and a clear.
void* heapAllocateZeroed(std::size_t size);

// Resizes a block from heapAllocate, keeping its contents. Returns null on
// failure and leaves the old block allocated (the caller still owns it).
void* heapResize(void* block, std::size_t size);

// Releases a block from heapAllocate, heapAllocateZeroed or heapResize; null does nothing.
void heapRelease(void* block);

// Typed helpers for arrays of plain records. An array whose byte size
// exceeds size_t (a few hundred million records where size_t is 32 bits) is
// an allocation failure, not a wrapped, too small block.
template <typename T>
T* heapAllocateArray(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(heapAllocate(count * sizeof(T)));
}

template <typename T>
T* heapResizeArray(T* block, std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(heapResize(block, count * sizeof(T)));
}

#if defined(TMW_HEAP_FAULT_INJECTION)
// Test builds only (the shipped library has no global state).
// Makes the n-th allocation or resize from now on fail (1 = the next one);
// 0 turns injection off. Resets the counters below.
void heapFailAt(std::int64_t n);
// Allocations and resizes attempted since the last heapFailAt.
std::int64_t heapRequestCount();
// Blocks currently allocated through this module.
std::int64_t heapLiveBlocks();
#endif

}  // namespace tmw
