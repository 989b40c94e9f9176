/*
 * Shows the start-up picture and prepares the bitmaps that outlast it. ShowStartupScreen works on
 * one StartupContext: it opens the font, makes or borrows two surfaces, stretches the picture
 * through the display ops, waits, and loads the border. FreeStartupBitmaps undoes the bitmap part,
 * going by ownSurfaces to tell the shell's surfaces from the screen's. FrontEndStartupDisplay
 * supplies ops whose user pointer is the ScreenSystem, which both callbacks cast back.
 */
#include "shell/startup_screen.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "gfx2d/blit.h"
#include "gfx2d/palette.h"
#include "gfx2d/picture.h"

namespace shell {
namespace {

using gfx2d::Ebm;
using gfx2d::Screen;

constexpr uint32_t kScreenFontStyle = 0x21;
constexpr int kScreenFontCellWidth = 16;
constexpr int kScreenFontCellHeight = 7;
// The default bitmap flag word of the shell's own start-up surfaces (the one
// the game main adds kEbmTables to).
constexpr int kSurfaceFlagWord = 4;

void Sleep(const StartupDisplayOps& display, uint32_t ms) {
  if (display.sleepMs != nullptr) {
    display.sleepMs(display.user, ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

const char* FolderPattern(const foundation::GeneralConfig& config) {
  return config.description != nullptr ? config.description->scriptFolderPattern : nullptr;
}

Ebm* LoadStartPicture(StartupContext& context, uint32_t flags, const char* name) {
  const std::string file = FormatInFolder(FolderPattern(*context.config), name);
  return gfx2d::EbmLoadImage(*context.ebm, flags, file);
}

// Start-up surfaces: the screen's own buffers when it has hardware buffers,
// else bitmaps of the shell with the VideoEBM's size and depth.
bool MakeSurfaces(StartupContext& context, const Screen& screen) {
  StartupBitmaps& bitmaps = context.bitmaps;
  if ((screen.flags & gfx2d::kScreenDoubleBuffered) != 0) {
    bitmaps.ownSurfaces = false;
    bitmaps.surface1 = screen.backBufferEbm;
    // A null surface2 is no failure here: without the split flag the screen simply has no second
    // surface to lend.
    bitmaps.surface2 = (screen.flags & kScreenSplitBuffers) != 0 ? screen.videoEbm : nullptr;
    return bitmaps.surface1 != nullptr;
  }
  const Ebm& video = *screen.videoEbm;
  const uint32_t flags = context.config->defaultBitmapFlags[kSurfaceFlagWord];
  bitmaps.ownSurfaces = true;
  // A surface left by an earlier run is kept, so a repeat without FreeStartupBitmaps makes no
  // second pair.
  if (bitmaps.surface1 == nullptr) {
    bitmaps.surface1 = gfx2d::EbmNew(*context.ebm, flags, video.width, video.height, video.depth);
  }
  if (bitmaps.surface2 == nullptr) {
    bitmaps.surface2 = gfx2d::EbmNew(*context.ebm, flags, video.width, video.height, video.depth);
  }
  return bitmaps.surface1 != nullptr && bitmaps.surface2 != nullptr;
}

void FrontEndStretch(void* user, Ebm* source, Ebm* destination) {
  auto& screens = *static_cast<gfx2d::ScreenSystem*>(user);
  if (screens.blitter == nullptr || source == nullptr || destination == nullptr) return;
  // The corners are inclusive, hence each - 1: a 320 x 240 picture on a 640 x 480 screen goes from
  // (0, 0)-(319, 239) to (0, 0)-(639, 479).
  gfx2d::BlitStretch(*screens.blitter, source, destination, 0, 0, source->width - 1,
                     source->height - 1, 0, 0, destination->width - 1, destination->height - 1);
}

void FrontEndFlip(void* user) { gfx2d::ScreenFlip(*static_cast<gfx2d::ScreenSystem*>(user)); }

}  // namespace

StartupDisplayOps FrontEndStartupDisplay(gfx2d::ScreenSystem& screens) {
  return {FrontEndStretch, FrontEndFlip, nullptr, &screens};
}

int32_t StartupFontScale(int32_t width, int32_t height) {
  // Both sides must reach their limit, so 800 x 480 still gives 1.
  return width >= 800 && height >= 600 ? 2 : 1;
}

const char* StartupPictureName(int32_t width) {
  if (width >= 1024) return "true\\load1024";
  // The picture need not match the screen, since it is stretched over all of it: a 960 wide screen
  // falls through to load640.
  if (width == 800) return "true\\load800";
  return "true\\load640";
}

uint32_t StartupPictureFlags(uint32_t defaultFlags, int32_t depth) {
  uint32_t depthFlag = depth < 24   ? gfx2d::kEbm16Bit
                       : depth < 32 ? gfx2d::kEbm24Bit
                                    : gfx2d::kEbm32Bit;
  // The old depth bits go first, so a default word carrying both the 24-bit and the 32-bit flag
  // still ends up with a single depth.
  return (defaultFlags & ~gfx2d::kEbmDepthFlags) | depthFlag;
}

std::string FormatInFolder(const char* pattern, const char* name) {
  std::string p = pattern != nullptr ? pattern : "L\\%s";
  const size_t at = p.find("%s");
  if (at == std::string::npos) return p + name;
  // at + 2 steps over the two characters of "%s". In "L\%s" it is found at 2, so "x" gives "L\" +
  // "x" + nothing.
  return p.substr(0, at) + name + p.substr(at + 2);
}

int ShowStartupScreen(StartupContext& context) {
  if (context.config == nullptr || context.ebm == nullptr || context.fonts == nullptr ||
      context.ebm->screen == nullptr || context.ebm->screen->videoEbm == nullptr) {
    return 0;
  }
  foundation::GeneralConfig& config = *context.config;
  Screen& screen = *context.ebm->screen;
  if (gfx2d::InitSquareTable(screen) == 0) return 0;

  context.screenFont = gfx2d::OpenFont(*context.fonts, "small", kScreenFontCellWidth,
                                       kScreenFontCellHeight, kScreenFontStyle);
  if (context.screenFont == nullptr) return 0;

  const Ebm& video = *screen.videoEbm;
  config.fontScale = StartupFontScale(video.width, video.height);

  // Done before the picture is loaded, so a failure returns without showing anything or waiting.
  if (!MakeSurfaces(context, screen)) return 0;

  // Word 0 serves the pictures, whereas the surfaces use kSurfaceFlagWord. The border below is
  // loaded with the same flags, so it takes the video depth too.
  const uint32_t flags = StartupPictureFlags(config.defaultBitmapFlags[0], video.depth);
  if (Ebm* picture = LoadStartPicture(context, flags, StartupPictureName(video.width))) {
    Ebm* back = screen.backBufferEbm != nullptr ? screen.backBufferEbm : screen.videoEbm;
    // Twice, so that both buffers hold the picture whichever one shows.
    for (int pass = 0; pass < 2; ++pass) {
      if (context.display.stretch != nullptr)
        context.display.stretch(context.display.user, picture, back);
      if (context.display.flip != nullptr) context.display.flip(context.display.user);
    }
    gfx2d::EbmFree(*context.ebm, picture);
  }
  Sleep(context.display, kStartupPictureMs);

  // Frees the border of an earlier run before its pointer is overwritten. A border that cannot be
  // loaded leaves null and the result is still 1.
  if (context.bitmaps.border != nullptr) gfx2d::EbmFree(*context.ebm, context.bitmaps.border);
  context.bitmaps.border = LoadStartPicture(context, flags, "true\\border");
  return 1;
}

void FreeStartupBitmaps(StartupContext& context) {
  StartupBitmaps& bitmaps = context.bitmaps;
  if (context.ebm != nullptr) {
    if (bitmaps.ownSurfaces) {
      gfx2d::EbmFree(*context.ebm, bitmaps.surface1);
      gfx2d::EbmFree(*context.ebm, bitmaps.surface2);
    }
    gfx2d::EbmFree(*context.ebm, bitmaps.border);
  }
  // Resetting the whole record also clears ownSurfaces, so a later call finds neither old pointers
  // nor an old claim to own them.
  bitmaps = StartupBitmaps{};
}

}  // namespace shell
