#pragma once
// Steps the picture readers share; not part of the interface.

#include <cstdint>
#include <span>
#include <string_view>

#include "gfx2d/ebm.h"

namespace gfx2d::detail {

// A zero bitmap record in counted memory with the geometry of the request
// and zero-filled pixels, or null (nothing left) when the request is refused
// or memory runs out. No buffers are prepared yet.
Ebm* NewPictureRecord(uint32_t flags, int width, int height, int depth);

// Makes a decoded memory picture the kind the request asks for: EbmPrepare,
// then, for a device request, a copy in a new device bitmap. Frees the
// picture when it fails or is replaced; null on failure.
Ebm* FinishPicture(EbmContext& ctx, Ebm* picture, uint32_t requestFlags);

// A DXT1 texture bitmap (kEbmCompressed) of a 24- or 32-bit chunky memory
// picture, every level coded from the picture halved as mip levels are;
// null when the device has no DXT1 textures or memory runs out.
Ebm* NewDxt1Texture(EbmContext& ctx, const Ebm& picture, uint32_t flags);

// Matches an 8-bit picture to the screen's palette (kEbmRemapToScreen):
// light ones are remapped onto it, the others share it. Nothing without a
// screen and its palette.
void MatchScreenPalette(EbmContext& ctx, Ebm* picture, bool share);

// Packed ("PACK") and raw bitmap files.
Ebm* DecodePackedBitmaps(EbmContext& ctx, std::span<const uint8_t> file, uint32_t flags,
                         bool packed);

// True when `name` ends in `extension` (".jpg"), ignoring case.
bool HasExtension(std::string_view name, std::string_view extension);

}  // namespace gfx2d::detail
