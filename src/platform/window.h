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

// Where a picture of width x height shows in an area of areaWidth x
// areaHeight: as large as fits with its aspect kept and centred, the rest
// of the area left to black bars; the whole area when the picture has its
// size. Sizes below 1 give the whole area.
struct PictureRect {
  int32_t x, y, width, height;
};
constexpr PictureRect FitPicture(int32_t areaWidth, int32_t areaHeight, int32_t width,
                                 int32_t height) {
  if (areaWidth < 1 || areaHeight < 1 || width < 1 || height < 1)
    return {0, 0, areaWidth, areaHeight};
  // Rounded to the nearest pixel, in 64 bits: areas and pictures of any
  // int32 size.
  if (int64_t{areaWidth} * height <= int64_t{areaHeight} * width) {
    const auto fitted =
        static_cast<int32_t>((2 * int64_t{areaWidth} * height + width) / (2 * int64_t{width}));
    return {0, (areaHeight - fitted) / 2, areaWidth, fitted};
  }
  const auto fitted =
      static_cast<int32_t>((2 * int64_t{areaHeight} * width + height) / (2 * int64_t{height}));
  return {(areaWidth - fitted) / 2, 0, fitted, areaHeight};
}

// A window of the given client size, windowed or full screen, whose
// messages go to `proc`; 0 on failure. The screen saver stays off while it
// exists. Full screen switches the display to a mode of that size where it
// has one; elsewhere the window covers the desktop and the picture shows
// scaled to fit it (see SetWindowPicture).
WindowHandle CreateGameWindow(const char* title, int32_t width, int32_t height, bool windowed,
                              WindowProc proc);
void DestroyGameWindow(WindowHandle window);

// The client area in screen coordinates; all zero for an unknown window.
Rect ClientRect(WindowHandle window);

// The size of the picture the game draws for the window, in the game's
// pixels: at first the size the window was made with, then what the
// display device draws. A window of another size (full screen on a desktop
// that could not switch to the game's mode) shows the picture as
// FitPicture places it, and the positions of the mouse in the window are
// the picture's pixels.
void SetWindowPicture(WindowHandle window, int32_t width, int32_t height);
// A position in the window as the pixel of its picture under it; a
// position on the bars is the nearest pixel at the picture's edge. An
// unknown window's positions are the same in both.
Point WindowToPicture(WindowHandle window, Point at);
// A pixel of the picture as the middle one of the window positions that
// show it.
Point PictureToWindow(WindowHandle window, Point at);

// For the display device, which draws into the window.
SDL_Window* SdlWindowOf(WindowHandle window);

}  // namespace platform
