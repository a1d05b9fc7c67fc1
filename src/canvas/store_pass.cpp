#include "canvas/store_pass.h"

#include <algorithm>

#include "canvas/pixel_stores.h"

namespace velmora {

namespace {

// The target now holds the picture's frame, its cleared rows as the
// picture's.
void NoteHeld(const RunPicture& picture, HeldTarget& held) {
    held.known = true;
    held.cleared.others = picture.Cleared().others;
    held.cleared.version = picture.Cleared().version;
}

// What the pass over the moved ends reads, copied out of the picture and
// the targets before it starts: a pixel store could otherwise be taken to
// change any 32-bit member, and each would be read again after every store.
struct PassRows {
    const RunRow* rows;
    const RunRow* clearedRow;
    const std::uint64_t* marks;
    RunRow* heldRows;
    std::uint64_t* heldMarks;
    const RunRow* shownRows;
    const std::uint64_t* shownMarks;
    std::uint8_t* pixels;  // of the first row compared
    std::ptrdiff_t pitch;  // in bytes
    PixelFormat format;
    std::int32_t width;
    bool storeRuns;  // false for a target that wants only plain rows
    bool askAhead;  // for the lines of the rows ahead
    bool prefetchForWrite;
};

// The pixels of the ground and span colours of the last row stored; nearly
// every row has the same two. Encoding both for every row ran at 0.80 of
// this in a window (docs/canvas-tuning.md).
class Shade {
public:
    explicit Shade(const PixelFormat& format)
        : format_(format), ground_(format.Encode(0), format.bytesPerPixel), span_(ground_) {}
    void For(ColourValue ground, ColourValue span) {
        if (Either(ground != groundColour_, span != spanColour_)) [[unlikely]] {
            groundColour_ = ground;
            spanColour_ = span;
            ground_ = OneColour(format_.Encode(ground), format_.bytesPerPixel);
            span_ = OneColour(format_.Encode(span), format_.bytesPerPixel);
        }
    }
    const OneColour& Ground() const { return ground_; }
    const OneColour& Span() const { return span_; }

private:
    PixelFormat format_;
    ColourValue groundColour_ = 0;
    ColourValue spanColour_ = 0;
    OneColour ground_;
    OneColour span_;
};

// Pixels the display server reads were last read on another core, so a
// store to one waits for its cache line to come back. The lines where the
// target's ends lie some rows further down are asked for now, so that their
// stores find them there: the waits overlap instead of following one
// another. It costs the ring frame in memory, and gained a windowed frame
// 15 % where the server's core was far (docs/canvas-tuning.md).
[[gnu::always_inline]] inline void AskForLinesAhead(const PassRows& in, std::int32_t y, std::int32_t bottom,
                                                    const std::uint8_t* pixels) {
    constexpr std::int32_t rowsAhead = 16;
    if (Both(in.askAhead, y + rowsAhead < bottom)) {
        const RunRow& ahead = in.heldRows[static_cast<std::size_t>(y + rowsAhead)];
        const std::uint8_t* row = pixels + rowsAhead * in.pitch;
        const int size = in.format.bytesPerPixel;
        PrefetchLine(row + std::max(std::min(ahead.runs[0].end, in.width - 1), 0) * size, in.prefetchForWrite);
        PrefetchLine(row + std::max(std::min(ahead.runs[1].end, in.width - 1), 0) * size, in.prefetchForWrite);
    }
}

// Such a row's stores, and with `addToBox` its change in the target. Each
// end's box takes the columns between its old and new place. An end that
// stayed put adds its place alone, which the other rows of a band nearly
// always cover anyway; working out which ends moved cost more than it
// saved.
[[gnu::always_inline]] inline void StoreMovedRow(const PassRows& in, Shade& shade, std::uint8_t* pixels,
                                                 const RunRow& now, const RunRow& was, std::int32_t y, Band& box,
                                                 bool addToBox) {
    shade.For(now.runs[0].colour, now.runs[1].colour);
    const std::int32_t now0 = now.runs[0].end;
    const std::int32_t now1 = now.runs[1].end;
    const std::int32_t was0 = was.runs[0].end;
    const std::int32_t was1 = was.runs[1].end;
    // The stores made for each pixel size: stores that read the size ran at
    // 0.95 of these in a window (docs/canvas-tuning.md).
    if (!in.storeRuns) {
        // Nothing to store: the target wants no row of runs.
    } else if (in.format.bytesPerPixel == 4) {
        StoreMovedEnds<4>(pixels, was0, was1, now0, now1, in.width, shade.Ground(), shade.Span());
    } else {
        StoreMovedEnds<2>(pixels, was0, was1, now0, now1, in.width, shade.Ground(), shade.Span());
    }
    if (addToBox) {
        box.AddMovedEnds(y, now0, was0, now1, was1, in.width);
    }
}

// A row that is a span on a ground (three runs, the outer two of one
// colour), or the ground alone.
[[gnu::always_inline]] inline bool OnGround(const RunRow& row) {
    return Either(row.count == 1, Both(row.count == 3, row.runs[2].colour == row.runs[0].colour));
}

// The rows at the triangle's corners: on one ground, a span came, went, or
// moved clear of where it was; some two dozen a frame. Their stores made
// here, rather than in the walk of the row's boundaries, took the ring frame
// from 10.2 to 9.5 us and a frame on Wayland 1.04 times faster
// (docs/canvas-tuning.md).
[[gnu::always_inline]] inline bool SpanMovedClear(const RunRow& now, const RunRow& was) {
    const bool sameGround = Both(Both(OnGround(now), OnGround(was)), now.runs[0].colour == was.runs[0].colour);
    const bool bothSpans = Both(now.count == 3, was.count == 3);
    const bool clear = Either(now.runs[0].end > was.runs[1].end, was.runs[0].end > now.runs[1].end);
    return Both(sameGround, Either(!bothSpans, Both(now.runs[1].colour == was.runs[1].colour, clear)));
}

// Such a row's stores: the old span, if any, back to the ground, and then
// the new one, if any, in its colour.
template <int bytesPerPixel>
[[gnu::always_inline]] inline void StoreClearSpans(std::uint8_t* pixels, const RunRow& now, const RunRow& was,
                                                   std::int32_t width, const Shade& shade) {
    const bool had = was.count == 3;
    const bool has = now.count == 3;
    if (had) {
        // The run of ground that now holds the old span.
        const std::int32_t groundLeft = Both(has, now.runs[1].end <= was.runs[0].end) ? now.runs[1].end : 0;
        const std::int32_t groundRight = Both(has, now.runs[0].end >= was.runs[1].end) ? now.runs[0].end : width;
        StoreInRun<bytesPerPixel>(pixels, std::min(was.runs[0].end, width), std::min(was.runs[1].end, width),
                                  std::min(groundLeft, width), std::min(groundRight, width), shade.Ground());
    }
    if (has) {
        const std::int32_t left = std::min(now.runs[0].end, width);
        const std::int32_t right = std::min(now.runs[1].end, width);
        StoreInRun<bytesPerPixel>(pixels, left, right, left, right, shade.Span());
    }
}

// Such a row's stores, and with `addToBox` its change in the target, an
// absent span taken as an empty one at the other's left end.
[[gnu::always_inline]] inline void StoreClearRow(const PassRows& in, Shade& shade, std::uint8_t* pixels,
                                                 const RunRow& now, const RunRow& was, std::int32_t y, Band& box,
                                                 bool addToBox) {
    const bool had = was.count == 3;
    const bool has = now.count == 3;
    shade.For(now.runs[0].colour, has ? now.runs[1].colour : was.runs[1].colour);
    if (!in.storeRuns) {
        // Nothing to store: the target wants no row of runs.
    } else if (in.format.bytesPerPixel == 4) {
        StoreClearSpans<4>(pixels, now, was, in.width, shade);
    } else {
        StoreClearSpans<2>(pixels, now, was, in.width, shade);
    }
    if (addToBox) {
        const std::int32_t now0 = has ? now.runs[0].end : was.runs[0].end;
        const std::int32_t now1 = has ? now.runs[1].end : was.runs[0].end;
        const std::int32_t was0 = had ? was.runs[0].end : now0;
        const std::int32_t was1 = had ? was.runs[1].end : now0;
        box.AddMovedEnds(y, now0, was0, now1, was1, in.width);
    }
}

// The rows of nearly every frame, in one pass over them all: a row alike in
// the picture and the target, a span on a ground of one colour (a row of
// the triangle) whose two ends alone moved, or one that came, went or moved
// clear of its old place. Any other row is left in `other` for the walk of
// its own; the end of that list is returned.
//
// With `findShown`, the frame on screen is another target's, and the same
// pass finds what changed on screen, into the bands of `bands`, the
// target's own changes being wanted no longer: the rows are read once for
// both, and that work fills the waits for the target's cache lines.
[[gnu::always_inline]] inline std::int32_t* MovedEndsPass(const PassRows& given, RowSpan compared,
                                                          DamageBands& bands, std::int32_t* other, bool findShown) {
    // A copy of its own, which no pixel store can reach.
    const PassRows in = given;
    Shade shade(in.format);
    std::uint8_t* pixels = in.pixels;
    for (std::int32_t y = compared.top; y < compared.bottom;) {
        // The band's box in a local of the pass's own, for the same reason:
        // kept in the band, which a pixel store could reach, it was read
        // back and written again on every row, and a frame in a window took
        // 1.1 times as long (docs/canvas-tuning.md).
        Band& band = bands.Of(y);
        Band box = band;
        const std::int32_t bandEnd = std::min(compared.bottom, (y / bands.BandRows() + 1) * bands.BandRows());
        for (; y < bandEnd; ++y, pixels += in.pitch) {
            AskForLinesAhead(in, y, compared.bottom, pixels);
            // A row left cleared where the target holds the same cleared
            // row: the rows above and below the triangle, decided without
            // reading either.
            const auto at = static_cast<std::size_t>(y);
            const std::uint64_t mark = in.marks[at];
            const bool heldAlike = Both(mark != 0, in.heldMarks[at] == mark);
            const RunRow& now = mark != 0 ? *in.clearedRow : in.rows[at];
            if (findShown) {
                const bool shownAlike = Both(mark != 0, in.shownMarks[at] == mark);
                if (Both(heldAlike, shownAlike)) {
                    continue;
                }
                if (!shownAlike) {
                    AddRowChange(box, now, in.shownRows[at], y, in.width);
                }
            }
            if (heldAlike) {
                continue;
            }
            RunRow& was = in.heldRows[at];
            in.heldMarks[at] = mark;
            const std::uint32_t differ = DifferingLanes(now, was);
            if (Both(differ == 0, now.count != 0)) {
                continue;
            }
            if (EndsAloneMoved(now, was, differ)) [[likely]] {
                StoreMovedRow(in, shade, pixels, now, was, y, box, !findShown);
            } else if (SpanMovedClear(now, was)) {
                StoreClearRow(in, shade, pixels, now, was, y, box, !findShown);
            } else {
                *other++ = y;
                continue;
            }
            was = now;
        }
        band = box;
    }
    return other;
}

// One copy of the pass for each: in a window, one pass that tests
// `findShown` on every row ran at 0.92 of the two (docs/canvas-tuning.md).
[[gnu::noinline]] std::int32_t* MovedEndsPassFindingShown(const PassRows& in, RowSpan compared, DamageBands& bands,
                                                          std::int32_t* other) {
    return MovedEndsPass(in, compared, bands, other, true);
}

[[gnu::noinline]] std::int32_t* MovedEndsPassAlone(const PassRows& in, RowSpan compared, DamageBands& bands,
                                                   std::int32_t* other) {
    return MovedEndsPass(in, compared, bands, other, false);
}

}  // namespace

void StorePass::Create(std::int32_t height) {
    others_.resize(static_cast<std::size_t>(height));
    prefetchForWrite_ = CanPrefetchForWrite();
}

void StorePass::WriteWhole(const RunPicture& picture, HeldTarget& held, DamageBands& written) const {
    for (std::int32_t y = 0; y < held.overlapHeight; ++y) {
        WriteWholeRow(picture, held, y);
        written.Of(y).Add(y, {0, held.overlapWidth});
        held.rows[static_cast<std::size_t>(y)] = picture.Row(y);
        held.cleared.marks[static_cast<std::size_t>(y)] = picture.Cleared().marks[static_cast<std::size_t>(y)];
    }
    NoteHeld(picture, held);
}

void StorePass::WriteChanges(const RunPicture& picture, HeldTarget& held, const HeldTarget* shown,
                             DamageBands& written, DamageBands& onScreen) {
    const PixelTarget& target = held.target;
    // Outside these rows both sides hold the same cleared row.
    RowSpan compared = RowsToCompare(picture.Cleared(), held);
    if (shown != nullptr) {
        const RowSpan onShown = RowsToCompare(picture.Cleared(), *shown);
        compared = compared.top < compared.bottom
                       ? RowSpan{std::min(compared.top, onShown.top), std::max(compared.bottom, onShown.bottom)}
                       : onShown;
    }
    const PassRows in{picture.OwnRows(),
                      &picture.ClearedRow(),
                      picture.Cleared().marks.data(),
                      held.rows.data(),
                      held.cleared.marks.data(),
                      shown != nullptr ? shown->rows.data() : nullptr,
                      shown != nullptr ? shown->cleared.marks.data() : nullptr,
                      held.PixelRow(compared.top),
                      static_cast<std::ptrdiff_t>(target.pitch) * target.format.bytesPerPixel,
                      target.format,
                      held.overlapWidth,
                      !target.plainRowsOnly,
                      Both(target.askLinesEarly, !target.plainRowsOnly),
                      prefetchForWrite_};
    std::int32_t* const others = others_.data();
    const std::int32_t* const end = shown != nullptr ? MovedEndsPassFindingShown(in, compared, onScreen, others)
                                                     : MovedEndsPassAlone(in, compared, written, others);
    for (const std::int32_t* y = others; y != end; ++y) {
        WriteOtherRow(picture, held, *y, written);
    }
    NoteHeld(picture, held);
}

// Any other row: both rows' boundaries are walked together, and where the
// colours disagree the picture's is stored. A row of plain pixels, on either
// side, is written whole: the canvas keeps no record of what plain pixels a
// target holds, and reads none back.
void StorePass::WriteOtherRow(const RunPicture& picture, HeldTarget& held, std::int32_t y,
                              DamageBands& written) const {
    const RunRow& now = picture.Row(y);
    RunRow& was = held.rows[static_cast<std::size_t>(y)];
    held.cleared.marks[static_cast<std::size_t>(y)] = picture.Cleared().marks[static_cast<std::size_t>(y)];
    if (now.count == 0 || was.count == 0) {
        WriteWholeRow(picture, held, y);
        written.Of(y).Add(y, {0, held.overlapWidth});
        was = now;
        return;
    }
    const PixelTarget& target = held.target;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* pixels = held.PixelRow(y);
    ChangedColumns changed{held.overlapWidth, 0};
    int i = 0;
    int j = 0;
    std::int32_t x = 0;
    while (x < picture.Width()) {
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
    written.Of(y).Add(y, changed);
    was = now;
}

void StorePass::WriteWholeRow(const RunPicture& picture, const HeldTarget& held, std::int32_t y) const {
    const RunRow& row = picture.Row(y);
    const PixelTarget& target = held.target;
    const std::int32_t width = held.overlapWidth;
    const int size = target.format.bytesPerPixel;
    std::uint8_t* pixels = held.PixelRow(y);
    if (row.count == 0) {
        const ColourValue* in = picture.PlainRow(y);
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

}  // namespace velmora
