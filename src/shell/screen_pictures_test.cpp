/*
 * Checks the screen pictures pixel by pixel on the memory display. Each drawing test opens a 640 x
 * 480 screen, writes solid-colour JPEGs into the scratch folder, calls one of the drawing
 * functions and samples points in the VideoEBM or the back buffer. Colours that went through JPEG
 * are compared with Near, while filled areas must be exactly 0. One test makes its calls before
 * the screen is open, and StripLastRow is tested as plain arithmetic.
 */
#include "shell/screen_pictures.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/picture.h"
#include "gfx2d/screen_system.h"
#include "shell/screen_test_support.h"
#include "shell/startup_screen.h"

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
  // The base fixture's members are built first, so these pointers are valid for the whole test.
  // The two callbacks stay null: no messages are pumped and no button is ever held.
  ScreenPicturesTest() {
    pictures_.config = &config_;
    pictures_.screens = &screens_;
  }

  // Returns void because the fatal gtest assertions can only be used in functions that do.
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
  // Zero seconds skips the wait, so the test does not depend on real time.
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
  // The named file does not exist, which forces the fallback to LoadScrDefault.
  ASSERT_EQ(DrawLoadingScreen(pictures_, "loadscr\\absent.jpg"), 1);
  // The strips are sampled at rows 18 and 461, in the middle of their bands, and the picture at
  // row 41, clear of the band's edge at 37.
  const int band = 480 * 10 / 128;  // 37 rows
  EXPECT_TRUE(Near(PixelAt(shown(), 320, 240), 0xFF0000)) << "the default picture fills the middle";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, band / 2), 0x00FF00)) << "the top strip";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, 479 - band / 2), 0x0000FF)) << "the bottom strip";
  EXPECT_TRUE(Near(PixelAt(shown(), 320, band + 4), 0xFF0000)) << "below the top band";

  ClearBackBuffer(pictures_);
  EXPECT_EQ(PixelAt(back(), 320, 240), 0u) << "the back buffer is cleared to colour 0";
}

// The table's paths name the "loadscr" folder the table was listed from;
// only the built-in pictures live in the script folder.
TEST_F(ScreenPicturesTest, LoadingScreenPathsAreFilesAsNamed) {
  open();
  WriteSolid("loadscr/harbour.jpg", 64, 48, 0x00FFFF);
  // The same file name in both folders with different colours, and a third colour for the default,
  // so the sampled pixel tells which of the three was loaded.
  WriteSolid("L/loadscr/harbour.jpg", 64, 48, 0xFF00FF);
  WriteSolid("L/true/LoadScrDefault.jpg", 64, 48, 0xFF0000);
  ASSERT_EQ(DrawLoadingScreen(pictures_, "loadscr\\harbour.jpg"), 1);
  EXPECT_TRUE(Near(PixelAt(shown(), 320, 240), 0x00FFFF))
      << "the picture of the working directory's folder shows, not the script folder's";
}

TEST_F(ScreenPicturesTest, LogoLetterboxBlackensBothBandsAndPlacesTheBorder) {
  open();
  WriteSolid("L/true/title.jpg", 64, 48, 0x00FF00);
  // Puts green into the back buffer first; otherwise an untouched middle could not be told from a
  // blackened one.
  ASSERT_EQ(ViewPictureFullscreen(pictures_, "title", 0), 1);
  WriteSolid("border.jpg", 64, 32, 0xFFFFFF);
  Ebm* border = gfx2d::EbmLoadImage(
      ebm_, StartupPictureFlags(config_.defaultBitmapFlags[0], 32), "border.jpg");
  ASSERT_NE(border, nullptr);
  BlitLogoLetterbox(pictures_, border);
  const int band = 480 / 8;  // 60 rows; the border is scaled to 58 rows, 116 wide
  EXPECT_EQ(PixelAt(back(), 10, 10), 0u) << "the top band is black";
  EXPECT_EQ(PixelAt(back(), 10, 479 - 10), 0u) << "the bottom band is black";
  EXPECT_TRUE(Near(PixelAt(back(), 10, 240), 0x00FF00)) << "the middle keeps the picture";
  // A border 116 wide that ends at column 639 starts at 524, so column 619 lies inside it and
  // column 519 to its left. Row 59 is under its 58 rows but still in the band.
  EXPECT_TRUE(Near(PixelAt(back(), 639 - 20, 20), 0xFFFFFF)) << "the border against the right edge";
  EXPECT_EQ(PixelAt(back(), 639 - 120, 20), 0u) << "left of the border the band stays black";
  EXPECT_EQ(PixelAt(back(), 639 - 20, band - 1), 0u) << "below the scaled border";
  gfx2d::EbmFree(ebm_, border);
  BlitLogoLetterbox(pictures_, nullptr);  // no border: the bands alone
}

// The first four calls run before open(), the last one on an open screen with no picture files.
// The two picture functions differ on purpose in their answers: the loading screen gives 1, the
// full-screen picture 0.
TEST_F(ScreenPicturesTest, NothingToDrawOnIsNotAFailure) {
  EXPECT_EQ(DrawLoadingScreen(pictures_, nullptr), 1) << "without a screen nothing is drawn";
  EXPECT_EQ(ViewPictureFullscreen(pictures_, "title", 0), 0);
  ClearBackBuffer(pictures_);
  BlitLogoLetterbox(pictures_, nullptr);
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
