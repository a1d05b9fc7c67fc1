#include "platform/x11/x11_system.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "platform/x11/display_check.h"
#include "platform/x11/pixmap_present.h"
#include "platform/x11/sdl_display.h"
#include "platform/x11/shared_memory_present.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window.h"

namespace velmora::x11 {

namespace {

class X11System final : public sdl::WindowSystem {
public:
    X11System() : WindowSystem("x11") {}

    void BeforeSdlStarts() override {
        // The name the desktop knows the program by, in both parts of the
        // window class (the window's set-up then capitalises the class part:
        // that is what the desktop entry's StartupWMClass names). SDL would
        // take the executable's file name, which a renamed or wrapped binary
        // changes. A name the user set for SDL stays, in both parts.
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", sdl::applicationName, 0);
        // SDL takes a DirectColor visual where the server offers one, and
        // gives the window a colormap of its own; a window manager installs
        // that on focus, which on hardware with a colour table replaces the
        // ramps of the whole screen. The program's pixels are plain
        // TrueColor ones. SDL reads the variable, not a hint; a visual the
        // user picked through SDL_VIDEO_X11_VISUALID still wins.
        SDL_setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
    }

    sdl::DisplayAnswer AskTheDisplay() override {
        const x11::DisplayAnswer answer = x11::AskTheDisplay();
        switch (answer.kind) {
            case x11::DisplayAnswer::Kind::accepted:
                return {};
            case x11::DisplayAnswer::Kind::unset:
                return {sdl::DisplayAnswer::Kind::unset, answer.why, "DISPLAY"};
            default:
                return {sdl::DisplayAnswer::Kind::unusable, answer.why, ""};
        }
    }

    void Started() override { WatchTheConnection(); }

    // Shared memory where the server can read the program's memory, and the
    // pixmap where it cannot, or once it stops (it forgets a segment, say).
    std::vector<sdl::OpenPresent> Presents() override {
        return {[](SDL_Window* window) { return OpenSharedMemoryPresent(window); }, OpenPixmapPresent};
    }

    // X11's own window framebuffer is an image in shared memory that the
    // server reads directly: many times faster than SDL's texture path
    // where GL is software, so it is taken wherever SDL can lay it out,
    // which is for plain pixels of 15 bits or more. Everywhere else (30-bit
    // visuals) SDL's default stays: a window surface through a texture,
    // which the renderer converts to whatever the display stores. A choice
    // the user made in SDL_FRAMEBUFFER_ACCELERATION is left alone. SDL
    // decides once, at the first window surface.
    void BeforeTheSurface(SDL_Window* window) override {
        if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") != nullptr) {
            return;
        }
        const Uint32 format = SDL_GetWindowPixelFormat(window);
        if (format != SDL_PIXELFORMAT_UNKNOWN && !SDL_ISPIXELFORMAT_INDEXED(format) && SDL_BYTESPERPIXEL(format) >= 2 &&
            SDL_BITSPERPIXEL(format) <= 24) {
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
    }

    bool NothingToRead() override { return x11::NothingToRead(display_); }

    std::string WhyNoSurface(SDL_Window* window) override {
        const int depth = VisualDepth(window);
        return depth != 0 ? " (the display stores " + std::to_string(depth) + " bits per pixel)" : "";
    }

    void Made(SDL_Window* window) override { UseTheDefaultColormap(window); }

    void SetUp(SDL_Window* window) override {
        // The presents have opened by now: a connection opened ahead that
        // none of them took is not needed.
        ForgetTheConnectionAhead();
        display_ = DisplayOf(window);
        windowWatch_.Start(window);
        RequestDialogDecorations(window);
        SetUpTheWindow(window, sdl::applicationName, sdl::applicationClass);
    }

    // Only an X11 window manager leaves the placing of its frame to the
    // program.
    bool CentresTheFrame() const override { return true; }

    bool WindowDestroyed() const override { return windowWatch_.WindowGone(); }
    void WindowLost(SDL_Window* window) override { AfterTheWindowIsGone(window); }
    // The window leaves the screen first: on a far display the present's
    // goodbye waits for the frames still on their way, and the user's close
    // should not. SDL's destroy then has nothing to hide.
    void Closing(SDL_Window* window) override {
        if (!windowWatch_.WindowGone()) {
            SDL_HideWindow(window);
        }
    }
    void WindowFreed() override {
        windowWatch_.Stop();
        display_ = nullptr;
    }

    bool SaysWhenSeen() const override { return true; }
    bool WatchTheCover(SDL_Window* window) override {
        cover_.Start(window);
        return true;
    }
    void Look() override { cover_.Look(); }
    std::optional<bool> CoveredIn(const SDL_Event& e) const override { return cover_.CoveredIn(e); }
    // Uncovered, a window whose pixels the server kept meanwhile is sent
    // nothing to expose; one that is gone has no visual any more.
    bool StillThere(SDL_Window* window) override { return VisualDepth(window) != 0; }

private:
    _XDisplay* display_ = nullptr;  // SDL's connection, while the window is there
    // Errors on SDL's own connection saying the window was destroyed.
    WindowWatch windowWatch_;
    CoverWatch cover_;
};

}  // namespace

std::unique_ptr<sdl::WindowSystem> MakeWindowSystem() { return std::make_unique<X11System>(); }

}  // namespace velmora::x11
