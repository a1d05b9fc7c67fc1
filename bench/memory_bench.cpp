#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "benchmarks.h"
#include "heap_counter.h"
#include "paced_platform.h"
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
