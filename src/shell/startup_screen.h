#pragma once
// The start-up screen: the picture the game main shows for three seconds
// while the engines are being created, and the bitmaps it leaves behind
// for later use (the two start-up surfaces, the first being the 3D engine's
// target, and the border bitmap of the logo letterbox).
//
// Main thread only. The screen must be open (its VideoEBM set).

#include <cstdint>
#include <string>

#include "foundation/config.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/screen.h"
#include "gfx2d/screen_system.h"

namespace shell {

// The screen's split flag: with hardware buffers, start-up surface 2 is
// the screen's VideoEBM.
inline constexpr uint32_t kScreenSplitBuffers = 0x2000000;
// The time the start picture stays up, in milliseconds.
inline constexpr uint32_t kStartupPictureMs = 3000;

// What the 2D front end and the screen provide: stretching a whole bitmap
// over another, and flipping. Null entries do nothing.
struct StartupDisplayOps {
  // Stretches all of `source` over all of `destination`.
  void (*stretch)(void* user, gfx2d::Ebm* source, gfx2d::Ebm* destination) = nullptr;
  // Shows the back buffer.
  void (*flip)(void* user) = nullptr;
  // Blocks the thread; no messages are handled meanwhile. Null: a real
  // sleep.
  void (*sleepMs)(void* user, uint32_t ms) = nullptr;
  void* user = nullptr;
};

// The screen code's stretch (BlitStretch of whole bitmaps through its
// blitter) and flip (ScreenFlip), with a real sleep. `screens` must outlive
// the ops.
StartupDisplayOps FrontEndStartupDisplay(gfx2d::ScreenSystem& screens);

// The bitmaps the start-up screen leaves. The surfaces are the shell's own
// (to be freed) unless the screen has hardware buffers.
struct StartupBitmaps {
  gfx2d::Ebm* surface1 = nullptr;
  gfx2d::Ebm* surface2 = nullptr;
  gfx2d::Ebm* border = nullptr;  // "true/border"; null: no letterbox logo
  bool ownSurfaces = false;
};

struct StartupContext {
  foundation::GeneralConfig* config = nullptr;  // font scale, bitmap flags, folder pattern
  gfx2d::EbmContext* ebm = nullptr;             // ebm->screen is the open screen
  gfx2d::FontContext* fonts = nullptr;
  StartupDisplayOps display;
  StartupBitmaps bitmaps;
  gfx2d::Font* screenFont = nullptr;  // "small", opened by the start-up screen
};

// The font scale for a VideoEBM of width x height: 2 from 800 x 600 up.
int32_t StartupFontScale(int32_t width, int32_t height);
// "true\load1024" from 1024 wide, "true\load800" at exactly 800, else
// "true\load640".
const char* StartupPictureName(int32_t width);
// The first default bitmap flag word with its depth bits replaced by the
// video depth's: below 24 bits 16-bit, 24 to 31 24-bit, from 32 32-bit.
uint32_t StartupPictureFlags(uint32_t defaultFlags, int32_t depth);
// `name` put into the folder pattern at its first "%s" (a pattern without
// one is used as a prefix); "L\%s" when there is no pattern.
std::string FormatInFolder(const char* pattern, const char* name);

// Builds the colour-distance table, opens the screen font "small" (cells
// 16 x 7, style 0x21), sets the font scale, makes the start-up surfaces,
// shows the start picture in both buffers, waits three seconds (also
// without a picture) and loads the border bitmap. Returns 1, or 0 when the
// screen is not open, the font cannot be opened, the square table or a
// start-up surface cannot be made (the game main then exits with code 1).
// Bitmaps made before a failure stay in `context.bitmaps` for
// FreeStartupBitmaps.
int ShowStartupScreen(StartupContext& context);

// Frees the start-up surfaces when they are the shell's own and the border
// bitmap, and clears all three pointers. Safe to call twice.
void FreeStartupBitmaps(StartupContext& context);

}  // namespace shell
