#include "window_bench.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "benchmarks.h"
#include "canvas_writes.h"
#include "measured_present.h"
#include "paced_platform.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/wayland/shm_present.h"
#include "platform/x11/pixmap_present.h"
#include "platform/x11/shared_memory_present.h"
#include "plain_shm_loop.h"
#include "reporter.h"
#include "round_trip.h"
#include "wire_counts.h"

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

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the frame loop did per frame in the last timed run, past its first
// frame (which writes everything over the white canvas).
struct PerFrame {
    double written = 0;    // share of a full frame
    double presented = 0;  // share of a full frame
    double rects = 0;
    double cpuUs = 0;
    double waits = 0;  // frames that found every image of the ring still out, and waited for a free one
    const char* path = "sdl";
    // What crossed the display connections in the timed frames.
    WireCounts wire{};
} perFrame;

// The ways to the window this child measures, best first. On X11 the
// program's own (shared memory, then the pixmap) with `images` images in the
// shared-memory ring, 0 for the program's own choice; on Wayland its wl_shm
// buffers, `images` of them, and with none SDL's window surface alone;
// SDL's window surface alone for SDL's own present.
enum class Ways { x11, wayland, surface };
Ways ways = Ways::x11;
int images = 0;

SdlPlatform::ChooseWays Choose(Measured& measured) {
    return [&measured](const sdl::OpenPresent& surface) {
        std::vector<sdl::OpenPresent> chosen;
        if (ways == Ways::x11) {
            const int ring = images > 0 ? images : x11::defaultImages;
            chosen.push_back(Measure(
                "shm", [ring](SDL_Window* window) { return x11::OpenSharedMemoryPresent(window, ring); }, measured));
            chosen.push_back(Measure("pixmap", x11::OpenPixmapPresent, measured));
        } else if (ways == Ways::wayland && images > 0) {
            chosen.push_back(Measure(
                "wl_shm", [](SDL_Window* window) { return wayland::OpenShmPresent(window, images); }, measured));
        }
        chosen.push_back(Measure("sdl", surface, measured));
        return chosen;
    };
}

void Keep(const Measured& from, const Measured& to, double cpu) {
    const double frames = static_cast<double>(to.frames - from.frames);
    if (frames <= 0) {
        return;
    }
    const double full = static_cast<double>(canvasWidth) * canvasHeight;
    perFrame.presented = static_cast<double>(to.pixels - from.pixels) / frames / full;
    perFrame.rects = static_cast<double>(to.rects - from.rects) / frames;
    perFrame.cpuUs = cpu * 1e6 / frames;
}

const char* PathOf(const Measured& measured) { return measured.path != nullptr ? measured.path : "none"; }

// The program's own frame loop on the real backend: one iteration per frame.
// Forgetting every frame, the canvas takes no image to hold anything it knows
// nor the screen to show the last frame: it writes every pixel and presents
// the whole picture, the program with the difference switched off.
bool forgetEveryFrame = false;
void FrameLoopBenchmark(benchmark::State& state) {
    Measured measured;
    measured.forget = forgetEveryFrame ? Measured::Forget::everything : Measured::Forget::nothing;
    SdlPlatform sdl(Choose(measured));
    std::int64_t polls = 0;
    std::int64_t waitsAtStart = 0;
    std::int64_t waitsAtEnd = 0;
    Measured afterFirstFrame;
    double cpuAtStart = 0;
    Measured atEnd;
    double cpuAtEnd = 0;
    PacedPlatform paced(sdl, [&] {
        if (++polls == 2) {
            afterFirstFrame = measured;
            cpuAtStart = CpuSeconds();
            waitsAtStart = measured.Waits();
            perFrame.wire = CountedOnTheWire();
        }
        const bool more = state.KeepRunning();
        if (!more) {
            atEnd = measured;
            cpuAtEnd = CpuSeconds();
            waitsAtEnd = measured.Waits();
            const WireCounts wire = CountedOnTheWire();
            const WireCounts& from = perFrame.wire;
            perFrame.wire = {wire.writes - from.writes, wire.bytesWritten - from.bytesWritten,
                             wire.x11Requests - from.x11Requests, wire.reads - from.reads,
                             wire.emptyReads - from.emptyReads, wire.polls - from.polls,
                             wire.emptyPolls - from.emptyPolls, wire.sends - from.sends,
                             wire.bytesSent - from.bytesSent, wire.waylandMessages - from.waylandMessages};
            perFrame.path = PathOf(measured);
        }
        return more;
    });
    std::ostringstream errors;
    if (RunAnimation(paced, errors) != 0) {
        Skip(state, errors.str());
        return;
    }
    Keep(afterFirstFrame, atEnd, cpuAtEnd - cpuAtStart);
    perFrame.written = forgetEveryFrame ? 1.0 : WrittenShare(atEnd.images);
    if (atEnd.frames > afterFirstFrame.frames) {
        perFrame.waits =
            static_cast<double>(waitsAtEnd - waitsAtStart) / static_cast<double>(atEnd.frames - afterFirstFrame.frames);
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
    const double cpuAtStart = CpuSeconds();
    for (auto _ : state) {
        if (!loop.Frame()) {
            Skip(state, "the connection to the compositor broke");
            return;
        }
        ++frames;
    }
    if (frames > 0) {
        perFrame.rects = 1;
        perFrame.presented =
            static_cast<double>(shmLoopBox * shmLoopBox) / (static_cast<double>(canvasWidth) * canvasHeight);
        perFrame.waits = static_cast<double>(loop.Waits()) / static_cast<double>(frames);
        perFrame.cpuUs = (CpuSeconds() - cpuAtStart) * 1e6 / static_cast<double>(frames);
        perFrame.path = "wl_shm";
    }
}

// The same layer showing a full, unchanged frame again and again: what the
// frame loop would cost if drawing were free. Nothing changes, so the
// canvas writes nothing; told the screen no longer shows the last frame, it
// presents the whole window anyway.
void PresentOnlyBenchmark(benchmark::State& state) {
    Measured measured;
    SdlPlatform sdl(Choose(measured));
    if (!sdl.Initialise() || !sdl.OpenWindow({windowTitle, canvasWidth, canvasHeight}) ||
        !sdl.CreateCanvas(canvasWidth, canvasHeight)) {
        Skip(state, sdl.LastError());
        return;
    }
    if (Picture* picture = sdl.BeginDrawing()) {
        DrawFrame(*picture, 0);
        sdl.EndDrawing();
    }
    perFrame.path = PathOf(measured);
    measured.forget = Measured::Forget::shown;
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

std::string OneLine(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

int ReportFigure(const Figure& figure) {
    std::ostringstream out;
    if (!figure.ok) {
        out << "error " << OneLine(figure.error) << '\n';
        Write(out.str());
        return 1;
    }
    out << "ns_per_frame " << figure.realNs << '\n' << "iterations " << figure.iterations << '\n';
    out << "path " << perFrame.path << '\n';
    out << "written_share " << perFrame.written << '\n' << "presented_share " << perFrame.presented << '\n';
    out << "rects_per_frame " << perFrame.rects << '\n' << "cpu_us_per_frame " << perFrame.cpuUs << '\n';
    out << "waits_per_frame " << perFrame.waits << '\n';
    const double frames = static_cast<double>(figure.iterations > 1 ? figure.iterations - 1 : 1);
    const WireCounts& wire = perFrame.wire;
    const bool x11 = wire.bytesWritten > 0;
    out << "requests_per_frame " << static_cast<double>(x11 ? wire.x11Requests : wire.waylandMessages) / frames << '\n'
        << "bytes_per_frame " << static_cast<double>(x11 ? wire.bytesWritten : wire.bytesSent) / frames << '\n'
        << "writes_per_frame " << static_cast<double>(x11 ? wire.writes : wire.sends) / frames << '\n'
        << "reads_per_frame " << static_cast<double>(wire.reads) / frames << '\n'
        << "empty_reads_per_frame " << static_cast<double>(wire.emptyReads) / frames << '\n'
        << "polls_per_frame " << static_cast<double>(wire.polls) / frames << '\n'
        << "empty_polls_per_frame " << static_cast<double>(wire.emptyPolls) / frames << '\n';
    Write(out.str());
    return 0;
}

int RunAllocations() {
    SdlPlatform sdl;
    const AllocationsPerFrame counted = CountAllocationsPerFrame(sdl, 200, 2000);
    std::ostringstream out;
    if (!counted.ok) {
        out << "error " << OneLine(counted.error) << '\n';
    } else {
        out << "frames " << counted.frames << '\n'
            << "operator_new " << counted.operatorNew << '\n'
            << "c_allocations " << counted.cAllocations << '\n';
    }
    Write(out.str());
    return counted.ok ? 0 : 1;
}

int RunRoundTrips() {
    const RoundTripLoop loop = MeasureRoundTrips(minimumSeconds);
    std::ostringstream out;
    if (!loop.ok) {
        out << "error " << loop.error << '\n';
    } else {
        out << "ns_per_frame " << loop.nsPerFrame << '\n' << "path " << (loop.sharedMemory ? "shm" : "plain") << '\n';
    }
    Write(out.str());
    return loop.ok ? 0 : 1;
}

}  // namespace

int RunWindowChild(const std::string& what) {
    if (what == allocationsChild) {
        return RunAllocations();
    }
    if (what == roundTripChild) {
        return RunRoundTrips();
    }
    const char* name = nullptr;
    benchmark::internal::Benchmark* registered = nullptr;
    if (what == programLoopChild || what == noDifferenceChild) {
        forgetEveryFrame = what == noDifferenceChild;
        name = windowFrameName;
        registered = benchmark::RegisterBenchmark(name, FrameLoopBenchmark);
    } else if (what.rfind(std::string(programLoopChild) + "=", 0) == 0) {
        // The program with "=N" images in its own present's ring.
        images = std::atoi(what.c_str() + std::strlen(programLoopChild) + 1);
        name = windowFrameName;
        registered = benchmark::RegisterBenchmark(name, FrameLoopBenchmark);
    } else if (what.rfind(std::string(waylandLoopChild) + "=", 0) == 0) {
        ways = Ways::wayland;
        images = std::atoi(what.c_str() + std::strlen(waylandLoopChild) + 1);
        name = windowFrameName;
        registered = benchmark::RegisterBenchmark(name, FrameLoopBenchmark);
    } else if (what == waylandSdlPresentChild) {
        ways = Ways::surface;
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, PresentOnlyBenchmark);
    } else if (what == waylandShmLoopChild) {
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, ShmLoopBenchmark);
    } else if (what == presentOnlyChild) {
        // SDL's own present, presented as SDL_FRAMEBUFFER_ACCELERATION says.
        ways = Ways::surface;
        name = windowPresentName;
        registered = benchmark::RegisterBenchmark(name, PresentOnlyBenchmark);
    } else {
        Write("error unknown measurement '" + what + "'\n");
        return 2;
    }
    // The X server does much of the work in its own process, so the clock
    // on the wall is the one that counts here, not this process's CPU time.
    registered->UseRealTime()->Unit(benchmark::kMillisecond);
    // On Wayland one window for the whole measurement, of a fixed number of
    // frames: letting the library find the count opens and closes a window
    // for each try, and sway 1.7 was seen to crash on a window closed soon
    // after it opened.
    if (what.rfind("wayland-", 0) == 0) {
        const bool slow = what == waylandSdlPresentChild;
        registered->Iterations(slow ? 2000 : 50000);
    } else {
        registered->MinTime(minimumSeconds);
    }
    FigureKeeper keeper;
    KeepOnly reporter(keeper);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return ReportFigure(keeper.Get(name));
}

}  // namespace velmora::bench
