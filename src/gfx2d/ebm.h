#pragma once
// The EBM: the one bitmap record of the system. Screen buffers, textures,
// fonts, pictures and scratch bitmaps are all EBMs. Pixels are chunky (each
// pixel whole, 1 to 4 bytes) or planar (1-bit planes, as in IFF ILBM); they
// live in counted memory or, for device-backed bitmaps, in a device surface
// reached through the EbmDeviceOps table of the context.
//
// Geometry: every row is rounded up to whole 16-pixel groups. With
// W2 = ((width + 15) >> 3) & ~1, the bytes of a 1-bit row:
//   chunky:  rowBytes = pitch = W2 * 8 * bytesPerPixel
//   planar:  rowBytes = W2; pitch = depth * W2 interleaved (flag 0x1), else W2
//   planeSize = W2 * height; planeStep = planeSize (planar, separate planes)
//   or rowBytes; pixel memory = (chunky ? 8 * bytesPerPixel : depth) * planeSize.
//
// Ownership: the creator frees a bitmap with EbmFree. A bitmap owns its
// name, mask plane (unless that is its pixel plane), dirty array, lookup
// tables, an owned colour table, an owned palette (paletteSize != 0), its
// device record (unless kEbmForeignDevice) and its pixel memory (unless it
// is part of a single block). Every buffer is a counted allocation
// (foundation::MemAlloc); pixels handed to a bitmap must be one too.
//
// Records filled by a reader: start from a zero record (counted, or placed
// in a block), set the geometry with EbmSetGeometry or from stored fields,
// then pixels, palette and paletteSize, then EbmPrepare, which refuses
// geometry that would read outside the pixel memory it describes. A single
// block holds the head record at its start (kEbmSingleBlock, blockSize = the
// block's bytes, kEbmChainHead when members follow through `next`); each
// member carries kEbmSingleBlock | kEbmBlockMember. Palettes of bitmaps of 8
// bits or fewer may lie in the block; deeper bitmaps' palettes are separate
// counted blocks (paletteSize set) and are freed with their bitmap.
//
// Main thread only.

#include <cstddef>
#include <cstdint>

#include "gfx2d/screen.h"

namespace devices {
struct VideoDevice;  // the display device, for device-backed bitmaps
}

namespace gfx2d {

struct Ebm;
struct EbmPalette;
struct EbmSurface;   // device record, defined by the device-backed bitmap code
struct DisplayNode;  // defined by the display list

// The flag word.
inline constexpr uint32_t kEbmInterleaved = 0x1;  // planar rows of all planes follow each other
inline constexpr uint32_t kEbmChainHead = 0x2;    // frees the bitmaps reached through next
inline constexpr uint32_t kEbmChunky = 0x4;       // without it: planar
inline constexpr uint32_t kEbmDevice = 0x8;       // pixels in a device surface or texture
inline constexpr uint32_t kEbmLight = 0x10;       // no palette, dirty list, node or tables
inline constexpr uint32_t kEbmNoMask = 0x20;
inline constexpr uint32_t kEbmDirtyRects = 0x40;
inline constexpr uint32_t kEbm16Bit = 0x100;
inline constexpr uint32_t kEbm24Bit = 0x200;
inline constexpr uint32_t kEbmExternalPixels = 0x1000;  // EbmNew makes no pixels; creator sets them
inline constexpr uint32_t kEbm32Bit = 0x2000;
inline constexpr uint32_t kEbmTexture = 0x4000;
inline constexpr uint32_t kEbmMipmapped = 0x8000;
inline constexpr uint32_t kEbmTables = 0x10000;          // column, row and row-offset tables
inline constexpr uint32_t kEbmColourTable24 = 0x80000;   // 768-byte 8-to-24-bit table
inline constexpr uint32_t kEbmColourTable16 = 0x100000;  // 512-byte 8-to-16-bit table
inline constexpr uint32_t kEbmSingleBlock = 0x200000;    // record and pixels are one allocation
inline constexpr uint32_t kEbmBlockMember = 0x400000;    // lives in a chain head's block
inline constexpr uint32_t kEbmOwnsPalette = 0x800000;
inline constexpr uint32_t kEbmForeignDevice = 0x1000000;  // device record not this bitmap's own
inline constexpr uint32_t kEbmPlaneShift = 0x2000000;
inline constexpr uint32_t kEbmAlphaFormat = 0x4000000;
inline constexpr uint32_t kEbmSpareFormat = 0x10000000;
inline constexpr uint32_t kEbmAlphaTextureFormat = 0x20000000;
inline constexpr uint32_t kEbmCompressed = 0x40000000;
inline constexpr uint32_t kEbmDepthFlags = kEbm16Bit | kEbm24Bit | kEbm32Bit;

// Dirty-rectangle count meaning "redraw the whole bitmap".
inline constexpr int16_t kDirtyAll = 9999;
// The default dirty-rectangle limit; arrays hold limit + 1 rectangles.
inline constexpr int32_t kDefaultDirtyLimit = 100;

struct DirtyRect {
  int16_t x, y, width, height;
};

// The bitmap record. A light record (kEbmLight) uses the fields up to
// `surface` only; every operation skips the others for it.
struct Ebm {
  uint8_t* pixels;  // device bitmaps: valid only while locked
  int16_t width;
  int16_t height;
  int16_t depth;  // chunky: 8 * bytesPerPixel; planar: number of planes
  int16_t paletteCount;
  int16_t bytesPerPixel;
  uint32_t flags;
  int16_t rowBytes;   // one row of one plane (planar) or one pixel row (chunky)
  int16_t pitch;      // bytes from one row to the next
  int32_t planeSize;  // bytes of one 1-bit plane; also the mask's size
  int32_t planeStep;  // bytes from one plane to the next
  int32_t blockSize;  // kEbmSingleBlock head: bytes of the whole block
  uint8_t* mask;      // 1-bit plane, rows W2 bytes apart (planar: rowBytes)
  Ebm* next;          // next bitmap of a chain
  char* name;
  EbmSurface* surface;
  // Not used by light records.
  EbmPalette* palette;
  int32_t paletteSize;  // bytes of an owned palette; 0 when shared
  int16_t dirtyCount;   // kDirtyAll (or >= the limit): everything
  DirtyRect* dirtyRects;
  int32_t dirtyRectsSize;
  DisplayNode* node;
  int16_t* columnTable;  // width - x
  int32_t columnTableSize;
  int16_t* rowTable;  // height - y
  int32_t rowTableSize;
  int32_t* rowOffsets;  // y * pitch
  int32_t rowOffsetsSize;
  // 256 device colours for 8-bit indexes: 16-bit words (512 bytes) or byte
  // triples (768 bytes).
  uint8_t* colourTable;
  int32_t colourTableSize;
  // True when colourTable is another bitmap's (ShareEbmPalette): not freed
  // with this one.
  bool colourTableShared;
};

// What RemapToPalette remembers between calls: the source palette and the
// target colours its table was built for, so the frames of one picture file
// reuse the table.
struct RemapState {
  bool valid = false;
  int sourceCount = 0;
  int targetCount = 0;
  uint8_t source[256][3] = {};
  uint8_t target[256][3] = {};
  uint8_t table[256] = {};
};

struct EbmContext;

// The seam to device-backed bitmaps and the display list. Any entry may be
// null; then the bitmaps that need it cannot be made (creation fails) and
// the operations that would call it skip that step. Only device bitmaps get
// a device record: a memory bitmap's `surface` stays null. EbmFree calls
// freeDisplayNode, then releaseSurface, then freeDeviceRecord.
struct EbmDeviceOps {
  // Gives a device bitmap (kEbmDevice) its surface or texture; 1 or 0. When
  // the record has to move, the new address goes to *replaced.
  int (*createSurface)(EbmContext& ctx, Ebm* ebm, Ebm** replaced);
  // Releases the device objects of a device bitmap; 1 or 0.
  int (*releaseSurface)(EbmContext& ctx, Ebm* ebm);
  // Makes sure a device bitmap has its device record; 1 or 0.
  int (*allocDeviceRecord)(EbmContext& ctx, Ebm* ebm);
  // Frees the device record and clears `surface`.
  void (*freeDeviceRecord)(EbmContext& ctx, Ebm* ebm);
  // 1 when the bitmap's device record holds a surface to lock.
  int (*hasSurface)(const Ebm* ebm);
  // Locks the whole surface and sets `pixels` to its bits; 1, or 0 when the
  // lock failed (pixels stay null). Called only while `pixels` is null.
  int (*lockSurface)(EbmContext& ctx, Ebm* ebm);
  // Unlocks it; the caller clears `pixels`.
  void (*unlockSurface)(EbmContext& ctx, Ebm* ebm);
  // Sends a bitmap's palette into its 8-bit texture palette.
  void (*uploadPalette)(EbmContext& ctx, Ebm* ebm);
  // Sends the VideoEBM's palette to the device.
  void (*setDevicePalette)(EbmContext& ctx, Ebm* ebm);
  // Frees a bitmap's display node and takes it out of the display list.
  void (*freeDisplayNode)(EbmContext& ctx, Ebm* ebm);
  // Bytes of one device record, for EbmMemorySize.
  size_t deviceRecordSize;
};

// The state the bitmap and colour code shares: one per program, passed
// explicitly.
struct EbmContext {
  Screen* screen = nullptr;  // null until the screen is open
  const EbmDeviceOps* device = nullptr;
  devices::VideoDevice* video = nullptr;  // what the device operations draw with
  int32_t dirtyLimit = kDefaultDirtyLimit;
  RemapState remap;
};

// W2: the bytes of a 1-bit row of `width` pixels, rounded up to a 16-bit word.
constexpr int32_t EbmRowWords(int32_t width) { return ((width + 15) >> 3) & ~1; }

// Bytes of pixel memory the record's geometry calls for.
uint64_t EbmPixelBytes(const Ebm& ebm);

// Fills the geometry of a zero record from a request, as EbmNew does: the
// depth from the depth flags (16, 24, 32; the last set wins) or, without
// them, the depth flag from a depth of 16, 24 or 32; then width, height,
// flags, depth, bytesPerPixel, rowBytes, pitch, planeSize and planeStep.
// False, with the record untouched, when the request does not fit the
// record: width or height outside 1..32767, a chunky depth other than 1..8,
// 16, 24 or 32, a planar depth outside 1..32, or rowBytes or pitch beyond
// 32767.
bool EbmSetGeometry(Ebm& ebm, uint32_t flags, int width, int height, int depth);

// Creates and prepares a bitmap: record, geometry, palette (2^depth entries
// with kEbmOwnsPalette up to 8 bits; the 3088-byte block for 16, 24 and 32
// bits), zero-filled pixels (unless kEbmExternalPixels) and the buffers of
// EbmPrepare. Null when the request is refused or memory runs out; nothing
// is left allocated then.
Ebm* EbmNew(EbmContext& ctx, uint32_t flags, int width, int height, int depth);

// Builds the buffers the flags ask for on a record whose geometry and
// pixels are set (dirty array, mask plane, colour table, lookup tables,
// device record). 1 on success; 0 after freeing what was made
// (EbmFreeBuffers) when memory runs out or the geometry does not describe
// the pixel memory the mask would be read from. The record stays the
// caller's.
int EbmPrepare(EbmContext& ctx, Ebm* ebm);

// Frees the bitmap and all it owns; a chain head (kEbmChainHead, not a block
// member) frees its whole chain first. A block member (kEbmBlockMember with
// kEbmSingleBlock) frees its buffers only: its record lies in the head's block.
void EbmFree(EbmContext& ctx, Ebm* ebm);

// Frees the dirty array, the mask plane, an owned colour table, the lookup
// tables and (unless kEbmForeignDevice) the device record, and clears them.
void EbmFreeBuffers(EbmContext& ctx, Ebm* ebm);

// Lookup tables: columnTable (width - x), rowTable (height - y), rowOffsets
// (y * pitch). 0 for a light bitmap or when memory runs out (nothing left).
int EbmBuildTables(Ebm* ebm);
void EbmFreeTables(Ebm* ebm);

// Replaces the name with a counted copy; null when that allocation fails.
void EbmSetName(Ebm* ebm, const char* name);

// Bytes the bitmap and its chain occupy, computed without changing anything.
uint64_t EbmMemorySize(const EbmContext& ctx, const Ebm* ebm);

// Gives a new bitmap its pixels: zero-filled memory for a memory bitmap
// whose pixels are null, the device's createSurface for a device bitmap.
// 1 or 0. *replaced (when given) is set to the moved record, or null.
int EbmCreateSurface(EbmContext& ctx, Ebm* ebm, Ebm** replaced);

// Frees a memory bitmap's pixels (unless they lie in a single block) or
// releases a device bitmap's surfaces. 1 or 0.
int EbmReleaseSurface(EbmContext& ctx, Ebm* ebm);

// 1 when the bitmap has a device surface (through the device seam).
int EbmHasSurface(const EbmContext& ctx, const Ebm* ebm);

// Lock protocol around software drawing. Each given bitmap with a device
// surface and no pixels is locked (the destination first); a failed lock
// unlocks what this call locked and yields 2. Otherwise the result is 0
// (software path) when a given bitmap has no surface, a memory bitmap
// among them, and 1 when every given bitmap is device-backed (or none is
// given). Memory bitmaps keep their pixels throughout.
int EbmLock(EbmContext& ctx, Ebm* destination, Ebm* source);
// Unlocks each given bitmap that has a surface and clears its pixels.
void EbmUnlock(EbmContext& ctx, Ebm* destination, Ebm* source);

}  // namespace gfx2d
