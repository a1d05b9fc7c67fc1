#include "window_bench.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "benchmarks.h"
#include "paced_platform.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/wayland/plain_shm_loop.h"
#include "reporter.h"

namespace velmora::bench {

namespace {

constexpr double minimumSeconds = 1.0;

std::string& SkipMessage() {
    static std::string message;
    return message;
}

void Skip(benchmark::State& state, const std::string& why) {
    SkipMessage() = why;
    while (!SkipMessage().empty() && SkipMessage().back() == '\n') {
        SkipMessage().pop_back();
    }
    state.SkipWithError(SkipMessage().c_str());
}

// Whether a GL library is mapped into this process: the sign that SDL put
// the window's framebuffer in a GL texture rather than in shared memory.
bool GlLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libGLX") != std::string::npos || line.find("libGL.so") != std::string::npos ||
            line.find("libEGL") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool glSeen = false;

const LoopVariant* variant = &programLoop;

// The buffers of the program's own Wayland present for this child; -1
// leaves the program's own choice.
int waylandBuffers = -1;
// What the Wayland present (or the plain loop) did, per frame.
struct WaylandCounts {
    double waitsPerFrame = 0;
    bool ownPresent = false;
} wayland;

// What the canvas wrote and presented per frame in the last timed run, past
// its first frame (which writes everything over the white canvas).
struct Shares {
    double written = 0;
    double presented = 0;
    double rects = 0;
} shares;

void Apply(const LoopVariant& loop, RunCanvas& canvas) {
    canvas.SetRefresh(loop.refresh);
    if (loop.shape) {
        canvas.SetRectShape(*loop.shape);
    }
    if (loop.bands != 0) {
        canvas.SetBandCount(loop.bands);
    }
}

void KeepShares(const PresentCounts& from, const PresentCounts& to) {
    const double frames = static_cast<double>(to.presents - from.presents);
    if (frames <= 0) {
        return;
    }
    const double full = static_cast<double>(canvasWidth) * canvasHeight;
    shares.written = static_cast<double>(to.pixelsWritten - from.pixelsWritten) / frames / full;
    shares.presented = static_cast<double>(to.pixelsPresented - from.pixelsPresented) / frames / full;
    shares.rects = static_cast<double>(to.rects - from.rects) / frames;
}

// The program's own frame loop on the real backend: one iteration per frame.
void FrameLoopBenchmark(benchmark::State& state) {
    SdlPlatform sdl;
    Apply(*variant, sdl.Canvas());
    if (waylandBuffers >= 0) {
        sdl.SetWaylandBuffers(waylandBuffers);
    }
    std::int64_t polls = 0;
    std::int64_t waitsAfterFirstFrame = 0;
    std::int64_t waits = 0;
    PresentCounts afterFirstFrame;
    PacedPlatform paced(sdl, [&] {
        waits = sdl.WaylandWaits();
        wayland.ownPresent = sdl.PresentsOnWaylandItself();
        if (++polls == 2) {
            afterFirstFrame = sdl.Canvas().Counts();
            waitsAfterFirstFrame = waits;
        }
        return state.KeepRunning();
    });
    std::ostringstream errors;
    if (RunAnimation(paced, errors) != 0) {
        Skip(state, errors.str());
        return;
    }
    KeepShares(afterFirstFrame, sdl.Canvas().Counts());
    if (polls > 2) {
        wayland.waitsPerFrame = static_cast<double>(waits - waitsAfterFirstFrame) / static_cast<double>(polls - 2);
    }
}

// The floor of the Wayland present: plain wl_shm commits of a small box.
void ShmLoopBenchmark(benchmark::State& state) {
    PlainShmLoop loop;
    if (!loop.Open(canvasWidth, canvasHeight, shmLoopBuffers, shmLoopBox)) {
        Skip(state, loop.Error());
        return;
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (!loop.Frame()) {
            Skip(state, "the connection to the compositor broke");
            return;
        }
        ++frames;
    }
    shares.rects = 1;
    shares.presented = static_cast<double>(shmLoopBox * shmLoopBox) / (static_cast<double>(canvasWidth) * canvasHeight);
    wayland.waitsPerFrame = frames > 0 ? static_cast<double>(loop.Waits()) / static_cast<double>(frames) : 0;
}

// The same layer showing a full, unchanged frame again and again: what the
// frame loop would cost if drawing were free. Nothing changes, so the
// canvas writes nothing; it is told to present the whole window anyway.
void PresentOnlyBenchmark(benchmark::State& state) {
    SdlPlatform sdl;
    sdl.Canvas().SetRefresh(Refresh::changesShowAll);
    if (waylandBuffers >= 0) {
        sdl.SetWaylandBuffers(waylandBuffers);
    }
    if (!sdl.Initialise() || !sdl.OpenWindow({windowTitle, canvasWidth, canvasHeight}) ||
        !sdl.CreateCanvas(canvasWidth, canvasHeight)) {
        Skip(state, sdl.LastError());
        return;
    }
    if (Picture* picture = sdl.BeginDrawing()) {
        DrawFrame(*picture, 0);
        sdl.EndDrawing();
    }
    glSeen = glSeen || GlLoaded();
    for (auto _ : state) {
        sdl.Poll();
        if (sdl.BeginDrawing() != nullptr) {
            sdl.EndDrawing();
        }
    }
}

void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(childResultFd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

int ReportFigure(const Figure& figure) {
    std::ostringstream out;
    if (!figure.ok) {
        out << "error " << figure.error << '\n';
        Write(out.str());
        return 1;
    }
    out << "ns_per_frame " << figure.realNs << '\n' << "iterations " << figure.iterations << '\n';
    out << "cpu_ns_per_frame " << figure.cpuNs << '\n';
    out << "waits_per_frame " << wayland.waitsPerFrame << '\n' << "own_wayland " << (wayland.ownPresent ? 1 : 0) << '\n';
    out << "gl_loaded " << (glSeen ? 1 : 0) << '\n';
    out << "written_share " << shares.written << '\n' << "presented_share " << shares.presented << '\n';
    out << "rects_per_frame " << shares.rects << '\n';
    Write(out.str());
    return 0;
}

}  // namespace

bool LoopVariant::IsTheProgramsOwn() const {
    const RunCanvas program;
    return refresh == program.RefreshMode() && shape == program.Shape() &&
           ((program.Shape() != RectShape::bands && program.Shape() != RectShape::clusters) ||
            bands == program.BandCount());
}

std::vector<const LoopVariant*> AllLoopVariants() {
    std::vector<const LoopVariant*> all = {&programLoop, &noDifferenceLoop};
    for (const LoopVariant& shape : shapeLoops) {
        all.push_back(&shape);
    }
    return all;
}

int RunWindowChild(const std::string& what) {
    if (what == allocationsChild) {
        SdlPlatform sdl;
        const AllocationsPerFrame counted = CountAllocationsPerFrame(sdl, 200, 2000);
        std::ostringstream out;
        if (!counted.ok) {
            std::string error = counted.error;
            while (!error.empty() && error.back() == '\n') {
                error.pop_back();
            }
            out << "error " << error << '\n';
        } else {
            out << "frames " << counted.frames << '\n'
                << "operator_new " << counted.operatorNew << '\n'
                << "c_allocations " << counted.cAllocations << '\n';
        }
        Write(out.str());
        return counted.ok ? 0 : 1;
    }

    const char* name = nullptr;
    benchmark::internal::Benchmark* registered = nullptr;
    const std::string loopPrefix = std::string(frameLoopChild) + "=";
    if (what.rfind(loopPrefix, 0) == 0) {
        const std::string key = what.substr(loopPrefix.size());
        variant = nullptr;
        for (const LoopVariant* candidate : AllLoopVariants()) {
            if (key == candidate->key) {
                variant = candidate;
            }
        }
        if (variant == nullptr) {
            Write("error unknown frame loop '" + key + "'\n");
            return 2;
        }
        name = windowFrameName;
        registered = benchmark::RegisterBenchmark(name, FrameLoopBenchmark);
    } else if (what.rfind(std::string(waylandLoopChild) + "=", 0) == 0) {
        waylandBuffers = std::atoi(what.c_str() + std::strlen(waylandLoopChild) + 1);
        variant = &programLoop;
        name = windowFrameName;
        registered = benchmark::RegisterBenchmark(name, FrameLoopBenchmark);
    } else if (what == waylandSdlPresentChild) {
        waylandBuffers = 0;
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, PresentOnlyBenchmark);
    } else if (what == waylandShmLoopChild) {
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, ShmLoopBenchmark);
    } else if (what == presentOnlyChild) {
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, PresentOnlyBenchmark);
    } else {
        Write("error unknown measurement '" + what + "'\n");
        return 2;
    }
    // The X server does much of the work in its own process, so the clock
    // on the wall is the one that counts here, not this process's CPU time.
    registered->UseRealTime()->MinTime(minimumSeconds)->Unit(benchmark::kMillisecond);
    FigureKeeper keeper;
    KeepOnly reporter(keeper);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return ReportFigure(keeper.Get(name));
}

}  // namespace velmora::bench
