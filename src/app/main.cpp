#include <iostream>
#include <span>

#include "app/frame_rate.h"
#include "app/program.h"
#include "platform/sdl_platform.h"

int main(int argc, char** argv) {
    // Nothing touches the window system until the command line asks to run.
    velmora::SdlPlatform platform;
    velmora::SteadyClock clock;
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
    return velmora::RunProgram(arguments, platform, clock, std::cout, std::cerr);
}
