/*
 * Keeps pixels in ordinary memory behind the lock and unlock interface of display surfaces, and
 * moves them by plain copy, solid fill and filtered stretch. A texture owns one surface per mip
 * level and carries the reference count for them, while a standalone surface counts its own. A
 * lock passes its checks, then the gate, then the onLock hook, and the pointer it returns leads
 * straight into the surface's buffer; unlocking runs onUnlock. Copy and stretch take that path and
 * so trigger the hooks, but the fill writes to the buffer directly. Stretch results are remembered
 * in one store shared by all callers.
 */
#include "platform/display_memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

// Halves both sides with a floor of 1 until both are 1, so the longer side decides the count: 8x2
// goes 8x2, 4x1, 2x1, 1x1 and gives 4.
uint32_t FullChainLevels(uint32_t width, uint32_t height) {
  uint32_t n = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++n;
  }
  return n;
}

DisplayResult NewImageSurface(uint32_t width, uint32_t height, DisplayFormat format,
                              MemorySurface** surface) {
  *surface = nullptr;
  // At 4 bytes per pixel the largest size accepted here takes 16384 x 16384 x 4 bytes, 1 GiB,
  // which still fits the 32-bit size field of the description.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      FormatBytesPerPixel(format) == 0) {
    return kErrInvalidCall;
  }
  SurfaceDesc d;
  d.format = format;
  d.pool = kPoolSystemMem;
  d.width = width;
  d.height = height;
  *surface = new MemorySurface(d, nullptr);
  return kDisplayOk;
}

DisplayRect RectOf(const SurfaceDesc& desc) {
  return {0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
}

bool RectInside(const DisplayRect& r, uint32_t width, uint32_t height) {
  // Right and bottom are exclusive. The signed tests come first because they prove right and
  // bottom positive, so the casts below cannot turn a negative edge into a huge unsigned one.
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<uint32_t>(r.right) <= width && static_cast<uint32_t>(r.bottom) <= height;
}

MemorySurface::MemorySurface(const SurfaceDesc& desc, DisplayObject* owner)
    : desc_(desc), owner_(owner) {
  const LevelLayout layout = LayoutOf(desc.format, desc.width, desc.height);
  // Adding 3 and clearing the two low bits rounds up to a multiple of 4: a row of 6 bytes gets a
  // pitch of 8, a row of 8 keeps 8.
  pitch_ = static_cast<int32_t>((layout.rowBytes + 3) & ~3u);
  // The buffer is sized once and never resized afterwards, which keeps the pointers handed out by
  // lockRect valid for the surface's lifetime.
  pixels_.assign(static_cast<size_t>(pitch_) * layout.rows, 0);
  desc_.size = static_cast<uint32_t>(pixels_.size());
}

uint32_t MemorySurface::addRef() { return owner_ ? owner_->addRef() : ++refs_; }

uint32_t MemorySurface::release() {
  // For a texture level this may drop the texture's last reference and free this surface with it,
  // so no member may be touched after the call.
  if (owner_) return owner_->release();
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

DisplayResult MemorySurface::getDesc(SurfaceDesc* desc) {
  *desc = desc_;
  return kDisplayOk;
}

// Grants one lock at a time. The result is cleared first, so a failed lock leaves no stale pointer
// behind.
DisplayResult MemorySurface::lockRect(LockedRect* locked, const DisplayRect* rect, uint32_t flags) {
  *locked = LockedRect{};
  if (locked_ || pixels_.empty()) return kErrInvalidCall;
  const DisplayRect r = rect ? *rect : RectOf(desc_);
  if (!RectInside(r, desc_.width, desc_.height)) return kErrInvalidCall;
  // The gate runs after the argument checks and before any state changes: a malformed lock never
  // reaches it, and a refusal leaves the surface unlocked.
  if (lockGate) {
    const DisplayResult gate = lockGate(flags);
    if (gate != kDisplayOk) return gate;
  }
  size_t offset;
  if (IsBlockCompressed(desc_.format)) {
    const uint32_t blockBytes = desc_.format == kFmtDXT1 ? 8 : 16;
    // Compressed data is addressed in 4x4 blocks, so the corner rounds down to its block. For
    // DXT1, left 8 and top 4 give one pitch plus 2 x 8 bytes.
    offset = static_cast<size_t>(r.top / 4) * pitch_ + static_cast<size_t>(r.left / 4) * blockBytes;
  } else {
    offset = static_cast<size_t>(r.top) * pitch_ +
             static_cast<size_t>(r.left) * FormatBytesPerPixel(desc_.format);
  }
  locked_ = true;
  // Remembered because unlockRect takes no arguments, yet onUnlock needs the rectangle and flags
  // of the lock.
  lockedRect_ = r;
  lockedFlags_ = flags;
  // Runs before the caller gets the pointer, so the hook can still fill the buffer with current
  // pixels.
  if (onLock) onLock(r, flags);
  locked->pitch = pitch_;
  locked->bits = pixels_.data() + offset;
  return kDisplayOk;
}

DisplayResult MemorySurface::unlockRect() {
  if (!locked_) return kErrInvalidCall;
  // Cleared before the hook, which therefore sees an unlocked surface and may lock it again.
  locked_ = false;
  if (onUnlock) onUnlock(lockedRect_, lockedFlags_);
  return kDisplayOk;
}

MemoryTexture::MemoryTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             DisplayFormat format, uint32_t pool) {
  const uint32_t full = FullChainLevels(width, height);
  // An oversized request is cut to the full chain, so no level repeats the 1x1 one.
  if (levels == 0 || levels > full) levels = full;
  for (uint32_t i = 0; i < levels; ++i) {
    SurfaceDesc d;
    d.format = format;
    d.type = kResourceTexture;
    d.usage = usage;
    d.pool = pool;
    d.width = width;
    d.height = height;
    levels_.push_back(std::make_unique<MemorySurface>(d, this));
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
  }
}

uint32_t MemoryTexture::addRef() { return ++refs_; }

uint32_t MemoryTexture::release() {
  const uint32_t left = --refs_;
  if (left == 0) {
    // The hook runs while the levels still exist; after the delete neither they nor the hook
    // itself would.
    if (onDestroy) onDestroy();
    delete this;
  }
  return left;
}

uint32_t MemoryTexture::getLevelCount() { return static_cast<uint32_t>(levels_.size()); }

DisplayResult MemoryTexture::getLevelDesc(uint32_t level, SurfaceDesc* desc) {
  if (level >= levels_.size()) return kErrInvalidCall;
  return levels_[level]->getDesc(desc);
}

DisplayResult MemoryTexture::getSurfaceLevel(uint32_t level, DisplaySurface** surface) {
  *surface = nullptr;
  if (level >= levels_.size()) return kErrInvalidCall;
  // The reference is taken on the texture, and releasing the returned surface gives it back there,
  // so holding one level keeps the whole texture alive.
  addRef();
  *surface = levels_[level].get();
  return kDisplayOk;
}

DisplayResult MemoryTexture::lockRect(uint32_t level, LockedRect* locked, const DisplayRect* rect,
                                      uint32_t flags) {
  if (level >= levels_.size()) return kErrInvalidCall;
  return levels_[level]->lockRect(locked, rect, flags);
}

DisplayResult MemoryTexture::unlockRect(uint32_t level) {
  if (level >= levels_.size()) return kErrInvalidCall;
  return levels_[level]->unlockRect();
}

DisplayResult MemoryTexture::addDirtyRect(const DisplayRect*) {
  // The rectangle is ignored; one flag stands for the whole texture.
  dirty_ = true;
  return kDisplayOk;
}

// Passing one surface as both source and dest fails, because the source lock is already held when
// the dest lock is tried.
DisplayResult CopyMemoryRects(MemorySurface* source, const DisplayRect* rects, uint32_t count,
                              MemorySurface* dest, const DisplayPoint* points) {
  if (!source || !dest || source->desc().format != dest->desc().format) return kErrInvalidCall;
  const int bpp = FormatBytesPerPixel(source->desc().format);
  if (bpp == 0 || source->locked() || dest->locked()) return kErrInvalidCall;
  const DisplayRect whole = RectOf(source->desc());
  if (!rects) {
    rects = &whole;
    count = 1;
  }
  // Check everything before touching anything.
  for (uint32_t i = 0; i < count; ++i) {
    const DisplayRect& r = rects[i];
    if (!RectInside(r, source->desc().width, source->desc().height)) return kErrInvalidCall;
    const DisplayPoint p = points ? points[i] : DisplayPoint{r.left, r.top};
    // The target keeps the source's size at the given point: {8,8,24,16} placed at (0,4) becomes
    // {0,4,16,12}.
    const DisplayRect d{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
    if (!RectInside(d, dest->desc().width, dest->desc().height)) return kErrInvalidCall;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const DisplayRect& r = rects[i];
    const DisplayPoint p = points ? points[i] : DisplayPoint{r.left, r.top};
    const DisplayRect d{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
    LockedRect from, to;
    if (source->lockRect(&from, &r, kLockReadOnly) != kDisplayOk) return kErrInvalidCall;
    // A gate may still refuse here after earlier rectangles were copied; the source lock is given
    // back before leaving.
    if (dest->lockRect(&to, &d, 0) != kDisplayOk) {
      source->unlockRect();
      return kErrInvalidCall;
    }
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * bpp;
    for (int32_t y = 0; y < r.bottom - r.top; ++y) {
      std::memmove(to.bits + static_cast<ptrdiff_t>(y) * to.pitch,
                   from.bits + static_cast<ptrdiff_t>(y) * from.pitch, rowBytes);
    }
    dest->unlockRect();
    source->unlockRect();
  }
  return kDisplayOk;
}

void FillMemoryRect(MemorySurface* surface, const DisplayRect& rect, uint32_t argb) {
  PixelFormatDesc desc;
  const int bpp = FormatBytesPerPixel(surface->desc().format);
  if (bpp == 0 || !DescribePixelFormat(surface->desc().format, &desc)) return;
  // A rectangle that sticks out is dropped whole, not clipped, so callers must clip it first.
  if (!RectInside(rect, surface->desc().width, surface->desc().height)) return;
  const uint32_t value = ArgbToPixel(desc, argb);
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  // One pixel, doubled along the first row, and that row copied down:
  // whole-screen clears of the 3D devices come here every frame.
  const size_t rowBytes = static_cast<size_t>(rect.right - rect.left) * static_cast<size_t>(bpp);
  uint8_t* first = surface->data() + static_cast<size_t>(rect.top) * surface->pitch() +
                   static_cast<size_t>(rect.left) * static_cast<size_t>(bpp);
  StorePixel(first, bpp, value);
  // Each pass copies what is already filled, so the ranges never overlap. With 4-byte pixels and a
  // 20-byte row, done runs 4, 8, 16, 20.
  for (size_t done = static_cast<size_t>(bpp); done < rowBytes;) {
    const size_t n = std::min(done, rowBytes - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int32_t y = rect.top + 1; y < rect.bottom; ++y) {
    std::memcpy(first + static_cast<size_t>(y - rect.top) * surface->pitch(), first, rowBytes);
  }
}

namespace {

// Reads a locked surface as 0xAARRGGBB with bilinear sampling at texel
// centres.
struct Sampler {
  const uint8_t* bits;
  int32_t pitch;
  int bpp;
  PixelFormatDesc desc;
  int32_t w, h;
  uint32_t at(int32_t x, int32_t y) const {
    // Coordinates are relative to the source rectangle. Clamping repeats its edge pixels, so
    // filtering never picks up colours from outside it.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return PixelToArgb(desc, LoadPixel(bits + static_cast<ptrdiff_t>(y) * pitch + x * bpp, bpp));
  }
};

// A stretch's result depends only on the source rectangle's pixels, the
// two formats and the two sizes. Most stretches of a frame repeat one of
// the frame before (an instrument's background scaled onto its page), so
// the last few results are kept with the pixels they came from; the same
// pixels stretched the same way again copy the kept rows instead of
// filtering every pixel. Results above kMaxKeptBytes are not kept.
struct KeptStretch {
  DisplayFormat from = 0, to = 0;
  int32_t sw = 0, sh = 0, dw = 0, dh = 0;
  std::vector<uint8_t> source;  // sh rows of sw pixels, packed
  std::vector<uint8_t> result;  // dh rows of dw pixels, packed
  uint64_t lastUse = 0;
};
constexpr size_t kKeptStretches = 4;
// Applied to the source and the result separately, so four slots hold at most 8 MiB of pixels.
constexpr size_t kMaxKeptBytes = size_t{1} << 20;

struct StretchMemory {
  std::array<KeptStretch, kKeptStretches> kept;
  // Counts stretches and serves as the clock for lastUse; an unfilled slot stays at 0 and is
  // replaced first.
  uint64_t uses = 0;
};

StretchMemory& Stretches() {
  static StretchMemory memory;
  return memory;
}

// Compares pixel bytes only and skips the padding at the end of each row, which may differ without
// changing the picture.
bool SameRows(const uint8_t* rows, int32_t pitch, const std::vector<uint8_t>& packed,
              size_t rowBytes, int32_t count) {
  for (int32_t y = 0; y < count; ++y) {
    if (std::memcmp(rows + static_cast<ptrdiff_t>(y) * pitch, packed.data() + y * rowBytes,
                    rowBytes) != 0)
      return false;
  }
  return true;
}

void PackRows(const uint8_t* rows, int32_t pitch, size_t rowBytes, int32_t count,
              std::vector<uint8_t>& packed) {
  packed.resize(rowBytes * static_cast<size_t>(count));
  for (int32_t y = 0; y < count; ++y)
    std::memcpy(packed.data() + y * rowBytes, rows + static_cast<ptrdiff_t>(y) * pitch, rowBytes);
}

}  // namespace

DisplayResult LoadSurfaceFromSurface(DisplaySurface* dest, const DisplayRect* destRect,
                                     DisplaySurface* source, const DisplayRect* sourceRect) {
  if (!dest || !source || dest == source) return kErrInvalidCall;
  SurfaceDesc sd, dd;
  source->getDesc(&sd);
  dest->getDesc(&dd);
  const DisplayRect sr = sourceRect ? *sourceRect : RectOf(sd);
  const DisplayRect dr = destRect ? *destRect : RectOf(dd);
  if (!RectInside(sr, sd.width, sd.height) || !RectInside(dr, dd.width, dd.height)) {
    return kErrInvalidCall;
  }
  PixelFormatDesc sf, df;
  const int sbpp = FormatBytesPerPixel(sd.format), dbpp = FormatBytesPerPixel(dd.format);
  if (sbpp == 0 || dbpp == 0 || !DescribePixelFormat(sd.format, &sf) ||
      !DescribePixelFormat(dd.format, &df) || (sf.kind & kFormatColour) == 0 ||
      (df.kind & kFormatColour) == 0) {
    return kErrInvalidCall;
  }
  LockedRect from, to;
  DisplayResult r = source->lockRect(&from, &sr, kLockReadOnly);
  if (r != kDisplayOk) return r;
  r = dest->lockRect(&to, &dr, 0);
  if (r != kDisplayOk) {
    source->unlockRect();
    return r;
  }
  const Sampler s{from.bits, from.pitch, sbpp, sf, sr.right - sr.left, sr.bottom - sr.top};
  const int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const size_t sourceRow = static_cast<size_t>(s.w) * sbpp, resultRow = static_cast<size_t>(dw) * dbpp;
  StretchMemory& memory = Stretches();
  ++memory.uses;
  for (KeptStretch& k : memory.kept) {
    // The cheap comparisons come first; the pixels are compared only when formats and sizes agree.
    // An empty result marks a slot never filled.
    if (k.result.empty() || k.from != sd.format || k.to != dd.format || k.sw != s.w ||
        k.sh != s.h || k.dw != dw || k.dh != dh || !SameRows(from.bits, from.pitch, k.source, sourceRow, s.h))
      continue;
    for (int32_t y = 0; y < dh; ++y)
      std::memcpy(to.bits + static_cast<ptrdiff_t>(y) * to.pitch, k.result.data() + y * resultRow,
                  resultRow);
    k.lastUse = memory.uses;
    // Unlocking here as on the slow path lets the hooks pass the new pixels on.
    dest->unlockRect();
    source->unlockRect();
    return kDisplayOk;
  }
  const double sx = static_cast<double>(s.w) / dw, sy = static_cast<double>(s.h) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    // Maps pixel centres to pixel centres. Stretching 2 pixels to 4 puts x = 0 at -0.25 and x = 1
    // at 0.25; floor, unlike a plain cast, turns -0.25 into -1 with weight 0.75. When shrinking,
    // just the four nearest pixels count: 8 to 2 reads 1 and 2, then 5 and 6.
    const double fy = (y + 0.5) * sy - 0.5;
    const int32_t y0 = static_cast<int32_t>(std::floor(fy));
    const double ty = fy - y0;
    for (int32_t x = 0; x < dw; ++x) {
      const double fx = (x + 0.5) * sx - 0.5;
      const int32_t x0 = static_cast<int32_t>(std::floor(fx));
      const double tx = fx - x0;
      const uint32_t c[4] = {s.at(x0, y0), s.at(x0 + 1, y0), s.at(x0, y0 + 1),
                             s.at(x0 + 1, y0 + 1)};
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        auto ch = [&](int i) { return static_cast<double>((c[i] >> shift) & 0xFF); };
        const double top = ch(0) + (ch(1) - ch(0)) * tx;
        const double bottom = ch(2) + (ch(3) - ch(2)) * tx;
        const double v = top + (bottom - top) * ty;
        // Adding 0.5 before the cut to an integer rounds to nearest: 127.6 becomes 128.
        out |= static_cast<uint32_t>(std::clamp(v + 0.5, 0.0, 255.0)) << shift;
      }
      StorePixel(to.bits + static_cast<ptrdiff_t>(y) * to.pitch + x * dbpp, dbpp,
                 ArgbToPixel(df, out));
    }
  }
  if (resultRow * dh <= kMaxKeptBytes && sourceRow * s.h <= kMaxKeptBytes) {
    // Replaces the slot used longest ago.
    KeptStretch& k = *std::min_element(
        memory.kept.begin(), memory.kept.end(),
        [](const KeptStretch& a, const KeptStretch& b) { return a.lastUse < b.lastUse; });
    k.from = sd.format;
    k.to = dd.format;
    k.sw = s.w;
    k.sh = s.h;
    k.dw = dw;
    k.dh = dh;
    PackRows(from.bits, from.pitch, sourceRow, s.h, k.source);
    // Reads the result back from the destination, so it has to happen before the unlock.
    PackRows(to.bits, to.pitch, resultRow, dh, k.result);
    k.lastUse = memory.uses;
  }
  dest->unlockRect();
  source->unlockRect();
  return kDisplayOk;
}

}  // namespace platform
