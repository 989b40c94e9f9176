// The screen, its display list and the drawing front end on the OpenGL
// display device (SDL's offscreen driver on Mesa's software renderer).
// Skips, saying why, where no context can be made.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/window_state.h"
#include "gfx2d/display_screen.h"
#include "gfx2d/ebm_device.h"
#include "gfx2d/screen_device.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "gfx2d/picture.h"
#include "picture_writer.h"

// Mesa's leak suppressions live in display_screen_gl_test.cpp, linked
// into the same program.

namespace gfx2d {
namespace {

// Builds a 640x480, 32-bit windowed setup on the real device code. SetUp only wires the parts
// together; each test opens the screen itself and skips when that fails, so a machine without a
// usable context reports a skip and not a failure.
class ScreenDeviceGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    foundation::ResetAppState();
    video_.createDisplay = [] { return platform::CreateGlDisplay(); };
    config_.videoWidth = 640;
    config_.videoHeight = 480;
    config_.depth = 32;
    config_.videoFlags = devices::kScreenWindowed;
    config_.description = &foundation::kGameDescription;
    ASSERT_EQ(devices::InitDirect3D(video_), 1);
    // InitDirect3D has to run first, because the adapter list read here belongs to the video
    // device it initialises.
    settings_.adapterName = video_.adapters[0].identifier.description;
    settings_.adapterOrdinal = 0;
    device_.video = &video_;
    device_.config = &config_;
    device_.settings = &settings_;
    BlitterInit(blitter_, ctx_, DeviceBlitOps());
    ScreenSystemInit(sys_, ctx_, blitter_, config_, DeviceScreenDisplay(device_));
    // Set after ScreenSystemInit, which wires the list; from here on the list's clears reach
    // device bitmaps as well as memory ones.
    sys_.list.clearRect = DeviceClearRect;
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp or a failed open, when there may be no screen to
    // close.
    if (sys_.screen != nullptr) CloseScreen(sys_, true);
  }

  // 0xRRGGBB at (x, y) of a locked 32-bit bitmap.
  static uint32_t at(const Ebm& e, int x, int y) {
    uint32_t v;
    // Rows are pitch bytes apart, which can be more than width * 4, and memcpy avoids reading a
    // uint32_t through a byte pointer. The mask drops the top byte, so tests compare colour
    // without alpha.
    std::memcpy(&v, e.pixels + static_cast<ptrdiff_t>(y) * e.pitch + static_cast<ptrdiff_t>(x) * 4,
                4);
    return v & 0xFFFFFF;
  }

  devices::VideoDevice video_;
  foundation::GeneralConfig config_;
  foundation::DeviceSettings settings_;
  DeviceScreen device_;
  EbmContext ctx_;
  Blitter blitter_;
  ScreenSystem sys_;
};

TEST_F(ScreenDeviceGlTest, FrontEndDrawingIsPresented) {
  Screen* s = OpenScreen(sys_, devices::kScreenWindowed | kScreenDoubleBuffered, 640, 480, 32);
  if (s == nullptr) GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
  Ebm* back = s->backBufferEbm;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back->node->name), "BackBufferDisplayList");
  EXPECT_EQ(FillRectChecked(blitter_, back, 0, 0, 640, 480, 0x0000FF), 1);
  FilledCircle(blitter_, back, 32, 24, 8, 0xFF0000, 0x10000);
  DrawLine(blitter_, back, 0, 479, 639, 479, 0x00FF00);
  ScreenFlip(sys_);
  // One flip since the open: the windowed open does not clear, so the parity bit has been toggled
  // once and is set.
  EXPECT_EQ(s->flags & kScreenParity, kScreenParity);

  // Taken after the flip, so the checks below see what was presented and not merely what was drawn
  // into the back buffer.
  Ebm* shot = CaptureFrontBuffer(ctx_, video_);
  ASSERT_NE(shot, nullptr);
  ASSERT_EQ(EbmLock(ctx_, shot, nullptr), 1);
  EXPECT_EQ(at(*shot, 0, 0), 0x0000FFu) << "the background fill";
  EXPECT_EQ(at(*shot, 32, 24), 0xFF0000u) << "the circle's centre";
  // With centre row 24 and radius 8 the circle's top is near row 16, so row 17 has to be red and
  // row 15 still background.
  EXPECT_EQ(at(*shot, 32, 17), 0xFF0000u) << "inside the circle, near its top";
  EXPECT_EQ(at(*shot, 32, 15), 0x0000FFu) << "above the circle";
  EXPECT_EQ(at(*shot, 10, 479), 0x00FF00u) << "the line along the bottom row";
  EbmUnlock(ctx_, shot, nullptr);
  EbmFree(ctx_, shot);
}

TEST_F(ScreenDeviceGlTest, DisplayListComposesOntoTheDeviceBitmap) {
  Screen* s = OpenScreen(sys_, devices::kScreenWindowed, 640, 480, 32);
  if (s == nullptr) GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
  Ebm* video = s->videoEbm;
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->node, nullptr);
  // Two memory pictures: a yellow one and, over it, a smaller red one.
  Ebm* low = EbmNew(ctx_, kEbmChunky | kEbmNoMask | kEbmDirtyRects, 8, 8, 32);
  Ebm* high = EbmNew(ctx_, kEbmChunky | kEbmNoMask | kEbmDirtyRects, 4, 4, 32);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  FillRect(blitter_, low, 0, 0, 8, 8, 0xFFFF00);
  FillRect(blitter_, high, 0, 0, 4, 4, 0xFF0000);
  ASSERT_NE(CreateDisplayNode(sys_.list, low, video->node, 10, 10, 8, 8, 0, 0), nullptr);
  // The lower picture covers columns and rows 10 to 17, this one columns 16 to 19 and rows 12 to
  // 15. They overlap in columns 16 and 17, and the 1 against the other node's 0 puts this one on
  // top.
  ASSERT_NE(CreateDisplayNode(sys_.list, high, video->node, 16, 12, 4, 4, 1, 0), nullptr);
  // On a single-buffered screen the clear fills the bitmap and forces a full redraw of its nodes;
  // the flip then does the composing.
  ClearScreen(sys_);
  ScreenFlip(sys_);
  ASSERT_EQ(EbmLock(ctx_, video, nullptr), 1);
  EXPECT_EQ(at(*video, 0, 0), 0u) << "cleared";
  EXPECT_EQ(at(*video, 10, 10), 0xFFFF00u) << "the lower picture";
  EXPECT_EQ(at(*video, 16, 12), 0xFF0000u) << "the higher one over it";
  // Column 19 lies outside the lower picture, so only the higher one can have put red here; column
  // 20 is the first one past both.
  EXPECT_EQ(at(*video, 19, 15), 0xFF0000u) << "sticking out of the lower one";
  EXPECT_EQ(at(*video, 20, 12), 0u) << "right of both";
  EbmUnlock(ctx_, video, nullptr);
  EbmFree(ctx_, high);
  EbmFree(ctx_, low);
}

TEST_F(ScreenDeviceGlTest, OddSizedPicturesBecomeTexturesAndDraw) {
  Screen* s = OpenScreen(sys_, devices::kScreenWindowed, 640, 480, 32);
  if (s == nullptr) GTEST_SKIP() << "no OpenGL display device: " << SDL_GetError();
  // None of these widths is a power of two, and 1023 is also wider than the 640-pixel screen, so
  // that copy has to be clipped.
  for (const auto& [w, h] : {std::pair{75, 75}, {17, 4}, {100, 8}, {1023, 1}}) {
    pictures::TgaPicture tga;
    tga.width = w;
    tga.height = h;
    tga.depth = 32;
    // The left half is orange and the right half blue, all with alpha 0x80. For width 17 the split
    // is at column 8, so columns 8 to 16 are blue.
    for (int i = 0; i < w * h; ++i) tga.pixels.push_back(0x80000000u | (i % w < w / 2 ? 0xFF8000u : 0x0080FFu));
    Ebm* e = DecodeTga(ctx_, pictures::WriteTga(tga),
                       kEbmChunky | kEbmDevice | kEbmTexture | kEbmMipmapped);
    ASSERT_NE(e, nullptr) << w << "x" << h;
    platform::SurfaceDesc d;
    e->surface->texture->getLevelDesc(0, &d);
    EXPECT_EQ(d.format, platform::kFmtA8R8G8B8) << "alpha pictures keep their alpha";
    // The last level is the truncated mean of the one above it.
    const uint32_t last = e->surface->texture->getLevelCount() - 1;
    platform::LockedRect lr;
    ASSERT_EQ(e->surface->texture->lockRect(last, &lr, nullptr, platform::kLockReadOnly), platform::kDisplayOk);
    uint32_t c;
    std::memcpy(&c, lr.bits, 4);
    e->surface->texture->unlockRect(last);
    // Both colours have 0x80 in green, so a mean of them cannot be black; zero would mean the
    // level was never written.
    EXPECT_NE(c & 0xFFFFFF, 0u) << w << "x" << h << ": the smallest level is filled";
    ASSERT_EQ(CopyRects(blitter_, e, s->videoEbm, 0, 0, 0, 0, w, h), 1) << w << "x" << h;
    ASSERT_EQ(EbmLock(ctx_, s->videoEbm, nullptr), 1);
    // The last visible column is in the blue half for each size: for 1023 it is column 639, past
    // the split at 511.
    EXPECT_EQ(at(*s->videoEbm, std::min(w, 640) - 1, h - 1), 0x0080FFu) << w << "x" << h << ": drawn";
    EbmUnlock(ctx_, s->videoEbm, nullptr);
    EbmFree(ctx_, e);
  }
  // DXT1 where the GPU takes S3TC blocks, which Mesa does.
  pictures::TgaPicture tga;
  tga.width = 20;
  tga.height = 12;
  // Fully opaque green, and 20x12 divides evenly into the 4x4 blocks that S3TC works on.
  tga.pixels.assign(20 * 12, 0xFF00FF00u);
  Ebm* dxt = DecodeTga(ctx_, pictures::WriteTga(tga),
                       kEbmChunky | kEbmDevice | kEbmTexture | kEbmMipmapped | kEbmCompressed);
  ASSERT_NE(dxt, nullptr);
  platform::SurfaceDesc d;
  dxt->surface->texture->getLevelDesc(0, &d);
  EXPECT_EQ(d.format, platform::kFmtDXT1) << "uploaded compressed";
  EXPECT_NE(dxt->flags & kEbmCompressed, 0u);
  EbmFree(ctx_, dxt);
}

}  // namespace
}  // namespace gfx2d
