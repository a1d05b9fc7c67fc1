#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas/run_canvas.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/sdl/frame_rate.h"
#include "platform/sdl/visibility.h"
#include "platform/sdl/window_system.h"

struct SDL_Window;
union SDL_Event;

namespace velmora {

// The real window system, over SDL2. SDL gives the window, its events and,
// where nothing better is at hand, its window surface; the canvas is a
// RunCanvas, and each frame writes only the pixels that changed into the
// images of one Present and shows only the rectangles holding them.
//
// What differs from one window system to the next is in its entry (see
// sdl::WindowSystem), found by the name of the driver SDL runs. The present
// is chosen when the window opens, the best the entry offers first, SDL's
// window surface last, and everywhere else. Should one fail while the
// window is still there (the server refused an image, say), the next takes
// over at once with the same picture, and frames stay exact.
class SdlPlatform final : public Platform {
public:
    // The ways to the window to try, best first, in place of those the
    // window system offers: for a caller that measures them (the
    // benchmarks). Given SDL's window surface, as the platform would open it.
    using ChooseWays = std::function<std::vector<sdl::OpenPresent>(const sdl::OpenPresent& surface)>;

    SdlPlatform();
    explicit SdlPlatform(ChooseWays choose);
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;
    ~SdlPlatform() override;

    bool Initialise() override;
    bool OpenWindow(const WindowSpec& spec) override;
    bool CreateCanvas(std::int32_t width, std::int32_t height) override;
    std::int32_t Poll() override;
    Picture* BeginDrawing() override;
    void EndDrawing() override;
    void Release(const Ending& ending) override;
    std::string LastError() const override { return lastError_; }

private:
    bool Fail(const char* what);
    void ChooseTheWays();
    bool OpenNextPresent();
    bool Begin();
    bool HandOver();
    void Show(bool whole);
    void CentreWithFrame();
    bool TakeOneEvent(SDL_Event& e);

    ChooseWays choose_;
    // One entry of each window system SDL has a driver for, and the one of
    // the driver SDL runs (`other_`, which does nothing, on any other).
    std::vector<std::unique_ptr<sdl::WindowSystem>> systems_;
    sdl::WindowSystem other_;
    sdl::WindowSystem* system_ = &other_;
    bool initialised_ = false;
    SDL_Window* window_ = nullptr;
    // The ways to the window to try, best first, and the next one to try.
    std::vector<sdl::OpenPresent> ways_;
    std::size_t nextWay_ = 0;
    std::unique_ptr<Present> present_;
    bool haveCanvas_ = false;
    // Until the window manager has said how big its frame is, or it is
    // plain that it will not: a second after the window was shown.
    bool frameUnknown_ = false;
    std::chrono::steady_clock::time_point shownAt_{};
    bool drawing_ = false;
    RunCanvas canvas_;
    int framesSincePump_ = 0;
    FrameRate frameRate_;
    Visibility visibility_{other_};
    std::string lastError_;
};

}  // namespace velmora
