#pragma once
// Text painted straight into the game window, as the system's stock
// fixed-pitch font would: dark glyphs on the window colour, one line every
// `lineHeight` pixels from the top. The glyphs are those of the fixed-pitch
// font built into the launcher's user-interface library, 13 pixels high,
// so no file of the game is needed.
//
// Main thread only.
#include <cstdint>

#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"

namespace shell {

inline constexpr uint32_t kWindowTextColour = 0x000000;
inline constexpr uint32_t kWindowColour = 0xFFFFFF;

// Width in pixels of one character cell.
int WindowTextAdvance();

// Draws lines[0..count) into `target`, each on the window colour as wide as
// its text and cut at the bitmap's right edge; bytes outside printable
// ASCII show as '?', a null line counts as empty.
void PaintWindowLines(gfx2d::Blitter& blitter, gfx2d::Ebm* target, const char* const* lines,
                      int count, int lineHeight);

}  // namespace shell
