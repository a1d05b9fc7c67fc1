#include "platform/web/web_page.h"

#include <SDL.h>
#include <emscripten.h>

#include <cstdint>

namespace velmora::web {

namespace {

// A little less than one refresh of a 60 Hz display, so that the page gets
// control at least once in each.
constexpr double yieldEveryMs = 15.0;
// How often a hidden page is asked whether it is shown again. A hidden tab's
// timers are slowed by the browser anyway.
constexpr unsigned hiddenCheckMs = 100;

double lastYield = 0.0;
std::uint32_t framesShown = 0;

// clang-format off
EM_JS(int, velmora_page_hidden, (), {
    return document.hidden ? 1 : 0;
});

// What the page (and its tests and benchmark) can read: how many frames
// were shown.
EM_JS(void, velmora_tell_frames, (unsigned frames), {
    Module['framesShown'] = frames;
});
// clang-format on

}  // namespace

void BeforeStart() {
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_ASYNCIFY, "0");
    lastYield = emscripten_get_now();
}

void FrameShown() { ++framesShown; }

void Pace() {
    const double now = emscripten_get_now();
    if (now - lastYield < yieldEveryMs) {
        return;
    }
    velmora_tell_frames(framesShown);
    emscripten_sleep(0);
    while (velmora_page_hidden() != 0) {
        emscripten_sleep(hiddenCheckMs);
    }
    lastYield = emscripten_get_now();
}

}  // namespace velmora::web
