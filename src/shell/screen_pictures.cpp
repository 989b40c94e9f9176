/*
 * Draws whole pictures, loading screens and the logo letterbox on the open screen through the
 * gfx2d blitter. Each drawing call first asks OpenScreenOf for a usable screen and gives up early
 * without one, so the code after it uses the config, the blitter and the VideoEBM unchecked.
 * Pictures loaded here are stretched into the back buffer, flipped twice so that both buffers hold
 * them, and freed before the call returns. The letterbox and the clearing draw without a flip,
 * which is left to the caller.
 */
#include "shell/screen_pictures.h"

#include <string>

#include "foundation/clock.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/picture.h"
#include "shell/logo_letterbox.h"
#include "shell/startup_screen.h"

namespace shell {
namespace {

using gfx2d::Ebm;

gfx2d::Screen* OpenScreenOf(const ScreenPictures& p) {
  if (p.config == nullptr || p.screens == nullptr || p.screens->screen == nullptr ||
      p.screens->blitter == nullptr || p.screens->ebm == nullptr)
    return nullptr;
  gfx2d::Screen* screen = p.screens->screen;
  return screen->videoEbm != nullptr ? screen : nullptr;
}

// A screen without a back buffer is drawn straight into its VideoEBM, so the result is never null
// for a screen that OpenScreenOf let through.
Ebm* BackBuffer(gfx2d::Screen& screen) {
  return screen.backBufferEbm != nullptr ? screen.backBufferEbm : screen.videoEbm;
}

// A file as named (catalogs first, then the disk).
Ebm* LoadFile(ScreenPictures& p, const gfx2d::Screen& screen, const std::string& file) {
  const uint32_t flags = StartupPictureFlags(p.config->defaultBitmapFlags[0], screen.videoEbm->depth);
  return gfx2d::EbmLoadImage(*p.screens->ebm, flags, file);
}

// A picture of the script folder ("true\load640" is "L\true\load640").
Ebm* Load(ScreenPictures& p, const gfx2d::Screen& screen, const std::string& name) {
  const char* pattern =
      p.config->description != nullptr ? p.config->description->scriptFolderPattern : nullptr;
  return LoadFile(p, screen, FormatInFolder(pattern, name.c_str()));
}

// The corners are inclusive, hence the minus ones: a 64 x 48 source on a 640 x 480 target maps
// 0..63, 0..47 onto 0..639, 0..479.
void StretchWhole(gfx2d::Blitter& blitter, Ebm* source, Ebm* destination, int width, int height) {
  gfx2d::BlitStretch(blitter, source, destination, 0, 0, source->width - 1, source->height - 1, 0,
                     0, width - 1, height - 1);
}

}  // namespace

int ViewPictureFullscreen(ScreenPictures& p, const char* name, int32_t seconds) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr || name == nullptr) return 0;
  const std::string folder = screen->videoEbm->depth <= 8 ? "h256\\" : "true\\";
  Ebm* picture = Load(p, *screen, folder + name);
  if (picture == nullptr) return 0;
  // The back buffer is looked up again in each round, so nothing depends on a flip leaving the
  // same bitmap behind it.
  for (int pass = 0; pass < 2; ++pass) {
    Ebm* back = BackBuffer(*screen);
    StretchWhole(*p.screens->blitter, picture, back, back->width, back->height);
    gfx2d::ScreenFlip(*p.screens);
  }
  foundation::Clock& clock = p.config->clock;
  foundation::StoreFrameDelta(clock);
  const int32_t start = foundation::GetRealClock(clock);
  // Widened before the multiplication, since 2147484 seconds or more would overflow 32 bits as
  // milliseconds. Zero or less leaves nothing to wait for.
  const int64_t wait = int64_t{seconds} * 1000;
  while (foundation::TimeDiff(foundation::GetRealClock(clock), start) < wait &&
         (p.buttonHeld == nullptr || !p.buttonHeld())) {
    foundation::StoreFrameDelta(clock);
    if (p.pumpMessages != nullptr) p.pumpMessages();
    foundation::SleepMs(1);
  }
  gfx2d::EbmFree(*p.screens->ebm, picture);
  return 1;
}

// A 10-row strip in a 37-row band ends at row 10 - 37 / 10 = 7. The empty strip returns before the
// division by its height.
int StripLastRow(int stripHeight, int band) {
  if (stripHeight <= 0) return 0;
  const int r = stripHeight - band / stripHeight;
  return r < 0 ? 0 : (r > stripHeight - 1 ? stripHeight - 1 : r);
}

int DrawLoadingScreen(ScreenPictures& p, const char* path) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr) return 1;
  Ebm* picture = path != nullptr ? LoadFile(p, *screen, path) : nullptr;
  // The strips are loaded only once a main picture is there, so the early returns leave nothing to
  // free.
  if (picture == nullptr) picture = Load(p, *screen, "true\\LoadScrDefault");
  if (picture == nullptr) return 1;
  Ebm* top = Load(p, *screen, "true\\LoadScrTOP");
  Ebm* bottom = Load(p, *screen, "true\\LoadScrBOT");
  gfx2d::Blitter& blitter = *p.screens->blitter;
  for (int pass = 0; pass < 2; ++pass) {
    Ebm* back = BackBuffer(*screen);
    // 480 rows give 4800 / 128 = 37. Below 13 rows the band is 0 and both strips are skipped, as
    // band - 1 would lie above the first row.
    const int band = static_cast<int>(int64_t{back->height} * 10 / 128);
    StretchWhole(blitter, picture, back, screen->videoEbm->width, screen->videoEbm->height);
    if (band > 0) {
      if (top != nullptr)
        gfx2d::BlitStretch(blitter, top, back, 0, 0, top->width - 1,
                           StripLastRow(top->height, band), 0, 0, back->width - 1, band - 1);
      if (bottom != nullptr)
        gfx2d::BlitStretch(blitter, bottom, back, 0, 0, bottom->width - 1,
                           StripLastRow(bottom->height, band), 0, back->height - band,
                           back->width - 1, back->height - 1);
    }
    gfx2d::ScreenFlip(*p.screens);
  }
  gfx2d::EbmFree(*p.screens->ebm, picture);
  gfx2d::EbmFree(*p.screens->ebm, top);
  gfx2d::EbmFree(*p.screens->ebm, bottom);
  return 1;
}

void BlitLogoLetterbox(ScreenPictures& p, Ebm* border) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr) return;
  Ebm* back = BackBuffer(*screen);
  const Ebm& video = *screen->videoEbm;
  // A missing border is planned as 0 x 0. The plan must then leave drawBorder false, because the
  // border is dereferenced when it is set.
  const LetterboxPlan plan =
      PlanLogoLetterbox(video.width, video.height, back->width, back->height,
                        border != nullptr ? border->width : 0, border != nullptr ? border->height : 0);
  gfx2d::Blitter& blitter = *p.screens->blitter;
  // The top band is filled on the device surface itself; a back buffer in
  // memory (the headless screen) through the front end, as the bottom one.
  if (plan.fillTop && gfx2d::EbmHasSurface(*p.screens->ebm, back) != 0) {
    gfx2d::EbmFillRect(*p.screens->ebm, back, plan.topX, plan.topY, plan.topWidth, plan.topHeight, 0);
  } else if (plan.fillTop) {
    gfx2d::FillRectChecked(blitter, back, plan.topX, plan.topY, plan.topWidth, plan.topHeight, 0);
  }
  if (plan.fillBottom)
    gfx2d::FillRectChecked(blitter, back, plan.bottomX, plan.bottomY, plan.bottomWidth,
                           plan.bottomHeight, 0);
  if (plan.drawBorder)
    gfx2d::BlitStretch(blitter, border, back, 0, 0, border->width - 1, border->height - 1,
                       plan.borderX0, plan.borderY0, plan.borderX1, plan.borderY1);
}

void ClearBackBuffer(ScreenPictures& p) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr) return;
  Ebm* back = BackBuffer(*screen);
  const Ebm& video = *screen->videoEbm;
  // The fill takes the VideoEBM's size, which would reach past a smaller back buffer, so in that
  // case nothing is filled.
  if (video.width <= 0 || video.height <= 0 || back->width < video.width ||
      back->height < video.height)
    return;
  gfx2d::FillRect(*p.screens->blitter, back, 0, 0, video.width, video.height, 0);
}

}  // namespace shell
