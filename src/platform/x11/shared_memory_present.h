#pragma once

#include <memory>

#include "platform/present.h"

struct SDL_Window;

namespace velmora::x11 {

// The program's own way to an X11 window whose server shares memory with
// it: a ring of images in memory the server reads itself, on a connection of
// the present's own. A frame is one put of a free image, clipped to what
// changed; the server says when it has read the image. A frame waits for the
// server only when every image is still being read.
//
// Opens on `window`, or gives nullptr, having printed nothing, when the
// window is not on X11, its visual is not one the canvas writes, or the
// server will not share memory with the program (it runs on another
// machine, or is not allowed to): the next way takes over then.
// `images` (1 to FrameRing::maxImages) is the ring's size. Four by default:
// measured against each other in one interleaved run of 7 rounds on Xvfb
// (`velmora_bench --ceiling-sweep=x11-shm-program`), each image more than
// four costs about half a microsecond of CPU a frame (the image is brought
// up from one frame further back), so five to eight ran 3 to 12 % slower;
// three ran 4 % faster, but waited for the server in one frame in eleven
// (0.09 a frame, against none with four), and two in every other frame.
inline constexpr int defaultImages = 4;
std::unique_ptr<Present> OpenSharedMemoryPresent(SDL_Window* window, int images = defaultImages);

}  // namespace velmora::x11
