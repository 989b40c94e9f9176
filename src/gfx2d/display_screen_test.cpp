/*
 * Checks the screen functions against a recording display, which logs device calls and can lose
 * its device on request. The fixture supplies the context, video device, configuration, screen and
 * adapter, and its Open helper runs the opening. Tests that need another adapter change it before
 * Open. They cover the wrapped bitmaps, the pixel formats, rebinding after a reset, copy and
 * capture, the adapter list and a refused open.
 */
#include "gfx2d/display_screen.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gfx2d/palette.h"
#include "gfx2d/recording_display_fixture.h"

namespace gfx2d {
namespace {

using namespace platform;

TEST_F(RecordingScreenTest, ScreenBitmapsWrapTheBackBuffer) {
  ASSERT_EQ(Open(16, kScreenDoubleBuffered), &screen);
  for (Ebm* e : {screen.videoEbm, screen.backBufferEbm}) {
    ASSERT_NE(e, nullptr);
    // Comparing the masked value with the whole mask requires all three bits; a plain truth test
    // would pass with one.
    EXPECT_EQ(e->flags & 0x1800020u, 0x1800020u) << "foreign device record, own palette, no mask";
    EXPECT_TRUE(e->flags & kEbmDevice);
    EXPECT_TRUE(e->flags & kEbmColourTable16);
    EXPECT_EQ(e->palette->header, 3u) << "palette header of a 16-bit screen";
    EXPECT_EQ(e->depth, 16);
    EXPECT_EQ(e->width, 640);
    // 640 pixels of 2 bytes each.
    EXPECT_EQ(e->pitch, 1280);
    EXPECT_EQ(e->surface->lockSurface, video.backBuffer);
    EXPECT_EQ(e->pixels, nullptr) << "device bitmaps have pixels only while locked";
  }
  EXPECT_STREQ(screen.videoEbm->name, "VideoEBM");
  EXPECT_STREQ(screen.backBufferEbm->name, "BackBufferEBM");
  // Red at bit 11 and 6 bits of green are the 5-6-5 layout.
  EXPECT_EQ(screen.redShift, 11);
  EXPECT_EQ(screen.greenBits, 6);
  EXPECT_EQ(screen.aspect, 0xC000);
  EXPECT_EQ(screen.spanFactor, 0x10000);
  EXPECT_EQ(screen.adapterCount, 1);
  EXPECT_EQ(config.baseBitmapFlags, kEbmColourTable16);
}

TEST_F(RecordingScreenTest, ThirtyTwoBitScreenPaletteHeader) {
  adapter.modes = {{640, 480, 60, kFmtX8R8G8B8}};
  ASSERT_EQ(Open(32), &screen);
  // 32-bit screens share the 24-bit branch of FinishScreenBitmap, header included.
  EXPECT_EQ(screen.videoEbm->palette->header, 5u);
  EXPECT_TRUE(screen.videoEbm->flags & kEbmColourTable24);
  EXPECT_EQ(screen.backBufferEbm->name, nullptr) << "single-buffered: the second is not prepared";
  EXPECT_EQ(screen.redShift, 16);
}

TEST_F(RecordingScreenTest, ResetRebindsTheScreenBitmaps) {
  ASSERT_EQ(Open(16, kScreenDoubleBuffered), &screen);
  // Stands in for the program's own handler and does no more than reset the device, so the calls
  // recorded below come from that path.
  video.reinitSubsystems = [this](uint32_t) { return devices::ResetDevice(video); };
  device()->loseDevice();
  devices::PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 0);
  // EbmLock gives 2 when a surface refuses the lock, as opposed to 0 for a bitmap that has no
  // surface.
  EXPECT_EQ(EbmLock(ctx, screen.videoEbm, nullptr), 2) << "a lost back buffer cannot be locked";
  device()->allowReset();
  // Drops the calls made while opening, which would otherwise add to the counts below.
  recorder.clear();
  devices::PresentFrame(video);
  EXPECT_EQ(video.deviceReady, 1);
  // The reset fetches the back buffer anew and hands it to both screen
  // bitmaps; where the new buffer lies in memory is the allocator's affair.
  const int reset = recorder.count("Reset(");
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(recorder.count("GetBackBuffer(0)"), 1);
  bool fetchedAfterReset = false, seenReset = false;
  for (const std::string& call : recorder.calls) {
    // The flag is updated before the second test, so a back buffer fetched ahead of the reset does
    // not count.
    seenReset = seenReset || call.find("Reset(") != std::string::npos;
    fetchedAfterReset = fetchedAfterReset || (seenReset && call.find("GetBackBuffer(0)") != std::string::npos);
  }
  EXPECT_TRUE(fetchedAfterReset) << "the back buffer is fetched after the reset";
  ASSERT_NE(video.backBuffer, nullptr);
  EXPECT_EQ(screen.videoEbm->surface->lockSurface, video.backBuffer);
  EXPECT_EQ(screen.backBufferEbm->surface->lockSurface, video.backBuffer);
  EXPECT_EQ(EbmLock(ctx, screen.videoEbm, nullptr), 1);
  EbmUnlock(ctx, screen.videoEbm, nullptr);
}

TEST_F(RecordingScreenTest, CopyPresentAndCapture) {
  ASSERT_EQ(Open(16), &screen);
  Ebm* picture = EbmNew(ctx, kEbmChunky | kEbmDevice | kEbmNoMask, 4, 2, 16);
  ASSERT_NE(picture, nullptr);
  // Pure green is 0x07E0 in 5-6-5 and widens back to a full 0xFF, so the capture can be compared
  // exactly.
  EbmFillRect(ctx, picture, 0, 0, 4, 2, 0x00FF00);
  ASSERT_EQ(EbmCopyRects(ctx, picture, screen.videoEbm, 0, 0, 10, 20, 4, 2), kDisplayOk);
  devices::PresentFrame(video);
  Ebm* shot = CaptureFrontBuffer(ctx, video);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width, 1024) << "the display mode's size";
  EXPECT_EQ(shot->depth, 32);
  ASSERT_EQ(EbmLock(ctx, shot, nullptr), 1);
  uint32_t at, beside;
  // The copy covers x 10 to 13 on rows 20 and 21: column 13 is its last, column 14 the first
  // beside it, still the black of the opening clear.
  std::memcpy(&at, shot->pixels + 20 * shot->pitch + 13 * 4, 4);
  std::memcpy(&beside, shot->pixels + 20 * shot->pitch + 14 * 4, 4);
  EbmUnlock(ctx, shot, nullptr);
  EXPECT_EQ(at, 0xFF00FF00u);
  EXPECT_EQ(beside, 0xFF000000u);
  EbmFree(ctx, shot);
  EbmFree(ctx, picture);
}

TEST_F(RecordingScreenTest, AdapterList) {
  // A count of -1 cannot come from the adapter list, so the later value of 1 must have been
  // written by the call.
  int16_t count = -1;
  int32_t* table = nullptr;
  EXPECT_EQ(GetAdapterList(ctx, video, &count, &table), 0) << "no screen yet";
  ASSERT_EQ(Open(16), &screen);
  ASSERT_EQ(GetAdapterList(ctx, video, &count, &table), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(table, screen.adapterTable);
}

TEST_F(RecordingScreenTest, NoAdapterNoScreen) {
  // Changed before Open, so the opening already meets an adapter it cannot use and no bitmap gets
  // wrapped.
  adapter.caps.deviceType = 0;
  EXPECT_EQ(Open(16), nullptr);
  EXPECT_EQ(screen.videoEbm, nullptr);
}

}  // namespace
}  // namespace gfx2d
