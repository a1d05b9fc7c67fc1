// The program's own presents in this process, on SDL's window on a private
// Xvfb or headless sway: what they promise at their seams, where only a
// look from inside shows a fault (a segment left in the system, a promise
// broken on some calls only, a picture of the wrong size).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/animation.h"
#include "canvas/run_canvas.h"
#include "platform/sdl/window_system.h"
#include "platform/wayland/shm_present.h"
#include "platform/x11/pixmap_present.h"
#include "platform/x11/shared_memory_present.h"
#include "platform/x11/x11_system.h"
#include "platform/x11/x11_window.h"
#include "support/frames.h"
#include "support/segments.h"
#include "support/wait.h"
#include "xclient/headless_sway.h"
#include "xclient/x_client.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VELMORA_LEAK_CHECKED 1
#endif
#endif

namespace {

// The shmget of the C library, unless a test has asked for the call
// numbered `failShmgetAt` (from 1) to fail as a system out of segments
// makes it fail. Calls from the program's own code come here; they are
// counted only while a test asks.
int failShmgetAt = 0;
int shmgetCalls = 0;

}  // namespace

extern "C" int shmget(key_t key, size_t size, int flags) {
    using Shmget = int (*)(key_t, size_t, int);
    static const auto real = reinterpret_cast<Shmget>(dlsym(RTLD_NEXT, "shmget"));
    if (failShmgetAt > 0 && ++shmgetCalls == failShmgetAt) {
        errno = ENOSPC;
        return -1;
    }
    return real(key, size, flags);
}

namespace velmora {
namespace {

using namespace std::chrono_literals;

// SDL's video on one display, set up by the environment, and one window.
class SdlWindow {
public:
    SdlWindow() = default;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;
    ~SdlWindow() {
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
        if (started_) {
            SDL_Quit();
        }
    }

    // `environment` is "NAME=value" each, "NAME=" to unset.
    bool Open(const std::vector<std::string>& environment, Uint32 flags, std::string& error) {
        for (const std::string& variable : environment) {
            const std::size_t equals = variable.find('=');
            const std::string name = variable.substr(0, equals);
            const std::string value = variable.substr(equals + 1);
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        started_ = SDL_Init(SDL_INIT_VIDEO) == 0;
        if (started_) {
            window_ = SDL_CreateWindow("Velmora", 0, 0, canvasWidth, canvasHeight, flags);
        }
        if (window_ == nullptr) {
            error = SDL_GetError();
            return false;
        }
        return true;
    }

    SDL_Window* Get() const { return window_; }
    void CloseWindow() {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    SDL_SysWMinfo Info() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        SDL_GetWindowWMInfo(window_, &info);
        return info;
    }

private:
    bool started_ = false;
    SDL_Window* window_ = nullptr;
};

// Whether `fd` has something to read within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
    pollfd socket{fd, POLLIN, 0};
    return poll(&socket, 1, static_cast<int>(limit.count())) == 1;
}

class PresentsOnXvfb : public ::testing::Test {
protected:
    void Open(int depth, Uint32 flags = SDL_WINDOW_SHOWN) {
        ASSERT_TRUE(server.Start(1024, 768, depth)) << server.Error() << " (`make test` installs Xvfb)";
        std::string error;
        ASSERT_TRUE(sdl.Open({"DISPLAY=" + server.Name(), "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY=",
                              "SDL_FRAMEBUFFER_ACCELERATION="},
                             flags, error))
            << error;
        SDL_PumpEvents();
    }

    xclient::Xvfb server;
    SdlWindow sdl;
};

// Each image of the ring is a segment the system keeps, whoever made it,
// until it is removed. A ring whose image cannot be made, first, third or
// last, gives up without one left behind; and one that opened takes all
// of its own with it.
TEST_F(PresentsOnXvfb, ARingThatCannotMakeAnImageLeavesNoSegmentBehind) {
    ASSERT_NO_FATAL_FAILURE(Open(24));
    const int before = test::SegmentsMadeBy(getpid());
    for (const int failing : {1, 3, 4}) {
        shmgetCalls = 0;
        failShmgetAt = failing;
        std::unique_ptr<Present> present = x11::OpenSharedMemoryPresent(sdl.Get(), 4);
        failShmgetAt = 0;
        EXPECT_EQ(present, nullptr) << "image " << failing << " could not be made, and the ring opened";
        present.reset();
        EXPECT_EQ(test::SegmentsMadeBy(getpid()), before) << "left behind when image " << failing << " failed";
    }
    std::unique_ptr<Present> present = x11::OpenSharedMemoryPresent(sdl.Get(), 4);
    ASSERT_NE(present, nullptr) << "the ring does not open on Xvfb";
    EXPECT_EQ(test::SegmentsMadeBy(getpid()), before + 4);
    present.reset();
    EXPECT_EQ(test::SegmentsMadeBy(getpid()), before) << "left behind by a ring that opened";
}

// A present says there is nothing for SDL to read only where it has
// looked: whenever SDL's connection holds an event, every call says false,
// and once SDL has read it, true again. On both X11 presents.
TEST_F(PresentsOnXvfb, NothingToReadIsFalseWheneverSdlsConnectionHoldsSomething) {
    ASSERT_NO_FATAL_FAILURE(Open(24));
    const SDL_SysWMinfo info = sdl.Info();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const std::pair<const char*, std::function<std::unique_ptr<Present>(SDL_Window*)>> presents[] = {
        {"shared memory", [](SDL_Window* window) { return x11::OpenSharedMemoryPresent(window); }},
        {"pixmap", x11::OpenPixmapPresent},
    };
    Display* other = server.Connection();
    for (const auto& [name, open] : presents) {
        std::unique_ptr<Present> present = open(sdl.Get());
        ASSERT_NE(present, nullptr) << name;
        // SDL reads what came, the answers to the present's questions on its
        // connection among them.
        XSync(info.info.x11.display, False);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        for (int call = 0; call < 8; ++call) {
            EXPECT_TRUE(present->NothingToRead()) << name << ", call " << call << ", with nothing there";
        }
        // A word from another client, which the server sends SDL's
        // connection whatever events SDL asked for.
        XEvent word{};
        word.xclient.type = ClientMessage;
        word.xclient.window = info.info.x11.window;
        word.xclient.message_type = XInternAtom(other, "VELMORA_TEST", False);
        word.xclient.format = 32;
        ASSERT_NE(XSendEvent(other, info.info.x11.window, False, 0, &word), 0);
        XSync(other, False);
        ASSERT_TRUE(Readable(ConnectionNumber(info.info.x11.display), 5s)) << name << ": the word never came";
        for (int call = 0; call < 8; ++call) {
            EXPECT_FALSE(present->NothingToRead()) << name << ", call " << call << ", with an event on the socket";
        }
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        EXPECT_TRUE(present->NothingToRead()) << name << ", once SDL has read it";
    }
}

int errorsHandedOn = 0;
int CountTheError(Display*, XErrorEvent*) {
    ++errorsHandedOn;
    return 0;
}

// Xlib has one handler for the errors of every connection. The window
// watch's goes in front of whichever was there: it hands on an error about
// anything else, keeps the one saying another program destroyed the window
// and every error after it, and gives the handler back once stopped.
TEST_F(PresentsOnXvfb, TheWindowWatchKeepsOnlyWhatFollowsTheWindowsLoss) {
    ASSERT_NO_FATAL_FAILURE(Open(24));
    const SDL_SysWMinfo info = sdl.Info();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* sdls = info.info.x11.display;
    constexpr Atom noSuchAtom = 0x7FFFFFF;
    const XErrorHandler before = XSetErrorHandler(CountTheError);
    x11::WindowWatch watch;
    watch.Start(sdl.Get());
    errorsHandedOn = 0;
    EXPECT_EQ(XGetAtomName(sdls, noSuchAtom), nullptr);
    XSync(sdls, False);
    EXPECT_EQ(errorsHandedOn, 1) << "an error about no window was not handed on";
    EXPECT_FALSE(watch.WindowGone());

    Display* other = server.Connection();
    XDestroyWindow(other, info.info.x11.window);
    XSync(other, False);
    XMapWindow(sdls, info.info.x11.window);
    XSync(sdls, False);
    EXPECT_TRUE(watch.WindowGone()) << "the error naming the destroyed window was not noticed";
    EXPECT_EQ(XGetAtomName(sdls, noSuchAtom), nullptr);
    XSync(sdls, False);
    EXPECT_EQ(errorsHandedOn, 1) << "an error after the window's loss was handed on";

    sdl.CloseWindow();  // naming the window that is gone, again
    watch.Stop();
    EXPECT_EQ(errorsHandedOn, 1);
    EXPECT_EQ(XSetErrorHandler(before), &CountTheError) << "the watch left its handler in";
}

// Where the window's pixels are not 32 bits of 8 a channel (SDL's own
// framebuffer on a 16-bit X screen, as the program takes it there), the
// surface present writes a picture of its own that SDL converts. SDL hands
// out a new surface when the window's size changes: the picture is made
// anew at its size, each rectangle shown lies in the surface, and the
// surface holds the frame.
TEST_F(PresentsOnXvfb, TheSurfacesOwnPictureFollowsTheSurfacesSize) {
    ASSERT_NO_FATAL_FAILURE(Open(16, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE));
    const std::unique_ptr<sdl::WindowSystem> x11 = x11::MakeWindowSystem();
    std::unique_ptr<Present> present = sdl::SurfaceOn(*x11)(sdl.Get());
    ASSERT_NE(present, nullptr) << SDL_GetError();
    RunCanvas canvas;
    canvas.Create(canvasWidth, canvasHeight, Colour(255, 255, 255), present->Images());
    ASSERT_TRUE(present->Attach(canvas)) << present->Error();
    std::int32_t angle = 0;
    DrawFrame(canvas.Drawing(), angle);
    ASSERT_TRUE(present->Show()) << present->Error();
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{320, 200}, Size{800, 600}, Size{canvasWidth, canvasHeight}}) {
        SDL_SetWindowSize(sdl.Get(), size.width, size.height);
        SDL_Surface* surface = nullptr;
        test::WaitUntil(
            [&] {
                SDL_PumpEvents();
                surface = SDL_GetWindowSurface(sdl.Get());
                return surface != nullptr && surface->w == size.width && surface->h == size.height;
            },
            5s, 10ms);
        ASSERT_TRUE(surface != nullptr && surface->w == size.width && surface->h == size.height)
            << "the window never became " << size.width << " x " << size.height;
        ASSERT_EQ(SDL_BYTESPERPIXEL(surface->format->format), 2) << "not a 16-bit surface";
        angle = NextAngle(angle);
        DrawFrame(canvas.Drawing(), angle);
        ASSERT_TRUE(present->Show()) << present->Error();
        EXPECT_EQ(canvas.Target().width, size.width) << "the picture SDL converts is not the surface's size";
        EXPECT_EQ(canvas.Target().height, size.height) << "the picture SDL converts is not the surface's size";
        for (const PresentRect& rect : canvas.Presented()) {
            EXPECT_TRUE(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= size.width &&
                        rect.y + rect.height <= size.height)
                << "a rectangle of " << rect.width << " x " << rect.height << " at (" << rect.x << ", " << rect.y
                << ") outside the surface of " << size.width << " x " << size.height;
        }
        // The surface in the frame's colours, where the two overlap.
        SDL_Surface* colours = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_XBGR8888, 0);
        ASSERT_NE(colours, nullptr) << SDL_GetError();
        const std::vector<std::uint32_t> expected = test::FrameColours(angle, test::ChannelBits{5, 6, 5});
        int wrong = 0;
        for (int y = 0; y < std::min(size.height, canvasHeight); ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(colours->pixels) +
                                                                      static_cast<std::ptrdiff_t>(y) * colours->pitch);
            for (int x = 0; x < std::min(size.width, canvasWidth); ++x) {
                const std::uint32_t shown = test::Reduced(row[x] & 0xFFFFFFu, test::ChannelBits{5, 6, 5});
                wrong += shown != expected[static_cast<std::size_t>(y) * canvasWidth + static_cast<std::size_t>(x)];
            }
        }
        SDL_FreeSurface(colours);
        EXPECT_EQ(wrong, 0) << "pixels not the frame's at " << size.width << " x " << size.height;
    }
}

// The Wayland present says there is nothing for SDL to read only when
// nothing waits on SDL's queue and nothing on the socket.
TEST(PresentOnSway, NothingToReadIsFalseWhileTheSocketHoldsSomething) {
#if defined(VELMORA_LEAK_CHECKED)
    // SDL's Wayland driver keeps its output records past SDL_Quit, which
    // no suppression can tell from the program's own leaks.
    __lsan::ScopedDisabler notLeakChecked;
#endif
    xclient::HeadlessSway sway;
    ASSERT_TRUE(sway.Start(1280, 1024)) << sway.Error() << " (`make test` installs sway)";
    std::vector<std::string> environment = sway.ClientEnvironment();
    for (const char* other : {"DISPLAY=", "SDL_VIDEODRIVER=wayland", "WAYLAND_SOCKET="}) {
        environment.emplace_back(other);
    }
    SdlWindow sdl;
    std::string error;
    ASSERT_TRUE(sdl.Open(environment, SDL_WINDOW_SHOWN, error)) << error;
    const SDL_SysWMinfo info = sdl.Info();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_WAYLAND);
    wl_display* display = info.info.wl.display;
    std::unique_ptr<Present> present = wayland::OpenShmPresent(sdl.Get());
    ASSERT_NE(present, nullptr);
    // Everything the compositor had to say so far, read.
    ASSERT_GE(wl_display_roundtrip(display), 0);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (!Readable(wl_display_get_fd(display), 0ms)) {
        EXPECT_TRUE(present->NothingToRead()) << "with nothing there";
    }
    // The answer to a question on SDL's own queue, left unread on the socket.
    wl_callback* answer = wl_display_sync(display);
    ASSERT_NE(answer, nullptr);
    ASSERT_GE(wl_display_flush(display), 0);
    ASSERT_TRUE(Readable(wl_display_get_fd(display), 5s)) << "the compositor never answered";
    for (int call = 0; call < 4; ++call) {
        EXPECT_FALSE(present->NothingToRead()) << "call " << call << ", with the answer on the socket";
    }
    ASSERT_GE(wl_display_roundtrip(display), 0);
    wl_callback_destroy(answer);
    present.reset();
}

}  // namespace
}  // namespace velmora
