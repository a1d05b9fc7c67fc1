/*
 * Moves frames between two pixel buffers of one size: the canvas presents into the surface, and
 * the presented rectangles are copied from there to the screen. Initialise, OpenWindow and
 * CreateCanvas must succeed in that order, as the later two check the flag set before them. A
 * BeginDrawing that returns a picture is then closed by EndDrawing, which presents, copies and
 * calls the observer. Release clears the flags, so the sequence has to start over.
 */
#include "memory/memory_platform.h"

#include <algorithm>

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
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    surface_.assign(size, 0);
    screen_.assign(size, 0);
    canvas_.Create(width, height, Colour(255, 255, 255));
    AttachSurface();
    // Present needs the surface attached; the full copy after it makes the screen match whatever
    // rectangles were presented.
    presented_ = canvas_.Present();
    Expose();
    haveCanvas_ = true;
    return true;
}

// The pictures and the canvas target hold raw pointers into the buffers, so this must run again
// after either vector reallocates.
void MemoryPlatform::AttachSurface() {
    const std::int32_t width = canvas_.Drawing().Width();
    const std::int32_t height = canvas_.Drawing().Height();
    surfacePicture_ = Picture(surface_.data(), width, height, width, format_);
    screenPicture_ = Picture(screen_.data(), width, height, width, format_);
    canvas_.AttachTarget({surface_.data(), width, height, width, format_});
}

void MemoryPlatform::ReplaceSurface(ColourValue junk, PixelFormat format) {
    // Set first, since both the junk fill and AttachSurface use the new format.
    format_ = format;
    // A new buffer, so nothing can lean on the old one's address.
    std::vector<std::uint32_t>(surface_.size(), format_.Encode(junk)).swap(surface_);
    std::fill(screen_.begin(), screen_.end(), format_.Encode(junk));
    AttachSurface();
}

void MemoryPlatform::Expose() { std::copy(surface_.begin(), surface_.end(), screen_.begin()); }

std::int32_t MemoryPlatform::Poll() {
    ++polls_;
    if (events_.empty()) {
        return event::none;
    }
    const std::int32_t code = events_.front();
    events_.pop_front();
    if (code == event::windowLost) {
        lastError_ = "the script took the window away";
    }
    if (code == event::expose && haveCanvas_) {
        Expose();
    }
    return code;
}

Picture* MemoryPlatform::BeginDrawing() {
    if (!haveCanvas_) {
        return nullptr;
    }
    // A skipped frame leaves drawing_ false, so a following EndDrawing returns early and counts
    // nothing.
    if (framesToSkip_ > 0) {
        --framesToSkip_;
        return nullptr;
    }
    drawing_ = true;
    return &canvas_.Drawing();
}

void MemoryPlatform::EndDrawing() {
    if (!drawing_) {
        return;
    }
    drawing_ = false;
    presented_ = canvas_.Present();
    const std::int32_t width = surfacePicture_.Width();
    // With copying off the loop has no rectangles, yet the frame still counts and the observer
    // gets the unchanged screen.
    for (const PresentRect& rect : copyToScreen_ ? presented_ : std::span<const PresentRect>{}) {
        for (std::int32_t y = rect.y; y < rect.y + rect.height; ++y) {
            // At width 640, a rectangle at x 10 has its row y 2 start at 2 * 640 + 10 = 1290.
            const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                     static_cast<std::size_t>(rect.x);
            std::copy_n(surface_.begin() + static_cast<std::ptrdiff_t>(from), rect.width,
                        screen_.begin() + static_cast<std::ptrdiff_t>(from));
        }
    }
    ++framesShown_;
    if (observer_) {
        observer_(screenPicture_);
    }
}

// Counters, title, last error and queued events survive.
void MemoryPlatform::Release(const Ending&) {
    haveCanvas_ = false;
    surface_.clear();
    screen_.clear();
    surfacePicture_ = Picture();
    screenPicture_ = Picture();
    presented_ = {};
    windowOpen_ = false;
    initialised_ = false;
    drawing_ = false;
}

}  // namespace velmora
