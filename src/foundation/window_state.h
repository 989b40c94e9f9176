#pragma once
// The application record: what the process entry, the window procedure and
// the device and settings code keep about the process and its one window.
// There is exactly one, zero-filled when the process starts.

#include <cstdint>
#include <string>

#include "foundation/settings.h"
#include "platform/window_types.h"

namespace foundation {

struct WindowState {
  platform::WindowHandle mainWindow = 0;  // set by the display device; 0 until then
  platform::Rect clientRect;              // kept by the display device
  std::string commandLine;                // as the process entry received it
  int32_t showCommand = 0;
  int32_t active = 0;       // 1 while the game window is the active window
  uint32_t cdDevice = 0;    // device ids of the open CD and MIDI players,
  uint32_t midiDevice = 0;  // compared with their end-of-play notifications
  DeviceSettings settings;  // the device words the settings store keeps
};

WindowState& AppState();
// Back to the start-of-process state (the entry does this first; tests too).
void ResetAppState();

}  // namespace foundation
