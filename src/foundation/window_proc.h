#pragma once
// The window procedure of the game window, the message pump the frame loop
// calls once per frame, the warning box and the debug text lines: the part
// of the foundation that needs the window and message layer (library
// foundation_window). The directory search is in foundation/find_files.h.
//
// The procedure reaches the input device, the screen, the key ring and the
// movie and music players, all of which live above the foundation, through
// WindowHooks; a hook left null does nothing.

#include <cstdarg>
#include <cstdint>

#include "platform/window_messages.h"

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
};

// Replaces the whole table (members may be null).
void SetWindowHooks(const WindowHooks& hooks);

// The game window's procedure. Closing the window ends the program as a
// normal exit through FatalExit(0).
intptr_t MainWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam);

// Polls the input, then handles the waiting messages and returns. While
// the window is inactive (and the input does not ask to run on) it waits
// for messages instead and returns only once the window is active again; a
// quit message while waiting ends the program as a normal exit.
void PumpMessages();

// A warning box captioned with the program name ("DEDIZEV" before the
// configuration exists); on headless runs the text goes to stderr. Its
// result is the message box's, which callers may ignore.
int WarningBox(const char* text);

// Debug text lines: a store of 50 lines of at most 1023 characters. A text
// that does not fit ends the program with exit code 4. Each line also goes
// to stderr. Returns the formatted length; a null format only repaints.
inline constexpr int kDebugStoreLines = 50;
inline constexpr int kDebugStoreLineBytes = 1024;
inline constexpr int kDebugLineHeight = 13;  // pixels, for the lines that fit
int DebugWindowPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The store as it stands: the lines 0..count (count included).
int DebugLineCount();
const char* DebugLine(int index);
void ResetDebugLinesForTests();

}  // namespace foundation
