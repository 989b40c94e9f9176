#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

bool HeadlessDriverName(const char* name) {
  return name != nullptr &&
         (SDL_strcasecmp(name, "dummy") == 0 || SDL_strcasecmp(name, "offscreen") == 0);
}

// True when the first display lists a mode of exactly this size: SDL
// would otherwise switch to the nearest larger one and stretch the
// picture across it.
bool DisplayHasMode(int32_t width, int32_t height) {
  const int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) == 0 && mode.w == width && mode.h == height) return true;
  }
  return false;
}

struct WindowPicture {
  WindowHandle window;
  int32_t width, height;
};

// The program has one window at a time, two at most (the launcher's).
std::vector<WindowPicture> pictures_;

// Rounds towards minus infinity: positions left of or above the picture
// stay outside it.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

// Where the window shows its picture, in window positions; false for a
// window without a known picture or one that shows it as it is.
bool PicturePlace(WindowHandle window, WindowPicture& picture, PictureRect& place) {
  const auto known = std::find_if(pictures_.begin(), pictures_.end(),
                                  [window](const WindowPicture& p) { return p.window == window; });
  SDL_Window* w = SDL_GetWindowFromID(window);
  if (known == pictures_.end() || w == nullptr) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  picture = *known;
  place = FitPicture(width, height, picture.width, picture.height);
  // A window of the picture's size maps nothing, not even positions
  // outside it (the mouse held down and dragged out).
  const bool same = place.x == 0 && place.y == 0 && place.width == picture.width &&
                    place.height == picture.height;
  return !same && place.width > 0 && place.height > 0;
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
  // A desktop that cannot switch to the game's size still shows the game
  // full screen, scaled. Such a window is made at the desktop's size: a
  // display without a window manager leaves a window at the size it was
  // made with, whatever SDL then believes.
  SDL_DisplayMode desktop;
  const bool haveDesktop = SDL_GetDesktopDisplayMode(0, &desktop) == 0;
  Uint32 flags = 0;
  int x = 0, y = 0, w = width, h = height;
  if (windowed) {
    if (haveDesktop) {
      const WindowPoint at = WindowPlacement(desktop.w, desktop.h, width, height);
      x = at.x;
      y = at.y;
    }
  } else if (DisplayHasMode(width, height) || !haveDesktop) {
    flags = SDL_WINDOW_FULLSCREEN;
  } else {
    flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    w = desktop.w;
    h = desktop.h;
  }
  // The display device draws with OpenGL, which needs the window made for
  // it; a driver without OpenGL (dummy) still gets a plain window.
  SDL_Window* made = SDL_CreateWindow(title, x, y, w, h, flags | SDL_WINDOW_OPENGL);
  if (made == nullptr) made = SDL_CreateWindow(title, x, y, w, h, flags);
  if (made == nullptr) {
    std::fprintf(stderr, "q7: no window: %s\n", SDL_GetError());
    return 0;
  }
  SDL_DisableScreenSaver();
  WindowHandle handle = SDL_GetWindowID(made);
  SetWindowProc(handle, proc);
  SetWindowPicture(handle, width, height);
  return handle;
}

void DestroyGameWindow(WindowHandle window) {
  SetWindowProc(window, nullptr);
  std::erase_if(pictures_, [window](const WindowPicture& p) { return p.window == window; });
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

void SetWindowPicture(WindowHandle window, int32_t width, int32_t height) {
  for (WindowPicture& p : pictures_) {
    if (p.window == window) {
      p.width = width;
      p.height = height;
      return;
    }
  }
  pictures_.push_back({window, width, height});
}

Point WindowToPicture(WindowHandle window, Point at) {
  WindowPicture picture;
  PictureRect place;
  if (!PicturePlace(window, picture, place)) return at;
  auto map = [](int32_t p, int32_t offset, int32_t span, int32_t size) {
    const int64_t pixel = FloorDiv((int64_t{p} - offset) * size, span);
    return static_cast<int32_t>(std::clamp<int64_t>(pixel, 0, size - 1));
  };
  return Point{map(at.x, place.x, place.width, picture.width),
               map(at.y, place.y, place.height, picture.height)};
}

Point PictureToWindow(WindowHandle window, Point at) {
  WindowPicture picture;
  PictureRect place;
  if (!PicturePlace(window, picture, place)) return at;
  // The window positions that show pixel p run from the first at or past
  // its left edge to the one before the next pixel's: the middle of them.
  auto map = [](int32_t p, int32_t offset, int32_t span, int32_t size) {
    const int64_t first = -FloorDiv(-int64_t{p} * span, size);
    const int64_t next = -FloorDiv(-(int64_t{p} + 1) * span, size);
    return static_cast<int32_t>(offset + (first + std::max(first, next - 1)) / 2);
  };
  return Point{map(at.x, place.x, place.width, picture.width),
               map(at.y, place.y, place.height, picture.height)};
}

SDL_Window* SdlWindowOf(WindowHandle window) { return SDL_GetWindowFromID(window); }

}  // namespace platform
