#pragma once
// The game window on SDL2. Headless runs use SDL's dummy or offscreen
// video driver (SDL_VIDEODRIVER), which give a window that is never shown.

#include <cstdint>

#include "platform/window_messages.h"
#include "platform/window_types.h"

struct SDL_Window;

namespace platform {

// Starts SDL's video and event subsystems; false (SDL's reason on stderr)
// when no video driver can be started.
bool VideoInit();
void VideoQuit();

// True when the video driver shows nothing: "dummy" or "offscreen", chosen
// or asked for through SDL_VIDEODRIVER.
bool IsHeadless();

// Where a window of width x height goes on a screen of screenWidth x
// screenHeight: centred across, and an eighth of the free height from the
// top (each eighth taken on its own, rounding towards zero).
struct WindowPoint {
  int32_t x, y;
};
constexpr WindowPoint WindowPlacement(int32_t screenWidth, int32_t screenHeight, int32_t width,
                                      int32_t height) {
  return {(screenWidth - width) / 2, screenHeight / 8 - height / 8};
}

// A window of the given client size, windowed or full screen, whose
// messages go to `proc`; 0 on failure. The screen saver stays off while it
// exists.
WindowHandle CreateGameWindow(const char* title, int32_t width, int32_t height, bool windowed,
                              WindowProc proc);
void DestroyGameWindow(WindowHandle window);

// The client area in screen coordinates; all zero for an unknown window.
Rect ClientRect(WindowHandle window);

// For the display device, which draws into the window.
SDL_Window* SdlWindowOf(WindowHandle window);

}  // namespace platform
