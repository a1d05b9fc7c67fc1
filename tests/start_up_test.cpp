// The real program meeting displays that will not have it, and displays
// that offer what it does not want: what it says, and where it runs.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/frames.h"
#include "support/grab.h"
#include "support/leak_checks.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* program = VELMORA_PROGRAM;
constexpr const char* refusedStart = "velmora: cannot start the window system: ";
// How long a wait for the program or a display to do something may last:
// two cores shared with a whole test run slow them down many times over,
// and each wait ends as soon as what it waits for holds.
constexpr auto patience = 30s;

// A folder of the test's own, removed when this goes.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string folder = (std::filesystem::temp_directory_path() / "velmora-start-XXXXXX").string();
        if (mkdtemp(folder.data()) != nullptr) {
            path_ = folder;
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An Xauthority file holding one MIT-MAGIC-COOKIE-1 for every display on
// every host: what the server given it with -auth accepts, and what a
// client given it through XAUTHORITY sends.
bool WriteCookieFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    const auto field = [&out](const std::string& bytes) {
        out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xFF)) << bytes;
    };
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i) {
        cookie.push_back(static_cast<char>(random() & 0xFF));
    }
    out.put('\xFF').put('\xFF');  // FamilyWild
    field("");                    // any address
    field("");                    // any display number
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
    return static_cast<bool>(out);
}

// A variable of this process set for the length of a scope: the test's own
// connection to a server that wants a key.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A display number with no server behind it, neither on a socket file nor
// on an abstract one.
std::string UnusedDisplay() {
    std::ifstream table("/proc/net/unix");
    const std::string sockets((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    for (int number = 917; number < 1000; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!std::filesystem::exists(socket) && !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            sockets.find(socket + "\n") == std::string::npos) {
            return ":" + std::to_string(number);
        }
    }
    return ":999";
}

// The variables that would lead the program anywhere but where a case puts it.
const std::vector<std::string> otherDisplays = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR",
                                                "SDL_VIDEODRIVER", "XAUTHORITY", "XDG_SESSION_TYPE"};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Where the program is sent. `{refusing}` stands for an X server that wants
// a key the program does not have, `{silent}` for a display number nothing
// answers at, `{runtime}` for an empty runtime folder.
struct RefusedCase {
    const char* name;
    std::vector<std::string> environment;
    // Each is in the one line, in this order.
    std::vector<std::string> words;
};

class RefusedStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty()) << "cannot make a folder for the test";
        const std::string cookies = folder.Path() + "/server-cookies";
        ASSERT_TRUE(WriteCookieFile(cookies)) << "cannot write " << cookies;
        std::ofstream(folder.Path() + "/no-cookies");
        std::filesystem::create_directory(folder.Path() + "/runtime");
        std::filesystem::permissions(folder.Path() + "/runtime", std::filesystem::perms::owner_all);
        // The test's own connection brings the key.
        const ScopedVariable key("XAUTHORITY", cookies);
        ASSERT_TRUE(refusing.Start(1024, 768, {"-auth", cookies})) << refusing.Error() << " (`make test` installs Xvfb)";
        silent = UnusedDisplay();
    }

    std::string Expand(const std::string& text) const {
        return Replaced(Replaced(Replaced(text, "{refusing}", refusing.Name()), "{silent}", silent), "{runtime}",
                        folder.Path() + "/runtime");
    }

    TemporaryFolder folder;
    xclient::Xvfb refusing;
    std::string silent;
};

TEST_F(RefusedStart, SaysInOneLineWhichDisplayRefusedAndWhyAndExitsWithOne) {
    const std::string notAuthorized = "the X server at {refusing} refused the connection (not authorized): "
                                      "\"Authorization required";
    const std::string nobodyAtX = "nothing answers at the X display {silent}";
    const std::string nobodyAtWayland = "no Wayland compositor answers at velmora-none";
    const RefusedCase cases[] = {
        {"an X server that wants a key", {"DISPLAY={refusing}"}, {notAuthorized, "WAYLAND_DISPLAY is not set"}},
        {"the same with SDL's X11 driver pinned", {"DISPLAY={refusing}", "SDL_VIDEODRIVER=x11"}, {notAuthorized}},
        {"nothing at the X display", {"DISPLAY={silent}", "XDG_RUNTIME_DIR={runtime}"}, {nobodyAtX}},
        {"no variable, a runtime folder with no compositor",
         {"XDG_RUNTIME_DIR={runtime}"},
         {"neither DISPLAY nor WAYLAND_DISPLAY is set"}},
        {"no variable and no runtime folder", {}, {"neither DISPLAY nor WAYLAND_DISPLAY is set"}},
        {"nothing at either display",
         {"DISPLAY={silent}", "WAYLAND_DISPLAY=velmora-none", "XDG_RUNTIME_DIR={runtime}"},
         {nobodyAtX, nobodyAtWayland}},
        {"a refusing X server, nothing at the Wayland display",
         {"DISPLAY={refusing}", "WAYLAND_DISPLAY=velmora-none", "XDG_RUNTIME_DIR={runtime}"},
         {notAuthorized, nobodyAtWayland}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> environment = {"XAUTHORITY=" + folder.Path() + "/no-cookies"};
        for (const std::string& variable : c.environment) {
            environment.push_back(Expand(variable));
        }
        xclient::ChildProcess velmora;
        ASSERT_TRUE(velmora.Start(program, {.unset = otherDisplays, .extra = environment})) << velmora.Error();
        const auto status = velmora.WaitForExit(patience);
        ASSERT_TRUE(status.has_value()) << "still running";
        ASSERT_TRUE(WIFEXITED(*status)) << xclient::DescribeStatus(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        const std::string& errors = velmora.Output();
        EXPECT_EQ(errors.rfind(refusedStart, 0), 0u) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "expected one line: " << errors;
        std::size_t from = 0;
        for (const std::string& words : c.words) {
            const std::size_t at = errors.find(Expand(words), from);
            EXPECT_NE(at, std::string::npos) << "no \"" << Expand(words) << "\" in: " << errors;
            from = at == std::string::npos ? from : at;
        }
    }
}

// A display that refuses is passed over for one that answers; Xlib's words
// about the refusal go nowhere, not even beside a running window.
TEST_F(RefusedStart, RunsOnTheWaylandCompositorBesideAnXServerThatRefuses) {
    xclient::HeadlessSway sway;
    ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
    std::vector<std::string> environment = sway.ClientEnvironment();
    environment.push_back("DISPLAY=" + refusing.Name());
    environment.push_back("XAUTHORITY=" + folder.Path() + "/no-cookies");
    const std::vector<std::string> more = test::WithoutLibraryLeakReports();
    environment.insert(environment.end(), more.begin(), more.end());
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = otherDisplays, .extra = environment})) << velmora.Error();
    std::string error;
    std::optional<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline && !velmora.WaitForExit(0ms)) {
        found = sway.Shell("swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == \"velmora\") | .name'",
                           error);
        if (found && !found->empty()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(found && *found == "Velmora\n") << "no window of the program on sway; " << error
                                                << "; the program said: " << velmora.Output();
    velmora.Signal(SIGTERM);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

// The same the other way round: SDL asked to try Wayland first, with
// nothing there, shows the window on the X server that answers.
TEST_F(RefusedStart, RunsOnTheXServerBesideAWaylandDisplayWithNothingThere) {
    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768)) << server.Error();
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = otherDisplays,
                                        .extra = {"DISPLAY=" + server.Name(), "WAYLAND_DISPLAY=velmora-none",
                                                  "XDG_RUNTIME_DIR=" + folder.Path() + "/runtime",
                                                  "SDL_VIDEODRIVER=wayland,x11"}}))
        << velmora.Error();
    const auto window = xclient::FindWindow(server.Connection(), "Velmora", patience);
    ASSERT_TRUE(window.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();
    velmora.Signal(SIGTERM);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

// Xvfb's screens of 24 bits offer DirectColor visuals beside TrueColor
// ones, as many Xorg drivers do. The program's window is TrueColor on the
// screen's own colormap, which a window manager never has to install,
// unless the user picked a visual; its frames are exact either way.
struct VisualCase {
    const char* name;
    bool userPicksDirectColour;
    int expectedClass;
    bool defaultColormap;
};

void PrintTo(const VisualCase& c, std::ostream* out) { *out << c.name; }

class OnADirectColourScreen : public ::testing::TestWithParam<VisualCase> {};

TEST_P(OnADirectColourScreen, TheWindowHasTheVisualAndColormapExpectedAndShowsExactFrames) {
    const VisualCase& c = GetParam();
    xclient::Xvfb server;
    ASSERT_TRUE(server.Start(1024, 768, 24)) << server.Error() << " (`make test` installs Xvfb)";
    Display* display = server.Connection();
    XVisualInfo direct;
    ASSERT_NE(XMatchVisualInfo(display, DefaultScreen(display), 24, DirectColor, &direct), 0)
        << "this Xvfb offers no DirectColor visual to be avoided";
    std::vector<std::string> environment = {"DISPLAY=" + server.Name()};
    if (c.userPicksDirectColour) {
        std::ostringstream id;
        id << "SDL_VIDEO_X11_VISUALID=0x" << std::hex << direct.visualid;
        environment.push_back(id.str());
    }
    xclient::ChildProcess velmora;
    ASSERT_TRUE(velmora.Start(program, {.unset = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_VIDEO_X11_VISUALID",
                                                  "SDL_VIDEO_X11_NODIRECTCOLOR"},
                                        .extra = environment}))
        << velmora.Error();
    const auto window = xclient::FindWindow(display, "Velmora", patience);
    ASSERT_TRUE(window.has_value()) << "no window titled Velmora appeared; the program said: " << velmora.Output();

    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, *window, &attributes), 0);
    XVisualInfo wanted;
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    ASSERT_TRUE(info != nullptr && count == 1);
    const int visualClass = info->c_class;
    XFree(info);
    EXPECT_EQ(visualClass, c.expectedClass) << "visual 0x" << std::hex << wanted.visualid;
    EXPECT_EQ(attributes.colormap == DefaultColormap(display, DefaultScreen(display)), c.defaultColormap)
        << "colormap 0x" << std::hex << attributes.colormap;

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
    EXPECT_GE(seen.size(), 3u) << "fewer than three exact frames in " << patience.count() << " s";
    velmora.Signal(SIGTERM);
    const auto status = velmora.WaitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << xclient::DescribeStatus(*status);
    EXPECT_EQ(velmora.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Visuals, OnADirectColourScreen,
                         ::testing::Values(VisualCase{"Chosen", false, TrueColor, true},
                                           VisualCase{"PickedByTheUser", true, DirectColor, false}),
                         [](const ::testing::TestParamInfo<VisualCase>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora
