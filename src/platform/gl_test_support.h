#pragma once
// Test support for the tests on a real OpenGL context: SDL's offscreen
// video driver gives one on Mesa's software renderer without an X server.

#include <SDL.h>

#include <cstdlib>
#include <string>

namespace platform::gltest {

// Chooses SDL's offscreen driver (unless the environment names another),
// starts SDL video and keeps one hidden OpenGL window for the life of the
// process, so that SDL keeps the driver loaded between tests and its lasting
// allocations stay attributable. Empty when all that worked; otherwise why
// not, for the test to skip with.
inline std::string StartOffscreenVideo() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::string("no SDL video: ") + SDL_GetError();
  static SDL_Window* keepDriverLoaded =
      SDL_CreateWindow("keep", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (keepDriverLoaded == nullptr) return std::string("no OpenGL window: ") + SDL_GetError();
  return {};
}

}  // namespace platform::gltest
