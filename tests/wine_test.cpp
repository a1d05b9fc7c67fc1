// The Windows build, unpacked from its zip into a Wine prefix and run under
// Wine in a private Xvfb: the window it opens, the pictures it shows, how it
// ends, and how a failed start is seen when there is no standard error. The
// Linux program goes through the same window checks on the same server, so
// the two frame rates printed can be set side by side. `make windows-test`
// runs it with VELMORA_WINDOWS_ZIP naming the zip and WINEPREFIX a prefix of
// the build folder's own (made on the first run).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>
#if defined(VELMORA_HAVE_XTEST)
#include <X11/extensions/XTest.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

#include "app/animation.h"
#include "support/frames.h"
#include "support/grab.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;
// Wine takes longer than the Linux program to end; still only seconds.
constexpr auto exitLimit = 5s;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// Debian's wine64 keeps its loader and server off PATH, beside each other.
std::optional<std::string> WineProgram(const char* name, const char* debianPath) {
    if (auto found = xclient::FindOnPath(name)) {
        return found;
    }
    if (access(debianPath, X_OK) == 0) {
        return std::string(debianPath);
    }
    return std::nullopt;
}

const std::optional<std::string>& Wine64() {
    static const std::optional<std::string> path = WineProgram("wine64", "/usr/lib/wine/wine64");
    return path;
}

const std::optional<std::string>& WineServer() {
    static const std::optional<std::string> path = WineProgram("wineserver64", "/usr/lib/wine/wineserver64");
    return path;
}

// What every Wine process of the test runs with: the build's own prefix,
// the 64-bit loader for every process it starts, no debug chatter, and none
// of the first-start dialogs (the .NET and HTML engine installers) or menu
// entries a fresh prefix would bring.
std::vector<std::string> WineEnvironment(const std::string& display, const std::string& debug = "-all") {
    return {"DISPLAY=" + display,
            "WINEPREFIX=" + Environment("WINEPREFIX"),
            "WINELOADER=" + Wine64().value_or("wine64"),
            "WINEDEBUG=" + debug,
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"};
}

// Runs a helper program to its end; why not, when it fails.
std::optional<std::string> RunToEnd(const std::optional<std::string>& program,
                                    const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
                                    std::chrono::seconds limit) {
    if (!program) {
        return "a Wine program is not installed (`make windows-test` installs wine64)";
    }
    xclient::ChildProcess child;
    if (!child.Start(*program, {.arguments = arguments, .extra = extra})) {
        return child.Error();
    }
    const auto status = child.WaitForExit(limit);
    if (!status) {
        return *program + " did not finish within " + std::to_string(limit.count()) + " s";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return *program + " " + xclient::DescribeStatus(*status) + ": " + child.Output();
    }
    return std::nullopt;
}

std::uint64_t RowPrint(const std::vector<std::uint32_t>& colours, std::size_t row) {
    const auto width = static_cast<std::size_t>(canvasWidth);
    return test::Fingerprint({colours.begin() + static_cast<std::ptrdiff_t>(row * width),
                              colours.begin() + static_cast<std::ptrdiff_t>((row + 1) * width)});
}

// Whether every row of a grabbed picture is that row of one of the frames,
// not necessarily all of the same frame: a grab may fall between the
// requests that carry one frame to the server, rows of the new frame above
// rows of the old one. A wrong pixel anywhere still fails it.
bool RowsAreFromFrames(const std::vector<std::uint32_t>& grabbed) {
    static const std::vector<std::set<std::uint64_t>> rows = [] {
        std::vector<std::set<std::uint64_t>> result(static_cast<std::size_t>(canvasHeight));
        for (std::int32_t angle = 0; angle < anglePeriod; ++angle) {
            const std::vector<std::uint32_t> frame = test::FrameColours(angle);
            for (std::size_t row = 0; row < result.size(); ++row) {
                result[row].insert(RowPrint(frame, row));
            }
        }
        return result;
    }();
    if (grabbed.size() != static_cast<std::size_t>(canvasWidth) * rows.size()) {
        return false;
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].count(RowPrint(grabbed, row)) == 0) {
            return false;
        }
    }
    return true;
}

using xclient::CardinalProperty;

// One X server and one Wine prefix, with the zip unpacked into it, for the
// whole suite: starting Wine in a fresh prefix takes long, and every test
// would pay it.
class UnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string zip = Environment("VELMORA_WINDOWS_ZIP");
        ASSERT_FALSE(zip.empty()) << "set VELMORA_WINDOWS_ZIP to the Windows zip (`make windows-test` does)";
        // Never the user's own ~/.wine.
        ASSERT_FALSE(Environment("WINEPREFIX").empty()) << "set WINEPREFIX (`make windows-test` does)";
        ASSERT_TRUE(Wine64().has_value() && WineServer().has_value())
            << "wine64 is not installed (`make windows-test` installs it)";
        // With the shared-memory extension, as a desktop has it. Wine hands
        // the window's picture to the server in shared memory and goes on
        // without waiting for the server to read it; a frame written into
        // that memory too soon would mix with the one being read, which the
        // grabs below would catch.
        server = std::make_unique<xclient::Xvfb>();
        ASSERT_TRUE(server->Start(screenWidth, screenHeight)) << server->Error();
        // The first start in a new prefix builds it, which takes a minute or
        // so; later ones only start Wine's services.
        if (const auto error = RunToEnd(Wine64(), {"wineboot"}, WineEnvironment(server->Name()), 600s)) {
            FAIL() << "Wine did not start: " << *error;
        }
        // Where a user would unpack it: a folder of its own on drive C.
        installed = fs::path(Environment("WINEPREFIX")) / "drive_c" / "Velmora";
        std::error_code ignored;
        fs::remove_all(installed, ignored);
        if (const auto error = RunToEnd(xclient::FindOnPath("unzip"), {"-q", zip, "-d", installed.string()}, {}, 60s)) {
            FAIL() << "cannot unpack the zip: " << *error;
        }
    }

    static void TearDownTestSuite() {
        // Wine's server and services end with the prefix's last program only
        // after a while; end them now, before their X server goes.
        if (server != nullptr) {
            const auto environment = WineEnvironment(server->Name());
            static_cast<void>(RunToEnd(WineServer(), {"-k"}, environment, 60s));
            static_cast<void>(RunToEnd(WineServer(), {"-w"}, environment, 60s));
        }
        server.reset();
    }

    std::string Exe() const { return (installed / "velmora.exe").string(); }

    // Starts the Windows build under Wine, and waits for its first frame.
    void StartUnderWine() {
        Start(*Wine64(), {Exe()}, WineEnvironment(server->Name()), "the program under Wine");
    }

    // The Linux program on the same server, for comparison.
    void StartNatively() {
        Start(VELMORA_PROGRAM, {}, {"DISPLAY=" + server->Name()}, "the Linux program");
    }

    void Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const char* what) {
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(velmora.Start(program, {.arguments = arguments,
                                            .unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                            .extra = environment}))
            << velmora.Error();
        const auto found = xclient::FindWindow(server->Connection(), "Velmora", 60s);
        ASSERT_TRUE(found.has_value()) << "no window titled Velmora appeared; " << what
                                       << " said: " << velmora.Output();
        window = *found;
        // The tables of frames are built before anything is timed.
        test::AngleShown({});
        RowsAreFromFrames({});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!test::AngleShown(test::GrabColours(server->Connection(), window, canvasWidth, canvasHeight))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no exact frame shown within 30 s";
            std::this_thread::sleep_for(10ms);
        }
    }

    // A 640 x 480 inner area with a title bar, menu and close box but no
    // sizing, minimising or maximising, whose pictures, 100 grabbed one after
    // another, are all made of the program's frames and show the triangle
    // turning; with `everyGrabWhole`, each of them is exactly one frame. How
    // far it turned from one whole-frame grab to the next gives the frame
    // rate as seen from outside (the grabs slow it somewhat), printed for the
    // record.
    void CheckTheWindow(const char* what, bool everyGrabWhole) {
        Display* display = server->Connection();
        std::string error;
        const auto attributes = xclient::WindowAttributes(display, window, error);
        ASSERT_TRUE(attributes.has_value()) << error;
        EXPECT_EQ(attributes->width, canvasWidth);
        EXPECT_EQ(attributes->height, canvasHeight);
        // Wine derives these from the window's Windows style, as the Linux
        // program asks for them itself.
        const std::vector<long> motif = CardinalProperty(display, window, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3u);
        EXPECT_EQ(motif[0] & 3, 3);
        EXPECT_EQ(motif[1], (1 << 2) | (1 << 5)) << "move and close only";
        EXPECT_EQ(motif[2], (1 << 1) | (1 << 3) | (1 << 4)) << "border, title and menu";

        constexpr int grabs = 100;
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::int32_t> previous;
        std::set<std::int32_t> seen;
        int turned = 0;
        int whole = 0;
        int rowsOfNoFrame = 0;
        for (int grab = 0; grab < grabs; ++grab) {
            const std::vector<std::uint32_t> grabbed = test::GrabColours(display, window, canvasWidth, canvasHeight);
            if (!RowsAreFromFrames(grabbed)) {
                ++rowsOfNoFrame;
                continue;
            }
            const auto angle = test::AngleShown(grabbed);
            if (!angle) {
                continue;
            }
            if (previous) {
                turned += (*angle - *previous + anglePeriod) % anglePeriod;
            }
            previous = angle;
            seen.insert(*angle);
            ++whole;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << what << ": " << whole << " of " << grabs << " grabs in " << seconds
                  << " s were whole frames; frames per second seen from outside: "
                  << static_cast<int>(turned / seconds) << '\n';
        EXPECT_EQ(rowsOfNoFrame, 0) << "grabs with a row of no frame";
        EXPECT_GT(seen.size(), 1u) << "the triangle does not turn, or hardly a grab is a whole frame";
        if (everyGrabWhole) {
            EXPECT_EQ(whole, grabs) << "grabs that mix two frames";
        }
    }

    // Ends like a close request: exit code 0 within a few seconds, nothing said.
    void ExpectCleanExit(const char* after) {
        const auto status = velmora.WaitForExit(exitLimit);
        ASSERT_TRUE(status.has_value()) << "still running " << exitLimit.count() << " s after " << after;
        ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << after;
        EXPECT_EQ(velmora.Output(), "") << after;
    }

    void CloseAndExpectCleanExit() {
        if (const auto sent = xclient::SendDeleteRequest(server->Connection(), window)) {
            FAIL() << *sent;
        }
        ExpectCleanExit("the delete request");
    }

    static inline fs::path installed;
    static inline std::unique_ptr<xclient::Xvfb> server;
    xclient::ChildProcess velmora;
    Window window = 0;
};

TEST_F(UnderWine, ShowsTheProgramsFramesIn640By480AndClosesWithZero) {
    ASSERT_NO_FATAL_FAILURE(StartUnderWine());
    ASSERT_NO_FATAL_FAILURE(CheckTheWindow("under Wine", true));
    CloseAndExpectCleanExit();
}

// The icon Wine gives the window is the program's (which the program sets
// itself, as on Linux, and the exe's resource holds too): its black and
// green only, both there. Wine's own default icon has many colours.
TEST_F(UnderWine, WindowCarriesTheProgramsIcon) {
    ASSERT_NO_FATAL_FAILURE(StartUnderWine());
    const std::vector<long> icons = CardinalProperty(server->Connection(), window, "_NET_WM_ICON");
    ASSERT_GE(icons.size(), 3u) << "the window has no icon";
    std::set<unsigned long> colours;
    std::size_t at = 0;
    while (at + 2 <= icons.size()) {
        const auto size = static_cast<std::size_t>(icons[at] * icons[at + 1]);
        ASSERT_LE(at + 2 + size, icons.size()) << "a malformed icon property";
        for (std::size_t i = at + 2; i < at + 2 + size; ++i) {
            colours.insert(static_cast<unsigned long>(icons[i]) & 0xFFFFFFFFul);
        }
        at += 2 + size;
    }
    // ARGB, fully opaque.
    const std::set<unsigned long> expected = {0xFF000000ul, 0xFF00FA00ul};
    EXPECT_EQ(colours, expected);
    CloseAndExpectCleanExit();
}

TEST_F(UnderWine, TheLinuxProgramOnTheSameServerForComparison) {
    ASSERT_NO_FATAL_FAILURE(StartNatively());
    ASSERT_NO_FATAL_FAILURE(CheckTheWindow("the Linux program", false));
    CloseAndExpectCleanExit();
}

#if defined(VELMORA_HAVE_XTEST)
// The system close keystroke, typed with the pointer over the window: with
// no window manager here, Windows' own handling (through Wine) or the
// program must catch it.
TEST_F(UnderWine, AltF4EndsLikeACloseRequest) {
    ASSERT_NO_FATAL_FAILURE(StartUnderWine());
    Display* display = server->Connection();
    int unused = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &unused, &unused, &unused, &unused)) << "the X server has no XTEST";
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), canvasWidth / 2, canvasHeight / 2, &x, &y,
                          &child);
    // With no window manager the keyboard follows the pointer, as on a
    // fresh server, whatever an earlier test's window did with the focus.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, alt, True, 50);
    XTestFakeKeyEvent(display, f4, True, 50);
    XTestFakeKeyEvent(display, f4, False, 50);
    XTestFakeKeyEvent(display, alt, False, 50);
    XFlush(display);
    ExpectCleanExit("Alt+F4");
}
#endif

// A start that fails the way the Linux program's does with no display: SDL
// told to use its memory-only driver, which the program refuses.
const std::string noScreen = "SDL_VIDEODRIVER=offscreen";
const std::string failureLine =
    "velmora: cannot start the window system: no display found (is DISPLAY or WAYLAND_DISPLAY set?)";

// Started from a console or with its output redirected, the program has a
// standard error, and says why there, as on Linux, with no box in the way;
// the C runtime ends the line the Windows way.
TEST_F(UnderWine, FailedStartWithAStandardErrorSaysWhyThere) {
    std::vector<std::string> environment = WineEnvironment(server->Name());
    environment.push_back(noScreen);
    ASSERT_TRUE(velmora.Start(*Wine64(), {.arguments = {Exe()}, .unset = {"WAYLAND_DISPLAY"}, .extra = environment}))
        << velmora.Error();
    const auto status = velmora.WaitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after a failed start";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(velmora.Output(), failureLine + "\r\n");
}

// Started from the desktop (here through Wine's `start`, which gives it no
// standard handles), nobody would see that line: it comes up in a message
// box titled Velmora, and the program waits for the box to be closed before
// it exits with code 1. The box's text is read from Wine's trace of the
// text it sets on the box's controls.
TEST_F(UnderWine, FailedStartWithoutAStandardErrorShowsAMessageBox) {
    std::vector<std::string> environment = WineEnvironment(server->Name(), "-all,trace+win");
    environment.push_back(noScreen);
    ASSERT_TRUE(velmora.Start(*Wine64(), {.arguments = {"start", "/wait", "/unix", Exe()},
                                          .unset = {"WAYLAND_DISPLAY"},
                                          .extra = environment}))
        << velmora.Error();
    std::optional<Window> box;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!box) {
        // Read as it comes, so the trace never fills the pipe and stalls Wine.
        static_cast<void>(velmora.Output());
        if (const auto ended = velmora.WaitForExit(0ms)) {
            const std::string& said = velmora.Output();
            FAIL() << "ended with no message box shown, " << xclient::DescribeStatus(*ended) << "; Wine said: "
                   << said.substr(said.size() - std::min<std::size_t>(said.size(), 2000));
        }
        box = xclient::FindWindow(server->Connection(), "Velmora", 100ms);
        ASSERT_TRUE(box || std::chrono::steady_clock::now() < deadline) << "no message box appeared";
    }
    std::string error;
    const auto attributes = xclient::WindowAttributes(server->Connection(), *box, error);
    ASSERT_TRUE(attributes.has_value()) << error;
    EXPECT_LT(attributes->width * attributes->height, canvasWidth * canvasHeight) << "not a message box";
    EXPECT_NE(velmora.Output().find("set_window_text L\"" + failureLine + "\""), std::string::npos)
        << "the box does not say why";
    EXPECT_FALSE(velmora.WaitForExit(1s).has_value()) << "ended before the box was closed";
    if (const auto sent = xclient::SendDeleteRequest(server->Connection(), *box)) {
        FAIL() << *sent;
    }
    const auto status = velmora.WaitForExit(exitLimit);
    ASSERT_TRUE(status.has_value()) << "still running " << exitLimit.count() << " s after the box was closed";
    ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

}  // namespace
}  // namespace velmora
