#include "platform/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool HeadlessDriverName(const char* name) {
  return name != nullptr &&
         (SDL_strcasecmp(name, "dummy") == 0 || SDL_strcasecmp(name, "offscreen") == 0);
}

}  // namespace

bool VideoInit() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "q7: no video: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

void VideoQuit() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

bool IsHeadless() {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return HeadlessDriverName(SDL_GetCurrentVideoDriver());
  return HeadlessDriverName(std::getenv("SDL_VIDEODRIVER"));
}

WindowHandle CreateGameWindow(const char* title, int32_t width, int32_t height, bool windowed,
                              WindowProc proc) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && !VideoInit()) return 0;
  if (width <= 0 || height <= 0) return 0;
  const Uint32 flags = windowed ? 0 : SDL_WINDOW_FULLSCREEN;
  int x = 0, y = 0;
  SDL_DisplayMode desktop;
  if (windowed && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    const WindowPoint at = WindowPlacement(desktop.w, desktop.h, width, height);
    x = at.x;
    y = at.y;
  }
  // The display device draws with OpenGL, which needs the window made for
  // it; a driver without OpenGL (dummy) still gets a plain window.
  SDL_Window* w = SDL_CreateWindow(title, x, y, width, height, flags | SDL_WINDOW_OPENGL);
  if (w == nullptr) w = SDL_CreateWindow(title, x, y, width, height, flags);
  if (w == nullptr) {
    std::fprintf(stderr, "q7: no window: %s\n", SDL_GetError());
    return 0;
  }
  SDL_DisableScreenSaver();
  WindowHandle handle = SDL_GetWindowID(w);
  SetWindowProc(handle, proc);
  return handle;
}

void DestroyGameWindow(WindowHandle window) {
  SetWindowProc(window, nullptr);
  if (SDL_Window* w = SDL_GetWindowFromID(window)) SDL_DestroyWindow(w);
}

Rect ClientRect(WindowHandle window) {
  SDL_Window* w = SDL_GetWindowFromID(window);
  if (w == nullptr) return {};
  int x = 0, y = 0, width = 0, height = 0;
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &width, &height);
  return Rect{x, y, x + width, y + height};
}

SDL_Window* SdlWindowOf(WindowHandle window) { return SDL_GetWindowFromID(window); }

}  // namespace platform
