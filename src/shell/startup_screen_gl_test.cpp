// The start-up screen on the OpenGL display: SDL's offscreen driver on
// Mesa's software renderer. The screen code and the front end stretch the
// picture into the device's back buffer and present it twice; the test
// reads it back from the front buffer. Skips,
// saying why, where no context can be made.

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/display.h"
#include "foundation/scratch_dir.h"
#include "foundation/window_state.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/font_test_support.h"
#include "gfx2d/screen_device.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "shell/screen_test_support.h"
#include "shell/startup_screen.h"

// Mesa keeps a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace shell {
namespace {

using gfx2d::Ebm;
using picturetest::Near;
using picturetest::WriteQuadrants;

TEST(StartupScreenGlTest, PictureReadBackFromTheFrontBuffer) {
  if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
    GTEST_SKIP() << why;
  }

  foundation::ScratchDir dir;
  gfx2d::fonttest::WriteTinyFont("small");
  const std::array<uint32_t, 4> colours640 = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const std::array<uint32_t, 4> colours800 = {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
  WriteQuadrants("L/true/load640.jpg", 320, 240, colours640);
  WriteQuadrants("L/true/load800.jpg", 320, 240, colours800);

  struct Size {
    int w, h;
    const std::array<uint32_t, 4>* colours;
    int fontScale;
  };
  for (const Size& size : {Size{640, 480, &colours640, 1}, Size{800, 600, &colours800, 2}}) {
    SCOPED_TRACE(size.w);
    foundation::ResetAppState();
    devices::VideoDevice video;
    video.createDisplay = [] { return platform::CreateGlDisplay(); };
    foundation::ProgramDescription description = foundation::kGameDescription;
    foundation::GeneralConfig config;
    config.description = &description;
    config.videoWidth = size.w;
    config.videoHeight = size.h;
    config.depth = 32;
    config.videoFlags = devices::kScreenWindowed;
    config.defaultBitmapFlags[0] = gfx2d::kEbmChunky | gfx2d::kEbmNoMask;
    foundation::DeviceSettings settings;
    ASSERT_EQ(devices::InitDirect3D(video), 1);
    settings.adapterName = video.adapters[0].identifier.description;
    settings.adapterOrdinal = 0;
    gfx2d::DeviceScreen device;
    device.video = &video;
    device.config = &config;
    device.settings = &settings;
    gfx2d::EbmContext ctx;
    gfx2d::Blitter blitter;
    gfx2d::BlitterInit(blitter, ctx, gfx2d::DeviceBlitOps());
    gfx2d::ScreenSystem screens;
    gfx2d::ScreenSystemInit(screens, ctx, blitter, config, gfx2d::DeviceScreenDisplay(device));
    screens.list.clearRect = gfx2d::DeviceClearRect;
    gfx2d::Screen* screen = gfx2d::OpenScreen(
        screens, devices::kScreenWindowed | gfx2d::kScreenDoubleBuffered, size.w, size.h, 32);
    if (screen == nullptr) {
      gfx2d::CloseScreen(screens, true);
      GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
    }
    gfx2d::FontContext fonts;
    fonts.ebm = &ctx;
    fonts.config = &config;
    StartupContext context;
    context.config = &config;
    context.ebm = &ctx;
    context.fonts = &fonts;
    context.display = FrontEndStartupDisplay(screens);
    context.display.sleepMs = [](void*, uint32_t) {};

    ASSERT_EQ(ShowStartupScreen(context), 1);
    EXPECT_EQ(config.fontScale, size.fontScale);
    EXPECT_EQ(context.bitmaps.surface1, screen->backBufferEbm)
        << "with hardware buffers the 3D target is the back buffer";

    Ebm* shot = gfx2d::CaptureFrontBuffer(ctx, video);
    ASSERT_NE(shot, nullptr);
    ASSERT_NE(gfx2d::EbmLock(ctx, shot, nullptr), 2);
    auto at = [&](int x, int y) {
      uint32_t v;
      std::memcpy(&v, shot->pixels + y * shot->pitch + x * 4, 4);
      return v & 0xFFFFFF;
    };
    const int xs[2] = {size.w / 4, size.w * 3 / 4};
    const int ys[2] = {size.h / 4, size.h * 3 / 4};
    for (int q = 0; q < 4; ++q) {
      const uint32_t got = at(xs[q & 1], ys[q >> 1]);
      EXPECT_TRUE(Near(got, (*size.colours)[q]))
          << "quadrant " << q << ": got " << std::hex << got << ", want " << (*size.colours)[q];
    }
    EXPECT_TRUE(Near(at(size.w - 1, size.h - 1), (*size.colours)[3]))
        << "the picture fills the screen";
    gfx2d::EbmUnlock(ctx, shot, nullptr);
    gfx2d::EbmFree(ctx, shot);

    FreeStartupBitmaps(context);
    gfx2d::FreeAllFonts(fonts);
    gfx2d::CloseScreen(screens, true);
  }
}

}  // namespace
}  // namespace shell
