#include "platform/web/web_page.h"

#include <SDL.h>
#include <emscripten.h>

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

// The whole surface, seen by the page as image data over the module's own
// memory, so that putting a rectangle copies only that rectangle, once.
// Made again when the surface or the memory under it changes.
// clang-format off
EM_JS(void, velmora_put_rects, (const void* pixels, int width, int height, const PresentRect* rects, int count), {
    var page = Module['velmoraPage'] || (Module['velmoraPage'] = {});
    if (page.pixels !== pixels || page.buffer !== HEAPU8.buffer || page.width !== width || page.height !== height) {
        page.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
        page.context = Module['canvas'].getContext('2d');
        page.pixels = pixels;
        page.buffer = HEAPU8.buffer;
        page.width = width;
        page.height = height;
    }
    var at = rects >> 2;
    for (var i = 0; i < count; i++, at += 4) {
        page.context.putImageData(page.image, 0, 0, HEAP32[at], HEAP32[at + 1], HEAP32[at + 2], HEAP32[at + 3]);
    }
});

EM_JS(int, velmora_page_hidden, (), {
    return document.hidden ? 1 : 0;
});

// What the page (and its benchmark) can read: how many frames were shown.
EM_JS(void, velmora_tell_frames, (unsigned frames), {
    Module['framesShown'] = frames;
});

// Whether the page asked for SDL's own present, which the benchmark compares.
EM_JS(int, velmora_sdl_present_asked, (), {
    return Module['present'] === 'sdl' ? 1 : 0;
});
// clang-format on

bool UseSdlPresent() {
    static const bool asked = velmora_sdl_present_asked() != 0;
    return asked;
}

}  // namespace

void BeforeStart() {
    SDL_SetHint(SDL_HINT_EMSCRIPTEN_ASYNCIFY, "0");
    lastYield = emscripten_get_now();
}

std::uint32_t OpaqueBits(const SDL_PixelFormat& format) {
    if (format.Amask != 0) {
        return format.Amask;
    }
    // The one byte none of the colours uses.
    const std::uint32_t colours = format.Rmask | format.Gmask | format.Bmask;
    std::uint32_t spare = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8) {
        if ((colours & (0xFFu << shift)) == 0) {
            spare |= 0xFFu << shift;
        }
    }
    return spare;
}

bool PutRects(const SDL_Surface& surface, std::span<const PresentRect> rects) {
    // The canvas's image data is bytes of red, green, blue and opacity.
    const SDL_PixelFormat& format = *surface.format;
    const bool canvasOrder = format.BytesPerPixel == 4 && format.Rshift == 0 && format.Gshift == 8 && format.Bshift == 16;
    if (UseSdlPresent() || !canvasOrder || surface.pitch != surface.w * 4) {
        return false;
    }
    velmora_put_rects(surface.pixels, surface.w, surface.h, rects.data(), static_cast<int>(rects.size()));
    return true;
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
