#pragma once
// The screen's side of the display: opening the window and the device and
// wrapping the device's back buffer in the two screen bitmaps "VideoEBM"
// and "BackBufferEBM", closing them again, and capturing the front buffer.
// The screen record itself, its flip and display list belong to the
// screen code, which calls these.
//
// Main thread only. Failures are reported by the result; nothing is
// printed.

#include <cstdint>

#include "devices/adapters.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "gfx2d/ebm.h"
#include "gfx2d/screen.h"

namespace gfx2d {

// Opens the display for `screen` (flags become its flag word; windowed
// with 0x8000000, a plain window without device with 0x2000). Sets
// ctx.video and ctx.screen, and ctx.device to DeviceEbmOps() unless a
// table is installed already. Returns the screen, or null; what
// was made is left for CloseDisplay.
Screen* OpenDisplay(EbmContext& ctx, devices::VideoDevice& video,
                    foundation::GeneralConfig& config, foundation::DeviceSettings& settings,
                    Screen& screen, int32_t width, int32_t height, int32_t depth, uint32_t flags);

// Frees the screen bitmaps and the device; `final` also the adapter lists,
// the display stand-in and the window.
void CloseDisplay(EbmContext& ctx, devices::VideoDevice& video, Screen& screen, bool final);

// A new device-backed 32-bit bitmap holding the last presented picture
// (the display mode's size); null when it could not be made.
Ebm* CaptureFrontBuffer(EbmContext& ctx, devices::VideoDevice& video);

// The screen's adapter count (enumerating first when it is 0) and its
// 64-entry adapter table, which nothing fills; 1, or 0 without a screen.
int GetAdapterList(EbmContext& ctx, devices::VideoDevice& video, int16_t* count,
                   int32_t** table);

// Points both screen bitmaps at a new back buffer (after a reset).
void RebindScreenBitmaps(Screen& screen, platform::DisplaySurface* backBuffer);

}  // namespace gfx2d
