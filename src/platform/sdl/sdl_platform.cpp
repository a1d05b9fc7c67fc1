#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sdl/start_up.h"
#include "platform/wayland/wayland_present.h"
#include "platform/x11/x11_present.h"
#include "platform/x11/x11_window.h"
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
#include "platform/windows/windows_window.h"
#endif
#if defined(__EMSCRIPTEN__)
#include "platform/web/web_page.h"
#endif

namespace velmora {

namespace {

constexpr const char* applicationName = "velmora";
constexpr const char* noDisplay = "no display found (is DISPLAY or WAYLAND_DISPLAY set?)";

// The name the desktop knows the program by: the X11 window class (which
// the desktop entry's StartupWMClass names) and the Wayland app id. SDL
// would take the executable's file name, which a renamed or wrapped binary
// changes. A name the user set for SDL stays.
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

// X11's own window framebuffer is an image in shared memory that the server
// reads directly: many times faster than SDL's texture path where GL is
// software, so it is taken wherever SDL can lay it out, which is for plain
// pixels of 15 bits or more. Everywhere else (30-bit visuals, every other
// driver) SDL's default stays: a window surface through a texture, which
// the renderer converts to whatever the display stores. A choice the user
// made in SDL_FRAMEBUFFER_ACCELERATION is left alone. SDL decides once, at
// the first window surface.
void ChoosePresentPath(SDL_Window* window) {
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") != nullptr || !DriverIs("x11")) {
        return;
    }
    const Uint32 format = SDL_GetWindowPixelFormat(window);
    if (format != SDL_PIXELFORMAT_UNKNOWN && !SDL_ISPIXELFORMAT_INDEXED(format) && SDL_BYTESPERPIXEL(format) >= 2 &&
        SDL_BITSPERPIXEL(format) <= 24) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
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

// The picture draws 32-bit pixels of 8 bits a channel; any other surface
// (16 bits, 10 bits a channel) gets our own picture, which SDL converts.
bool StoresEightBitChannels(const SDL_PixelFormat& format) {
    return format.BytesPerPixel == 4 && format.Rmask == 0xFFu << format.Rshift &&
           format.Gmask == 0xFFu << format.Gshift && format.Bmask == 0xFFu << format.Bshift;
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

SdlPlatform::SdlPlatform() = default;

SdlPlatform::~SdlPlatform() { Release(); }

bool SdlPlatform::Fail(const char* what) {
    lastError_ = what;
    const char* reason = SDL_GetError();
    if (reason != nullptr && reason[0] != '\0') {
        lastError_ = reason;
    }
    return false;
}

bool SdlPlatform::Initialise() {
#if defined(__EMSCRIPTEN__)
    web::BeforeStart();
#endif
    NameTheApplication();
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
    x11::WatchTheConnection();
    initialised_ = true;
    return true;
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
    // On X11 and Wayland the program presents itself, unless the user
    // chose how SDL is to present; SDL's window surface everywhere else,
    // and there if the program's own buffers cannot be made.
    if (std::getenv("SDL_FRAMEBUFFER_ACCELERATION") == nullptr) {
        if (DriverIs("x11")) {
            x11Present_ = x11::Present::Open(window_);
        } else if (waylandBuffers_ > 0) {
            wayland_ = WaylandPresent::Start(window_, spec.width, spec.height, waylandBuffers_);
        }
    }
    if (x11Present_ == nullptr && wayland_ == nullptr && !UseSdlSurface()) {
        return false;
    }
    x11::WatchTheWindow(window_);
    startup::SettleTheWindow(window_);
    RequestDialogDecorations(window_);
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

// SDL's own window surface, which it presents as it sees fit for the driver.
bool SdlPlatform::UseSdlSurface() {
    ChoosePresentPath(window_);
    if (SDL_GetWindowSurface(window_) == nullptr) {
        lastError_ = "it cannot be drawn on: " + WhyNoSurface(window_);
        return false;
    }
    return true;
}

// Our own present failed without the window going away (the server refused
// an image, say): SDL's own takes over, with the canvas made anew for it.
bool SdlPlatform::FallBackToSdlSurface() {
    x11Present_.reset();
    const std::int32_t width = canvas_.Drawing().Width();
    const std::int32_t height = canvas_.Drawing().Height();
    canvas_.Create(width, height, Colour(255, 255, 255));
    return UseSdlSurface() && AttachPicture();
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

bool SdlPlatform::AttachPicture() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        return Fail("the window has no surface");
    }
    SDL_Surface* target = surface;
    if (!StoresEightBitChannels(*surface->format)) {
        if (ownPicture_ == nullptr) {
            ownPicture_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
            if (ownPicture_ == nullptr) {
                return Fail("the picture could not be allocated");
            }
        }
        target = ownPicture_;
    }
    windowSurface_ = surface;
    windowPixels_ = surface->pixels;
    const SDL_PixelFormat& format = *target->format;
#if defined(__EMSCRIPTEN__)
    const std::uint32_t opaque = web::OpaqueBits(format);
#else
    const std::uint32_t opaque = format.Amask;
#endif
    // A new surface holds pixels the canvas did not write: it writes them all
    // at the next present.
    // SDL's own surface is, on X11, an image the server reads.
    canvas_.AttachTarget({static_cast<std::uint32_t*>(target->pixels), target->w, target->h, target->pitch / 4,
                          PixelFormat{format.Rshift, format.Gshift, format.Bshift, opaque}, true});
    surfaceStale_ = false;
    return true;
}

bool SdlPlatform::CreateCanvas(std::int32_t width, std::int32_t height) {
    if (window_ == nullptr) {
        lastError_ = "there is no window to put the canvas in";
        return false;
    }
    if (x11Present_ != nullptr) {
        canvas_.Create(width, height, Colour(255, 255, 255), x11Present_->Images());
        x11Present_->Attach(canvas_);
        if (canvas_.Target().width != width || canvas_.Target().height != height) {
            lastError_ = "the window's inner area is not the canvas size";
            return false;
        }
        haveCanvas_ = true;
        Repaint();
        return true;
    }
    canvas_.Create(width, height, Colour(255, 255, 255), wayland_ != nullptr ? wayland_->Buffers() : 1);
    sdlRects_.resize(canvas_.MaxRects());
    if (wayland_ != nullptr) {
        if (wayland_->Width() != width || wayland_->Height() != height) {
            lastError_ = "the window's inner area is not the canvas size";
            return false;
        }
        wayland_->Attach(canvas_);
        haveCanvas_ = true;
        Repaint();
        return true;
    }
    if (!AttachPicture()) {
        return false;
    }
    if (canvas_.Target().width != width || canvas_.Target().height != height) {
        lastError_ = "the window's inner area is not the canvas size";
        return false;
    }
    canvas_.Present();
    haveCanvas_ = true;
    Repaint();
    return true;
}

// The program's own present, where it has one; false when SDL's is the one.
bool SdlPlatform::ShowOnOwnBuffers(bool whole) {
    if (x11Present_ != nullptr) {
        // A refused image without the window gone: SDL's path takes over
        // before the next frame.
        if (!x11Present_->Show(whole) && !x11::WindowDestroyed()) {
            surfaceStale_ = true;
        }
        return true;
    }
    if (wayland_ != nullptr) {
        wayland_->Show(whole);  // a failure shows at the next poll
        return true;
    }
    return false;
}

void SdlPlatform::Repaint() {
    if (ShowOnOwnBuffers(true)) {
        return;
    }
    if (ownPicture_ != nullptr) {
        SDL_BlitSurface(ownPicture_, nullptr, SDL_GetWindowSurface(window_), nullptr);
    }
    if (SDL_UpdateWindowSurface(window_) != 0) {
        // The surface went away (the window was resized behind our back);
        // fetch the new one before the next frame.
        surfaceStale_ = true;
    }
}

// Hands the window system only the rectangles that changed, after copying
// them from our own picture when the window's pixels are not 32-bit.
bool SdlPlatform::CopyToWindow(std::span<const PresentRect> rects) {
#if defined(__EMSCRIPTEN__)
    if (ownPicture_ == nullptr && web::PutRects(*windowSurface_, rects)) {
        return true;
    }
#endif
    for (std::size_t i = 0; i < rects.size(); ++i) {
        sdlRects_[i] = SDL_Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        if (ownPicture_ != nullptr && SDL_BlitSurface(ownPicture_, &sdlRects_[i], windowSurface_, &sdlRects_[i]) != 0) {
            return false;
        }
    }
    return SDL_UpdateWindowSurfaceRects(window_, sdlRects_.data(), static_cast<int>(rects.size())) == 0;
}

void SdlPlatform::PresentChanges() {
    if (ShowOnOwnBuffers(false)) {
        return;
    }
    const std::span<const PresentRect> rects = canvas_.Present();
    if (rects.empty()) {
        return;
    }
    if (!CopyToWindow(rects)) {
        // The surface went away (a resize, or SDL changed how it presents):
        // fetch the new one, whose pixels are all to be written, before the
        // next frame.
        surfaceStale_ = true;
    }
}

// One event, without waiting, as SDL_PollEvent gives it. SDL reads its
// connection to the display before every event it hands out, several
// system calls that find nothing in nearly every frame. So the program
// looks first: on X11 at the socket, every fourth frame, in one call; on
// Wayland at SDL's queue, which the present's own reading fills, in none.
// SDL reads only when something is there, and every sixteen frames anyway
// for what SDL makes up itself (a signal turned into a close request, say).
// Events wait in the connection until then, in order; none is lost.
bool SdlPlatform::TakeOneEvent(SDL_Event& e) {
    constexpr int pumpAtLeastEvery = 16;
    constexpr int lookEvery = 4;
    if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        return true;
    }
    ++framesSincePump_;
    bool quiet = false;
    if (wayland_ != nullptr) {
        quiet = wayland_->NothingToRead();
    } else if (x11Present_ != nullptr) {
        quiet = framesSincePump_ % lookEvery != 0 || x11::NothingToRead();
    } else {
        quiet = x11::NothingToRead();
    }
    if (framesSincePump_ < pumpAtLeastEvery && quiet) {
        return false;
    }
    framesSincePump_ = 0;
    SDL_PumpEvents();
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

std::int32_t SdlPlatform::Poll() {
#if defined(__EMSCRIPTEN__)
    web::Pace();
#endif
    if (x11::WindowDestroyed()) {
        lastError_ = "another program destroyed it";
        return event::windowLost;
    }
    if (wayland_ != nullptr && wayland_->Failed()) {
        lastError_ = wayland_->Error();
        return event::windowLost;
    }
    SDL_Event e;
    const bool got = TakeOneEvent(e);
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
            if (DriverIs("wayland") && WaylandPresent::ConnectionBroken(window_)) {
                lastError_ = "the connection to the compositor broke";
                return event::windowLost;
            }
            return event::closeRequest;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    return event::closeRequest;
                case SDL_WINDOWEVENT_EXPOSED:
                    if (haveCanvas_ && !surfaceStale_) {
                        Repaint();
                    }
                    return event::expose;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    // Our own present draws on the window, whatever size
                    // SDL thinks it is; SDL's surface is made anew.
                    surfaceStale_ = surfaceStale_ || (x11Present_ == nullptr && wayland_ == nullptr);
                    return event::window;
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

// SDL can hand out a new window surface without an event that says so (a
// present path given up, a size change not yet polled); its pixels are not
// the ones the canvas wrote.
bool SdlPlatform::SurfaceReplaced() const {
    const SDL_Surface* surface = SDL_GetWindowSurface(window_);
    return surface != windowSurface_ || surface == nullptr || surface->pixels != windowPixels_;
}

Picture* SdlPlatform::BeginDrawing() {
    if (x11Present_ != nullptr) {
        if (haveCanvas_ && surfaceStale_ && !FallBackToSdlSurface()) {
            haveCanvas_ = false;
        }
        if (!haveCanvas_) {
            return nullptr;
        }
        if (x11Present_ != nullptr) {
            drawing_ = true;
            return &canvas_.Drawing();
        }
    }
    if (wayland_ != nullptr) {
        if (!haveCanvas_ || wayland_->Failed()) {
            return nullptr;
        }
        drawing_ = true;
        return &canvas_.Drawing();
    }
    if (haveCanvas_ && !surfaceStale_ && SurfaceReplaced()) {
        surfaceStale_ = true;
    }
    if (!haveCanvas_ || (surfaceStale_ && !AttachPicture())) {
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
    PresentChanges();
    frameRate_.FrameShown();
#if defined(__EMSCRIPTEN__)
    web::FrameShown();
#endif
}

void SdlPlatform::Release() {
    haveCanvas_ = false;
    drawing_ = false;
    for (int target = 0; target < canvas_.Targets(); ++target) {
        canvas_.AttachTarget(target, {});
    }
    // Our connection names the window, and our buffers were attached to its
    // surface: they go before the window does.
    x11Present_.reset();
    wayland_.reset();
    windowSurface_ = nullptr;
    windowPixels_ = nullptr;
    if (ownPicture_ != nullptr) {
        SDL_FreeSurface(ownPicture_);
        ownPicture_ = nullptr;
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // frees the window surface with it
        window_ = nullptr;
        x11::SettleErrors();
    }
    if (initialised_) {
        SDL_Quit();
        initialised_ = false;
    }
}

std::int64_t SdlPlatform::WaylandWaits() const { return wayland_ != nullptr ? wayland_->Waits() : 0; }

}  // namespace velmora
