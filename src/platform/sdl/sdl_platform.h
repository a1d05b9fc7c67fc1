#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/frame_rate.h"
#include "canvas/run_canvas.h"

struct SDL_Window;
struct SDL_Surface;
struct SDL_Rect;
union SDL_Event;

namespace velmora {

namespace x11 {
class Present;
}
class WaylandPresent;

// The real window system, over SDL2. The canvas is a RunCanvas whose target
// is the window's own framebuffer surface whenever that stores 32-bit
// pixels: showing a frame writes only the pixels that changed into it and
// presents only the rectangles holding them. On Wayland the window gets no
// window surface: the program's own buffers are committed on SDL's surface
// instead (platform/wayland/wayland_present.h), while their setup works.
class SdlPlatform final : public Platform {
public:
    // Out of line: the members hold SDL types this header only names.
    SdlPlatform();
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;
    ~SdlPlatform() override;

    bool Initialise() override;
    bool OpenWindow(const WindowSpec& spec) override;
    bool CreateCanvas(std::int32_t width, std::int32_t height) override;
    std::int32_t Poll() override;
    Picture* BeginDrawing() override;
    void EndDrawing() override;
    void Release() override;
    std::string LastError() const override { return lastError_; }

    // Settings and counts of the canvas, for the benchmarks.
    RunCanvas& Canvas() { return canvas_; }
    // The program's own X11 present, when it has one; for the benchmarks.
    const x11::Present* X11Present() const { return x11Present_.get(); }
    // How many buffers the program's own Wayland present keeps; 0 leaves
    // Wayland to SDL's window surface. Before OpenWindow.
    void SetWaylandBuffers(int buffers) { waylandBuffers_ = buffers; }
    bool PresentsOnWaylandItself() const { return wayland_ != nullptr; }
    // Frames that found every buffer of the Wayland present held.
    std::int64_t WaylandWaits() const;

private:
    bool Fail(const char* what);
    void TellTheCompositorTheSizeIsFixed();
    bool AttachPicture();
    bool SurfaceReplaced() const;
    void Repaint();
    void PresentChanges();
    bool CopyToWindow(std::span<const PresentRect> rects);
    bool UseSdlSurface();
    bool TakeOneEvent(SDL_Event& e);
    bool ShowOnOwnBuffers(bool whole);
    bool FallBackToSdlSurface();

    bool initialised_ = false;
    SDL_Window* window_ = nullptr;
    // Our own 32-bit picture, only when the window surface has another depth.
    SDL_Surface* ownPicture_ = nullptr;
    // The window surface the canvas's pixels were last attached to.
    SDL_Surface* windowSurface_ = nullptr;
    void* windowPixels_ = nullptr;
    bool haveCanvas_ = false;
    bool surfaceStale_ = false;
    // Until the window manager has said how big its frame is.
    bool frameUnknown_ = false;
    bool drawing_ = false;
    RunCanvas canvas_;
    // On X11 and Wayland the program presents through its own buffers, and
    // SDL makes no window surface; elsewhere, or when that cannot start, SDL's.
    std::unique_ptr<x11::Present> x11Present_;
    std::unique_ptr<WaylandPresent> wayland_;
    int waylandBuffers_ = 3;
    int framesSincePump_ = 0;
    FrameRate frameRate_;
    // Room for the most rectangles a present can hand over, made once.
    std::vector<SDL_Rect> sdlRects_;
    std::string lastError_;
};

}  // namespace velmora
