/*
 * Creates, prepares, locks and frees bitmaps whose pixels lie in memory or on a device surface.
 * EbmNew sets the geometry, allocates a palette, obtains pixels and calls EbmPrepare, which
 * derives mask, tables and dirty list from the flags. EbmFreeBuffers undoes that preparation,
 * while EbmFree also releases pixels, name, palette, record and chain. Device work goes through a
 * table of functions in the context, and the table or an entry in it may be null.
 */
#include "gfx2d/ebm.h"

#include <cstring>

#include "foundation/memory.h"
#include "gfx2d/palette.h"

namespace gfx2d {
namespace {

using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

// For a light bitmap the code here leaves the palette, dirty list, colour table, row and column
// tables and display node alone, so any new access to those fields needs this check first.
bool IsLight(const Ebm& e) { return (e.flags & kEbmLight) != 0; }
bool IsChunky(const Ebm& e) { return (e.flags & kEbmChunky) != 0; }

template <class T>
T* AllocZeroed(uint64_t bytes) {
  // Sizes are computed in 64 bits; where size_t is narrower, the cast below would otherwise cut
  // them down to a block that is too small.
  if (bytes > SIZE_MAX) return nullptr;
  return static_cast<T*>(MemAlloc(static_cast<size_t>(bytes), kMemClear));
}

const EbmDeviceOps* Ops(const EbmContext& ctx) { return ctx.device; }

void FreeMask(Ebm& e) {
  // The mask of a planar bitmap of depth 1 is the pixel memory itself and must not be freed here.
  if (e.mask != nullptr && e.mask != e.pixels) MemFree(e.mask);
  e.mask = nullptr;
}

void FreeColourTable(Ebm& e) {
  // A shared table belongs to someone else, so only the pointer is dropped.
  if (!e.colourTableShared) MemFree(e.colourTable);
  e.colourTable = nullptr;
  e.colourTableSize = 0;
  e.colourTableShared = false;
}

// A palette this bitmap frees: its own (paletteSize != 0), and not the one
// a single-block bitmap of 8 bits or fewer keeps inside its block.
bool OwnsSeparatePalette(const Ebm& e) {
  if (IsLight(e) || e.palette == nullptr || e.paletteSize == 0) return false;
  return !((e.flags & kEbmSingleBlock) != 0 && e.depth <= 8);
}

// The pixel bytes the mask is built from must lie inside the pixel memory
// that the geometry describes, and the mask's rows inside one plane: records
// filled by the picture readers come from files.
bool PlanarMaskFits(const Ebm& e) {
  // Negative values must go before the unsigned sums below, where they would turn into huge ones.
  // EbmPrepare has already made sure that the height is at least 1.
  if (e.rowBytes <= 0 || e.pitch < e.rowBytes || e.planeStep < 0 || e.depth < 1) return false;
  // Offset just past the last byte read: last row, last plane, full row. With height 2, pitch 2,
  // depth 4, planeStep 4 and rowBytes 2 it is 2 + 12 + 2 = 16, exactly the 4 planes of 4 bytes;
  // interleaved, with pitch 8 and planeStep 2, it is 8 + 6 + 2 = 16 as well.
  uint64_t extent = uint64_t(e.height - 1) * uint64_t(e.pitch) +
                    uint64_t(e.depth - 1) * uint64_t(e.planeStep) + uint64_t(e.rowBytes);
  return extent <= EbmPixelBytes(e) &&
         uint64_t(e.height) * uint64_t(e.rowBytes) <= uint64_t(e.planeSize);
}

bool ChunkyMaskFits(const Ebm& e) {
  if (e.bytesPerPixel < 1 || e.bytesPerPixel > 4 ||
      int64_t(e.pitch) < int64_t(e.width) * e.bytesPerPixel) {
    return false;
  }
  uint64_t extent =
      uint64_t(e.height - 1) * uint64_t(e.pitch) + uint64_t(e.width) * uint64_t(e.bytesPerPixel);
  return extent <= EbmPixelBytes(e) &&
         uint64_t(e.height) * uint64_t(EbmRowWords(e.width)) <= uint64_t(e.planeSize);
}

// Planar: a mask byte is the OR of the same byte of every plane.
void BuildPlanarMask(const Ebm& e, uint8_t* mask) {
  for (int y = 0; y < e.height; ++y) {
    const uint8_t* row = e.pixels + size_t(y) * size_t(e.pitch);
    uint8_t* out = mask + size_t(y) * size_t(e.rowBytes);
    for (int p = 0; p < e.depth; ++p) {
      const uint8_t* plane = row + size_t(p) * size_t(e.planeStep);
      // Relies on the mask starting out zeroed: plane bytes 0x80 and 0x01 give 0x81.
      for (int x = 0; x < e.rowBytes; ++x) out[x] |= plane[x];
    }
  }
}

// Chunky: bit 7 - i of a mask byte is set when pixel i of its group of 8 is
// not 0. 1- and 2-byte pixels are tested whole, 3- and 4-byte pixels by
// their first byte in memory only.
void BuildChunkyMask(const Ebm& e, uint8_t* mask) {
  const int bpp = e.bytesPerPixel;
  const size_t maskPitch = size_t(EbmRowWords(e.width));
  for (int y = 0; y < e.height; ++y) {
    const uint8_t* row = e.pixels + size_t(y) * size_t(e.pitch);
    uint8_t* out = mask + size_t(y) * maskPitch;
    for (int x = 0; x < e.width; ++x) {
      const uint8_t* px = row + size_t(x) * size_t(bpp);
      bool set = bpp == 2 ? (px[0] | px[1]) != 0 : px[0] != 0;
      // Pixel 10 lands in byte 1 as 0x80 >> 2 = 0x20.
      if (set) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
}

// Step 2 of EbmPrepare. False when a mask is needed and cannot be made.
bool PrepareMask(EbmContext& ctx, Ebm& e) {
  // The old mask goes first, so preparing again does not leak it and a bitmap that now has
  // kEbmNoMask keeps none.
  FreeMask(e);
  if ((e.flags & kEbmNoMask) != 0) return true;
  const bool planar = !IsChunky(e);
  if (planar && e.depth == 1) {
    e.mask = e.pixels;
    return true;
  }
  // Also turns away a planeSize of 0 or less, since EbmPixelBytes is then 0 and no extent fits;
  // the unsigned cast below therefore gets a positive size.
  if (!(planar ? PlanarMaskFits(e) : ChunkyMaskFits(e))) return false;
  auto* mask = AllocZeroed<uint8_t>(uint64_t(e.planeSize));
  if (mask == nullptr) return false;
  // A device bitmap has pixels only while locked.
  bool locked = false;
  if (e.pixels == nullptr && (e.flags & kEbmDevice) != 0) {
    locked = EbmLock(ctx, &e, nullptr) == 1;
  }
  if (e.pixels == nullptr) {
    if (locked) EbmUnlock(ctx, &e, nullptr);
    MemFree(mask);
    return false;
  }
  if (planar) {
    BuildPlanarMask(e, mask);
  } else {
    BuildChunkyMask(e, mask);
  }
  // Only a lock taken here is given back; pixels that were already present stay as the caller had
  // them.
  if (locked) EbmUnlock(ctx, &e, nullptr);
  e.mask = mask;
  return true;
}

bool PrepareColourTables(const EbmContext& ctx, Ebm& e) {
  // Without either flag an existing colour table is left as it is.
  if (IsLight(e) || (e.flags & (kEbmColourTable16 | kEbmColourTable24)) == 0) return true;
  FreeColourTable(e);
  if ((e.flags & kEbmColourTable16) != 0) {
    e.colourTable = AllocZeroed<uint8_t>(512);
    if (e.colourTable == nullptr) return false;
    e.colourTableSize = 512;
    PaletteTo16Bit(ctx, &e);
  }
  // With both flags set, the 24-bit table replaces the 16-bit one just built. The sizes are 256
  // entries of 2 bytes and of 3 bytes.
  if ((e.flags & kEbmColourTable24) != 0) {
    FreeColourTable(e);
    e.colourTable = AllocZeroed<uint8_t>(768);
    if (e.colourTable == nullptr) return false;
    e.colourTableSize = 768;
    PaletteTo24Bit(ctx, &e);
  }
  return true;
}

bool BuildRowOffsets(Ebm& e) {
  MemFree(e.rowOffsets);
  // Zeroed before the allocation, so a failure leaves a null pointer with size 0.
  e.rowOffsetsSize = 0;
  e.rowOffsets = AllocZeroed<int32_t>(uint64_t(e.height) * sizeof(int32_t));
  if (e.rowOffsets == nullptr) return false;
  e.rowOffsetsSize = e.height * int32_t(sizeof(int32_t));
  // Byte offset of each row: with pitch 1280, row 2 starts at 2560. Height and pitch are both
  // 16-bit, so the product fits in 32 bits.
  for (int y = 0; y < e.height; ++y) e.rowOffsets[y] = y * int32_t(e.pitch);
  return true;
}

// One bitmap's own memory, without its chain.
uint64_t MemorySizeOne(const EbmContext& ctx, const Ebm& e) {
  uint64_t total = 0;
  if (e.name != nullptr) total += std::strlen(e.name) + 1;
  if (e.mask != nullptr && e.mask != e.pixels) total += uint64_t(e.planeSize);
  if (!IsLight(e)) {
    total += uint64_t(e.dirtyRects != nullptr ? e.dirtyRectsSize : 0);
    if (!e.colourTableShared) total += uint64_t(e.colourTableSize);
    total += uint64_t(e.columnTableSize) + uint64_t(e.rowTableSize) + uint64_t(e.rowOffsetsSize);
  }
  if (e.surface != nullptr && Ops(ctx) != nullptr) total += Ops(ctx)->deviceRecordSize;
  if (OwnsSeparatePalette(e)) total += uint64_t(e.paletteSize);
  // The block size already covers the record and the pixels, so neither is added on this path.
  if ((e.flags & kEbmSingleBlock) != 0) {
    // Members and the pixels live in the head's block, counted once there.
    if ((e.flags & kEbmBlockMember) == 0) total += uint64_t(e.blockSize);
    return total;
  }
  // Surface memory is not counted; a device bitmap adds only its record sizes.
  if ((e.flags & kEbmDevice) == 0 && e.pixels != nullptr) total += EbmPixelBytes(e);
  return total + sizeof(Ebm);
}

// Frees one bitmap, never its chain: chain members may carry the head flag
// too, and walking their chain again would free the same records twice.
void FreeOne(EbmContext& ctx, Ebm* e) {
  MemFree(e->name);
  e->name = nullptr;
  if (!IsLight(*e) && e->node != nullptr && Ops(ctx) != nullptr &&
      Ops(ctx)->freeDisplayNode != nullptr) {
    Ops(ctx)->freeDisplayNode(ctx, e);
  }
  // Pixels go before EbmFreeBuffers, because that call frees the device record the surface hangs
  // on.
  EbmReleaseSurface(ctx, e);
  EbmFreeBuffers(ctx, e);
  if (OwnsSeparatePalette(*e)) MemFree(e->palette);
  if ((e->flags & kEbmSingleBlock) != 0) {
    // A block member's record lies in its head's block; a block record with
    // no size is not ours to free.
    if ((e->flags & kEbmBlockMember) != 0 || e->blockSize == 0) return;
  }
  // For a single-block head this frees the whole block, members' records included, so the members
  // must have been dealt with before.
  MemFree(e);
}

}  // namespace

uint64_t EbmPixelBytes(const Ebm& e) {
  if (e.planeSize <= 0) return 0;
  // planeSize is the size of one plane of single bits, so a chunky pixel counts as 8 planes per
  // byte: planeSize 38400 at 2 bytes per pixel gives 16 * 38400 = 614400 bytes.
  uint64_t planes = IsChunky(e) ? 8u * uint64_t(e.bytesPerPixel > 0 ? e.bytesPerPixel : 0)
                                : uint64_t(e.depth > 0 ? e.depth : 0);
  return planes * uint64_t(e.planeSize);
}

// Works out the whole layout in wide integers and stores it only after the last check, so a
// refused geometry leaves the record untouched.
bool EbmSetGeometry(Ebm& e, uint32_t flags, int width, int height, int depth) {
  // The last depth flag set wins; without one, the depth names its flag.
  if ((flags & kEbm16Bit) != 0) depth = 16;
  if ((flags & kEbm24Bit) != 0) depth = 24;
  if ((flags & kEbm32Bit) != 0) depth = 32;
  if ((flags & kEbmDepthFlags) == 0) {
    if (depth == 16) flags |= kEbm16Bit;
    if (depth == 24) flags |= kEbm24Bit;
    if (depth == 32) flags |= kEbm32Bit;
  }
  if (width < 1 || width > INT16_MAX || height < 1 || height > INT16_MAX) return false;
  const bool chunky = (flags & kEbmChunky) != 0;
  // A chunky depth between the whole byte sizes would get bytes per pixel
  // that no depth flag describes.
  if (chunky ? !((depth >= 1 && depth <= 8) || depth == 16 || depth == 24 || depth == 32)
             : (depth < 1 || depth > 32)) {
    return false;
  }
  const int32_t bytesPerPixel = (depth + 7) / 8;
  // Chunky depths are rounded up to whole bytes: depth 5 becomes 1 byte per pixel and is stored as
  // 8.
  const int32_t depthField = chunky ? 8 * bytesPerPixel : depth;
  const int32_t w2 = EbmRowWords(width);
  const int64_t rowBytes = chunky ? int64_t(w2) * 8 * bytesPerPixel : w2;
  const bool interleaved = !chunky && (flags & kEbmInterleaved) != 0;
  // Interleaved rows hold one line of every plane in turn: 4 planes of 80 bytes give a pitch of
  // 320 and a planeStep of 80.
  const int64_t pitch = interleaved ? depthField * rowBytes : rowBytes;
  // Both are stored in 16 bits, which limits the width more than the check above: 8192 pixels of 4
  // bytes make 32768 and are refused.
  if (rowBytes > INT16_MAX || pitch > INT16_MAX) return false;
  const int64_t planeSize = int64_t(w2) * height;

  e.width = int16_t(width);
  e.height = int16_t(height);
  e.flags = flags;
  e.depth = int16_t(depthField);
  e.bytesPerPixel = int16_t(bytesPerPixel);
  e.rowBytes = int16_t(rowBytes);
  e.pitch = int16_t(pitch);
  e.planeSize = int32_t(planeSize);
  e.planeStep = (!chunky && !interleaved) ? int32_t(planeSize) : int32_t(rowBytes);
  return true;
}

Ebm* EbmNew(EbmContext& ctx, uint32_t flags, int width, int height, int depth) {
  auto* e = AllocZeroed<Ebm>(sizeof(Ebm));
  if (e == nullptr) return nullptr;
  if (!EbmSetGeometry(*e, flags, width, height, depth)) {
    MemFree(e);
    return nullptr;
  }
  if (!IsLight(*e)) {
    int32_t bytes = 0;
    uint32_t header = 0;
    if (e->depth <= 8 && (e->flags & kEbmOwnsPalette) != 0) {
      // Uses the stored depth: 4 planes give 16 entries, and the count goes into the upper half of
      // the header.
      const int entries = 1 << e->depth;
      bytes = int32_t(EbmPaletteBytes(entries));
      header = uint32_t(entries) << 16;
      e->paletteCount = int16_t(entries);
    } else if (e->depth == 16 || e->depth == 24 || e->depth == 32) {
      bytes = kDeepPaletteBytes;
      header = kPaletteRoom256 | (e->depth == 16 ? kPalette16Bit : kPalette24Bit);
      // Deep bitmaps get a palette whether or not the caller asked for one, so the flag is set to
      // match.
      e->flags |= kEbmOwnsPalette;
    }
    if (bytes != 0) {
      e->palette = AllocZeroed<EbmPalette>(uint64_t(bytes));
      if (e->palette == nullptr) {
        MemFree(e);
        return nullptr;
      }
      e->palette->header = header;
      e->paletteSize = bytes;
    }
  }
  if ((e->flags & kEbmExternalPixels) == 0) {
    Ebm* moved = nullptr;
    // On failure only the palette and the record exist yet, so they are freed by hand instead of
    // through EbmFree.
    if (EbmCreateSurface(ctx, e, &moved) == 0) {
      if (!IsLight(*e)) MemFree(e->palette);
      MemFree(e);
      return nullptr;
    }
    // The device may hand back a different record in place of this one; from here on only the new
    // one may be used.
    if (moved != nullptr) e = moved;
  }
  if (EbmPrepare(ctx, e) == 0) {
    EbmFree(ctx, e);
    return nullptr;
  }
  return e;
}

// Can be run again on the same bitmap: steps that rebuild something free their earlier result
// first. It returns 1, or 0 after dropping the derived buffers.
int EbmPrepare(EbmContext& ctx, Ebm* e) {
  if (e == nullptr) return 0;
  // Records filled by the picture readers come from files.
  if (e->width < 1 || e->height < 1) return 0;
  const bool light = IsLight(*e);

  if (!light && (e->flags & kEbmDirtyRects) != 0) {
    const int32_t limit = ctx.dirtyLimit > 0 ? ctx.dirtyLimit : 0;
    // Room for one rectangle more than the limit: a limit of 50 gives 51, and a negative limit
    // counts as 0.
    const uint64_t bytes = (uint64_t(limit) + 1) * sizeof(DirtyRect);
    MemFree(e->dirtyRects);
    e->dirtyRectsSize = 0;
    e->dirtyRects = AllocZeroed<DirtyRect>(bytes);
    if (e->dirtyRects == nullptr) goto fail;
    e->dirtyRectsSize = int32_t(bytes);
  } else {
    if (!light) {
      MemFree(e->dirtyRects);
      e->dirtyRects = nullptr;
      e->dirtyRectsSize = 0;
    }
    e->flags &= ~kEbmDirtyRects;
  }

  if (!PrepareMask(ctx, *e)) goto fail;
  if (!PrepareColourTables(ctx, *e)) goto fail;

  if (!light) {
    if (IsChunky(*e)) {
      // Chunky bitmaps get column, row and offset tables, planar ones the row offsets alone.
      if ((e->flags & kEbmTables) != 0 && EbmBuildTables(e) == 0) goto fail;
    } else {
      EbmFreeTables(e);
      if ((e->flags & kEbmTables) != 0 && !BuildRowOffsets(*e)) goto fail;
    }
  }

  // Bitmaps that carry kEbmForeignDevice as well, such as the screen's, bring their own device
  // record and are passed over.
  if ((e->flags & (kEbmForeignDevice | kEbmDevice)) == kEbmDevice) {
    const EbmDeviceOps* ops = Ops(ctx);
    if (ops == nullptr || ops->allocDeviceRecord == nullptr ||
        ops->allocDeviceRecord(ctx, e) == 0) {
      goto fail;
    }
  }
  return 1;

fail:
  // Undoes the derived buffers only. Pixels, palette and name stay with the caller, which is why
  // EbmNew follows a failure with EbmFree.
  EbmFreeBuffers(ctx, e);
  return 0;
}

void EbmFree(EbmContext& ctx, Ebm* e) {
  if (e == nullptr) return;
  // A block member never walks the chain, even if it carries the head flag. The walk ends at null
  // or back at the head, so open and circular chains both work.
  if ((e->flags & (kEbmChainHead | kEbmBlockMember)) == kEbmChainHead) {
    Ebm* member = e->next;
    while (member != nullptr && member != e) {
      // Read before FreeOne, which may free the record that holds it.
      Ebm* following = member->next;
      FreeOne(ctx, member);
      member = following;
    }
    e->next = nullptr;
  }
  FreeOne(ctx, e);
}

// Nulls the pointers it frees, so EbmFree can call it again after a failed EbmPrepare has already
// done so.
void EbmFreeBuffers(EbmContext& ctx, Ebm* e) {
  if (e == nullptr) return;
  const bool light = IsLight(*e);
  if (!light) {
    MemFree(e->dirtyRects);
    e->dirtyRects = nullptr;
    e->dirtyRectsSize = 0;
  }
  FreeMask(*e);
  if (!light) FreeColourTable(*e);
  EbmFreeTables(e);
  if ((e->flags & kEbmForeignDevice) == 0 && e->surface != nullptr) {
    const EbmDeviceOps* ops = Ops(ctx);
    if (ops != nullptr && ops->freeDeviceRecord != nullptr) ops->freeDeviceRecord(ctx, e);
  }
}

int EbmBuildTables(Ebm* e) {
  if (e == nullptr || IsLight(*e)) return 0;
  EbmFreeTables(e);
  e->columnTable = AllocZeroed<int16_t>(uint64_t(e->width) * sizeof(int16_t));
  if (e->columnTable == nullptr) return EbmFreeTables(e), 0;
  e->columnTableSize = e->width * int32_t(sizeof(int16_t));
  // Pixels left from x to the right edge: for width 640, entry 0 is 640 and entry 639 is 1. The
  // row table counts down the same way.
  for (int x = 0; x < e->width; ++x) e->columnTable[x] = int16_t(e->width - x);

  e->rowTable = AllocZeroed<int16_t>(uint64_t(e->height) * sizeof(int16_t));
  if (e->rowTable == nullptr) return EbmFreeTables(e), 0;
  e->rowTableSize = e->height * int32_t(sizeof(int16_t));
  for (int y = 0; y < e->height; ++y) e->rowTable[y] = int16_t(e->height - y);

  if (!BuildRowOffsets(*e)) return EbmFreeTables(e), 0;
  return 1;
}

void EbmFreeTables(Ebm* e) {
  if (e == nullptr || IsLight(*e)) return;
  MemFree(e->columnTable);
  MemFree(e->rowTable);
  MemFree(e->rowOffsets);
  e->columnTable = nullptr;
  e->rowTable = nullptr;
  e->rowOffsets = nullptr;
  e->columnTableSize = e->rowTableSize = e->rowOffsetsSize = 0;
}

void EbmSetName(Ebm* e, const char* name) {
  if (e == nullptr) return;
  // The bitmap owns the string; FreeOne releases it with MemFree.
  e->name = foundation::ReplaceString(e->name, name);
}

uint64_t EbmMemorySize(const EbmContext& ctx, const Ebm* e) {
  if (e == nullptr) return 0;
  uint64_t total = 0;
  if ((e->flags & (kEbmChainHead | kEbmBlockMember)) == kEbmChainHead) {
    for (const Ebm* m = e->next; m != nullptr && m != e; m = m->next) {
      total += MemorySizeOne(ctx, *m);
    }
  }
  return total + MemorySizeOne(ctx, *e);
}

int EbmCreateSurface(EbmContext& ctx, Ebm* e, Ebm** replaced) {
  // Cleared first, so the caller sees null on the early failure returns too.
  if (replaced != nullptr) *replaced = nullptr;
  if (e == nullptr) return 0;
  if ((e->flags & kEbmDevice) != 0) {
    const EbmDeviceOps* ops = Ops(ctx);
    if (ops == nullptr || ops->createSurface == nullptr) return 0;
    Ebm* moved = nullptr;
    int ok = ops->createSurface(ctx, e, &moved);
    if (replaced != nullptr) *replaced = moved;
    return ok;
  }
  // Pixels that are already attached are kept and not cleared.
  if (e->pixels == nullptr) {
    e->pixels = AllocZeroed<uint8_t>(EbmPixelBytes(*e));
    if (e->pixels == nullptr) return 0;
  }
  return 1;
}

int EbmReleaseSurface(EbmContext& ctx, Ebm* e) {
  if (e == nullptr) return 0;
  if ((e->flags & kEbmDevice) != 0) {
    const EbmDeviceOps* ops = Ops(ctx);
    if (ops == nullptr || ops->releaseSurface == nullptr) return 0;
    return ops->releaseSurface(ctx, e);
  }
  // A depth-1 planar mask is the pixel plane itself: it goes with the pixels.
  if (e->mask == e->pixels) e->mask = nullptr;
  // Pixels of a single-block bitmap lie inside its block, so only the pointer is dropped.
  if ((e->flags & kEbmSingleBlock) == 0) MemFree(e->pixels);
  e->pixels = nullptr;
  return 1;
}

int EbmHasSurface(const EbmContext& ctx, const Ebm* e) {
  if (e == nullptr || e->surface == nullptr) return 0;
  const EbmDeviceOps* ops = Ops(ctx);
  return ops != nullptr && ops->hasSurface != nullptr && ops->hasSurface(e) != 0 ? 1 : 0;
}

namespace {

// 1 locked (or nothing to lock), 0 the lock failed; *locked tells whether
// this call took a lock.
int LockOne(EbmContext& ctx, Ebm* e, bool* locked) {
  *locked = false;
  // A bitmap that already has pixels takes no new lock, so when the other bitmap then fails,
  // EbmLock does not unlock it from under its holder.
  if (e == nullptr || e->pixels != nullptr || EbmHasSurface(ctx, e) == 0) return 1;
  const EbmDeviceOps* ops = Ops(ctx);
  // Success also requires a pixel pointer. The function table cannot be null here, since
  // EbmHasSurface has just answered through it.
  if (ops->lockSurface == nullptr || ops->lockSurface(ctx, e) == 0 || e->pixels == nullptr) {
    e->pixels = nullptr;
    return 0;
  }
  *locked = true;
  return 1;
}

void UnlockOne(EbmContext& ctx, Ebm* e) {
  // Memory bitmaps leave here, so their pixel pointer is never cleared by an unlock.
  if (EbmHasSurface(ctx, e) == 0) return;
  if (Ops(ctx)->unlockSurface != nullptr) Ops(ctx)->unlockSurface(ctx, e);
  e->pixels = nullptr;
}

}  // namespace

// Returns 1 when each bitmap given has a surface, 0 when one of them is a memory bitmap, and 2
// when a lock failed. On 0 a lock taken on the other bitmap is still held and needs EbmUnlock; on
// 2 no lock taken here remains.
int EbmLock(EbmContext& ctx, Ebm* destination, Ebm* source) {
  bool destinationLocked = false, sourceLocked = false;
  if (LockOne(ctx, destination, &destinationLocked) == 0) return 2;
  // When source and destination are the same device bitmap, the pixels are set by now and no
  // second lock is taken.
  if (LockOne(ctx, source, &sourceLocked) == 0) {
    if (destinationLocked) UnlockOne(ctx, destination);
    return 2;
  }
  if (source != nullptr && EbmHasSurface(ctx, source) == 0) return 0;
  if (destination != nullptr && EbmHasSurface(ctx, destination) == 0) return 0;
  return 1;
}

void EbmUnlock(EbmContext& ctx, Ebm* destination, Ebm* source) {
  UnlockOne(ctx, destination);
  // One bitmap passed in both roles was locked once and is unlocked once.
  if (source != destination) UnlockOne(ctx, source);
}

}  // namespace gfx2d
