#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct SDL_Window;
struct SDL_Surface;

namespace velmora {

// The real window system, over SDL2. The canvas picture is the window's own
// framebuffer surface whenever that stores 32-bit pixels, so showing a frame
// copies nothing on the program's side.
class SdlPlatform final : public Platform {
public:
    SdlPlatform() = default;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;
    ~SdlPlatform() override { Release(); }

    bool Initialise() override;
    bool OpenWindow(const WindowSpec& spec) override;
    bool CreateCanvas(std::int32_t width, std::int32_t height) override;
    std::int32_t Poll() override;
    Picture* BeginDrawing() override;
    void EndDrawing() override;
    void Release() override;
    std::string LastError() const override { return lastError_; }

private:
    bool Fail(const char* what);
    void TellTheCompositorTheSizeIsFixed();
    bool AttachPicture();
    void Repaint();

    bool initialised_ = false;
    SDL_Window* window_ = nullptr;
    // Our own 32-bit picture, only when the window surface has another depth.
    SDL_Surface* ownPicture_ = nullptr;
    bool haveCanvas_ = false;
    bool surfaceStale_ = false;
    // Until the window manager has said how big its frame is.
    bool frameUnknown_ = false;
    bool drawing_ = false;
    Picture picture_;
    std::string lastError_;
};

}  // namespace velmora
