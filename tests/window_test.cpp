// The real program in a real (virtual) X server: the window it opens, the
// pictures it shows, and how it ends.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#if defined(VELMORA_HAVE_XTEST)
#include <X11/extensions/XTest.h>
#endif
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app/animation.h"
#include "app/icon.h"
#include "support/display_relay.h"
#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "support/wait.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;

using xclient::CardinalProperty;

class RealWindow : public ::testing::Test {
protected:
    // The bits per pixel of the server's screen.
    virtual int Depth() const { return 24; }
    // Whether the server offers to share memory with its clients.
    virtual bool SharedMemory() const { return true; }
    // The DISPLAY the program is given, once the server runs.
    virtual std::string ProgramDisplay() { return server.Name(); }

    void SetUp() override {
        const std::vector<std::string> options =
            SharedMemory() ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"};
        ASSERT_TRUE(server.Start(1024, 768, Depth(), options)) << server.Error() << " (`make test` installs Xvfb)";
        const std::string display = ProgramDisplay();
        ASSERT_FALSE(display.empty()) << "no display name for the program";
        std::vector<std::string> extra = {"DISPLAY=" + display};
        if (Depth() > 24) {  // no shared-memory image: SDL draws through GL
            const std::vector<std::string> more = test::WithoutLibraryLeakReports();
            extra.insert(extra.end(), more.begin(), more.end());
        }
        ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, .extra = extra}))
            << velmora.Error();
        const auto found = xclient::FindWindow(server.Connection(), "Velmora", 10s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; the program said: "
                                       << velmora.Output();
        window = *found;
    }

    // Waits until the program shows whole frames, so it is in its frame loop.
    void WaitForTheFirstFrame() {
        bits = test::KeptBits(server.Connection(), window);
        WaitForAnExactFrame("at start");
    }

    void WaitForAnExactFrame(const char* when) {
        // The table of all frames is built on first use; that is the test's
        // own time (long in a sanitized build), not the program's.
        test::AngleShown({}, bits);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480), bits)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no exact frame shown within 5 s " << when;
            std::this_thread::sleep_for(10ms);
        }
    }

    // The same for a frame the program drew after what the test just did
    // to the window: the window may still hold the frame from before, and
    // that proves nothing, so the angle must move on from what shows now.
    void WaitForAnExactFrameDrawnSince(const char* when) {
        test::AngleShown({}, bits);
        const std::optional<std::int32_t> before =
            test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480), bits);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            const std::optional<std::int32_t> angle =
                test::AngleShown(test::GrabColours(server.Connection(), window, 640, 480), bits);
            if (angle && angle != before) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new exact frame shown within 5 s " << when;
            std::this_thread::sleep_for(10ms);
        }
    }

    xclient::Xvfb server;
    // Declared after the server, so it ends before the server does.
    xclient::ChildProcess velmora;
    Window window = 0;
    test::ChannelBits bits;
};

// Sends the delete request a window manager sends for the close box, and
// expects a clean end within a second.
void ExpectACleanClose(Display* display, Window window, xclient::ChildProcess& velmora) {
    if (const auto error = xclient::SendDeleteRequest(display, window)) {
        FAIL() << *error;
    }
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after the delete request";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

TEST_F(RealWindow, IsAFixedCentredVelmoraWindowShowingExactFrames) {
    Display* display = server.Connection();

    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    // No window manager here, so no frame: the inner area itself is centred.
    EXPECT_EQ(attributes.x, (1024 - 640) / 2);
    EXPECT_EQ(attributes.y, (768 - 480) / 2);

    XSizeHints hints;
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0);
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "the size is not fixed";
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.min_height, 480);
    EXPECT_EQ(hints.max_width, 640);
    EXPECT_EQ(hints.max_height, 480);

    // Move and close only; border, title and menu, no minimise or maximise.
    const std::vector<long> motif = CardinalProperty(display, window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[0] & 3, 3);
    EXPECT_EQ(motif[1], (1 << 2) | (1 << 5));
    EXPECT_EQ(motif[2], (1 << 1) | (1 << 3) | (1 << 4));

    // Once the first frame is up, every grab shows exactly one whole frame,
    // and the triangle turns.
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    std::set<std::int32_t> seen;
    for (int grab = 0; grab < 4; ++grab) {
        const auto angle = test::AngleShown(test::GrabColours(display, window, 640, 480));
        ASSERT_TRUE(angle.has_value()) << "grab " << grab << " is not an exact frame";
        seen.insert(*angle);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_GT(seen.size(), 1u) << "the triangle does not turn";
    ExpectACleanClose(display, window, velmora);
}

// A window manager says how big the frame it puts around the window is
// (_NET_FRAME_EXTENTS) as it frames the window, and the program then
// centres the whole window, frame included. Said at once (here by the
// test, in a window manager's place), the window moves there; said only
// seconds after the window appeared, the program has long stopped asking,
// and the window stays where it is.
struct FrameSaid {
    const char* name;
    std::chrono::milliseconds after;  // the window appeared
    bool centred;
};

void PrintTo(const FrameSaid& said, std::ostream* out) { *out << said.name; }

class FrameExtents : public RealWindow, public ::testing::WithParamInterface<FrameSaid> {};

TEST_P(FrameExtents, CentreTheWholeWindowOnlyWhenSaidAsTheWindowAppears) {
    Display* display = server.Connection();
    const auto Position = [display, this] {
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    };
    const std::pair shown{(1024 - 640) / 2, (768 - 480) / 2};
    ASSERT_EQ(Position(), shown) << "not centred as shown";
    std::this_thread::sleep_for(GetParam().after);
    // left, right, top, bottom
    const long extents[] = {40, 0, 60, 0};
    XChangeProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
    XSync(display, False);
    // With no window manager to put a frame there, the window itself goes
    // where the frame's corner would be.
    const std::pair framed{(1024 - 680) / 2, (768 - 540) / 2};
    const std::pair expected = GetParam().centred ? framed : shown;
    std::pair<int, int> at;
    test::WaitUntil(
        [&] {
            at = Position();
            return GetParam().centred ? at == framed : at != shown;
        },
        GetParam().centred ? 5s : 1500ms);
    EXPECT_EQ(at, expected) << "the window is at (" << at.first << ", " << at.second << ")";
    ExpectACleanClose(display, window, velmora);
}

INSTANTIATE_TEST_SUITE_P(Said, FrameExtents,
                         ::testing::Values(FrameSaid{"AtOnce", 0ms, true}, FrameSaid{"SecondsLater", 2500ms, false}),
                         [](const ::testing::TestParamInfo<FrameSaid>& param) { return param.param.name; });

// Screens of 16, 24 and 30 bits store a colour in 5/6/5, 8 and 10 bits a
// channel, and a server may not share memory with its clients at all (a
// remote display): the program writes each screen's own pixels, and every
// frame reaches the window in one request. So a few hundred grabs, taken as
// fast as they come while the program runs at full speed, each find one
// whole frame in what the screen keeps of each colour, never parts of two.
struct Screen {
    int depth;
    bool sharedMemory;
};

class EveryScreen : public RealWindow, public ::testing::WithParamInterface<Screen> {
protected:
    int Depth() const override { return GetParam().depth; }
    bool SharedMemory() const override { return GetParam().sharedMemory; }
};

TEST_P(EveryScreen, ShowsOnlyWholeExactFramesAndClosesCleanly) {
    Display* display = server.Connection();
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    std::set<std::int32_t> seen;
    constexpr int grabs = 300;
    for (int grab = 0; grab < grabs; ++grab) {
        const auto angle = test::AngleShown(test::GrabColours(display, window, 640, 480), bits);
        ASSERT_TRUE(angle.has_value()) << "grab " << grab << " of " << grabs << " is not one whole exact frame";
        seen.insert(*angle);
    }
    EXPECT_GT(seen.size(), 10u) << "the triangle hardly turned while it was grabbed";
    ExpectACleanClose(display, window, velmora);
}

INSTANTIATE_TEST_SUITE_P(Screens, EveryScreen,
                         ::testing::Values(Screen{16, true}, Screen{24, true}, Screen{30, true},
                                           Screen{24, false}, Screen{16, false}),
                         [](const ::testing::TestParamInfo<Screen>& param) {
                             return std::to_string(param.param.depth) + "Bits" +
                                    (param.param.sharedMemory ? "" : "WithoutSharedMemory");
                         });

// Another client destroying the window is no close request: the program
// cannot show anything any more, says so in one line, and ends with a
// failure code, where Xlib's default would print its own error report from
// deep inside SDL and end the process there.
TEST_F(RealWindow, EndsWithOneLineWhenAnotherClientDestroysTheWindow) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    Display* display = server.Connection();
    XDestroyWindow(display, window);
    XSync(display, False);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after its window was destroyed";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(velmora.Output(), "velmora: lost the window: another program destroyed it\n");
}

// A white window of another client's over the screen at (x, y), shown for
// a moment and gone again: what it covered is exposed.
void CoverForAMoment(Display* display, int x, int y, unsigned width, unsigned height) {
    XSetWindowAttributes cover{};
    cover.override_redirect = True;
    cover.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window over = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
    XMapRaised(display, over);
    XSync(display, False);
    std::this_thread::sleep_for(50ms);
    XDestroyWindow(display, over);
    XSync(display, False);
}

// The program presents only what changed from frame to frame, so whatever
// else happens to the window's pixels must be made good: a window laid over
// it and taken away (an expose, which repaints the whole window), and a
// resize (a new window surface, whose pixels are all written once).
TEST_F(RealWindow, ShowsExactFramesAgainAfterAnExposeAndANewSurface) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    Display* display = server.Connection();
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);

    CoverForAMoment(display, attributes.x + 100, attributes.y + 50, 400, 300);
    ASSERT_NO_FATAL_FAILURE(WaitForAnExactFrameDrawnSince("after the window over it went away"));

    for (const auto& [width, height] : {std::pair{700, 520}, std::pair{640, 480}}) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
        ASSERT_NO_FATAL_FAILURE(WaitForAnExactFrameDrawnSince("after a resize"));
    }
    for (int grab = 0; grab < 3; ++grab) {
        EXPECT_TRUE(test::AngleShown(test::GrabColours(display, window, 640, 480)).has_value())
            << "grab " << grab << " after the resizes is not an exact frame";
        std::this_thread::sleep_for(20ms);
    }
}

// A text property of the window as UTF-8, whatever its encoding on the
// server; empty when it has none.
std::string TextProperty(Display* display, Window window, const char* name) {
    XTextProperty text{};
    std::string value;
    if (XGetTextProperty(display, window, &text, XInternAtom(display, name, False)) == 0) {
        return value;
    }
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) == Success && count > 0) {
        value = list[0];
        XFreeStringList(list);
    }
    XFree(text.value);
    return value;
}

// The program asks for a fixed size, but a window manager, or a program
// with none (here the test, as `xdotool windowsize` would), may make the
// window larger anyway. The picture stays at the top left, exact, and the
// rest is black, also once something laid over it has gone again.
TEST_F(RealWindow, ForcedLargerIsBlackBeyondThePicture) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    Display* display = server.Connection();
    constexpr int width = 800;
    constexpr int height = 600;
    const auto expectBlackBeyond = [&](const char* when) {
        std::string error;
        const auto grabbed = xclient::GrabColours(display, window, width, height, error);
        ASSERT_TRUE(grabbed.has_value()) << error;
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                wrong += (x >= 640 || y >= 480) && (*grabbed)[static_cast<std::size_t>(y * width + x)] != 0;
            }
        }
        EXPECT_EQ(wrong, 0) << wrong << " pixels beyond the picture are not black " << when;
    };
    XResizeWindow(display, window, width, height);
    XSync(display, False);
    ASSERT_NO_FATAL_FAILURE(WaitForAnExactFrameDrawnSince("after the window was made larger"));
    expectBlackBeyond("after the window was made larger");

    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    ASSERT_EQ(attributes.width, width) << "the window was not made larger";
    CoverForAMoment(display, attributes.x + 500, attributes.y + 400, 300, 200);
    ASSERT_NO_FATAL_FAILURE(WaitForAnExactFrameDrawnSince("after the window over it went away"));
    expectBlackBeyond("after a window laid over it went away");
}

// What task bars and window switchers show: the program's own icon, as
// ARGB cardinals after its width and height, and its name under the icon;
// and the class by which they tie the window to the desktop entry (its
// StartupWMClass), the program's name with a capital, after the name itself.
TEST_F(RealWindow, CarriesTheTriangleIconAndTheDesktopEntrysClass) {
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(server.Connection(), window, &hint), 0) << "the window has no WM_CLASS";
    const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
    const std::string windowClass = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_EQ(instance, "velmora");
    EXPECT_EQ(windowClass, "Velmora");
    EXPECT_EQ(TextProperty(server.Connection(), window, "WM_ICON_NAME"), "Velmora");
    EXPECT_EQ(TextProperty(server.Connection(), window, "_NET_WM_ICON_NAME"), "Velmora");

    const long pixels = long{iconSize} * iconSize;
    const std::vector<long> icon = CardinalProperty(server.Connection(), window, "_NET_WM_ICON", 2 + pixels + 1);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(2 + pixels)) << "_NET_WM_ICON is missing or not one 64 x 64 icon";
    EXPECT_EQ(icon[0], iconSize);
    EXPECT_EQ(icon[1], iconSize);
    constexpr PixelFormat opaqueArgb{16, 8, 0, 0xFF000000u};
    const auto at = [&icon](std::int32_t x, std::int32_t y) {
        return static_cast<std::uint32_t>(icon[static_cast<std::size_t>(2 + y * iconSize + x)]);
    };
    EXPECT_EQ(at(iconSize / 2, iconSize / 2), opaqueArgb.Encode(triangleColour));
    const ProgramIcon expected;
    for (std::int32_t y = 0; y < iconSize; ++y) {
        for (std::int32_t x = 0; x < iconSize; ++x) {
            ASSERT_EQ(at(x, y), opaqueArgb.Encode(expected.picture.ColourAt(x, y))) << "at " << x << "," << y;
        }
    }
}

// The server going away mid-frame must end the program promptly with a
// reason, never leave it hanging on a dead connection or spinning.
TEST_F(RealWindow, EndsWithAReasonWhenTheServerDies) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    server.Kill();
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after the server died";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "velmora: lost the connection to the display\n");
}

// A server at the far end of a relay that stops reading what the program
// sends, without hanging up: the program's next write fails before any end
// of file comes to read, and that too is a lost connection, not a signal.
class RelayedWindow : public RealWindow {
protected:
    std::string ProgramDisplay() override { return relay.Start(server.Name()) ? relay.Name() : ""; }
    test::DisplayRelay relay;
};

TEST_F(RelayedWindow, EndsWithAReasonWhenTheServerStopsReading) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    relay.Cut();
    const auto status = velmora.WaitForExit(2s);
    ASSERT_TRUE(status.has_value()) << "still running two seconds after the server stopped reading";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "velmora: lost the connection to the display\n");
}

#if defined(VELMORA_HAVE_XTEST)
// The system close keystroke, typed with the pointer over the window. With
// no window manager here to catch it, the program itself must.
TEST_F(RealWindow, AltF4EndsLikeACloseRequest) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    Display* display = server.Connection();
    int unused = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &unused, &unused, &unused, &unused)) << "the X server has no XTEST";
    XTestFakeMotionEvent(display, DefaultScreen(display), 512, 384, 0);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, alt, True, 0);
    XTestFakeKeyEvent(display, f4, True, 0);
    XTestFakeKeyEvent(display, f4, False, 0);
    XTestFakeKeyEvent(display, alt, False, 0);
    XFlush(display);
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after Alt+F4";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}
#endif

// SIGINT and SIGTERM end the program the way the close box does.
class SignalledWindow : public RealWindow, public ::testing::WithParamInterface<int> {};

TEST_P(SignalledWindow, EndsLikeACloseRequest) {
    ASSERT_NO_FATAL_FAILURE(WaitForTheFirstFrame());
    velmora.Signal(GetParam());
    const auto status = velmora.WaitForExit(1s);
    ASSERT_TRUE(status.has_value()) << "still running a second after " << strsignal(GetParam());
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(velmora.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledWindow, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// Exactly one line of the program's own on standard error, and exit code 1:
// with no display SDL would fall back to drivers that draw into memory, and
// libwayland, asked on the way, would add its own complaint.
void ExpectOneLineAndExitOne(xclient::ChildProcess& velmora, const std::string& what) {
    const auto status = velmora.WaitForExit(10s);
    ASSERT_TRUE(status.has_value()) << what << ": still running";
    ASSERT_TRUE(WIFEXITED(*status)) << what << ": " << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1) << what;
    const std::string& errors = velmora.Output();
    EXPECT_EQ(errors.rfind("velmora: cannot ", 0), 0u) << what << ": " << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << what << ": expected one line: " << errors;
}

// Waits for an exact frame in `window`, then for one at another angle: the
// program has shown a frame since the call, and so has finished the frame
// before it. Gives the angle of the last, or nothing after `limit`.
std::optional<std::int32_t> WaitForANewFrame(Display* display, Window window, std::chrono::milliseconds limit) {
    test::AngleShown({});  // builds the table of frames: the test's time, not the program's
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<std::int32_t> first;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<std::int32_t> angle = test::AngleShown(test::GrabColours(display, window, 640, 480));
        if (angle && first && *angle != *first) {
            return angle;
        }
        first = first ? first : angle;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// VELMORA_FPS=1 prints the frame rate every five seconds on standard
// output, in the form GL demos print it; without it the program prints
// nothing there. The quiet one is drawing before the counting one starts,
// and draws on after the counting one's line, so it has run longer than
// five seconds in its frame loop without a word.
TEST(FrameRateReadout, PrintsOneLineEveryFiveSecondsOnlyWhenAsked) {
    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768)) << server.Error() << " (`make test` installs Xvfb)";
    Display* display = server.Connection();
    const std::vector<std::string> unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "VELMORA_FPS"};
    const std::vector<std::string> shown = {"DISPLAY=" + server.Name()};
    std::vector<std::string> asked = shown;
    asked.push_back("VELMORA_FPS=1");
    const auto stop = [](xclient::ChildProcess& child, const char* which) {
        child.Signal(SIGTERM);
        const auto status = child.WaitForExit(2s);
        ASSERT_TRUE(status.has_value()) << which << ": still running after SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << which << ": " << xclient::DescribeStatus(*status);
    };

    xclient::ChildProcess quiet;
    ASSERT_TRUE(quiet.Start(program, {.unset = unset, .extra = shown, .capturedFd = STDOUT_FILENO})) << quiet.Error();
    const auto quietWindow = xclient::FindWindow(display, "Velmora", 10s);
    ASSERT_TRUE(quietWindow.has_value()) << "no window titled Velmora appeared";
    ASSERT_TRUE(WaitForANewFrame(display, *quietWindow, 10s)) << "the program without VELMORA_FPS shows no frames";

    xclient::ChildProcess counting;
    ASSERT_TRUE(counting.Start(program, {.unset = unset, .extra = asked, .capturedFd = STDOUT_FILENO}))
        << counting.Error();
    // Five seconds from its first frame, whenever that comes; the bound
    // only keeps a program that never prints from hanging the test.
    EXPECT_TRUE(counting.WaitForLine(30s)) << "no readout line within 30 s";
    ASSERT_NO_FATAL_FAILURE(stop(counting, "with VELMORA_FPS=1"));
    // The counting window lay over the quiet one; with it gone, every grab
    // of the quiet window is the quiet program's own.
    EXPECT_TRUE(WaitForANewFrame(display, *quietWindow, 10s)) << "the program without VELMORA_FPS stopped drawing";
    ASSERT_NO_FATAL_FAILURE(stop(quiet, "without VELMORA_FPS"));

    EXPECT_EQ(quiet.Output(), "") << "printed without being asked";
    const std::regex line(R"(([0-9]+) frames in ([0-9]+\.[0-9]) seconds = ([0-9]+\.[0-9]{3}) FPS\n)");
    std::smatch parts;
    const std::string output = counting.Output();
    ASSERT_TRUE(std::regex_match(output, parts, line)) << "expected one readout line, got: " << output;
    const double frames = std::stod(parts[1]);
    const double seconds = std::stod(parts[2]);
    const double rate = std::stod(parts[3]);
    EXPECT_GT(frames, 0);
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 5.8);
    EXPECT_NEAR(rate, frames / seconds, rate * 0.02 + 0.01);
}

TEST(NoDisplay, SaysWhyInOneLineAndExitsWithOne) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"SDL chooses the driver", {}},
        {"X11 driver pinned", {"SDL_VIDEODRIVER=x11"}},
        // libwayland would complain that it has nowhere to look.
        {"Wayland driver pinned", {"SDL_VIDEODRIVER=wayland"}},
        // A driver that draws into memory, whoever chose it, shows nothing.
        {"memory driver pinned", {"SDL_VIDEODRIVER=evdev"}},
    };
    for (const Case& c : cases) {
        xclient::ChildProcess velmora;
        ASSERT_TRUE(velmora.Start(program, {.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                                      "XDG_RUNTIME_DIR", "SDL_VIDEODRIVER"},
                                            .extra = c.extra}))
            << c.name << ": " << velmora.Error();
        ExpectOneLineAndExitOne(velmora, c.name);
    }
}

// A screen of 8 bits a pixel stores indices into a colour map, which SDL
// cannot draw on.
TEST(EightBitScreen, SaysWhyInOneLineAndExitsWithOne) {
    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768, 8)) << server.Error() << " (`make test` installs Xvfb)";
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                        .extra = {"DISPLAY=" + server.Name()}}))
        << velmora.Error();
    ExpectOneLineAndExitOne(velmora, "8 bits");
}

}  // namespace
}  // namespace velmora
