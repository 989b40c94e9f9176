#include "shell/window_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

constexpr uint32_t kMarker = 0x123456;

struct Canvas {
  gfx2d::EbmContext ctx;
  gfx2d::Blitter blitter;
  gfx2d::Ebm ebm{};
  std::vector<uint32_t> pixels;
  int width, height;
  Canvas(int w, int h) : pixels(static_cast<size_t>(w) * h, kMarker), width(w), height(h) {
    gfx2d::BlitterInit(blitter, ctx);
    EXPECT_EQ(gfx2d::EbmWrapPixels(blitter, &ebm, w, h, w * 4,
                                   reinterpret_cast<uint8_t*>(pixels.data()), 32),
              1);
  }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  // Pixels of the colour in the rectangle.
  int count(int x0, int y0, int x1, int y1, uint32_t colour) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) == colour ? 1 : 0;
    return n;
  }
};

TEST(WindowTextTest, LinesStandOnTheWindowColourOneLineHeightApart) {
  const int advance = WindowTextAdvance();
  ASSERT_GT(advance, 3) << "a fixed-pitch cell";
  Canvas c(200, 60);
  const char* lines[] = {"MMM", nullptr, "Hi"};
  PaintWindowLines(c.blitter, &c.ebm, lines, 3, 13);
  // Line 0: three cells of ink on white; nothing right of the text.
  const int ink0 = c.count(0, 0, 3 * advance, 13, kWindowTextColour);
  EXPECT_GT(ink0, 20) << "the M's are drawn";
  EXPECT_EQ(ink0 + c.count(0, 0, 3 * advance, 13, kWindowColour), 3 * advance * 13)
      << "text and window colour only";
  EXPECT_EQ(c.count(3 * advance, 0, 200, 13, kMarker), (200 - 3 * advance) * 13)
      << "the window right of the text is left alone";
  // The empty line paints nothing; line 2 starts 26 pixels down.
  EXPECT_EQ(c.count(0, 13, 200, 26, kMarker), 200 * 13);
  EXPECT_GT(c.count(0, 26, 2 * advance, 39, kWindowTextColour), 5);
  EXPECT_EQ(c.count(0, 39, 200, 60, kMarker), 200 * 21) << "below the last line";
}

TEST(WindowTextTest, LongLinesAndOddBytesStayInsideTheBitmap) {
  const int advance = WindowTextAdvance();
  Canvas c(3 * advance + 2, 10);  // shorter than a line, narrower than the text
  std::string line(1000, 'W');
  line[1] = '\x80';
  line[2] = '\t';
  const char* lines[] = {line.c_str(), "second line below the bitmap"};
  PaintWindowLines(c.blitter, &c.ebm, lines, 2, 13);
  EXPECT_EQ(c.count(3 * advance, 0, c.width, 10, kMarker), 2 * 10) << "only whole cells";
  EXPECT_GT(c.count(0, 0, 3 * advance, 10, kWindowTextColour), 10);
  // Bytes outside printable ASCII show as '?', the same glyph for both.
  bool same = true;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < advance; ++x) same = same && c.at(advance + x, y) == c.at(2 * advance + x, y);
  EXPECT_TRUE(same) << "0x80 and a tab look alike";
}

}  // namespace
}  // namespace shell
