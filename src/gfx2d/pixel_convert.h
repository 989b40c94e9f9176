#pragma once
// Whole-bitmap conversions between the canonical layouts that files use and
// the device layout of the screen, and between depths.
//
// Canonical layouts: 16-bit 565 (red at bit 11, green at 5 with 6 bits, blue
// at 0); 24- and 32-bit with bytes blue, green, red in memory (red at bit 16,
// green at 8, blue at 0). Main thread only.

#include "gfx2d/ebm.h"

namespace gfx2d {

enum class ConvertDirection : int {
  ToDevice = 0,    // canonical -> the screen's layout
  FromDevice = 1,  // the screen's layout -> canonical
};

// Converts `ebm` in place when it and the VideoEBM are both 16-bit (channels
// moved and masked) or both 24/32-bit (bytes moved). Nothing when the device
// already uses the canonical layout, when no screen is open, for any other
// pair of depths, or when the bitmap cannot be locked.
void ConvertEbmPixels(EbmContext& ctx, Ebm* ebm, ConvertDirection direction);

// Copies the pixels of `source` into `destination`, a bitmap of the same
// size: rows of the same depth and layout as they are (the smaller rowBytes
// of the two, every plane of a planar pair), 24/32 -> 16 bits packed as 565,
// 16 -> 24/32 bits widened, 24 <-> 32 bits by their three colour bytes.
// 1 after a conversion; 0 for different sizes, any other pair of depths or
// layouts, or a failed lock. Both bitmaps end unlocked.
int ConvertEbmDepth(EbmContext& ctx, Ebm* destination, Ebm* source);

}  // namespace gfx2d
