#include "shell/screen_pictures.h"

#include <string>

#include "foundation/clock.h"
#include "gfx2d/blit.h"
#include "gfx2d/picture.h"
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

Ebm* BackBuffer(gfx2d::Screen& screen) {
  return screen.backBufferEbm != nullptr ? screen.backBufferEbm : screen.videoEbm;
}

Ebm* Load(ScreenPictures& p, const gfx2d::Screen& screen, const std::string& name) {
  const char* pattern =
      p.config->description != nullptr ? p.config->description->scriptFolderPattern : nullptr;
  const uint32_t flags = StartupPictureFlags(p.config->defaultBitmapFlags[0], screen.videoEbm->depth);
  return gfx2d::EbmLoadImage(*p.screens->ebm, flags, FormatInFolder(pattern, name.c_str()));
}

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
  for (int pass = 0; pass < 2; ++pass) {
    Ebm* back = BackBuffer(*screen);
    StretchWhole(*p.screens->blitter, picture, back, back->width, back->height);
    gfx2d::ScreenFlip(*p.screens);
  }
  foundation::Clock& clock = p.config->clock;
  foundation::StoreFrameDelta(clock);
  const int32_t start = foundation::GetRealClock(clock);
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

int StripLastRow(int stripHeight, int band) {
  if (stripHeight <= 0) return 0;
  const int r = stripHeight - band / stripHeight;
  return r < 0 ? 0 : (r > stripHeight - 1 ? stripHeight - 1 : r);
}

int DrawLoadingScreen(ScreenPictures& p, const char* path) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr) return 1;
  Ebm* picture = path != nullptr ? Load(p, *screen, path) : nullptr;
  if (picture == nullptr) picture = Load(p, *screen, "true\\LoadScrDefault");
  if (picture == nullptr) return 1;
  Ebm* top = Load(p, *screen, "true\\LoadScrTOP");
  Ebm* bottom = Load(p, *screen, "true\\LoadScrBOT");
  gfx2d::Blitter& blitter = *p.screens->blitter;
  for (int pass = 0; pass < 2; ++pass) {
    Ebm* back = BackBuffer(*screen);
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

void ClearBackBuffer(ScreenPictures& p) {
  gfx2d::Screen* screen = OpenScreenOf(p);
  if (screen == nullptr) return;
  Ebm* back = BackBuffer(*screen);
  const Ebm& video = *screen->videoEbm;
  if (video.width <= 0 || video.height <= 0 || back->width < video.width ||
      back->height < video.height)
    return;
  gfx2d::FillRect(*p.screens->blitter, back, 0, 0, video.width, video.height, 0);
}

}  // namespace shell
