/*
 * Exercises the pixel workers through their tables, as callers reach them, and the ellipse
 * functions directly. Much of it is golden pictures: a case draws into a fresh bitmap, Art turns
 * the result into letters, and one expected string has to hold for every listed format. Where
 * formats differ on purpose, as in the fourth byte, byte order or rounding, separate tests compare
 * raw pixel values. The ellipse tests collect the points of the walk and check their distance and
 * extent, then cover clipping and refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

#include "gfx2d/raster.h"
#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using namespace testing_support;

using Draw = std::function<void(RasterState&, Ebm&, Fmt)>;
// One picture: the bitmap size, the drawing to run, and the expected art with one letter per
// pixel, '.' for an untouched one and '|' between rows.
struct GoldenCase {
  const char* name;
  int width, height;
  Draw draw;
  const char* expected;
};

class RasterPixelsTest : public RasterTest {
 protected:
  // Runs every case in every format: the same picture must come out.
  void runGolden(const std::vector<GoldenCase>& cases, std::initializer_list<Fmt> formats) {
    // The layout is chosen before the bitmap is made and drawn on, and each case gets its own
    // bitmap, so cases cannot influence each other.
    for (Fmt f : formats) {
      UseLayout(f);
      for (const GoldenCase& c : cases) {
        Ebm* e = Make(f, c.width, c.height);
        ASSERT_NE(e, nullptr);
        // The fourth byte starts out nonzero in 32-bit bitmaps, and the picture still has to match
        // the string shared with the other formats.
        if (f == Fmt::k32) MarkAlpha(*e, 0x5A);
        c.draw(rs_, *e, f);
        EXPECT_EQ(Art(*e, f), c.expected) << c.name << " in " << FmtName(f);
      }
    }
  }
};

// Pins down which bitmap types each worker family serves. The numbers are the BlitType values
// themselves, so renumbering the types or adding a worker means updating these rows.
TEST_F(RasterPixelsTest, TablesServeTheListedTypes) {
  struct Row {
    const char* family;
    std::set<int> served;
    std::function<bool(BlitType)> has;
  };
  // Wraps tables of different worker types in one signature so they fit in a single list. The
  // reference stays valid because the tables are globals.
  const auto in = [](const auto& table) {
    return [&table](BlitType t) { return WorkerFor(table, t) != nullptr; };
  };
  const std::vector<Row> rows = {
      {"halving", {0, 5, 10, 24}, in(kHalveWorkers)},
      {"span fill", {0, 5, 10, 15, 24}, in(kSpanFillWorkers)},
      {"put pixel", {0, 5, 10, 15, 24}, in(kPutPixelWorkers)},
      {"get pixel", {0, 5, 10, 15, 24}, in(kGetPixelWorkers)},
      {"get pixel byte", {0, 5, 10, 15, 24}, in(kGetPixelByteWorkers)},
      {"line", {0, 5, 10, 24}, in(kLineWorkers)},
      {"glyph", {0, 5, 10, 15, 24}, in(kGlyphWorkers)},
      {"keyed copy", {0, 1, 2, 5, 10, 24}, in(kKeyedCopyWorkers)},
      {"masked copy", {0, 5, 10}, in(kMaskedCopyWorkers)},
      {"scaled copy", {0, 1, 2, 5, 10}, in(kScaledCopyWorkers)},
      {"scaled bright", {0, 1, 2, 5, 10}, in(kScaledBrightWorkers)},
      {"scaled blend", {1, 2}, in(kScaledBlendWorkers)},
      {"tint span", {0, 5, 10}, in(kTintSpanWorkers)},
      {"RGB import", {5, 10, 24}, in(kImportRgbWorkers)},
      {"block copy", {0, 1, 2, 4, 5, 10, 24}, in(kBlockCopyWorkers)},
      {"rectangle fill", {0, 5, 10, 24}, in(kRectFillWorkers)},
      {"line-mapped copy", {0, 1, 2, 5, 10}, in(kLineMapWorkers)},
  };
  for (const Row& r : rows) {
    // Goes through every type, not just the listed ones, so an unexpected extra worker fails as
    // well as a missing one.
    for (int t = 0; t < kBlitTypeCount; ++t) {
      EXPECT_EQ(r.has(BlitType(t)), r.served.count(t) == 1) << r.family << " at type " << t;
    }
    EXPECT_FALSE(r.has(kBlitNone)) << r.family << ": no type has no worker";
  }
}

TEST_F(RasterPixelsTest, SpanFillGolden) {
  // Builds the drawing step from the span's ends; the worker is picked later from the format that
  // runGolden passes in.
  const auto span = [](int x0, int x1, int y, char c) {
    return [=](RasterState& rs, Ebm& e, Fmt f) {
      kSpanFillWorkers[SameType(f)](rs, e, x0, x1, y, Colour(f, c));
    };
  };
  // Width 18 makes a planar row end two pixels into its third byte. The whole row thus covers a
  // start byte, a full middle byte and a masked end byte, while x 1 to 6 takes the path where both
  // ends share a byte.
  runGolden(
      {
          {"whole row", 18, 3, span(0, 17, 1, 'a'),
           "..................|aaaaaaaaaaaaaaaaaa|.................."},
          {"one pixel", 18, 2, span(7, 7, 0, 'b'), ".......b..........|.................."},
          {"across bytes", 18, 2, span(3, 12, 1, 'c'), "..................|...cccccccccc....."},
          {"to the right edge", 18, 1, span(9, 17, 0, 'd'), ".........ddddddddd"},
          {"within one byte", 18, 1, span(1, 6, 0, 'e'), ".eeeeee..........."},
      },
      {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32, Fmt::kPlanar});
}

TEST_F(RasterPixelsTest, SpanFillOverwritesAndClearsPlanes) {
  UseLayout(Fmt::kPlanar);
  Ebm* e = Make(Fmt::kPlanar, 18, 1);
  Paint(*e, Fmt::kPlanar, "ffffffffffffffffff");
  // Starts at bit 2 of the first byte and ends on the last bit of the second, so two pixels on
  // either side must keep the old colour.
  kSpanFillWorkers[kBlitPlanar](rs_, *e, 2, 15, 0, Colour(Fmt::kPlanar, 'a'));
  EXPECT_EQ(Art(*e, Fmt::kPlanar), "ffaaaaaaaaaaaaaaff")
      << "planes whose colour bit is 0 are cleared";
}

TEST_F(RasterPixelsTest, ThirtyTwoBitSpanClearsTheFourthByteOtherWritersKeepIt) {
  UseLayout(Fmt::k32);
  Ebm* e = Make(Fmt::k32, 16, 3);
  MarkAlpha(*e, 0x77);
  kPutPixelWorkers[kBlit32](rs_, *e, 1, 0, 0x123456);
  kRectFillWorkers[kBlit32](rs_, *e, 0, 1, 16, 1, 0x123456);
  // Pixel 1 starts at byte 4, so its fourth byte is at 4 + 3. The checks below address the same
  // byte of pixel 0 in row 1 and of pixel 5 in row 2.
  EXPECT_EQ(e->pixels[4 + 3], 0x77) << "put pixel writes three bytes";
  EXPECT_EQ(e->pixels[e->pitch + 3], 0x77) << "the rectangle fill writes three bytes";
  kSpanFillWorkers[kBlit32](rs_, *e, 0, 15, 2, 0x123456);
  EXPECT_EQ(e->pixels[2 * e->pitch + 4 * 5 + 3], 0)
      << "the span fill writes 0 into the fourth byte";
}

TEST_F(RasterPixelsTest, TwentyFourBitSpanAndPutPixelAgree) {
  UseLayout(Fmt::k24);
  Ebm* e = Make(Fmt::k24, 16, 2);
  kSpanFillWorkers[kBlit24](rs_, *e, 3, 3, 0, 0xA1B2C3);
  kPutPixelWorkers[kBlit24](rs_, *e, 3, 1, 0xA1B2C3);
  // Pixel 3 of a 24-bit row starts at byte 9; the two rows hold the same pixel written by the two
  // different workers.
  EXPECT_EQ(0, std::memcmp(e->pixels + 9, e->pixels + e->pitch + 9, 3));
  EXPECT_EQ(e->pixels[9], 0xC3) << "byte 0 is the lowest byte of the colour";
}

TEST_F(RasterPixelsTest, PutPixelGolden) {
  // Column 9 falls into the second byte of a planar row, and pixel (4, 1) is written twice to show
  // that no bits of the first colour remain.
  const auto dots = [](RasterState& rs, Ebm& e, Fmt f) {
    const PutPixelFn put = kPutPixelWorkers[SameType(f)];
    put(rs, e, 0, 0, Colour(f, 'a'));
    put(rs, e, 9, 0, Colour(f, 'b'));
    put(rs, e, 4, 1, Colour(f, 'h'));
    put(rs, e, 4, 1, Colour(f, 'c'));  // replaces every bit
    put(rs, e, 9, 2, Colour(f, 'f'));
  };
  runGolden({{"corners and overwrite", 10, 3, dots, "a........b|....c.....|.........f"}},
            {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32, Fmt::kPlanar});
}

TEST_F(RasterPixelsTest, GetPixelValues) {
  // One stored value with the two results expected from the full reader and the byte reader.
  struct Case {
    Fmt f;
    uint32_t stored;
    uint32_t pixel, byte;
  };
  // 24 bits read as byte0 << 16 | byte1 << 8 | byte2; 32 bits give their
  // third byte; the 16-bit byte reader masks its first byte with 0x17.
  const Case cases[] = {
      {Fmt::k8, 0xC8, 0xC8, 0xC8},
      {Fmt::kPlanar, 0xB, 0xB, 0xB},
      {Fmt::k16, 0xF8FF, 0xF8FF, 0xFF & 0x17},
      {Fmt::k24, 0x112233, 0x332211, 0x11},
      {Fmt::k32, 0x112233, 0x11, 0x11},
  };
  // Reads at (5, 1) rather than the origin, so a wrong stride or row offset would miss the stored
  // pixel.
  for (const Case& c : cases) {
    UseLayout(c.f);
    Ebm* e = Make(c.f, 16, 2);
    SetRaw(*e, c.f, 5, 1, c.stored);
    EXPECT_EQ(kGetPixelWorkers[SameType(c.f)](*e, 5, 1), c.pixel) << FmtName(c.f);
    EXPECT_EQ(kGetPixelByteWorkers[SameType(c.f)](*e, 5, 1), c.byte) << FmtName(c.f);
  }
}

TEST_F(RasterPixelsTest, LineGolden) {
  const auto line = [](int x0, int y0, int x1, int y1) {
    return [=](RasterState& rs, Ebm& e, Fmt f) {
      kLineWorkers[SameType(f)](rs, e, x0, y0, x1, y1, Colour(f, 'a'));
    };
  };
  // The steep line and its reverse must give the same picture, which holds because the end points
  // are ordered before the walk. The line from (-100, -100) shows that clipping does not shift the
  // visible pixels, and the shallow one advances a row after every second pixel.
  runGolden(
      {
          {"horizontal, clipped at both ends", 8, 3, line(-3, 1, 12, 1),
           "........|aaaaaaaa|........"},
          {"diagonal", 5, 5, line(0, 0, 4, 4), "a....|.a...|..a..|...a.|....a"},
          {"negative slope", 5, 5, line(0, 4, 4, 0), "....a|...a.|..a..|.a...|a...."},
          {"steep", 5, 6, line(1, 0, 3, 5), ".a...|.a...|..a..|..a..|...a.|...a."},
          {"reversed steep", 5, 6, line(3, 5, 1, 0), ".a...|.a...|..a..|..a..|...a.|...a."},
          {"shallow", 6, 3, line(0, 0, 5, 2), "aa....|..aa..|....aa"},
          {"from far outside", 4, 4, line(-100, -100, 100, 100), "a...|.a..|..a.|...a"},
          {"wholly outside", 4, 2, line(5, -3, 9, 9), "....|...."},
          {"one point", 3, 1, line(1, 0, 1, 0), ".a."},
      },
      {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32});
  EXPECT_EQ(WorkerFor(kLineWorkers, kBlitPlanar), nullptr) << "planar lines draw nothing";
}

TEST_F(RasterPixelsTest, GlyphGolden) {
  // A 1-bit sheet, 16 pixels wide, with a 5 x 3 glyph at x 6.
  const char* sheetArt[] = {"......#.#.#.....", "......##.##.....", "......#####....."};
  const auto glyph = [&](int sourceX, int width, int x) {
    return [=, this](RasterState& rs, Ebm& e, Fmt f) {
      // A new 1-bit sheet is built for every case and format and recorded in made_. ASSERT_NE can
      // be used here because the lambda returns nothing.
      Ebm* sheet = EbmNew(ctx_, kEbmNoMask, 16, 3, 1);
      ASSERT_NE(sheet, nullptr);
      made_.push_back(sheet);
      for (int y = 0; y < 3; ++y) {
        for (int i = 0; i < 16; ++i) {
          // Sets the sheet bits with the leftmost pixel in the top bit of each byte, the order in
          // which the glyph workers read them.
          if (sheetArt[y][i] == '#')
            sheet->pixels[y * sheet->pitch + i / 8] |= uint8_t(0x80 >> (i % 8));
        }
      }
      kGlyphWorkers[SameType(f)](rs, e, *sheet, sourceX, 0, width, 3, x, 1, Colour(f, 'b'));
    };
  };
  // The glyph starts at source x 6, so its five columns take the last two bits of one byte and the
  // first three of the next. The second case stops at that boundary, and its width of 2 cuts off
  // the remaining columns.
  runGolden(
      {
          {"whole glyph across a byte boundary", 8, 5, glyph(6, 5, 2),
           "........|..b.b.b.|..bb.bb.|..bbbbb.|........"},
          {"left part", 8, 5, glyph(6, 2, 0), "........|b.......|bb......|bb......|........"},
      },
      {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32, Fmt::kPlanar});
}

TEST_F(RasterPixelsTest, RectFillGolden) {
  const auto rect = [](int x, int y, int w, int h, char c) {
    return [=](RasterState& rs, Ebm& e, Fmt f) {
      kRectFillWorkers[SameType(f)](rs, e, x, y, w, h, Colour(f, c));
    };
  };
  // A width of 3 at x 1 must cover columns 1 to 3, which catches an inclusive right end that is
  // off by one. Planar is left out because it has no rectangle worker.
  runGolden({{"inner", 6, 4, rect(1, 1, 3, 2, 'g'), "......|.ggg..|.ggg..|......"},
             {"whole", 3, 2, rect(0, 0, 3, 2, 'h'), "hhh|hhh"}},
            {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32});
}

TEST_F(RasterPixelsTest, HalvingTakesTheMeanOfEachBlock) {
  // 32 and 24 bits: per byte; the fourth byte is not written.
  for (Fmt f : {Fmt::k24, Fmt::k32}) {
    UseLayout(f);
    Ebm* s = Make(f, 2, 2);
    Ebm* d = Make(f, 1, 1);
    if (f == Fmt::k32) MarkAlpha(*d, 0x99);
    // The four pixels differ in byte 2 (3, 2, 1, 0) and byte 0 (0, 1, 255, 255), so a carry
    // between bytes or a skipped pixel would show in the result.
    SetRaw(*s, f, 0, 0, 0x030000);
    SetRaw(*s, f, 1, 0, 0x020001);
    SetRaw(*s, f, 0, 1, 0x0100FF);
    SetRaw(*s, f, 1, 1, 0x0000FF);
    kHalveWorkers[SameType(f)](rs_, *s, *d);
    EXPECT_EQ(Raw(*d, f, 0, 0), 0x01007F)
        << "0+1+2+3 >> 2 = 1; 1+255+255 >> 2 = 127 in " << FmtName(f);
    if (f == Fmt::k32) { EXPECT_TRUE(AlphaIs(*d, 0x99)); }
  }
  // 16 bits: per channel of the screen layout, (a + b + c + d) / 4.
  UseLayout(Fmt::k16);
  Ebm* s = Make(Fmt::k16, 4, 2);
  Ebm* d = Make(Fmt::k16, 2, 1);
  // Red adds up to 31 + 0 + 1 + 2 = 34, green to 63 + 1 = 64 and blue to 31 + 3 = 34, which gives
  // 8, 16 and 8 after the division by 4.
  const uint32_t block[4] = {31u << 11 | 63u << 5 | 31, 0, 1u << 11 | 3, 2u << 11 | 1u << 5};
  SetRaw(*s, Fmt::k16, 0, 0, block[0]);
  SetRaw(*s, Fmt::k16, 1, 0, block[1]);
  SetRaw(*s, Fmt::k16, 0, 1, block[2]);
  SetRaw(*s, Fmt::k16, 1, 1, block[3]);
  kHalveWorkers[kBlit16](rs_, *s, *d);
  EXPECT_EQ(Raw(*d, Fmt::k16, 0, 0), 8u << 11 | 16u << 5 | 8);
  // The second block was never set, so its mean is 0; source pixels of the first block must not
  // leak into it.
  EXPECT_EQ(Raw(*d, Fmt::k16, 1, 0), 0u);
}

TEST_F(RasterPixelsTest, EightBitHalvingAveragesTheThirdTableByte) {
  Ebm* s = Make(Fmt::k8, 4, 2, 24);
  Ebm* d = Make(Fmt::k8, 2, 1);
  // Third bytes (red at byte 2): a = 0xFF, b = 0, f = 0xFF, e = 0x80.
  Paint(*s, Fmt::k8, "abfe|bbee");
  kHalveWorkers[kBlit8](rs_, *s, *d);
  // The left block is a, b, b, b, so 255 / 4 = 63. The right one is f, e, e, e: 255 + 3 * 128 =
  // 639, and 639 / 4 = 159.
  EXPECT_EQ(Raw(*d, Fmt::k8, 0, 0), 0xFFu / 4);
  EXPECT_EQ(Raw(*d, Fmt::k8, 1, 0), (0xFFu + 0x80 * 3) / 4);
  // Without a table of its own it uses the VideoEBM's; with neither, nothing.
  Ebm* bare = Make(Fmt::k8, 4, 2);
  Paint(*bare, Fmt::k8, "aaaa|aaaa");
  Raw(*d, Fmt::k8, 0, 0);
  Paint(*d, Fmt::k8, "..");
  kHalveWorkers[kBlit8](rs_, *bare, *d);
  EXPECT_EQ(Art(*d, Fmt::k8), "..") << "no colour table anywhere: nothing drawn";
  // The coloured bitmap now serves as the fallback table. The bare bitmap is all 'a', whose third
  // byte is 0xFF, so the mean of four is 0xFF again.
  screen_.videoEbm = s;
  kHalveWorkers[kBlit8](rs_, *bare, *d);
  EXPECT_EQ(Raw(*d, Fmt::k8, 0, 0), 0xFFu);
  screen_.videoEbm = nullptr;
}

// There is no expectation on pixel values; the sizes are the test. A 3 x 3 source yields a single
// pixel even in a 16 x 16 destination, and a 32 x 32 source must not write beyond a 1 x 1 one.
TEST_F(RasterPixelsTest, HalvingIsBoundedByBothBitmaps) {
  UseLayout(Fmt::k32);
  Ebm* s = Make(Fmt::k32, 3, 3);  // odd sizes: the last row and column are not read
  Ebm* d = Make(Fmt::k32, 16, 16);
  kHalveWorkers[kBlit32](rs_, *s, *d);
  Ebm* small = Make(Fmt::k32, 1, 1);
  Ebm* big = Make(Fmt::k32, 32, 32);
  kHalveWorkers[kBlit32](rs_, *big, *small);  // writes one pixel only (ASan watches)
}

TEST_F(RasterPixelsTest, TintSpans) {
  // 16 bits: each channel widened to 8 bits, offset - 1 added with
  // saturation, narrowed back.
  UseLayout(Fmt::k16);
  Ebm* e16 = Make(Fmt::k16, 16, 1);
  SetRaw(*e16, Fmt::k16, 0, 0, 16u << 11 | 32u << 5 | 16);
  SetRaw(*e16, Fmt::k16, 1, 0, 31u << 11 | 0u << 5 | 1);
  // Covers both limits: in the second pixel red goes from 248 past 255, and green falls below 0.
  // Offset 1000 is first cut to 256, which still pushes blue to its maximum of 31.
  kTintSpanWorkers[kBlit16](rs_, *e16, 0, 1, 0, 9, -100, 1000);
  EXPECT_EQ(Raw(*e16, Fmt::k16, 0, 0), 17u << 11 | 6u << 5 | 31) << "(128+8)>>3, (128-101)>>2";
  EXPECT_EQ(Raw(*e16, Fmt::k16, 1, 0), 31u << 11 | 0u << 5 | 31) << "saturates at both ends";
  // 24 bits: the bytes at the layout's red, green and blue positions.
  UseLayout(Fmt::k24);
  Ebm* e24 = Make(Fmt::k24, 16, 1);
  SetRaw(*e24, Fmt::k24, 3, 0, 0x10F005);
  kTintSpanWorkers[kBlit24](rs_, *e24, 3, 3, 0, 1, 100, -10);
  // Red offset 1 adds 0 and keeps 0x10, green 240 + 99 stops at 255, and blue 5 - 11 stops at 0.
  EXPECT_EQ(Raw(*e24, Fmt::k24, 3, 0), 0x10FF00u);
  // 8 bits: through the current remap table; none set, nothing drawn.
  Ebm* e8 = Make(Fmt::k8, 16, 1);
  Paint(*e8, Fmt::k8, "abc");
  kTintSpanWorkers[kBlit8](rs_, *e8, 0, 2, 0, 5, 5, 5);
  EXPECT_EQ(Art(*e8, Fmt::k8).substr(0, 3), "abc");
  uint8_t remap[256];
  // Each index maps to the next one, so the letters move on by one. The span starts at pixel 1,
  // which leaves the first 'a' alone and turns b and c into c and d.
  for (int i = 0; i < 256; ++i) remap[i] = uint8_t(i + 1);
  rs_.currentRemap = remap;
  kTintSpanWorkers[kBlit8](rs_, *e8, 1, 2, 0, 5, 5, 5);
  EXPECT_EQ(Art(*e8, Fmt::k8).substr(0, 4), "acd.");
}

TEST_F(RasterPixelsTest, RgbImport) {
  // Ten bytes: three whole pixels and one spare byte that must not start a fourth.
  const uint8_t rgb[] = {0xF8, 0xFC, 0xF8, 0x12, 0x34, 0x56, 0x01, 0x02, 0x03, 0xAA};
  UseLayout(Fmt::k16);
  Ebm* e16 = Make(Fmt::k16, 2, 2);
  kImportRgbWorkers[kBlit16](rs_, *e16, rgb, sizeof rgb);
  EXPECT_EQ(Raw(*e16, Fmt::k16, 0, 0), 0xFFFFu) << "byte0 is red in the 565 packing";
  EXPECT_EQ(Raw(*e16, Fmt::k16, 1, 0), uint32_t(0x12 >> 3) << 11 | (0x34 >> 2) << 5 | 0x56 >> 3);
  EXPECT_EQ(Raw(*e16, Fmt::k16, 0, 1), uint32_t(0x01 >> 3) << 11 | (0x02 >> 2) << 5 | 0x03 >> 3);
  EXPECT_EQ(Raw(*e16, Fmt::k16, 1, 1), 0u) << "the buffer holds three whole pixels only";
  UseLayout(Fmt::k32);
  Ebm* e32 = Make(Fmt::k32, 2, 2);
  MarkAlpha(*e32, 0xEE);
  // Six bytes fill just the first row of the 2 x 2 bitmap, so the second row keeps its marked
  // fourth byte.
  kImportRgbWorkers[kBlit32](rs_, *e32, rgb, 6);
  EXPECT_EQ(0, std::memcmp(e32->pixels, "\x12\x34\x56\x00", 0));
  EXPECT_EQ(e32->pixels[4], 0x12);
  EXPECT_EQ(e32->pixels[7], 0) << "the fourth byte is set to 0";
  EXPECT_EQ(e32->pixels[e32->pitch + 3], 0xEE) << "pixels past the buffer are untouched";
  Ebm* e24 = Make(Fmt::k24, 1, 3);
  // With a width of 1 every pixel begins a new row. The third triple must land in row 2, which
  // shows that the source is read without row padding.
  kImportRgbWorkers[kBlit24](rs_, *e24, rgb, 9);
  EXPECT_EQ(Raw(*e24, Fmt::k24, 0, 2), 0x030201u);
}

// --- Ellipses ----------------------------------------------------------------------

// The outline points of a circle, as a set.
std::set<std::pair<int, int>> CirclePoints(int r) {
  // Being a set, it absorbs the repeats that appear when a point on an axis is mirrored onto
  // itself. If the setup refuses the radius, the result is empty.
  std::set<std::pair<int, int>> points;
  EllipseTerms t;
  if (!EllipseSetup(r, 0x10000, EllipseDivide::Float, t)) return points;
  WalkEllipseOutline(t, [&](int x, int y) {
    for (int sx : {-1, 1}) {
      for (int sy : {-1, 1}) points.insert({sx * x, sy * y});
    }
  });
  return points;
}

TEST_F(RasterPixelsTest, SmallCircleOutlines) {
  // Radius 0 still has one point, the centre, and radius 1 has just the four axis neighbours.
  EXPECT_EQ(CirclePoints(0), (std::set<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(CirclePoints(1), (std::set<std::pair<int, int>>{{0, 1}, {0, -1}, {1, 0}, {-1, 0}}));
  UseLayout(Fmt::k8);
  Ebm* e = Make(Fmt::k8, 11, 11);
  // Centre (5, 5) with radius 5 touches all four sides of an 11 x 11 bitmap without being clipped.
  ASSERT_TRUE(OutlineEllipse(rs_, *e, kBlit8, 5, 5, 5, 0x10000, 1));
  EXPECT_EQ(Art(*e, Fmt::k8),
            "...aaaaa...|"
            "..a.....a..|"
            ".a.......a.|"
            "a.........a|"
            "a.........a|"
            "a.........a|"
            "a.........a|"
            "a.........a|"
            ".a.......a.|"
            "..a.....a..|"
            "...aaaaa...");
}

TEST_F(RasterPixelsTest, LargeCirclesStayOnTheirRadius) {
  // Past r = 180 the terms leave 32 bits; overflow would scatter the
  // points. The walk's own error stays within 1.5 pixels.
  for (int r : {181, 300, 1000, 30000}) {
    const auto points = CirclePoints(r);
    ASSERT_FALSE(points.empty()) << r;
    // Checks each outline point on its own, so a single stray point fails the test.
    for (const auto& [x, y] : points) {
      const double distance = std::sqrt(double(x) * x + double(y) * y);
      ASSERT_LE(std::fabs(distance - r), 1.5) << "r " << r << " point " << x << "," << y;
    }
    // Only positive extents are needed, since CirclePoints adds every mirrored point.
    int widest = 0, tallest = 0;
    for (const auto& [x, y] : points) {
      widest = std::max(widest, x);
      tallest = std::max(tallest, y);
    }
    EXPECT_EQ(tallest, r) << "the walk starts at (0, r)";
    EXPECT_TRUE(widest == r || widest == r - 1) << "the walk ends on row 0 at x " << widest;
  }
}

// A radius of 3 around (3, 3) fills the 7 x 7 bitmap from edge to edge. Planar is included because
// fills go through the span workers, which serve it.
TEST_F(RasterPixelsTest, FilledCircleGoldenInEveryFormat) {
  const auto disc = [](RasterState& rs, Ebm& e, Fmt f) {
    EXPECT_TRUE(FillEllipse(rs, e, SameType(f), 3, 3, 3, 0x10000, Colour(f, 'c')));
  };
  runGolden({{"r 3", 7, 7, disc, "..ccc..|.ccccc.|ccccccc|ccccccc|ccccccc|.ccccc.|..ccc.."}},
            {Fmt::k8, Fmt::k16, Fmt::k24, Fmt::k32, Fmt::kPlanar});
}

TEST_F(RasterPixelsTest, EllipsesAreClippedAtEveryEdge) {
  for (Fmt f : kAllFormats) {
    UseLayout(f);
    Ebm* e = Make(f, 16, 12);
    // The centres put the shape over the left, right, top and bottom edge in turn, then inside,
    // then far outside. Only the return values are checked, so a write out of bounds has to be
    // caught by a memory checker.
    const int centres[][2] = {{-3, 6}, {18, 6}, {8, -4}, {8, 15}, {8, 6}, {-200, -200}};
    for (const auto& c : centres) {
      // With radius 7 these aspects give half-widths of about 7, 9, 28 and 2, so the third is
      // wider than the whole 16-pixel bitmap.
      for (int32_t aspect : {0x10000, 0xC000, 0x4000, 0x30000}) {
        EXPECT_TRUE(FillEllipse(rs_, *e, SameType(f), c[0], c[1], 7, aspect, Colour(f, 'a')));
        EXPECT_TRUE(OutlineEllipse(rs_, *e, SameType(f), c[0], c[1], 7, aspect, Colour(f, 'b')));
      }
    }
  }
  // A flat ellipse inside the 2r square still reaches past the bitmap.
  UseLayout(Fmt::k8);
  Ebm* e = Make(Fmt::k8, 16, 16);
  EXPECT_TRUE(FillEllipse(rs_, *e, kBlit8, 8, 8, 7, 0x4000, 1));
}

TEST_F(RasterPixelsTest, AspectNarrowsOrWidensTheRadius) {
  struct Case {
    int32_t aspect;
    int across;
  };
  // Row 0 ends at about r / aspect (within the walk's one-pixel bias); the
  // vertical extent is r.
  for (const Case c : {Case{0x8000, 40}, Case{0x18000, 13}, Case{0xC000, 27}}) {
    EllipseTerms t;
    ASSERT_TRUE(EllipseSetup(20, c.aspect, EllipseDivide::Float, t));
    int widest = 0, tallest = 0;
    WalkEllipseOutline(t, [&](int x, int y) {
      widest = std::max(widest, x);
      tallest = std::max(tallest, y);
    });
    EXPECT_EQ(tallest, 20) << "aspect " << c.aspect;
    EXPECT_NEAR(widest, c.across, 1) << "aspect " << c.aspect;
  }
  // Wider than the 2r square, wholly inside the bitmap vertically: the spans
  // are still clamped at the sides.
  UseLayout(Fmt::k8);
  Ebm* e = Make(Fmt::k8, 48, 48);
  ASSERT_TRUE(FillEllipse(rs_, *e, kBlit8, 24, 24, 20, 0x8000, 2));
  // An art row is 48 letters plus its separator, so row 24 begins at 24 * 49. The half-width of
  // about 40 runs past both sides, and the whole centre row must be filled.
  EXPECT_EQ(Art(*e, Fmt::k8).substr(size_t{24} * 49, 48), std::string(48, 'b'));
}

TEST_F(RasterPixelsTest, EllipseRefusals) {
  EllipseTerms t;
  EXPECT_FALSE(EllipseSetup(-1, 0x10000, EllipseDivide::Float, t));
  EXPECT_FALSE(EllipseSetup(5, 0, EllipseDivide::Float, t)) << "aspect 0 divides by zero";
  // 0x80 squared is 0x4000, a quarter of the smallest 16.16 step, so the fixed-point product is 0.
  EXPECT_FALSE(EllipseSetup(5, 0x80, EllipseDivide::Fixed, t)) << "its square rounds to 0";
  // 0x100 squares to the smallest nonzero value, 1 / 65536, which makes b about 5.9e13 and far
  // above the limit.
  EXPECT_FALSE(EllipseSetup(30000, 0x100, EllipseDivide::Float, t)) << "far beyond 16 bits";
  ASSERT_TRUE(EllipseSetup(100, 0x8000, EllipseDivide::Float, t));
  // 0x8000 is one half and its square one quarter, so 10000 becomes 40000; both ways of dividing
  // must agree on it.
  EXPECT_EQ(t.b, 40000) << "r^2 / (aspect^2 / 65536)";
  ASSERT_TRUE(EllipseSetup(100, 0x8000, EllipseDivide::Fixed, t));
  EXPECT_EQ(t.b, 40000);
  UseLayout(Fmt::kPlanar);
  Ebm* e = Make(Fmt::kPlanar, 16, 16);
  // Radius and aspect are valid in these two calls, so the false can come only from the missing
  // worker.
  EXPECT_FALSE(TintEllipse(rs_, *e, kBlitPlanar, 8, 8, 4, 0x10000, 1, 1, 1))
      << "planar tints are not served; the front end reports it";
  EXPECT_FALSE(FillEllipse(rs_, *e, kBlitNone, 8, 8, 4, 0x10000, 1));
}

TEST_F(RasterPixelsTest, TintedDiscTouchesTheCentreRowOnce) {
  UseLayout(Fmt::k24);
  Ebm* e = Make(Fmt::k24, 16, 9);
  // Centre row 4 with radius 4 spans rows 0 to 8, exactly the bitmap's height.
  ASSERT_TRUE(TintEllipse(rs_, *e, kBlit24, 8, 4, 4, 0x10000, 11, 11, 11));
  // A centre row tinted twice would show 20 (0x14) in each byte instead of 10.
  EXPECT_EQ(Raw(*e, Fmt::k24, 8, 4), 0x0A0A0Au) << "offset 11 adds 10, once";
  EXPECT_EQ(Raw(*e, Fmt::k24, 8, 0), 0x0A0A0Au);
  // Column 0 lies 8 pixels from the centre, outside the radius, and must stay untouched.
  EXPECT_EQ(Raw(*e, Fmt::k24, 0, 4), 0u);
}

}  // namespace
}  // namespace gfx2d
