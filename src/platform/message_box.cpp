/*
 * Shows a warning through SDL, or prints it to stderr when that is impossible.
 */
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>

#include "platform/window.h"

namespace platform {

int ShowWarningBox(const char* caption, const char* text) {
  // Null becomes empty text, since printing null with %s is undefined.
  if (caption == nullptr) caption = "";
  if (text == nullptr) text = "";
  if (!IsHeadless() &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, text, nullptr) == 0) {
    return kMessageBoxOk;
  }
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return kMessageBoxFailed;
}

}  // namespace platform
