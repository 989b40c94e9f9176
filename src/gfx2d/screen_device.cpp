/*
 * Connects the screen code and the drawing front end to the display device through two tables of
 * functions. The ScreenDisplay callbacks get the DeviceScreen back through their user pointer, and
 * opening installs its operations in the bitmap context before OpenDisplay runs. Copies, stretches
 * and fills go through the blit table, while clears choose between a device path and a memory
 * path.
 */
#include "gfx2d/screen_device.h"

#include "gfx2d/display_screen.h"
#include "gfx2d/ebm_device.h"

namespace gfx2d {

namespace {

int DeviceOpen(void* user, EbmContext& ctx, Screen& screen, int width, int height, int depth,
               uint32_t flags) {
  DeviceScreen& d = *static_cast<DeviceScreen*>(user);
  if (d.video == nullptr || d.config == nullptr || d.settings == nullptr) return 0;
  d.ops = *DeviceEbmOps();
  d.ops.freeDisplayNode = FreeEbmDisplayNode;
  // The context keeps a pointer into the DeviceScreen, not a copy, so that record has to outlive
  // the context's use of it.
  ctx.device = &d.ops;
  return OpenDisplay(ctx, *d.video, *d.config, *d.settings, screen, width, height, depth, flags) !=
                 nullptr
             ? 1
             : 0;
}

void DeviceClose(void* user, EbmContext& ctx, Screen& screen, bool final) {
  DeviceScreen& d = *static_cast<DeviceScreen*>(user);
  if (d.video != nullptr) CloseDisplay(ctx, *d.video, screen, final);
}

void DevicePresent(void* user, EbmContext&, Screen&) {
  DeviceScreen& d = *static_cast<DeviceScreen*>(user);
  if (d.video != nullptr) devices::PresentFrame(*d.video);
}

int CopyOnDevice(EbmContext& ctx, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x,
                 int y, int width, int height) {
  return EbmCopyRects(ctx, source, destination, sourceX, sourceY, x, y, width, height) ==
                 platform::kDisplayOk
             ? 1
             : 0;
}

// Here the destination comes before the source, the reverse of CopyOnDevice. Incoming edges are
// inclusive: columns 0 to 7 are passed on as 0 and 8.
int StretchOnDevice(EbmContext& ctx, Ebm* destination, Ebm* source, int sx0, int sy0, int sx1,
                    int sy1, int dx0, int dy0, int dx1, int dy1) {
  // The device takes right and bottom edges exclusive.
  return EbmStretchRect(ctx, destination, source, sx0, sy0, sx1 + 1, sy1 + 1, dx0, dy0, dx1 + 1,
                        dy1 + 1) == platform::kDisplayOk
             ? 1
             : 0;
}

int FillOnDevice(EbmContext& ctx, Ebm* ebm, int x, int y, int width, int height, uint32_t colour) {
  EbmFillRect(ctx, ebm, x, y, width, height, colour);
  return 1;
}

const BlitDeviceOps kDeviceBlitOps = {CopyOnDevice, StretchOnDevice, FillOnDevice,
                                      RgbToDeviceColor};

}  // namespace

ScreenDisplay DeviceScreenDisplay(DeviceScreen& device) {
  // Filled by position: the null is clearViewports, which may be absent, and the address is the
  // user pointer the callbacks cast back.
  return {DeviceOpen, DeviceClose, DevicePresent, nullptr, &device};
}

const BlitDeviceOps* DeviceBlitOps() { return &kDeviceBlitOps; }

void DeviceClearRect(DisplayList& list, Ebm* source, Ebm* destination, int sourceX, int sourceY,
                     int x, int y, int width, int height) {
  // A null destination skips the surface test and goes to FillRect like a memory bitmap.
  if (destination != nullptr && EbmHasSurface(*list.ebm, destination) != 0) {
    ClearNodeRect(*list.ebm, source, destination, sourceX, sourceY, x, y, width, height);
    return;
  }
  FillRect(*list.blitter, destination, x, y, width, height, 0);
}

}  // namespace gfx2d
