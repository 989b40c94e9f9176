#pragma once
// The plain types that name the game window and its areas. Records that
// keep a window handle or a rectangle include this, not the window layer,
// so that keeping them links no window system.

#include <cstdint>

namespace platform {

using WindowHandle = uint32_t;  // 0: no window

// Pixels; right and bottom are exclusive.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

}  // namespace platform
