// The real program under openbox with its window minimised, on X11 with
// its window covered by another, and on sway with its workspace not shown:
// it draws nothing nobody can see, and goes on turning once the window is
// back.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "support/ppm.h"
#include "support/wait.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;

// The processor time the process has used so far, user and system, in
// seconds.
double ProcessorSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold spaces: count from after it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoll(field);
        } else if (i == 15) {
            system = std::stoll(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How much of a core the process uses over `span`.
double ShareOfACore(int pid, std::chrono::milliseconds span) {
    const double before = ProcessorSeconds(pid);
    std::this_thread::sleep_for(span);
    return (ProcessorSeconds(pid) - before) / std::chrono::duration<double>(span).count();
}

// What a pager or a task bar sends the window manager.
void SendToTheWindowManager(Display* display, Window window, const char* message, long first, long second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

long WmState(Display* display, Window window) {
    const std::vector<long> state = xclient::CardinalProperty(display, window, "WM_STATE", 2);
    return state.empty() ? -1 : state[0];
}

using test::WaitUntil;

// Whether `grab` shows exact frames at two angles within 10 s. A grab that
// finds nothing (a window on its way back on the screen, say) counts as
// not yet; the last one's error is reported when the time runs out.
bool ExactFramesAtTwoAngles(
    const std::function<std::optional<std::vector<std::uint32_t>>(std::string& error)>& grab) {
    std::set<std::int32_t> seen;
    std::string error;
    WaitUntil(
        [&] {
            const auto grabbed = grab(error);
            if (const auto angle = grabbed ? test::AngleShown(*grabbed) : std::nullopt) {
                seen.insert(*angle);
            }
            return seen.size() >= 2;
        },
        10s);
    if (seen.size() < 2 && !error.empty()) {
        ADD_FAILURE() << "the last grab failed: " << error;
    }
    return seen.size() >= 2;
}

// Until the process has used no processor time for a quarter of a second,
// as one waiting for events does, and at most `limit`: how long what was
// under way takes to settle depends on how loaded the machine is.
void WaitUntilIdle(int pid, std::chrono::milliseconds limit) {
    WaitUntil([pid] { return ShareOfACore(pid, 250ms) < 0.02; }, limit);
}

class MinimisedUnderOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> openbox = xclient::FindOnPath("openbox");
        ASSERT_TRUE(openbox.has_value()) << "openbox is not installed (`make test` installs it)";
        ASSERT_TRUE(server.Start(1280, 1024)) << server.Error() << " (`make test` installs Xvfb)";
        Display* display = server.Connection();
        ASSERT_TRUE(manager.Start(*openbox, {.arguments = {"--sm-disable"},
                                             .unset = {"WAYLAND_DISPLAY"},
                                             .extra = {"DISPLAY=" + server.Name()},
                                             .quiet = true}))
            << manager.Error();
        // openbox owns the screen before it manages new windows: a window
        // of our own framed says it does.
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(display, probe);
        const bool framed = WaitUntil(
            [&] {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned int count = 0;
                const bool known = XQueryTree(display, probe, &root, &parent, &children, &count) != 0;
                if (known) {
                    XFree(children);
                }
                return known && parent != root;
            },
            20s);
        XDestroyWindow(display, probe);
        XSync(display, False);
        ASSERT_TRUE(framed) << "openbox never put a frame around a window";
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                            .extra = {"DISPLAY=" + server.Name()}}))
            << velmora.Error();
        const auto found = xclient::FindWindow(display, "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
        window = *found;
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        ASSERT_TRUE(ExactFramesTurning()) << "no turning exact frames at the start";
    }

    // Whether the window shows exact frames at two angles within 10 s.
    bool ExactFramesTurning() {
        return ExactFramesAtTwoAngles(
            [&](std::string& error) { return xclient::GrabColours(server.Connection(), window, 640, 480, error); });
    }

    void Minimise() {
        Display* display = server.Connection();
        // ICCCM's request to iconify, as a task bar's button sends it.
        SendToTheWindowManager(display, window, "WM_CHANGE_STATE", IconicState, 0);
        std::string error;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto attributes = xclient::WindowAttributes(display, window, error);
                return WmState(display, window) == IconicState && attributes && attributes->map_state == IsUnmapped;
            },
            10s))
            << "openbox did not minimise the window";
    }

    xclient::Xvfb server;
    // Declared after the server, so they end before it does.
    xclient::ChildProcess manager;
    xclient::ChildProcess velmora;
    Window window = 0;
};

// Minimised, the program waits for events instead of drawing: its share
// of a core is near nothing where it was most of one. Restored, it shows
// exact frames again, turning, and closes cleanly.
TEST_F(MinimisedUnderOpenbox, UsesNoProcessorTimeAndTurnsOnOnceRestored) {
    ASSERT_NO_FATAL_FAILURE(Minimise());
    WaitUntilIdle(velmora.Pid(), 10s);  // what was under way when it went
    const double minimised = ShareOfACore(velmora.Pid(), 2s);
    EXPECT_LT(minimised, 0.02) << "minimised, the program used " << minimised * 100 << " % of a core";

    Display* display = server.Connection();
    // What a task bar sends to bring a window back: _NET_ACTIVE_WINDOW from
    // a pager (source 2).
    SendToTheWindowManager(display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    std::string error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto attributes = xclient::WindowAttributes(display, window, error);
            return WmState(display, window) == NormalState && attributes && attributes->map_state == IsViewable;
        },
        10s))
        << "openbox did not restore the window";
    EXPECT_TRUE(ExactFramesTurning()) << "restored, the window shows no turning exact frames";
    const double shown = ShareOfACore(velmora.Pid(), 1s);
    EXPECT_GT(shown, 10 * minimised) << "restored, the program used " << shown * 100 << " % of a core, where "
                                     << minimised * 100 << " % minimised";

    if (const auto failed = xclient::SendDeleteRequest(display, window)) {
        FAIL() << *failed;
    }
    const auto status = velmora.WaitForExit(2s);
    ASSERT_TRUE(status.has_value()) << "still running after the delete request";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

// Waiting is no deafness: a signal ends the program at once, and a window
// another program destroys meanwhile is noticed and said in one line.
TEST_F(MinimisedUnderOpenbox, StillEndsOnASignal) {
    ASSERT_NO_FATAL_FAILURE(Minimise());
    velmora.Signal(SIGTERM);
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

TEST_F(MinimisedUnderOpenbox, SaysSoWhenAnotherProgramDestroysTheWindow) {
    ASSERT_NO_FATAL_FAILURE(Minimise());
    WaitUntilIdle(velmora.Pid(), 10s);  // destroyed while the program waits, not while it draws
    XDestroyWindow(server.Connection(), window);
    XSync(server.Connection(), False);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running five seconds after its window was destroyed";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(velmora.Output(), "velmora: lost the window: another program destroyed it\n");
}

// Without a compositing manager, a window under others has no pixels on
// the screen where they lie, and the server says when none are left: all
// of it covered, the program waits as it does minimised, and it draws again
// once any of it can be seen. (Under a compositing manager every window
// keeps all its pixels, and the server never says it is covered.)
class CoveredByAnotherWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(1024, 768)) << server.Error() << " (`make test` installs Xvfb)";
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                            .extra = {"DISPLAY=" + server.Name()}}))
            << velmora.Error();
        Display* display = server.Connection();
        const auto found = xclient::FindWindow(display, "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
        window = *found;
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        ASSERT_TRUE(ExactFramesTurning()) << "no turning exact frames at the start";
        std::string error;
        const auto attributes = xclient::WindowAttributes(display, window, error);
        ASSERT_TRUE(attributes.has_value()) << error;
        x = attributes->x;
        y = attributes->y;
        // Another program's window, as a window of a program without a
        // window manager is: placed where it asks to be, on top.
        XSetWindowAttributes over{};
        over.override_redirect = True;
        over.background_pixel = WhitePixel(display, DefaultScreen(display));
        cover = XCreateWindow(display, DefaultRootWindow(display), x - 10, y - 10, 660, 500, 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &over);
        XSync(display, False);
    }

    bool ExactFramesTurning() {
        return ExactFramesAtTwoAngles(
            [&](std::string& error) { return xclient::GrabColours(server.Connection(), window, 640, 480, error); });
    }

    // The cover's top left corner, from the window's.
    void PutTheCover(int left, int top) {
        Display* display = server.Connection();
        XMoveWindow(display, cover, x + left, y + top);
        XMapRaised(display, cover);
        XSync(display, False);
    }

    xclient::Xvfb server;
    // Declared after the server, so it ends before it does.
    xclient::ChildProcess velmora;
    Window window = 0;
    Window cover = 0;
    int x = 0;
    int y = 0;
};

TEST_F(CoveredByAnotherWindow, UsesNoProcessorTimeAndTurnsOnOnceUncovered) {
    ASSERT_NO_FATAL_FAILURE(PutTheCover(-10, -10));
    WaitUntilIdle(velmora.Pid(), 10s);  // what was under way when it went
    const double covered = ShareOfACore(velmora.Pid(), 2s);
    EXPECT_LT(covered, 0.02) << "covered, the program used " << covered * 100 << " % of a core";

    // A strip of the window seen is enough to draw for.
    ASSERT_NO_FATAL_FAILURE(PutTheCover(-10, 40));
    const double partly = ShareOfACore(velmora.Pid(), 1s);
    EXPECT_GT(partly, 10 * covered) << "partly covered, the program used " << partly * 100 << " % of a core, where "
                                    << covered * 100 << " % covered";

    ASSERT_NO_FATAL_FAILURE(PutTheCover(-10, -10));
    WaitUntilIdle(velmora.Pid(), 10s);
    XUnmapWindow(server.Connection(), cover);
    XSync(server.Connection(), False);
    EXPECT_TRUE(ExactFramesTurning()) << "uncovered, the window shows no turning exact frames";
    const double shown = ShareOfACore(velmora.Pid(), 1s);
    EXPECT_GT(shown, 10 * covered) << "uncovered, the program used " << shown * 100 << " % of a core, where "
                                   << covered * 100 << " % covered";

    if (const auto failed = xclient::SendDeleteRequest(server.Connection(), window)) {
        FAIL() << *failed;
    }
    const auto status = velmora.WaitForExit(2s);
    ASSERT_TRUE(status.has_value()) << "still running after the delete request";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

// On Wayland nothing says a window is minimised or hidden: a compositor
// stops answering the window's frame callbacks instead. sway answers them
// only for the workspaces it shows, so switching to an empty one hides the
// window as minimising does elsewhere.
class OnAnotherWorkspaceOfSway : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
        std::vector<std::string> extra = sway.ClientEnvironment();
        const std::vector<std::string> more = test::WithoutLibraryLeakReports();
        extra.insert(extra.end(), more.begin(), more.end());
        ASSERT_TRUE(velmora.Start(program, {.unset = xclient::HeadlessSway::OtherDisplays(), .extra = extra}))
            << velmora.Error();
        test::AngleShown({});  // builds the table of frames: the test's time, not the program's
        ASSERT_TRUE(ExactFramesTurning()) << "no turning exact frames at the start; the program said: "
                                          << velmora.Output();
    }

    // Whether the window shows exact frames at two angles within 10 s,
    // grabbed where sway has put its inner area.
    bool ExactFramesTurning() {
        constexpr const char* innerArea =
            "swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == \"velmora\") | "
            "[.rect.x + .window_rect.x, .rect.y + .window_rect.y] | @tsv'";
        return ExactFramesAtTwoAngles([&](std::string& error) -> std::optional<std::vector<std::uint32_t>> {
            int x = 0;
            int y = 0;
            const std::optional<std::string> at = sway.Shell(innerArea, error);
            if (!at || !(std::istringstream(*at) >> x >> y)) {
                return std::nullopt;
            }
            const std::optional<std::string> ppm = sway.GrabPpm(x, y, 640, 480, error);
            return ppm ? test::PpmColours(*ppm, 640, 480) : std::nullopt;
        });
    }

    void ShowWorkspace(int number) {
        std::string error;
        ASSERT_TRUE(sway.Message({"workspace", std::to_string(number)}, error).has_value()) << error;
    }

    // Onto the empty workspace, and until the program has found that nobody
    // sees its window any more (half a second unanswered) and stopped
    // drawing: on a loaded machine its frames, and so its looks, come slower.
    void Hide() {
        ASSERT_NO_FATAL_FAILURE(ShowWorkspace(2));
        WaitUntilIdle(velmora.Pid(), 20s);
    }

    xclient::HeadlessSway sway;
    // Declared after the compositor, so it ends first.
    xclient::ChildProcess velmora;
};

TEST_F(OnAnotherWorkspaceOfSway, UsesNoProcessorTimeAndTurnsOnOnceShownAgain) {
    ASSERT_NO_FATAL_FAILURE(Hide());
    const double hidden = ShareOfACore(velmora.Pid(), 2s);
    EXPECT_LT(hidden, 0.02) << "hidden, the program used " << hidden * 100 << " % of a core";

    ASSERT_NO_FATAL_FAILURE(ShowWorkspace(1));
    EXPECT_TRUE(ExactFramesTurning()) << "shown again, the window shows no turning exact frames";
    const double shown = ShareOfACore(velmora.Pid(), 1s);
    EXPECT_GT(shown, 10 * hidden) << "shown again, the program used " << shown * 100 << " % of a core, where "
                                  << hidden * 100 << " % hidden";

    // And hidden a second time, as the first.
    ASSERT_NO_FATAL_FAILURE(Hide());
    const double again = ShareOfACore(velmora.Pid(), 1s);
    EXPECT_LT(again, 0.02) << "hidden again, the program used " << again * 100 << " % of a core";
}

// Waiting is no deafness: whatever ends the program while its window is
// shown ends it as well while nobody sees it, at once and in the same words.
struct EndWhileHidden {
    const char* name;
    std::function<void(xclient::HeadlessSway&, xclient::ChildProcess&)> end;
    int exitCode;
    const char* said;
};

void PrintTo(const EndWhileHidden& c, std::ostream* out) { *out << c.name; }

class EndsWhileHidden : public OnAnotherWorkspaceOfSway, public ::testing::WithParamInterface<EndWhileHidden> {};

TEST_P(EndsWhileHidden, AtOnceAndAsWhenShown) {
    ASSERT_NO_FATAL_FAILURE(Hide());
    GetParam().end(sway, velmora);
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after it was asked to end";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), GetParam().exitCode);
    EXPECT_EQ(velmora.Output(), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndsWhileHidden,
    ::testing::Values(
        EndWhileHidden{"TheCompositorsCloseRequest",
                       [](xclient::HeadlessSway& sway, xclient::ChildProcess&) {
                           std::string error;
                           EXPECT_TRUE(sway.Message({"[app_id=\"velmora\"] kill"}, error).has_value()) << error;
                       },
                       0, ""},
        EndWhileHidden{"ASignal", [](xclient::HeadlessSway&, xclient::ChildProcess& velmora) { velmora.Signal(SIGTERM); },
                       0, ""},
        EndWhileHidden{"TheCompositorGoingAway", [](xclient::HeadlessSway& sway, xclient::ChildProcess&) { sway.Stop(); },
                       1, "velmora: lost the window: the connection to the compositor broke\n"}),
    [](const ::testing::TestParamInfo<EndWhileHidden>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora
