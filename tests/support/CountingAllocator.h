#pragma once
// Replaces the global allocation functions of the test program that includes
// it (include it in one source file of that program only) with ones that
// keep the bytes in use and their peak: what a piece of code holds on its
// way is counted by design, never timed.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace velquist_test {

inline std::atomic<std::size_t> g_allocatedInUse{0};
inline std::atomic<std::size_t> g_allocatedPeak{0};
// Every byte ever allocated, freed or not: what copying costs.
inline std::atomic<std::size_t> g_allocatedTotal{0};

inline void* CountedAllocate(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t usable = malloc_usable_size(p);
    g_allocatedTotal += usable;
    const std::size_t now = g_allocatedInUse += usable;
    for (std::size_t peak = g_allocatedPeak; now > peak && !g_allocatedPeak.compare_exchange_weak(peak, now);) {}
    return p;
}

inline void CountedRelease(void* p) {
    if (!p) return;
    g_allocatedInUse -= malloc_usable_size(p);
    std::free(p);
}

// Bytes allocated at the peak of f, above what was in use when it began.
template <typename F>
std::size_t PeakGrowth(F f) {
    const std::size_t start = g_allocatedInUse;
    g_allocatedPeak = start;
    f();
    return g_allocatedPeak - start;
}

// Bytes allocated while f runs, whether freed again or not.
template <typename F>
std::size_t AllocatedDuring(F f) {
    const std::size_t start = g_allocatedTotal;
    f();
    return g_allocatedTotal - start;
}

}  // namespace velquist_test

void* operator new(std::size_t size) { return velquist_test::CountedAllocate(size); }
void* operator new[](std::size_t size) { return velquist_test::CountedAllocate(size); }
void operator delete(void* p) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { velquist_test::CountedRelease(p); }
