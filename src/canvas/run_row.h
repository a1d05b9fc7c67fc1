#pragma once

// One row of a picture kept as runs of one colour, and the compare of two
// such rows that every present makes.

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/colour.h"

namespace velmora {

// One colour from the previous run's end (or 0) up to `end`.
struct Run {
    std::int32_t end;
    ColourValue colour;
};

// A span on a ground, every row the animation draws, is three runs; a row
// that needs more becomes plain pixels. Three runs and their count fill half
// a cache line, so the rows a present compares take half as much cache as
// with a whole line each.
inline constexpr int maxRuns = 3;

// count == 0: the row is plain pixels, kept elsewhere. The runs past the
// count, and every run of a plain row, are zero, so two rows of runs are
// alike exactly when all their bytes are; a present compares them sixteen
// bytes at a time.
struct alignas(32) RunRow {
    std::int32_t count = 0;
    std::array<Run, maxRuns> runs{};
    std::int32_t spare = 0;
};
static_assert(sizeof(RunRow) == 32, "a row is half a cache line, with no padding bytes");

// A row of one colour, `width` columns wide.
constexpr RunRow OneRun(std::int32_t width, ColourValue colour) {
    RunRow row;
    row.count = 1;
    row.runs[0] = {width, colour};
    return row;
}

// Rows top..bottom-1.
struct RowSpan {
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};

// A row is eight 32-bit lanes: the count, then each run's end and colour,
// then the spare one.
inline constexpr int rowLanes = 8;
inline constexpr std::uint32_t endLanes = 0x2Au;     // lanes 1, 3 and 5
inline constexpr std::uint32_t colourLanes = 0x54u;  // lanes 2, 4 and 6
static_assert(sizeof(RunRow) == rowLanes * sizeof(std::uint32_t), "the rows are compared lane by lane");

// Which of the lanes of two rows differ, one bit each.
inline std::uint32_t DifferingLanes(const RunRow& a, const RunRow& b) {
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const __m128i*>(&a);
    const auto* q = reinterpret_cast<const __m128i*>(&b);
    std::uint32_t alike = 0;
    for (int i = 0; i < rowLanes / 4; ++i) {
        const __m128i same = _mm_cmpeq_epi32(_mm_load_si128(p + i), _mm_load_si128(q + i));
        alike |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(same))) << (4 * i);
    }
    return ~alike & ((1u << rowLanes) - 1u);
#else
    std::array<std::uint32_t, rowLanes> p;
    std::array<std::uint32_t, rowLanes> q;
    std::memcpy(p.data(), &a, sizeof p);
    std::memcpy(q.data(), &b, sizeof q);
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        differ |= static_cast<std::uint32_t>(p[i] != q[i]) << i;
    }
    return differ;
#endif
}

// a && b and a || b with both halves worked out: either operator may become
// a branch on `a`, which the colours and boundaries of successive rows would
// often send the wrong way.
constexpr bool Both(bool a, bool b) { return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0u; }
constexpr bool Either(bool a, bool b) { return (static_cast<unsigned>(a) | static_cast<unsigned>(b)) != 0u; }

// A span on a ground of one colour whose two ends alone moved, neither past
// the other's old or new place: nearly every row of the triangle, every
// frame. `differ` is DifferingLanes(now, was).
[[gnu::always_inline]] inline bool EndsAloneMoved(const RunRow& now, const RunRow& was, std::uint32_t differ) {
    const bool onGround = Both(now.count == 3, now.runs[2].colour == now.runs[0].colour);
    const bool endsMoved = Both(onGround, (differ & ~endLanes) == 0);
    const bool apart = Both(now.runs[0].end <= was.runs[1].end, was.runs[0].end <= now.runs[1].end);
    return Both(endsMoved, apart);
}

}  // namespace velmora
