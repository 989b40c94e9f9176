#pragma once
// The message queue of the game window: SDL events translated into the
// window messages the window procedure handles, plus messages posted by the
// program itself. Message numbers and parameter layouts keep the values the
// window procedure was written against.
//
// Translation (one SDL event gives zero or more messages):
//   focus gained / lost      kWmActivate, wParam kWaActive / kWaInactive
//   window close, SDL_QUIT   kWmSysCommand, wParam kScClose (to the game
//                            window; SDL_QUIT without a window: kWmQuit)
//   key down                 kWmKeyDown (kWmSysKeyDown with Alt or for
//                            F10), wParam the virtual-key code; Backspace,
//                            Tab, Return and Escape also give kWmChar with
//                            their control code, as the keyboard layout does
//   text input               kWmChar per character, wParam the code point
//   left / right button      kWmLButtonDown/Up, kWmRButtonDown/Up; a second
//                            left click also gives kWmLButtonDblClk
//   mouse motion             kWmSetCursor; the cursor position follows
// Mouse positions are pixels of the game's picture, which a full-screen
// window on a desktop of another size shows scaled (SetWindowPicture).
// Everything runs on the main thread except PostMessage, PostQuitMessage
// and PostMciNotify, which any thread may call; they wake a blocked
// GetMessage.

#include <cstdint>

#include "platform/window_types.h"

namespace platform {

inline constexpr uint32_t kWmActivate = 0x0006;
inline constexpr uint32_t kWmActivateApp = 0x001C;
inline constexpr uint32_t kWmSetCursor = 0x0020;
inline constexpr uint32_t kWmNcHitTest = 0x0084;
inline constexpr uint32_t kWmNcLButtonDown = 0x00A1;
inline constexpr uint32_t kWmNcLButtonUp = 0x00A2;
inline constexpr uint32_t kWmNcLButtonDblClk = 0x00A3;
inline constexpr uint32_t kWmNcRButtonDown = 0x00A4;
inline constexpr uint32_t kWmNcRButtonUp = 0x00A5;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmChar = 0x0102;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysChar = 0x0106;
inline constexpr uint32_t kWmSysCommand = 0x0112;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmLButtonDblClk = 0x0203;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kMmMciNotify = 0x03B9;

inline constexpr uintptr_t kWaInactive = 0;
inline constexpr uintptr_t kWaActive = 1;

// System commands (wParam & 0xFFF0).
inline constexpr uintptr_t kScSize = 0xF000;
inline constexpr uintptr_t kScMove = 0xF010;
inline constexpr uintptr_t kScMaximize = 0xF030;
inline constexpr uintptr_t kScClose = 0xF060;
inline constexpr uintptr_t kScKeyMenu = 0xF100;
inline constexpr uintptr_t kScScreenSave = 0xF140;
inline constexpr uintptr_t kScMonitorPower = 0xF170;

inline constexpr intptr_t kHtClient = 1;
inline constexpr uintptr_t kMciNotifySuccessful = 1;

struct Message {
  WindowHandle window = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Takes the next message without waiting; false when none is there.
// Without `remove` the message stays at the head of the queue.
bool PeekMessage(Message& out, bool remove);
// Waits for the next message: 1 for a message, 0 for the quit message,
// -1 when the queue cannot be waited on.
int GetMessage(Message& out);
// Characters are produced with the key messages already; nothing to do.
inline void TranslateMessage(const Message&) {}
// Calls the procedure of the message's window; 0 when it has none.
intptr_t DispatchMessage(const Message& message);
// What the window manager would do: nothing, result 0.
intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

void PostMessage(const Message& message);
void PostQuitMessage(int exitCode);
// The CD or MIDI player's end-of-play notification for `deviceId`.
void PostMciNotify(uint32_t deviceId, uintptr_t flags);

// Procedures of the windows that receive dispatched messages.
void SetWindowProc(WindowHandle window, WindowProc proc);

// The cursor in the pixels of the window's picture, as last reported by
// the events.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
};
Point GetCursorPos();
// Moves the cursor to a pixel of the picture (a no-op on drivers that
// cannot warp it); the position reported by GetCursorPos follows at once.
void SetCursorPos(WindowHandle window, int32_t x, int32_t y);
void ShowCursor(bool show);

// Test hook: drops every queued message and procedure.
void ResetMessageQueueForTests();

}  // namespace platform
