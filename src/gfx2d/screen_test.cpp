/*
 * Exercises the screen system without a display device, using memory bitmaps and a counter of
 * presents. Each test opens a screen with other flags and checks what opening, clearing, flipping
 * and closing leave in the Screen, the bitmaps and the first debug line. Time comes from a
 * variable the tests advance by hand, which makes the frame statistics exact.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "gfx2d/palette.h"
#include "gfx2d/screen_system.h"

namespace gfx2d {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets EbmFree release the display node of a bitmap that still hangs in the list; the
    // single-buffered test relies on it.
    ops_.freeDisplayNode = FreeEbmDisplayNode;
    ctx_.device = &ops_;
    BlitterInit(blitter_, ctx_);
    config_.description = &foundation::kGameDescription;
    ScreenSystemInit(sys_, ctx_, blitter_, config_, MemoryScreenDisplay(display_));
    // The lambda captures nothing, so it converts to the plain function pointer and reads now_
    // through nowUser.
    sys_.now = [](void* user) { return *static_cast<int32_t*>(user); };
    sys_.nowUser = &now_;
  }
  void TearDown() override { CloseScreen(sys_, true); }

  std::string line() const { return config_.debugLines[0].data(); }

  EbmDeviceOps ops_{};
  EbmContext ctx_;
  Blitter blitter_;
  foundation::GeneralConfig config_;
  MemoryDisplay display_;
  ScreenSystem sys_;
  int32_t now_ = 1000;
};

TEST_F(ScreenTest, FullScreenDoubleBufferedOpenClearsBothBuffers) {
  // Without kScreenWindowed this counts as full screen, so OpenScreen also runs ClearScreen: fill,
  // flip, fill, flip.
  Screen* s = OpenScreen(sys_, kScreenDoubleBuffered | kScreenRestrictedPalette, 16, 8, 16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ctx_.screen, s);
  EXPECT_EQ(display_.presents, 2) << "ClearScreen fills and flips twice";
  EXPECT_EQ(s->flags & kScreenParity, 0u) << "two flips toggle the parity back";
  EXPECT_EQ(std::string(s->videoEbm->node->name), "VideoDisplayList");
  EXPECT_EQ(std::string(s->backBufferEbm->node->name), "BackBufferDisplayList");
  EXPECT_EQ(s->videoEbm->node->priority, -128);
  EXPECT_EQ(s->videoEbm->node->flags, 0x5);
  EXPECT_NE(s->squareTable, nullptr);
  ScreenFlip(sys_);
  EXPECT_EQ(s->flags & kScreenParity, kScreenParity);
  EXPECT_EQ(display_.presents, 3);
  config_.developerFlags |= foundation::kDevNoPresent;
  ScreenFlip(sys_);
  EXPECT_EQ(display_.presents, 3) << "developer flag 0x80 suppresses presenting";
  EXPECT_EQ(s->flags & kScreenParity, 0u) << "but the parity still toggles";
}

TEST_F(ScreenTest, WindowedOpenDoesNotClear) {
  ASSERT_NE(OpenScreen(sys_, kScreenDoubleBuffered | kScreenWindowed, 16, 8, 32), nullptr);
  EXPECT_EQ(display_.presents, 0);
  EXPECT_EQ(sys_.screen->flags & kScreenDepth24Up, kScreenDepth24Up);
}

TEST_F(ScreenTest, PlainWindowHasNoBitmapsAndNoFlip) {
  Screen* s = OpenScreen(sys_, kScreenPlainWindow | kScreenDoubleBuffered, 16, 8, 16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->videoEbm, nullptr);
  // With no bitmaps there is nothing to show, so the flip has to leave the present count at 0
  // despite the double-buffered flag.
  ScreenFlip(sys_);
  EXPECT_EQ(display_.presents, 0);
}

TEST_F(ScreenTest, ReopeningAfterANonFinalCloseKeepsTheRecord) {
  Screen* first = OpenScreen(sys_, kScreenDoubleBuffered | kScreenWindowed, 16, 8, 16);
  // A close that is not final frees the square table and the bitmaps but keeps the Screen
  // allocation, so the next open returns the same pointer.
  CloseScreen(sys_, false);
  EXPECT_EQ(sys_.screen, first);
  EXPECT_EQ(first->squareTable, nullptr);
  EXPECT_EQ(OpenScreen(sys_, kScreenDoubleBuffered | kScreenWindowed, 16, 8, 16), first);
  EXPECT_EQ(display_.opens, 2);
}

TEST_F(ScreenTest, SingleBufferedFlipRedrawsTheDisplayList) {
  Screen* s = OpenScreen(sys_, kScreenWindowed, 8, 4, 8);
  ASSERT_NE(s, nullptr);
  Ebm* picture = EbmNew(ctx_, kEbmChunky | kEbmNoMask | kEbmDirtyRects, 3, 2, 8);
  ASSERT_NE(picture, nullptr);
  // Fills both rows over the whole pitch, padding included, with palette index 7.
  std::memset(picture->pixels, 7, static_cast<size_t>(picture->pitch) * 2);
  ASSERT_NE(CreateDisplayNode(sys_.list, picture, s->videoEbm->node, 2, 1, 3, 2, 0, 0), nullptr);
  ClearScreen(sys_);
  EXPECT_EQ(picture->dirtyCount, kDirtyAll) << "clearing a single-buffered screen forces a redraw";
  ScreenFlip(sys_);
  const Ebm& v = *s->videoEbm;
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) rows += char('0' + v.pixels[y * v.pitch + x]);
    rows += '|';
  }
  // The 3x2 picture placed at (2, 1) fills columns 2 to 4 of rows 1 and 2; the rest keeps the
  // cleared index 0.
  EXPECT_EQ(rows, "00000000|00777000|00777000|00000000|");
  EXPECT_EQ(picture->dirtyCount, 0);
  EbmFree(ctx_, picture);
  // Freeing the picture has to unlink its node from the root, or the list would keep a node for a
  // bitmap that is gone.
  EXPECT_EQ(s->videoEbm->node->children, nullptr);
}

TEST_F(ScreenTest, FrameLine) {
  ASSERT_NE(OpenScreen(sys_, kScreenDoubleBuffered | kScreenWindowed, 8, 4, 16), nullptr);
  ScreenFlip(sys_);
  EXPECT_EQ(line(), "") << "without developer flag 0x1 nothing is written";
  config_.developerFlags |= foundation::kDevFrameRateLine;
  ScreenFlip(sys_);  // starts the measurement
  now_ += 20;
  ScreenFlip(sys_);
  const std::string first = line();
  // One frame in 20 ms gives 1000 / 20 = 50 frames a second.
  EXPECT_EQ(first.rfind("50.000 fps, ", 0), 0u) << first;
  EXPECT_NE(first.find(" Allocs ,Warp: 00010000"), std::string::npos) << first;
  ScreenFlip(sys_);
  EXPECT_EQ(line(), first) << "a second call within the same millisecond appends nothing";
  // The line grows until 255 characters and stops there.
  for (int i = 0; i < 20; ++i) {
    now_ += 10;
    ScreenFlip(sys_);
  }
  EXPECT_EQ(line().size(), 255u);
}

TEST_F(ScreenTest, FrameLineOfASingleBufferedScreen) {
  ASSERT_NE(OpenScreen(sys_, kScreenWindowed, 8, 4, 8), nullptr);
  config_.developerFlags |= foundation::kDevFrameRateLine;
  Ebm* picture = EbmNew(ctx_, kEbmChunky | kEbmNoMask | kEbmDirtyRects, 3, 2, 8);
  ASSERT_NE(picture, nullptr);
  // The first call only starts the measurement; the next one, 40 ms later, reports 1000 / 40 = 25
  // frames a second.
  UpdateFrameStats(sys_, nullptr);
  now_ += 40;
  // Set by hand so that the rectangle count in the line is known.
  picture->dirtyCount = 3;
  UpdateFrameStats(sys_, picture);
  EXPECT_EQ(line().substr(0, 24), "25.000 fps, 0003 Rect., ") << line();
  EXPECT_EQ(line().substr(line().size() - 4), " MB ") << line();
  EbmFree(ctx_, picture);
}

TEST_F(ScreenTest, ScreenPartsAndBufferCounts) {
  Screen* s = OpenScreen(sys_, kScreenDoubleBuffered | kScreenWindowed, 8, 4, 16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(GetScreenPart(sys_, 0), s->backBufferEbm);
  EXPECT_EQ(GetScreenPart(sys_, 1), s->videoEbm);
  EXPECT_EQ(GetScreenPart(sys_, 4), nullptr);
  EXPECT_EQ(GetBufferCount(sys_, kScreenDoubleBuffered), 1);
  EXPECT_EQ(GetBufferCount(sys_, 0), 1);
  // Two buffers per page double the single-buffered count from 1 to 2 and raise the
  // double-buffered one to 4.
  s->flags |= kScreenTwoBuffersPerPage;
  EXPECT_EQ(GetBufferCount(sys_, kScreenDoubleBuffered), 4);
  EXPECT_EQ(GetBufferCount(sys_, 0), 2);
}

}  // namespace
}  // namespace gfx2d
