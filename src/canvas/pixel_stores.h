#pragma once

// The stores a present makes into a target's row of 16- or 32-bit pixels,
// and the asking for their cache lines ahead of them.

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

// `count` pixels of one value from `out` on.
inline void StorePixels(std::uint8_t* out, int bytesPerPixel, std::int32_t count, std::uint32_t pixel) {
    if (bytesPerPixel == 2) {
        std::fill_n(reinterpret_cast<std::uint16_t*>(out), count, static_cast<std::uint16_t>(pixel));
    } else {
        std::fill_n(reinterpret_cast<std::uint32_t*>(out), count, pixel);
    }
}

inline void StorePixel(std::uint8_t* out, int bytesPerPixel, std::uint32_t pixel) {
    if (bytesPerPixel == 2) {
        const auto narrow = static_cast<std::uint16_t>(pixel);
        std::memcpy(out, &narrow, sizeof narrow);
    } else {
        std::memcpy(out, &pixel, sizeof pixel);
    }
}

// Asks for the cache line holding `pixel` ahead of a store to it. On x86 the
// instruction that asks for it to be written is not in every processor's
// baseline set, so it is used only where the processor says it has it.
#if defined(__x86_64__) || defined(__i386__)
inline bool CanPrefetchForWrite() {
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    constexpr unsigned int prefetchWriteBit = 1u << 8;  // CPUID 0x80000001, ECX: PREFETCHW
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & prefetchWriteBit) != 0;
}
inline void PrefetchLine(const std::uint8_t* pixel, bool forWrite) {
    if (forWrite) {
        // Written out: the compiler emits it only when the whole program is
        // built for a processor that has it.
        asm volatile("prefetchw %0" : : "m"(*pixel));
    } else {
        __builtin_prefetch(pixel, 0);
    }
}
#else
inline bool CanPrefetchForWrite() { return true; }
inline void PrefetchLine(const std::uint8_t* pixel, bool) { __builtin_prefetch(pixel, 1); }
#endif

// One pixel value, as it is stored: alone, and in every lane of a 16-byte
// store.
struct OneColour {
    std::uint32_t pixel = 0;
#if defined(__SSE2__)
    __m128i lanes = _mm_setzero_si128();
#endif
    OneColour() = default;
    OneColour(std::uint32_t value, int bytesPerPixel) : pixel(value) {
#if defined(__SSE2__)
        lanes = bytesPerPixel == 2 ? _mm_set1_epi16(static_cast<short>(value)) : _mm_set1_epi32(static_cast<int>(value));
#else
        static_cast<void>(bytesPerPixel);
#endif
    }
};

// Columns from..to-1 of `row` take `colour`, which columns runLeft..
// runRight-1 around them hold as well once they are shown: the run that
// gained them. Stored sixteen bytes at a time, from `from` on, the last
// store ending at `to`, so a few pixels are one or two stores with no loop
// over single pixels and no choice made per pixel. A change narrower than
// one store is widened into its run, one way or the other; none reaches
// outside it.
template <int bytesPerPixel>
void StoreInRun(std::uint8_t* row, std::int32_t from, std::int32_t to, std::int32_t runLeft, std::int32_t runRight,
                const OneColour& colour) {
    if (from >= to) {
        return;
    }
#if defined(__SSE2__)
    constexpr std::int32_t perStore = 16 / bytesPerPixel;
    if (to - from < perStore) {
        if (from + perStore <= runRight) {
            to = from + perStore;
        } else if (to - perStore >= runLeft) {
            from = to - perStore;
        } else {
            StorePixels(row + from * bytesPerPixel, bytesPerPixel, to - from, colour.pixel);
            return;
        }
    }
    for (std::int32_t x = from; x < to - perStore; x += perStore) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * bytesPerPixel), colour.lanes);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + (to - perStore) * bytesPerPixel), colour.lanes);
#else
    static_cast<void>(runLeft);
    static_cast<void>(runRight);
    StorePixels(row + from * bytesPerPixel, bytesPerPixel, to - from, colour.pixel);
#endif
}

// A span on a ground whose two ends moved from `was` to `now`, neither past
// the other's old or new place: the pixels between an end's old and new
// place take the colour of the run that gained them. Columns from `width`
// on are not the target's.
template <int bytesPerPixel>
[[gnu::always_inline]] inline void StoreMovedEnds(std::uint8_t* row, std::int32_t was0, std::int32_t was1,
                                                  std::int32_t now0, std::int32_t now1, std::int32_t width,
                                                  const OneColour& ground, const OneColour& span) {
    const std::int32_t spanRight = std::min(now1, width);
    const bool leftGainsSpan = now0 < was0;
    StoreInRun<bytesPerPixel>(row, std::min(now0, was0), std::min(std::max(now0, was0), width),
                              leftGainsSpan ? now0 : 0, leftGainsSpan ? spanRight : std::min(now0, width),
                              leftGainsSpan ? span : ground);
    const bool rightGainsSpan = now1 > was1;
    StoreInRun<bytesPerPixel>(row, std::min(now1, was1), std::min(std::max(now1, was1), width),
                              rightGainsSpan ? now0 : now1, rightGainsSpan ? spanRight : width,
                              rightGainsSpan ? span : ground);
}

}  // namespace velmora
