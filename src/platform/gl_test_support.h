#pragma once
// Test support for the tests on a real OpenGL context: SDL's offscreen
// video driver gives one on Mesa's software renderer without an X server.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Mesa keeps a few allocations for the life of the process; the driver
// stays loaded (SDL video is never shut down in a test) so that they can be
// told apart by module. One use per test program, outside any namespace.
#define Q7_MESA_LEAK_SUPPRESSIONS()                                                    \
  extern "C" const char* __lsan_default_suppressions() {                               \
    return "leak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\n" \
           "leak:libglapi\n";                                                          \
  }

namespace platform::gltest {

// Where OpenGL must be there (CI sets Q7_REQUIRE_GL), a test that cannot
// make its context fails instead of skipping, so no picture test goes
// unrun unnoticed.
inline void NoContext(const std::string& why) {
  const char* required = std::getenv("Q7_REQUIRE_GL");
  if (required != nullptr && required[0] != '\0' && required[0] != '0') {
    ADD_FAILURE() << "OpenGL is required here: " << why;
  }
}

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
