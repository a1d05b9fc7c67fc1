/*
 * Adapts the SDL backend's hooks to the browser by forwarding each one to the page's pacing
 * functions or the canvas present.
 */
#include "platform/web/web_system.h"

#include "platform/web/canvas_present.h"
#include "platform/web/web_page.h"

namespace velmora::web {

namespace {

class WebSystem final : public sdl::WindowSystem {
public:
    WebSystem() : WindowSystem("emscripten") {}

    void BeforeSdlStarts() override { BeforeStart(); }
    std::vector<sdl::OpenPresent> Presents() override { return {OpenCanvasPresent}; }
    void BeforePoll() override { Pace(); }
    // Without the qualifier the name would find this method and recurse without end.
    void FrameShown() override { web::FrameShown(); }
};

}  // namespace

std::unique_ptr<sdl::WindowSystem> MakeWindowSystem() { return std::make_unique<WebSystem>(); }

}  // namespace velmora::web
