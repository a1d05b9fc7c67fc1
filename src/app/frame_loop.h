#pragma once

#include <cstdint>
#include <ostream>

#include "app/frame_rate.h"
#include "platform/platform.h"

namespace velmora {

// Runs the whole program on `platform`: start-up, frames until a close
// request, shutdown. Start-up failures are reported on `errors`. A `meter`,
// if given, is told of every frame shown. Returns the process exit code.
int RunAnimation(Platform& platform, std::ostream& errors, FrameRateMeter* meter = nullptr);

}  // namespace velmora
