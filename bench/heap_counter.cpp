/*
 * Counts heap allocations in the whole process by replacing the global operator new and delete
 * and, on glibc, the C allocation functions as well. Each replacement adds to one of two shared
 * atomic counters and passes the work on; CurrentHeapCounts reads both. The C++ operators get
 * their memory from malloc or posix_memalign, so on glibc one new raises both counts. Frees are
 * not counted: the figures are calls made, not blocks in use.
 */
#include "heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Initialised at compile time, so they are ready for allocations made before main or by other
// static constructors. Relaxed order is enough for them, as no other memory depends on their
// values.
std::atomic<std::uint64_t> operatorNewCalls{0};
std::atomic<std::uint64_t> cAllocationCalls{0};

// Must never allocate, or malloc would call itself without end.
void CountC() { cAllocationCalls.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

#if defined(__GLIBC__)
// glibc lets a program replace its allocator by defining these functions; the
// replacements count and hand the work to glibc's own allocator, which it
// exports under these names for exactly this kind of wrapper. SDL and Xlib
// allocate with malloc, so this is the only way their allocations are seen.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* pointer, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void* __libc_valloc(std::size_t size) noexcept;
void* __libc_pvalloc(std::size_t size) noexcept;
void __libc_free(void* pointer) noexcept;

void* malloc(std::size_t size) noexcept {
    CountC();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    CountC();
    return __libc_calloc(count, size);
}

// Counts every call, also one that resizes the block in place.
void* realloc(void* pointer, std::size_t size) noexcept {
    CountC();
    return __libc_realloc(pointer, size);
}

// Replaced along with the others so that blocks go back to the allocator they came from.
void free(void* pointer) noexcept { __libc_free(pointer); }

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    CountC();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    CountC();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    CountC();
    // The checks POSIX asks for, made here because __libc_memalign reports only by its pointer. An
    // alignment of 24 fails, since 24 & 23 is 16; 0 fails the size test. On any error `*out` is
    // left as it was.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    CountC();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    CountC();
    return __libc_pvalloc(size);
}
}  // extern "C"
#endif

namespace {

// Counts once per new, however often the loop retries, while each retry counts again as a C
// allocation on glibc.
void* NewOrThrow(std::size_t size) {
    operatorNewCalls.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        // malloc(0) may return null, which would look like a failure here, but operator new must
        // return a real pointer even for size 0.
        if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
            return pointer;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        // The handler may free some memory and return, in which case the request is tried again,
        // or it may leave by an exception.
        handler();
    }
}

void* AlignedNewOrThrow(std::size_t size, std::align_val_t alignment) {
    operatorNewCalls.fetch_add(1, std::memory_order_relaxed);
    // posix_memalign refuses alignments below the size of a pointer. Raising them keeps a power of
    // two and still meets the smaller request.
    const auto align = static_cast<std::size_t>(alignment) < sizeof(void*) ? sizeof(void*)
                                                                            : static_cast<std::size_t>(alignment);
    for (;;) {
        void* pointer = nullptr;
        if (posix_memalign(&pointer, align, size == 0 ? 1 : size) == 0) {
            return pointer;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AlignedNewOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AlignedNewOrThrow(size, alignment); }

// Goes through the throwing form so the new handler is still run; whatever is thrown, by the
// handler too, becomes null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return NewOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AlignedNewOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return AlignedNewOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// All the forms can end in free, since malloc and posix_memalign both give blocks that free
// accepts; the size and alignment arguments are not needed.
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(pointer); }

namespace velmora::bench {

// Two separate loads, so with other threads allocating the pair may not belong to one instant. The
// cost of a stretch of code is the difference of two calls.
HeapCounts CurrentHeapCounts() {
    return {operatorNewCalls.load(std::memory_order_relaxed), cAllocationCalls.load(std::memory_order_relaxed)};
}

// Tells a reader whether a C count of 0 means no calls or no counting: without glibc the counter
// is never raised.
bool CountsCAllocations() {
#if defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace velmora::bench
