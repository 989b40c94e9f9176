#pragma once
// The screen and the drawing front end on the display device: the
// ScreenDisplay that opens the device's window and screen bitmaps and
// presents them, the BlitDeviceOps that hand copies, stretches and fills
// between device bitmaps to the device, and the bitmap device operations
// with the display list's node release filled in.
//
// Main thread only.

#include "devices/display.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "gfx2d/blit.h"
#include "gfx2d/display_list.h"
#include "gfx2d/screen_system.h"

namespace gfx2d {

// What the device screen works with; the caller keeps it alive while the
// screen is open.
struct DeviceScreen {
  devices::VideoDevice* video = nullptr;
  foundation::GeneralConfig* config = nullptr;
  foundation::DeviceSettings* settings = nullptr;
  // DeviceEbmOps() with freeDisplayNode set; installed into the bitmap
  // context when the screen opens.
  EbmDeviceOps ops{};
};

// The ScreenDisplay over OpenDisplay, CloseDisplay and PresentFrame.
ScreenDisplay DeviceScreenDisplay(DeviceScreen& device);

// Copies, stretches and fills on device surfaces, colours in the surface
// format.
const BlitDeviceOps* DeviceBlitOps();

// The display list's clear on device bitmaps (ClearNodeRect; a back
// buffer destination clears the whole target); memory destinations are
// zero-filled.
void DeviceClearRect(DisplayList& list, Ebm* source, Ebm* destination, int sourceX, int sourceY,
                     int x, int y, int width, int height);

}  // namespace gfx2d
