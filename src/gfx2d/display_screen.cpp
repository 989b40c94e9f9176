/*
 * Opens and closes the screen on a display device and captures what it shows. OpenDisplay opens
 * the window, then the device, wraps the device's back buffer in two bitmaps, reads the pixel
 * format from the first and finishes them with palette, name and tables. Both bitmaps borrow the
 * same back buffer, so a callback left with the video device runs RebindScreenBitmaps when that
 * buffer is replaced. CloseDisplay must drop the bitmaps and the callback before the device goes.
 */
#include "gfx2d/display_screen.h"

#include <cstring>

#include "devices/display.h"
#include "foundation/memory.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/palette.h"

namespace gfx2d {

using namespace platform;
using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// With kEbmForeignDevice set, EbmPrepare allocates no device record and EbmFreeBuffers frees none,
// so the one made in WrapBackBuffer survives both. kEbmNoMask lets EbmPrepare finish without
// locking the back buffer to build a mask.
constexpr uint32_t kScreenBitmapFlags = kEbmForeignDevice | kEbmOwnsPalette | kEbmNoMask;

// A zeroed bitmap with its device record, bound to the back buffer.
Ebm* WrapBackBuffer(DisplaySurface* backBuffer) {
  auto* e = static_cast<Ebm*>(MemAlloc(sizeof(Ebm), kMemClear));
  if (!e) return nullptr;
  e->flags = kScreenBitmapFlags;
  if (!EbmAllocDeviceRecord(e) || !EbmBindSurface(e, backBuffer)) {
    EbmFreeDeviceRecord(e);
    MemFree(e);
    return nullptr;
  }
  return e;
}

// Takes the pointer by reference and nulls it, so closing twice, or closing after a failed open,
// finds nothing left to free.
void FreeScreenBitmap(EbmContext& ctx, Ebm*& e) {
  if (!e) return;
  EbmFreeBuffers(ctx, e);
  if (e->paletteSize != 0) MemFree(e->palette);
  MemFree(e->name);
  if (e->surface) e->surface->lockSurface = nullptr;  // the back buffer is the display's
  EbmFreeDeviceRecord(e);
  MemFree(e);
  e = nullptr;
}

// Palette block, colour-table flag, name, tables and preparation of one
// screen bitmap. False when an allocation fails.
bool FinishScreenBitmap(EbmContext& ctx, foundation::GeneralConfig& config, Ebm* e,
                        const char* name, bool isVideo, bool doubleBuffered) {
  e->palette = static_cast<EbmPalette*>(MemAlloc(kDeepPaletteBytes, kMemClear));
  if (!e->palette) return false;
  // Set only once the palette exists: a size other than 0 is what makes FreeScreenBitmap free it.
  e->paletteSize = kDeepPaletteBytes;
  if (e->depth == 16) {
    e->flags |= kEbmColourTable16;
    e->palette->header = kPaletteRoom256 | kPalette16Bit;
    // Only the video bitmap sets the configuration's defaults, so finishing the second bitmap does
    // not repeat it.
    if (isVideo) {
      config.baseBitmapFlags = kEbmColourTable16;
      foundation::SetDefaultBitmapFlags(config, doubleBuffered);
    }
  } else if (e->depth == 24 || e->depth == 32) {
    e->flags |= kEbmColourTable24;
    e->palette->header = kPaletteRoom256 | kPalette24Bit;
    if (isVideo) {
      config.baseBitmapFlags = kEbmColourTable24;
      foundation::SetDefaultBitmapFlags(config, doubleBuffered);
    }
  } else {
    e->paletteCount = 256;
  }
  EbmSetName(e, name);
  // The table flags must be in place before EbmPrepare, which builds only what the flags ask for.
  e->flags |= kEbmTables;
  return EbmPrepare(ctx, e) == 1;
}

}  // namespace

int GetAdapterList(EbmContext& ctx, devices::VideoDevice& video, int16_t* count,
                   int32_t** table) {
  Screen* screen = ctx.screen;
  if (!screen) return 0;
  if (screen->adapterCount == 0 && devices::InitDirect3D(video)) {
    screen->adapterCount = static_cast<int16_t>(video.adapterCount);
  }
  *count = screen->adapterCount;
  *table = screen->adapterTable;
  return 1;
}

void RebindScreenBitmaps(Screen& screen, DisplaySurface* backBuffer) {
  // The callback is installed before the second bitmap is made, so a null entry is skipped here.
  for (Ebm* e : {screen.videoEbm, screen.backBufferEbm}) {
    if (e && e->surface) e->surface->lockSurface = backBuffer;
  }
}

Screen* OpenDisplay(EbmContext& ctx, devices::VideoDevice& video,
                    foundation::GeneralConfig& config, foundation::DeviceSettings& settings,
                    Screen& screen, int32_t width, int32_t height, int32_t depth, uint32_t flags) {
  ctx.video = &video;
  if (!ctx.device) ctx.device = DeviceEbmOps();
  ctx.screen = &screen;
  screen.flags = flags;
  if (!devices::OpenMainWindow(video, config, width, height, flags)) return nullptr;
  if (!devices::OpenDisplayDevice(video, config, settings, depth, flags)) return nullptr;
  // The flag word is read back from the video device; the double-buffer test below uses this
  // value, the plain-window test the caller's.
  screen.flags = video.screenFlags;
  screen.adapterCount = static_cast<int16_t>(video.adapterCount);
  if (flags & devices::kScreenPlainWindow) return &screen;

  DisplayDevice* dev = video.renderDevice->device;
  screen.videoEbm = WrapBackBuffer(video.backBuffer);
  if (!screen.videoEbm) return nullptr;
  // The callback keeps a reference, so the screen record must outlive it; CloseDisplay removes it.
  video.backBufferChanged = [&screen](DisplaySurface* s) { RebindScreenBitmaps(screen, s); };

  screen.aspect = 0xC000;  // 0.75
  screen.spanFactor = devices::SpanFactor(width, height);
  screen.reserved[0] = screen.reserved[1] = 0;

  dev->present(nullptr, nullptr);
  dev->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);

  screen.backBufferEbm = WrapBackBuffer(video.backBuffer);
  if (!screen.backBufferEbm) return nullptr;

  ScreenFormat f;
  // One read serves both bitmaps, since they wrap the same back buffer.
  if (!ReadScreenFormat(screen.videoEbm, &f)) return nullptr;
  screen.redShift = f.red.shift;
  screen.redBits = f.red.bits;
  screen.greenShift = f.green.shift;
  screen.greenBits = f.green.bits;
  screen.blueShift = f.blue.shift;
  screen.blueBits = f.blue.bits;
  screen.alphaShift = f.alpha.shift;
  screen.alphaBits = f.alpha.bits;

  const bool doubleBuffered = (screen.flags & kScreenDoubleBuffered) != 0;
  if (!FinishScreenBitmap(ctx, config, screen.videoEbm, "VideoEBM", true, doubleBuffered)) {
    return nullptr;
  }
  // Without double buffering the second bitmap is bound to its surface but has no palette, name or
  // tables.
  if (doubleBuffered && !FinishScreenBitmap(ctx, config, screen.backBufferEbm, "BackBufferEBM",
                                            false, doubleBuffered)) {
    return nullptr;
  }
  return &screen;
}

void CloseDisplay(EbmContext& ctx, devices::VideoDevice& video, Screen& screen, bool final) {
  FreeScreenBitmap(ctx, screen.videoEbm);
  FreeScreenBitmap(ctx, screen.backBufferEbm);
  // Cleared before CloseVideo, so that closing the device cannot call back into the screen.
  video.backBufferChanged = nullptr;
  devices::CloseVideo(video, final);
}

Ebm* CaptureFrontBuffer(EbmContext& ctx, devices::VideoDevice& video) {
  if (!video.renderDevice || !video.d3d || !ctx.screen || !ctx.screen->videoEbm) return nullptr;
  DisplayDevice* dev = video.renderDevice->device;
  CreationParameters cp;
  DisplayMode mode;
  if (!Succeeded(dev->getCreationParameters(&cp)) ||
      !Succeeded(video.d3d->getAdapterDisplayMode(cp.adapterOrdinal, &mode))) {
    return nullptr;
  }
  // Both sizes must fit the 16-bit fields that EbmSetGeometry fills; checking first also keeps the
  // casts to int in range.
  if (mode.width == 0 || mode.width > 32767 || mode.height == 0 || mode.height > 32767) return nullptr;
  // kEbm32Bit overrides the depth argument in EbmSetGeometry, so a 16-bit screen still gives a
  // 32-bit capture.
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask | kEbm32Bit | kEbmAlphaFormat,
                  static_cast<int>(mode.width), static_cast<int>(mode.height),
                  ctx.screen->videoEbm->depth);
  if (!e) return nullptr;
  dev->getFrontBuffer(e->surface->lockSurface);
  return e;
}

}  // namespace gfx2d
