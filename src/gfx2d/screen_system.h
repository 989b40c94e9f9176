#pragma once
// The screen code: opening, clearing, flipping and closing the Screen, the
// frame statistics line, and the root nodes of the display list on the
// screen bitmaps. A double-buffered screen (the game always opens one)
// presents its back buffer at each flip; a single-buffered one is redrawn
// from its display list where the bitmaps' dirty lists say.
//
// The display device is reached through ScreenDisplay: it makes the screen
// bitmaps and presents. MemoryScreenDisplay() is a device-less stand-in
// with memory bitmaps, for tests and headless runs.
//
// Main thread only. The Screen is a counted allocation owned by the
// ScreenSystem from OpenScreen to the final CloseScreen.

#include <cstdint>

#include "foundation/config.h"
#include "gfx2d/blit.h"
#include "gfx2d/display_list.h"
#include "gfx2d/screen.h"

namespace gfx2d {

// What the screen needs of the display device.
struct ScreenDisplay {
  // Opens the window and device for the flags (see the Screen flag bits)
  // and sets the screen's videoEbm, backBufferEbm (with
  // kScreenDoubleBuffered), pixel layout, depth-class flags, spanFactor and
  // aspect. 1, or 0 leaving what it made for `close`.
  int (*open)(void* user, EbmContext& ctx, Screen& screen, int width, int height, int depth,
              uint32_t flags);
  // Frees the screen bitmaps and the device; `final` also the window.
  void (*close)(void* user, EbmContext& ctx, Screen& screen, bool final);
  // Shows the back buffer.
  void (*present)(void* user, EbmContext& ctx, Screen& screen);
  // Clears every camera viewport (may be null).
  void (*clearViewports)(void* user);
  void* user;
};

struct ScreenSystem {
  EbmContext* ebm = nullptr;
  Blitter* blitter = nullptr;
  foundation::GeneralConfig* config = nullptr;
  ScreenDisplay display{};
  DisplayList list;
  Screen* screen = nullptr;  // the subsystem slot
  // Real time in ms (on the clock's circle); null: ClockUpdate of the
  // configuration's clock.
  int32_t (*now)(void* user) = nullptr;
  void* nowUser = nullptr;
  bool statsStarted = false;
  int32_t statsTime = 0;
  uint64_t statsAllocs = 0;
};

// Wires the system; the display list takes its switches and limits from
// the configuration's program description (when set).
void ScreenSystemInit(ScreenSystem& sys, EbmContext& ctx, Blitter& blitter,
                      foundation::GeneralConfig& config, const ScreenDisplay& display);

// Creates the Screen when there is none, opens the display and gives the
// screen bitmaps their root nodes ("VideoDisplayList", and with
// kScreenDoubleBuffered "BackBufferDisplayList"); a full-screen open
// (no kScreenWindowed) clears the screen. Null on failure.
Screen* OpenScreen(ScreenSystem& sys, uint32_t flags, int width, int height, int depth);
// Frees the root nodes and the square table and closes the display; with
// `final` also the Screen.
void CloseScreen(ScreenSystem& sys, bool final);
// Makes both buffers black (double-buffered: fill, flip, fill, flip), or
// fills the VideoEBM and forces a full redraw of every node on it.
void ClearScreen(ScreenSystem& sys);
// Ends a frame: presents (unless the developer flag says not to), toggles
// kScreenParity and appends the frame line; single-buffered screens are
// redrawn from the display list instead.
void ScreenFlip(ScreenSystem& sys);
// With the frame-rate developer flag, appends the statistics of the time
// since the last call to the first debug line (at most 255 characters in
// all); nothing when no millisecond has passed.
void UpdateFrameStats(ScreenSystem& sys, const Ebm* ebm);

// 0 back buffer, 1 VideoEBM, 2 buffer4, 3 buffer3, else null.
Ebm* GetScreenPart(const ScreenSystem& sys, int index);
int GetBufferCount(const ScreenSystem& sys, uint32_t flags);

// The device-less stand-in: memory bitmaps of the requested depth (8, 16,
// 24 or 32) with dirty arrays, 565 or red-at-16 layouts; presenting copies
// the back buffer into the VideoEBM and counts.
struct MemoryDisplay {
  int presents = 0;
  int opens = 0;
};
ScreenDisplay MemoryScreenDisplay(MemoryDisplay& state);

}  // namespace gfx2d
