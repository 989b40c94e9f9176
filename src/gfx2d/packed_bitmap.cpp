// Packed ("PACK") and raw bitmap files: stored EBM records, each with its
// palette and pixels, read into one block that holds the whole chain.
#include <cstring>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "gfx2d/lzw.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "gfx2d/picture_detail.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d::detail {

using foundation::ByteReader;
using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

constexpr size_t kLightRecordBytes = 52;
constexpr size_t kFullRecordBytes = 108;
// Codes of packed bitmaps start at 9 bits.
constexpr int kPackedInitialSize = 8;
constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 30;

// The flags a stored record and the request must agree on.
constexpr uint32_t kLayoutFlags = kEbmChunky | kEbmInterleaved | kEbmOwnsPalette | kEbmLight;

// The fields of a stored record the reader uses (pointers are stored as
// 32-bit words and mean nothing here, except `pixels` in a raw file: the
// offset of the pixels from the record, and `next`: whether another record
// follows).
struct StoredRecord {
  uint32_t pixels;
  int16_t width, height, depth, paletteCount, bytesPerPixel;
  uint32_t flags;
  int16_t rowBytes, pitch;
  int32_t planeSize, planeStep;
  uint32_t next;
};

bool ReadRecord(ByteReader& r, StoredRecord& s) {
  s.pixels = r.be32("pixels");
  s.width = r.beI16("width");
  s.height = r.beI16("height");
  s.depth = r.beI16("depth");
  s.paletteCount = r.beI16("paletteCount");
  s.bytesPerPixel = r.beI16("bytesPerPixel");
  r.skip(2, "padding");
  s.flags = r.be32("flags");
  s.rowBytes = r.beI16("rowBytes");
  s.pitch = r.beI16("pitch");
  s.planeSize = r.beI32("planeSize");
  s.planeStep = r.beI32("planeStep");
  r.skip(8, "blockSize, mask");
  s.next = r.be32("next");
  r.skip(8, "name, surface");
  if ((s.flags & kEbmLight) == 0) r.skip(kFullRecordBytes - kLightRecordBytes, "full record");
  return r.ok();
}

// One bitmap read from the file, before the block is laid out.
struct Piece {
  StoredRecord stored;
  Ebm geometry;                   // flags and geometry of the result
  std::vector<uint32_t> palette;  // header and entry words (8 bits or fewer)
  size_t pixelsAt = 0;            // file offset of the LZW stream or the raw pixels
};

// Fills the pixel memory of a piece (`pixels`, the geometry's size) from
// the file; the stream was measured when the piece was read.
void FillPixels(const Piece& p, std::span<const uint8_t> file, bool packed, uint8_t* pixels) {
  const Ebm& g = p.geometry;
  if (packed) {
    const LzwRows rows{pixels, size_t(g.rowBytes), size_t(g.pitch), size_t(g.height)};
    UnpackLzwBitmap(rows, kPackedInitialSize, file.subspan(p.pixelsAt));
  } else {
    std::memcpy(pixels, file.data() + p.pixelsAt, size_t(EbmPixelBytes(g)));
  }
}

// The geometry of a stored record must be exactly what its flags and depth
// call for, so that the pixels can never be read or written outside it.
bool CheckGeometry(const StoredRecord& s, uint32_t flags, Ebm& geometry) {
  if (!EbmSetGeometry(geometry, flags, s.width, s.height, s.depth)) return false;
  if (s.planeSize != int64_t{EbmRowWords(s.width)} * s.height) return false;
  return geometry.depth == s.depth && geometry.rowBytes == s.rowBytes &&
         geometry.pitch == s.pitch && geometry.planeSize == s.planeSize &&
         geometry.planeStep == s.planeStep && geometry.bytesPerPixel == s.bytesPerPixel;
}

// The result's flags from the request and the stored flags; false when they
// disagree.
bool ResultFlags(uint32_t request, uint32_t stored, uint32_t& result) {
  const uint32_t storedDepth = stored & kEbmDepthFlags;
  if ((request & kEbmStoredDepth) != 0) {
    request =
        (request & ~(kEbmDepthFlags | kEbmDevice | kEbmTexture | kEbmMipmapped)) | storedDepth;
  } else if ((request & kEbmDepthFlags) != storedDepth) {
    return false;
  }
  if ((request & kLayoutFlags) != (stored & kLayoutFlags)) return false;
  result = request & ~(kEbmStoredDepth | kEbmRemapToScreen | kEbmChainHead | kEbmBlockMember |
                       kEbmSingleBlock | kEbmExternalPixels);
  return true;
}

bool ReadPalette(ByteReader& r, Piece& piece) {
  const uint32_t header = r.be32("palette header");
  const uint32_t count = header >> 16;
  if (!r.ok() || count > 256) return false;
  // Header and count + 1 entries.
  const size_t words = (EbmPaletteBytes(int(count)) - 4) / 4;
  if (!r.countFits(words, 4, "palette")) return false;
  piece.palette.reserve(words + 1);
  piece.palette.push_back(header);
  for (size_t i = 0; i < words; ++i) piece.palette.push_back(r.be32("palette entry"));
  return r.ok();
}

size_t Align16(uint64_t n) { return static_cast<size_t>((n + 15) & ~uint64_t{15}); }

[[noreturn]] void BrokenChain() { foundation::FatalExit(kExitBadEbm); }

// Lays the pieces out in one block: each record, its palette (8 bits or
// fewer) and, for memory bitmaps, its pixels.
Ebm* BuildBlock(EbmContext& ctx, const std::vector<Piece>& pieces, std::span<const uint8_t> file,
                bool packed, uint32_t request) {
  const bool device = (pieces.front().geometry.flags & kEbmDevice) != 0;
  uint64_t total = 0;
  for (const Piece& p : pieces) {
    total += Align16(sizeof(Ebm)) + Align16(p.palette.size() * 4);
    if (!device) total += Align16(EbmPixelBytes(p.geometry));
  }
  // The largest bitmap a record can describe takes just under 1 GiB; a
  // chain that needs more than that is refused rather than tried.
  if (total > kMaxBlockBytes) return nullptr;
  auto* block = static_cast<uint8_t*>(MemAlloc(size_t(total), kMemClear));
  if (block == nullptr) return nullptr;

  size_t at = 0;
  Ebm* head = nullptr;
  Ebm* tail = nullptr;
  for (const Piece& p : pieces) {
    auto* e = new (block + at) Ebm(p.geometry);
    at += Align16(sizeof(Ebm));
    e->flags |= kEbmSingleBlock;
    if (head == nullptr) {
      head = e;
      head->blockSize = static_cast<int32_t>(total);
      if (pieces.size() > 1) head->flags |= kEbmChainHead;
    } else {
      e->flags |= kEbmBlockMember;
      tail->next = e;
    }
    tail = e;
    const bool light = (e->flags & kEbmLight) != 0;
    if (!p.palette.empty()) {
      auto* words = reinterpret_cast<uint32_t*>(block + at);
      std::memcpy(words, p.palette.data(), p.palette.size() * 4);
      at += Align16(p.palette.size() * 4);
      if (!light) {
        e->palette = reinterpret_cast<EbmPalette*>(words);
        e->paletteSize = static_cast<int32_t>(p.palette.size() * 4);
        const int count = e->palette->count();
        e->paletteCount = static_cast<int16_t>(
            p.stored.paletteCount >= 0 && p.stored.paletteCount < count ? p.stored.paletteCount
                                                                        : count);
      }
    } else if (!light && e->depth > 8) {
      auto* palette = static_cast<EbmPalette*>(MemAlloc(kDeepPaletteBytes, kMemClear));
      if (palette == nullptr) {
        EbmFree(ctx, head);
        return nullptr;
      }
      palette->header = kPaletteRoom256 | (e->depth == 16 ? kPalette16Bit : kPalette24Bit);
      e->palette = palette;
      e->paletteSize = kDeepPaletteBytes;
      e->flags |= kEbmOwnsPalette;
    }
    if (!device) {
      e->pixels = block + at;
      FillPixels(p, file, packed, e->pixels);
      at += Align16(EbmPixelBytes(p.geometry));
    }
    if (EbmPrepare(ctx, e) == 0) {
      EbmFree(ctx, head);
      return nullptr;
    }
  }

  for (size_t i = 0; device && i < pieces.size(); ++i) {
    // Records stay where they are: a device that wants to move one cannot
    // be used, since the chain and the block point at it.
    Ebm* e = head;
    for (size_t k = 0; k < i; ++k) e = e->next;
    Ebm* moved = nullptr;
    if (EbmCreateSurface(ctx, e, &moved) == 0 || moved != nullptr ||
        EbmLock(ctx, e, nullptr) == 2 || e->pixels == nullptr) {
      EbmFree(ctx, head);
      return nullptr;
    }
    FillPixels(pieces[i], file, packed, e->pixels);
    EbmUnlock(ctx, e, nullptr);
  }

  for (Ebm* e = head; e != nullptr; e = e->next) {
    if ((e->flags & kEbmDepthFlags) != 0 && (request & kEbmStoredDepth) == 0) {
      ConvertEbmPixels(ctx, e, ConvertDirection::ToDevice);
    }
  }
  if ((request & kEbmRemapToScreen) != 0 && (head->flags & kEbmLight) == 0) {
    MatchScreenPalette(ctx, head, false);
  }
  return head;
}

}  // namespace

Ebm* DecodePackedBitmaps(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags,
                         bool packed) {
  ByteReader header(file);
  if (packed) {
    header.skip(4, "PACK");
    header.be32("first word");  // read and never used
    header.be32("block size");  // the block is sized from the records instead
    if (!header.ok()) return nullptr;
  }
  std::vector<Piece> pieces;
  size_t position = header.offset();
  for (;;) {
    ByteReader r(file.subspan(position));
    Piece piece{};
    if (!ReadRecord(r, piece.stored)) return nullptr;
    const StoredRecord& s = piece.stored;
    uint32_t resultFlags;
    if (!ResultFlags(flags, s.flags, resultFlags)) return nullptr;
    if (!CheckGeometry(s, resultFlags, piece.geometry)) return nullptr;
    if (s.depth <= 8 && !ReadPalette(r, piece)) return nullptr;

    const uint64_t pixelBytes = EbmPixelBytes(piece.geometry);
    size_t end;
    if (packed) {
      // Measured here by decoding into one scratch row; decoded for real
      // into the block once every record is known.
      piece.pixelsAt = position + r.offset();
      std::vector<uint8_t> scratch(size_t(s.rowBytes));
      const LzwRows rows{scratch.data(), scratch.size(), 0, size_t(s.height)};
      const size_t consumed =
          UnpackLzwBitmap(rows, kPackedInitialSize, file.subspan(piece.pixelsAt));
      if (consumed == 0) return nullptr;
      end = piece.pixelsAt + consumed;
    } else {
      // Raw pixels lie at their stored offset from the record.
      const uint64_t from = uint64_t(position) + s.pixels;
      if (from + pixelBytes > file.size() || from < position + r.offset()) return nullptr;
      piece.pixelsAt = size_t(from);
      end = size_t(from + pixelBytes);
    }
    pieces.push_back(std::move(piece));
    if (pieces.back().stored.next == 0) break;
    if (end >= file.size()) BrokenChain();
    position = end;
  }
  return BuildBlock(ctx, pieces, file, packed, flags);
}

}  // namespace gfx2d::detail
