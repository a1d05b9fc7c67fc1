// The benchmarks of the program's speed. Every figure stands next to a floor
// measured in the same run, and the summary at the end gives the ratios:
// the machines this runs on are shared, so only ratios mean anything.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "heap_counter.h"
#include "platform/memory/memory_platform.h"
#include "processes.h"
#include "reporter.h"
#include "spans.h"
#include "window_bench.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora::bench {

namespace {

constexpr int windowRounds = 5;
constexpr auto childLimit = std::chrono::seconds(120);

// The present paths SDL offers a window framebuffer, chosen through the
// environment (SDL reads the variable over the program's own hint).
struct PresentPath {
    const char* key;
    const char* words;
    const char* acceleration;  // SDL_FRAMEBUFFER_ACCELERATION
};
constexpr PresentPath sharedMemoryPath{"shm", "X11 shared-memory framebuffer (the program's default)", "0"};
constexpr PresentPath glPath{"gl", "GL-texture framebuffer", "1"};
constexpr PresentPath glesPath{"gles2", "GLES2-texture framebuffer", "opengles2"};

std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string SelfPath(const char* argv0) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return argv0;
    }
    return std::string(path, static_cast<std::size_t>(length));
}

std::string MachineInWords() {
    std::string model;
    if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                model = colon != nullptr ? colon + 1 : "";
                model.erase(0, model.find_first_not_of(" \t"));
                model.erase(model.find_last_not_of(" \t\n") + 1);
                break;
            }
        }
        std::fclose(cpuinfo);
    }
    std::string words = std::to_string(std::thread::hardware_concurrency()) + " cores";
    if (!model.empty()) {
        words += " (" + model + ")";
    }
    return words;
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

struct WindowFigures {
    enum class State { measured, skipped, failed } state = State::failed;
    std::string display;  // in words: which X server
    std::string displayName;  // for DISPLAY
    std::string why;
    std::map<std::string, std::vector<double>> loopNs;  // real loop, default path, by variant key
    std::map<std::string, ChildReport> loopReports;     // the last report of each variant
    std::map<std::string, std::vector<double>> presentNs;  // by path key
    std::map<std::string, std::string> presentErrors;
    std::map<std::string, bool> glSeen;
    AllocationsPerFrame allocations;
};

std::vector<std::string> ChildEnvironment(const std::string& display, const PresentPath& path) {
    return {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", std::string("SDL_FRAMEBUFFER_ACCELERATION=") + path.acceleration};
}

void MeasurePresent(const std::string& self, const std::string& display, const PresentPath& path, int round,
                    WindowFigures& figures) {
    const ChildReport report = RunChild(self, presentOnlyChild, ChildEnvironment(display, path), childLimit);
    std::cout << "  round " << round << ", present only, " << path.words << ": ";
    if (!report.ok) {
        std::cout << "not measured: " << report.error << '\n';
        figures.presentErrors[path.key] = report.error;
        return;
    }
    const double ns = report.Number("ns_per_frame");
    figures.presentNs[path.key].push_back(ns);
    figures.glSeen[path.key] = report.Number("gl_loaded") != 0;
    std::cout << Format(ns / 1e6, 3) << " ms per frame\n";
}

// The program itself, with the difference switched off, and with each other
// way of grouping the changes into rectangles.
std::vector<const LoopVariant*> MeasuredLoops() {
    std::vector<const LoopVariant*> loops;
    for (const LoopVariant* loop : AllLoopVariants()) {
        if (!loop->shape || !loop->IsTheProgramsOwn()) {
            loops.push_back(loop);
        }
    }
    return loops;
}

bool MeasureLoop(const std::string& self, const LoopVariant& loop, int round, WindowFigures& figures) {
    const ChildReport report = RunChild(self, std::string(frameLoopChild) + "=" + loop.key,
                                        ChildEnvironment(figures.displayName, sharedMemoryPath), childLimit);
    std::cout << "  round " << round << ", the real frame loop, " << loop.words << ": ";
    if (!report.ok) {
        std::cout << "not measured: " << report.error << '\n';
        figures.why = std::string("the real frame loop (") + loop.words + ") could not be measured: " + report.error;
        return false;
    }
    figures.loopNs[loop.key].push_back(report.Number("ns_per_frame"));
    figures.loopReports[loop.key] = report;
    std::cout << Format(report.Number("ns_per_frame") / 1e6, 3) << " ms per frame\n";
    return true;
}

WindowFigures MeasureWindowed(const std::string& self) {
    WindowFigures figures;
    xclient::Xvfb xvfb;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') {
        figures.displayName = display;
        figures.display = std::string("the X server on DISPLAY=") + display;
    } else if (!xclient::FindOnPath("Xvfb")) {
        figures.state = WindowFigures::State::skipped;
        figures.why = "there is no DISPLAY and no Xvfb to start (scripts/install-deps.sh bench installs it)";
        return figures;
    } else if (!xvfb.Start()) {
        figures.why = "the private Xvfb did not start: " + xvfb.Error();
        return figures;
    } else {
        figures.displayName = xvfb.Name();
        figures.display = "a private Xvfb on " + xvfb.Name();
    }
    std::cout << "\nThe windowed loops, on " << figures.display << ", each in its own process:\n";
    for (int round = 1; round <= windowRounds; ++round) {
        MeasurePresent(self, figures.displayName, sharedMemoryPath, round, figures);
        for (const LoopVariant* loop : MeasuredLoops()) {
            if (!MeasureLoop(self, *loop, round, figures)) {
                return figures;
            }
        }
        MeasurePresent(self, figures.displayName, glPath, round, figures);
        MeasurePresent(self, figures.displayName, glesPath, round, figures);
    }
    if (figures.presentNs[sharedMemoryPath.key].size() != static_cast<std::size_t>(windowRounds)) {
        figures.why = "the present-only loop could not be measured: " + figures.presentErrors[sharedMemoryPath.key];
        return figures;
    }
    const ChildReport counted =
        RunChild(self, allocationsChild, ChildEnvironment(figures.displayName, sharedMemoryPath), childLimit);
    if (counted.ok) {
        figures.allocations.ok = true;
        figures.allocations.frames = static_cast<std::int64_t>(counted.Number("frames"));
        figures.allocations.operatorNew = counted.Number("operator_new");
        figures.allocations.cAllocations = counted.Number("c_allocations");
    } else {
        figures.allocations.error = counted.error;
    }
    figures.state = WindowFigures::State::measured;
    return figures;
}

// The same measurements on Wayland: a private headless sway, each loop in
// a process of its own, rounds interleaved.
struct WaylandLoop {
    std::string key;  // the child to run
    std::string words;
};

struct WaylandFigures {
    WindowFigures::State state = WindowFigures::State::failed;
    std::string why;
    std::map<std::string, std::vector<double>> ns;     // wall clock per frame, by child
    std::map<std::string, std::vector<double>> cpuNs;  // this process's CPU per frame
    std::map<std::string, ChildReport> reports;        // the last of each
};

const std::vector<WaylandLoop>& WaylandLoops() {
    static const std::vector<WaylandLoop> loops = {
        {waylandShmLoopChild, "a plain wl_shm loop (3 buffers, a 40 x 40 box damaged, unpaced)"},
        {std::string(waylandLoopChild) + "=3", "the program, 3 buffers (its own choice)"},
        {std::string(waylandLoopChild) + "=4", "the program, 4 buffers"},
        {waylandSdlPresentChild, "SDL's window surface, present only (an unchanged full frame)"},
    };
    return loops;
}

WaylandFigures MeasureWayland(const std::string& self) {
    WaylandFigures figures;
    if (!xclient::FindOnPath("sway")) {
        figures.state = WindowFigures::State::skipped;
        figures.why = "sway is not installed (scripts/install-deps.sh bench installs it)";
        return figures;
    }
    xclient::HeadlessSway sway;
    if (!sway.Start(1280, 1024)) {
        figures.why = "the private sway did not start: " + sway.Error();
        return figures;
    }
    std::vector<std::string> environment = sway.ClientEnvironment();
    environment.push_back("SDL_VIDEODRIVER=wayland");
    std::cout << "\nThe Wayland loops, on a private headless sway (pixman renderer), each in its own process:\n";
    for (int round = 1; round <= windowRounds; ++round) {
        for (const WaylandLoop& loop : WaylandLoops()) {
            const ChildReport report = RunChild(self, loop.key, environment, childLimit);
            std::cout << "  round " << round << ", " << loop.words << ": ";
            if (!report.ok) {
                std::cout << "not measured: " << report.error << '\n';
                figures.why = loop.words + " could not be measured: " + report.error;
                return figures;
            }
            figures.ns[loop.key].push_back(report.Number("ns_per_frame"));
            figures.cpuNs[loop.key].push_back(report.Number("cpu_ns_per_frame"));
            figures.reports[loop.key] = report;
            std::cout << Format(1e9 / report.Number("ns_per_frame"), 0) << " frames per second\n";
        }
    }
    figures.state = WindowFigures::State::measured;
    return figures;
}

// False when the loops could not be measured; a target not met is said,
// as the others are, and fails nothing.
bool SayWayland(const WaylandFigures& wayland) {
    switch (wayland.state) {
        case WindowFigures::State::skipped:
            std::cout << "Wayland frame rate: SKIPPED, " << wayland.why << ".\n";
            return true;
        case WindowFigures::State::failed:
            std::cout << "Wayland frame rate: FAILED, " << wayland.why << ".\n";
            return false;
        case WindowFigures::State::measured:
            break;
    }
    const std::string program = WaylandLoops()[1].key;
    const double frameNs = Median(wayland.ns.at(program));
    const double shmNs = Median(wayland.ns.at(waylandShmLoopChild));
    const double sdlNs = Median(wayland.ns.at(waylandSdlPresentChild));
    const bool own = wayland.reports.at(program).Number("own_wayland") != 0;
    std::cout << "Wayland frame rate (SDL2's Wayland driver on a private headless sway, "
              << (own ? "the program's own wl_shm buffers" : "NOT the program's own buffers: SDL's window surface")
              << "): " << Format(1e9 / frameNs, 0) << " frames per second.\n";
    const double toShm = shmNs / frameNs;
    std::cout << "  Against " << WaylandLoops()[0].words << ": " << Format(1e9 / shmNs, 0) << " per second. Ratio "
              << Format(toShm, 2) << " (target at least 0.5): " << Verdict(toShm >= 0.5) << ".\n";
    const double toSdl = sdlNs / frameNs;
    std::cout << "  Against " << WaylandLoops()[3].words << ": " << Format(1e9 / sdlNs, 0) << " per second. Ratio "
              << Format(toSdl, 2) << " (target at least 10): " << Verdict(toSdl >= 10.0) << ".\n";
    std::cout << "  Per frame (client CPU, rectangles and pixels damaged, buffers waited for):\n";
    const double full = static_cast<double>(canvasWidth) * canvasHeight;
    for (const WaylandLoop& loop : WaylandLoops()) {
        const ChildReport& report = wayland.reports.at(loop.key);
        std::cout << "    " << loop.words << ": " << Format(1e9 / Median(wayland.ns.at(loop.key)), 0) << " per second, "
                  << Format(Median(wayland.cpuNs.at(loop.key)) / 1e3, 1) << " us of client CPU, "
                  << Format(report.Number("rects_per_frame"), 1) << " rectangles, "
                  << Format(report.Number("presented_share") * full, 0) << " pixels, "
                  << Format(report.Number("waits_per_frame"), 3) << " waits for a buffer.\n";
    }
    return true;
}

void SayAllocations(const char* where, const AllocationsPerFrame& counted, bool sdl, bool& failed) {
    std::cout << "Heap allocations per frame, " << where << ": ";
    if (!counted.ok) {
        std::cout << "not counted: " << counted.error << '\n';
        failed = true;
        return;
    }
    std::cout << Format(counted.operatorNew, 3) << " operator new";
    if (CountsCAllocations()) {
        std::cout << ", " << Format(counted.cAllocations, 3)
                  << " C allocations (malloc and friends, operator new included)";
    } else {
        std::cout << " (C allocations are not counted with this C library)";
    }
    std::cout << ", over " << counted.frames << " frames after a warm-up. Target zero: ";
    if (counted.operatorNew == 0 && counted.cAllocations == 0) {
        std::cout << "met.\n";
    } else if (sdl && counted.operatorNew == 0) {
        // The same loop on the in-memory backend allocates nothing, so these
        // are made below the program, in SDL or the libraries it calls.
        std::cout << "NOT met, by SDL and the libraries below it (the program's own code allocates nothing: "
                     "see the in-memory count).\n";
    } else {
        std::cout << "NOT met.\n";
    }
}

// Every way of grouping the changes into rectangles that was measured, the
// program's own among them.
void SayShapes(const WindowFigures& window, double presentNs) {
    std::cout << "Present rectangles, frames per second against the present-only loop, and presented share:\n";
    for (const LoopVariant& shape : shapeLoops) {
        const bool own = shape.IsTheProgramsOwn();
        const char* key = own ? programLoop.key : shape.key;
        const auto found = window.loopNs.find(key);
        if (found == window.loopNs.end()) {
            continue;
        }
        const double ns = Median(found->second);
        const ChildReport& report = window.loopReports.at(key);
        std::cout << "  " << shape.words << (own ? " (the program's choice)" : "") << ": " << Format(1e9 / ns, 0)
                  << " per second, ratio " << Format(presentNs / ns, 2) << "; presented "
                  << Format(100 * report.Number("presented_share"), 2) << " % in "
                  << Format(report.Number("rects_per_frame"), 1) << " rectangles.\n";
    }
}

int Summarise(const FigureKeeper& keeper, const AllocationsPerFrame& headlessAllocations, const WindowFigures& window,
              const WaylandFigures& wayland) {
    bool failed = false;
    std::cout << "\nSummary, on " << MachineInWords()
              << ". In-memory figures are medians of the repetitions in CPU time; windowed figures are medians of "
              << windowRounds << " rounds in wall-clock time.\n";

    const Figure fill = keeper.Get(fillTriangleName);
    const Figure fillFloor = keeper.Get(fillTriangleFloorName);
    if (fill.ok && fillFloor.ok) {
        const double perTriangle = fill.cpuNs / static_cast<double>(trianglesPerIteration);
        const double floorPerTriangle = fillFloor.cpuNs / static_cast<double>(trianglesPerIteration);
        const double ratio = perTriangle / floorPerTriangle;
        std::cout << "FillTriangle: " << Format(perTriangle, 1) << " ns per triangle; its floor, the same spans with a"
                  << " plain 32-bit fill: " << Format(floorPerTriangle, 1) << " ns. Ratio " << Format(ratio, 2)
                  << " (target at most 1.5): " << Verdict(ratio <= 1.5) << ".\n";
    } else if (!fill.ok || !fillFloor.ok) {
        std::cout << "FillTriangle: not measured (" << (fill.ok ? fillFloor.error : fill.error)
                  << "; a --benchmark_filter may have left it out).\n";
    }

    const Figure frame = keeper.Get(headlessFrameName);
    const Figure frameFloor = keeper.Get(headlessFrameFloorName);
    if (frame.ok && frameFloor.ok) {
        const double ratio = frame.cpuNs / frameFloor.cpuNs;
        std::cout << "Headless frame (the frame loop on the in-memory backend: drawing on the canvas, comparing, writing and presenting what changed): " << Format(frame.cpuNs / 1e3, 1)
                  << " us per frame; its floor, clearing the picture and filling the same spans: "
                  << Format(frameFloor.cpuNs / 1e3, 1) << " us. Ratio " << Format(ratio, 2)
                  << " (target at most 1.2): " << Verdict(ratio <= 1.2) << ".\n";
    } else {
        std::cout << "Headless frame: not measured (" << (frame.ok ? frameFloor.error : frame.error)
                  << "; a --benchmark_filter may have left it out).\n";
    }

    SayAllocations("in-memory backend", headlessAllocations, false, failed);
    failed = !SayWayland(wayland) || failed;

    switch (window.state) {
        case WindowFigures::State::skipped:
            std::cout << "Windowed frame rate: SKIPPED, " << window.why << ".\n";
            return failed ? 1 : 0;
        case WindowFigures::State::failed:
            std::cout << "Windowed frame rate: FAILED, " << window.why << ".\n";
            return 1;
        case WindowFigures::State::measured:
            break;
    }
    const double frameNs = Median(window.loopNs.at(programLoop.key));
    const double presentNs = Median(window.presentNs.at(sharedMemoryPath.key));
    const double ratio = presentNs / frameNs;
    std::cout << "Windowed frame rate (SDL2 on " << window.display << ", " << sharedMemoryPath.words
              << "): " << Format(1e9 / frameNs, 0) << " frames per second; the present-only loop showing an unchanged"
              << " full frame: " << Format(1e9 / presentNs, 0) << " per second. Ratio " << Format(ratio, 2)
              << " (target at least 0.9): " << Verdict(ratio >= 0.9) << ".\n";
    const double fullNs = Median(window.loopNs.at(noDifferenceLoop.key));
    const double gain = fullNs / frameNs;
    std::cout << "Against the same program with the difference switched off (" << noDifferenceLoop.words
              << "): " << Format(1e9 / fullNs, 0) << " frames per second. Ratio " << Format(gain, 2)
              << " (target at least 2): " << Verdict(gain >= 2.0) << ".\n";
    const ChildReport& program = window.loopReports.at(programLoop.key);
    const double written = program.Number("written_share");
    std::cout << "Pixels per frame, as a share of a full frame: written " << Format(100 * written, 2)
              << " % (target at most 2 %): " << Verdict(written <= 0.02) << "; presented "
              << Format(100 * program.Number("presented_share"), 2) << " %, in "
              << Format(program.Number("rects_per_frame"), 1) << " rectangles.\n";
    SayShapes(window, presentNs);
    SayAllocations("SDL backend", window.allocations, true, failed);

    std::cout << "Present path, one unchanged full 640x480 frame through the SDL layer:\n";
    std::cout << "  " << sharedMemoryPath.words << ": " << Format(presentNs / 1e6, 3) << " ms per present.\n";
    for (const PresentPath* path : {&glPath, &glesPath}) {
        std::cout << "  " << path->words << " (SDL_FRAMEBUFFER_ACCELERATION=" << path->acceleration << "): ";
        const auto found = window.presentNs.find(path->key);
        if (found == window.presentNs.end() || found->second.size() != static_cast<std::size_t>(windowRounds)) {
            const auto error = window.presentErrors.find(path->key);
            std::cout << "not measured: " << (error != window.presentErrors.end() ? error->second : "no figure")
                      << ".\n";
            continue;
        }
        const double ns = Median(found->second);
        const bool gl = window.glSeen.count(path->key) != 0 && window.glSeen.at(path->key);
        std::cout << Format(ns / 1e6, 3) << " ms per present, " << Format(ns / presentNs, 2)
                  << " times the shared-memory path"
                  << (gl ? "" : " (no GL library was loaded: SDL fell back to another path)") << ".\n";
    }
    return failed ? 1 : 0;
}

}  // namespace

}  // namespace velmora::bench

int main(int argc, char** argv) {
    using namespace velmora::bench;
    constexpr const char* childFlag = "--window-child=";
    if (argc == 2 && std::strncmp(argv[1], childFlag, std::strlen(childFlag)) == 0) {
        return RunWindowChild(argv[1] + std::strlen(childFlag));
    }

    if (!FloorsMatchTheProgram()) {
        std::cerr << "velmora_bench: the floors do not draw the same pixels as the program, so their figures would "
                     "compare different work; not measuring\n";
        return 1;
    }

    // Repetitions of different benchmarks are interleaved at random, so a
    // slow spell of the machine falls on all of them alike. The caller's
    // flags come after, and win.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args = {argv[0], interleave.data()};
    bool window = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0) {
            window = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    RegisterMemoryBenchmarks();
    FigureKeeper keeper;
    ConsoleAndKeep console(keeper);
    benchmark::RunSpecifiedBenchmarks(&console);

    velmora::MemoryPlatform memory;
    const AllocationsPerFrame headless = CountAllocationsPerFrame(memory, 360, 3600);
    std::cout.flush();
    WindowFigures windowed;
    WaylandFigures wayland;
    if (window) {
        windowed = MeasureWindowed(SelfPath(argv[0]));
        std::cout.flush();
        wayland = MeasureWayland(SelfPath(argv[0]));
    } else {
        windowed.state = WindowFigures::State::skipped;
        windowed.why = "as asked (--no-window)";
        wayland.state = WindowFigures::State::skipped;
        wayland.why = "as asked (--no-window)";
    }
    return Summarise(keeper, headless, windowed, wayland);
}
