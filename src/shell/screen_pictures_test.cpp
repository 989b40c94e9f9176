#include "shell/screen_pictures.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/screen_system.h"
#include "shell/screen_test_support.h"

namespace shell {
namespace {

using gfx2d::Ebm;
using picturetest::Near;
using picturetest::PixelAt;
using picturetest::WriteSolid;

// The screen code on its memory display, double buffered at 640 x 480:
// a flip copies the back buffer into the VideoEBM.
class ScreenPicturesTest : public picturetest::MemoryScreenTest {
 protected:
  ScreenPicturesTest() {
    pictures_.config = &config_;
    pictures_.screens = &screens_;
  }

  void open() {
    ASSERT_NE(gfx2d::OpenScreen(screens_, gfx2d::kScreenWindowed | gfx2d::kScreenDoubleBuffered,
                                640, 480, 32),
              nullptr);
  }
  const Ebm& shown() { return *screens_.screen->videoEbm; }
  const Ebm& back() { return *screens_.screen->backBufferEbm; }

  ScreenPictures pictures_;
};

TEST_F(ScreenPicturesTest, FullscreenPictureFillsBothBuffersOrReportsItMissing) {
  open();
  WriteSolid("L/true/title.jpg", 64, 48, 0x00FF00);
  EXPECT_EQ(ViewPictureFullscreen(pictures_, "absent", 0), 0) << "a missing picture answers 0";
  EXPECT_EQ(display_.presents, 0) << "nothing is shown for a missing picture";
  ASSERT_EQ(ViewPictureFullscreen(pictures_, "title", 0), 1);
  EXPECT_EQ(display_.presents, 2) << "the picture goes into both buffers";
  for (const Ebm* e : {&shown(), &back()}) {
    EXPECT_TRUE(Near(PixelAt(*e, 0, 0), 0x00FF00));
    EXPECT_TRUE(Near(PixelAt(*e, 639, 479), 0x00FF00)) << "the picture covers the whole screen";
  }
}

TEST_F(ScreenPicturesTest, LoadingScreenHasItsStripsInTheBands) {
  open();
  WriteSolid("L/true/LoadScrDefault.jpg", 64, 48, 0xFF0000);
  WriteSolid("L/true/LoadScrTOP.jpg", 64, 16, 0x00FF00);
  WriteSolid("L/true/LoadScrBOT.jpg", 64, 16, 0x0000FF);
  ASSERT_EQ(DrawLoadingScreen(pictures_, "loadscr\\absent.jpg"), 1);
  const int band = 480 * 10 / 128;  // 37 rows
  EXPECT_TRUE(Near(PixelAt(shown(), 320, 240), 0xFF0000)) << "the default picture fills the middle";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, band / 2), 0x00FF00)) << "the top strip";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, 479 - band / 2), 0x0000FF)) << "the bottom strip";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, band + 4), 0xFF0000)) << "below the top band";

  ClearBackBuffer(pictures_);
  EXPECT_EQ(PixelAt(back(), 320, 240), 0u) << "the back buffer is cleared to colour 0";
}

TEST_F(ScreenPicturesTest, NothingToDrawOnIsNotAFailure) {
  EXPECT_EQ(DrawLoadingScreen(pictures_, nullptr), 1) << "without a screen nothing is drawn";
  EXPECT_EQ(ViewPictureFullscreen(pictures_, "title", 0), 0);
  ClearBackBuffer(pictures_);
  open();
  EXPECT_EQ(DrawLoadingScreen(pictures_, nullptr), 1) << "no picture at all still answers 1";
  EXPECT_EQ(display_.presents, 0) << "and draws nothing";
}

TEST(StripLastRowTest, StaysInsideTheStrip) {
  struct Case {
    int height, band, want;
  } const cases[] = {
      {16, 37, 14},  // 16 - 37 / 16
      {64, 37, 63},  // 64 - 0 would be one row past the strip
      {1, 37, 0},    // 1 - 37 lies above it
      {0, 37, 0},    // an empty strip
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripLastRow(c.height, c.band), c.want) << c.height << " rows into " << c.band;
  }
}

}  // namespace
}  // namespace shell
