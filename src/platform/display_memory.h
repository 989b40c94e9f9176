#pragma once
// Surfaces and textures whose pixels live in memory: every surface of the
// recording device, and the managed copies of the OpenGL back end, which
// hooks the lock and unlock of a surface to fetch its pixels from the GPU
// and send them back.
//
// Pitch: a row of pixels (or of 4x4 blocks) rounded up to 4 bytes; the
// surface size is pitch x rows, so size / height is the pitch of every
// uncompressed level.

#include <functional>
#include <memory>
#include <vector>

#include "platform/display_device.h"

namespace platform {

class MemorySurface : public DisplaySurface {
 public:
  // `owner` (a texture) holds the reference count of a level; null for a
  // surface of its own, which starts with one reference.
  MemorySurface(const SurfaceDesc& desc, DisplayObject* owner);

  uint32_t addRef() override;
  uint32_t release() override;
  DisplayResult getDesc(SurfaceDesc* desc) override;
  DisplayResult lockRect(LockedRect* locked, const DisplayRect* rect, uint32_t flags) override;
  DisplayResult unlockRect() override;

  const SurfaceDesc& desc() const { return desc_; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  int32_t pitch() const { return pitch_; }
  bool locked() const { return locked_; }

  // Asked before a lock is granted: kDisplayOk, or the error the lock
  // fails with (tests provoke lost devices and busy surfaces through it).
  std::function<DisplayResult(uint32_t flags)> lockGate;
  // Called after a lock is granted (to fetch pixels) and after an unlock
  // (to send them on), with the rectangle and the lock flags.
  std::function<void(const DisplayRect&, uint32_t flags)> onLock;
  std::function<void(const DisplayRect&, uint32_t flags)> onUnlock;

 private:
  SurfaceDesc desc_;
  DisplayObject* owner_;
  uint32_t refs_ = 1;
  std::vector<uint8_t> pixels_;
  int32_t pitch_ = 0;
  bool locked_ = false;
  DisplayRect lockedRect_;
  uint32_t lockedFlags_ = 0;
};

class MemoryTexture : public DisplayTexture {
 public:
  // levels 0: down to 1x1. The level count is capped at that chain.
  MemoryTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                DisplayFormat format, uint32_t pool);

  uint32_t addRef() override;
  uint32_t release() override;
  uint32_t getLevelCount() override;
  DisplayResult getLevelDesc(uint32_t level, SurfaceDesc* desc) override;
  DisplayResult getSurfaceLevel(uint32_t level, DisplaySurface** surface) override;
  DisplayResult lockRect(uint32_t level, LockedRect* locked, const DisplayRect* rect,
                         uint32_t flags) override;
  DisplayResult unlockRect(uint32_t level) override;
  DisplayResult addDirtyRect(const DisplayRect* rect) override;

  MemorySurface* level(uint32_t i) { return i < levels_.size() ? levels_[i].get() : nullptr; }
  bool dirty() const { return dirty_; }
  void clearDirty() { dirty_ = false; }

  // Called when the last reference goes, before the levels are freed.
  std::function<void()> onDestroy;
  // Called by a device back end just before it draws with the texture, to
  // send what was written since (may be empty).
  std::function<void()> beforeDraw;
  uint32_t deviceName = 0;  // the OpenGL device's texture; 0 elsewhere
  uint32_t deviceUploads = 0;  // times a level's pixels were sent to it
  uint64_t deviceUploadTexels = 0;  // the texels those sendings held

 private:
  std::vector<std::unique_ptr<MemorySurface>> levels_;
  uint32_t refs_ = 1;
  bool dirty_ = true;
};

// A surface of its own in system memory (what createImageSurface makes on
// every device): null and kErrInvalidCall for an empty or oversized size
// or a format without a pixel size.
DisplayResult NewImageSurface(uint32_t width, uint32_t height, DisplayFormat format,
                              MemorySurface** surface);

// Number of levels of a full chain for a width and height (9 for 256x256).
uint32_t FullChainLevels(uint32_t width, uint32_t height);

// Whole-surface rectangle.
DisplayRect RectOf(const SurfaceDesc& desc);

// True when `r` is non-empty and lies inside width x height.
bool RectInside(const DisplayRect& r, uint32_t width, uint32_t height);

// Copies rectangles between two memory surfaces of one format, checking
// every rectangle against both; the memory part of copyRects.
DisplayResult CopyMemoryRects(MemorySurface* source, const DisplayRect* rects, uint32_t count,
                              MemorySurface* dest, const DisplayPoint* points);

// Fills the rectangles (or all) of a memory surface with one colour (an
// 0xAARRGGBB word converted to the surface's format).
void FillMemoryRect(MemorySurface* surface, const DisplayRect& rect, uint32_t argb);

}  // namespace platform
