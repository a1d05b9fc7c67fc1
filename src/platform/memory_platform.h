#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velmora {

// The window system with no window: events come from a script, the canvas is
// a picture in memory, and "showing" it hands it to an optional observer.
// Lets the frame loop and the drawing run in tests and benchmarks without a
// display.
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
    // Called at every EndDrawing with the picture as it is shown.
    void OnShow(std::function<void(const Picture&)> observer) { observer_ = std::move(observer); }

    bool Initialise() override;
    bool OpenWindow(const WindowSpec& spec) override;
    bool CreateCanvas(std::int32_t width, std::int32_t height) override;
    std::int32_t Poll() override;
    Picture* BeginDrawing() override;
    void EndDrawing() override;
    void Release() override;
    std::string LastError() const override { return lastError_; }

    // What happened so far, for tests.
    bool Initialised() const { return initialised_; }
    bool WindowOpen() const { return windowOpen_; }
    const std::string& WindowTitle() const { return title_; }
    std::int64_t FramesShown() const { return framesShown_; }
    std::int64_t Polls() const { return polls_; }
    bool Drawing() const { return drawing_; }
    // The picture as last shown or created; empty before CreateCanvas.
    const Picture& CurrentPicture() const { return picture_; }

private:
    PixelFormat format_;
    Failures failures_{};
    std::deque<std::int32_t> events_;
    std::function<void(const Picture&)> observer_;
    std::vector<std::uint32_t> pixels_;
    Picture picture_;
    std::string lastError_;
    std::string title_;
    bool initialised_ = false;
    bool windowOpen_ = false;
    bool drawing_ = false;
    std::int64_t framesShown_ = 0;
    std::int64_t polls_ = 0;
};

}  // namespace velmora
