/*
 * Keeps bitmap pixels in device surfaces and textures, and does the device side of creation,
 * locking, palettes, mip levels, copies and fills. The kOps table, handed out by DeviceEbmOps,
 * serves callers that know just the seam; the remaining functions are called directly. The shared
 * state is the EbmSurface record hanging on the bitmap: lockSurface is what locks and blits use,
 * texture is set for textured bitmaps, and palette buffers are made for P8 surfaces. Creation
 * makes the device object and the record, lets EbmBindSurface rewrite the bitmap's geometry from
 * the surface, then moves old memory pixels across. Teardown must release the surface before
 * freeing the record, since freeing the record releases no device object.
 */
#include "gfx2d/ebm_device.h"

#include <algorithm>
#include <cstring>

#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/memory.h"
#include "gfx2d/palette.h"

namespace gfx2d {

using namespace platform;
using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// One palette is 256 entries of 4 bytes (red, green, blue, flags), which makes 1024.
// SetDevicePalette copies a whole buffer into a PaletteEntry[256], so the two sizes must stay
// equal.
constexpr size_t kPaletteBufferBytes = 1024;

devices::RenderDevice* Render(const EbmContext& ctx) {
  return ctx.video ? ctx.video->renderDevice : nullptr;
}

DisplayDevice* Device(const EbmContext& ctx) {
  devices::RenderDevice* r = Render(ctx);
  return r ? r->device : nullptr;
}

EbmSurface* Record(const Ebm* e) { return e ? e->surface : nullptr; }

// The pointer is borrowed: no reference is added, so callers here must not release it. Null covers
// a null bitmap, a memory bitmap and a record without a surface alike.
DisplaySurface* LockSurfaceOf(const Ebm* e) {
  const EbmSurface* r = Record(e);
  return r ? r->lockSurface : nullptr;
}

bool IsLight(const Ebm& e) { return (e.flags & kEbmLight) != 0; }

// Frees each distinct palette buffer of the record once (some fields alias
// palette2) and clears them all.
void FreePaletteBuffers(EbmSurface& r) {
  // texturePalette is left out of the list because UploadEbmPalette sets it to palette2, which is
  // already here. After a P8 texture is created, altPalette, palette2 and surfacePalette are one
  // buffer: it is freed at i = 0, skipped at 1 and 2, and devicePalette is freed at 3.
  uint8_t* buffers[] = {r.altPalette, r.palette2, r.surfacePalette, r.devicePalette};
  for (size_t i = 0; i < 4; ++i) {
    if (buffers[i] == nullptr) continue;
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || buffers[j] == buffers[i];
    if (!seen) MemFree(buffers[i]);
  }
  r.altPalette = r.palette2 = r.texturePalette = r.surfacePalette = r.devicePalette = nullptr;
}

// The layout of a memory bitmap's chunky pixels: 16-bit pixels in the
// screen's layout (R5G6B5 before a screen exists), 24- and 32-bit ones
// blue byte first. False for 8 bits (palette indexes).
bool MemoryPixelFormat(const EbmContext& ctx, int bytes, PixelFormatDesc* desc) {
  if (bytes == 3) return DescribePixelFormat(kFmtR8G8B8, desc) == 1;
  if (bytes == 4) return DescribePixelFormat(kFmtX8R8G8B8, desc) == 1;
  if (bytes != 2) return false;
  // Set first as the fallback; the screen's own channels replace it below once their widths are
  // known.
  DescribePixelFormat(kFmtR5G6B5, desc);
  const Screen* s = ctx.screen;
  if (!s || s->redBits <= 0 || s->greenBits <= 0 || s->blueBits <= 0) return true;
  // Builds the mask from position and width: shift 11 with 5 bits gives ((1 << 5) - 1) << 11 =
  // 0xF800.
  auto channel = [](int shift, int bits) {
    ChannelDesc c;
    c.shift = static_cast<int16_t>(shift);
    c.bits = static_cast<int16_t>(bits);
    c.mask = ((1u << bits) - 1) << shift;
    return c;
  };
  desc->red = channel(s->redShift, s->redBits);
  desc->green = channel(s->greenShift, s->greenBits);
  desc->blue = channel(s->blueShift, s->blueBits);
  // The screen layout carries no alpha here, so the channel is emptied; CopyMemoryPixels sets
  // alpha to opaque itself.
  desc->alpha = ChannelDesc{};
  return true;
}

// Copies the pixels of a memory bitmap (its old geometry) into a locked
// surface of the bitmap's new geometry: rows as they are at the same
// depth, else pixel by pixel through 0xAARRGGBB. False when the source
// holds palette indexes at another depth.
bool CopyMemoryPixels(const EbmContext& ctx, const uint8_t* from, int32_t fromPitch, int fromBytes,
                      uint8_t* to, int32_t toPitch, DisplayFormat toFormat, int32_t width,
                      int32_t height) {
  PixelFormatDesc desc, source;
  const int toBytes = FormatBytesPerPixel(toFormat);
  if (toBytes == 0 || !DescribePixelFormat(toFormat, &desc)) return false;
  // Equal pixel sizes need no format knowledge, which is why 8-bit indexes can be copied to an
  // 8-bit surface but to no other depth. Each row copies width * toBytes bytes rather than a
  // pitch, because the two pitches may differ and the padding is not picture data.
  if (fromBytes == toBytes) {
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(to + static_cast<ptrdiff_t>(y) * toPitch,
                  from + static_cast<ptrdiff_t>(y) * fromPitch, static_cast<size_t>(width) * toBytes);
    }
    return true;
  }
  if (!MemoryPixelFormat(ctx, fromBytes, &source)) return false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = from + static_cast<ptrdiff_t>(y) * fromPitch;
    uint8_t* d = to + static_cast<ptrdiff_t>(y) * toPitch;
    for (int32_t x = 0; x < width; ++x) {
      // Alpha is forced to 0xFF so that a memory bitmap, whose layouts here have no alpha, becomes
      // opaque in a target format that does.
      const uint32_t argb = PixelToArgb(source, LoadPixel(s + x * fromBytes, fromBytes)) | 0xFF000000u;
      StorePixel(d + x * toBytes, toBytes, ArgbToPixel(desc, argb));
    }
  }
  return true;
}

// Turns a bitmap into a device bitmap, with or without existing memory pixels. The record stays at
// its address, so *replaced is always null. Failures after the device object exists go through
// undo, which drops the new references and frees the record if this call made it.
int CreateSurfaceOp(EbmContext& ctx, Ebm* e, Ebm** replaced) {
  if (replaced) *replaced = nullptr;
  devices::RenderDevice* render = Render(ctx);
  DisplayDevice* dev = Device(ctx);
  if (!render || !dev) return 0;

  // This choice applies to textures; plain surfaces pick their format further down. The order
  // matters: compression wins, then the spare format if the device has one, then the alpha format.
  // A bitmap asking for an unavailable spare format still gets alpha when that flag is set too.
  DisplayFormat format = render->opaqueTexture.format;
  if ((e->flags & (kEbmTexture | kEbmCompressed)) == (kEbmTexture | kEbmCompressed)) {
    format = kFmtDXT1;
  } else if ((e->flags & kEbmSpareFormat) && render->spare.format != kFmtUnknown) {
    format = render->spare.format;
  } else if (e->flags & kEbmAlphaTextureFormat) {
    format = render->alphaTexture.format;
  }

  DisplayTexture* texture = nullptr;
  DisplaySurface* surface = nullptr;
  if (e->flags & kEbmTexture) {
    // By Direct3D convention 0 levels requests the full chain down to 1x1, while 1 makes just the
    // top level.
    const uint32_t levels = (e->flags & kEbmMipmapped) ? 0 : 1;
    if (!Succeeded(dev->createTexture(static_cast<uint32_t>(e->width),
                                      static_cast<uint32_t>(e->height), levels, 0, format,
                                      kPoolManaged, &texture))) {
      return 0;
    }
    // The level surface carries its own reference beside the texture's, so both have to be
    // released, here in undo and later in ReleaseSurfaceOp.
    if (!Succeeded(texture->getSurfaceLevel(0, &surface))) {
      texture->release();
      return 0;
    }
  } else {
    const DisplayFormat f =
        (e->flags & kEbmAlphaFormat) ? kFmtA8R8G8B8 : render->backBuffer.format;
    if (!Succeeded(dev->createImageSurface(static_cast<uint32_t>(e->width),
                                           static_cast<uint32_t>(e->height), f, &surface))) {
      return 0;
    }
  }
  // Remembered before EbmAllocDeviceRecord runs, so that undo does not free a record the bitmap
  // already had.
  const bool hadRecord = e->surface != nullptr;
  // Releases through the local pointers and clears the record's copies, so a later
  // ReleaseSurfaceOp does not release the same objects again.
  auto undo = [&] {
    if (surface) surface->release();
    if (texture) texture->release();
    if (EbmSurface* r = Record(e)) {
      r->lockSurface = nullptr;
      r->texture = nullptr;
    }
    if (!hadRecord) EbmFreeDeviceRecord(e);
    return 0;
  };
  if (!EbmAllocDeviceRecord(e)) return undo();

  // The old pixels, if any, as a memory bitmap sees them.
  uint8_t* const oldPixels = e->pixels;
  // These must be read now: EbmBindSurface overwrites the pitch, the pixel size and the flags and
  // sets pixels to null, yet the copy below needs the old layout to read the old memory.
  const int32_t oldPitch = e->pitch;
  const int oldBytes = e->bytesPerPixel;
  const bool oldChunky = (e->flags & kEbmChunky) != 0;
  const bool inBlock = (e->flags & kEbmSingleBlock) != 0;
  const int16_t paletteCount = e->paletteCount;

  e->surface->lockSurface = surface;
  if (!EbmBindSurface(e, surface)) {
    // Binding may already have cleared pixels; without putting the pointer back the bitmap would
    // lose its memory and nobody could free it.
    e->pixels = oldPixels;
    return undo();
  }
  e->paletteCount = paletteCount;

  if (oldPixels != nullptr) {
    bool copied = false;
    int32_t pitch = 0;
    // Planar pixels have no conversion here, so copied stays false and creation fails for a planar
    // bitmap that already has pixels. One without pixels passes.
    if (oldChunky) {
      if (uint8_t* bits = SurfaceLockRetry(surface, 0, &pitch)) {
        SurfaceDesc d;
        surface->getDesc(&d);
        copied = CopyMemoryPixels(ctx, oldPixels, oldPitch, oldBytes, bits, pitch, d.format, e->width,
                                  e->height);
        surface->unlockRect();
      }
    }
    if (!copied) {
      e->pixels = oldPixels;
      return undo();
    }
    // A mask may be the pixel plane itself. It has to be dropped before that memory is freed, or
    // it would dangle.
    if (e->mask == oldPixels) e->mask = nullptr;
    // Pixels inside a picture's single block stay with the block; the
    // record does not move.
    if (!inBlock) MemFree(oldPixels);
    if (e->flags & kEbmMipmapped) EbmFillMipLevels(ctx, e);
  }

  SurfaceDesc d;
  surface->getDesc(&d);
  // Just P8 surfaces of full bitmaps need palette buffers, since a light record has no palette to
  // fill them from.
  if (!IsLight(*e) && d.format == kFmtP8) {
    EbmSurface& r = *e->surface;
    r.devicePalette = static_cast<uint8_t*>(MemAlloc(kPaletteBufferBytes, kMemClear));
    r.palette2 = static_cast<uint8_t*>(MemAlloc(kPaletteBufferBytes, kMemClear));
    if (!r.devicePalette || !r.palette2) {
      FreePaletteBuffers(r);
      return undo();
    }
    // Both buffers must exist first: the upload fills devicePalette from the bitmap's palette and
    // mirrors it to palette2, and returns at once if either is null. The aliases set next share
    // palette2 and own nothing.
    UploadEbmPalette(e);
    r.surfacePalette = r.palette2;
    if (texture) r.altPalette = r.palette2;
  }
  if (texture) {
    e->surface->texture = texture;
    e->surface->altTexture = nullptr;
    e->surface->altSurface = nullptr;
  }
  return 1;
}

// Drops the device references and palette buffers but leaves the record in place for
// EbmFreeDeviceRecord. Returns 0 when there is no record. Fields are cleared as they are released,
// so a second call finds nothing left to release.
int ReleaseSurfaceOp(EbmContext&, Ebm* e) {
  EbmSurface* r = Record(e);
  if (!r) return 0;
  // With a texture, lockSurface is a level of it with its own reference. That goes first, and
  // clearing it here keeps the plain-surface branch below from releasing it again. A foreign
  // texture gives up the level reference but keeps its own.
  if (r->texture) {
    if (r->lockSurface) r->lockSurface->release();
    if ((r->deviceFlags & kEbmSurfaceForeignTexture) == 0) r->texture->release();
    r->lockSurface = nullptr;
    r->texture = nullptr;
  }
  if (r->altTexture) {
    r->altTexture->release();
    r->altTexture = nullptr;
  }
  if (r->altSurface) {
    r->altSurface->release();
    r->altSurface = nullptr;
  }
  if (r->lockSurface) {
    // The screen bitmaps wrap the back buffer, whose reference the display
    // holds.
    if ((e->flags & kEbmForeignDevice) == 0) r->lockSurface->release();
    r->lockSurface = nullptr;
  }
  FreePaletteBuffers(*r);
  // The pointer could only have led into the released surface, so it must not outlive it.
  e->pixels = nullptr;
  return 1;
}

int AllocDeviceRecordOp(EbmContext&, Ebm* e) { return EbmAllocDeviceRecord(e); }
void FreeDeviceRecordOp(EbmContext&, Ebm* e) { EbmFreeDeviceRecord(e); }
int HasSurfaceOp(const Ebm* e) { return LockSurfaceOf(e) != nullptr ? 1 : 0; }

// With flags 0 SurfaceLockRetry makes a single attempt. The pitch it reports is dropped; the
// bitmap keeps the pitch that EbmBindSurface stored.
int LockSurfaceOp(EbmContext&, Ebm* e) {
  int32_t pitch = 0;
  e->pixels = SurfaceLockRetry(LockSurfaceOf(e), 0, &pitch);
  return e->pixels != nullptr ? 1 : 0;
}

void UnlockSurfaceOp(EbmContext&, Ebm* e) {
  if (DisplaySurface* s = LockSurfaceOf(e)) s->unlockRect();
}

void UploadPaletteOp(EbmContext&, Ebm* e) { UploadEbmPalette(e); }
void SetDevicePaletteOp(EbmContext& ctx, Ebm* e) { SetDevicePalette(ctx, e); }

// The entries are positional, so their order must follow the fields of EbmDeviceOps. The null
// freeDisplayNode makes callers skip that step.
constexpr EbmDeviceOps kOps = {
    CreateSurfaceOp, ReleaseSurfaceOp, AllocDeviceRecordOp, FreeDeviceRecordOp,
    HasSurfaceOp,    LockSurfaceOp,    UnlockSurfaceOp,     UploadPaletteOp,
    SetDevicePaletteOp,
    nullptr,  // the display list frees its own nodes
    sizeof(EbmSurface),
};

}  // namespace

// The table is a constant with static lifetime: the pointer stays valid and is not to be freed.
const EbmDeviceOps* DeviceEbmOps() { return &kOps; }

// Can be called repeatedly: an existing record counts as success and is kept. The record is built
// by placement new in a counted block, so it must be destroyed by EbmFreeDeviceRecord and not by
// delete.
int EbmAllocDeviceRecord(Ebm* e) {
  if (!e) return 0;
  if (e->surface) return 1;
  void* block = MemAlloc(sizeof(EbmSurface), kMemClear);
  if (!block) return 0;
  e->surface = new (block) EbmSurface;
  return 1;
}

// Frees the palette buffers, then ends the record's life by hand to match the placement new.
// Surfaces and textures are not released here, so ReleaseSurfaceOp has to run first or their
// references are lost.
void EbmFreeDeviceRecord(Ebm* e) {
  if (!e || !e->surface) return;
  FreePaletteBuffers(*e->surface);
  e->surface->~EbmSurface();
  MemFree(e->surface);
  e->surface = nullptr;
}

// Locks the whole surface and returns its bits, or null with *pitch at 0. On success the surface
// stays locked and the caller must call unlockRect. Up to kLockRetries + 1 attempts are made, one
// straight after the other.
uint8_t* SurfaceLockRetry(DisplaySurface* surface, uint32_t flags, int32_t* pitch) {
  *pitch = 0;
  if (!surface) return nullptr;
  for (int attempt = 0; attempt <= kLockRetries; ++attempt) {
    LockedRect lr;
    const DisplayResult r = surface->lockRect(&lr, nullptr, flags);
    if (r == kDisplayOk) {
      *pitch = lr.pitch;
      return lr.bits;
    }
    // A busy surface answers "invalid call" under NOSYSLOCK; anything else
    // (a lost device among them) is final.
    if (r != kErrInvalidCall || (flags & kLockNoSysLock) == 0) return nullptr;
  }
  return nullptr;
}

// Makes the bitmap describe the given surface: size, depth flags, pitch and plane sizes all come
// from the surface. The checks run before the first write, so a refused surface leaves the bitmap
// untouched; only a failed record allocation at the end comes after the changes. No reference is
// added, so the caller's reference is the one the record now holds.
int EbmBindSurface(Ebm* e, DisplaySurface* surface) {
  if (!e || !surface) return 0;
  SurfaceDesc d;
  if (!Succeeded(surface->getDesc(&d)) || d.height == 0) return 0;
  int32_t pitch = 0;
  // A system-memory surface is asked for its pitch by a brief read-only lock. For other pools it
  // is worked out from the byte size: 614400 bytes over 480 rows gives 1280.
  if (d.pool == kPoolSystemMem) {
    if (!SurfaceLockRetry(surface, kLockReadOnly | kLockNoSysLock | kLockNoDirtyUpdate, &pitch)) {
      return 0;
    }
    surface->unlockRect();
  } else {
    pitch = static_cast<int32_t>(d.size / d.height);
  }
  PixelFormatDesc f;
  if (!DescribePixelFormat(d.format, &f) || f.bitsPerPixel == 0) return 0;
  // The record's fields are 16 bits wide.
  if (d.width == 0 || d.width > 32767 || d.height > 32767 || pitch <= 0 || pitch > 32767) return 0;
  const int bits = static_cast<int>(f.bitsPerPixel);
  e->pixels = nullptr;
  e->width = static_cast<int16_t>(d.width);
  e->height = static_cast<int16_t>(d.height);
  e->flags |= kEbmOwnsPalette | kEbmDevice;
  if (f.kind & 0x20) e->flags |= kEbmSpareFormat;
  if (f.kind & kFormatCompressed) e->flags |= kEbmCompressed;
  // A format of fewer than 8 bits per pixel would divide to 0; the floor of 1 keeps later size
  // products from vanishing.
  e->bytesPerPixel = static_cast<int16_t>(std::max(1, bits / 8));
  e->pitch = static_cast<int16_t>(pitch);
  e->planeStep = pitch;
  // The old depth flags must go before the new one is set, or a bitmap that changed depth would
  // claim two depths at once.
  e->flags &= ~kEbmDepthFlags;
  if (bits == 16) e->flags |= kEbm16Bit | kEbmChunky;
  if (bits == 24) e->flags |= kEbm24Bit | kEbmChunky;
  if (bits == 32) e->flags |= kEbm32Bit | kEbmChunky;
  e->depth = static_cast<int16_t>(bits);
  // A device rounds rows to its own pitch, not to 16 pixels: a row holds
  // what the surface holds, and the plane (the size of the mask, whose rows
  // are W2 bytes apart) covers both the surface's bytes and the mask.
  const int64_t w2 = EbmRowWords(e->width);
  // The plane size times the depth has to cover the surface's bytes, hence the division rounded
  // up. For 100x50 at 16 bits with pitch 200, w2 is 14, the surface needs (10000 + 15) / 16 = 625
  // and the mask 14 * 50 = 700, so planeSize is 700. The padded row would be 14 * 8 * 2 = 224
  // bytes, which the pitch cuts to 200.
  const int64_t surfacePlane = (static_cast<int64_t>(d.height) * pitch + bits - 1) / bits;
  e->planeSize = static_cast<int32_t>(std::max<int64_t>(surfacePlane, w2 * d.height));
  const int64_t paddedRow = (e->flags & kEbmChunky) ? w2 * 8 * e->bytesPerPixel : w2;
  e->rowBytes = static_cast<int16_t>(std::min<int64_t>(paddedRow, pitch));
  if (!EbmAllocDeviceRecord(e)) return 0;
  e->surface->lockSurface = surface;
  return 1;
}

namespace {

// One level as the 2x2 truncated mean of the level above. Three-byte
// colours (24 and 32 bits) average their three colour bytes and leave the
// fourth alone; 16-bit pixels average each channel of their own layout. A
// side of one pixel takes its only row or column twice.
void HalveLevel(const LockedRect& from, const SurfaceDesc& above, const LockedRect& to,
                const SurfaceDesc& below, const PixelFormatDesc& f, int bpp) {
  // Each target pixel (x, y) reads columns 2x and 2x + 1 of rows 2y and 2y + 1. The clamps matter
  // once a side has shrunk to 1: a 1-pixel-high level gives y0 = y1 = 0, so its row counts twice.
  for (uint32_t y = 0; y < below.height; ++y) {
    const uint32_t y0 = std::min(2 * y, above.height - 1), y1 = std::min(2 * y + 1, above.height - 1);
    const uint8_t* rows[2] = {from.bits + static_cast<size_t>(y0) * from.pitch,
                              from.bits + static_cast<size_t>(y1) * from.pitch};
    uint8_t* out = to.bits + static_cast<size_t>(y) * to.pitch;
    for (uint32_t x = 0; x < below.width; ++x) {
      const uint32_t x0 = std::min(2 * x, above.width - 1), x1 = std::min(2 * x + 1, above.width - 1);
      const uint8_t* p[4] = {rows[0] + x0 * bpp, rows[0] + x1 * bpp, rows[1] + x0 * bpp,
                             rows[1] + x1 * bpp};
      uint8_t* o = out + static_cast<size_t>(x) * bpp;
      if (bpp >= 3) {
        // The bytes are summed as int, so four times 255 makes 1020 without wrapping and shifts
        // back to 255.
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((p[0][c] + p[1][c] + p[2][c] + p[3][c]) >> 2);
        continue;
      }
      uint32_t v[4];
      for (int k = 0; k < 4; ++k) v[k] = LoadPixel(p[k], bpp);
      uint32_t result = 0;
      for (const ChannelDesc* ch : {&f.red, &f.green, &f.blue}) {
        if (ch->mask == 0) continue;
        uint32_t sum = 0;
        // Each channel is moved down to bit 0 before adding, so a carry cannot spill into its
        // neighbour. Green values 10, 11, 11 and 12 sum to 44 and store 11.
        for (int k = 0; k < 4; ++k) sum += (v[k] & ch->mask) >> ch->shift;
        result |= ((sum / 4) << ch->shift) & ch->mask;
      }
      StorePixel(o, bpp, result);
    }
  }
}

}  // namespace

// Rebuilds levels 1 and up from level 0. Does nothing for a bitmap that is not mipmapped or whose
// record has no texture. A failed call ends the work early and leaves the remaining levels as they
// were.
void EbmFillMipLevels(EbmContext&, Ebm* e) {
  EbmSurface* r = Record(e);
  if (!e || !(e->flags & kEbmMipmapped) || !r || !r->texture) return;
  DisplayTexture* t = r->texture;
  PixelFormatDesc f;
  SurfaceDesc top;
  if (!Succeeded(t->getLevelDesc(0, &top)) || !DescribePixelFormat(top.format, &f)) return;
  // Block-compressed levels are made whole by the compressor; palette
  // indexes have no mean.
  const int bpp = FormatBytesPerPixel(top.format);
  if (bpp < 2 || (f.kind & kFormatCompressed) != 0) return;
  // Ascending order is required, because each level is computed from the one finished just before
  // it.
  for (uint32_t i = 1; i < t->getLevelCount(); ++i) {
    SurfaceDesc above, below;
    if (!Succeeded(t->getLevelDesc(i - 1, &above)) || !Succeeded(t->getLevelDesc(i, &below))) return;
    LockedRect from, to;
    if (!Succeeded(t->lockRect(i - 1, &from, nullptr, kLockReadOnly))) return;
    if (!Succeeded(t->lockRect(i, &to, nullptr, 0))) {
      // The level above is already locked at this point and would stay locked if this exit did not
      // undo it.
      t->unlockRect(i - 1);
      return;
    }
    HalveLevel(from, above, to, below, f, bpp);
    t->unlockRect(i);
    t->unlockRect(i - 1);
  }
}

// Sends the bitmap's palette to both device buffers. Palette channels are 32 bits wide and the
// device takes the top byte, so 0x80FFFFFF becomes 0x80. Nothing happens unless both buffers
// exist, so P8 creation has to allocate them first.
void UploadEbmPalette(Ebm* e) {
  EbmSurface* r = Record(e);
  if (!e || IsLight(*e) || !e->palette || !r || !r->palette2 || !r->devicePalette) return;
  auto* entries = reinterpret_cast<PaletteEntry*>(r->devicePalette);
  const int count = std::clamp<int>(e->paletteCount, 0, 256);
  const EbmPaletteEntry* p = e->palette->entries();
  for (int i = 0; i < count; ++i) {
    entries[i] = PaletteEntry{static_cast<uint8_t>(p[i].red >> 24),
                              static_cast<uint8_t>(p[i].green >> 24),
                              static_cast<uint8_t>(p[i].blue >> 24), 0};
  }
  // Entries past the bitmap's count keep their earlier colours; only the flags byte is reset.
  for (int i = count; i < 256; ++i) entries[i].flags = 0;
  std::memcpy(r->palette2, r->devicePalette, kPaletteBufferBytes);
  if (e->flags & kEbmTexture) r->texturePalette = r->palette2;
}

// The reverse of UploadEbmPalette: reads devicePalette back into the bitmap's palette.
void DownloadEbmPalette(Ebm* e) {
  EbmSurface* r = Record(e);
  if (!e || IsLight(*e) || !e->palette || !r || !r->devicePalette) return;
  const auto* entries = reinterpret_cast<const PaletteEntry*>(r->devicePalette);
  const int count = std::clamp<int>(e->paletteCount, 0, 256);
  EbmPaletteEntry* p = e->palette->entries();
  for (int i = 0; i < count; ++i) {
    // Repeating the byte four times spreads it over the full 32-bit range: 0x80 becomes 0x80808080
    // and 0xFF becomes 0xFFFFFFFF. The upload's shift by 24 returns the same byte, so a round trip
    // loses nothing.
    p[i].red = entries[i].red * 0x01010101u;
    p[i].green = entries[i].green * 0x01010101u;
    p[i].blue = entries[i].blue * 0x01010101u;
  }
  for (int i = count; i < 256; ++i) reinterpret_cast<PaletteEntry*>(r->devicePalette)[i].flags = 0;
}

// Loads the device's palette 0 and selects it. A bitmap with a devicePalette refreshes that buffer
// from its own colours first; a null bitmap or one without the buffer yields a grey ramp where
// entry i is (i, i, i). A light bitmap that has the buffer, or one lacking a palette, changes
// nothing.
void SetDevicePalette(EbmContext& ctx, Ebm* e) {
  DisplayDevice* dev = Device(ctx);
  if (!dev) return;
  PaletteEntry entries[256];
  EbmSurface* r = Record(e);
  if (e && r && r->devicePalette) {
    if (IsLight(*e) || !e->palette) return;
    // On a restricted screen just the first 64 entries are refreshed; the rest go to the device as
    // the buffer already holds them. The loop also stops at the palette's own count.
    const bool restricted = ctx.screen && (ctx.screen->flags & kScreenRestrictedPalette);
    const int count = restricted ? 64 : std::clamp<int>(e->paletteCount, 0, 256);
    auto* device = reinterpret_cast<PaletteEntry*>(r->devicePalette);
    const EbmPaletteEntry* p = e->palette->entries();
    for (int i = 0; i < count && i < e->palette->count(); ++i) {
      device[i] = PaletteEntry{static_cast<uint8_t>(p[i].red >> 24),
                               static_cast<uint8_t>(p[i].green >> 24),
                               static_cast<uint8_t>(p[i].blue >> 24), 0};
    }
    std::memcpy(entries, device, sizeof entries);
  } else {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      entries[i] = PaletteEntry{v, v, v, 0};
    }
  }
  // Palette 0 is selected only if the entries were accepted.
  if (Succeeded(dev->setPaletteEntries(0, entries))) dev->setCurrentTexturePalette(0);
}

// Reports the channel layout of the bitmap's surface. *out is zeroed first, so a caller that gets
// 0 sees an empty format. Depths up to 8 bits are refused because indexes have no channels.
int ReadScreenFormat(const Ebm* e, ScreenFormat* out) {
  *out = ScreenFormat{};
  DisplaySurface* s = LockSurfaceOf(e);
  if (!s || e->depth <= 8) return 0;
  SurfaceDesc d;
  PixelFormatDesc f;
  if (!Succeeded(s->getDesc(&d)) || !DescribePixelFormat(d.format, &f)) return 0;
  *out = ScreenFormat{f.red, f.green, f.blue, f.alpha};
  return 1;
}

// Packs a 0xRRGGBB colour into the bitmap's pixel format. The texture's top level decides the
// format, else the lock surface; with neither, or if the query fails, the colour comes back
// unchanged.
uint32_t RgbToDeviceColor(const Ebm* e, uint32_t c) {
  const EbmSurface* r = Record(e);
  if (!r) return c;
  SurfaceDesc d;
  if (r->texture) {
    if (!Succeeded(r->texture->getLevelDesc(0, &d))) return c;
  } else if (r->lockSurface) {
    if (!Succeeded(r->lockSurface->getDesc(&d))) return c;
  } else {
    return c;
  }
  PixelFormatDesc f;
  DescribePixelFormat(d.format, &f);
  // `top` is the bit just above the channel's byte in 0xRRGGBB. The shift keeps the channel's
  // highest bits and the mask removes its neighbours. For 0xFF8040 in R5G6B5, blue gives 0x40 >> 3
  // = 8, green (0x80 >> 2) << 5 = 0x400 and red 0xF800, together 0xFC08.
  auto part = [c](const ChannelDesc& ch, int top) -> uint32_t {
    if (ch.bits <= 0 || ch.bits > top) return 0;
    return ((c >> (top - ch.bits)) << ch.shift) & ch.mask;
  };
  return part(f.blue, 8) + part(f.green, 16) + part(f.red, 24);
}

// Copies without scaling or clipping, so the rectangle must fit both surfaces. The source comes
// first here, whereas EbmStretchRect takes the destination first.
DisplayResult EbmCopyRects(EbmContext& ctx, Ebm* source, Ebm* destination, int32_t sx, int32_t sy,
                           int32_t dx, int32_t dy, int32_t width, int32_t height) {
  DisplayDevice* dev = Device(ctx);
  DisplaySurface* from = LockSurfaceOf(source);
  DisplaySurface* to = LockSurfaceOf(destination);
  if (!dev || !from || !to) return kErrInvalidCall;
  const DisplayRect rect{sx, sy, sx + width, sy + height};
  const DisplayPoint at{dx, dy};
  return dev->copyRects(from, &rect, 1, to, &at);
}

// Takes edges (left, top, right, bottom), not sizes, with the source rectangle ahead of the
// destination's. Unequal rectangles scale the picture.
DisplayResult EbmStretchRect(EbmContext&, Ebm* destination, Ebm* source, int32_t sl, int32_t st,
                             int32_t sr, int32_t sb, int32_t dl, int32_t dt, int32_t dr,
                             int32_t db) {
  DisplaySurface* from = LockSurfaceOf(source);
  DisplaySurface* to = LockSurfaceOf(destination);
  if (!from || !to) return kErrInvalidCall;
  const DisplayRect s{sl, st, sr, sb}, d{dl, dt, dr, db};
  return LoadSurfaceFromSurface(to, &d, from, &s);
}

// Blanks the area a node would cover. No source pixel is read: the source and sx, sy serve just to
// check that the rectangle lies inside it.
void ClearNodeRect(EbmContext& ctx, Ebm* source, Ebm* destination, int32_t sx, int32_t sy,
                   int32_t dx, int32_t dy, int32_t width, int32_t height) {
  DisplaySurface* to = LockSurfaceOf(destination);
  if (!to || !source) return;
  DisplayDevice* dev = Device(ctx);
  // The back buffer is cleared as a whole, depth buffer included, and the rectangle is ignored.
  if (dev && ctx.video && to == ctx.video->backBuffer) {
    dev->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    return;
  }
  // A rectangle that sticks out of either bitmap is dropped, not clipped.
  if (width <= 0 || height <= 0 || sx < 0 || sy < 0 || sx + width > source->width ||
      sy + height > source->height || dx < 0 || dy < 0 || dx + width > destination->width ||
      dy + height > destination->height) {
    return;
  }
  const DisplayRect rect{dx, dy, dx + width, dy + height};
  LockedRect lr;
  if (!Succeeded(to->lockRect(&lr, &rect, kLockNoSysLock))) return;
  const size_t rowBytes = static_cast<size_t>(width) * std::max<int16_t>(destination->bytesPerPixel, 1);
  // The lock covers just the rectangle, so lr.bits is already its top-left pixel and dx, dy must
  // not be added again.
  for (int32_t y = 0; y < height; ++y) std::memset(lr.bits + static_cast<ptrdiff_t>(y) * lr.pitch, 0, rowBytes);
  to->unlockRect();
}

// Fills a clipped rectangle. `colour` is 0xRRGGBB for deeper bitmaps and a palette index at 8 bits
// or fewer.
void EbmFillRect(EbmContext& ctx, Ebm* e, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t colour) {
  DisplaySurface* s = LockSurfaceOf(e);
  if (!s) return;
  // Clip to the bitmap: a lock outside the surface would fail anyway.
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  // The sum is formed in 64 bits, so a huge width cannot wrap: x = 10 with width 2147483647 on a
  // 640-pixel bitmap gives right = 640.
  const int32_t right = std::min<int64_t>(int64_t{x} + width, e->width);
  const int32_t bottom = std::min<int64_t>(int64_t{y} + height, e->height);
  if (left >= right || top >= bottom) return;
  DisplayDevice* dev = Device(ctx);
  if (dev && ctx.video && s == ctx.video->backBuffer) {
    // Clear takes the colour as 0xAARRGGBB whatever the buffer's format.
    const DisplayRect rect{left, top, right, bottom};
    dev->clear(1, &rect, kClearTarget, 0xFF000000u | (colour & 0xFFFFFF), 1.0f, 0);
    return;
  }
  uint32_t value = colour;
  if (e->depth > 8) value = RgbToDeviceColor(e, colour);
  // RgbToDeviceColor can hand the colour back unconverted; the mask then still leaves a 16-bit
  // value.
  if (e->depth == 16) value &= 0xFFFF;
  const DisplayRect rect{left, top, right, bottom};
  LockedRect lr;
  if (!Succeeded(s->lockRect(&lr, &rect, kLockNoSysLock))) return;
  const int bpp = e->bytesPerPixel >= 4 ? 4 : e->bytesPerPixel == 2 ? 2 : e->bytesPerPixel == 3 ? 3 : 1;
  // The first row pixel by pixel, every other row a copy of it: pages
  // filled whole every frame cost one row of conversions.
  const size_t rowBytes = static_cast<size_t>(right - left) * bpp;
  for (int32_t col = 0; col < right - left; ++col) StorePixel(lr.bits + col * bpp, bpp, value);
  for (int32_t row = 1; row < bottom - top; ++row)
    std::memcpy(lr.bits + static_cast<ptrdiff_t>(row) * lr.pitch, lr.bits, rowBytes);
  s->unlockRect();
}

// Brings the destination texture up to date from the source texture; returns 0 unless both bitmaps
// have one. The whole source is marked dirty first, because in Direct3D the update transfers dirty
// regions and pixels changed without a mark would be left behind.
int EbmUpdateTexture(EbmContext& ctx, Ebm* source, Ebm* destination) {
  DisplayDevice* dev = Device(ctx);
  EbmSurface* a = Record(source);
  EbmSurface* b = Record(destination);
  if (!dev || !a || !b || !a->texture || !b->texture) return 0;
  if (!Succeeded(a->texture->addDirtyRect(nullptr))) return 0;
  return Succeeded(dev->updateTexture(a->texture, b->texture)) ? 1 : 0;
}

}  // namespace gfx2d
