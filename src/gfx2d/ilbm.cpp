// IFF ILBM pictures, and the dispatch of LoadILBM's other file kinds.
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/byte_reader.h"
#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"
#include "gfx2d/picture_detail.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d {

using foundation::ByteReader;
using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// Finds the four letters from the current position; the file then stands
// just behind them.
bool SearchTag(IffFile& f, const char tag[4]) {
  if (f.position > f.bytes.size()) return false;
  auto from = f.bytes.begin() + static_cast<std::ptrdiff_t>(f.position);
  auto found = std::search(from, f.bytes.end(), tag, tag + 4);
  if (found == f.bytes.end()) {
    f.position = f.bytes.size();
    return false;
  }
  f.position = static_cast<size_t>(found - f.bytes.begin()) + 4;
  return true;
}

void StepBack(IffFile& f, size_t n) { f.position = f.position >= n ? f.position - n : 0; }

}  // namespace

uint32_t IffFindChunk(const char tag[4], IffFile& f, int index) {
  if (index < 1) {
    f.position = 0;
    f.rememberedIndex = 0;
    f.rememberedPosition = 0;
  } else if (index == f.rememberedIndex) {
    f.position = f.rememberedPosition;
  } else if (index == f.rememberedIndex + 1 && index > 1) {
    f.position = f.rememberedPosition + 9;
    if (!SearchTag(f, "BMHD")) return 0;
    StepBack(f, 9);
    f.rememberedIndex = index;
    f.rememberedPosition = f.position;
  } else if (index == 1) {
    f.position = 0;
    if (!SearchTag(f, "BMHD") || !SearchTag(f, "BMHD")) return 0;
    StepBack(f, 9);
    f.rememberedIndex = 1;
    f.rememberedPosition = f.position;
  } else {
    foundation::FatalExit(kExitBadEbm);
  }
  if (!SearchTag(f, tag)) return 0;
  if (f.bytes.size() - f.position < 4) {
    f.position = f.bytes.size();
    return 0;
  }
  const uint8_t* p = f.bytes.data() + f.position;
  f.position += 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

namespace {

struct BitmapHeader {
  uint16_t width, height;
  int16_t x, y;
  uint8_t planes, masking, compression, pad;
  uint16_t transparent;
  uint8_t xAspect, yAspect;
  int16_t pageWidth, pageHeight;
};

bool ReadBitmapHeader(IffFile& f, int index, BitmapHeader& h) {
  const uint32_t size = IffFindChunk("BMHD", f, index);
  if (size < 20) return false;
  ByteReader r(f.bytes.subspan(f.position));
  h.width = r.be16();
  h.height = r.be16();
  h.x = r.beI16();
  h.y = r.beI16();
  h.planes = r.u8();
  h.masking = r.u8();
  h.compression = r.u8();
  h.pad = r.u8();
  h.transparent = r.be16();
  h.xAspect = r.u8();
  h.yAspect = r.u8();
  h.pageWidth = r.beI16();
  h.pageHeight = r.beI16();
  return r.ok();
}

// Reads `count` bytes of one plane row into `out`: plainly, or with
// ByteRun1. A run that passes the row's end is cut there; the bytes it
// still holds are taken from the body and dropped, as the row buffer's
// slack once swallowed them. False at the end of the body.
bool ReadPlaneRow(ByteReader& body, bool byteRun, uint8_t* out, size_t count) {
  if (!byteRun) {
    std::span<const uint8_t> row = body.take(count, "row");
    if (!body.ok()) return false;
    std::memcpy(out, row.data(), count);
    return true;
  }
  size_t at = 0;
  while (at < count) {
    const uint8_t n = body.u8("ByteRun1 control");
    if (n <= 128) {
      // 128 is a literal of 129 bytes in these files, not a no-op.
      std::span<const uint8_t> literal = body.take(size_t{n} + 1, "ByteRun1 literal");
      if (!body.ok()) return false;
      const size_t keep = std::min(literal.size(), count - at);
      std::memcpy(out + at, literal.data(), keep);
      at += keep;
    } else {
      const uint8_t value = body.u8("ByteRun1 run");
      if (!body.ok()) return false;
      const size_t keep = std::min(size_t(257 - n), count - at);
      std::memset(out + at, value, keep);
      at += keep;
    }
  }
  return body.ok();
}

// Bit x (most significant first) of a 1-bit row.
inline unsigned Bit(const uint8_t* row, size_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// What a picture of `planes` planes becomes for `flags`: the result's flags
// and depth. False when the request cannot be met (chunky pixels of 9 to 15, 17 to 23 or more than
// 24 planes, or a depth request that does not fit the planes).
bool ResultKind(uint32_t flags, int planes, uint32_t& resultFlags, int& depth) {
  const uint32_t requested = flags & kEbmDepthFlags;
  resultFlags = flags & ~(kEbmDepthFlags | kEbmStoredDepth | kEbmRemapToScreen | kEbmDevice |
                          kEbmTexture | kEbmMipmapped | kEbmChainHead);
  if ((flags & kEbmChunky) == 0) {
    depth = planes;
    return planes <= 32;
  }
  if (planes <= 8) {
    depth = 8;
    return true;
  }
  if (planes == 16 && (requested == 0 || requested == kEbm16Bit)) {
    depth = 16;
    resultFlags |= kEbm16Bit;
    return true;
  }
  if (planes == 24 && requested != kEbm16Bit) {
    depth = (requested & kEbm32Bit) != 0 ? 32 : 24;
    resultFlags |= depth == 32 ? kEbm32Bit : kEbm24Bit;
    return true;
  }
  return false;
}

bool AttachColourMap(IffFile& f, int index, Ebm* e) {
  const uint32_t size = IffFindChunk("CMAP", f, index);
  if (size == 0) return false;
  const int entries = static_cast<int>(std::min<uint32_t>(size / 3, 256));
  ByteReader r(f.bytes.subspan(f.position));
  std::span<const uint8_t> rgb = r.take(size_t(entries) * 3, "CMAP");
  if (!r.ok() || entries == 0) return false;
  const size_t bytes = EbmPaletteBytes(entries);
  auto* palette = static_cast<EbmPalette*>(MemAlloc(bytes, kMemClear));
  if (palette == nullptr) return false;
  palette->header = uint32_t(entries) << 16;
  EbmPaletteEntry* entry = palette->entries();
  for (size_t i = 0; i < size_t(entries); ++i) {
    entry[i] = {ComponentFraction(rgb[3 * i]), ComponentFraction(rgb[3 * i + 1]),
                ComponentFraction(rgb[3 * i + 2])};
  }
  e->palette = palette;
  e->paletteSize = static_cast<int32_t>(bytes);
  e->paletteCount = static_cast<int16_t>(entries);
  e->flags |= kEbmOwnsPalette;
  return true;
}

bool AttachDeepPalette(Ebm* e) {
  auto* palette = static_cast<EbmPalette*>(MemAlloc(kDeepPaletteBytes, kMemClear));
  if (palette == nullptr) return false;
  palette->header = kPaletteRoom256;
  if (e->depth == 16 && (e->flags & kEbmChunky) != 0) palette->header |= kPalette16Bit;
  if (e->depth >= 24 && (e->flags & kEbmChunky) != 0) palette->header |= kPalette24Bit;
  e->palette = palette;
  e->paletteSize = kDeepPaletteBytes;
  e->flags |= kEbmOwnsPalette;
  return true;
}

// Turns one picture row of `planes` plane rows (W2 bytes each) into the
// bitmap's row y.
void StoreRow(Ebm* e, const uint8_t* planesRow, int planes, size_t w2, int y) {
  if ((e->flags & kEbmChunky) == 0) {
    for (int p = 0; p < planes; ++p) {
      std::memcpy(e->pixels + size_t(p) * size_t(e->planeStep) + size_t(y) * size_t(e->pitch),
                  planesRow + size_t(p) * w2, w2);
    }
    return;
  }
  uint8_t* out = e->pixels + size_t(y) * size_t(e->pitch);
  const size_t columns = w2 * 8;
  if (e->depth == 8) {
    for (size_t x = 0; x < columns; ++x) {
      unsigned v = 0;
      for (int p = 0; p < planes; ++p) v |= Bit(planesRow + size_t(p) * w2, x) << p;
      out[x] = static_cast<uint8_t>(v);
    }
  } else if (e->depth == 16) {
    for (size_t x = 0; x < columns; ++x) {
      unsigned v = 0;
      for (int p = 0; p < 16; ++p) v |= Bit(planesRow + size_t(p) * w2, x) << p;
      const uint16_t pixel = static_cast<uint16_t>(v);
      std::memcpy(out + 2 * x, &pixel, 2);
    }
  } else {
    const size_t step = size_t(e->bytesPerPixel);
    for (size_t x = 0; x < columns; ++x) {
      unsigned channel[3] = {0, 0, 0};  // red, green, blue
      for (int p = 0; p < 24; ++p) channel[p / 8] |= Bit(planesRow + size_t(p) * w2, x) << (p % 8);
      out[step * x] = static_cast<uint8_t>(channel[2]);
      out[step * x + 1] = static_cast<uint8_t>(channel[1]);
      out[step * x + 2] = static_cast<uint8_t>(channel[0]);
    }
  }
}

bool ReadBody(IffFile& f, int index, const BitmapHeader& h, Ebm* e) {
  if (h.compression > 1) return true;  // such pictures stay blank
  if (IffFindChunk("BODY", f, index) == 0 && f.position >= f.bytes.size()) return true;
  // The body runs to the end of the file, whatever its chunk size says.
  ByteReader body(f.bytes.subspan(f.position));
  const size_t w2 = size_t(EbmRowWords(h.width));
  const size_t rowBytes = w2 * h.planes;
  // A body too short for the picture fails before the pixels are made:
  // ByteRun1 packs at most 128 bytes into 2.
  const uint64_t needed = uint64_t(rowBytes) * h.height;
  if (needed >
      (h.compression == 0 ? uint64_t(body.remaining()) : uint64_t(body.remaining()) * 64)) {
    return false;
  }
  auto* row = static_cast<uint8_t*>(MemAlloc(rowBytes, 0));
  if (row == nullptr) return false;
  bool ok = true;
  for (int y = 0; y < h.height && ok; ++y) {
    for (int p = 0; p < h.planes && ok; ++p) {
      ok = ReadPlaneRow(body, h.compression == 1, row + size_t(p) * w2, w2);
    }
    if (ok) StoreRow(e, row, h.planes, w2, y);
  }
  MemFree(row);
  return ok;
}

// One picture of an ILBM file: the first (index 0) or a chain member.
Ebm* LoadPicture(EbmContext& ctx, IffFile& f, uint32_t flags, int index, std::string_view name) {
  BitmapHeader h{};
  if (!ReadBitmapHeader(f, index, h) || h.planes == 0) return nullptr;
  uint32_t resultFlags;
  int depth;
  if (!ResultKind(flags, h.planes, resultFlags, depth)) return nullptr;
  Ebm* e = detail::NewPictureRecord(resultFlags, h.width, h.height, depth);
  if (e == nullptr) return nullptr;
  // A light record keeps no palette, so it is freed here, not by EbmFree;
  // the colour map of a light picture serves only its remapping.
  const bool light = (e->flags & kEbmLight) != 0;
  auto fail = [&] {
    if (light) {
      MemFree(e->palette);
      e->palette = nullptr;
    }
    EbmFree(ctx, e);
    return nullptr;
  };
  if (h.planes <= 8) {
    if (!AttachColourMap(f, index, e)) return fail();
  } else if (!light && !AttachDeepPalette(e)) {
    return fail();
  }
  if (!ReadBody(f, index, h, e)) return fail();
  if (!light && name.size() > 0) {
    std::string copy(name);
    EbmSetName(e, copy.c_str());
  }
  const bool eightBit = e->depth <= 8 && (e->flags & kEbmChunky) != 0;
  if (eightBit && (flags & kEbmRemapToScreen) != 0) {
    if (light) {
      // Remapped through its colour map, which the remap reads only from
      // bitmaps that are not light.
      e->flags &= ~kEbmLight;
      detail::MatchScreenPalette(ctx, e, false);
      e->flags |= kEbmLight;
    } else {
      detail::MatchScreenPalette(ctx, e, true);
    }
  }
  if (light) {
    MemFree(e->palette);
    e->palette = nullptr;
    e->paletteSize = 0;
    e->paletteCount = 0;
    e->flags &= ~kEbmOwnsPalette;
  }
  if ((e->flags & kEbmDepthFlags) != 0 && (flags & kEbmStoredDepth) == 0) {
    ConvertEbmPixels(ctx, e, ConvertDirection::ToDevice);
  }
  return detail::FinishPicture(ctx, e, flags);
}

}  // namespace

Ebm* DecodeIlbm(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags,
                std::string_view name) {
  if (file.size() < 4) return nullptr;
  const bool form = std::memcmp(file.data(), "FORM", 4) == 0;
  const bool list = std::memcmp(file.data(), "LIST", 4) == 0;
  if (!form && !list) {
    if ((flags & kEbmBlockMember) != 0) return nullptr;
    return detail::DecodePackedBitmaps(ctx, file, flags, std::memcmp(file.data(), "PACK", 4) == 0);
  }
  IffFile f{file};
  Ebm* head = LoadPicture(ctx, f, flags, 0, name);
  if (head == nullptr || !list || (flags & kEbmBlockMember) != 0) return head;
  const uint32_t memberFlags = flags | kEbmBlockMember;
  Ebm* tail = head;
  for (int index = 1;; ++index) {
    Ebm* member = LoadPicture(ctx, f, memberFlags, index, name);
    if (member == nullptr) break;
    head->flags |= kEbmChainHead;
    tail->next = member;
    tail = member;
  }
  return head;
}

}  // namespace gfx2d
