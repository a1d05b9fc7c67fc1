#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace velmora::bench {

// Runs the program's own frame loop on another backend, but decides itself
// when the close request comes: `anotherFrame` is asked once per poll, and
// the first `false` closes the window. Lets a benchmark drive the real loop
// for exactly as many frames as it wants to time.
class PacedPlatform final : public Platform {
public:
    PacedPlatform(Platform& inner, std::function<bool()> anotherFrame)
        : inner_(inner), anotherFrame_(std::move(anotherFrame)) {}

    bool Initialise() override { return inner_.Initialise(); }
    bool OpenWindow(const WindowSpec& spec) override { return inner_.OpenWindow(spec); }
    bool CreateCanvas(std::int32_t width, std::int32_t height) override { return inner_.CreateCanvas(width, height); }
    std::int32_t Poll() override {
        const std::int32_t code = inner_.Poll();
        if (!anotherFrame_()) {
            return event::closeRequest;
        }
        // Only the pacing ends the loop: the frame count must be the one asked for.
        return code == event::closeRequest ? event::other : code;
    }
    Picture* BeginDrawing() override { return inner_.BeginDrawing(); }
    void EndDrawing() override { inner_.EndDrawing(); }
    void Release(const Ending& ending) override { inner_.Release(ending); }
    std::string LastError() const override { return inner_.LastError(); }

private:
    Platform& inner_;
    std::function<bool()> anotherFrame_;
};

}  // namespace velmora::bench
