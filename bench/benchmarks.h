#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velmora::bench {

// Benchmark names, shared by the registration and the summary.
inline constexpr const char* fillTriangleName = "FillTriangle";
inline constexpr const char* fillTriangleFloorName = "FillTriangleFloor";
inline constexpr const char* headlessFrameName = "HeadlessFrame";
inline constexpr const char* headlessFrameFloorName = "HeadlessFrameFloor";
inline constexpr const char* ringFrameName = "RingFrame";
inline constexpr const char* ringFrameFloorName = "RingFrameFloor";
inline constexpr const char* drawingName = "DrawingAlone";
inline constexpr const char* windowFrameName = "WindowFrameLoop";
inline constexpr const char* windowPresentName = "WindowPresentOnly";

// Triangles drawn per iteration of the FillTriangle benchmarks: every angle once.
inline constexpr std::int64_t trianglesPerIteration = 360;

// The in-memory benchmarks, each next to its floor.
void RegisterMemoryBenchmarks();

// Heap allocations per frame of the program's frame loop once it has run for
// a while.
struct AllocationsPerFrame {
    bool ok = false;
    std::string error;
    std::int64_t frames = 0;
    double operatorNew = 0;
    double cAllocations = 0;
};

// Runs the frame loop on `platform` for `warmUp` frames, then counts the
// allocations of `frames` more. Start-up and shutdown are not counted.
AllocationsPerFrame CountAllocationsPerFrame(Platform& platform, std::int64_t warmUp, std::int64_t frames);

}  // namespace velmora::bench
