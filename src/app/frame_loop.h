#pragma once

#include <cstdint>
#include <ostream>

#include "platform/platform.h"

namespace velmora {

// Runs the whole program on `platform`: start-up, frames until a close
// request, shutdown. Start-up failures are reported on `errors`. Returns the
// process exit code.
int RunAnimation(Platform& platform, std::ostream& errors);

}  // namespace velmora
