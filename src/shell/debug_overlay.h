#pragma once
// The debug overlay: a panel of six text lines drawn every frame while
// developer flag 0x1 (frame statistics) or 0x2 (quality control) is set.
// Lines 0 to 2 stand left-aligned, lines 3 to 5 right-aligned, on a 640 x 40
// texture area that a private 3D scene shows in front of its camera. Line 2
// always shows the script machine's counts of arrays, tables and tasks.
// The overlay clears the six lines after drawing them, so every writer
// writes again each frame.
//
// Main thread only.

#include <cstdint>
#include <string>

#include "foundation/config.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "script/vm.h"
#include "shell/game.h"

namespace shell {

inline constexpr uint32_t kDeveloperFrameStats = 0x1;
inline constexpr uint32_t kDeveloperQualityStats = 0x2;

// The panel's texture area and the text layout on it, in pixels.
inline constexpr int kOverlayWidth = 640;
inline constexpr int kOverlayHeight = 40;
inline constexpr int kOverlayLineStep = 13;
inline constexpr int kOverlayLeftX = 2;
inline constexpr int kOverlayRightEdge = 636;
inline constexpr uint32_t kOverlayTextColour = 0xffffff;

struct DebugOverlayCounts {
  uint32_t arrays = 0;
  uint32_t tables = 0;
  uint32_t tasks = 0;
};

// The entry counts of the machine's array, table and task tables; zeros
// without a machine.
DebugOverlayCounts OverlayCountsOf(const script::ScriptVM* vm);
// "array:%d tables:%d tasks:%d\n", the text of line 2.
std::string FormatOverlayCounts(const DebugOverlayCounts& counts);

// What the 3D engine provides: the private scene (camera at priority 200,
// the panel instance with body 10212, size 2000, at (0, -1300, 2000) with
// override effect 7) and the bitmap of the composite texture page -59 it
// shows. Null entries do nothing / give no page.
struct OverlaySceneOps {
  // Makes game.overlayScene, overlayCamera and overlayTextInst as far as
  // it can; a failed step leaves the rest undone.
  void (*create)(void* user, Game& game) = nullptr;
  // Frees the scene with its camera and instance and clears the three.
  void (*free)(void* user, Game& game) = nullptr;
  // The bitmap of texture page -59; null when there is none.
  gfx2d::Ebm* (*panelPage)(void* user) = nullptr;
  void* user = nullptr;
};

struct DebugOverlayContext {
  Game* game = nullptr;
  foundation::GeneralConfig* config = nullptr;  // developer flags, lines, font scale
  gfx2d::Blitter* blitter = nullptr;            // the front end, which clears the panel
  gfx2d::FontContext* fonts = nullptr;
  const script::ScriptVM* vm = nullptr;  // for the counts of line 2
  OverlaySceneOps scene;
};

// The overlay font's name: "Main" and 13 x the font scale ("Main13").
std::string OverlayFontName(int32_t fontScale);

// Once per frame before the flip. Without either developer flag frees the
// scene (if any) and leaves the lines alone; otherwise makes the scene when
// there is none, draws the six lines on the panel page (with no font when
// "Main13"/"Main26" cannot be opened, which draws nothing) and clears them.
void DrawDebugOverlay(DebugOverlayContext& context);

// Frees the overlay scene when one exists.
void FreeDebugOverlay(DebugOverlayContext& context);

// Where the 3D engine gives no panel in front of a camera, the panel's page
// is shown by stretching it over the top of the picture `back`, across its
// whole width in the page's proportions; only while either developer flag
// asks for the overlay, and not when the band would not fit.
void StretchOverlayPanel(gfx2d::Blitter& blitter, const foundation::GeneralConfig& config,
                         gfx2d::Ebm* panel, gfx2d::Ebm* back);

}  // namespace shell
