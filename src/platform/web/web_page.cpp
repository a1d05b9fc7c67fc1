#include "platform/web/web_page.h"

#include <SDL.h>
#include <emscripten.h>

#include <cstdint>

namespace velmora::web {

namespace {

// How long before the browser's next frame is due the program hands control
// back to the page, besides the time one more frame takes: a frame is drawn
// only where it is expected to end that early. Some browsers round the
// page's clock to a millisecond, so the hand-over can be late by up to
// that; a frame of the browser's that starts that much late is still shown
// in time.
constexpr double yieldBeforeFrameMs = 0.5;

double nextFrameDue = 0.0;
// When the program last got control back, and the frames drawn since: the
// time a frame takes is their average, which a clock rounded to a
// millisecond still gives well.
double sliceStart = 0.0;
std::uint32_t sliceFrames = 0;
std::uint32_t framesShown = 0;

// Tells the page how many frames were shown (for the page's tests and
// benchmark to read), then waits for the browser's next frame: its
// animation frame callback comes once the browser is about to show the
// canvas; the program goes on in a task after that frame has been drawn,
// and is given the time the frame after it is due.
//
// The browser's frame interval is the median of the last few between its
// animation frames, so that a frame the browser skipped does not stretch
// it. A hidden page waits, and nothing is drawn, until it is shown again:
// some browsers go on giving a hidden page an animation frame now and then.
// clang-format off
EM_ASYNC_JS(double, velmora_next_frame, (unsigned frames), {
    Module['framesShown'] = frames;
    var pace = Module['velmoraPace'];
    if (!pace) {
        pace = Module['velmoraPace'] = {last: 0, intervals: [], interval: 1000 / 60, channel: new MessageChannel()};
        pace.channel.port1.onmessage = function () { pace.resume(); };
    }
    await new Promise(function (resume) {
        pace.resume = resume;
        requestAnimationFrame(function frame(time) {
            if (document.hidden) {
                document.addEventListener('visibilitychange', function shown() {
                    if (document.hidden) return;
                    document.removeEventListener('visibilitychange', shown);
                    requestAnimationFrame(frame);
                });
                return;
            }
            if (pace.last > 0 && time > pace.last) {
                pace.intervals.push(time - pace.last);
                if (pace.intervals.length > 9) pace.intervals.shift();
                var sorted = pace.intervals.slice().sort(function (a, b) { return a - b; });
                pace.interval = sorted[sorted.length >> 1];
            }
            pace.last = time;
            pace.channel.port2.postMessage(0);
        });
    });
    return pace.last + pace.interval;
});
// clang-format on

}  // namespace

void BeforeStart() { SDL_SetHint(SDL_HINT_EMSCRIPTEN_ASYNCIFY, "0"); }

void FrameShown() { ++framesShown; }

// Each of the browser's frames gets at least one new picture: one frame is
// drawn after each yield, even where the program was given control back too
// late to draw it in time.
void Pace() {
    const double now = emscripten_get_now();
    if (sliceFrames++ == 0) {
        return;
    }
    const double frameMs = (now - sliceStart) / (sliceFrames - 1);
    if (now + frameMs < nextFrameDue - yieldBeforeFrameMs) {
        return;
    }
    nextFrameDue = velmora_next_frame(framesShown);
    sliceStart = emscripten_get_now();
    sliceFrames = 0;
}

}  // namespace velmora::web
