/*
 * Runs the animation on SDL, with failures reported on standard error.
 */
#include <iostream>

#include "app/frame_loop.h"
#include "platform/sdl/sdl_platform.h"

int main() {
    velmora::SdlPlatform platform;
    return velmora::RunAnimation(platform, std::cerr);
}
