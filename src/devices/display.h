#pragma once
// The game window and the display device on the adapter and mode chosen
// by SelectAdapterAndMode: device creation with its format choices,
// presenting with recovery from a lost device, reset and close. The
// screen bitmaps that wrap the back buffer are the 2D side's
// (gfx2d/display_screen.h).
//
// Main thread only. Failures are reported by the result; nothing is
// printed.

#include <array>
#include <cstdint>

#include "devices/adapters.h"
#include "devices/render_device.h"
#include "platform/display_device.h"
#include "platform/window_types.h"

namespace devices {

// Screen flag bits read here.
inline constexpr uint32_t kScreenForce15 = 0x800;
inline constexpr uint32_t kScreenForce24 = 0x1000;
inline constexpr uint32_t kScreenPlainWindow = 0x2000;

// The exit code of a display that cannot be rebuilt.
inline constexpr int kExitDisplayRebuild = 7;

// Makes the main window (unless it exists) of the given client size:
// windowed with kScreenWindowed in `flags`, else full screen. The handle
// goes to the application record. 1, or 0 when no window could be made.
int OpenMainWindow(VideoDevice& video, const foundation::GeneralConfig& config, int32_t width,
                   int32_t height, uint32_t flags);
void CloseMainWindow();

// The device part of opening the display: the adapters (when not yet
// enumerated), the selection, the device, its back buffer and a first
// clear. `depth` and `flags` as OpenDisplay takes them; the flags become
// video.screenFlags with the depth bits added. 1, or 0 with what was made
// left for CloseDevice.
int OpenDisplayDevice(VideoDevice& video, foundation::GeneralConfig& config,
                      foundation::DeviceSettings& device, int32_t depth, uint32_t flags);

// Creates the device on the selected adapter and mode. 1 or 0.
int CreateDevice(VideoDevice& video, foundation::GeneralConfig& config,
                 foundation::DeviceSettings& device);

// Presents the back buffer. A lost device clears deviceReady; once it can
// be reset the subsystems are rebuilt and the flag is set again. A rebuild
// that fails ends the program through FatalExit(kExitDisplayRebuild).
void PresentFrame(VideoDevice& video);

// Resets the device with its parameters and fetches the new back buffer
// (told through backBufferChanged); marks the state caches unknown. 1, or
// 0 when the reset failed.
int ResetDevice(VideoDevice& video);

// Releases the back buffer and the device and frees the RenderDevice.
void CloseDevice(VideoDevice& video);
// CloseDevice, then (final) the adapter lists, the display stand-in and
// the main window.
void CloseVideo(VideoDevice& video, bool final);

// The screen's span factor (16.16) for a size: 3.0 when 0.75 x width /
// height > 2.5, 2.0 when > 1.5, else 1.0.
int32_t SpanFactor(int32_t width, int32_t height);

// a x b / c and a x 65536 / b with 64-bit products; 0 for a zero divisor,
// wrapped to 32 bits.
int32_t MulDiv64(int32_t a, int32_t b, int32_t c);
int32_t FixedDiv(int32_t a, int32_t b);

// A display event: codes 2 and 3 (the desktop or the device changed under
// the window) make the 3D engine forget its cameras' viewports.
void OnDisplayEvent(VideoDevice& video, int32_t code);

// (0, 0, client width, client height) when windowed and flag 0x40000000 is
// clear; 1, else 0.
int GetClientSize(const VideoDevice& video, platform::Rect* rect);

}  // namespace devices
