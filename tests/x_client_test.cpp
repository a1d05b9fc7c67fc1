// The helpers the window tests, the benchmarks and the screenshot tool share:
// child processes with an edited environment, a private Xvfb, and finding,
// grabbing and closing windows in it. Each failure must come back as a
// result with a reason, never end the calling process.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>

#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* shell = "/bin/sh";

// A child running `script` in the shell, with `options` besides.
bool StartScript(xclient::ChildProcess& child, const std::string& script, xclient::ChildOptions options = {}) {
    // The shell takes the word after -c as its script, so both go in front; arguments a caller
    // passes land behind them as $0, $1 and so on.
    options.arguments.insert(options.arguments.begin(), {"-c", script});
    return child.Start(shell, options);
}

// Signal 0 delivers nothing and only asks whether the pid exists. EPERM still means a process is
// there, so ESRCH alone counts as gone. An ended child nobody has waited for also counts as alive,
// so the tests that expect false prove it was reaped too. Pass a positive pid: kill reads 0 and
// negative numbers as groups of processes.
bool Alive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// `env` prints its environment as it got it; a shell would fold duplicates.
TEST(ChildProcess, SeesTheEnvironmentWithTheRemovalsAndAdditions) {
    const std::optional<std::string> env = xclient::FindOnPath("env");
    ASSERT_TRUE(env.has_value()) << "no env on PATH";
    // Set in this process because the child inherits from it: one variable to be removed, one that
    // clashes with an addition, and one to pass through untouched.
    setenv("VELMORA_TEST_GONE", "here", 1);
    setenv("VELMORA_TEST_REPLACED", "old", 1);
    setenv("VELMORA_TEST_KEPT", "kept", 1);
    xclient::ChildProcess child;
    const bool started = child.Start(*env, {.unset = {"VELMORA_TEST_GONE"},
                                            .extra = {"VELMORA_TEST_NEW=new", "VELMORA_TEST_REPLACED=new"},
                                            .capturedFd = STDOUT_FILENO});
    // Cleaned up before the first assertion, which returns from the test on failure and would
    // leave the variables to later tests.
    unsetenv("VELMORA_TEST_GONE");
    unsetenv("VELMORA_TEST_REPLACED");
    unsetenv("VELMORA_TEST_KEPT");
    ASSERT_TRUE(started) << child.Error();
    ASSERT_TRUE(child.WaitForExit(10s).has_value());

    std::istringstream lines(child.Output());
    std::vector<std::string> ours;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("VELMORA_TEST_", 0) == 0) {
            ours.push_back(line);
        }
    }
    // The order of an environment is not fixed, so it is sorted to compare. An inherited
    // VELMORA_TEST_REPLACED=old left beside the new one would be a fourth entry and fail here.
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"VELMORA_TEST_KEPT=kept", "VELMORA_TEST_NEW=new",
                                              "VELMORA_TEST_REPLACED=new"}));
}

// The benchmark's children report on descriptor 3 while their standard
// error stays free; Xvfb gives its display number the same way.
TEST(ChildProcess, CollectsOnlyTheCapturedDescriptor) {
    xclient::ChildProcess child;
    // The two reports on descriptor 3 have a line on standard error between them and one on
    // standard output after, so a mix-up of descriptors would show in the collected text.
    ASSERT_TRUE(StartScript(child, "echo report >&3; echo noise >&2; echo more >&3; echo chatter",
                            {.capturedFd = 3, .quiet = true}))
        << child.Error();
    ASSERT_TRUE(child.WaitForExit(10s).has_value());
    EXPECT_EQ(child.Output(), "report\nmore\n");
}

TEST(ChildProcess, SaysWhyAProgramCannotBeRun) {
    const std::string missing =
        (std::filesystem::temp_directory_path() / "velmora-no-such-program").string();
    xclient::ChildProcess child;
    EXPECT_FALSE(child.Start(missing));
    EXPECT_EQ(child.Error(), "cannot run " + missing + ": No such file or directory");
    // Passes only if the failed child was waited for as well, since an unreaped one still answers
    // signal 0.
    EXPECT_FALSE(Alive(child.Pid())) << "the forked child that could not run was left behind";
}

TEST(ChildProcess, ReportsHowItEnded) {
    struct Case {
        const char* script;
        int signal;  // sent after the child has had a moment; 0 for none
        const char* words;
    };
    // With exec, sleep takes over the shell's process, so the signal hits sleep itself and no
    // grandchild is left running for 30 s.
    const Case cases[] = {
        {"exit 0", 0, "exited with code 0"},
        {"exit 3", 0, "exited with code 3"},
        {"exec sleep 30", SIGTERM, "was killed by signal 15 (Terminated)"},
        {"exec sleep 30", SIGKILL, "was killed by signal 9 (Killed)"},
    };
    for (const Case& c : cases) {
        xclient::ChildProcess child;
        ASSERT_TRUE(StartScript(child, c.script)) << child.Error();
        if (c.signal != 0) {
            // The wait is the child's moment to get going, and it also shows that a wait that
            // timed out leaves the child fit to be signalled and waited for again.
            EXPECT_FALSE(child.WaitForExit(50ms).has_value()) << c.script << " ended before it was signalled";
            child.Signal(c.signal);
        }
        const auto status = child.WaitForExit(10s);
        ASSERT_TRUE(status.has_value()) << c.script;
        EXPECT_EQ(xclient::DescribeStatus(*status), c.words) << c.script;
    }
}

TEST(ChildProcess, WaitsNoLongerThanItsDeadline) {
    xclient::ChildProcess child;
    ASSERT_TRUE(StartScript(child, "exec sleep 30")) << child.Error();
    const auto start = Clock::now();
    EXPECT_FALSE(child.WaitForExit(200ms).has_value());
    // Far above the 200 ms asked for, to allow for a busy machine, yet well short of the 30 s the
    // child sleeps.
    EXPECT_LT(Clock::now() - start, 5s);
}

// Xvfb's start-up waits on this: a child that ends without a line must not
// hold it up for the whole deadline.
TEST(ChildProcess, StopsWaitingForALineWhenTheOutputCloses) {
    xclient::ChildProcess child;
    ASSERT_TRUE(StartScript(child, "printf 'no newline' >&2")) << child.Error();
    const auto start = Clock::now();
    // False although text has arrived: without its newline it is no line. The text is kept all the
    // same, as the output check below shows.
    EXPECT_FALSE(child.WaitForLine(20s));
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(child.Output(), "no newline");

    xclient::ChildProcess writer;
    // This child stays alive with its output open, so the wait can only succeed on the newline,
    // not on the output closing.
    ASSERT_TRUE(StartScript(writer, "echo ':7' >&2; exec sleep 30")) << writer.Error();
    EXPECT_TRUE(writer.WaitForLine(10s));
    EXPECT_EQ(writer.Output(), ":7\n");
}

TEST(ChildProcess, DoesNotOutliveItsObject) {
    int pid = -1;
    {
        xclient::ChildProcess child;
        ASSERT_TRUE(StartScript(child, "exec sleep 30")) << child.Error();
        pid = child.Pid();
        ASSERT_TRUE(Alive(pid));
    }
    // Checked by the pid copied out of the block, as the object is gone. The sleep had most of its
    // 30 s left, so the destructor must have ended and reaped it.
    EXPECT_FALSE(Alive(pid)) << "the child is still there";
}

TEST(Xvfb, SaysSoWhenItIsNotInstalled) {
    // Copied into a string, because the pointer getenv returns may not survive the setenv below.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const std::filesystem::path empty = std::filesystem::temp_directory_path() /
                                        ("velmora-empty-path-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    setenv("PATH", empty.c_str(), 1);
    xclient::Xvfb server;
    const bool started = server.Start();
    // Put back before anything is checked: the later tests need the real PATH to find Xvfb.
    setenv("PATH", path.c_str(), 1);
    std::filesystem::remove_all(empty);
    EXPECT_FALSE(started);
    EXPECT_EQ(server.Error(), "Xvfb is not installed (it is not on PATH)");
    EXPECT_EQ(server.Connection(), nullptr);
}

TEST(Xvfb, EndsWhenStoppedOrKilled) {
    // Inside the loop this flag hides the system's kill function; Alive is defined outside and
    // still calls the real one.
    for (const bool kill : {false, true}) {
        xclient::Xvfb server;
        ASSERT_TRUE(server.Start(320, 240)) << server.Error();
        ASSERT_EQ(server.Name().front(), ':');
        const int pid = server.Pid();
        ASSERT_TRUE(Alive(pid));
        kill ? server.Kill() : server.Stop();
        EXPECT_FALSE(Alive(pid)) << (kill ? "killed" : "stopped") << " but still there";
        EXPECT_EQ(server.Connection(), nullptr);
    }
}

// A private server, and a second connection that plays the program: it owns
// the windows the helpers look for.
class XWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start(320, 240)) << server.Error() << " (`make test` installs Xvfb)";
        client = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(client, nullptr) << "a second connection to " << server.Name() << " failed";
    }
    void TearDown() override {
        // Null when SetUp failed early, since TearDown runs even then. The client closes here
        // while the server, a member destroyed later, is still up; Xlib ends the process when a
        // connection breaks under it.
        if (client != nullptr) {
            XCloseDisplay(client);
        }
    }

    Window MakeWindow(Window parent, const char* title, unsigned long background, bool map = true) {
        const Window window = XCreateSimpleWindow(client, parent, 10, 20, 64, 48, 0, 0, background);
        XStoreName(client, window, title);
        if (map) {
            XMapWindow(client, window);
        }
        // Waits until the X server has handled the requests. They could otherwise sit in this
        // connection's buffer while a helper on the other connection looks for the window.
        XSync(client, False);
        return window;
    }
    Window Root() const { return DefaultRootWindow(client); }

    xclient::Xvfb server;
    Display* client = nullptr;
};

TEST_F(XWindows, FindsAViewableWindowByItsTitleOnly) {
    MakeWindow(Root(), "Velmora", 0, false);  // same title, never mapped
    MakeWindow(Root(), "Velmora too", 0);
    const Window frame = MakeWindow(Root(), "a window manager's frame", 0);
    // Nested in another window, as a window manager would have it, so a search of the root's
    // direct children alone would miss it.
    const Window wanted = MakeWindow(frame, "Velmora", 0);

    EXPECT_EQ(xclient::FindWindow(server.Connection(), "Velmora", 5s), std::optional<Window>(wanted));

    const auto start = Clock::now();
    EXPECT_EQ(xclient::FindWindow(server.Connection(), "Nobody", 200ms), std::nullopt);
    EXPECT_GE(Clock::now() - start, 200ms) << "gave up before its deadline";
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(XWindows, GrabsColourValuesRowByRow) {
    // Pixels of a 24-bit TrueColor screen are 0xRRGGBB.
    const Window window = MakeWindow(Root(), "grab me", 0x123456);
    GC gc = XCreateGC(client, window, 0, nullptr);
    XSetForeground(client, gc, 0xFF8001);
    // Off the diagonal, so swapped coordinates show: the dot belongs at index 2 * 64 + 5 = 133,
    // and a column-wise mix-up would look for it at 5 * 64 + 2 = 322.
    XFillRectangle(client, window, gc, 5, 2, 1, 1);  // one pixel at x 5, y 2
    XFreeGC(client, gc);
    XSync(client, False);

    std::string error;
    const auto colours = xclient::GrabColours(server.Connection(), window, 64, 48, error);
    ASSERT_TRUE(colours.has_value()) << error;
    ASSERT_EQ(colours->size(), 64u * 48u);
    // Grabbed values hold red in the lowest byte, the reverse of the pixel: 0x123456 comes back as
    // 0x563412, and the dot's 0xFF8001 as 0x0180FF. Three different bytes in each colour make any
    // swap visible.
    const std::uint32_t background = 0x12 + 256 * 0x34 + 65536 * 0x56;
    const std::uint32_t dot = 0xFF + 256 * 0x80 + 65536 * 0x01;
    EXPECT_EQ((*colours)[2 * 64 + 5], dot);
    EXPECT_EQ((*colours)[5 * 64 + 2], background);
    EXPECT_EQ(std::count(colours->begin(), colours->end(), background), 64 * 48 - 1);
}

TEST_F(XWindows, DeliversTheDeleteRequestACloseBoxSends) {
    const Window window = MakeWindow(Root(), "close me", 0);
    ASSERT_EQ(xclient::SendDeleteRequest(server.Connection(), window), std::nullopt);

    XEvent event{};
    // Polled, because XNextEvent alone would block for ever if nothing came. The window selected
    // no events, so no map or expose event can stand in the queue ahead of the message.
    for (const auto deadline = Clock::now() + 5s; XPending(client) == 0; std::this_thread::sleep_for(5ms)) {
        ASSERT_LT(Clock::now(), deadline) << "no event reached the window's owner";
    }
    XNextEvent(client, &event);
    ASSERT_EQ(event.type, ClientMessage);
    EXPECT_EQ(event.xclient.window, window);
    // Atoms belong to the server, not to a connection, so the number interned here equals the one
    // the sender used.
    EXPECT_EQ(event.xclient.message_type, XInternAtom(client, "WM_PROTOCOLS", False));
    EXPECT_EQ(event.xclient.format, 32);
    EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), XInternAtom(client, "WM_DELETE_WINDOW", False));
}

// Xlib's own handler would end this process on the first of these.
TEST_F(XWindows, AWindowThatIsGoneIsAnErrorNotTheEnd) {
    const Window window = MakeWindow(Root(), "short-lived", 0);
    XDestroyWindow(client, window);
    // The destruction must have reached the server before the other connection asks about the
    // window, or the calls below might still succeed.
    XSync(client, False);
    Display* display = server.Connection();

    std::string error;
    EXPECT_EQ(xclient::WindowAttributes(display, window, error), std::nullopt);
    EXPECT_NE(error.find("BadWindow"), std::string::npos) << error;
    // Emptied so that the text of the previous failure cannot satisfy the next check.
    error.clear();
    EXPECT_EQ(xclient::GrabColours(display, window, 64, 48, error), std::nullopt);
    // Looser than the check above: a missing window can come back as BadWindow or BadDrawable,
    // depending on which request meets it first.
    EXPECT_NE(error.find("Bad"), std::string::npos) << error;
    const auto sent = xclient::SendDeleteRequest(display, window);
    ASSERT_TRUE(sent.has_value());
    EXPECT_NE(sent->find("BadWindow"), std::string::npos) << *sent;

    // The connection is still good for the next request.
    EXPECT_EQ(xclient::FindWindow(display, "short-lived", 0ms), std::nullopt);
    // A live window must still be answered after three failures, which shows that the errors were
    // caught without spoiling the connection.
    const Window next = MakeWindow(Root(), "next", 0);
    EXPECT_TRUE(xclient::WindowAttributes(display, next, error).has_value()) << error;
}

}  // namespace
}  // namespace velmora
