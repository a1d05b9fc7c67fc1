#include "platform/sdl_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
#include "platform/sdl_windows.h"
#endif

namespace velmora {

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// Ask an X11 window manager for a title bar with a menu and a close box, a
// border that does not resize, and no minimise or maximise box.
void RequestDialogDecorations(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    constexpr unsigned long hintFunctions = 1ul << 0;
    constexpr unsigned long hintDecorations = 1ul << 1;
    constexpr unsigned long functionMove = 1ul << 2;
    constexpr unsigned long functionClose = 1ul << 5;
    constexpr unsigned long decorationBorder = 1ul << 1;
    constexpr unsigned long decorationTitle = 1ul << 3;
    constexpr unsigned long decorationMenu = 1ul << 4;
    // flags, functions, decorations, input mode, status
    unsigned long hints[5] = {hintFunctions | hintDecorations, functionMove | functionClose,
                              decorationBorder | decorationTitle | decorationMenu, 0, 0};
    Display* display = info.info.x11.display;
    const Atom property = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, info.info.x11.window, property, property, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(display);
}

// Xlib calls this when the connection to the server breaks (the server was
// killed or shut down), from inside whichever Xlib call noticed, often deep
// inside SDL. It must not return: Xlib would end the process with its own
// message. Nothing can be released any more (every release talks to the
// dead server), so the process ends on the spot, skipping atexit handlers
// that would reach into Xlib again, and the kernel frees what we held.
[[noreturn]] int ConnectionLost(Display*) {
    static constexpr const char message[] = "velmora: lost the connection to the display\n";
    // write() because this may run inside any Xlib or SDL call: no stream
    // state, no locks, no allocation.
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    static_cast<void>(ignored);
    _exit(1);
}

// SDL may install its own handler when its X11 driver starts, so ours goes
// in afterwards, and only when that is the driver in use.
void WatchTheConnection() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0) {
        XSetIOErrorHandler(ConnectionLost);
    }
}
#elif defined(SDL_VIDEO_DRIVER_WINDOWS)
void RequestDialogDecorations(SDL_Window* window) { windows::RequestDialogFrame(window); }
// A lost display does not happen to a Windows desktop program.
void WatchTheConnection() {}
#else
void RequestDialogDecorations(SDL_Window*) {}
void WatchTheConnection() {}
#endif

// SDL centres the inner area; once the frame is known, centre the whole
// window, frame included.
void CentreWithFrame(SDL_Window* window, int width, int height) {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0 || top + left + bottom + right == 0) {
        return;
    }
    SDL_Rect screen;
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) != 0) {
        return;
    }
    const int x = screen.x + (screen.w - (left + width + right)) / 2 + left;
    const int y = screen.y + (screen.h - (top + height + bottom)) / 2 + top;
    SDL_SetWindowPosition(window, x, y);
}

// SDL falls back to video drivers that draw into memory when it finds no
// display. A window nobody can see or close is no window at all.
bool HasAScreen(const char* driver) {
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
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
    // Present through the window system's own shared-memory framebuffer
    // rather than a GL texture: with software GL that is many times faster.
    // An SDL_FRAMEBUFFER_ACCELERATION set in the environment still wins.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return Fail("the video subsystem did not start");
    }
    if (!HasAScreen(SDL_GetCurrentVideoDriver())) {
        SDL_Quit();
        lastError_ = "no display found (is DISPLAY or WAYLAND_DISPLAY set?)";
        return false;
    }
    WatchTheConnection();
    initialised_ = true;
    return true;
}

bool SdlPlatform::OpenWindow(const WindowSpec& spec) {
    if (!initialised_) {
        lastError_ = "the window system is not started";
        return false;
    }
    // Hidden until the decorations are asked for, so the window manager sees
    // them when the window first appears. Not resizable: SDL then fixes the
    // minimum and maximum size at the inner size.
    window_ = SDL_CreateWindow(spec.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, spec.width, spec.height,
                               SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) {
        return Fail("the window could not be created");
    }
    RequestDialogDecorations(window_);
    if (spec.icon != nullptr) {
        SetIcon(window_, *spec.icon);
    }
    SDL_ShowWindow(window_);
    CentreWithFrame(window_, spec.width, spec.height);
    SDL_RaiseWindow(window_);
    return true;
}

bool SdlPlatform::AttachPicture() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) {
        return Fail("the window has no surface");
    }
    SDL_Surface* target = surface;
    if (surface->format->BytesPerPixel != 4) {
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
    const std::uint32_t opaque = format.Amask;
    // A new surface holds pixels the canvas did not write: it writes them all
    // at the next present.
    canvas_.AttachTarget({static_cast<std::uint32_t*>(target->pixels), target->w, target->h, target->pitch / 4,
                          PixelFormat{format.Rshift, format.Gshift, format.Bshift, opaque}});
    surfaceStale_ = false;
    return true;
}

bool SdlPlatform::CreateCanvas(std::int32_t width, std::int32_t height) {
    if (window_ == nullptr) {
        lastError_ = "there is no window to put the canvas in";
        return false;
    }
    canvas_.Create(width, height, Colour(255, 255, 255));
    sdlRects_.resize(canvas_.MaxRects());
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

void SdlPlatform::Repaint() {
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
    for (std::size_t i = 0; i < rects.size(); ++i) {
        sdlRects_[i] = SDL_Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
        if (ownPicture_ != nullptr && SDL_BlitSurface(ownPicture_, &sdlRects_[i], windowSurface_, &sdlRects_[i]) != 0) {
            return false;
        }
    }
    return SDL_UpdateWindowSurfaceRects(window_, sdlRects_.data(), static_cast<int>(rects.size())) == 0;
}

void SdlPlatform::PresentChanges() {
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

std::int32_t SdlPlatform::Poll() {
    SDL_Event e;
    if (SDL_PollEvent(&e) == 0) {
        return event::none;
    }
    switch (e.type) {
        case SDL_QUIT:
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
                    surfaceStale_ = true;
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
}

void SdlPlatform::Release() {
    haveCanvas_ = false;
    drawing_ = false;
    canvas_.AttachTarget({});
    windowSurface_ = nullptr;
    windowPixels_ = nullptr;
    if (ownPicture_ != nullptr) {
        SDL_FreeSurface(ownPicture_);
        ownPicture_ = nullptr;
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // frees the window surface with it
        window_ = nullptr;
    }
    if (initialised_) {
        SDL_Quit();
        initialised_ = false;
    }
}

}  // namespace velmora
