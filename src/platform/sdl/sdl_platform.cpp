#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/quit_request.h"
#include "platform/sdl/start_up.h"

namespace velmora {

namespace {

constexpr const char* noDisplay = "no display found (is DISPLAY or WAYLAND_DISPLAY set?)";

// SDL's own drivers that draw into memory, where nobody sees or closes the
// window: it falls back to them when it finds no display.
bool DrawsIntoMemory(const char* driver) {
    return SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0 ||
           SDL_strcasecmp(driver, "evdev") == 0;
}

bool MayShowAWindow(const std::string& driver) { return !driver.empty() && !DrawsIntoMemory(driver.c_str()); }

// The drivers SDL is to try, in the user's order when SDL_VIDEODRIVER names
// them and in SDL's own otherwise, but only those that can show a window
// here: a display its window system has asked first must answer. False
// when none is left to try.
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

// The entry of the driver SDL runs, or nullptr.
sdl::WindowSystem* EntryOfTheDriver(const std::vector<std::unique_ptr<sdl::WindowSystem>>& systems) {
    const char* driver = SDL_GetCurrentVideoDriver();
    for (const auto& system : systems) {
        if (driver != nullptr && SDL_strcmp(driver, system->Driver()) == 0) {
            return system.get();
        }
    }
    return nullptr;
}

// SDL's words, and what else the window system says stood in the way.
std::string WhyNoSurface(SDL_Window* window, sdl::WindowSystem& system) {
    std::string why = SDL_GetError();
    if (why.empty()) {
        why = "the window has no surface";
    }
    return why + system.WhyNoSurface(window);
}

// SDL centres the inner area; once the window manager has said how big its
// frame is, the whole window, frame included, is centred. False while the
// frame is not known.
bool CentredWithFrame(SDL_Window* window) {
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

// SDL copies the icon into the window system's own form, so the surface
// lives only for the call. An icon is a nicety: a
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

SdlPlatform::SdlPlatform() : SdlPlatform(ChooseWays{}) {}

SdlPlatform::SdlPlatform(ChooseWays choose) : choose_(std::move(choose)), systems_(sdl::MakeWindowSystems()) {}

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
    for (const auto& system : systems_) {
        system->BeforeSdlStarts();
    }
    startup::Displays displays(systems_);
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
    if (sdl::WindowSystem* system = EntryOfTheDriver(systems_)) {
        system_ = system;
    }
    visibility_.On(*system_);
    system_->Started();
    initialised_ = true;
    return true;
}

void SdlPlatform::ChooseTheWays() {
    ways_ = choose_ ? choose_(sdl::SurfaceOn(*system_)) : sdl::WaysOn(*system_);
    nextWay_ = 0;
}

// The next way that opens on the window, if any is left.
bool SdlPlatform::OpenNextPresent() {
    while (nextWay_ < ways_.size()) {
        present_ = ways_[nextWay_++](window_);
        if (present_ != nullptr) {
            return true;
        }
    }
    return false;
}

// The present's images become the canvas's targets, and the window gets the
// whole picture.
bool SdlPlatform::Begin() {
    canvas_.UseTargets(present_->Images());
    if (!present_->Attach(canvas_)) {
        return false;
    }
    canvas_.ForgetShown();
    return present_->Show();
}

// The present failed. While the window is there the next way takes over in
// the same call, with the picture the canvas holds, so the window goes from
// one whole frame to the next. False when no way is left, or the window is
// gone: LastError() says why, and the next poll reports the window lost.
bool SdlPlatform::HandOver() {
    lastError_ = present_->Error();
    const bool windowGone = present_->State() == Present::Health::windowGone;
    // The failed one goes first: its connection names the window.
    present_.reset();
    while (!windowGone && OpenNextPresent()) {
        if (Begin()) {
            // SDL's own surface may have made the native window anew.
            system_->SetUp(window_);
            visibility_.Watch(window_);
            return true;
        }
        lastError_ = present_->Error();
        if (present_->State() == Present::Health::windowGone) {
            break;
        }
        present_.reset();
    }
    if (!windowGone && present_ == nullptr) {
        lastError_ += ", and no other way to show it works";
    }
    present_.reset();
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
    ChooseTheWays();
    if (!OpenNextPresent()) {
        lastError_ = "it cannot be drawn on: " + WhyNoSurface(window_, *system_);
        return false;
    }
    system_->Made(window_);
    system_->SetUp(window_);
    visibility_.Watch(window_);
    if (spec.icon != nullptr) {
        SetIcon(window_, *spec.icon);
    }
    SDL_ShowWindow(window_);
    system_->Shown(window_);
    frameUnknown_ = system_->CentresTheFrame();
    shownAt_ = std::chrono::steady_clock::now();
    CentreWithFrame();
    SDL_RaiseWindow(window_);
    return true;
}

// A window manager says how big its frame is as it puts the frame around
// the window, before the window appears; SDL hears of it while it reads its
// events. One that has said nothing a second after the window appeared has
// no frame to say, or says it as nothing: the window stays where SDL
// centred it, and nobody looks every frame from then on.
void SdlPlatform::CentreWithFrame() {
    constexpr auto frameSaidWithin = std::chrono::seconds(1);
    frameUnknown_ = frameUnknown_ && !CentredWithFrame(window_) &&
                    std::chrono::steady_clock::now() - shownAt_ < frameSaidWithin;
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

// With `whole` the window gets the whole picture (it was uncovered), and
// otherwise what changed on screen since the frame shown last.
void SdlPlatform::Show(bool whole) {
    if (present_ == nullptr) {
        return;
    }
    if (whole) {
        canvas_.ForgetShown();
    }
    if (!present_->Show()) {
        HandOver();
    }
}

// One event, without waiting, as SDL_PollEvent gives it. SDL reads its
// connection to the display before every event it hands out, several
// system calls that find nothing in nearly every frame. So every fourth
// frame the program asks the present whether anything is there to read (it
// knows where to look), and SDL reads only when something is there, and
// every sixteen frames anyway for what SDL makes up itself (a signal turned
// into a close request, say). Events wait in the connection until then, in
// order, at most three frames more; none is lost.
//
// A present that can tell nobody sees the window waits here
// instead: SDL reads whatever ended the wait, and hands out the first event
// it makes of it, or, with none, the wait goes on while the window is still
// unseen.
bool SdlPlatform::TakeOneEvent(SDL_Event& e) {
    constexpr int pumpAtLeastEvery = 16;
    constexpr int lookEvery = 4;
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
    const bool quiet = present_ != nullptr && !quit::Asked() &&
                       (framesSincePump_ % lookEvery != 0 || present_->NothingToRead());
    if (framesSincePump_ < pumpAtLeastEvery && quiet) {
        return false;
    }
    framesSincePump_ = 0;
    SDL_PumpEvents();
    return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

std::int32_t SdlPlatform::Poll() {
    system_->BeforePoll();
    if (system_->WindowDestroyed()) {
        system_->WindowLost(window_);
        lastError_ = "another program destroyed it";
        return event::windowLost;
    }
    // A present that stopped between frames hands over here; with none left
    // there is nothing to show frames in.
    if (haveCanvas_ && (present_ == nullptr || (present_->State() != Present::Health::working && !HandOver()))) {
        system_->WindowLost(window_);
        return event::windowLost;
    }
    SDL_Event e;
    const bool got = (!quit::Asked() && visibility_.WaitWhileUnseen(window_, e)) || TakeOneEvent(e);
    // The window manager says how big its frame is some time after the
    // window appears; SDL notes it while it reads the events.
    if (frameUnknown_) {
        CentreWithFrame();
    }
    if (!got) {
        return event::none;
    }
    switch (e.type) {
        case SDL_QUIT:
            if (std::optional<std::string> why = system_->LostByTheQuit(window_)) {
                lastError_ = std::move(*why);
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
    system_->FrameShown();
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
    if (window_ != nullptr) {
        system_->Closing(window_);
    }
    // A present's connection names the window, and its buffers may be
    // attached to the window's surface: it goes before the window does.
    present_.reset();
    ways_.clear();
    nextWay_ = 0;
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);  // frees the window surface with it
        window_ = nullptr;
        system_->WindowFreed();
    }
    if (initialised_) {
        SDL_Quit();
        initialised_ = false;
    }
    quit::ShutdownDone();
}

}  // namespace velmora
