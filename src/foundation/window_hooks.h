#pragma once
// What the window procedure (foundation/window_proc.h) reaches above the
// foundation: the input device's message fields, a view of the screen and
// the hooks the devices install. Plain records only, so that the devices
// that fill them in need not link the window layer.

#include <cstdint>

namespace foundation {

// The fields of the input device's record that the procedure reads and
// writes when keys and the mouse come through window messages.
struct MessageInput {
  bool directInput = false;     // the device object exists
  bool keyboardDevice = false;  // it reads the keyboard itself
  bool mouseDevice = false;     // it reads the mouse itself
  int32_t active = 0;           // 1: acquired; the mouse then moves relatively
  uint32_t flags = 0;           // kInputRunWhileInactive
  int32_t keyHit = 0;
  int32_t leftClick = 0;
  int32_t leftHeld = 0;
  int32_t doubleClick = 0;
  int32_t rightClick = 0;
  int32_t rightHeld = 0;
  int32_t cursorX = 0;  // pixels, 0..screen width and 0..height inclusive
  int32_t cursorY = 0;
  int32_t previousX = 0;
  int32_t previousY = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t mouseTime = 0;  // game clock of the last cursor update
};

// The pump keeps running frames while the window is inactive.
inline constexpr uint32_t kInputRunWhileInactive = 0x4000;
// Screen flag: the display is a window, not the full screen.
inline constexpr uint32_t kScreenWindowed = 0x8000000;

struct ScreenView {
  bool hasVideoBitmap = false;
  int32_t width = 0;  // of the video bitmap
  int32_t height = 0;
  uint32_t flags = 0;
};

struct WindowHooks {
  MessageInput* (*input)();         // null result: no input device
  bool (*screen)(ScreenView& out);  // false: no screen
  void (*inputAcquire)(int deactivate);
  void (*inputPoll)();
  void (*interruptMovies)();
  void (*keyRingWrite)(uint32_t value, uint8_t keyFlag);  // flag 1: virtual key
  void (*musicNotify)(uint32_t deviceId);
  // Paints lines[0..count) into the window's client area, line i at
  // i * lineHeight pixels from its top; they stand until the next frame
  // is shown over them.
  void (*paintLines)(const char* const* lines, int count, int lineHeight);
};

}  // namespace foundation
