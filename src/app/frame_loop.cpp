#include "app/frame_loop.h"

#include <string>

#include "app/animation.h"
#include "app/icon.h"

namespace velmora {

namespace {

// Releases what start-up or the run acquired, says what went wrong, and
// gives the exit code. The release comes first: where it finds the display
// itself gone (the server went down just after the window did), the
// process ends inside it with the connection's own line, and this one,
// which no longer names the cause, is never written. Where the release
// stalls on a display that no longer answers, this line is the one the
// process ends with.
int Fail(Platform& platform, std::ostream& errors, const char* what) {
    const Ending failed{1, std::string("velmora: ") + what + ": " + platform.LastError() + '\n'};
    platform.Release(failed);
    errors << failed.message;
    return failed.exitCode;
}

// A frame without a drawing target is skipped; the loop itself goes on.
void DrawAndShow(Platform& platform, std::int32_t angle) {
    Picture* picture = platform.BeginDrawing();
    if (picture == nullptr) {
        return;
    }
    DrawFrame(*picture, angle);
    platform.EndDrawing();
}

}  // namespace

int RunAnimation(Platform& platform, std::ostream& errors) {
    if (!platform.Initialise()) {
        return Fail(platform, errors, "cannot start the window system");
    }
    const ProgramIcon icon;
    if (!platform.OpenWindow({windowTitle, canvasWidth, canvasHeight, &icon.picture})) {
        return Fail(platform, errors, "cannot open the window");
    }
    if (!platform.CreateCanvas(canvasWidth, canvasHeight)) {
        return Fail(platform, errors, "cannot create the canvas");
    }

    // The test is at the bottom: the frame in which the close request was
    // polled is still drawn, shown and counted.
    std::int32_t angle = 0;
    std::int32_t event = event::none;
    do {
        event = platform.Poll();
        if (event == event::windowLost) {
            return Fail(platform, errors, "lost the window");
        }
        DrawAndShow(platform, angle);
        angle = NextAngle(angle);
    } while (event != event::closeRequest);

    const Ending closed;
    platform.Release(closed);
    return closed.exitCode;
}

}  // namespace velmora
