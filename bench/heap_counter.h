#pragma once

#include <cstdint>

namespace velmora::bench {

// Heap allocations made by this process so far, in every thread. The
// benchmark binary replaces the global operator new (and, with glibc, the C
// allocation functions too), so nothing else has to cooperate.
struct HeapCounts {
    std::uint64_t operatorNew = 0;  // C++ allocations: every form of operator new
    std::uint64_t cAllocations = 0;  // malloc, calloc, realloc and the aligned forms; includes the above
};

HeapCounts CurrentHeapCounts();

// False where the C allocation functions cannot be replaced cleanly; then
// HeapCounts::cAllocations stays 0 and only operator new is seen.
bool CountsCAllocations();

}  // namespace velmora::bench
