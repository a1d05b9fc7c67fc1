// The real program on Wayland compositors nobody here wrote, each on its
// headless backend: where the window shows, at what size, and what the
// program says where it cannot run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "xclient/headless_compositor.h"

namespace velmora {
namespace xclient {
void PrintTo(Compositor compositor, std::ostream* out) { *out << NameOf(compositor); }
}  // namespace xclient
namespace {

using namespace std::chrono_literals;
using xclient::Compositor;
using xclient::HeadlessCompositor;

constexpr const char* program = VELMORA_PROGRAM;

// How long a wait for something the program or a compositor should do may
// last. Two cores shared with a whole test run slow a compositor and the
// program down many times over; each wait ends as soon as what it waits
// for holds, so a generous bound costs nothing when all is well.
constexpr auto patience = 60s;

// What the program asked of the compositor for its toplevel, read from
// libwayland's log of the program's requests and events (WAYLAND_DEBUG).
// Each commit of the toplevel's surface that brings a buffer is one picture
// shown; the size limits and window geometry in force then are what the
// compositor holds the window to.
class ProtocolLog {
public:
    struct Shown {
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
        int geometryWidth = 0, geometryHeight = 0;  // the buffer's, where no geometry was set
        int bufferWidth = 0, bufferHeight = 0;
    };

    // Reads the lines of `text` not read before.
    void Read(const std::string& text) {
        while (true) {
            const std::size_t end = text.find('\n', read_);
            if (end == std::string::npos) {
                return;
            }
            Line(text.substr(read_, end - read_));
            read_ = end + 1;
        }
    }

    const std::vector<Shown>& Pictures() const { return shown_; }
    // Whether the compositor said the toplevel's surface is on an output.
    bool OnAnOutput() const { return onOutput_; }
    std::size_t Toplevels() const { return toplevels_; }

private:
    struct Toplevel {
        int surface = 0;
        int shellSurface = 0;
        int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    };

    void Line(const std::string& line) {
        static const std::regex call(R"(^\[ *[0-9.]+\] +(-> )?([a-z_0-9]+)@([0-9]+)\.([a-z_]+)\((.*)\)$)");
        std::smatch parts;
        if (!std::regex_match(line, parts, call)) {
            return;
        }
        const bool request = parts[1].matched;
        const std::string interface = parts[2];
        const int id = std::stoi(parts[3]);
        const std::string name = parts[4];
        const std::vector<std::string> arguments = Split(parts[5]);
        const auto number = [&arguments](std::size_t i) { return i < arguments.size() ? Number(arguments[i]) : 0; };
        if (request && interface == "xdg_wm_base" && name == "get_xdg_surface" && arguments.size() == 2) {
            surfaceOf_[Number(arguments[0])] = Number(arguments[1]);
        } else if (request && interface == "xdg_surface" && name == "get_toplevel") {
            toplevel_ = {surfaceOf_[id], id};
            toplevelId_ = number(0);
            ++toplevels_;
        } else if (request && interface == "xdg_toplevel" && id == toplevelId_ && name == "set_min_size") {
            toplevel_.minWidth = number(0);
            toplevel_.minHeight = number(1);
        } else if (request && interface == "xdg_toplevel" && id == toplevelId_ && name == "set_max_size") {
            toplevel_.maxWidth = number(0);
            toplevel_.maxHeight = number(1);
        } else if (request && interface == "xdg_toplevel" && id == toplevelId_ && name == "destroy") {
            toplevelId_ = 0;
            toplevel_ = {};
        } else if (request && interface == "xdg_surface" && name == "set_window_geometry") {
            geometry_[id] = {number(2), number(3)};
        } else if (request && interface == "wl_shm_pool" && name == "create_buffer") {
            bufferSize_[number(0)] = {number(2), number(3)};
        } else if (request && interface == "wl_surface" && name == "attach") {
            attached_[id] = number(0);
        } else if (request && interface == "wl_surface" && name == "commit") {
            Committed(id);
        } else if (!request && interface == "wl_surface" && name == "enter") {
            onOutput_ = onOutput_ || (toplevelId_ != 0 && id == toplevel_.surface);
        }
    }

    void Committed(int surface) {
        const auto attached = attached_.find(surface);
        if (toplevelId_ == 0 || surface != toplevel_.surface || attached == attached_.end() || attached->second == 0) {
            return;
        }
        const std::pair<int, int> buffer = bufferSize_[attached->second];
        attached_.erase(attached);
        const auto geometry = geometry_.find(toplevel_.shellSurface);
        const std::pair<int, int> shape = geometry != geometry_.end() ? geometry->second : buffer;
        shown_.push_back({toplevel_.minWidth, toplevel_.minHeight, toplevel_.maxWidth, toplevel_.maxHeight,
                          shape.first, shape.second, buffer.first, buffer.second});
    }

    static std::vector<std::string> Split(const std::string& list) {
        std::vector<std::string> items;
        std::istringstream in(list);
        for (std::string item; std::getline(in, item, ',');) {
            items.push_back(item);
        }
        return items;
    }

    // "640", " new id wl_buffer@40", " wl_surface@17", " nil": the number in it.
    static int Number(const std::string& item) {
        const std::size_t at = item.find('@');
        const std::string digits = at == std::string::npos ? item : item.substr(at + 1);
        try {
            return std::stoi(digits);
        } catch (...) {
            return 0;
        }
    }

    std::size_t read_ = 0;
    std::map<int, int> surfaceOf_;
    std::map<int, std::pair<int, int>> geometry_;
    std::map<int, std::pair<int, int>> bufferSize_;
    std::map<int, int> attached_;
    int toplevelId_ = 0;
    Toplevel toplevel_;
    std::size_t toplevels_ = 0;
    std::vector<Shown> shown_;
    bool onOutput_ = false;
};

// An output's pixels from grim's PPM as colour values, row by row.
struct Output {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> colours;
};

std::optional<Output> ParsePpm(const std::string& ppm) {
    std::istringstream in(ppm);
    std::string magic;
    Output output;
    int maximum = 0;
    in >> magic >> output.width >> output.height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || output.width <= 0 || output.height <= 0) {
        return std::nullopt;
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    if (ppm.size() < start + 3u * static_cast<std::size_t>(output.width) * static_cast<std::size_t>(output.height)) {
        return std::nullopt;
    }
    for (std::size_t i = start; i + 2 < ppm.size(); i += 3) {
        output.colours.push_back(static_cast<std::uint8_t>(ppm[i]) |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 1])) << 8 |
                                 static_cast<std::uint32_t>(static_cast<std::uint8_t>(ppm[i + 2])) << 16);
    }
    return output;
}

constexpr std::uint32_t green = 250u << 8;

// Where the first green pixel of each frame is, in reading order.
const std::vector<std::pair<int, int>>& FirstGreen() {
    static std::vector<std::pair<int, int>> firsts;
    if (firsts.empty()) {
        for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
            const std::vector<std::uint32_t> frame = test::FrameColours(angle);
            const auto at = static_cast<int>(std::find(frame.begin(), frame.end(), green) - frame.begin());
            firsts.emplace_back(at % canvasWidth, at / canvasWidth);
        }
    }
    return firsts;
}

// The angle of an exact frame shown anywhere on the output, if there is
// one: the first green pixel on the output is the first of the frame, so
// each frame's own first green pixel says where that frame would lie.
std::optional<std::int32_t> FrameOnTheOutput(const Output& output) {
    const auto first = std::find(output.colours.begin(), output.colours.end(), green);
    if (first == output.colours.end()) {
        return std::nullopt;
    }
    const int at = static_cast<int>(first - output.colours.begin());
    std::set<std::pair<int, int>> tried;
    for (const auto& [frameX, frameY] : FirstGreen()) {
        const int left = at % output.width - frameX;
        const int top = at / output.width - frameY;
        if (left < 0 || top < 0 || left + canvasWidth > output.width || top + canvasHeight > output.height ||
            !tried.emplace(left, top).second) {
            continue;
        }
        std::vector<std::uint32_t> crop;
        crop.reserve(static_cast<std::size_t>(canvasWidth) * canvasHeight);
        for (int y = 0; y < canvasHeight; ++y) {
            const auto row = output.colours.begin() + (top + y) * output.width + left;
            crop.insert(crop.end(), row, row + canvasWidth);
        }
        if (const std::optional<std::int32_t> angle = test::AngleShown(crop)) {
            return angle;
        }
    }
    return std::nullopt;
}

void ExpectACleanEndOnSigterm(xclient::ChildProcess& velmora) {
    velmora.Signal(SIGTERM);
    const auto status = velmora.WaitForExit(patience);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
}

// The program's own lines in its standard error, among libwayland's log.
std::string LinesOfOurs(const std::string& errors) {
    std::string ours;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("velmora", 0) == 0) {
            ours += line + "\n";
        }
    }
    return ours;
}

class OnACompositor : public ::testing::TestWithParam<Compositor> {};

// On every compositor the window is on an output, every picture it shows
// is 640 x 480 and held there by equal least and greatest sizes (the
// title bar libdecor draws, where the compositor draws none, counted in),
// and where the compositor lets its output be read, the triangle is there
// and turns. SDL's Wayland driver is pinned, as a user would pin it.
TEST_P(OnACompositor, ShowsTheWindowAtItsOwnFixedSize) {
    HeadlessCompositor compositor;
    ASSERT_TRUE(compositor.Start(GetParam()))
        << compositor.Error() << " (`make test` installs " << xclient::PackageOf(GetParam()) << ")";
    std::vector<std::string> extra = compositor.ClientEnvironment();
    extra.insert(extra.end(), {"SDL_VIDEODRIVER=wayland", "WAYLAND_DEBUG=client"});
    const std::vector<std::string> more = test::WithoutLibraryLeakReports();
    extra.insert(extra.end(), more.begin(), more.end());
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = HeadlessCompositor::OtherDisplays(), .extra = extra}))
        << velmora.Error();

    // Only wlroots compositors let another program read their output; the
    // others say only through wl_surface.enter that the window is on one
    // (cage, which lets its output be read, never says so).
    const bool readable = GetParam() == Compositor::cage || GetParam() == Compositor::sway;
    ProtocolLog log;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while ((!(readable || log.OnAnOutput()) || log.Pictures().size() < 20) &&
           std::chrono::steady_clock::now() < deadline && !velmora.WaitForExit(0ms)) {
        std::this_thread::sleep_for(20ms);
        log.Read(velmora.Output());
    }
    log.Read(velmora.Output());
    ASSERT_FALSE(velmora.WaitForExit(0ms).has_value())
        << "the program ended; it said: " << LinesOfOurs(velmora.Output());
    EXPECT_TRUE(readable || log.OnAnOutput()) << "the compositor never put the window on an output ("
                                              << log.Toplevels() << " toplevels made, " << log.Pictures().size()
                                              << " pictures committed)";
    ASSERT_GE(log.Pictures().size(), 20u) << "the window showed fewer than 20 pictures in " << patience.count()
                                          << " s";
    for (std::size_t i = 0; i < log.Pictures().size(); ++i) {
        const ProtocolLog::Shown& shown = log.Pictures()[i];
        ASSERT_EQ(shown.bufferWidth, 640) << "picture " << i;
        ASSERT_EQ(shown.bufferHeight, 480) << "picture " << i;
        ASSERT_EQ(shown.geometryWidth, 640) << "picture " << i;
        ASSERT_GE(shown.geometryHeight, 480) << "picture " << i;
        ASSERT_TRUE(shown.minWidth == shown.geometryWidth && shown.minHeight == shown.geometryHeight &&
                    shown.maxWidth == shown.geometryWidth && shown.maxHeight == shown.geometryHeight)
            << "picture " << i << " is held between " << shown.minWidth << " x " << shown.minHeight << " and "
            << shown.maxWidth << " x " << shown.maxHeight << ", not at its " << shown.geometryWidth << " x "
            << shown.geometryHeight;
    }

    if (readable) {
        std::string error;
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        FirstGreen();
        std::set<std::int32_t> seen;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
            velmora.Output();  // keeps libwayland's log flowing
            const std::optional<std::string> ppm = compositor.GrabPpm(error);
            ASSERT_TRUE(ppm.has_value()) << error;
            const std::optional<Output> output = ParsePpm(*ppm);
            ASSERT_TRUE(output.has_value()) << "grim gave no picture of the output";
            if (const std::optional<std::int32_t> angle = FrameOnTheOutput(*output)) {
                seen.insert(*angle);
            }
        }
        EXPECT_EQ(seen.size(), 2u) << "the output showed " << seen.size()
                                   << " distinct exact frames of the program in " << patience.count() << " s";
    }
    ExpectACleanEndOnSigterm(velmora);
    EXPECT_EQ(LinesOfOurs(velmora.Output()), "");
}

INSTANTIATE_TEST_SUITE_P(Compositors, OnACompositor,
                         ::testing::Values(Compositor::cage, Compositor::sway, Compositor::kwin, Compositor::mutter),
                         [](const ::testing::TestParamInfo<Compositor>& param) {
                             return xclient::NameOf(param.param);
                         });

// weston's headless backend offers no seat, on which SDL's Wayland driver
// crashes inside SDL_Init. The program looks first: with weston's Xwayland
// beside it the window shows there; without, or with SDL's Wayland driver
// pinned, one line says why, and the exit code is 1. Never a signal.
struct WestonCase {
    const char* name;
    Compositor compositor;
    std::vector<std::string> extra;
    bool runs;
};

void PrintTo(const WestonCase& c, std::ostream* out) { *out << c.name; }

class OnHeadlessWeston : public ::testing::TestWithParam<WestonCase> {};

TEST_P(OnHeadlessWeston, RunsOnXwaylandOrSaysWhyInOneLine) {
    const WestonCase& c = GetParam();
    HeadlessCompositor weston;
    ASSERT_TRUE(weston.Start(c.compositor))
        << weston.Error() << " (`make test` installs " << xclient::PackageOf(c.compositor) << ")";
    std::vector<std::string> extra = c.extra;
    const std::vector<std::string> more = test::WithoutLibraryLeakReports();
    extra.insert(extra.end(), more.begin(), more.end());
    xclient::ChildProcess velmora;
    std::string error;
    // As weston's own user: its Xwayland lets no other in.
    ASSERT_TRUE(
        weston.StartClient(velmora, program, {.unset = HeadlessCompositor::OtherDisplays(), .extra = extra}, error))
        << error;
    if (!c.runs) {
        const auto status = velmora.WaitForExit(patience);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        const std::string& errors = velmora.Output();
        EXPECT_EQ(errors.rfind("velmora: cannot start the window system: ", 0), 0u) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "expected one line: " << errors;
        EXPECT_NE(errors.find("offers no seat"), std::string::npos) << errors;
        return;
    }
    Display* display = weston.ConnectToXwayland(error);
    ASSERT_NE(display, nullptr) << error;
    const auto window = xclient::FindWindow(display, "Velmora", patience);
    if (!window) {
        XCloseDisplay(display);
        FAIL() << "no window titled Velmora on weston's Xwayland; the program said: " << velmora.Output();
    }
    test::AngleShown({});  // builds the table of frames: the test's time, not the program's
    const test::ChannelBits bits = test::KeptBits(display, *window);
    std::set<std::int32_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (const auto angle = test::AngleShown(test::GrabColours(display, *window, 640, 480), bits)) {
            seen.insert(*angle);
        }
        std::this_thread::sleep_for(10ms);
    }
    XCloseDisplay(display);
    EXPECT_GE(seen.size(), 3u) << "fewer than three exact frames on Xwayland in " << patience.count() << " s";
    ExpectACleanEndOnSigterm(velmora);
    EXPECT_EQ(velmora.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, OnHeadlessWeston,
    ::testing::Values(WestonCase{"WaylandAlone", Compositor::weston, {}, false},
                      WestonCase{"WaylandPinnedBesideXwayland", Compositor::westonWithXwayland,
                                 {"SDL_VIDEODRIVER=wayland"}, false},
                      WestonCase{"XwaylandBeside", Compositor::westonWithXwayland, {}, true}),
    [](const ::testing::TestParamInfo<WestonCase>& param) { return std::string(param.param.name); });

// Stopping weston takes its Xwayland down, and with it the window manager,
// the window's frame and the window: the program says in one line that it
// lost the connection to the display, never that another program destroyed
// the window, which went only because the server did. A few rounds, as
// which of the two the program notices first is down to timing.
TEST(WestonStopping, SaysInOneLineThatTheConnectionToTheDisplayWasLost) {
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1) + " of " + std::to_string(rounds));
        HeadlessCompositor weston;
        ASSERT_TRUE(weston.Start(Compositor::westonWithXwayland))
            << weston.Error() << " (`make test` installs " << xclient::PackageOf(Compositor::westonWithXwayland) << ")";
        xclient::ChildProcess velmora;
        std::string error;
        ASSERT_TRUE(weston.StartClient(velmora, program,
                                       {.unset = HeadlessCompositor::OtherDisplays(),
                                        .extra = test::WithoutLibraryLeakReports()},
                                       error))
            << error;
        Display* display = weston.ConnectToXwayland(error);
        ASSERT_NE(display, nullptr) << error;
        const auto window = xclient::FindWindow(display, "Velmora", patience);
        bool drawing = false;
        if (window) {
            test::AngleShown({});  // builds the table of frames: the test's time, not the program's
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (!drawing && std::chrono::steady_clock::now() < deadline) {
                drawing = test::AngleShown(test::GrabColours(display, *window, 640, 480)).has_value();
            }
        }
        // Ours goes before the server does: Xlib would end this process too.
        XCloseDisplay(display);
        ASSERT_TRUE(drawing) << "the program shows no exact frame on weston's Xwayland; it said: "
                             << velmora.Output();
        weston.Stop();
        const auto status = velmora.WaitForExit(patience);
        ASSERT_TRUE(status.has_value()) << "still running " << patience.count() << " s after weston stopped";
        ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(velmora.Output(), "velmora: lost the connection to the display\n");
    }
}

}  // namespace
}  // namespace velmora
