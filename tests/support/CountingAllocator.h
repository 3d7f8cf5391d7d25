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

// Null when the memory is not there; alignment 0 is malloc's own.
inline void* CountedAllocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept {
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    if (!p) return nullptr;
    const std::size_t usable = malloc_usable_size(p);
    g_allocatedTotal += usable;
    const std::size_t now = g_allocatedInUse += usable;
    for (std::size_t peak = g_allocatedPeak; now > peak && !g_allocatedPeak.compare_exchange_weak(peak, now);) {}
    return p;
}

inline void* AllocatedOrThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

inline void* CountedAllocate(std::size_t size) { return AllocatedOrThrow(CountedAllocateOrNull(size)); }

inline void CountedRelease(void* p) noexcept {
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

// Every form, so that nothing the program allocates through one of them (a
// library's `new (std::nothrow)`, an over-aligned type) is freed through
// another allocator's delete: a sanitizer reports that as a mismatch.
void* operator new(std::size_t size) { return velquist_test::CountedAllocate(size); }
void* operator new[](std::size_t size) { return velquist_test::CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velquist_test::CountedAllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velquist_test::CountedAllocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return velquist_test::AllocatedOrThrow(
        velquist_test::CountedAllocateOrNull(size, static_cast<std::size_t>(alignment)));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return velquist_test::AllocatedOrThrow(
        velquist_test::CountedAllocateOrNull(size, static_cast<std::size_t>(alignment)));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return velquist_test::CountedAllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return velquist_test::CountedAllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { velquist_test::CountedRelease(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { velquist_test::CountedRelease(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { velquist_test::CountedRelease(p); }
