#pragma once
// The P_ engine's pictures on the open screen: a picture full screen for a
// number of seconds, a loading screen between its two border strips, and
// clearing the back buffer. Pictures are read from the script folder
// ("L\true\..." by default) in the kind the first default bitmap flag word
// asks for, at the screen's depth.
//
// Main thread only. The screen must be open for anything to be drawn;
// without one every call draws nothing and reports what the P_ natives
// report for a missing picture.
#include <cstdint>

#include "foundation/config.h"
#include "gfx2d/screen_system.h"

namespace shell {

struct ScreenPictures {
  foundation::GeneralConfig* config = nullptr;  // bitmap flags, folder pattern, clock
  gfx2d::ScreenSystem* screens = nullptr;
  // While a full-screen picture waits: window messages, and whether the
  // left or right mouse button is held (which ends the wait). Null: no
  // messages, never held.
  void (*pumpMessages)() = nullptr;
  bool (*buttonHeld)() = nullptr;
};

// "true\<name>" (below 9 bits of depth "h256\<name>") stretched over the
// back buffer and flipped twice, then held for `seconds` on the real clock
// unless a button is held. 1 shown, 0 when the picture cannot be loaded.
int ViewPictureFullscreen(ScreenPictures& pictures, const char* name, int32_t seconds);

// The loading screen: the file `path` as named (the loading-screen table's
// "loadscr\<name>" names the folder of the working directory, or of a
// catalog, that the table lists), or "true\LoadScrDefault" of the script
// folder when there is none or it does not load, stretched over the screen, "true\LoadScrTOP" over
// the top band and "true\LoadScrBOT" over the bottom band (band = back
// buffer height x 10 / 128), in both buffers. A missing strip leaves its
// band to the picture. 1, also when no picture loads (then nothing is
// drawn).
int DrawLoadingScreen(ScreenPictures& pictures, const char* path);

// The last source row of a strip of `stripHeight` rows drawn into `band`
// rows: stripHeight - band / stripHeight, kept inside the strip.
int StripLastRow(int stripHeight, int band);

// Q7_BlitQ7Logo: the letterbox of PlanLogoLetterbox drawn into the back
// buffer: both bands black, `border` (may be null: no logo) stretched into
// the top band against the right edge. Nothing without an open screen.
void BlitLogoLetterbox(ScreenPictures& pictures, gfx2d::Ebm* border);

// Fills the back buffer's part of the VideoEBM's size with colour 0 when
// the back buffer is at least that large.
void ClearBackBuffer(ScreenPictures& pictures);

}  // namespace shell
