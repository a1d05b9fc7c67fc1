/*
 * Imitates a window system with flags, a queue and a pixel vector. Start-up must run in order:
 * opening needs a successful Initialise, and the canvas needs an open window. Release undoes those
 * steps but keeps queued events, counters and the last error.
 */
#include "platform/memory_platform.h"

namespace velmora {

bool MemoryPlatform::Initialise() {
    if (failures_.initialise) {
        lastError_ = "the in-memory window system was told to fail";
        return false;
    }
    initialised_ = true;
    return true;
}

bool MemoryPlatform::OpenWindow(const WindowSpec& spec) {
    if (!initialised_ || failures_.openWindow) {
        lastError_ = "the in-memory window was told not to open";
        return false;
    }
    title_ = spec.title;
    windowOpen_ = true;
    return true;
}

bool MemoryPlatform::CreateCanvas(std::int32_t width, std::int32_t height) {
    if (!windowOpen_ || failures_.createCanvas || width <= 0 || height <= 0) {
        lastError_ = "the in-memory canvas was told not to be created";
        return false;
    }
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                   format_.Encode(Colour(255, 255, 255)));
    // Built over the vector's storage, so it must be remade whenever the pixels are reallocated.
    picture_ = Picture(pixels_.data(), width, height, width, format_);
    return true;
}

std::int32_t MemoryPlatform::Poll() {
    // Counts empty polls too.
    ++polls_;
    if (events_.empty()) {
        return event::none;
    }
    const std::int32_t code = events_.front();
    events_.pop_front();
    if (code == event::windowLost) {
        lastError_ = "the script took the window away";
    }
    return code;
}

Picture* MemoryPlatform::BeginDrawing() {
    // True before CreateCanvas and again after Release.
    if (pixels_.empty()) {
        return nullptr;
    }
    drawing_ = true;
    return &picture_;
}

void MemoryPlatform::EndDrawing() {
    if (!drawing_) {
        return;
    }
    // Cleared and counted before the observer runs, so it sees Drawing() false and FramesShown()
    // including this frame.
    drawing_ = false;
    ++framesShown_;
    if (observer_) {
        observer_(picture_);
    }
}

void MemoryPlatform::Release() {
    pixels_.clear();
    picture_ = Picture();
    windowOpen_ = false;
    initialised_ = false;
    drawing_ = false;
}

}  // namespace velmora
