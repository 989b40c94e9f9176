/*
 * Moves whole picture files between disk and memory and shapes decoded pictures into the kind a
 * caller asks for. The by-name readers load a file, hand its bytes to the matching decoder and
 * release them on return. EbmLoadImage picks a reader from the name, then converts depth and
 * backing through a second bitmap. The detail steps create blank records, copy a memory picture to
 * a device bitmap and match a palette to the screen's. A picture passed to FinishPicture belongs
 * to it from then on.
 */
#include "gfx2d/picture.h"

#include <cstring>
#include <string>

#include "foundation/file.h"
#include "foundation/memory.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture_detail.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d {

using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

namespace {

// A whole file loaded through the file layer, freed with this holder.
struct LoadedFile {
  // Members are initialised in declaration order and the body runs last, so size stays 0 after a
  // failed load and bytes() is then an empty span. The size is asked for straight after the load
  // it belongs to.
  explicit LoadedFile(std::string_view name) : data(foundation::LoadFile(name, 0)) {
    if (data != nullptr) size = size_t(foundation::LoadFileSize());
  }
  ~LoadedFile() { MemFree(data); }
  // Copying is barred because two holders would free the same data.
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data), size}; }

  void* data;
  size_t size = 0;
};

}  // namespace

// The old contents of bytes are replaced even when the load fails, which leaves the vector empty.
bool LoadPictureFile(std::string_view name, std::vector<uint8_t>& bytes) {
  LoadedFile file(name);
  bytes.assign(file.bytes().begin(), file.bytes().end());
  return file.data != nullptr;
}

// The data goes to name + ".tmp" and takes the real name only after a full write and the close. A
// short write or a refused rename deletes the temporary file and gives false. An empty span skips
// the write and still counts as success.
bool SavePictureFile(std::string_view name, std::span<const uint8_t> bytes) {
  const std::string temp = std::string(name) + ".tmp";
  foundation::FileHandle* file = foundation::FileOpen(temp, "wb");
  if (file == nullptr) return false;
  bool ok =
      bytes.empty() || foundation::FileWrite(file, bytes.data(), 1, bytes.size()) == bytes.size();
  foundation::FileClose(file);
  if (ok) ok = foundation::FileRename(temp, name) == 1;
  if (!ok) foundation::FileDelete(temp);
  return ok;
}

namespace detail {

// Only name is folded to lower case, so extension must be passed in lower case: "other.TGA"
// matches ".tga", but no name matches ".TGA".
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
  // The geometry is worked out on a stack record first, so a refused size or depth returns before
  // anything is allocated.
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

// Takes ownership of picture: it comes back as the result, or is freed here once a copy replaces
// it or a step fails. A null picture passes straight through, so a decoder's result can be handed
// in unchecked.
Ebm* FinishPicture(EbmContext& ctx, Ebm* picture, uint32_t requestFlags) {
  if (picture == nullptr) return nullptr;
  if (EbmPrepare(ctx, picture) == 0) {
    EbmFree(ctx, picture);
    return nullptr;
  }
  if ((requestFlags & kEbmDevice) == 0 || (picture->flags & kEbmDevice) != 0) return picture;
  const bool texture = (requestFlags & kEbmTexture) != 0;
  if (texture && (requestFlags & kEbmCompressed) != 0) {
    if (Ebm* compressed = NewDxt1Texture(ctx, *picture, requestFlags)) {
      EbmFree(ctx, picture);
      return compressed;
    }
    // A device without DXT1 textures still gets the picture.
    requestFlags &= ~kEbmCompressed;
  }
  // A picture with alpha keeps it in the device's alpha texture format.
  if (texture && picture->depth == 32) requestFlags |= kEbmAlphaTextureFormat;
  // The device bitmap is made at the picture's size and depth and filled
  // with its rows.
  // The mask is the request's: decoders make pictures without one.
  const uint32_t keep = kEbmChunky | kEbmInterleaved | kEbmLight | kEbmDepthFlags;
  // Layout and depth bits come from the picture, the rest from the request. A 24-bit picture
  // requested as 16-bit therefore still gets a 24-bit device bitmap here.
  const uint32_t flags =
      (requestFlags & ~(keep | kEbmStoredDepth | kEbmRemapToScreen)) | (picture->flags & keep);
  // A mask is made from the pixels, so only once they are in.
  const bool mask = (flags & kEbmNoMask) == 0;
  Ebm* device = EbmNew(ctx, flags | kEbmNoMask, picture->width, picture->height, picture->depth);
  if (device != nullptr && ConvertEbmDepth(ctx, device, picture) == 0) {
    EbmFree(ctx, device);
    device = nullptr;
  }
  if (device != nullptr && mask) {
    device->flags &= ~kEbmNoMask;
    if (EbmPrepare(ctx, device) == 0) {
      EbmFree(ctx, device);
      device = nullptr;
    }
  }
  // The conversion is followed by a palette copy, since pixels of 8 bits or fewer are indices that
  // mean nothing without their colours.
  if (device != nullptr && picture->depth <= 8 && picture->palette != nullptr) {
    CopyEbmPalette(ctx, device, picture, 0, 0, -1);
  }
  if (device != nullptr) EbmFillMipLevels(ctx, device);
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
  // A compressed picture is returned before the depth and backing checks, so neither conversion
  // nor mip filling below touches it.
  if ((picture->flags & kEbmCompressed) != 0) return picture;

  // Without a depth in the request the picture keeps its own.
  const uint32_t wantedDepth =
      (flags & kEbmDepthFlags) != 0 ? flags & kEbmDepthFlags : picture->flags & kEbmDepthFlags;
  const bool wantDevice = (flags & kEbmDevice) != 0;
  // A second bitmap is made when the depth differs or when device backing is wanted and missing. A
  // 24-bit TGA requested with kEbm16Bit goes through here; requested without a depth flag and
  // without kEbmDevice, it skips to the layout step.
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
    // The source is freed before the result is tested, so a failed conversion leaks neither
    // bitmap.
    EbmFree(ctx, picture);
    if (converted == nullptr) return nullptr;
    picture = converted;
  }
  // Mip levels are filled after the pixels reach the device layout, so they derive from the final
  // values.
  if ((picture->flags & kEbmDepthFlags) != 0) {
    ConvertEbmPixels(ctx, picture, ConvertDirection::ToDevice);
    EbmFillMipLevels(ctx, picture);
  }
  return picture;
}

Ebm* ReadJPEG(EbmContext& ctx, uint32_t flags, std::string_view name) {
  LoadedFile file(name);
  return file.data != nullptr ? DecodeJpeg(ctx, flags, file.bytes()) : nullptr;
}

Ebm* ReadTGA(EbmContext& ctx, std::string_view name, uint32_t flags) {
  LoadedFile file(name);
  return file.data != nullptr ? DecodeTga(ctx, file.bytes(), flags) : nullptr;
}

Ebm* LoadILBM(EbmContext& ctx, std::string_view name, uint32_t flags) {
  LoadedFile file(name);
  return file.data != nullptr ? DecodeIlbm(ctx, file.bytes(), flags, name) : nullptr;
}

int WriteJPEG(EbmContext& ctx, std::string_view name, Ebm* bitmap) {
  std::vector<uint8_t> bytes;
  if (!EncodeJpeg(ctx, bitmap, bytes)) return 0;
  return SavePictureFile(name, bytes) ? 1 : 0;
}

}  // namespace gfx2d
