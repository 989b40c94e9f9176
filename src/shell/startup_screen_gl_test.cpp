// The start-up screen on the OpenGL display: SDL's offscreen driver on
// Mesa's software renderer. The screen code and the front end stretch the
// picture into the device's back buffer and present it twice; the test
// reads it back from the front buffer. Skips,
// saying why, where no context can be made.

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "foundation/scratch_dir.h"
#include "gfx2d/font_test_support.h"
#include "platform/gl_test_support.h"
#include "shell/gl_screen_test_support.h"
#include "shell/screen_test_support.h"
#include "shell/startup_screen.h"

// Mesa keeps a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace shell {
namespace {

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
    gltest::GlDeviceScreen gl;
    gfx2d::Screen* screen = gl.open(size.w, size.h);
    if (screen == nullptr) GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
    foundation::GeneralConfig& config = gl.config;
    gfx2d::EbmContext& ctx = gl.ctx;
    gfx2d::FontContext fonts;
    fonts.ebm = &ctx;
    fonts.config = &config;
    StartupContext context;
    context.config = &config;
    context.ebm = &ctx;
    context.fonts = &fonts;
    context.display = FrontEndStartupDisplay(gl.screens);
    context.display.sleepMs = [](void*, uint32_t) {};

    ASSERT_EQ(ShowStartupScreen(context), 1);
    EXPECT_EQ(config.fontScale, size.fontScale);
    EXPECT_EQ(context.bitmaps.surface1, screen->backBufferEbm)
        << "with hardware buffers the 3D target is the back buffer";

    const int xs[2] = {size.w / 4, size.w * 3 / 4};
    const int ys[2] = {size.h / 4, size.h * 3 / 4};
    for (int q = 0; q < 4; ++q) {
      const uint32_t got = gl.frontPixel(xs[q & 1], ys[q >> 1]);
      EXPECT_TRUE(Near(got, (*size.colours)[q]))
          << "quadrant " << q << ": got " << std::hex << got << ", want " << (*size.colours)[q];
    }
    EXPECT_TRUE(Near(gl.frontPixel(size.w - 1, size.h - 1), (*size.colours)[3]))
        << "the picture fills the screen";

    FreeStartupBitmaps(context);
    gfx2d::FreeAllFonts(fonts);
  }
}

}  // namespace
}  // namespace shell
