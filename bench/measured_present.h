#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "canvas/run_canvas.h"
#include "platform/present.h"
#include "platform/sdl/window_system.h"

namespace velmora::bench {

// What the presents a benchmark opened did, as it reads it: which one shows
// the frames, on which canvas, and what its frames handed the window.
struct Measured {
    // What each frame is to forget before it is shown: nothing (the
    // program as it is), what the screen shows (so that the whole picture
    // is handed over), or what every image holds (so that every pixel is
    // written too).
    enum class Forget { nothing, shown, everything };
    Forget forget = Forget::nothing;

    // The present showing the frames, in the benchmark's words ("shm"), or
    // nullptr while there is none, and how many images it has.
    const char* path = nullptr;
    const Present* present = nullptr;
    int images = 0;
    // Every frame shown so far, and the rectangles and pixels it handed over.
    std::int64_t frames = 0;
    std::int64_t rects = 0;
    std::int64_t pixels = 0;

    std::int64_t Waits() const { return present != nullptr ? present->Waits() : 0; }
};

// One of the program's own presents, measured: what it opens is the
// present the platform runs, unchanged, and this only reads what each of
// its frames returned.
class MeasuredPresent final : public Present {
public:
    MeasuredPresent(const char* path, std::unique_ptr<Present> inner, Measured& measured)
        : path_(path), inner_(std::move(inner)), measured_(measured) {}
    ~MeasuredPresent() override {
        if (measured_.present == inner_.get()) {
            measured_.present = nullptr;
            measured_.path = nullptr;
        }
    }

    int Images() const override { return inner_->Images(); }
    bool Attach(RunCanvas& canvas) override {
        canvas_ = &canvas;
        measured_.path = path_;
        measured_.present = inner_.get();
        measured_.images = inner_->Images();
        return inner_->Attach(canvas);
    }
    bool Show() override {
        if (canvas_ != nullptr && measured_.forget == Measured::Forget::everything) {
            canvas_->ForgetTarget();
        } else if (canvas_ != nullptr && measured_.forget == Measured::Forget::shown) {
            canvas_->ForgetShown();
        }
        const bool shown = inner_->Show();
        if (canvas_ != nullptr) {
            const std::span<const PresentRect> rects = canvas_->Presented();
            ++measured_.frames;
            measured_.rects += static_cast<std::int64_t>(rects.size());
            for (const PresentRect& rect : rects) {
                measured_.pixels += std::int64_t{rect.width} * rect.height;
            }
        }
        return shown;
    }
    Health State() const override { return inner_->State(); }
    std::string Error() const override { return inner_->Error(); }
    bool NothingToRead() override { return inner_->NothingToRead(); }
    bool WaitWhileUnseen() override { return inner_->WaitWhileUnseen(); }

private:
    const char* path_;
    std::unique_ptr<Present> inner_;
    Measured& measured_;
    RunCanvas* canvas_ = nullptr;
};

// `open`, with what it opens measured into `measured` as `path`.
inline sdl::OpenPresent Measure(const char* path, sdl::OpenPresent open, Measured& measured) {
    return [path, open = std::move(open), &measured](SDL_Window* window) -> std::unique_ptr<Present> {
        std::unique_ptr<Present> present = open(window);
        if (present == nullptr) {
            return nullptr;
        }
        return std::make_unique<MeasuredPresent>(path, std::move(present), measured);
    };
}

}  // namespace velmora::bench
