/*
 * Draws into tiny bitmaps and compares the results with text pictures, in which '|' separates
 * rows, '.' is an untouched pixel and 'a', 'b', 'c' are palette colours 1, 2, 3. Paint fills a
 * bitmap from such a picture and Art turns one back into text, so the same expected string serves
 * several pixel formats. The first fixture binds a blitter to the context of RasterTest and works
 * on memory bitmaps. The second, BlitDeviceTest, disguises memory bitmaps as device surfaces and
 * counts callbacks, which shows when an operation locks, when it unlocks and when it hands the
 * work to the device.
 */
#include "gfx2d/blit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using testing_support::Fmt;
using testing_support::kAllFormats;

class BlitTest : public testing_support::RasterTest {
 protected:
  // The base fixture runs first, so the blitter is bound to a context that is already set up.
  void SetUp() override {
    RasterTest::SetUp();
    BlitterInit(b_, ctx_);
  }
  Blitter b_;
};

// The same-format codes sit on the diagonal and follow no simple formula: 0, 5, 10, 24 and 15 for
// 8, 16, 24, 32 bits and planar. The table therefore has to be changed as a whole, together with
// the code that switches on these values.
TEST(BlitTypeTest, TableOfAllPairs) {
  // Rows: source 8, 16, 24, 32, planar; columns: the destination likewise.
  const BlitType expected[5][5] = {{0, 1, 2, 4, 3},
                                   {7, 5, 6, 9, 8},
                                   {12, 11, 10, 14, 13},
                                   {22, 21, 20, 24, 23},
                                   {16, 17, 18, 19, 15}};
  // An 8-bit bitmap is chunky with no depth flag, and planar is the absence of the chunky flag,
  // hence the 0.
  const uint32_t formatFlags[5] = {kEbmChunky, kEbmChunky | kEbm16Bit, kEbmChunky | kEbm24Bit,
                                   kEbmChunky | kEbm32Bit, 0};
  std::set<BlitType> seen;
  for (int s = 0; s < 5; ++s) {
    for (int d = 0; d < 5; ++d) {
      Ebm source{}, destination{};
      // Mask and interleave flags are mixed in because they must not affect the type; a lookup
      // that compared whole flag words would fail here.
      source.flags = formatFlags[s] | kEbmNoMask;
      destination.flags = formatFlags[d] | kEbmInterleaved;
      EXPECT_EQ(GetBlitType(&source, &destination), expected[s][d])
          << "source " << s << " dest " << d;
      // Comparing with the table does not show that its codes are distinct, so they are also
      // collected in a set that must end with 25 members.
      seen.insert(GetBlitType(&source, &destination));
    }
    Ebm alone{};
    alone.flags = formatFlags[s];
    EXPECT_EQ(GetBlitType(nullptr, &alone), expected[s][s])
        << "a bitmap alone gets its same-format code";
    EXPECT_EQ(GetBlitType(&alone, nullptr), expected[s][s]);
  }
  EXPECT_EQ(seen.size(), 25u) << "every code 0..24 once";
  EXPECT_EQ(GetBlitType(nullptr, nullptr), kBlitNone);
}

// The bitmap is 20 by 10 and end points are inclusive, so the largest valid corner is (19, 9). The
// diagonal from (-10,-10) enters at (0,0) and leaves at (9,9), where the height runs out first.
TEST_F(BlitTest, ClipLineTable) {
  Ebm* e = Make(Fmt::k8, 20, 10);
  struct Case {
    int x0, y0, x1, y1;
    int result;
    int ex0, ey0, ex1, ey1;
  };
  // The limit applies to the length of the line, not to its coordinates: 0 to 40000 is refused,
  // while -32000 to 700 is 32700 long and is clipped normally. For result 0 the last four numbers
  // are placeholders that are not compared.
  const Case cases[] = {
      {2, 3, 15, 7, 1, 2, 3, 15, 7},        // inside: unchanged
      {-10, 0, -1, 9, 0, 0, 0, 0, 0},       // wholly left
      {0, -5, 19, -1, 0, 0, 0, 0, 0},       // wholly above
      {25, 0, 30, 9, 0, 0, 0, 0, 0},        // wholly right
      {-10, 5, 29, 5, 1, 0, 5, 19, 5},      // crossing horizontally
      {5, -10, 5, 19, 1, 5, 0, 5, 9},       // crossing vertically
      {-10, -10, 29, 29, 1, 0, 0, 9, 9},    // diagonal through the corner
      {10, 5, 10, 5, 1, 10, 5, 10, 5},      // a point inside
      {0, 0, 40000, 0, 0, 0, 0, 0, 0},      // extent beyond 0x7FFF: refused
      {-32768, 5, -1, 5, 0, 0, 0, 0, 0},    // far left, 32767 long: left of the bitmap
      {-32000, 5, 700, 5, 1, 0, 5, 19, 5},  // far ends still clip exactly
  };
  for (const Case& c : cases) {
    // ClipLine rewrites its arguments, so it works on copies and the case keeps the original
    // numbers for the failure messages.
    int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    const int r = ClipLine(x0, y0, x1, y1, *e);
    EXPECT_EQ(r, c.result) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
    if (r == 1) {
      // End points may come back swapped; compare as a set.
      const std::pair<int, int> got[2] = {{x0, y0}, {x1, y1}};
      const std::set<std::pair<int, int>> gotSet(got, got + 2);
      const std::set<std::pair<int, int>> want{{c.ex0, c.ey0}, {c.ex1, c.ey1}};
      EXPECT_EQ(gotSet, want) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
      EXPECT_TRUE(x0 >= 0 && x0 < 20 && x1 >= 0 && x1 < 20 && y0 >= 0 && y0 < 10 && y1 >= 0 &&
                  y1 < 10)
          << "a clipped line lies inside the bitmap";
    }
  }
}

// The corners are inclusive and are changed in place: x1 = 25 becomes 19 and y1 = 10 becomes 9 on
// a 20 by 10 bitmap.
TEST_F(BlitTest, ClampRect) {
  Ebm* e = Make(Fmt::k8, 20, 10);
  int x0 = -5, y0 = -1, x1 = 25, y1 = 10;
  EXPECT_EQ(ClampRect(x0, y0, x1, y1, *e), 1);
  EXPECT_EQ((std::array<int, 4>{x0, y0, x1, y1}), (std::array<int, 4>{0, 0, 19, 9}));
  x0 = 21, y0 = 0, x1 = 30, y1 = 5;
  EXPECT_EQ(ClampRect(x0, y0, x1, y1, *e), 0) << "a rectangle right of the bitmap is empty";
}

// The checked fill refuses instead of clipping. On a width of 6, x = 2 with w = 4 ends at 6 and
// fits, while x = 3 ends at 7, returns 0 and must leave every pixel untouched.
TEST_F(BlitTest, FillRectCheckedAtTheEdges) {
  struct Case {
    int x, y, w, h;
    bool fills;
  };
  const Case cases[] = {
      {2, 1, 4, 3, true},   // touching the right edge exactly
      {3, 1, 4, 3, false},  // one pixel past it
      {0, 0, 6, 4, true},   // the whole bitmap
      {0, 0, 6, 5, false},  // one row past the bottom
      {-1, 0, 2, 2, false}, {0, -1, 2, 2, false}, {0, 0, 0, 2, false}, {0, 0, 2, 0, false},
  };
  for (Fmt f : {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32}) {
    for (const Case& c : cases) {
      Ebm* e = Make(f, 6, 4);
      // An 8-bit target takes a palette index and the deeper ones take an RGB value; both choices
      // name colour 3, so Art prints 'c' for each format.
      const uint32_t colour = f == Fmt::k8 ? 3 : testing_support::kArtRgb[3];
      EXPECT_EQ(FillRectChecked(b_, e, c.x, c.y, c.w, c.h, colour), c.fills ? 1 : 0)
          << FmtName(f) << " " << c.x << "," << c.y << " " << c.w << "x" << c.h;
      // The picture is built from the case itself; a refused fill gives dots only, which also
      // catches a partial fill that returned 0.
      std::string want;
      for (int y = 0; y < 4; ++y) {
        if (y > 0) want += '|';
        for (int x = 0; x < 6; ++x) {
          const bool in = c.fills && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
          want += in ? 'c' : '.';
        }
      }
      EXPECT_EQ(Art(*e, f), want) << FmtName(f);
    }
  }
}

// The pixel set of a filled circle of aspect 1.0 around (cx, cy): symmetric
// rows, each a single run, ending at the radius on the axes.
std::set<std::pair<int, int>> PixelSet(const Ebm& e, uint32_t value) {
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < e.height; ++y) {
    for (int x = 0; x < e.width; ++x) {
      // Rows lie pitch bytes apart, which need not equal the width. The index counts bytes, so
      // this helper suits 8-bit bitmaps only.
      if (e.pixels[ptrdiff_t(y) * e.pitch + x] == value) s.insert({x, y});
    }
  }
  return s;
}

TEST_F(BlitTest, FilledCirclePixelSets) {
  {
    Ebm* e = Make(Fmt::k8, 5, 5);
    FilledCircle(b_, e, 2, 2, 0, 1, 0x10000);
    EXPECT_EQ(PixelSet(*e, 1), (std::set<std::pair<int, int>>{{2, 2}})) << "radius 0 is one pixel";
  }
  {
    Ebm* e = Make(Fmt::k8, 5, 5);
    FilledCircle(b_, e, 2, 2, 1, 1, 0x10000);
    EXPECT_EQ(Art(*e, Fmt::k8), ".....|..a..|.aaa.|..a..|.....") << "radius 1 is a plus";
  }
  {
    Ebm* e = Make(Fmt::k8, 13, 13);
    // The span of radius 5 is 11 rows, 2 x 5 + 1. The top row is five pixels wide: its end (4,1)
    // is 2 left of and 5 above the centre, squared distance 29, so a strict test against 25 would
    // draw a different shape.
    FilledCircle(b_, e, 6, 6, 5, 1, 0x10000);
    EXPECT_EQ(Art(*e, Fmt::k8),
              ".............|"
              "....aaaaa....|"
              "...aaaaaaa...|"
              "..aaaaaaaaa..|"
              ".aaaaaaaaaaa.|"
              ".aaaaaaaaaaa.|"
              ".aaaaaaaaaaa.|"
              ".aaaaaaaaaaa.|"
              ".aaaaaaaaaaa.|"
              "..aaaaaaaaa..|"
              "...aaaaaaa...|"
              "....aaaaa....|"
              ".............");
  }
  {
    // Radius 300 on a small bitmap: clipped spans, every pixel within the
    // circle's bounds, the centre row full, symmetric about the centre.
    Ebm* e = Make(Fmt::k8, 64, 64);
    // The centre is far below the bitmap, so the circle just touches row 0 at x = 32. In row 63,
    // 237 above the centre, it reaches about 183 pixels to each side and so covers all 64 columns.
    FilledCircle(b_, e, 32, 300, 300, 1, 0x10000);
    const auto s = PixelSet(*e, 1);
    for (int x = 0; x < 64; ++x) EXPECT_TRUE(s.count({x, 63}) == 1) << "row 63 lies inside r=300";
    for (auto [x, y] : s) {
      const int64_t dx = x - 32, dy = y - 300;
      // The bound is 301, one more than the radius, to leave room for rounding at the rim.
      EXPECT_LE(dx * dx + dy * dy, 301 * 301) << x << "," << y;
      // Column 0 would mirror to column 64, which is outside the bitmap, so it has no partner to
      // look for.
      if (x > 0) { EXPECT_EQ(s.count({64 - x, y}), 1u) << "symmetric about x = 32"; }
    }
    EXPECT_FALSE(s.empty());
    // The corner is 32 across and 300 up from the centre: 1024 + 90000 = 91024, more than 301
    // squared, 90601.
    EXPECT_EQ(s.count({0, 0}), 0u) << "the corner lies outside the circle";
  }
}

TEST_F(BlitTest, FilledCircleOnEveryFormat) {
  for (Fmt f : kAllFormats) {
    UseLayout(f);
    Ebm* e = Make(f, 5, 5);
    // The output is captured because an unsupported format is reported only by a printed message,
    // as the tint test below shows; silence here means that each format has a real fill.
    testing::internal::CaptureStdout();
    const uint32_t colour = (f == Fmt::k8 || f == Fmt::kPlanar) ? 2 : testing_support::kArtRgb[2];
    FilledCircle(b_, e, 2, 2, 1, colour, 0x10000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Art(*e, f), ".....|..b..|.bbb.|..b..|.....") << FmtName(f);
  }
}

TEST_F(BlitTest, TintCircleOnPlanarPrintsTheMessage) {
  Ebm* e = Make(Fmt::kPlanar, 5, 5);
  testing::internal::CaptureStdout();
  // Tinting has no planar version: the call prints one line, which carries the name FilledCircle,
  // and leaves the bitmap as it was. The text is compared exactly, including the newline.
  TintCircle(b_, e, 2, 2, 1, 10, 10, 10, 0x10000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "FilledCircle: Unknown Blittype\n");
  EXPECT_EQ(Art(*e, Fmt::kPlanar), ".....|.....|.....|.....|.....");
}

TEST_F(BlitTest, DrawCircleRadiusOneAndFive) {
  Ebm* e = Make(Fmt::k8, 5, 5);
  // DrawCircle takes the aspect before the colour, while FilledCircle takes the colour first. Both
  // are plain numbers, so swapping them still compiles.
  DrawCircle(b_, e, 2, 2, 1, 0x10000, 1);
  EXPECT_EQ(Art(*e, Fmt::k8), ".....|..a..|.a.a.|..a..|.....");
  Ebm* big = Make(Fmt::k8, 13, 13);
  DrawCircle(b_, big, 6, 6, 5, 0x10000, 1);
  // Four-fold symmetric outline reaching the radius on the axes only.
  const auto s = PixelSet(*big, 1);
  // With the centre at 6, the mirror of x is 12 - x. The symmetry lets the two axis checks below
  // stand for all four ends of the axes.
  for (auto [x, y] : s) {
    EXPECT_EQ(s.count({12 - x, y}), 1u);
    EXPECT_EQ(s.count({x, 12 - y}), 1u);
  }
  EXPECT_EQ(s.count({6, 1}), 1u);
  EXPECT_EQ(s.count({1, 6}), 1u);
  EXPECT_EQ(s.count({6, 6}), 0u) << "an outline leaves the centre";
}

TEST_F(BlitTest, LinesAndRectangles) {
  for (Fmt f : {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32}) {
    UseLayout(f);
    Ebm* e = Make(f, 6, 5);
    const uint32_t rgb = f == Fmt::k8 ? 4 : testing_support::kArtRgb[4];
    // The line runs along x = y from (-3,-3), so clipping must keep it on the diagonal: it enters
    // at (0,0) and ends at (4,4), the last row of a height of 5.
    DrawLineClipped(b_, e, -3, -3, 10, 10, rgb);
    EXPECT_EQ(Art(*e, f), "d.....|.d....|..d...|...d..|....d.") << FmtName(f);
    Ebm* r = Make(f, 6, 5);
    // DrawRect expects a colour already in the bitmap's own format, whereas DrawLineClipped above
    // takes the RGB value, so only this call converts. For 8 bits the index 4 has to pass through
    // the conversion unchanged.
    DrawRect(b_, r, 1, 1, 4, 3, RgbToDeviceColour(b_, *r, rgb));
    EXPECT_EQ(Art(*r, f), "......|.dddd.|.d..d.|.dddd.|......") << FmtName(f);
  }
  Ebm* planar = Make(Fmt::kPlanar, 4, 4);
  DrawLine(b_, planar, 0, 0, 3, 3, 1);
  EXPECT_EQ(Art(*planar, Fmt::kPlanar), "....|....|....|....") << "no line on planar bitmaps";
}

TEST_F(BlitTest, FramesNestAndClip) {
  Ebm* e = Make(Fmt::k8, 7, 6);
  // The last two arguments are colour and thickness. The frame covers columns -1 to 6, so its left
  // band is columns -1 and 0, of which only column 0 is visible, while the right band, columns 5
  // and 6, shows in full.
  DrawFrame(b_, e, -1, 0, 8, 6, 2, 2);
  EXPECT_EQ(Art(*e, Fmt::k8),
            "bbbbbbb|"
            "bbbbbbb|"
            "b....bb|"
            "b....bb|"
            "bbbbbbb|"
            "bbbbbbb");
  Ebm* none = Make(Fmt::k8, 4, 4);
  DrawFrame(b_, none, 0, 0, 4, 4, 2, 0);
  EXPECT_EQ(Art(*none, Fmt::k8), "....|....|....|....") << "thickness 0 draws nothing";
}

TEST_F(BlitTest, HLineClampsBothOrders) {
  Ebm* e = Make(Fmt::k8, 6, 2);
  // The arguments are two x positions, the row and the colour. 10 to -4 is given right to left and
  // still fills columns 0 to 5.
  DrawHLine(b_, e, 10, -4, 0, 1);
  DrawHLine(b_, e, 2, 3, 5, 1);  // row outside: nothing
  DrawHLine(b_, e, 7, 9, 1, 1);  // wholly right: nothing
  EXPECT_EQ(Art(*e, Fmt::k8), "aaaaaa|......");
}

TEST_F(BlitTest, PixelsAreCheckedAndReadBack) {
  Ebm* e = Make(Fmt::k16, 3, 2);
  PutPixel(b_, e, 1, 1, testing_support::kArtRgb[1]);
  PutPixel(b_, e, 3, 0, testing_support::kArtRgb[1]);   // off the right edge
  PutPixel(b_, e, -1, 0, testing_support::kArtRgb[1]);  // off the left edge
  EXPECT_EQ(Art(*e, Fmt::k16), "...|.a.");
  // GetPixel returns the stored 16-bit value, not the RGB value that was passed to PutPixel;
  // outside the bitmap it returns 0.
  EXPECT_EQ(GetPixel(b_, e, 1, 1), testing_support::To565(0xFF0000));
  EXPECT_EQ(GetPixel(b_, e, 9, 9), 0u);
  // The array holds triples of x, y and colour, and the count passed is in triples. An 8-bit
  // target keeps the low byte, so 0x0FF0 is stored as 0xF0; the point at (50,50) is skipped.
  const int16_t points[] = {0, 0, 0x00FF, 2, 1, 0x0FF0, 50, 50, 1};
  Ebm* p8 = Make(Fmt::k8, 3, 2);
  PutPixels(b_, p8, points, 3);
  EXPECT_EQ(p8->pixels[0], 0xFF);
  EXPECT_EQ(p8->pixels[p8->pitch + 2], 0xF0);
}

TEST_F(BlitTest, CopiesClipToBothBitmaps) {
  for (Fmt f : {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32}) {
    Ebm* source = Make(f, 3, 3);
    Paint(*source, f, "abc|def|gha");
    Ebm* destination = Make(f, 4, 3);
    // Source x = -1 costs one column, which moves the target from 2 to 3, where only one column is
    // left in a width of 4. From row 1 only two rows fit, so just 'a' and 'd' of the source's
    // first column arrive.
    EXPECT_EQ(CopyRects(b_, source, destination, -1, 0, 2, 1, 4, 5), 1) << FmtName(f);
    EXPECT_EQ(Art(*destination, f), "....|...a|...d") << FmtName(f);
    Ebm* keyed = Make(f, 4, 3);
    if (f != Fmt::k32) {
      // BlitKeyed takes the destination before the source and the size before the target position,
      // unlike CopyRects. Target row -1 drops the source row "abc", and target column 2 leaves
      // room for two columns.
      BlitKeyed(b_, keyed, source, 0, 0, 3, 3, 2, -1, 0);
      EXPECT_EQ(Art(*keyed, f), "..de|..gh|....") << "keyed copies clip too: " << FmtName(f);
    }
  }
}

TEST_F(BlitTest, CopiesFromEightBitsThroughTheColourTable) {
  struct Case {
    Fmt destination;
    int table;
  };
  // The second number is the depth of the colour table attached to the 8-bit source. A 32-bit
  // destination uses the 24-bit table, so there is no case with a table of 32.
  for (const Case& c : {Case{Fmt::k16, 16}, Case{Fmt::k24, 24}, Case{Fmt::k32, 24}}) {
    Ebm* source = Make(Fmt::k8, 3, 2, c.table);
    Paint(*source, Fmt::k8, "abc|d.e");
    Ebm* destination = Make(c.destination, 4, 2);
    EXPECT_EQ(CopyRects(b_, source, destination, 0, 0, 1, 0, 3, 2), 1) << FmtName(c.destination);
    EXPECT_EQ(Art(*destination, c.destination), ".abc|.d.e") << FmtName(c.destination);
  }
  Ebm* planar = Make(Fmt::kPlanar, 3, 2);
  Ebm* eight = Make(Fmt::k8, 3, 2);
  EXPECT_EQ(CopyRects(b_, planar, eight, 0, 0, 0, 0, 3, 2), 0) << "type 16 has no software copy";
}

TEST_F(BlitTest, StretchDoublesInSoftware) {
  Ebm* source = Make(Fmt::k8, 2, 2);
  Paint(*source, Fmt::k8, "ab|cd");
  Ebm* destination = Make(Fmt::k8, 5, 4);
  // Both rectangles are given by inclusive corners, so 0..1 to 0..3 turns 2 by 2 into 4 by 4 and
  // column 4 must stay empty.
  EXPECT_EQ(BlitStretch(b_, source, destination, 0, 0, 1, 1, 0, 0, 3, 3), 1);
  EXPECT_EQ(Art(*destination, Fmt::k8), "aabb.|aabb.|ccdd.|ccdd.");
  Ebm* deep = Make(Fmt::k16, 2, 2);
  EXPECT_EQ(BlitStretch(b_, source, deep, 0, 0, 1, 1, 0, 0, 3, 3), 0)
      << "mixed formats are refused";
}

TEST_F(BlitTest, BatchStopsAtTheNullSource) {
  Ebm* source = Make(Fmt::k8, 2, 1);
  Paint(*source, Fmt::k8, "ab");
  Ebm* destination = Make(Fmt::k8, 4, 1);
  // Each entry gives source position, target position, size and source bitmap. No count is passed:
  // the null source ends the list, and its two-pixel target at column 1 stays empty in the result.
  const BlitBatchEntry entries[] = {
      {0, 0, 0, 0, 1, 1, source}, {1, 0, 3, 0, 1, 1, source}, {0, 0, 1, 0, 2, 1, nullptr}};
  BlitBatch(b_, destination, entries);
  EXPECT_EQ(Art(*destination, Fmt::k8), "a..b");
}

TEST_F(BlitTest, GlyphClipsAndKeepsALockedTargetLocked) {
  // A one-bit sheet made without Make, so the test enters it in made_ itself. The highest bit of a
  // byte is the leftmost pixel.
  Ebm* sheet = EbmNew(ctx_, kEbmNoMask, 16, 2, 1);
  ASSERT_NE(sheet, nullptr);
  made_.push_back(sheet);
  sheet->pixels[0] = 0xF0;             // row 0: pixels 0..3
  sheet->pixels[sheet->pitch] = 0x90;  // row 1: pixels 0 and 3
  Ebm* e = Make(Fmt::k8, 4, 2);
  // Drawn at column 1, row 0 would cover columns 1 to 4 and loses column 4. Row 1 has pixels at 1
  // and 4, so only the first remains.
  BlitGlyph(b_, e, sheet, 0, 0, 4, 2, 1, 0, 2);
  EXPECT_EQ(Art(*e, Fmt::k8), ".bbb|.b..") << "the glyph's right column is cut at the edge";
  EXPECT_NE(e->pixels, nullptr) << "a memory bitmap keeps its pixels";
}

TEST_F(BlitTest, RemapCacheEvictsTheOldestSlot) {
  Ebm* e = Make(Fmt::k8, 2, 2);
  const uint8_t* first = GetRemapTable(b_, *e, 0, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(b_.raster.currentRemap, first);
  // Offset (1,1,1) cancels the -1: each entry maps to itself (entry 0
  // black maps to the first other black-most entry).
  const uint8_t* same = GetRemapTable(b_, *e, 1, 1, 1);
  for (int i = 1; i < testing_support::kArtColours; ++i) EXPECT_EQ(same[i], i) << "entry " << i;
  // Besides being found, the key becomes the most recently used one, which leaves (1,1,1) as the
  // oldest for the eviction below.
  EXPECT_EQ(GetRemapTable(b_, *e, 0, 0, 0), first) << "a repeated key is a hit";
  // 31 more keys fill the other slots; the 33rd distinct key evicts the
  // least recently used one, which is (1,1,1) after the hit on (0,0,0).
  for (int k = 2; k <= 31; ++k) GetRemapTable(b_, *e, k, 0, 0);
  const uint8_t* oldest = same;
  // Tables live in fixed slots, so an equal address proves that the slot was reused. From here on,
  // same points at the table for (200,0,0).
  const uint8_t* newcomer = GetRemapTable(b_, *e, 200, 0, 0);
  EXPECT_EQ(newcomer, oldest) << "the new key takes the least recently used slot";
  EXPECT_EQ(GetRemapTable(b_, *e, 0, 0, 0), first) << "the recently used slot survives";
  EXPECT_EQ(first[1], 1);
}

TEST_F(BlitTest, RemapKeysTellNegativeOffsetsApart) {
  Ebm* e = Make(Fmt::k8, 2, 2);
  // The two offsets differ only in the first component. If signed values were shifted and combined
  // into one key without masking, the sign bits of -200 could fill the neighbouring field and hide
  // that difference.
  const int offsets[2][3] = {{0, -200, 0}, {-200, -200, 0}};
  // What each offset's table holds when it is built on its own.
  std::vector<uint8_t> alone[2];
  for (int k = 0; k < 2; ++k) {
    Blitter fresh;
    BlitterInit(fresh, ctx_);
    const uint8_t* t = GetRemapTable(fresh, *e, offsets[k][0], offsets[k][1], offsets[k][2]);
    // The entries are copied because the pointer leads into fresh, which is destroyed at the end
    // of each pass.
    alone[k].assign(t, t + testing_support::kArtColours);
  }
  // With equal tables the loop below would pass even if the cache mixed up the two keys.
  ASSERT_NE(alone[0], alone[1]) << "the palette must tell the two offsets apart";
  // Both orders are tried, since a wrong hit can occur only for the key that is asked second.
  for (int first : {0, 1}) {
    Blitter b;
    BlitterInit(b, ctx_);
    for (int k : {first, 1 - first}) {
      const uint8_t* t = GetRemapTable(b, *e, offsets[k][0], offsets[k][1], offsets[k][2]);
      EXPECT_EQ(std::vector<uint8_t>(t, t + testing_support::kArtColours), alone[k])
          << "offset " << k << " asked after offset " << 1 - k << " (first " << first << ")";
    }
  }
}

TEST_F(BlitTest, RemapNoticesAPaletteChangedInPlace) {
  Ebm* e = Make(Fmt::k8, 2, 2);
  // Puts the table for this key in the cache, so the later calls with the same key and palette
  // pointer can differ only if the palette's contents are compared.
  const uint8_t red = GetRemapTable(b_, *e, 1, 1, 1)[1];
  EXPECT_EQ(red, 1);
  // Entry 1 becomes blue: the cached table no longer holds.
  e->palette->entries()[1] = {0, 0, ComponentFraction(0xFF)};
  EXPECT_EQ(GetRemapTable(b_, *e, 1, 1, 1)[2], 2);
  EXPECT_EQ(GetRemapTable(b_, *e, 1, 1, 1)[3], 1) << "blue now maps to the first blue entry";
}

TEST(PointerInRectTest, EdgesAreOutside) {
  // All four sides are exclusive: for 0 to 10 the accepted whole numbers are 1 to 9.
  EXPECT_EQ(PointerInRect(5, 5, 0, 0, 10, 10), 1);
  EXPECT_EQ(PointerInRect(0, 5, 0, 0, 10, 10), 0) << "the edge is outside";
  EXPECT_EQ(PointerInRect(10, 5, 0, 0, 10, 10), 0);
}

TEST_F(BlitTest, FillPolygonTriangle) {
  Ebm* e = Make(Fmt::k8, 5, 4);
  // Three x, y pairs. The slanted side is x + y = 4 and belongs to the fill, so row 0 has five
  // pixels and row 3 has two; the corner at y = 4 lies below the bitmap and is clipped.
  const int16_t triangle[] = {0, 0, 4, 0, 0, 4};
  FillPolygon(b_, e, triangle, 3, 0x101);
  EXPECT_EQ(Art(*e, Fmt::k8), "aaaaa|aaaa.|aaa..|aa...") << "low 8 bits of the colour";
}

TEST_F(BlitTest, WrapPixelsRefusesShortPitch) {
  // 64 bytes are four rows of 16, the size needed by the 32-bit case. The wrapped record does not
  // own them, so the test frees them itself.
  uint8_t* memory = static_cast<uint8_t*>(foundation::MemAlloc(64, foundation::kMemClear));
  Ebm record{};
  EXPECT_EQ(EbmWrapPixels(b_, &record, 4, 4, 8, memory, 24), 0) << "pitch 8 < 4 x 3";
  EXPECT_EQ(EbmWrapPixels(b_, &record, 4, 4, 16, memory, 12), 0) << "depth 12";
  ASSERT_EQ(EbmWrapPixels(b_, &record, 4, 4, 16, memory, 32), 1);
  UseLayout(Fmt::k32);
  EXPECT_EQ(record.flags, kEbmChunky | kEbm32Bit);
  PutPixel(b_, &record, 3, 3, 0x123456);
  EXPECT_EQ(GetPixel(b_, &record, 3, 3), 0x12u) << "32-bit GetPixel is the third byte";
  foundation::MemFree(memory);
}

TEST_F(BlitTest, GlyphSeamDrawsThroughTheFrontEnd) {
  Ebm* sheet = EbmNew(ctx_, kEbmNoMask, 16, 1, 1);
  ASSERT_NE(sheet, nullptr);
  made_.push_back(sheet);
  sheet->pixels[0] = 0xA0;
  UseLayout(Fmt::k24);
  Ebm* e = Make(Fmt::k24, 3, 1);
  const GlyphBlitter g = FrontEndGlyphBlitter(b_);
  // The function pointer gets its blitter through g.user, so both must come from the same
  // GlyphBlitter. 0xA0 sets the first and third bits from the left, hence "c.c".
  g.glyph(g.user, e, sheet, 0, 0, 3, 1, 0, 0, testing_support::kArtRgb[3]);
  EXPECT_EQ(Art(*e, Fmt::k24), "c.c");
}

}  // namespace
}  // namespace gfx2d

namespace gfx2d {
namespace {

// Device bitmaps simulated over memory bitmaps: kEbmDevice marks them, the
// pixels hide in a table while unlocked, and locks are counted.
struct FakeDevice {
  // Each device bitmap with its real pixel pointer, which the lock callback puts back and TearDown
  // restores.
  std::vector<std::pair<Ebm*, uint8_t*>> hidden;
  int locks = 0, unlocks = 0;
  bool failLocks = false;
  int copies = 0, fills = 0;
};
// The callbacks are plain function pointers made from lambdas without captures, so they cannot
// reach the fixture and find its counters through this global.
FakeDevice* gDevice = nullptr;

class BlitDeviceTest : public testing_support::RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    gDevice = &device_;
    ops_.hasSurface = [](const Ebm* e) { return (e->flags & kEbmDevice) != 0 ? 1 : 0; };
    // A refused lock returns 0 before anything is counted or revealed, so locks counts successful
    // locks only.
    ops_.lockSurface = [](EbmContext&, Ebm* e) {
      if (gDevice->failLocks) return 0;
      for (auto& [ebm, pixels] : gDevice->hidden) {
        if (ebm == e) e->pixels = pixels;
      }
      ++gDevice->locks;
      return 1;
    };
    // Only counts: clearing the pixel pointer is left to the caller of this callback, and the
    // tests check that it happens.
    ops_.unlockSurface = [](EbmContext&, Ebm*) { ++gDevice->unlocks; };
    ctx_.device = &ops_;
    // Copies and fills on the device only count and report success. No pixel changes, so tests of
    // them look at the counters and not at pictures.
    blitOps_.copyRects = [](EbmContext&, Ebm*, Ebm*, int, int, int, int, int, int) {
      ++gDevice->copies;
      return 1;
    };
    blitOps_.fillRect = [](EbmContext&, Ebm*, int, int, int, int, uint32_t) {
      ++gDevice->fills;
      return 1;
    };
    BlitterInit(b_, ctx_, &blitOps_);
  }
  void TearDown() override {
    // The disguise has to come off before the base class cleans up: pixel pointers return and the
    // device flag and fake surface go, so it sees ordinary memory bitmaps. gDevice is cleared last
    // because the callbacks may still run until then.
    for (auto& [e, pixels] : device_.hidden) {
      e->pixels = pixels;
      e->flags &= ~kEbmDevice;
      e->surface = nullptr;
    }
    RasterTest::TearDown();
    gDevice = nullptr;
  }
  Ebm* makeDevice(int w, int h) {
    Ebm* e = Make(Fmt::k8, w, h);
    // The pointer must be saved before it is set to null below; this table is then the only place
    // that still holds it.
    device_.hidden.push_back({e, e->pixels});
    e->flags |= kEbmDevice;
    e->pixels = nullptr;
    e->surface = reinterpret_cast<EbmSurface*>(&device_);  // never dereferenced here
    return e;
  }
  FakeDevice device_;
  EbmDeviceOps ops_{};
  BlitDeviceOps blitOps_{};
  Blitter b_;
};

TEST_F(BlitDeviceTest, OperationsLockAndUnlock) {
  Ebm* e = makeDevice(4, 2);
  PutPixel(b_, e, 1, 1, 3);
  EXPECT_EQ(device_.locks, 1);
  EXPECT_EQ(device_.unlocks, 1);
  EXPECT_EQ(e->pixels, nullptr) << "unlocked again, pixels cleared";
  // GetPixel takes a lock of its own, which brings the hidden pixels back and shows that the value
  // reached them.
  EXPECT_EQ(GetPixel(b_, e, 1, 1), 3u);
}

TEST_F(BlitDeviceTest, GlyphLeavesALockedTargetLocked) {
  Ebm* sheet = EbmNew(ctx_, kEbmNoMask, 16, 1, 1);
  ASSERT_NE(sheet, nullptr);
  made_.push_back(sheet);
  sheet->pixels[0] = 0xFF;
  Ebm* e = makeDevice(4, 1);
  // The caller's lock is the first of the two counted. The glyph finds the bitmap locked and adds
  // none; after EbmUnlock the second glyph has to take its own lock, which makes two.
  ASSERT_EQ(EbmLock(ctx_, e, nullptr), 1);
  BlitGlyph(b_, e, sheet, 0, 0, 4, 1, 0, 0, 2);
  EXPECT_NE(e->pixels, nullptr) << "the caller's lock stays";
  EXPECT_EQ(device_.unlocks, 0);
  EXPECT_EQ(Art(*e, Fmt::k8), "bbbb");
  EbmUnlock(ctx_, e, nullptr);
  BlitGlyph(b_, e, sheet, 0, 0, 4, 1, 0, 0, 1);
  EXPECT_EQ(e->pixels, nullptr) << "a lock of its own is undone";
  EXPECT_EQ(device_.locks, 2);
}

TEST_F(BlitDeviceTest, FailedLockDrawsNothing) {
  Ebm* e = makeDevice(4, 2);
  device_.failLocks = true;
  testing::internal::CaptureStdout();
  FilledCircle(b_, e, 1, 1, 1, 5, 0x10000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a lock failure reports nothing";
  DrawLine(b_, e, 0, 0, 3, 1, 5);
  // Locking has to work again before GetPixel, or its 0 would say nothing about the pixels. (1,1)
  // is the centre of the circle that was asked for.
  device_.failLocks = false;
  EXPECT_EQ(GetPixel(b_, e, 1, 1), 0u);
}

TEST_F(BlitDeviceTest, DeviceCopiesAndFillsGoToTheDevice) {
  Ebm* a = makeDevice(4, 2);
  Ebm* c = makeDevice(4, 2);
  EXPECT_EQ(CopyRects(b_, a, c, 0, 0, 0, 0, 2, 2), 1);
  EXPECT_EQ(device_.copies, 1);
  EXPECT_EQ(FillRectChecked(b_, a, 0, 0, 4, 2, 1), 1);
  EXPECT_EQ(device_.fills, 1);
  Ebm* memory = Make(Fmt::k8, 4, 2);
  // The destination is a memory bitmap, so the device callback is not used and the copy counter
  // must stay at 1.
  EXPECT_EQ(CopyRects(b_, a, memory, 0, 0, 0, 0, 2, 2), 1);
  EXPECT_EQ(device_.copies, 1) << "a memory bitmap on either side stays in software";
}

}  // namespace
}  // namespace gfx2d
