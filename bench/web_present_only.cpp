// The benchmark's page: by default the SDL layer showing a full, unchanged
// frame again and again, with the program's own yielding to the page, so the
// program's page measures against what the frame loop would cost there if
// drawing were free. Asked in the page's address:
//   ?present=sdl  through SDL's own present of its window surface, in place
//                 of the program's own rectangles put into the page's canvas;
//   ?loop=program the program's own frame loop, as the program's page runs it.
#include <emscripten.h>

#include <iostream>
#include <vector>

#include "app/animation.h"
#include "app/frame_loop.h"
#include "measured_present.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/web/canvas_present.h"

namespace {

// clang-format off
EM_JS(int, velmora_bench_sdl_present, (), {
    return new URLSearchParams(window.location.search).get("present") === "sdl" ? 1 : 0;
});
EM_JS(int, velmora_bench_program_loop, (), {
    return new URLSearchParams(window.location.search).get("loop") === "program" ? 1 : 0;
});
// clang-format on

}  // namespace

int main() {
    using velmora::bench::Measure;
    velmora::bench::Measured measured;
    const bool sdlPresent = velmora_bench_sdl_present() != 0;
    velmora::SdlPlatform sdl([&](const velmora::sdl::OpenPresent& surface) {
        std::vector<velmora::sdl::OpenPresent> ways;
        if (!sdlPresent) {
            ways.push_back(Measure("canvas", velmora::web::OpenCanvasPresent, measured));
        }
        ways.push_back(Measure("sdl", surface, measured));
        return ways;
    });
    if (velmora_bench_program_loop() != 0) {
        return velmora::RunAnimation(sdl, std::cerr);
    }
    if (!sdl.Initialise() || !sdl.OpenWindow({velmora::windowTitle, velmora::canvasWidth, velmora::canvasHeight}) ||
        !sdl.CreateCanvas(velmora::canvasWidth, velmora::canvasHeight)) {
        std::cerr << "velmora: cannot start the present-only page: " << sdl.LastError() << '\n';
        return 1;
    }
    if (velmora::Picture* picture = sdl.BeginDrawing()) {
        velmora::DrawFrame(*picture, 0);
        sdl.EndDrawing();
    }
    // The screen taken to no longer show the last frame: each present
    // hands over the whole picture, with nothing new written into it.
    measured.forget = velmora::bench::Measured::Forget::shown;
    for (;;) {
        sdl.Poll();
        if (sdl.BeginDrawing() != nullptr) {
            sdl.EndDrawing();
        }
    }
}
