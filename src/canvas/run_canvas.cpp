#include "canvas/run_canvas.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

// `count` pixels of one value from `out` on.
void StorePixels(std::uint8_t* out, int bytesPerPixel, std::int32_t count, std::uint32_t pixel) {
    if (bytesPerPixel == 2) {
        std::fill_n(reinterpret_cast<std::uint16_t*>(out), count, static_cast<std::uint16_t>(pixel));
    } else {
        std::fill_n(reinterpret_cast<std::uint32_t*>(out), count, pixel);
    }
}

void StorePixel(std::uint8_t* out, int bytesPerPixel, std::uint32_t pixel) {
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
bool CanPrefetchForWrite() {
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    constexpr unsigned int prefetchWriteBit = 1u << 8;  // CPUID 0x80000001, ECX: PREFETCHW
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & prefetchWriteBit) != 0;
}
void Prefetch(const std::uint8_t* pixel, bool forWrite) {
    if (forWrite) {
        // Written out: the compiler emits it only when the whole program is
        // built for a processor that has it.
        asm volatile("prefetchw %0" : : "m"(*pixel));
    } else {
        __builtin_prefetch(pixel, 0);
    }
}
#else
bool CanPrefetchForWrite() { return true; }
void Prefetch(const std::uint8_t* pixel, bool) { __builtin_prefetch(pixel, 1); }
#endif

// A row is eight 32-bit lanes: the count, then each run's end and colour,
// then a spare one.
constexpr int rowLanes = 8;
constexpr std::uint32_t endLanes = 0x2Au;     // lanes 1, 3 and 5
constexpr std::uint32_t colourLanes = 0x54u;  // lanes 2, 4 and 6

// Which of the lanes of two rows differ, one bit each.
std::uint32_t DifferingLanes(const void* a, const void* b) {
#if defined(__SSE2__)
    const auto* p = static_cast<const __m128i*>(a);
    const auto* q = static_cast<const __m128i*>(b);
    std::uint32_t alike = 0;
    for (int i = 0; i < rowLanes / 4; ++i) {
        const __m128i same = _mm_cmpeq_epi32(_mm_load_si128(p + i), _mm_load_si128(q + i));
        alike |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(same))) << (4 * i);
    }
    return ~alike & ((1u << rowLanes) - 1u);
#else
    std::array<std::uint32_t, rowLanes> p;
    std::array<std::uint32_t, rowLanes> q;
    std::memcpy(p.data(), a, sizeof p);
    std::memcpy(q.data(), b, sizeof q);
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
// on are not the target's. StoreSpanChange below covers these rows too,
// but with its four stores in place of two the pass over the moved ends,
// nearly every row of a frame, took a fifth longer.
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

// Columns left..right-1 of a row, a span on a ground; left == right == 0
// for a row of the ground alone.
struct SpanEnds {
    std::int32_t left;
    std::int32_t right;
};

// A row that was a span on a ground and is one again, on the same ground
// and in the same colour, where either span may be empty or the two lie
// apart: the pixels only the new span covers take its colour, and those
// only the old one covered the ground's. Columns from `width` on are not
// the target's.
template <int bytesPerPixel>
void StoreSpanChange(std::uint8_t* row, SpanEnds was, SpanEnds now, std::int32_t width, const OneColour& ground,
                     const OneColour& span) {
    const std::int32_t spanRight = std::min(now.right, width);
    StoreInRun<bytesPerPixel>(row, now.left, std::min(spanRight, was.left), now.left, spanRight, span);
    StoreInRun<bytesPerPixel>(row, std::max(now.left, was.right), spanRight, now.left, spanRight, span);
    StoreInRun<bytesPerPixel>(row, was.left, std::min({was.right, now.left, width}), 0, std::min(now.left, width),
                              ground);
    StoreInRun<bytesPerPixel>(row, std::max(was.left, now.right), std::min(was.right, width), now.right, width,
                              ground);
}

}  // namespace

void RunCanvas::Create(std::int32_t width, std::int32_t height, ColourValue fill, int targets) {
    static_assert(sizeof(Row) == rowLanes * sizeof(std::uint32_t), "the rows are compared lane by lane");
    width_ = width;
    height_ = height;
    Row whole;
    whole.count = 1;
    whole.runs[0] = {width, fill};
    rows_.assign(static_cast<std::size_t>(height), whole);
    clears_ = 0;
    rowClears_.assign(static_cast<std::size_t>(height), 0);
    painted_ = {0, height};
    clearedRow_ = whole;
    clearedVersion_ = 1;
    UseTargets(targets);
    plain_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
    // Two for each band of at least one row, and the whole picture.
    rects_.resize(2 * static_cast<std::size_t>(height) + 1);
    bands_.resize(static_cast<std::size_t>(height));
    shownBands_.resize(static_cast<std::size_t>(height));
    otherRows_.resize(static_cast<std::size_t>(height));
    prefetchForWrite_ = CanPrefetchForWrite();
    drawing_ = Picture(*this, width, height);
    SetDamage(damage_, bandCount_);
}

void RunCanvas::UseTargets(int targets) {
    Row whole;
    whole.count = 1;
    whole.runs[0] = {width_, 0};
    targetCount_ = std::clamp(targets, 1, maxTargets);
    for (int i = 0; i < maxTargets; ++i) {
        Held& held = targets_[static_cast<std::size_t>(i)];
        held = Held{};
        if (i < targetCount_) {
            held.rows.assign(static_cast<std::size_t>(height_), whole);
            held.clearedCopy.assign(static_cast<std::size_t>(height_), 0);
        }
    }
    lastTarget_ = -1;
    shownKnown_ = false;
}

void RunCanvas::SetDamage(Damage shape, std::int32_t bands) {
    damage_ = shape;
    bandCount_ = std::max(bands, 1);
    bandRows_ = std::max((height_ + bandCount_ - 1) / bandCount_, 1);
}

void RunCanvas::AttachTarget(int index, const PixelTarget& target) {
    Held& held = targets_[static_cast<std::size_t>(std::clamp(index, 0, targetCount_ - 1))];
    held.target = target;
    held.overlapWidth = std::min(width_, target.width);
    held.overlapHeight = std::min(height_, target.height);
    held.known = false;
    shownKnown_ = false;
}

void RunCanvas::ForgetTarget() {
    for (Held& held : targets_) {
        held.known = false;
    }
    shownKnown_ = false;
}

ColourValue RunCanvas::ColourAt(std::int32_t x, std::int32_t y) const {
    const Row& row = PictureRow(y);
    if (row.count == 0) {
        return PlainRow(y)[x];
    }
    int i = 0;
    while (row.runs[static_cast<std::size_t>(i)].end <= x) {
        ++i;
    }
    return row.runs[static_cast<std::size_t>(i)].colour;
}

RunCanvas::Row& RunCanvas::PaintOn(std::int32_t y, bool& fresh) {
    std::uint64_t& clearsSeen = rowClears_[static_cast<std::size_t>(y)];
    fresh = clearsSeen != clears_;
    clearsSeen = clears_;
    painted_.top = std::min(painted_.top, y);
    painted_.bottom = std::max(painted_.bottom, y + 1);
    return rows_[static_cast<std::size_t>(y)];
}

void RunCanvas::PaintBox(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                         ColourValue colour) {
    if (left == 0 && right == width_ && top == 0 && bottom == height_) {
        // The clear of every frame: no row is touched.
        ++clears_;
        painted_ = {height_, 0};
        if (colour != clearedRow_.runs[0].colour) {
            ++clearedVersion_;
        }
        clearedRow_ = Row{};
        clearedRow_.count = 1;
        clearedRow_.runs[0] = {width_, colour};
        return;
    }
    for (std::int32_t y = top; y < bottom; ++y) {
        PaintRow(y, left, right, colour);
    }
}

void RunCanvas::MakePlain(std::int32_t y) {
    Row& row = rows_[static_cast<std::size_t>(y)];
    ColourValue* out = PlainRow(y);
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        std::fill(out + start, out + run.end, run.colour);
        start = run.end;
    }
    row.count = 0;
}

void RunCanvas::PaintRow(std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) {
    bool fresh = false;
    Row& row = PaintOn(y, fresh);
    if (fresh || row.count == 1) {
        // A row of one colour (every row right after a clear): at most three
        // runs, written whole, and nothing read from the row.
        // Built in place: a row assembled elsewhere and copied in would be
        // read back sixteen bytes at a time from smaller stores, which the
        // processor cannot forward.
        const ColourValue under = fresh ? clearedRow_.runs[0].colour : row.runs[0].colour;
        if (Both(under != colour, Both(left > 0, right < width_))) [[likely]] {
            // A span on the ground: every lane of the row written once.
            row.count = 3;
            row.runs = {Run{left, under}, Run{right, colour}, Run{width_, under}};
            row.spare = 0;
            return;
        }
        row = Row{};
        int count = 0;
        if (under == colour) {
            row.runs[static_cast<std::size_t>(count++)] = {width_, colour};
        } else {
            if (left > 0) {
                row.runs[static_cast<std::size_t>(count++)] = {left, under};
            }
            row.runs[static_cast<std::size_t>(count++)] = {right, colour};
            if (right < width_) {
                row.runs[static_cast<std::size_t>(count++)] = {width_, under};
            }
        }
        row.count = count;
        return;
    }
    if (left == 0 && right == width_) {
        row = Row{};
        row.count = 1;
        row.runs[0] = {width_, colour};
        return;
    }
    if (row.count == 0) {
        std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
        return;
    }
    PaintRuns(row, y, left, right, colour);
}

// A span across a row of several runs: the runs before it (cut at its left
// end), the span, the runs after it (cut at its right end); neighbours of
// one colour join. A span splits at most one run in two, so two more than
// the row keeps is room enough.
void RunCanvas::PaintRuns(Row& row, std::int32_t y, std::int32_t left, std::int32_t right, ColourValue colour) {
    std::array<Run, maxRuns + 2> runs;
    int count = 0;
    const auto push = [&](std::int32_t end, ColourValue c) {
        if (count > 0 && runs[static_cast<std::size_t>(count - 1)].colour == c) {
            runs[static_cast<std::size_t>(count - 1)].end = end;
        } else {
            runs[static_cast<std::size_t>(count++)] = {end, c};
        }
    };
    bool placed = false;
    std::int32_t start = 0;
    for (int i = 0; i < row.count; ++i) {
        const Run run = row.runs[static_cast<std::size_t>(i)];
        if (run.end <= left) {
            push(run.end, run.colour);
        } else {
            if (start < left) {
                push(left, run.colour);
            }
            if (!placed) {
                push(right, colour);
                placed = true;
            }
            if (run.end > right) {
                push(run.end, run.colour);
            }
        }
        start = run.end;
    }
    if (count <= maxRuns) {
        row = Row{};
        std::copy_n(runs.begin(), count, row.runs.begin());
        row.count = count;
        return;
    }
    MakePlain(y);
    std::fill(PlainRow(y) + left, PlainRow(y) + right, colour);
}

// The rows of nearly every frame, in one pass over them all: a row alike in
// the picture and the target, or a span on a ground of one colour (a row of
// the triangle) whose two ends alone moved. Any other row is left in
// `others` for the general walk.
//
// With `shown`, the frame on screen is another target's, and the same pass
// finds what changed on screen, into shownBands_: the rows are read once
// for both, and that work fills the waits for the target's cache lines.
//
// Into pixels the display server reads, the lines a row's stores will reach
// are asked for some rows ahead (see Present).
template <bool findShown>
[[gnu::noinline]] void RunCanvas::WriteMovedEdges(Held& held, const Held* shown, std::int32_t*& others) {
    // Everything the loop reads is copied into locals first: a pixel store
    // could otherwise be taken to change any 32-bit member, and each would
    // be read again after every store.
    const PixelTarget& target = held.target;
    const int size = target.format.bytesPerPixel;
    const bool readElsewhere = Both(target.readElsewhere, !target.plainRowsOnly);
    const bool plainRowsOnly = target.plainRowsOnly;
    const std::int32_t width = held.overlapWidth;
    const std::ptrdiff_t pitch = target.pitch * size;
    const std::int32_t bandRows = bandRows_;
    const std::uint64_t clears = clears_;
    const std::uint64_t clearedVersion = clearedVersion_;
    const bool prefetchForWrite = prefetchForWrite_;
    const bool edgeBoxes = damage_ == Damage::edgeBoxes;
    constexpr std::int32_t rowsAhead = 16;
    const std::uint64_t* rowClears = rowClears_.data();
    std::uint64_t* clearedCopy = held.clearedCopy.data();
    const Row* rows = rows_.data();
    Row* heldRows = held.rows.data();
    auto* pixels = static_cast<std::uint8_t*>(target.pixels);
    std::int32_t* other = others;
    // The pixels of the ground and span colours of the last row; nearly
    // every row has the same two.
    struct Shade {
        ColourValue ground;
        ColourValue span;
        OneColour groundPixels;
        OneColour spanPixels;
    };
    Shade shade{0, 0, OneColour(target.format.Encode(0), size), OneColour(target.format.Encode(0), size)};
    const std::uint64_t* shownCopy = findShown ? shown->clearedCopy.data() : nullptr;
    const Row* shownRows = findShown ? shown->rows.data() : nullptr;
    // Outside these rows both sides hold the same cleared row.
    RowSpan compared = RowsToCompare(held);
    if (findShown) {
        const RowSpan onScreen = RowsToCompare(*shown);
        compared = compared.top < compared.bottom ? RowSpan{std::min(compared.top, onScreen.top),
                                                            std::max(compared.bottom, onScreen.bottom)}
                                                  : onScreen;
    }
    pixels += compared.top * pitch;
    // The box of the band the row is in: the target's changes, or with
    // `shown` the screen's.
    Band* band = (findShown ? shownBands_ : bands_).data() + compared.top / bandRows;
    Band box = *band;
    std::int32_t bandEnd = (compared.top / bandRows + 1) * bandRows;
    for (std::int32_t y = compared.top; y < compared.bottom; ++y, pixels += pitch) {
        if (y == bandEnd) {
            *band++ = box;
            box = *band;
            bandEnd += bandRows;
        }
        // The lines where the target's ends lie some rows further down are
        // asked for now, so that their stores find them here.
        if (Both(readElsewhere, y + rowsAhead < compared.bottom)) {
            const Row& ahead = heldRows[static_cast<std::size_t>(y + rowsAhead)];
            const std::uint8_t* aheadPixels = pixels + rowsAhead * pitch;
            Prefetch(aheadPixels + std::max(std::min(ahead.runs[0].end, width - 1), 0) * size, prefetchForWrite);
            Prefetch(aheadPixels + std::max(std::min(ahead.runs[1].end, width - 1), 0) * size, prefetchForWrite);
        }
        // A row left cleared where the target holds the same cleared row:
        // the rows above and below the triangle, decided without reading
        // either.
        const std::size_t at = static_cast<std::size_t>(y);
        const bool cleared = rowClears[at] != clears;
        const bool heldAlike = Both(cleared, clearedCopy[at] == clearedVersion);
        if (findShown) {
            const bool shownAlike = Both(cleared, shownCopy[at] == clearedVersion);
            if (Both(heldAlike, shownAlike)) {
                continue;
            }
            if (!shownAlike) {
                AddShownChange(box, cleared ? clearedRow_ : rows[at], shownRows[at], y, width);
            }
        }
        if (heldAlike) {
            continue;
        }
        const Row& now = cleared ? clearedRow_ : rows[at];
        Row& was = heldRows[at];
        clearedCopy[at] = cleared ? clearedVersion : 0;
        const std::uint32_t differ = DifferingLanes(&now, &was);
        const int count = now.count;
        if (Both(differ == 0, count != 0)) {
            continue;
        }
        // A span on a ground of one colour whose two ends alone moved,
        // neither past the other's old or new place.
        const bool onGround = Both(count == 3, now.runs[2].colour == now.runs[0].colour);
        const bool endsMoved = Both(onGround, (differ & ~endLanes) == 0);
        const bool apart = Both(now.runs[0].end <= was.runs[1].end, was.runs[0].end <= now.runs[1].end);
        if (!Both(endsMoved, apart)) {
            *other++ = y;
            continue;
        }
        const ColourValue ground = now.runs[0].colour;
        const ColourValue span = now.runs[1].colour;
        if (Either(ground != shade.ground, span != shade.span)) [[unlikely]] {
            shade = {ground, span, OneColour(target.format.Encode(ground), size),
                     OneColour(target.format.Encode(span), size)};
        }
        const std::int32_t now0 = now.runs[0].end;
        const std::int32_t now1 = now.runs[1].end;
        const std::int32_t was0 = was.runs[0].end;
        const std::int32_t was1 = was.runs[1].end;
        if (plainRowsOnly) {
            // Nothing to store: the target wants no row of runs.
        } else if (size == 4) {
            StoreMovedEnds<4>(pixels, was0, was1, now0, now1, width, shade.groundPixels, shade.spanPixels);
        } else {
            StoreMovedEnds<2>(pixels, was0, was1, now0, now1, width, shade.groundPixels, shade.spanPixels);
        }
        // Each end's box takes the columns between its old and new place. An
        // end that stayed put adds its place alone, which the other rows of
        // a band nearly always cover anyway; working out which ends moved
        // cost more than it saved.
        if (findShown) {
            // The target's changes are not wanted.
        } else if (edgeBoxes) {
            box.AddMovedEnds(y, now0, was0, now1, was1, width);
        } else {
            box.first.left = std::min(box.first.left, std::min(now0, was0));
            box.first.right = std::max(box.first.right, std::min(std::max(now1, was1), width));
            box.top = std::min(box.top, y);
            box.bottom = y + 1;
        }
        was = now;
    }
    if (compared.top < compared.bottom) {
        *band = box;
    }
    others = other;
}

// The rows where a tip of the triangle comes or goes, or a thin span
// jumps past its old place: a span on a ground, or the ground alone, then
// and now, on the same ground and with spans of one colour. False, writing
// nothing, for any other row.
bool RunCanvas::WriteSpanChange(Held& held, const Row& now, const Row& was, std::uint8_t* pixels, std::int32_t y) {
    const bool nowSpan = now.count == 3 && now.runs[2].colour == now.runs[0].colour;
    const bool wasSpan = was.count == 3 && was.runs[2].colour == was.runs[0].colour;
    if (!(nowSpan || now.count == 1) || !(wasSpan || was.count == 1) || now.runs[0].colour != was.runs[0].colour ||
        (nowSpan && wasSpan && now.runs[1].colour != was.runs[1].colour)) {
        return false;
    }
    const PixelTarget& target = held.target;
    const std::int32_t width = held.overlapWidth;
    const SpanEnds nowEnds = nowSpan ? SpanEnds{now.runs[0].end, now.runs[1].end} : SpanEnds{0, 0};
    const SpanEnds wasEnds = wasSpan ? SpanEnds{was.runs[0].end, was.runs[1].end} : SpanEnds{0, 0};
    if (!target.plainRowsOnly) {
        const int size = target.format.bytesPerPixel;
        const OneColour ground(target.format.Encode(now.runs[0].colour), size);
        const OneColour span(target.format.Encode(nowSpan ? now.runs[1].colour : was.runs[1].colour), size);
        if (size == 4) {
            StoreSpanChange<4>(pixels, wasEnds, nowEnds, width, ground, span);
        } else {
            StoreSpanChange<2>(pixels, wasEnds, nowEnds, width, ground, span);
        }
    }
    if (nowSpan && wasSpan) {
        // Between the two left ends and between the two right ends: when the
        // spans lie apart, the columns between them as well.
        BandOf(y).AddMovedEnds(y, nowEnds.left, wasEnds.left, nowEnds.right, wasEnds.right, width);
    } else {
        BandOf(y).Add(y, {std::min(nowSpan ? nowEnds.left : width, wasSpan ? wasEnds.left : width),
                          std::min(std::max(nowEnds.right, wasEnds.right), width)});
    }
    return true;
}

// Any other row: one that is a span on a ground then and now takes
// WriteSpanChange's stores; otherwise both rows' boundaries are walked
// together, and where the colours disagree the picture's is stored. A row
// of plain pixels, on either side, is written whole: the canvas keeps no
// record of what plain pixels a target holds, and reads none back.
void RunCanvas::WriteChanges(Held& held, std::int32_t y) {
    const Row& now = PictureRow(y);
    Row& was = held.rows[static_cast<std::size_t>(y)];
    held.clearedCopy[static_cast<std::size_t>(y)] = Cleared(y) ? clearedVersion_ : 0;
    if (now.count == 0 || was.count == 0) {
        WriteWholeRow(held, y);
        was = now;
        return;
    }
    const PixelTarget& target = held.target;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* pixels =
        static_cast<std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch * size;
    if (WriteSpanChange(held, now, was, pixels, y)) {
        was = now;
        return;
    }
    Changed changed{held.overlapWidth, 0};
    int i = 0;
    int j = 0;
    std::int32_t x = 0;
    while (x < width_) {
        const Run& a = now.runs[static_cast<std::size_t>(i)];
        const Run& b = was.runs[static_cast<std::size_t>(j)];
        const std::int32_t end = std::min(a.end, b.end);
        const std::int32_t right = std::min(end, held.overlapWidth);
        if (a.colour != b.colour && x < right) {
            if (!target.plainRowsOnly) {
                StorePixels(pixels + x * size, size, right - x, target.format.Encode(a.colour));
            }
            changed.Add(x, right);
        }
        x = end;
        i += a.end == end ? 1 : 0;
        j += b.end == end ? 1 : 0;
    }
    BandOf(y).Add(y, changed);
    was = now;
}

void RunCanvas::WriteWholeRow(Held& held, std::int32_t y) {
    const Row& row = PictureRow(y);
    const PixelTarget& target = held.target;
    const std::int32_t width = held.overlapWidth;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* pixels =
        static_cast<std::uint8_t*>(target.pixels) + static_cast<std::ptrdiff_t>(y) * target.pitch * size;
    BandOf(y).Add(y, {0, width});
    if (row.count == 0) {
        const ColourValue* in = PlainRow(y);
        for (std::int32_t x = 0; x < width; ++x) {
            StorePixel(pixels + x * size, size, target.format.Encode(in[x]));
        }
        return;
    }
    if (target.plainRowsOnly) {
        return;
    }
    std::int32_t start = 0;
    for (int i = 0; i < row.count && start < width; ++i) {
        const Run& run = row.runs[static_cast<std::size_t>(i)];
        StorePixels(pixels + start * size, size, std::min(run.end, width) - start, target.format.Encode(run.colour));
        start = run.end;
    }
}

// Where row `y` may differ between the picture (`now`) and the frame shown
// last (`was`), added to its band: each end's old and new place for a span
// on the same ground then and now; else from the first boundary of either
// to the last, when both rows start and end in the same colours; nowhere
// when they are alike. A band's rectangle spans its rows anyway, so this
// costs it next to nothing and saves walking the runs.
[[gnu::always_inline]] inline void RunCanvas::AddShownChange(Band& band, const Row& now, const Row& was,
                                                             std::int32_t y, std::int32_t width) {
    const std::uint32_t differ = DifferingLanes(&now, &was);
    if (Both(Both(now.count == 3, was.count == 3), (differ & colourLanes) == 0)) [[likely]] {
        if (differ != 0) {
            band.AddMovedEnds(y, now.runs[0].end, was.runs[0].end, now.runs[1].end, was.runs[1].end, width);
        }
        return;
    }
    AddOtherShownChange(band, now, was, differ, y, width);
}

[[gnu::noinline]] void RunCanvas::AddOtherShownChange(Band& band, const Row& now, const Row& was, std::uint32_t differ,
                                                      std::int32_t y, std::int32_t width) {
    if (now.count == 0 || was.count == 0) {
        band.Add(y, {0, width});
        return;
    }
    if (differ == 0) {
        return;
    }
    const Run& nowFirst = now.runs[0];
    const Run& wasFirst = was.runs[0];
    const Run& nowLast = now.runs[static_cast<std::size_t>(now.count - 1)];
    const Run& wasLast = was.runs[static_cast<std::size_t>(was.count - 1)];
    if (nowFirst.colour != wasFirst.colour || nowLast.colour != wasLast.colour) {
        band.Add(y, {0, width});
        return;
    }
    const std::int32_t nowEnd = now.count > 1 ? now.runs[static_cast<std::size_t>(now.count - 2)].end : 0;
    const std::int32_t wasEnd = was.count > 1 ? was.runs[static_cast<std::size_t>(was.count - 2)].end : 0;
    const std::int32_t left = std::min(now.count > 1 ? nowFirst.end : width_, was.count > 1 ? wasFirst.end : width_);
    const std::int32_t right = std::min(std::max(nowEnd, wasEnd), width);
    band.Add(y, {left, right});
}

// What changed on screen, found apart from writing a target: after one was
// written whole.
void RunCanvas::FindShownChanges(std::int32_t width) {
    const Held& shown = targets_[static_cast<std::size_t>(lastTarget_)];
    const RowSpan compared = RowsToCompare(shown);
    for (std::int32_t y = compared.top; y < compared.bottom; ++y) {
        const bool cleared = Cleared(y);
        if (cleared && shown.clearedCopy[static_cast<std::size_t>(y)] == clearedVersion_) {
            continue;
        }
        AddShownChange(shownBands_[static_cast<std::size_t>(y / bandRows_)], PictureRow(y),
                       shown.rows[static_cast<std::size_t>(y)], y, width);
    }
}

// The rows where the picture or the target may hold something other than
// the cleared row.
RunCanvas::RowSpan RunCanvas::RowsToCompare(const Held& held) const {
    if (held.unclearedVersion != clearedVersion_) {
        return {0, held.overlapHeight};
    }
    const std::int32_t top = std::min(painted_.top, held.uncleared.top);
    const std::int32_t bottom = std::min(std::max(painted_.bottom, held.uncleared.bottom), held.overlapHeight);
    return top < bottom ? RowSpan{top, bottom} : RowSpan{};
}

std::span<const PresentRect> RunCanvas::Present(int index) {
    if (index < 0 || index >= targetCount_) {
        return {};
    }
    Held& held = targets_[static_cast<std::size_t>(index)];
    if (held.target.pixels == nullptr) {
        return {};
    }
    const bool writeAll = !held.known;
    const bool showAll = !shownKnown_;
    // With one target, or the same one again, what it is given is what
    // changed on screen; otherwise the screen's changes are found apart.
    const bool shownIsHeld = !showAll && lastTarget_ == index && !writeAll;
    // Found in the same pass as the target's changes where the two targets
    // are alike in size.
    const Held* shown = showAll || shownIsHeld ? nullptr : &targets_[static_cast<std::size_t>(lastTarget_)];
    const bool findShownApart =
        shown != nullptr &&
        (writeAll || shown->overlapWidth != held.overlapWidth || shown->overlapHeight != held.overlapHeight);
    // Pixels the display server reads were last read on another core, so a
    // store to one waits for its cache line to come back. Asking for the
    // lines of the rows ahead lets those waits overlap instead of following
    // one another: in a window that is most of what a present costs.
    ClearBands(bands_, held.overlapWidth);
    if (shown != nullptr) {
        ClearBands(shownBands_, held.overlapWidth);
    }
    if (writeAll) {
        for (std::int32_t y = 0; y < held.overlapHeight; ++y) {
            WriteWholeRow(held, y);
            held.rows[static_cast<std::size_t>(y)] = PictureRow(y);
            held.clearedCopy[static_cast<std::size_t>(y)] = Cleared(y) ? clearedVersion_ : 0;
        }
    } else {
        std::int32_t* others = otherRows_.data();
        if (shown != nullptr && !findShownApart) {
            WriteMovedEdges<true>(held, shown, others);
        } else {
            WriteMovedEdges<false>(held, nullptr, others);
        }
        for (const std::int32_t* y = otherRows_.data(); y != others; ++y) {
            WriteChanges(held, *y);
        }
    }
    held.known = true;
    held.uncleared = painted_;
    held.unclearedVersion = clearedVersion_;
    rectCount_ = 0;
    if (showAll) {
        if (held.overlapWidth > 0 && held.overlapHeight > 0) {
            AddRect({0, 0, held.overlapWidth, held.overlapHeight});
        }
    } else {
        if (findShownApart) {
            FindShownChanges(held.overlapWidth);
        }
        AddBands(shown != nullptr ? shownBands_ : bands_);
    }
    lastTarget_ = index;
    shownKnown_ = true;
    if (tally_ != nullptr) {
        ++tally_->presents;
        tally_->rects += static_cast<std::int64_t>(rectCount_);
        for (std::size_t i = 0; i < rectCount_; ++i) {
            tally_->pixelsPresented += std::int64_t{rects_[i].width} * rects_[i].height;
        }
    }
    return {rects_.data(), rectCount_};
}

void RunCanvas::ClearBands(std::vector<Band>& bands, std::int32_t width) const {
    std::fill_n(bands.begin(), BandsUsed(), Band{{width, 0}, {width, 0}, height_, 0});
}

// Each band's rectangles: one around all its changes, or one around each
// end's, as asked. Two ends' boxes closer than this are one: a rectangle
// costs the server more than the few pixels between them.
void RunCanvas::AddBands(const std::vector<Band>& bands) {
    constexpr std::int32_t nearEnough = 16;
    for (const Band& band : std::span(bands).first(BandsUsed())) {
        const Changed& first = band.first;
        const Changed& last = band.last;
        const bool hasFirst = first.left < first.right;
        const bool hasLast = last.left < last.right;
        const bool apart = damage_ == Damage::edgeBoxes && hasFirst && hasLast &&
                           (first.right + nearEnough <= last.left || last.right + nearEnough <= first.left);
        const std::int32_t height = band.bottom - band.top;
        if (apart) {
            AddRect({first.left, band.top, first.right - first.left, height});
            AddRect({last.left, band.top, last.right - last.left, height});
        } else if (hasFirst || hasLast) {
            const std::int32_t left = std::min(hasFirst ? first.left : last.left, hasLast ? last.left : first.left);
            const std::int32_t right =
                std::max(hasFirst ? first.right : last.right, hasLast ? last.right : first.right);
            AddRect({left, band.top, right - left, height});
        }
    }
}

void RunCanvas::AddRect(const PresentRect& rect) {
    if (rectCount_ < rects_.size()) {
        rects_[rectCount_++] = rect;
    }
}

}  // namespace velmora
