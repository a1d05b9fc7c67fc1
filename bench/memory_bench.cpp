#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "benchmarks.h"
#include "frame_changes.h"
#include "heap_counter.h"
#include "paced_platform.h"
#include "canvas/run_canvas.h"
#include "memory/memory_platform.h"
#include "raster/fill_triangle.h"
#include "spans.h"

namespace velmora::bench {

namespace {

constexpr int repetitions = 5;

std::vector<Corners> AllCorners() {
    std::vector<Corners> corners;
    for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
        corners.push_back(TriangleCorners(angle));
    }
    return corners;
}

void FillTriangleBenchmark(benchmark::State& state) {
    Canvas canvas(canvasWidth, canvasHeight, backgroundColour);
    const std::vector<Corners> corners = AllCorners();
    for (auto _ : state) {
        for (const Corners& c : corners) {
            FillTriangle(canvas.picture, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, triangleColour);
        }
        benchmark::DoNotOptimize(canvas.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * trianglesPerIteration);
}

void FillTriangleFloorBenchmark(benchmark::State& state) {
    Canvas canvas(canvasWidth, canvasHeight, backgroundColour);
    const auto spans = AnimationSpans(canvasWidth, canvasHeight);
    const std::uint32_t pixel = canvas.picture.Format().Encode(triangleColour);
    for (auto _ : state) {
        for (const std::vector<Span>& triangle : spans) {
            FillSpansPlain(canvas.pixels.data(), canvasWidth, triangle, pixel);
        }
        benchmark::DoNotOptimize(canvas.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * trianglesPerIteration);
}

// The program's own frame loop on the in-memory backend, one iteration per
// frame: poll, clear, corners, fill on the run canvas, and a show that
// compares it with what was shown and writes what changed into the
// window's pixels. Copying them on to the screen is the display server's
// work, in its own process, and is left out.
void HeadlessFrameBenchmark(benchmark::State& state) {
    MemoryPlatform memory;
    memory.CopyToScreen(false);
    PacedPlatform paced(memory, [&state] { return state.KeepRunning(); });
    std::ostringstream errors;
    if (RunAnimation(paced, errors) != 0) {
        static std::string message;
        message = errors.str();
        state.SkipWithError(message.c_str());
    }
}

void HeadlessFrameFloorBenchmark(benchmark::State& state) {
    Canvas canvas(canvasWidth, canvasHeight, backgroundColour);
    const auto spans = AnimationSpans(canvasWidth, canvasHeight);
    std::int32_t angle = 0;
    for (auto _ : state) {
        DrawFrameFloor(canvas, spans[static_cast<std::size_t>(angle)]);
        angle = NextAngle(angle);
        benchmark::DoNotOptimize(canvas.pixels.data());
        benchmark::ClobberMemory();
    }
}

// The canvas's part of a frame in a window on X11 with shared memory, in
// memory: draw the frame, then bring the next of four images (as many as
// the present keeps, marked as read by another process) up to it from the
// frame it held four frames before, and find what changed on screen. Its
// floor stores exactly the same pixels, worked out before the clock starts,
// into the same images, and draws nothing: the cost of the pixels alone.
constexpr int ringImages = 4;

struct RingImages {
    PixelTarget Target(int i) {
        return {pixels[static_cast<std::size_t>(i)].data(), canvasWidth, canvasHeight, canvasWidth, format, true};
    }
    std::vector<std::vector<std::uint32_t>> pixels{
        ringImages, std::vector<std::uint32_t>(static_cast<std::size_t>(canvasWidth) * canvasHeight)};
    PixelFormat format{};
};

void RingFrameBenchmark(benchmark::State& state) {
    RingImages images;
    RunCanvas canvas;
    canvas.Create(canvasWidth, canvasHeight, backgroundColour, ringImages);
    for (int i = 0; i < ringImages; ++i) {
        canvas.AttachTarget(i, images.Target(i));
    }
    std::int32_t angle = 0;
    std::int64_t frame = 0;
    for (auto _ : state) {
        DrawFrame(canvas.Drawing(), angle);
        angle = NextAngle(angle);
        benchmark::DoNotOptimize(canvas.Present(static_cast<int>(frame++ % ringImages)).data());
        benchmark::ClobberMemory();
    }
}

void RingFrameFloorBenchmark(benchmark::State& state) {
    RingImages images;
    static const FrameChanges changes;
    std::vector<std::vector<Store>> stores(FrameChanges::frames);
    for (int f = 0; f < FrameChanges::frames; ++f) {
        const int held = (f - ringImages + FrameChanges::frames) % FrameChanges::frames;
        stores[static_cast<std::size_t>(f)] = StoresFor(changes.Changes(held, f), images.format, canvasWidth);
    }
    for (int i = 0; i < ringImages; ++i) {
        const int frame = (i - ringImages + FrameChanges::frames) % FrameChanges::frames;
        MakeStores(StoresFor(changes.Changes(-1, frame), images.format, canvasWidth),
                   images.pixels[static_cast<std::size_t>(i)].data(), 4);
    }
    std::int64_t frame = 0;
    for (auto _ : state) {
        const auto angle = static_cast<std::size_t>(frame % FrameChanges::frames);
        MakeStores(stores[angle], images.pixels[static_cast<std::size_t>(frame % ringImages)].data(), 4);
        ++frame;
        benchmark::ClobberMemory();
    }
}

// The drawing of a frame alone, on the canvas the program draws on: the
// clear and the triangle's spans, nothing compared or presented. A ceiling
// loop draws nothing, so this is work the program has beyond any of them.
void DrawingBenchmark(benchmark::State& state) {
    RunCanvas canvas;
    canvas.Create(canvasWidth, canvasHeight, backgroundColour);
    std::int32_t angle = 0;
    for (auto _ : state) {
        DrawFrame(canvas.Drawing(), angle);
        angle = NextAngle(angle);
        benchmark::ClobberMemory();
    }
}

// Every in-memory figure is timed the same way, so their ratios compare.
void Register(const char* name, void (*benchmarkFunction)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, benchmarkFunction)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions)
        ->DisplayAggregatesOnly();
}

}  // namespace

void RegisterMemoryBenchmarks() {
    Register(fillTriangleName, FillTriangleBenchmark);
    Register(fillTriangleFloorName, FillTriangleFloorBenchmark);
    Register(headlessFrameName, HeadlessFrameBenchmark);
    Register(headlessFrameFloorName, HeadlessFrameFloorBenchmark);
    Register(ringFrameName, RingFrameBenchmark);
    Register(ringFrameFloorName, RingFrameFloorBenchmark);
    Register(drawingName, DrawingBenchmark);
}

AllocationsPerFrame CountAllocationsPerFrame(Platform& platform, std::int64_t warmUp, std::int64_t frames) {
    AllocationsPerFrame result;
    std::int64_t polls = 0;
    HeapCounts before;
    HeapCounts after;
    // The counts are read at polls, so both ends sit at the same place in a
    // frame and the frames between them are whole.
    PacedPlatform paced(platform, [&] {
        ++polls;
        if (polls == warmUp + 1) {
            before = CurrentHeapCounts();
        } else if (polls == warmUp + frames + 1) {
            after = CurrentHeapCounts();
            return false;
        }
        return true;
    });
    std::ostringstream errors;
    if (RunAnimation(paced, errors) != 0) {
        result.error = errors.str();
        return result;
    }
    result.ok = true;
    result.frames = frames;
    result.operatorNew = static_cast<double>(after.operatorNew - before.operatorNew) / static_cast<double>(frames);
    result.cAllocations = static_cast<double>(after.cAllocations - before.cAllocations) / static_cast<double>(frames);
    return result;
}

}  // namespace velmora::bench
