#pragma once

struct SDL_Window;

namespace velmora::windows {

// Takes the minimise and maximise boxes off the window, leaving the title
// bar, its system menu and the close box. Call it while the window is hidden.
void RequestDialogFrame(SDL_Window* window);

}  // namespace velmora::windows
