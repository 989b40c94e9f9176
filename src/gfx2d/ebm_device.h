#pragma once
// Device-backed bitmaps: an EBM with kEbmDevice keeps its pixels in a
// display surface or texture. Its `pixels` is null except between a lock
// and an unlock (EbmLock/EbmUnlock, which reach the surface through
// DeviceEbmOps()); locking does not change `pitch`, which binding sets
// from the surface.
//
// The device record (EbmSurface) is a counted allocation owned by the
// bitmap, except for the screen bitmaps (kEbmForeignDevice), whose
// surface is the device's back buffer and whose record the display frees.
// The device operations need ctx.video with a device.
//
// A bitmap never moves: a picture held in a single block keeps its record
// and only its pixels go to the surface, so `replaced` is always null.
//
// Main thread only.

#include <cstdint>

#include "gfx2d/ebm.h"
#include "platform/display_device.h"

namespace gfx2d {

// deviceFlags bit: the texture is not this bitmap's own.
inline constexpr uint32_t kEbmSurfaceForeignTexture = 0x10;

struct EbmSurface {
  uint32_t reserved0 = 0;
  platform::DisplaySurface* lockSurface = nullptr;  // level 0, the image surface or the back buffer
  platform::DisplaySurface* altSurface = nullptr;   // kept by the 3D texture code
  uint32_t deviceFlags = 0;
  uint8_t* altPalette = nullptr;  // 1024 bytes each, owned
  uint8_t* palette2 = nullptr;
  uint8_t* texturePalette = nullptr;  // points at palette2
  uint32_t reserved1 = 0;
  uint8_t* surfacePalette = nullptr;  // palette2 of a P8 surface
  uint8_t* devicePalette = nullptr;   // 256 PaletteEntry values of a P8 surface
  platform::DisplayTexture* texture = nullptr;
  platform::DisplayTexture* altTexture = nullptr;
};

// The device operations for EbmContext::device. freeDisplayNode is null:
// the display list copies this table, fills it in and installs the copy.
const EbmDeviceOps* DeviceEbmOps();

// Makes the bitmap's device record when missing; 1, or 0 when out of memory.
int EbmAllocDeviceRecord(Ebm* ebm);
// Frees the record (and any palette buffer still in it) and clears the field.
void EbmFreeDeviceRecord(Ebm* ebm);

// Makes the bitmap describe an existing surface: geometry, depth flags and
// pitch from the surface; pixels null. The surface reference stays the
// caller's until EbmReleaseSurface. 1, or 0 for a surface whose format is
// unknown or whose size does not fit the record.
int EbmBindSurface(Ebm* ebm, platform::DisplaySurface* surface);

// Locks the whole surface. A busy surface (kErrInvalidCall under
// kLockNoSysLock) is tried again, at most kLockRetries times. Null with
// *pitch 0 on failure.
inline constexpr int kLockRetries = 64;
uint8_t* SurfaceLockRetry(platform::DisplaySurface* surface, uint32_t flags, int32_t* pitch);

// Writes each level of a mipmapped texture bitmap as the 2x2 average of
// the level above.
void EbmFillMipLevels(EbmContext& ctx, Ebm* ebm);

// Palette transfer between a bitmap and its device palette.
void UploadEbmPalette(Ebm* ebm);
void DownloadEbmPalette(Ebm* ebm);
// Sends the bitmap's palette (a grey ramp without one) to device palette 0.
void SetDevicePalette(EbmContext& ctx, Ebm* ebm);

// The pixel layout of the bitmap's surface; 0 for 8 bits or fewer.
struct ScreenFormat {
  platform::ChannelDesc red, green, blue, alpha;
};
int ReadScreenFormat(const Ebm* ebm, ScreenFormat* out);

// 0xRRGGBB in the bitmap's device format; unchanged without a surface.
uint32_t RgbToDeviceColor(const Ebm* ebm, uint32_t colour);

// Device-side copies between device bitmaps; kErrInvalidCall when either
// has no surface or a rectangle leaves a surface.
platform::DisplayResult EbmCopyRects(EbmContext& ctx, Ebm* source, Ebm* destination, int32_t sx,
                                     int32_t sy, int32_t dx, int32_t dy, int32_t width,
                                     int32_t height);
platform::DisplayResult EbmStretchRect(EbmContext& ctx, Ebm* destination, Ebm* source,
                                       int32_t sl, int32_t st, int32_t sr, int32_t sb, int32_t dl,
                                       int32_t dt, int32_t dr, int32_t db);
// Clears a node's rectangle: the whole target when the destination is the
// back buffer, else the rectangle's pixels to zero.
void ClearNodeRect(EbmContext& ctx, Ebm* source, Ebm* destination, int32_t sx, int32_t sy,
                   int32_t dx, int32_t dy, int32_t width, int32_t height);
// Fills a rectangle (clipped to the bitmap) with 0xRRGGBB (an index for 8
// bits).
void EbmFillRect(EbmContext& ctx, Ebm* ebm, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t colour);
// Copies a texture bitmap into another of the same size; 1 or 0.
int EbmUpdateTexture(EbmContext& ctx, Ebm* source, Ebm* destination);

}  // namespace gfx2d
