#include "gfx2d/picture.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture_detail.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d {

using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// The file layer seam: names use backslashes inside the system.
std::string DiskName(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

bool LoadPictureFile(std::string_view name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  FILE* f = std::fopen(DiskName(name).c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0 && !bytes.empty();
  std::fclose(f);
  return ok;
}

bool SavePictureFile(std::string_view name, std::span<const uint8_t> bytes) {
  const std::string path = DiskName(name);
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

namespace detail {

bool HasExtension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  std::string_view tail = name.substr(name.size() - extension.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

Ebm* NewPictureRecord(uint32_t flags, int width, int height, int depth) {
  Ebm geometry{};
  if (!EbmSetGeometry(geometry, flags, width, height, depth)) return nullptr;
  auto* e = static_cast<Ebm*>(MemAlloc(sizeof(Ebm), kMemClear));
  if (e == nullptr) return nullptr;
  *e = geometry;
  e->pixels = static_cast<uint8_t*>(MemAlloc(size_t(EbmPixelBytes(*e)), kMemClear));
  if (e->pixels == nullptr) {
    MemFree(e);
    return nullptr;
  }
  return e;
}

Ebm* FinishPicture(EbmContext& ctx, Ebm* picture, uint32_t requestFlags) {
  if (picture == nullptr) return nullptr;
  if (EbmPrepare(ctx, picture) == 0) {
    EbmFree(ctx, picture);
    return nullptr;
  }
  if ((requestFlags & kEbmDevice) == 0 || (picture->flags & kEbmDevice) != 0) return picture;
  // The device bitmap is made at the picture's size and depth and filled
  // with its rows.
  const uint32_t keep = kEbmChunky | kEbmInterleaved | kEbmLight | kEbmNoMask | kEbmDepthFlags;
  const uint32_t flags = (requestFlags & ~(keep | kEbmStoredDepth | kEbmRemapToScreen)) |
                         (picture->flags & keep);
  Ebm* device = EbmNew(ctx, flags, picture->width, picture->height, picture->depth);
  if (device != nullptr && ConvertEbmDepth(ctx, device, picture) == 0) {
    EbmFree(ctx, device);
    device = nullptr;
  }
  if (device != nullptr && picture->depth <= 8 && picture->palette != nullptr) {
    CopyEbmPalette(ctx, device, picture, 0, 0, -1);
  }
  EbmFree(ctx, picture);
  return device;
}

void MatchScreenPalette(EbmContext& ctx, Ebm* picture, bool share) {
  if (ctx.screen == nullptr || ctx.screen->videoEbm == nullptr || picture == nullptr) return;
  Ebm* video = ctx.screen->videoEbm;
  if (video->palette == nullptr) return;
  if (share) {
    ShareEbmPalette(ctx, picture, video);
    return;
  }
  // The remap must not take the screen palette for a deep bitmap's, which
  // would only rebuild colour tables.
  const uint32_t saved = video->palette->header;
  video->palette->header &= ~(kPalette16Bit | kPalette24Bit);
  RemapToPalette(ctx, video->palette, picture);
  video->palette->header = saved;
}

}  // namespace detail

Ebm* EbmLoadImage(EbmContext& ctx, uint32_t flags, std::string_view name) {
  if ((flags & kEbmDepthFlags) != 0) flags |= kEbmStoredDepth;
  Ebm* picture = nullptr;
  if (detail::HasExtension(name, ".jpg")) {
    picture = ReadJPEG(ctx, flags, name);
  } else if (detail::HasExtension(name, ".tga")) {
    picture = ReadTGA(ctx, name, flags);
  } else {
    std::string candidate(name);
    picture = ReadJPEG(ctx, flags, candidate + ".jpg");
    if (picture == nullptr) picture = ReadTGA(ctx, candidate + ".tga", flags);
  }
  if (picture == nullptr) return nullptr;
  if ((picture->flags & kEbmCompressed) != 0) return picture;

  // Without a depth in the request the picture keeps its own.
  const uint32_t wantedDepth =
      (flags & kEbmDepthFlags) != 0 ? flags & kEbmDepthFlags : picture->flags & kEbmDepthFlags;
  const bool wantDevice = (flags & kEbmDevice) != 0;
  if ((picture->flags & kEbmDepthFlags) != wantedDepth ||
      (wantDevice && (picture->flags & kEbmDevice) == 0)) {
    const uint32_t newFlags =
        (flags & ~(kEbmDepthFlags | kEbmStoredDepth | kEbmRemapToScreen | kEbmSpareFormat)) |
        wantedDepth | (picture->flags & kEbmSpareFormat);
    Ebm* converted = EbmNew(ctx, newFlags, picture->width, picture->height, 0);
    if (converted != nullptr && ConvertEbmDepth(ctx, converted, picture) == 0) {
      EbmFree(ctx, converted);
      converted = nullptr;
    }
    EbmFree(ctx, picture);
    if (converted == nullptr) return nullptr;
    picture = converted;
  }
  if ((picture->flags & kEbmDepthFlags) != 0) {
    ConvertEbmPixels(ctx, picture, ConvertDirection::ToDevice);
    // Mip levels of a mipmapped texture are filled by the device-backed
    // bitmap code once textures exist; a memory bitmap has none.
  }
  return picture;
}

Ebm* ReadJPEG(EbmContext& ctx, uint32_t flags, std::string_view name) {
  std::vector<uint8_t> file;
  if (!LoadPictureFile(name, file)) return nullptr;
  return DecodeJpeg(ctx, flags, file);
}

Ebm* ReadTGA(EbmContext& ctx, std::string_view name, uint32_t flags) {
  std::vector<uint8_t> file;
  if (!LoadPictureFile(name, file)) return nullptr;
  return DecodeTga(ctx, file, flags);
}

Ebm* LoadILBM(EbmContext& ctx, std::string_view name, uint32_t flags) {
  std::vector<uint8_t> file;
  if (!LoadPictureFile(name, file)) return nullptr;
  return DecodeIlbm(ctx, file, flags, name);
}

int WriteJPEG(EbmContext& ctx, std::string_view name, Ebm* bitmap) {
  std::vector<uint8_t> bytes;
  if (!EncodeJpeg(ctx, bitmap, bytes)) return 0;
  return SavePictureFile(name, bytes) ? 1 : 0;
}

}  // namespace gfx2d
