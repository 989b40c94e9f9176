// The screen on the OpenGL display: SDL's offscreen driver on Mesa's
// software renderer. Skips, saying why, where no context can be made.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/display.h"
#include "foundation/window_state.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/ebm_device.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"

// Mesa keeps a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL\nleak:libGL\nleak:_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi\n";
}

namespace gfx2d {
namespace {

using namespace platform;

// Runs the whole path on a real renderer: fill, copy, present, capture, then compare single pixels
// at the edges of the copied sprite.
TEST(DisplayScreenGlTest, DeviceBitmapDrawnPresentedAndReadBack) {
  if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  foundation::ResetAppState();
  devices::VideoDevice video;
  // Set before InitDirect3D and OpenDisplay, so that both work on the OpenGL display.
  video.createDisplay = [] { return CreateGlDisplay(); };
  foundation::GeneralConfig config;
  config.videoWidth = 640;
  config.videoHeight = 480;
  config.depth = 32;
  config.videoFlags = devices::kScreenWindowed;
  foundation::DeviceSettings settings;
  // The player's saved choice, so the configured size stays.
  ASSERT_EQ(devices::InitDirect3D(video), 1);
  settings.adapterName = video.adapters[0].identifier.description;
  settings.adapterOrdinal = 0;
  EbmContext ctx;
  Screen screen;
  if (!OpenDisplay(ctx, video, config, settings, screen, 640, 480, 32,
                   devices::kScreenWindowed | kScreenDoubleBuffered)) {
    // A failed open leaves behind what it had made, so it is closed here before the test skips.
    CloseDisplay(ctx, video, screen, true);
    GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
  }
  ASSERT_NE(screen.videoEbm, nullptr);
  EXPECT_EQ(screen.videoEbm->width, 640);

  EbmFillRect(ctx, screen.videoEbm, 0, 0, 640, 480, 0x0000FF);  // clear to blue
  Ebm* sprite = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 16, 8, 32);
  ASSERT_NE(sprite, nullptr);
  EbmFillRect(ctx, sprite, 0, 0, 16, 8, 0xFFFF00);
  // One red pixel in the top-left corner of a yellow sprite shows a flipped or mirrored copy,
  // which a single colour would hide.
  EbmFillRect(ctx, sprite, 0, 0, 1, 1, 0xFF0000);
  // 16 by 8 pixels placed at (100, 50) cover x 100 to 115 and y 50 to 57; the checks below read
  // the last pixel inside and the first ones outside.
  ASSERT_EQ(EbmCopyRects(ctx, sprite, screen.videoEbm, 0, 0, 100, 50, 16, 8), kDisplayOk);
  devices::PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 1);

  Ebm* shot = CaptureFrontBuffer(ctx, video);
  ASSERT_NE(shot, nullptr);
  // The capture has no pixel pointer until it is locked, so this comes before the first read.
  ASSERT_EQ(EbmLock(ctx, shot, nullptr), 1);
  auto at = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, shot->pixels + y * shot->pitch + x * 4, 4);
    // Drops the top byte, leaving only the colour to compare.
    return v & 0xFFFFFF;
  };
  EXPECT_EQ(at(0, 0), 0x0000FFu) << "the blue background";
  EXPECT_EQ(at(100, 50), 0xFF0000u) << "the sprite's top-left pixel, the right way up";
  EXPECT_EQ(at(115, 57), 0xFFFF00u) << "its bottom-right pixel";
  EXPECT_EQ(at(116, 57), 0x0000FFu) << "right of the sprite";
  EXPECT_EQ(at(100, 58), 0x0000FFu) << "below the sprite";
  EbmUnlock(ctx, shot, nullptr);
  EbmFree(ctx, shot);
  EbmFree(ctx, sprite);
  // Closed last, after the capture and the sprite, whose surfaces belong to the device, have been
  // freed.
  CloseDisplay(ctx, video, screen, true);
}

}  // namespace
}  // namespace gfx2d
