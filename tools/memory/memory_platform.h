#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "canvas/run_canvas.h"

namespace velmora {

// The window system with no window: events come from a script, and the
// canvas is the same RunCanvas the real backend uses. It presents into a
// "surface" (the window's pixels) and the window system copies the presented
// rectangles from there onto a "screen", which an expose repaints whole from
// the surface. Showing a frame hands the screen to an optional observer. Lets
// the frame loop, the drawing and the difference logic run in tests and
// benchmarks without a display.
class MemoryPlatform final : public Platform {
public:
    struct Failures {
        bool initialise = false;
        bool openWindow = false;
        bool createCanvas = false;
    };

    explicit MemoryPlatform(PixelFormat format = {}) : format_(format) {}

    // Events handed out by Poll, one per call, in order; then event::none.
    void QueueEvents(const std::vector<std::int32_t>& events) { events_.insert(events_.end(), events.begin(), events.end()); }
    void FailOn(Failures failures) { failures_ = failures; }
    // Called at every EndDrawing with the screen as it is shown.
    void OnShow(std::function<void(const Picture&)> observer) { observer_ = std::move(observer); }
    // The window system takes the surface away and hands over a new one, its
    // pixels and the screen's left as `junk`, as after a resize.
    void ReplaceSurface(ColourValue junk) { ReplaceSurface(junk, format_); }
    // The same, the new surface laid out in `format`: as when presenting
    // falls back to another path, which stores its pixels its own way.
    void ReplaceSurface(ColourValue junk, PixelFormat format);
    // The next `frames` BeginDrawing calls find no picture to draw on.
    void SkipFrames(int frames) { framesToSkip_ = frames; }
    // Settings of the canvas, for the benchmarks.
    RunCanvas& Canvas() { return canvas_; }
    // Whether a shown frame's rectangles are copied onto the screen: the
    // window system's work, done in a display server's own process, which a
    // benchmark of the program's own work leaves out.
    void CopyToScreen(bool copy) { copyToScreen_ = copy; }

    bool Initialise() override;
    bool OpenWindow(const WindowSpec& spec) override;
    bool CreateCanvas(std::int32_t width, std::int32_t height) override;
    std::int32_t Poll() override;
    Picture* BeginDrawing() override;
    void EndDrawing() override;
    void Release(const Ending& ending) override;
    std::string LastError() const override { return lastError_; }

    // What happened so far, for tests.
    bool Initialised() const { return initialised_; }
    bool WindowOpen() const { return windowOpen_; }
    const std::string& WindowTitle() const { return title_; }
    std::int64_t FramesShown() const { return framesShown_; }
    std::int64_t Polls() const { return polls_; }
    bool Drawing() const { return drawing_; }
    // The screen as last shown or created; empty before CreateCanvas.
    const Picture& CurrentPicture() const { return screenPicture_; }
    // The surface the canvas writes into, and what the last present showed of it.
    const Picture& Surface() const { return surfacePicture_; }
    std::span<const PresentRect> LastPresented() const { return presented_; }

private:
    PixelFormat format_;
    Failures failures_{};
    std::deque<std::int32_t> events_;
    std::function<void(const Picture&)> observer_;
    void AttachSurface();
    void Expose();

    RunCanvas canvas_;
    std::vector<std::uint32_t> surface_;
    std::vector<std::uint32_t> screen_;
    Picture surfacePicture_;
    Picture screenPicture_;
    std::span<const PresentRect> presented_;
    int framesToSkip_ = 0;
    std::string lastError_;
    std::string title_;
    bool initialised_ = false;
    bool windowOpen_ = false;
    bool drawing_ = false;
    bool haveCanvas_ = false;
    bool copyToScreen_ = true;
    std::int64_t framesShown_ = 0;
    std::int64_t polls_ = 0;
};

}  // namespace velmora
