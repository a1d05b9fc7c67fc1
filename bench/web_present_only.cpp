// The benchmark's page that only presents: the SDL layer showing a full,
// unchanged frame again and again, with the program's own yielding to the
// page, so the program's page measures against what the frame loop would
// cost there if drawing were free.
#include <iostream>

#include "app/animation.h"
#include "platform/sdl/sdl_platform.h"

int main() {
    velmora::SdlPlatform sdl;
    if (!sdl.Initialise() || !sdl.OpenWindow({velmora::windowTitle, velmora::canvasWidth, velmora::canvasHeight}) ||
        !sdl.CreateCanvas(velmora::canvasWidth, velmora::canvasHeight)) {
        std::cerr << "velmora: cannot start the present-only page: " << sdl.LastError() << '\n';
        return 1;
    }
    if (velmora::Picture* picture = sdl.BeginDrawing()) {
        velmora::DrawFrame(*picture, 0);
        sdl.EndDrawing();
    }
    for (;;) {
        sdl.Poll();
        // The screen taken to no longer show the last frame: each present
        // hands over the whole picture, with nothing new written into it.
        sdl.Canvas().ForgetShown();
        if (sdl.BeginDrawing() != nullptr) {
            sdl.EndDrawing();
        }
    }
}
