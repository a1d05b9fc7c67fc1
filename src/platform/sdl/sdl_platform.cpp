#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/quit_request.h"
#include "platform/sdl/start_up.h"
#include "platform/sdl/surface_present.h"
#include "platform/wayland/shm_present.h"
#include "platform/web/web_page.h"
#include "platform/x11/pixmap_present.h"
#include "platform/x11/shared_memory_present.h"
#include "platform/x11/x11_window.h"
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
#include "platform/windows/gdi_present.h"
#include "platform/windows/windows_window.h"
#endif
#if defined(__EMSCRIPTEN__)
#include "platform/web/canvas_present.h"
#endif

namespace velmora {

namespace {

constexpr const char* applicationName = "velmora";
// The class part of the X11 window class, by custom the name capitalised.
constexpr const char* applicationClass = "Velmora";
constexpr const char* noDisplay = "no display found (is DISPLAY or WAYLAND_DISPLAY set?)";

// The name the desktop knows the program by: the instance part of the X11
// window class (SDL puts it in the class part too, which the window's
// set-up then capitalises: that is what the desktop entry's StartupWMClass
// names) and the Wayland app id. SDL would take the executable's file
// name, which a renamed or wrapped binary changes. A name the user set for
// SDL stays, in both parts.
void NameTheApplication() {
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", applicationName, 0);
}

// libwayland finds the compositor's socket through these, and complains on
// standard error when it has neither; SDL asks it even where there is
// plainly no compositor to find.
bool MayHaveAWaylandCompositor() {
    const char* socket = std::getenv("WAYLAND_SOCKET");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return (socket != nullptr && socket[0] != '\0') || (display != nullptr && display[0] == '/') ||
           (runtime != nullptr && runtime[0] == '/');
}

// SDL's own drivers that draw into memory, where nobody sees or closes the
// window: it falls back to them when it finds no display.
bool DrawsIntoMemory(const char* driver) {
    return SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0 ||
           SDL_strcasecmp(driver, "evdev") == 0;
}

bool MayShowAWindow(const std::string& driver) {
    return !driver.empty() && !DrawsIntoMemory(driver.c_str()) &&
           (SDL_strcasecmp(driver.c_str(), "wayland") != 0 || MayHaveAWaylandCompositor());
}

// The drivers SDL is to try, in the user's order when SDL_VIDEODRIVER names
// them and in SDL's own otherwise, but only those that can show a window
// here. False when none is left to try.
bool ChooseVideoDrivers(const char* userChoice, startup::Displays& displays) {
    std::vector<std::string> candidates;
    if (userChoice != nullptr) {
        std::string rest = userChoice;
        for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
            candidates.push_back(rest.substr(0, comma));
        }
        candidates.push_back(rest);
    } else {
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char* driver = SDL_GetVideoDriver(i);
            candidates.emplace_back(driver != nullptr ? driver : "");
        }
    }
    std::string drivers;
    for (const std::string& driver : candidates) {
        if (displays.Answer(driver) && MayShowAWindow(driver)) {
            drivers.append(drivers.empty() ? "" : ",").append(driver);
        }
    }
    // An empty list would let SDL try them all again. Only an override
    // outranks the variable itself.
    return !drivers.empty() &&
           SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE) == SDL_TRUE;
}

bool DriverIs(const char* name) {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, name) == 0;
}

// A title bar with a menu and a close box, a border that does not resize,
// and no minimise or maximise box, in each window system's own words.
void RequestDialogDecorations(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
    windows::RequestDialogFrame(window);
#endif
    x11::RequestDialogDecorations(window);
}

// SDL's words, and the display's depth when that is what stood in the way.
std::string WhyNoSurface(SDL_Window* window) {
    std::string why = SDL_GetError();
    if (why.empty()) {
        why = "the window has no surface";
    }
    if (const int depth = x11::VisualDepth(window); depth != 0) {
        why += " (the display stores " + std::to_string(depth) + " bits per pixel)";
    }
    return why;
}

// SDL centres the inner area; once the window manager has said how big its
// frame is, the whole window, frame included, is centred. False while the
// frame is not known.
bool CentreWithFrame(SDL_Window* window) {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top + left + bottom + right == 0) {
        return false;
    }
    SDL_Rect screen;
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) != 0) {
        return true;  // nowhere to centre it on; do not ask again every frame
    }
    const int x = screen.x + (screen.w - (left + width + right)) / 2 + left;
    const int y = screen.y + (screen.h - (top + height + bottom)) / 2 + top;
    SDL_SetWindowPosition(window, x, y);
    return true;
}

// SDL copies the icon into the window system's own form (_NET_WM_ICON on
// X11), so the surface lives only for the call. An icon is a nicety: a
// window without one still opens.
void SetIcon(SDL_Window* window, const Picture& icon) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, icon.Width(), icon.Height(), 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) {
        return;
    }
    constexpr PixelFormat opaqueArgb{16, 8, 0, 0xFF000000u};
    for (std::int32_t y = 0; y < icon.Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch);
        for (std::int32_t x = 0; x < icon.Width(); ++x) {
            row[x] = opaqueArgb.Encode(icon.ColourAt(x, y));
        }
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

bool IsSystemCloseKey(const SDL_KeyboardEvent& key) {
    return key.keysym.sym == SDLK_F4 && (key.keysym.mod & KMOD_ALT) != 0;
}

}  // namespace

SdlPlatform::SdlPlatform(PresentTrial* trial) : trial_(trial) {
    if (trial_ != nullptr) {
        trial_->canvas = &canvas_;
    }
}

SdlPlatform::~SdlPlatform() { Release({}); }

bool SdlPlatform::Fail(const char* what) {
    lastError_ = what;
    const char* reason = SDL_GetError();
    if (reason != nullptr && reason[0] != '\0') {
        lastError_ = reason;
    }
    return false;
}

bool SdlPlatform::Initialise() {
    web::BeforeStart();
    NameTheApplication();
    wayland::TakeTheLibrarysMessages();
    startup::ChooseSettings();
    startup::Displays displays;
    const char* userChoice = std::getenv("SDL_VIDEODRIVER");
    const bool userChoseTheDriver = userChoice != nullptr && userChoice[0] != '\0';
    if (!ChooseVideoDrivers(userChoseTheDriver ? userChoice : nullptr, displays)) {
        lastError_ = displays.WhyNone(noDisplay);
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (userChoseTheDriver) {
            return Fail("the video subsystem did not start");
        }
        // SDL's words would name our own list of drivers: a riddle.
        lastError_ = displays.WhyNone(noDisplay);
        return false;
    }
    // SDL's handlers of SIGINT and SIGTERM are in by now.
    quit::HearSignals();
    x11::WatchTheConnection();
    initialised_ = true;
    return true;
}

// The ways to the window the driver offers, best first. A choice the user
// made in SDL_FRAMEBUFFER_ACCELERATION is a choice of how SDL presents its
// own surface, so that is the way then.
void SdlPlatform::ChooseWays() {
    ways_.clear();
    nextWay_ = 0;
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
        if (DriverIs("x11")) {
            const int images = trial_ != nullptr && trial_->images > 0 ? trial_->images : x11::defaultImages;
            ways_.emplace_back([images](SDL_Window* window) { return x11::OpenSharedMemoryPresent(window, images); });
            ways_.emplace_back(x11::OpenPixmapPresent);
        } else if (DriverIs("wayland")) {
            const int buffers = trial_ != nullptr && trial_->images > 0 ? trial_->images : wayland::defaultBuffers;
            ways_.emplace_back([buffers](SDL_Window* window) { return wayland::OpenShmPresent(window, buffers); });
        }
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
        if (DriverIs("windows")) {
            ways_.emplace_back(windows::OpenGdiPresent);
        }
#endif
#if defined(__EMSCRIPTEN__)
        ways_.emplace_back(web::OpenCanvasPresent);
#endif
    }
    ways_.emplace_back(sdl::OpenSurfacePresent);
}

// The next way that opens on the window, if any is left.
bool SdlPlatform::OpenNextPresent() {
    while (nextWay_ < ways_.size()) {
        std::unique_ptr<Present> present = ways_[nextWay_++](window_);
        const bool skipped = present != nullptr && trial_ != nullptr &&
                             std::find(trial_->skip.begin(), trial_->skip.end(), present->Name()) != trial_->skip.end();
        if (present != nullptr && !skipped) {
            Use(std::move(present));
            return true;
        }
    }
    return false;
}

void SdlPlatform::Use(std::unique_ptr<Present> present) {
    present_ = std::move(present);
    if (trial_ != nullptr) {
        trial_->present = present_.get();
    }
}

// The present's images become the canvas's targets, and the window gets the
// whole picture.
bool SdlPlatform::Begin() {
    canvas_.UseTargets(present_->Images());
    return present_->Attach(canvas_) && present_->Show(true);
}

// The present failed. While the window is there the next way takes over in
// the same call, with the picture the canvas holds, so the window goes from
// one whole frame to the next. False when no way is left, or the window is
// gone: LastError() says why, and the next poll reports the window lost.
bool SdlPlatform::HandOver() {
    lastError_ = present_->Error();
    const bool windowGone = present_->State() == Present::Health::windowGone;
    // The failed one goes first: its connection names the window.
    Use(nullptr);
    while (!windowGone && OpenNextPresent()) {
        if (Begin()) {
            // SDL's own surface may have made the native window anew.
            windowWatch_.Start(window_);
            RequestDialogDecorations(window_);
            x11::SetUpTheWindow(window_, applicationName, applicationClass);
            visibility_.Watch(window_);
            return true;
        }
        lastError_ = present_->Error();
        if (present_->State() == Present::Health::windowGone) {
            break;
        }
        Use(nullptr);
    }
    if (!windowGone && present_ == nullptr) {
        lastError_ += ", and no other way to show it works";
    }
    Use(nullptr);
    return false;
}

bool SdlPlatform::OpenWindow(const WindowSpec& spec) {
    if (!initialised_) {
        lastError_ = "the window system is not started";
        return false;
    }
    // Not resizable: SDL then fixes the minimum and maximum size at the
    // inner size. Hidden until it can be drawn on and the decorations are
    // asked for: SDL's texture path may replace the native window, and the
    // window manager reads the decorations when the window first appears.
    window_ = SDL_CreateWindow(spec.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, spec.width, spec.height,
                               SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) {
        return Fail("the window could not be created");
    }
    ChooseWays();
    if (!OpenNextPresent()) {
        lastError_ = "it cannot be drawn on: " + WhyNoSurface(window_);
        return false;
    }
    windowWatch_.Start(window_);
    startup::SettleTheWindow(window_);
    RequestDialogDecorations(window_);
    x11::SetUpTheWindow(window_, applicationName, applicationClass);
    visibility_.Watch(window_);
    if (spec.icon != nullptr) {
        SetIcon(window_, *spec.icon);
    }
    SDL_ShowWindow(window_);
    TellTheCompositorTheSizeIsFixed();
    // Only an X11 window manager leaves the placing of its frame to us.
    frameUnknown_ = DriverIs("x11") && !CentreWithFrame(window_);
    SDL_RaiseWindow(window_);
    return true;
}

// On Wayland the size limits belong to the toplevel, which SDL makes when
// the window is shown, without them; a tiling compositor decides when the
// first picture arrives whether to float the window. Setting them again
// before that commits them. Elsewhere SDL has set them already.
void SdlPlatform::TellTheCompositorTheSizeIsFixed() {
    if (!DriverIs("wayland")) {
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    SDL_SetWindowMinimumSize(window_, width, height);
    SDL_SetWindowMaximumSize(window_, width, height);
}

bool SdlPlatform::CreateCanvas(std::int32_t width, std::int32_t height) {
    if (window_ == nullptr || present_ == nullptr) {
        lastError_ = "there is no window to put the canvas in";
        return false;
    }
    canvas_.Create(width, height, Colour(255, 255, 255), present_->Images());
    if (!Begin() && !HandOver()) {
        return false;
    }
    if (canvas_.Target().width != width || canvas_.Target().height != height) {
        lastError_ = "the window's inner area is not the canvas size";
        return false;
    }
    haveCanvas_ = true;
    return true;
}

void SdlPlatform::Show(bool whole) {
    if (present_ != nullptr && !present_->Show(whole)) {
        HandOver();
    }
}

// One event, without waiting, as SDL_PollEvent gives it. SDL reads its
// connection to the display before every event it hands out, several
// system calls that find nothing in nearly every frame. So the program asks
// the present first whether anything is there to read (it knows where to
// look and how often it is worth it), and SDL reads only when something is
// there, and every sixteen frames anyway for what SDL makes up itself (a
// signal turned into a close request, say). Events wait in the connection
// until then, in order; none is lost.
//
// A present that can tell nobody sees the window (on Wayland) waits here
// instead: SDL reads whatever ended the wait, and hands out the first event
// it makes of it, or, with none, the wait goes on while the window is still
// unseen.
bool SdlPlatform::TakeOneEvent(SDL_Event& e) {
    constexpr int pumpAtLeastEvery = 16;
    if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        return true;
    }
    ++framesSincePump_;
    if (present_ != nullptr && present_->WaitWhileUnseen()) {
        do {
            SDL_PumpEvents();
            if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
                framesSincePump_ = 0;
                return true;
            }
        } while (present_->WaitWhileUnseen());
        framesSincePump_ = 0;
        return false;
    }
    // After a signal SDL has the quit to hand out.
    const bool quiet = present_ != nullptr && present_->NothingToRead() && !quit::Asked();
    if (framesSincePump_ < pumpAtLeastEvery && quiet) {
        return false;
    }
    framesSincePump_ = 0;
    SDL_PumpEvents();
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

std::int32_t SdlPlatform::Poll() {
    web::Pace();
    if (windowWatch_.WindowGone()) {
        x11::AfterTheWindowIsGone(window_);
        lastError_ = "another program destroyed it";
        return event::windowLost;
    }
    // A present that stopped between frames hands over here; with none left
    // there is nothing to show frames in.
    if (haveCanvas_ && (present_ == nullptr || (present_->State() != Present::Health::working && !HandOver()))) {
        x11::AfterTheWindowIsGone(window_);
        return event::windowLost;
    }
    SDL_Event e;
    const bool got = (!quit::Asked() && visibility_.WaitWhileUnseen(window_, e)) || TakeOneEvent(e);
    // The window manager says how big its frame is some time after the
    // window appears; SDL notes it while it reads the events.
    if (frameUnknown_) {
        frameUnknown_ = !CentreWithFrame(window_);
    }
    if (!got) {
        return event::none;
    }
    switch (e.type) {
        case SDL_QUIT:
            // SDL's Wayland driver says a broken connection as a quit.
            if (wayland::ConnectionBroken(window_)) {
                lastError_ = wayland::WhyTheConnectionEnded(window_);
                return event::windowLost;
            }
            return event::closeRequest;
        case SDL_WINDOWEVENT:
            visibility_.Note(e);
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    return event::closeRequest;
                case SDL_WINDOWEVENT_EXPOSED:
                    if (haveCanvas_) {
                        Show(true);
                    }
                    return event::expose;
                default:
                    return event::window;
            }
        case SDL_KEYDOWN:
            return IsSystemCloseKey(e.key) ? event::closeRequest : event::key;
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
            return event::key;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return event::mouse;
        default:
            return event::other;
    }
}

Picture* SdlPlatform::BeginDrawing() {
    if (!haveCanvas_ || present_ == nullptr) {
        return nullptr;
    }
    drawing_ = true;
    return &canvas_.Drawing();
}

void SdlPlatform::EndDrawing() {
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    Show(false);
    frameRate_.FrameShown();
    web::FrameShown();
}

// Every step may talk to the display, and SDL's and the presents' steps
// wait for its answers: the shutdown is bounded.
void SdlPlatform::Release(const Ending& ending) {
    quit::BoundTheShutdown(ending.exitCode, ending.message);
    haveCanvas_ = false;
    drawing_ = false;
    for (int target = 0; target < canvas_.Targets(); ++target) {
        canvas_.AttachTarget(target, {});
    }
    // On X11 the window leaves the screen first: on a far display the
    // present's goodbye waits for the frames still on their way, and the
    // user's close should not. SDL's destroy then has nothing to hide.
    if (window_ != nullptr && DriverIs("x11") && !windowWatch_.WindowGone()) {
        SDL_HideWindow(window_);
    }
    // A present's connection names the window, and its buffers may be
    // attached to the window's surface: it goes before the window does.
    Use(nullptr);
    ways_.clear();
    nextWay_ = 0;
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // frees the window surface with it
        window_ = nullptr;
        windowWatch_.Stop();
    }
    if (initialised_) {
        SDL_Quit();
        initialised_ = false;
    }
    quit::ShutdownDone();
}

}  // namespace velmora
