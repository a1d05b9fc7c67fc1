#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "app/frame_rate.h"
#include "benchmarks.h"
#include "heap_counter.h"
#include "paced_platform.h"
#include "platform/memory_platform.h"
#include "raster/fill_triangle.h"
#include "reporter.h"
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
// frame: poll, clear, corners, fill, and a show that presents nothing.
void HeadlessFrameBenchmark(benchmark::State& state) {
    MemoryPlatform memory;
    PacedPlatform paced(memory, [&state] { return state.KeepRunning(); });
    std::ostringstream errors;
    if (RunAnimation(paced, errors) != 0) {
        static std::string message;
        message = errors.str();
        state.SkipWithError(message.c_str());
    }
}

// The same loop as --fps runs it: every frame shown is counted and the
// clock read, and every 5 seconds a line is written.
void HeadlessFrameWithFpsBenchmark(benchmark::State& state) {
    MemoryPlatform memory;
    PacedPlatform paced(memory, [&state] { return state.KeepRunning(); });
    SteadyClock clock;
    std::ostringstream lines;
    FrameRateMeter meter(clock, lines);
    std::ostringstream errors;
    if (RunAnimation(paced, errors, &meter) != 0) {
        static std::string message;
        message = errors.str();
        state.SkipWithError(message.c_str());
    }
}

// What the meter adds to one frame, alone: too little to stand out of the
// whole frame's noise, so it is timed by itself as well.
void FrameRateCountBenchmark(benchmark::State& state) {
    SteadyClock clock;
    std::ostringstream lines;
    FrameRateMeter meter(clock, lines);
    meter.Start();
    for (auto _ : state) {
        meter.FrameShown();
    }
    benchmark::DoNotOptimize(lines.tellp());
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
    Register(headlessFrameFpsName, HeadlessFrameWithFpsBenchmark);
    Register(frameRateCountName, FrameRateCountBenchmark);
}

void SayFrameRateCost(const FigureKeeper& keeper) {
    const Figure frame = keeper.Get(headlessFrameName);
    const Figure withFps = keeper.Get(headlessFrameFpsName);
    const Figure count = keeper.Get(frameRateCountName);
    if (!frame.ok || !withFps.ok || !count.ok) {
        std::cout << "Frame-rate readout (--fps): not measured (a --benchmark_filter may have left it out).\n";
        return;
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "Frame-rate readout (--fps): counting a frame takes %.1f ns, %.3f %% of the headless frame "
                  "(the windowed frame is longer, so its share is smaller still); the headless loop with --fps: "
                  "%.1f us per frame, %.3f times the loop without.\n",
                  count.cpuNs, 100.0 * count.cpuNs / frame.cpuNs, withFps.cpuNs / 1e3, withFps.cpuNs / frame.cpuNs);
    std::cout << text;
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
