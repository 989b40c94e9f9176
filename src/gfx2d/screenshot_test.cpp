/*
 * Checks the numbering, the clock pacing and the picture content of saved screenshots against real
 * files. Each test works in its own temporary folder, named after the process and the test, which
 * is emptied before and removed afterwards. The content test reads the JPEG back and looks for a
 * slanted colour edge.
 */
#include "gfx2d/screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gfx2d/picture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

namespace fs = std::filesystem;

class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("q7-screens-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.captureFolder = dir_.string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name) {
    ASSERT_TRUE(pictures::WriteFile((dir_ / name).string(), {0}));
  }
  Ebm* screenBitmap(int width, int height) {
    std::vector<uint32_t> rgb;
    for (int y = 0; y < height; ++y) {
      // Red up to an edge that moves one pixel right with each row, so rows read with the wrong
      // stride would put the edge elsewhere.
      for (int x = 0; x < width; ++x) rgb.push_back(x < width / 3 + y ? 0xFF0000u : 0x0000FFu);
    }
    return pictures::NewRgbBitmap(ctx_, width, height, rgb);
  }

  fs::path dir_;
  EbmContext ctx_;
  ScreenshotState state_;
  foundation::Clock clock_;
};

TEST_F(ScreenshotTest, NumbersFollowTheHighestInTheFolder) {
  // Only 7, 12 and 3 count, the last through the case folding. The others lack digits, have a
  // wrong prefix or ending, mix in a letter or are too long, so the next number is 13.
  for (const char* name :
       {"q7screen7.jpg", "q7screen12.jpg", "Q7SCREEN3.JPG", "q7screenx.jpg", "q7screen99.jpg.bak",
        "screen50.jpg", "q7screen.jpg", "q7screen5x.jpg", "q7screen99999999999.jpg"}) {
    touch(name);
  }
  Ebm* screen = screenBitmap(32, 8);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(SaveScreenshot(ctx_, state_, clock_, screen), 13);
  EXPECT_TRUE(fs::exists(dir_ / "q7screen13.jpg"));
  touch("q7screen40.jpg");
  EXPECT_EQ(SaveScreenshot(ctx_, state_, clock_, screen), 14)
      << "the folder is searched once, at the first shot";
  EXPECT_TRUE(fs::exists(dir_ / "q7screen14.jpg"));
  EbmFree(ctx_, screen);
}

TEST_F(ScreenshotTest, CapturedFramesAdvanceTheGameAtThirtyFramesASecond) {
  Ebm* screen = screenBitmap(16, 4);
  // Two full rounds of three, which also shows that the owed thirds return to zero after each 34.
  const int32_t expected[] = {33, 33, 34, 33, 33, 34};
  for (int32_t step : expected) {
    SaveScreenshot(ctx_, state_, clock_, screen);
    EXPECT_EQ(clock_.forcedDelta, step);
  }
  EbmFree(ctx_, screen);
}

TEST_F(ScreenshotTest, NothingWithoutACaptureFolder) {
  state_.captureFolder.clear();
  Ebm* screen = screenBitmap(16, 4);
  EXPECT_EQ(SaveScreenshot(ctx_, state_, clock_, screen), 0);
  // The early return comes before the folder search and the clock, so neither the counter nor the
  // forced step changes.
  EXPECT_EQ(state_.lastNumber, 0);
  EXPECT_EQ(clock_.forcedDelta, 0);
  EbmFree(ctx_, screen);
}

TEST_F(ScreenshotTest, WideScreensAreNotSheared) {
  // 1366 pixels: rows of the bitmap are padded to 1376.
  Ebm* screen = screenBitmap(1366, 48);
  ASSERT_NE(screen, nullptr);
  // Guards the test itself: without padding between rows a stride mistake would go unnoticed.
  ASSERT_NE(screen->pitch, 1366 * 3);
  ASSERT_EQ(SaveScreenshot(ctx_, state_, clock_, screen), 1);
  std::vector<uint8_t> file;
  ASSERT_TRUE(LoadPictureFile((dir_ / "q7screen1.jpg").string(), file));
  Ebm* back = DecodeJpeg(ctx_, 0, file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 1366);
  for (int y = 0; y < 48; ++y) {
    const uint8_t* row = back->pixels + size_t(y) * back->pitch;
    // The edge runs from column 455 in row 0 to 502 in row 47. Sampling four pixels to either side
    // leaves room for JPEG blur, and byte 2 of each pixel is red.
    const int edge = 1366 / 3 + y;
    EXPECT_GT(row[3 * (edge - 4) + 2], 200) << "red left of the edge in row " << y;
    EXPECT_LT(row[3 * (edge + 4) + 2], 50) << "blue right of the edge in row " << y;
  }
  EbmFree(ctx_, back);
  EbmFree(ctx_, screen);
}

}  // namespace
}  // namespace gfx2d
