// The benchmarks of the program's speed. Every figure stands next to a floor
// measured in the same run, and the summary at the end gives the ratios:
// the machines this runs on are shared, so only ratios mean anything.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "ceilings.h"
#include "heap_counter.h"
#include "memory/memory_platform.h"
#include "processes.h"
#include "reporter.h"
#include "spans.h"
#include "support/slow_link.h"
#include "window_bench.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora::bench {

namespace {

// The main screen gets more rounds; the others are there to show the other
// present paths hold up too.
constexpr int windowRounds = 5;
constexpr int otherRounds = 3;
// Handed to RunChild for a single child, so it bounds one loop of one round and not the whole run.
constexpr auto childLimit = std::chrono::seconds(120);

// The X servers the windowed loops run on, each a private Xvfb. SDL's own
// present, for the present-only loop, is chosen through the environment:
// its shared-memory framebuffer where it has one, its GL texture at 30 bits.
struct Screen {
    const char* key;
    const char* words;
    int depth;
    // False starts the Xvfb with MIT-SHM switched off, and chooses the fill ceiling in place of
    // the shared-memory one.
    bool sharedMemory;
    const char* sdlAcceleration;  // SDL_FRAMEBUFFER_ACCELERATION for SDL's own present
    // Only here does the loop with the difference switched off run, and only here are the SDL
    // backend's allocations counted.
    bool main;
    bool ceiling;  // the program is measured against its way's ceiling loop here
};
// With 5 rounds of 5 loops on the main screen, 3 of 4 on the one without shared memory and 3 of 3
// on the two others, the table asks for 25 + 12 + 9 + 9 = 55 timed child processes.
constexpr Screen screens[] = {
    {"x24", "X11 at 24 bits", 24, true, "0", true, true},
    {"x24-no-shm", "X11 at 24 bits without shared memory", 24, false, "0", false, true},
    {"x16", "X11 at 16 bits", 16, true, "0", false, false},
    {"x30", "X11 at 30 bits", 30, true, "1", false, false},
};

// snprintf cuts a text that does not fit, so a huge value comes out shortened and does not run
// over the buffer. Format(1.257, 2) gives "1.26".
std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The link names the running binary whatever the working directory or PATH, which the child
// processes are started from. argv[0] stands in where the link cannot be read.
std::string SelfPath(const char* argv0) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return argv0;
    }
    // readlink does not end the text with a null, so the length it returned has to bound the
    // string.
    return std::string(path, static_cast<std::size_t>(length));
}

std::string MachineInWords() {
    std::string model;
    if (FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, cpuinfo) != nullptr) {
            // The first such line is enough; the model is left out of the words where the file has
            // none.
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                model = colon != nullptr ? colon + 1 : "";
                // The blanks in front go first, then those at the end with the newline. A text of
                // nothing but blanks ends up empty: the first search gives npos, which erases
                // everything, and in the second npos + 1 wraps to 0.
                model.erase(0, model.find_first_not_of(" \t"));
                model.erase(model.find_last_not_of(" \t\n") + 1);
                break;
            }
        }
        std::fclose(cpuinfo);
    }
    // hardware_concurrency may return 0 where the number is not known, and would then be printed
    // as it is.
    std::string words = std::to_string(std::thread::hardware_concurrency()) + " cores";
    if (!model.empty()) {
        words += " (" + model + ")";
    }
    return words;
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// Filled by MeasureScreen, one child at a time. A child's entries in `ns` and `rounds` are added
// together, so the two lists stay equally long. Once `measured` is set, each loop run on this
// screen has an entry for every round, and the look-ups with at() in SayScreen rely on that.
struct ScreenFigures {
    const Screen* screen = nullptr;
    bool measured = false;
    std::string why;
    std::map<std::string, std::vector<double>> ns;            // by child
    std::map<std::string, std::vector<ChildReport>> rounds;   // every round's report, by child
};

// `state` starts as failed, so whoever fills this has to claim success or a skip outright.
// `measured` says only that the screens were gone through: one of them may still have failed,
// which its own flag tells.
struct WindowFigures {
    enum class State { measured, skipped, failed } state = State::failed;
    std::string why;
    std::vector<ScreenFigures> screens;
    AllocationsPerFrame allocations;
};

// The driver is named and WAYLAND_DISPLAY emptied so that a child draws on the private X server
// even when the benchmark is started from a Wayland session. A null `acceleration` adds no entry
// for SDL's framebuffer.
std::vector<std::string> ChildEnvironment(const std::string& display, const char* acceleration) {
    std::vector<std::string> environment = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY="};
    if (acceleration != nullptr) {
        environment.push_back(std::string("SDL_FRAMEBUFFER_ACCELERATION=") + acceleration);
    }
    return environment;
}

// The name is both what the child is started with and the key its figures are filed under, so
// measuring and reporting must both get it from here.
std::string CeilingOf(const Screen& screen) {
    return (screen.sharedMemory ? X11SharedMemoryCeiling() : X11FillCeiling()).Child();
}

// The ceiling loops are told by their prefix, since their names differ from way to way. A name
// that matches nothing is described as the round-trip loop, so a new child needs a branch of its
// own above the last line.
const char* ChildWords(const std::string& child) {
    if (child.rfind(ceilingChildPrefix, 0) == 0) {
        return "the ceiling loop";
    }
    if (child == programLoopChild) {
        return "the program";
    }
    if (child == noDifferenceChild) {
        return "the program, every pixel written and presented";
    }
    if (child == presentOnlyChild) {
        return "SDL's own present of an unchanged full frame";
    }
    return "a 1 x 1 put and a round trip";
}

// Runs one child once, prints its line and files the report. On failure it leaves the reason in
// figures.why and returns false; entries from earlier rounds stay, but `measured` is then not set
// and they go unused.
bool MeasureChild(const std::string& self, const std::string& display, const std::string& child, int round,
                  ScreenFigures& figures) {
    // Only SDL's own present is told which framebuffer to use; for the other loops the setting is
    // left out.
    const char* acceleration = child == presentOnlyChild ? figures.screen->sdlAcceleration : nullptr;
    const ChildReport report = RunChild(self, child, ChildEnvironment(display, acceleration), childLimit);
    std::cout << "  " << figures.screen->words << ", round " << round << ", " << ChildWords(child) << ": ";
    if (!report.ok) {
        std::cout << "not measured: " << report.error << '\n';
        figures.why = std::string(ChildWords(child)) + " could not be measured: " + report.error;
        return false;
    }
    const double ns = report.Number("ns_per_frame");
    figures.ns[child].push_back(ns);
    figures.rounds[child].push_back(report);
    // Nanoseconds a frame turned into a rate: 50000 ns make 20000 frames per second.
    std::cout << Format(1e9 / ns, 0) << " frames per second";
    if (report.values.count("cpu_us_per_frame") != 0) {
        std::cout << ", " << Format(report.Number("cpu_us_per_frame"), 1) << " us of CPU a frame";
    }
    std::cout << '\n';
    return true;
}

// One Xvfb serves all the loops of a screen, so they are compared on the same server. The first
// child that fails ends the screen: it would fail in later rounds too or leave a gap, and a ratio
// needs both of its sides.
ScreenFigures MeasureScreen(const std::string& self, const Screen& screen) {
    ScreenFigures figures;
    // Only entries of the constant table `screens` are passed in, so the pointer stays good for as
    // long as the figures are kept.
    figures.screen = &screen;
    xclient::Xvfb xvfb;
    // Xvfb's -extension switches the named extension off, which leaves clients without
    // shared-memory images.
    const std::vector<std::string> options =
        screen.sharedMemory ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"};
    if (!xvfb.Start(1280, 1024, screen.depth, options)) {
        figures.why = "the private Xvfb did not start: " + xvfb.Error();
        return figures;
    }
    std::vector<std::string> children = {roundTripChild, presentOnlyChild, programLoopChild};
    if (screen.main) {
        children.push_back(noDifferenceChild);
    }
    if (screen.ceiling) {
        children.push_back(CeilingOf(screen));
    }
    const int rounds = screen.main ? windowRounds : otherRounds;
    // Rounds on the outside and children on the inside, so that a slow spell of the machine falls
    // on different loops alike and does not spoil all the rounds of one.
    for (int round = 1; round <= rounds; ++round) {
        for (const std::string& child : children) {
            if (!MeasureChild(self, xvfb.Name(), child, round, figures)) {
                return figures;
            }
        }
    }
    figures.measured = true;
    return figures;
}

// A missing Xvfb is a skip and not a failure, so the run can still end with exit code 0 on a
// machine without it.
WindowFigures MeasureWindowed(const std::string& self) {
    WindowFigures figures;
    if (!xclient::FindOnPath("Xvfb")) {
        figures.state = WindowFigures::State::skipped;
        figures.why = "there is no Xvfb to start (scripts/install-deps.sh bench installs it)";
        return figures;
    }
    std::cout << "\nThe windowed loops, each in its own process, on private X servers of 1280 x 1024:\n";
    for (const Screen& screen : screens) {
        figures.screens.push_back(MeasureScreen(self, screen));
        // The allocations are counted once, after the timed rounds and on a new server. What goes
        // wrong here is kept in allocations.error and leaves the screen's figures as they are.
        if (screen.main && figures.screens.back().measured) {
            xclient::Xvfb xvfb;
            if (xvfb.Start(1280, 1024, screen.depth)) {
                const ChildReport counted =
                    RunChild(self, allocationsChild, ChildEnvironment(xvfb.Name(), nullptr), childLimit);
                if (counted.ok) {
                    figures.allocations.ok = true;
                    figures.allocations.frames = static_cast<std::int64_t>(counted.Number("frames"));
                    figures.allocations.operatorNew = counted.Number("operator_new");
                    figures.allocations.cAllocations = counted.Number("c_allocations");
                } else {
                    figures.allocations.error = counted.error;
                }
            } else {
                figures.allocations.error = "the private Xvfb did not start: " + xvfb.Error();
            }
        }
    }
    // Reached even when a screen failed. Summarise looks at the flag of each screen to find that
    // out.
    figures.state = WindowFigures::State::measured;
    return figures;
}

// The program itself on a far display: a private Xvfb reached over TCP
// through a link of 50 ms each way and 10 Mbit/s (the tests' relay). What
// counts there is the link: the frames a second the program gets through
// against what the link can carry at the program's own bytes a frame, and
// what waits on the way meanwhile. Taken from the program's own readout
// (VELMORA_FPS=1), its second and third five seconds, the first holding
// the opening.
void MeasureFarDisplay() {
    constexpr test::SlowLink::Shape shape = test::farAndNarrow;
    std::cout << "\nThe program on a far display (50 ms each way, 10 Mbit/s, over TCP to a private Xvfb):\n";
    xclient::Xvfb xvfb;
    test::SlowLink link;
    if (!xvfb.Start(1280, 1024, 24, {"-listen", "tcp"})) {
        std::cout << "  not measured: " << xvfb.Error() << '\n';
        return;
    }
    if (!link.Start(xvfb.Name(), shape)) {
        std::cout << "  not measured: the relay did not start\n";
        return;
    }
    xclient::ChildProcess program;
    // The two variables are taken away so that they cannot turn the program from the X display it
    // is given. DISPLAY names the relay's end and not the Xvfb itself, else the traffic would go
    // round the slow link. The readouts are read from the captured standard output.
    if (!program.Start(VELMORA_PROGRAM, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                         .extra = {"DISPLAY=" + link.Name(), "VELMORA_FPS=1"},
                                         .capturedFd = STDOUT_FILENO})) {
        std::cout << "  not measured: " << program.Error() << '\n';
        return;
    }
    // Each readout line is five seconds of frames; the link's count of
    // bytes at each line gives the bytes of the same frames.
    std::vector<std::int64_t> delivered;
    // One sample for each turn of the loop below, from the start of the program on, so the opening
    // is included. It is sorted afterwards for the median and the largest.
    std::vector<std::int64_t> queued;
    std::size_t lines = 0;
    // Three readouts of five seconds need about 15 s, so most of the 90 s is room for a slow start
    // over the link.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The wait for the exit is also what paces the loop. It ends at the third line, at the
    // deadline, or when the program stops by itself.
    while (lines < 3 && std::chrono::steady_clock::now() < deadline && !program.WaitForExit(std::chrono::milliseconds(20))) {
        // One call: each reads what came, and may move the text.
        const std::string& output = program.Output();
        const auto now = static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n'));
        queued.push_back(link.QueuedToServer());
        // One byte count is stored for each new line. Lines that arrive in the same turn get
        // nearly the same count, and `lines` may pass 3 when several come at once; only the first
        // three counts are used.
        for (; lines < now; ++lines) {
            delivered.push_back(link.DeliveredToServer());
        }
    }
    program.Signal(SIGTERM);
    program.WaitForExit(std::chrono::seconds(5));
    double frames = 0;
    for (std::size_t at = 0, line = 0; line < 3 && at != std::string::npos; ++line) {
        const std::string& text = program.Output();
        const std::size_t end = text.find('\n', at);
        if (line > 0 && end != std::string::npos) {
            frames += std::strtod(text.c_str() + at, nullptr);
        }
        at = end == std::string::npos ? end : end + 1;
    }
    // Three byte counts are needed for delivered[2] below. They also mean that `queued` is not
    // empty, since each turn of the loop adds its sample there first. `frames` is a divisor and so
    // must be above zero.
    if (delivered.size() < 3 || frames <= 0) {
        std::cout << "  not measured: the program gave " << delivered.size() << " of 3 readouts in 90 s\n";
        return;
    }
    // Two readouts of five seconds each, the same two whose frames were added up.
    const double seconds = 10.0;
    const double fps = frames / seconds;
    // The counts taken at the first and the third line enclose the frames of the second and third.
    // If 4,200,000 bytes went by for 420 frames, a frame takes 10,000 bytes. A link of 1,250,000
    // bytes a second carries 125 of those, so 42 frames per second use 34 % of it.
    const double bytes = static_cast<double>(delivered[2] - delivered[0]) / frames;
    const double carried = static_cast<double>(shape.bytesPerSecond) / bytes;
    std::sort(queued.begin(), queued.end());
    // 50 ms each way make a tenth of a second, hence the division by 10. At 1,250,000 bytes a
    // second that is 125,000 bytes, printed as 122 KB of 1024 bytes. It is the measure for the
    // waiting bytes printed beside it.
    const double roundTrip = static_cast<double>(shape.bytesPerSecond) / 10.0;
    std::cout << "  the program: " << Format(fps, 0) << " frames per second at " << Format(bytes, 0)
              << " bytes a frame; the link carries " << Format(carried, 0) << " such frames a second: "
              << Format(100.0 * fps / carried, 0) << " % of it used\n"
              << "  waiting on the way to the server, median " << Format(static_cast<double>(queued[queued.size() / 2]) / 1024.0, 0)
              << " KB, most " << Format(static_cast<double>(queued.back()) / 1024.0, 0) << " KB; the link holds "
              << Format(roundTrip / 1024.0, 0) << " KB in a round trip\n";
}

// The same measurements on Wayland: a private headless sway, each loop in
// a process of its own, rounds interleaved.
struct WaylandLoop {
    std::string key;  // the child to run
    std::string words;
};

// There is one state for the whole set, unlike the X11 screens, which can fail one by one. As
// there, it starts as failed.
struct WaylandFigures {
    WindowFigures::State state = WindowFigures::State::failed;
    std::string why;
    std::map<std::string, std::vector<double>> ns;            // wall clock per frame, by child
    std::map<std::string, std::vector<ChildReport>> rounds;   // every round's report, by child
};

// SayWayland picks entries by position: 0 is the plain wl_shm loop, 1 the program with 4 buffers,
// 3 SDL's present and 4 the ceiling. A loop put in between would shift them, so both places must
// change together. `key` is what the child is started with and also where its figures are filed.
const std::vector<WaylandLoop>& WaylandLoops() {
    static const std::vector<WaylandLoop> loops = {
        {waylandShmLoopChild, "a plain wl_shm loop (3 buffers, a 40 x 40 box damaged, unpaced)"},
        {std::string(waylandLoopChild) + "=4", "the program, 4 buffers (its own choice)"},
        {std::string(waylandLoopChild) + "=3", "the program, 3 buffers"},
        {waylandSdlPresentChild, "SDL's window surface, present only (an unchanged full frame)"},
        {WaylandCeiling().Child(), "the ceiling loop (" + WaylandCeiling().Words() + ")"},
    };
    return loops;
}

// Runs the loops in interleaved rounds, as on X11: 5 rounds of 5 loops are 25 good runs. A loop
// that fails three times running ends the measurement with the state still failed.
WaylandFigures MeasureWayland(const std::string& self) {
    WaylandFigures figures;
    if (!xclient::FindOnPath("sway")) {
        figures.state = WindowFigures::State::skipped;
        figures.why = "sway is not installed (scripts/install-deps.sh bench installs it)";
        return figures;
    }
    std::cout << "\nThe Wayland loops, each in its own process on a private headless sway of its own (pixman renderer):\n";
    for (int round = 1; round <= windowRounds; ++round) {
        for (const WaylandLoop& loop : WaylandLoops()) {
            // A compositor of its own for every loop, and another try on a
            // new one when a loop fails: sway 1.7 was seen to crash now and
            // then as a client came or went, whatever the client.
            ChildReport report;
            // Stops at the first good report; otherwise the report of the third attempt is the one
            // that counts. `sway` is declared inside, which gives every attempt a new one. Only a
            // failed loop is tried again: a sway that does not start ends the measurement at once.
            for (int attempt = 1; attempt <= 3 && !report.ok; ++attempt) {
                xclient::HeadlessSway sway;
                if (!sway.Start(1280, 1024)) {
                    figures.why = "the private sway did not start: " + sway.Error();
                    return figures;
                }
                std::vector<std::string> environment = sway.ClientEnvironment();
                // With the driver named, SDL does not fall back to X11, where the loop would be
                // timed on the wrong display.
                environment.push_back("SDL_VIDEODRIVER=wayland");
                report = RunChild(self, loop.key, environment, childLimit);
                // Said only while another attempt is left; the last failure is reported below the
                // loop.
                if (!report.ok && attempt < 3) {
                    std::cout << "  round " << round << ", " << loop.words << ": failed (" << report.error
                              << "), trying again on a new sway\n";
                }
            }
            std::cout << "  round " << round << ", " << loop.words << ": ";
            if (!report.ok) {
                std::cout << "not measured: " << report.error << '\n';
                figures.why = loop.words + " could not be measured: " + report.error;
                return figures;
            }
            figures.ns[loop.key].push_back(report.Number("ns_per_frame"));
            figures.rounds[loop.key].push_back(report);
            std::cout << Format(1e9 / report.Number("ns_per_frame"), 0) << " frames per second\n";
        }
    }
    // Set only once all rounds are through, so `measured` promises that each loop has its entries
    // in both maps. SayWayland reads them with at(), which throws for a missing key.
    figures.state = WindowFigures::State::measured;
    return figures;
}

// What a loop sent and read a frame, as the sockets saw it.
void SayWire(const std::string& who, const ChildReport& report, const char* requests) {
    std::cout << "    " << who << ": " << Format(report.Number("cpu_us_per_frame"), 1) << " us of client CPU, "
              << Format(report.Number("requests_per_frame"), 2) << " " << requests << " in "
              << Format(report.Number("bytes_per_frame"), 0) << " bytes and " << Format(report.Number("writes_per_frame"), 2)
              << " writes, " << Format(report.Number("reads_per_frame"), 2) << " reads ("
              << Format(report.Number("empty_reads_per_frame"), 2) << " finding nothing), "
              << Format(report.Number("polls_per_frame"), 2) << " polls ("
              << Format(report.Number("empty_polls_per_frame"), 2) << " finding nothing) a frame.\n";
}

// What the drawing alone leaves of a ceiling. A client that drew each frame
// and otherwise did only the ceiling loop's work would spend the loop's
// client CPU and the drawing's every frame, so it could go no faster than
// that sum, nor than the loop itself. Where the loop's client is busy the
// whole frame, that bounds the ratio any drawing client can reach; where it
// waits for the server, the drawing fits in the wait. The drawing is timed
// in memory, where no server competes for its caches, so the bound errs
// high.
void SayDrawingBound(double ceilingNs, double ceilingCpuUs, double drawingNs) {
    // A drawing time of 0 means that it was not measured, and then no bound is given.
    if (drawingNs <= 0 || ceilingCpuUs <= 0) {
        return;
    }
    // CPU time comes in microseconds and the rest in nanoseconds. A ceiling of 20000 ns with 15 us
    // of CPU and 10000 ns of drawing gives max(20000, 25000), a bound of 0.80. With 5 us of CPU
    // the sum is only 15000, the drawing fits in the wait, and the bound is 1.00.
    const double drawnNs = std::max(ceilingNs, ceilingCpuUs * 1e3 + drawingNs);
    std::cout << "  A client that drew each frame (" << Format(drawingNs / 1e3, 1)
              << " us in memory) and otherwise did only the ceiling loop's work (" << Format(ceilingCpuUs, 1)
              << " us of client CPU a frame) could reach at most " << Format(ceilingNs / drawnNs, 2) << " of it.\n";
}

// False when the loops could not be measured; a target not met is said,
// as the others are, and fails nothing.
bool SayWayland(const WaylandFigures& wayland, double drawingNs) {
    // A skip returns true, so a machine without sway does not fail the run. Both early returns
    // also keep the look-ups below from maps that may lack entries.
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
    // The program's figures are those with 4 buffers. The run with 3 appears only in the list of
    // all loops at the end.
    const std::string program = WaylandLoops()[1].key;
    const double frameNs = Median(wayland.ns.at(program));
    const double shmNs = Median(wayland.ns.at(waylandShmLoopChild));
    const double sdlNs = Median(wayland.ns.at(waylandSdlPresentChild));
    const ChildReport programFigures = MedianOfRounds(wayland.rounds.at(program));
    const auto path = programFigures.values.find("path");
    // Tells which path the program reported having taken. A report without one counts as not the
    // program's own buffers.
    const bool own = path != programFigures.values.end() && path->second == "wl_shm";
    std::cout << "Wayland frame rate (SDL2's Wayland driver on a private headless sway, "
              << (own ? "the program's own wl_shm buffers" : "NOT the program's own buffers: SDL's window surface")
              << "): " << Format(1e9 / frameNs, 0) << " frames per second.\n";
    // These are times and not rates, so the other loop's time goes on top: 40000 ns against the
    // program's 50000 ns gives 0.80. A larger ratio is better for the program here and in the two
    // below.
    const double toShm = shmNs / frameNs;
    std::cout << "  Against " << WaylandLoops()[0].words << ": " << Format(1e9 / shmNs, 0) << " per second. Ratio "
              << Format(toShm, 2) << " (target at least 0.5): " << Verdict(toShm >= 0.5) << ".\n";
    const double toSdl = sdlNs / frameNs;
    std::cout << "  Against " << WaylandLoops()[3].words << ": " << Format(1e9 / sdlNs, 0) << " per second. Ratio "
              << Format(toSdl, 2) << " (target at least 10): " << Verdict(toSdl >= 10.0) << ".\n";
    const std::string ceiling = WaylandCeiling().Child();
    const double ceilingNs = Median(wayland.ns.at(ceiling));
    const double toCeiling = ceilingNs / frameNs;
    std::cout << "  Against its ceiling, " << WaylandLoops()[4].words << ": " << Format(1e9 / ceilingNs, 0)
              << " per second. Ratio " << Format(toCeiling, 2) << " (target at least 0.9): " << Verdict(toCeiling >= 0.9)
              << ".\n";
    const ChildReport ceilingFigures = MedianOfRounds(wayland.rounds.at(ceiling));
    SayDrawingBound(ceilingNs, ceilingFigures.Number("cpu_us_per_frame"), drawingNs);
    SayWire("the program", programFigures, "messages");
    SayWire("the ceiling loop", ceilingFigures, "messages");
    std::cout << "  Per frame (client CPU, rectangles and pixels damaged, waits for a free image):\n";
    // The reports give the presented part as a share of a full frame. Times this it becomes
    // pixels: a share of 0.02 on a canvas of 1000 x 1000 would be 20000. The cast comes first, so
    // the product is worked out in floating point.
    const double full = static_cast<double>(canvasWidth) * canvasHeight;
    for (const WaylandLoop& loop : WaylandLoops()) {
        const ChildReport report = MedianOfRounds(wayland.rounds.at(loop.key));
        std::cout << "    " << loop.words << ": " << Format(1e9 / Median(wayland.ns.at(loop.key)), 0) << " per second, "
                  << Format(report.Number("cpu_us_per_frame"), 1) << " us of client CPU, "
                  << Format(report.Number("rects_per_frame"), 1) << " rectangles, "
                  << Format(report.Number("presented_share") * full, 0) << " pixels, "
                  << Format(report.Number("waits_per_frame"), 3) << " waits for a free image.\n";
    }
    return true;
}

// `failed` is set only when the count could not be made, and is not cleared otherwise, so one flag
// can go through several calls. A target that was missed is printed and leaves it alone.
void SayAllocations(const char* where, const AllocationsPerFrame& counted, bool sdl, bool& failed) {
    std::cout << "Heap allocations per frame, " << where << ": ";
    if (!counted.ok) {
        std::cout << "not counted: " << counted.error << '\n';
        failed = true;
        return;
    }
    std::cout << Format(counted.operatorNew, 3) << " operator new";
    // The same question decides what the verdict rests on: where C allocations cannot be counted
    // their figure stays 0, and only operator new can miss the target.
    if (CountsCAllocations()) {
        std::cout << ", " << Format(counted.cAllocations, 3)
                  << " C allocations (malloc and friends, operator new included)";
    } else {
        std::cout << " (C allocations are not counted with this C library)";
    }
    std::cout << ", over " << counted.frames << " frames after a warm-up. Target zero: ";
    // Compared with exactly zero and not with the rounded text. One allocation in 3600 frames is
    // about 0.0003 a frame: it prints as 0.000 and still misses the target.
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

// A path that is neither of the two is put down as SDL's present, so a new path of the program
// needs its words here.
const char* PathInWords(const std::string& path) {
    if (path == "shm") {
        return "its own present, a ring of shared-memory images";
    }
    if (path == "pixmap") {
        return "its own present, through a pixmap";
    }
    return "SDL's present";
}

// One screen's figures against its two floors; false when a target was missed.
bool SayScreen(const ScreenFigures& figures, double drawingNs) {
    const Screen& screen = *figures.screen;
    // Must come before the look-ups: a screen that failed may lack entries, and at() would throw.
    if (!figures.measured) {
        std::cout << screen.words << ": FAILED, " << figures.why << ".\n";
        return false;
    }
    const double frameNs = Median(figures.ns.at(programLoopChild));
    const double tripNs = Median(figures.ns.at(roundTripChild));
    const double sdlNs = Median(figures.ns.at(presentOnlyChild));
    const ChildReport program = MedianOfRounds(figures.rounds.at(programLoopChild));
    // The loop compared against goes on top, as times: 60000 ns for a round trip against 40000 ns
    // for a frame gives 1.50, which means that the program is faster than one round trip a frame
    // allows.
    const double againstTrips = tripNs / frameNs;
    const double againstSdl = sdlNs / frameNs;
    std::cout << screen.words << ": the program " << Format(1e9 / frameNs, 0) << " frames per second ("
              << PathInWords(program.values.at("path")) << "; a frame " << Format(program.Number("cpu_us_per_frame"), 1)
              << " us of CPU, " << Format(program.Number("rects_per_frame"), 1) << " rectangles holding "
              << Format(100 * program.Number("presented_share"), 2) << " % of the pixels, "
              << Format(program.Number("waits_per_frame"), 3) << " waits for a free image). Against the round-trip limit ("
              << ChildWords(roundTripChild) << ", " << Format(1e9 / tripNs, 0) << " per second): "
              << Format(againstTrips, 2) << " (target at least 1.0: " << Verdict(againstTrips >= 1.0)
              << "). Against SDL's own present-only loop (" << Format(1e9 / sdlNs, 0) << " per second): "
              << Format(againstSdl, 2) << " (target at least 2.5: " << Verdict(againstSdl >= 2.5) << ").\n";
    // Only screens with a ceiling ran that child, so its figures may be looked up nowhere but in
    // here.
    if (screen.ceiling) {
        const std::string child = CeilingOf(screen);
        const double ceilingNs = Median(figures.ns.at(child));
        const double share = ceilingNs / frameNs;
        const double target = screen.sharedMemory ? 0.9 : 0.7;
        // Must choose as CeilingOf does, or the words would describe another loop than the one
        // whose figures are shown.
        const CeilingLoop loop = screen.sharedMemory ? X11SharedMemoryCeiling() : X11FillCeiling();
        std::cout << "  Against its ceiling loop (" << loop.Words() << ", " << Format(1e9 / ceilingNs, 0)
                  << " per second): " << Format(share, 2) << " (target at least " << Format(target, 1)
                  << "): " << Verdict(share >= target) << ".\n";
        const ChildReport ceilingFigures = MedianOfRounds(figures.rounds.at(child));
        SayDrawingBound(ceilingNs, ceilingFigures.Number("cpu_us_per_frame"), drawingNs);
        const double cpu = program.Number("cpu_us_per_frame");
        // What is judged beside the rate depends on the way: the client's CPU time with shared
        // memory, and the bytes written to the server without it, since there the drawing has to
        // go through the socket.
        if (screen.sharedMemory) {
            std::cout << "  The program's client CPU a frame: " << Format(cpu, 1)
                      << " us (target at most 15): " << Verdict(cpu <= 15.0) << ".\n";
        } else {
            const double bytes = program.Number("bytes_per_frame");
            std::cout << "  Bytes the program writes to the server a frame: " << Format(bytes, 0)
                      << " (target at most 8192): " << Verdict(bytes <= 8192.0) << ".\n";
        }
        SayWire("the program", program, "requests");
        SayWire("the ceiling loop", ceilingFigures, "requests");
        std::cout << "  Waits for a free image a frame: the program " << Format(program.Number("waits_per_frame"), 3)
                  << ", the ceiling loop " << Format(ceilingFigures.Number("waits_per_frame"), 3) << ".\n";
    }
    // The loop with the difference switched off ran on the main screen alone, so this look-up
    // would throw on the others.
    if (screen.main) {
        const double fullNs = Median(figures.ns.at(noDifferenceChild));
        const double gain = fullNs / frameNs;
        std::cout << "  Against the same program with the difference switched off (every pixel written and presented, "
                  << Format(1e9 / fullNs, 0) << " per second): " << Format(gain, 2)
                  << " (target at least 2): " << Verdict(gain >= 2.0) << ".\n";
        // A share from 0 to 1, compared as it is and multiplied by 100 only for the text: 0.02 is
        // the 2 % of the target.
        const double written = program.Number("written_share");
        std::cout << "  Pixels written per frame, as a share of a full frame: " << Format(100 * written, 2)
                  << " % (target at most 2 %): " << Verdict(written <= 0.02) << ".\n";
        // The ceiling, CPU and byte targets are printed above but do not count in this result.
        return againstTrips >= 1.0 && againstSdl >= 2.5 && gain >= 2.0 && written <= 0.02;
    }
    return againstTrips >= 1.0 && againstSdl >= 2.5;
}

// Prints every figure and works out the exit code. 1 means that something could not be measured:
// an allocation count, the Wayland loops, or a screen. A missed target or a benchmark left out by
// a filter is only said. The in-memory part comes first because its drawing time is needed for the
// bounds printed with the windowed loops.
int Summarise(const FigureKeeper& keeper, const AllocationsPerFrame& headlessAllocations, const WindowFigures& window,
              const WaylandFigures& wayland) {
    bool failed = false;
    std::cout << "\nSummary, on " << MachineInWords()
              << ". In-memory figures are medians of the repetitions in CPU time; windowed figures are medians of "
              << windowRounds << " rounds (" << otherRounds << " on the other screens) in wall-clock time.\n";

    const Figure fill = keeper.Get(fillTriangleName);
    const Figure fillFloor = keeper.Get(fillTriangleFloorName);
    if (fill.ok && fillFloor.ok) {
        // One iteration fills trianglesPerIteration triangles, in the benchmark and in its floor
        // alike. The division does not change the ratio; it makes the printed times those of a
        // single triangle.
        const double perTriangle = fill.cpuNs / static_cast<double>(trianglesPerIteration);
        const double floorPerTriangle = fillFloor.cpuNs / static_cast<double>(trianglesPerIteration);
        const double ratio = perTriangle / floorPerTriangle;
        std::cout << "FillTriangle: " << Format(perTriangle, 1) << " ns per triangle; its floor, the same spans with a"
                  << " plain 32-bit fill: " << Format(floorPerTriangle, 1) << " ns. Ratio " << Format(ratio, 2)
                  << " (target at most 1.5): " << Verdict(ratio <= 1.5) << ".\n";
    } else if (!fill.ok || !fillFloor.ok) {
        // Gives the error of the benchmark itself if that is the missing one, else that of its
        // floor.
        std::cout << "FillTriangle: not measured (" << (fill.ok ? fillFloor.error : fill.error)
                  << "; a --benchmark_filter may have left it out).\n";
    }

    const Figure frame = keeper.Get(headlessFrameName);
    const Figure frameFloor = keeper.Get(headlessFrameFloorName);
    if (frame.ok && frameFloor.ok) {
        // Here the floor is the divisor, so a smaller ratio is better, the other way round from
        // the windowed ratios.
        const double ratio = frame.cpuNs / frameFloor.cpuNs;
        std::cout << "Headless frame (the frame loop on the in-memory backend: drawing on the canvas, comparing, and"
                     " writing what changed into the window's pixels): "
                  << Format(frame.cpuNs / 1e3, 1)
                  << " us per frame; its floor, clearing a picture of plain pixels and filling the same spans: "
                  << Format(frameFloor.cpuNs / 1e3, 1) << " us. Ratio " << Format(ratio, 2)
                  << " (no target: the canvas is tuned for windowed frames, see docs/canvas-tuning.md).\n";
    } else {
        std::cout << "Headless frame: not measured (" << (frame.ok ? frameFloor.error : frame.error)
                  << "; a --benchmark_filter may have left it out).\n";
    }
    const Figure ring = keeper.Get(ringFrameName);
    const Figure ringFloor = keeper.Get(ringFrameFloorName);
    if (ring.ok && ringFloor.ok) {
        std::cout << "Ring frame (the canvas's part of an X11 shared-memory frame, in memory: drawing, then bringing"
                     " the next of four images up to the picture from four frames before): "
                  << Format(ring.cpuNs / 1e3, 1) << " us per frame; its floor, storing the same pixels worked out"
                  << " beforehand: " << Format(ringFloor.cpuNs / 1e3, 1) << " us. Ratio "
                  << Format(ring.cpuNs / ringFloor.cpuNs, 2) << " (no target).\n";
    } else {
        std::cout << "Ring frame: not measured (" << (ring.ok ? ringFloor.error : ring.error)
                  << "; a --benchmark_filter may have left it out).\n";
    }

    const Figure drawing = keeper.Get(drawingName);
    if (drawing.ok) {
        std::cout << "Drawing alone (the clear and the triangle on the canvas, nothing compared or presented): "
                  << Format(drawing.cpuNs / 1e3, 1) << " us per frame (no target: the ceiling loops draw nothing,"
                  << " so it bounds what the program can reach of them).\n";
    }
    // 0 stands for not measured and makes SayDrawingBound keep quiet.
    const double drawingNs = drawing.ok ? drawing.cpuNs : 0.0;

    SayAllocations("in-memory backend", headlessAllocations, false, failed);
    // SayWayland stands on the left of the ||, so its lines are printed even when `failed` is
    // already true. The other way round it would be passed over.
    failed = !SayWayland(wayland, drawingNs) || failed;

    // Both early returns come before the SDL backend's allocations, which are counted only in a
    // windowed run. A skip keeps the exit code of what was measured before it.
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
    for (const ScreenFigures& screen : window.screens) {
        // Only a screen without figures fails the run. What SayScreen returns about the targets is
        // not used here.
        if (!screen.measured) {
            failed = true;
        }
        SayScreen(screen, drawingNs);
    }
    SayAllocations("SDL backend", window.allocations, true, failed);
    return failed ? 1 : 0;
}

}  // namespace

}  // namespace velmora::bench

int main(int argc, char** argv) {
    using namespace velmora::bench;
    // The timed loops run in processes of their own, and this is where such a process starts. It
    // is handled before everything else, so that a child runs its one loop and none of the checks
    // and benchmarks below.
    constexpr const char* childFlag = "--window-child=";
    if (argc == 2 && std::strncmp(argv[1], childFlag, std::strlen(childFlag)) == 0) {
        const std::string child = argv[1] + std::strlen(childFlag);
        // The prefix tells the two kinds of child apart; the rest of the name is left to the
        // function called.
        return child.rfind(ceilingChildPrefix, 0) == 0 ? RunCeilingChild(child) : RunWindowChild(child);
    }
    // Only the sweep that chose each way's ceiling loop: ways named with
    // commas (x11-shm, x11-fill, wayland).
    constexpr const char* sweepFlag = "--ceiling-sweep=";
    if (argc == 2 && std::strncmp(argv[1], sweepFlag, std::strlen(sweepFlag)) == 0) {
        std::vector<std::string> ways;
        std::string list = argv[1] + std::strlen(sweepFlag);
        // The erase runs after the body, which still needs the text in front of the comma. For
        // "x11-shm,wayland" the comma is at 7: "x11-shm" is stored, 8 characters go, and "wayland"
        // is left for the push after the loop. A list without a comma skips the loop and is stored
        // whole.
        for (std::size_t comma; (comma = list.find(',')) != std::string::npos; list.erase(0, comma + 1)) {
            ways.push_back(list.substr(0, comma));
        }
        ways.push_back(list);
        return RunCeilingSweep(SelfPath(argv[0]), ways);
    }

    // Only the program on the far display.
    if (argc == 2 && std::strcmp(argv[1], "--far-display") == 0) {
        MeasureFarDisplay();
        return 0;
    }

    // Only the Wayland loops, for work on the Wayland frame.
    if (argc == 2 && std::strcmp(argv[1], "--wayland") == 0) {
        // No drawing benchmark has run in this mode, so 0.0 is passed and the bound is left out. A
        // skip counts as success.
        return SayWayland(MeasureWayland(SelfPath(argv[0])), 0.0) ? 0 : 1;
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
    // Initialize takes pointers to writable text, so the flag is kept in a string. That string
    // must live as long as `args`, which points into it.
    std::vector<char*> args = {argv[0], interleave.data()};
    bool window = true;
    for (int i = 1; i < argc; ++i) {
        // This flag belongs to the program and is kept from the library, which would report it as
        // unrecognised.
        if (std::strcmp(argv[i], "--no-window") == 0) {
            window = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Counted before the null is added, so that args[count] is the null that ends an argument
    // list.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Initialize has taken its own flags out of `args` and lowered `count`. What is left besides
    // the program's name is a mistake on the command line, answered with exit code 2 to tell it
    // from the 1 of a failed measurement.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    // The benchmarks have to be registered before the run. `console` files the results in
    // `keeper`, from which Summarise takes them, so `keeper` has to outlive the run.
    RegisterMemoryBenchmarks();
    FigureKeeper keeper;
    ConsoleAndKeep console(keeper);
    benchmark::RunSpecifiedBenchmarks(&console);

    velmora::MemoryPlatform memory;
    // Counted in this process on the in-memory backend, while the count for the SDL backend comes
    // from a child. Comparing the two shows which allocations are made below the program.
    const AllocationsPerFrame headless = CountAllocationsPerFrame(memory, 360, 3600);
    std::cout.flush();
    WindowFigures windowed;
    WaylandFigures wayland;
    if (window) {
        windowed = MeasureWindowed(SelfPath(argv[0]));
        std::cout.flush();
        MeasureFarDisplay();
        std::cout.flush();
        wayland = MeasureWayland(SelfPath(argv[0]));
    } else {
        // Both states have to be set, since they start as failed and --no-window would otherwise
        // end with exit code 1.
        windowed.state = WindowFigures::State::skipped;
        windowed.why = "as asked (--no-window)";
        wayland.state = WindowFigures::State::skipped;
        wayland.why = "as asked (--no-window)";
    }
    return Summarise(keeper, headless, windowed, wayland);
}
