#pragma once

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
#include "platform/x11/x11_window.h"

struct SDL_Window;
union SDL_Event;

namespace velmora {

// The real window system, over SDL2. SDL gives the window, its events and,
// where nothing better is at hand, its window surface; the canvas is a
// RunCanvas, and each frame writes only the pixels that changed into the
// images of one Present and shows only the rectangles holding them.
//
// The present is chosen when the window opens, the best the window's
// driver offers first: on X11 the program's own shared-memory images, then
// its pixmap; on Wayland its own wl_shm buffers; on Windows its own bitmap,
// one BitBlt a frame; in a browser the page's canvas; SDL's window surface
// last, and everywhere else. Should one fail while the window is still there
// (the server refused an image, say), the next takes over at once with the
// same picture, and frames stay exact.
class SdlPlatform final : public Platform {
public:
    // `trial` is for the benchmarks only (see PresentTrial); it must
    // outlive the platform.
    explicit SdlPlatform(PresentTrial* trial = nullptr);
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
    using OpenPresent = std::function<std::unique_ptr<Present>(SDL_Window*)>;

    bool Fail(const char* what);
    void ChooseWays();
    bool OpenNextPresent();
    void Use(std::unique_ptr<Present> present);
    bool Begin();
    bool HandOver();
    void Show(bool whole);
    void TellTheCompositorTheSizeIsFixed();
    bool TakeOneEvent(SDL_Event& e);

    PresentTrial* trial_;
    bool initialised_ = false;
    SDL_Window* window_ = nullptr;
    // The ways to the window to try, best first, and the next one to try.
    std::vector<OpenPresent> ways_;
    std::size_t nextWay_ = 0;
    std::unique_ptr<Present> present_;
    bool haveCanvas_ = false;
    // Until the window manager has said how big its frame is.
    bool frameUnknown_ = false;
    bool drawing_ = false;
    RunCanvas canvas_;
    // On X11: errors on SDL's own connection saying the window was destroyed.
    x11::WindowWatch windowWatch_;
    int framesSincePump_ = 0;
    FrameRate frameRate_;
    Visibility visibility_;
    std::string lastError_;
};

}  // namespace velmora
