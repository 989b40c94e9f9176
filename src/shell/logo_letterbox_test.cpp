/*
 * Checks the letterbox planner purely by its numbers, without a screen: ordinary sizes, rounding,
 * and the cases in which a rectangle must be left out of the plan.
 */
#include "shell/logo_letterbox.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(LogoLetterbox, BandsAndBorderAt640x480) {
  // Band 60; scale (60 - 2) / 29 = 2; the 100 x 29 border becomes 200 x 58.
  LetterboxPlan p = PlanLogoLetterbox(640, 480, 640, 480, 100, 29);
  ASSERT_TRUE(p.fillTop);
  EXPECT_EQ(p.topWidth, 640);
  EXPECT_EQ(p.topHeight, 60);
  ASSERT_TRUE(p.fillBottom);
  EXPECT_EQ(p.bottomY, 420);
  EXPECT_EQ(p.bottomHeight, 60);
  ASSERT_TRUE(p.drawBorder);
  // This gives 439. With inclusive corners the picture spans columns 439 to 639, which is 201
  // pixels.
  EXPECT_EQ(p.borderX0, 640 - 200 - 1);
  EXPECT_EQ(p.borderY0, 0);
  EXPECT_EQ(p.borderX1, 639);
  // The scaled height is 58, so the last inclusive row is 57.
  EXPECT_EQ(p.borderY1, 57);
}

TEST(LogoLetterbox, RoundingTowardZero) {
  // 7 x 601 / 8 = 525.875 -> 525; band 75.
  LetterboxPlan p = PlanLogoLetterbox(800, 601, 800, 601, 0, 0);
  EXPECT_EQ(p.topHeight, 75);
  EXPECT_EQ(p.bottomY, 525);
  EXPECT_FALSE(p.drawBorder) << "no border picture";
}

// The band is 96 high. The bottom one would cover rows 672 to 767, below the 600 rows of the
// buffer, and both are 1024 wide against 800.
TEST(LogoLetterbox, BackBufferSmallerThanTheVideo) {
  LetterboxPlan p = PlanLogoLetterbox(1024, 768, 800, 600, 0, 0);
  EXPECT_FALSE(p.fillTop) << "the top band is wider than the back buffer";
  EXPECT_FALSE(p.fillBottom) << "the checked fill refuses what does not fit";
}

TEST(LogoLetterbox, BorderTooWideIsLeftOut) {
  // Band 60, border 2000 x 29 scaled x2 = 4000 wide: x0 would be negative.
  LetterboxPlan p = PlanLogoLetterbox(640, 480, 640, 480, 2000, 29);
  EXPECT_FALSE(p.drawBorder);
  EXPECT_TRUE(p.fillTop);
}

// Heights 0 and 7 give a band of 0, heights 8 and 15 a band of 1. At 8 the scale is (1 - 2) / 10,
// so the border's height becomes -1 and the rectangle is refused.
TEST(LogoLetterbox, TinyScreens) {
  for (int32_t h : {0, 7, 8, 15}) {
    LetterboxPlan p = PlanLogoLetterbox(320, h, 320, 240, 50, 10);
    EXPECT_FALSE(p.drawBorder) << "height " << h << ": a band of " << h / 8
                               << " leaves no room for the border";
  }
  LetterboxPlan none = PlanLogoLetterbox(0, 0, 0, 0, 10, 10);
  EXPECT_FALSE(none.fillTop);
  EXPECT_FALSE(none.fillBottom);
}

}  // namespace
}  // namespace shell
