/*
 * Tests page drawing and page text against small memory bitmaps, comparing whole pictures pixel by
 * pixel. The fixture stands in for the texture registry: its callbacks look up bitmaps, scaled
 * pages and composite tiles in maps that the tests fill, and log which pages were drawn on and
 * which operations were recorded. A typical test creates its pages first, calls the drawing
 * functions with page numbers, then reads the bitmaps back as rows of characters. Text tests also
 * write a tiny font to a scratch directory and open it, so that widths and line breaks can be
 * worked out by hand. The last test leaves the fixture aside and checks the registry's own
 * composite records.
 */
#include "b3d/textures/texture_page.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/text3d.h"
#include "font_writer.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "script/array.h"
#include "script/value_ops.h"

namespace b3d {
namespace {

using Rows = std::vector<std::string>;

// "Pg": a grid font of 4 x 5 cells: 'a' a full 3 x 4 block, 'i' its middle
// column, everything else blank; ' ' advances 3 pixels, the rest 4.
void WritePageFont(const std::string& name) {
  std::vector<fontmaker::Glyph> glyphs;
  // The codes cover printable ASCII, so characters without a picture still have a blank glyph and
  // an advance.
  for (uint32_t c = 32; c <= 126; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    g.image = c == 'a'   ? fontmaker::Bitmap1::fromRows({"###", "###", "###", "###"})
              : c == 'i' ? fontmaker::Bitmap1::fromRows({".#.", ".#.", ".#.", ".#."})
                         : fontmaker::Bitmap1(3, 4);
    // The stored advance is one less than the pen's step: 2 moves it 3 pixels and 3 moves it 4.
    // The expected width of "a a" is therefore 4 + 3 + 4 = 11.
    g.advance = c == ' ' ? 2 : 3;
    glyphs.push_back(g);
  }
  fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, 4, 5, 16);
  foundation::ScratchDir::write("F/" + name + ".img", font.img);
  foundation::ScratchDir::write("F/" + name + ".siz", font.siz);
}

// One call of the record hook. It owns copies of the arguments and the text, so tests can compare
// them after the drawing call has returned.
struct Recorded {
  PageOp op;
  std::vector<int32_t> args;
  std::string text;
};

// Pages are 8-bit memory bitmaps; tests draw colours 1..9.
class TexturePageTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    gfx2d::BlitterInit(blitter_, ebm_);
    fonts_.ebm = &ebm_;
    fonts_.blitter = &gfx2d::MemoryGlyphBlitter();
    config_.fontScale = 1;
    // The font context holds a pointer to config_, so a test that changes fontScale later takes
    // effect without setting anything up again.
    fonts_.config = &config_;
    engine_->host.blitter = &blitter_;
    engine_->host.fonts = &fonts_;
    TexturePages pages;
    // The callbacks are plain functions without captures; they reach the fixture's maps through
    // this pointer. Tests may therefore add pages, tiles or scale marks after SetUp.
    pages.user = this;
    // A number missing from the map yields null, which is how a page without a texture is
    // presented to the drawing code.
    pages.bitmap = [](void* user, int32_t page) -> gfx2d::Ebm* {
      auto& m = static_cast<TexturePageTest*>(user)->pages_;
      auto it = m.find(page);
      return it == m.end() ? nullptr : it->second;
    };
    pages.scaled = [](void* user, int32_t page) {
      return static_cast<TexturePageTest*>(user)->scaled_.count(page) != 0;
    };
    // Hands out a pointer into the vector held by tiles_, valid only while that entry stays
    // unchanged. For an unknown record the count is 0 and the output pointer is left untouched.
    pages.tiles = [](void* user, int32_t record, const TexComposite** tiles) -> int32_t {
      auto& m = static_cast<TexturePageTest*>(user)->tiles_;
      auto it = m.find(record);
      if (it == m.end()) return 0;
      *tiles = it->second.data();
      return static_cast<int32_t>(it->second.size());
    };
    pages.drawn = [](void* user, int32_t page) {
      static_cast<TexturePageTest*>(user)->drawn_.push_back(page);
    };
    // The argument span is copied into a vector, and a null text is stored as an empty string,
    // since std::string cannot be built from null.
    pages.record = [](void* user, PageOp op, std::span<const int32_t> args, const char* text) {
      static_cast<TexturePageTest*>(user)->recorded_.push_back(
          {op, {args.begin(), args.end()}, text != nullptr ? text : ""});
    };
    engine_->pages = pages;
  }

  // Fonts and bitmaps are released here while the contexts they were made with still exist, and
  // before the base fixture is torn down. Each entry of pages_ is freed once, so no two entries
  // may hold the same bitmap at this point.
  void TearDown() override {
    gfx2d::FreeAllFonts(fonts_);
    for (auto& [page, ebm] : pages_) gfx2d::EbmFree(ebm_, ebm);
    B3DFixture::TearDown();
  }

  // Creates an 8-bit bitmap and registers it under the page number; pages_ owns it from then on.
  // Use a number once per test, because a second call replaces the pointer that TearDown would
  // free.
  gfx2d::Ebm* Page(int32_t page, int w, int h) {
    gfx2d::Ebm* e = gfx2d::EbmNew(ebm_, gfx2d::kEbmChunky, w, h, 8);
    EXPECT_NE(e, nullptr);
    pages_[page] = e;
    return e;
  }

  // Rows are pitch bytes apart, which need not equal the width. There is no bounds check, so x and
  // y must lie inside the bitmap.
  static uint8_t& At(gfx2d::Ebm* e, int x, int y) { return e->pixels[y * e->pitch + x]; }

  // Turns the bitmap into one string per row: 0 is '.', 1 to 9 their digit, 0xFF '#', any other
  // value '?'. The bytes 0, 3, 255, 40 read ".3#?". A stray colour thus shows up in a failed
  // comparison instead of passing for blank.
  static Rows Picture(const gfx2d::Ebm* e) {
    Rows rows;
    for (int y = 0; y < e->height; ++y) {
      std::string row;
      for (int x = 0; x < e->width; ++x) {
        const uint8_t v = e->pixels[y * e->pitch + x];
        row += v == 0 ? '.' : v < 10 ? static_cast<char>('0' + v) : v == 0xFF ? '#' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Writes the font files before opening them and returns the slot number that the text functions
  // take, or -1 if the open failed. FreeAllFonts in TearDown releases the font.
  int32_t OpenPageFont() {
    WritePageFont("Pg");
    gfx2d::Font* font = gfx2d::OpenFont(fonts_, "Pg", 4, 5, 0x21);
    EXPECT_TRUE(font != nullptr && font->sheet != nullptr);
    return font != nullptr ? font->slot : -1;
  }

  foundation::ScratchDir dir_;
  gfx2d::EbmContext ebm_;
  gfx2d::Blitter blitter_;
  gfx2d::FontContext fonts_;
  foundation::GeneralConfig config_;
  std::map<int32_t, gfx2d::Ebm*> pages_;
  // Page numbers that count as scaled. Only these have their coordinates multiplied by the font
  // scale; text positions are scaled on every page.
  std::set<int32_t> scaled_;
  // Keyed by the positive record number: the entry for 5 is drawn on as page -5.
  std::map<int32_t, std::vector<TexComposite>> tiles_;
  // Pages reported as drawn on, in call order. For a composite this is the number of the tile's
  // page.
  std::vector<int32_t> drawn_;
  std::vector<Recorded> recorded_;
};

TEST_F(TexturePageTest, ShapesAtTheEdgesOfThePage) {
  gfx2d::Ebm* e = Page(0, 8, 6);
  B3D_TexRectFill(*engine_, 0, 6, 4, 2, 2, 1);   // the bottom right corner
  B3D_TexRectFill(*engine_, 0, 7, 0, 2, 2, 2);   // partly outside: nothing
  B3D_TexRectFill(*engine_, 0, -1, 0, 2, 2, 2);  // partly outside: nothing
  B3D_TexRectFill(*engine_, 0, 0, 0, 0, 3, 2);   // empty: nothing
  B3D_TexLine(*engine_, 0, -50, 0, 50, 0, 3);    // clipped to the top row
  B3D_TexLine(*engine_, 0, 0, 1, 0, 100, 4);     // clipped to the left column
  B3D_TexSetPixel(*engine_, 0, 7, 5, 5);
  B3D_TexSetPixel(*engine_, 0, 8, 5, 6);   // outside
  B3D_TexSetPixel(*engine_, 0, -1, 2, 6);  // outside
  // The square around centre (8, 2) with radius 1 covers columns 7 to 9, so one outline pixel, (7,
  // 2), lands on the page. Around (10, 2) it covers columns 9 to 11 and nothing does.
  B3D_TexCircle(*engine_, 0, 8, 2, 1, 7, 0);   // its square reaches into the page
  B3D_TexCircle(*engine_, 0, 10, 2, 1, 8, 0);  // its square lies outside
  EXPECT_EQ(Picture(e), (Rows{
                            "33333333",
                            "4.......",
                            "4......7",
                            "4.......",
                            "4.....11",
                            "4.....15",
                        }));
  // With its centre on the corner pixel only a quarter of the ellipse falls on the page. In the
  // picture it reaches down to row 3 and across to column 1, over the lines drawn before.
  B3D_TexCircleFill(*engine_, 0, 0, 0, 3, 0x20000, 9);  // an ellipse, aspect 2.0
  // Only the outline is drawn: the 1s and the 5 inside the circle survive in the corner.
  B3D_TexCircle(*engine_, 0, 7, 5, 2, 6, 0);
  EXPECT_EQ(Picture(e), (Rows{
                            "99333333",
                            "99......",
                            "99.....7",
                            "9.....66",
                            "4....611",
                            "4....615",
                        }));
}

TEST_F(TexturePageTest, BlockCopiesClipBothRectangles) {
  gfx2d::Ebm* source = Page(1, 40, 40);
  gfx2d::Ebm* destination = Page(2, 24, 24);
  // The pattern runs from 1 to 9 and never gives 0, so a pixel that was not copied stays
  // distinguishable from one that was.
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) At(source, x, y) = static_cast<uint8_t>(1 + (x + 3 * y) % 9);
  }
  // Cutting 10 columns and 10 rows off the top left moves the source start from (5, 7) to (15, 17)
  // and leaves 20 x 20 pixels at (0, 0). The last 4 rows and columns of the destination stay 0.
  B3D_TexBltBlock(*engine_, 1, 2, 5, 7, -10, -10, 30, 30);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      const uint8_t want = x < 20 && y < 20 ? At(source, x + 15, y + 17) : 0;
      ASSERT_EQ(At(destination, x, y), want) << x << "," << y;
    }
  }
  // Positions and sizes of any sign, clip on or off, never reach outside
  // either bitmap.
  const int32_t extremes[] = {INT32_MIN, -100000, -1, 0, 1, 39, 100000, INT32_MAX};
  // No pixels are compared here; the calls only have to complete without touching memory outside
  // the bitmaps. The sums matter: position and width both at INT32_MAX put the right edge at
  // 4294967294, which does not fit 32 bits.
  for (int32_t a : extremes) {
    for (int32_t b : extremes) {
      B3D_TexBltBlockEx(*engine_, 1, 2, a, b, b, a, a, b, -1, 0);
      B3D_TexBltBlockEx(*engine_, 1, 2, b, a, a, b, b, a, 3, 1);
      B3D_TexBltBlockEx(*engine_, 2, 2, a, a, b, b, INT32_MAX, INT32_MAX, -1, 0);
    }
  }
}

TEST_F(TexturePageTest, KeyedCopiesSkipPixelsEqualToTheKey) {
  gfx2d::Ebm* source = Page(1, 4, 1);
  gfx2d::Ebm* destination = Page(2, 4, 1);
  const uint8_t row[4] = {0xFF, 0, 2, 0xFF};
  for (int x = 0; x < 4; ++x) At(source, x, 0) = row[x];
  // The destination is refilled with 5, a colour missing from the source, so a 5 in the result
  // marks a skipped pixel.
  auto reset = [&] {
    for (int x = 0; x < 4; ++x) At(destination, x, 0) = 5;
  };
  struct Case {
    int mask;  // as given to B3D_TexBltBlockMask; -2: a plain copy
    const char* picture;
  };
  // Only the low byte of the mask counts, so 0x1FF and 0xFF both skip the two outer pixels. Mask 0
  // skips the 0 in second place, which shows that 0 is a real key and not "no key".
  const Case cases[] = {
      {0x1FF, "5.25"}, {0xFF, "5.25"}, {0, "#52#"}, {2, "#.5#"}, {-2, "#.2#"},
  };
  for (const Case& c : cases) {
    reset();
    if (c.mask == -2) {
      B3D_TexBltBlock(*engine_, 1, 2, 0, 0, 0, 0, 4, 1);
    } else {
      B3D_TexBltBlockMask(*engine_, 1, 2, 0, 0, 0, 0, 4, 1, c.mask);
    }
    EXPECT_EQ(Picture(destination), (Rows{c.picture})) << "mask " << c.mask;
  }
  // A page copied onto itself, overlapping.
  B3D_TexBltBlockEx(*engine_, 1, 1, 0, 0, 1, 0, 3, 1, 0, 1);
  // Columns 0 to 2 (0xFF, 0, 2) go to columns 1 to 3 with key 0, so column 2 keeps its 2 and
  // column 3 receives the old 2. Copying left to right in place would read the 0xFF just written
  // and end in "####".
  EXPECT_EQ(Picture(source), (Rows{"##22"})) << "the source row is read before it is written";
}

TEST_F(TexturePageTest, CompositePagesSplitOverTheirTiles) {
  gfx2d::Ebm* left = Page(3, 6, 4);
  gfx2d::Ebm* right = Page(4, 6, 4);
  // Record 5: a composite 8 x 3 made of page 3 (from its (0, 0)) and page 4
  // (from its (2, 1)), side by side.
  tiles_[5] = {{3, 0, 0, 0, 0, 4, 3}, {4, 4, 0, 2, 1, 4, 3}};
  // The second tile shows composite column 4 at its page's (2, 1), so composite (x, y) becomes (x
  // - 2, y + 1) there. The rectangle covers columns 2 to 5 and is cut at the tile border: columns
  // 2 and 3 on each of the two pages.
  B3D_TexRectFill(*engine_, -5, 2, 1, 4, 2, 1);
  // Unlike the rectangle, the line is not cut to the tile. It is drawn on each page with the
  // tile's offset and clipped to the bitmap, so it fills all 6 columns although a tile is 4 wide.
  B3D_TexLine(*engine_, -5, 0, 0, 7, 0, 2);
  // Composite (7, 2) lies in the second tile and becomes (5, 3) on page 4.
  B3D_TexSetPixel(*engine_, -5, 7, 2, 3);
  B3D_TexSetPixel(*engine_, -5, 8, 2, 3);  // beyond the tiles
  EXPECT_EQ(Picture(left), (Rows{
                               "222222",
                               "..11..",
                               "..11..",
                               "......",
                           }));
  EXPECT_EQ(Picture(right), (Rows{
                                "......",
                                "222222",
                                "..11..",
                                "..11.3",
                            }));
  // A block copied onto the composite lands on both tiles.
  gfx2d::Ebm* source = Page(6, 8, 1);
  for (int x = 0; x < 8; ++x) At(source, x, 0) = static_cast<uint8_t>(x + 1);
  // The block covers composite columns 1 to 7. The first tile takes 1, 2, 3 and the second goes on
  // with 4 to 7, so the source offset must advance by what earlier columns used.
  B3D_TexBltBlock(*engine_, 6, -5, 0, 0, 1, 2, 7, 1);
  EXPECT_EQ(Picture(left)[2], ".123..");
  EXPECT_EQ(Picture(right)[3], "..4567");
}

TEST_F(TexturePageTest, ScaledPagesDrawAtTheFontScale) {
  config_.fontScale = 2;
  gfx2d::Ebm* e = Page(7, 8, 6);
  scaled_.insert(7);
  EXPECT_EQ(B3D_TexGetWidth(*engine_, 7), 4);
  EXPECT_EQ(B3D_TexGetHeight(*engine_, 7), 3);
  // Position and size are both doubled, giving 4 x 2 pixels at (2, 2).
  B3D_TexRectFill(*engine_, 7, 1, 1, 2, 1, 1);
  // The position is doubled to (6, 4), but a pixel stays a single pixel.
  B3D_TexSetPixel(*engine_, 7, 3, 2, 2);
  // The end points are doubled while the line stays one pixel thick. It runs from column 0 to
  // column 6, leaving column 7 blank.
  B3D_TexLine(*engine_, 7, 0, 0, 3, 0, 3);
  EXPECT_EQ(Picture(e), (Rows{
                            "3333333.",
                            "........",
                            "..1111..",
                            "..1111..",
                            "......2.",
                            "........",
                        }));
  // A block from a plain page onto the scaled one lands at twice the
  // position, unscaled; between two scaled pages all is doubled.
  gfx2d::Ebm* plain = Page(8, 2, 2);
  At(plain, 0, 0) = At(plain, 1, 1) = 4;
  B3D_TexBltBlock(*engine_, 8, 7, 0, 0, 0, 1, 2, 2);
  EXPECT_EQ(Picture(e)[2], "4.1111..");
  EXPECT_EQ(Picture(e)[3], ".41111..");
  gfx2d::Ebm* other = Page(9, 4, 4);
  scaled_.insert(9);
  // Reads 4 x 4 pixels from (2, 2) of page 7: two rows of 1s and two blank rows. The 2 at (6, 4)
  // lies just right of the block.
  B3D_TexBltBlock(*engine_, 7, 9, 1, 1, 0, 0, 2, 2);
  EXPECT_EQ(Picture(other), (Rows{"1111", "1111", "....", "...."}));
  EXPECT_EQ(B3D_TexGetWidth(*engine_, 9), 2);
  // Stretches on scaled pages take whole units.
  B3D_TexBltScaled(*engine_, 9, 8, 0, 0, 1, 1, 0, 0, 1, 1);
  // The inclusive corner 1 stands for the whole unit, pixels 2 and 3, so the target is 4 x 4 and
  // each source pixel becomes a 2 x 2 square. Doubling the corner alone would end at pixel 2.
  EXPECT_EQ(Picture(other), (Rows{"44..", "44..", "..44", "..44"}));
}

TEST_F(TexturePageTest, StretchesAndSizeQueries) {
  gfx2d::Ebm* source = Page(1, 2, 2);
  gfx2d::Ebm* destination = Page(2, 4, 4);
  At(source, 0, 0) = 1;
  At(source, 1, 0) = 2;
  At(source, 0, 1) = 3;
  At(source, 1, 1) = 4;
  // The destination page comes first here, the reverse of the block copies.
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 1, 1, 0, 0, 3, 3);
  EXPECT_EQ(Picture(destination), (Rows{"1122", "1122", "3344", "3344"}));
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 1, 0, 2, 3, 3, 3);
  EXPECT_EQ(Picture(destination)[3], "3312") << "same size: copied";
  // A source rectangle that leaves its bitmap cancels the whole stretch; it is not clipped as a
  // block copy would be.
  B3D_TexBltScaled(*engine_, 2, 1, 0, 0, 5, 5, 0, 0, 3, 3);  // source outside: nothing
  EXPECT_EQ(Picture(destination)[0], "1122");
  EXPECT_EQ(B3D_TexGetWidth(*engine_, 2), 4);
  EXPECT_EQ(B3D_TexGetHeight(*engine_, 1), 2);
  EXPECT_EQ(B3D_TexNearestPen(*engine_, 2, 0x123456), 0x123456);
}

TEST_F(TexturePageTest, PagesWithoutTexturesAndBadPageNumbersDoNothing) {
  const int32_t slot = OpenPageFont();
  gfx2d::Ebm* e = Page(0, 4, 4);
  // Records 66 and 67 both point at page 0, and page 922 shares its bitmap. If a number past
  // either limit were looked up, the drawing would show on page 0.
  tiles_[66] = {{0, 0, 0, 0, 0, 4, 4}};
  tiles_[67] = {{0, 0, 0, 0, 0, 4, 4}};  // past the table: never read
  pages_[922] = e;                       // past the registry: never read
  // -5 and 5 are in range but have no tiles and no bitmap; the others are out of range. INT32_MIN
  // is listed because its negation does not fit 32 bits, so the range has to be tested without
  // negating it first.
  for (int32_t page : {922, 100000, -67, -200, -5, 5, INT32_MIN}) {
    B3D_TexRectFill(*engine_, page, 0, 0, 2, 2, 1);
    B3D_TexLine(*engine_, page, 0, 0, 3, 3, 1);
    B3D_TexCircle(*engine_, page, 1, 1, 1, 1, 0);
    B3D_TexCircleFill(*engine_, page, 1, 1, 1, 0x10000, 1);
    B3D_TexSetPixel(*engine_, page, 1, 1, 1);
    B3D_TexBltBlock(*engine_, page, 0, 0, 0, 0, 0, 2, 2);
    // Page 0 is valid, so this pair of copies tests the bad number once as source and once as
    // destination.
    B3D_TexBltBlock(*engine_, 0, page, 0, 0, 0, 0, 2, 2);
    B3D_TexBltScaled(*engine_, page, 0, 0, 0, 1, 1, 0, 0, 3, 3);
    EXPECT_EQ(B3D_TexGetWidth(*engine_, page), 0) << page;
    EXPECT_EQ(B3D_TexGetHeight(*engine_, page), 0) << page;
    EXPECT_EQ(B3D_TexDrawText(*engine_, page, "a", slot, 0, 0, 10, 1, 1), 0) << page;
    EXPECT_EQ(B3D_TexTextBlock(*engine_, page, "a", slot, 0, 0, 0, 1, 1), 0) << page;
    // With a right edge of its own the block still has no page to go on.
    EXPECT_EQ(B3D_TexTextBlock(*engine_, page, "a a", slot, 0, 0, 40, 1, 1), 0) << page;
    EXPECT_EQ(B3D_TexTextBlockHeight(*engine_, page, "a", slot, 0, 1), 0) << page;
    std::vector<std::string> lines;
    EXPECT_FALSE(TexTextLines(*engine_, page, "a", slot, 0, 1, lines)) << page;
  }
  // Page 922 is a second entry for page 0's bitmap. It has to go before TearDown, which would
  // otherwise free that bitmap twice.
  pages_.erase(922);
  EXPECT_EQ(Picture(e), (Rows{"....", "....", "....", "...."}));
  EXPECT_TRUE(drawn_.empty());
  B3D_TexRectFill(*engine_, -66, 1, 1, 2, 2, 1);
  EXPECT_EQ(Picture(e)[1], ".11.") << "record 66 is the last composite";
  // The page reported as drawn is the tile's page 0, not -66.
  EXPECT_EQ(drawn_, (std::vector<int32_t>{0}));
}

TEST_F(TexturePageTest, OperationsAreRecordedAsGivenWhileRecording) {
  Page(0, 8, 8);
  Page(1, 4, 4);
  B3D_TexRectFill(*engine_, 0, 1, 1, 2, 2, 1);
  EXPECT_TRUE(recorded_.empty()) << "not recording";
  engine_->flags |= kEngineRecording;
  B3D_TexRectFill(*engine_, 0, 1, 2, 30, 40, 5);  // recorded, though refused by the primitive
  B3D_TexCircle(*engine_, 0, 3, 3, 1, 2, 77);
  B3D_TexBltBlock(*engine_, 1, 0, 0, 0, -2, -3, 10, 10);
  B3D_TexSetPixel(*engine_, 5, 0, 0, 1);  // no texture: not recorded
  // Shapes that their own tests keep off the page stop before the record.
  B3D_TexLine(*engine_, 0, 9, 0, 20, 7, 1);
  // Square tests: this circle spans columns 9 to 13 and the filled one below it rows -5 to -1,
  // both off the 8 x 8 page.
  B3D_TexCircle(*engine_, 0, 11, 3, 2, 1, 0);
  B3D_TexCircleFill(*engine_, 0, 3, -3, 2, 0x10000, 1);
  B3D_TexSetPixel(*engine_, 0, 8, 8, 1);
  engine_->flags &= ~kEngineRecording;
  ASSERT_EQ(recorded_.size(), 3u);
  EXPECT_EQ(recorded_[0].op, PageOp::RectFill);
  EXPECT_EQ(recorded_[0].args, (std::vector<int32_t>{0, 1, 2, 30, 40, 5}));
  EXPECT_EQ(recorded_[1].args, (std::vector<int32_t>{0, 3, 3, 1, 2, 77})) << "the spare value";
  // Cutting the 10 x 10 block at (-2, -3) to the destination page gives source (2, 3), target (0,
  // 0) and size 8 x 7. That is still larger than the 4 x 4 source, so the record is taken before
  // the cut to the source bitmap. The final -1 is the mask of a plain copy.
  EXPECT_EQ(recorded_[2].args, (std::vector<int32_t>{1, 0, 2, 3, 0, 0, 8, 7, -1}))
      << "a block is recorded after the clip";

  // Each shape that reaches the page, if only at its edge, is recorded.
  recorded_.clear();
  engine_->flags |= kEngineRecording;
  // Each shape touches the page by its outermost row or column: the line ends on (0, 7), the
  // circle starts at column 7, the filled circle reaches row 0.
  B3D_TexLine(*engine_, 0, -5, 7, 0, 7, 1);
  B3D_TexCircle(*engine_, 0, 9, 3, 2, 1, 0);
  B3D_TexCircleFill(*engine_, 0, 3, -2, 2, 0x10000, 1);
  B3D_TexSetPixel(*engine_, 0, 7, 7, 1);
  engine_->flags &= ~kEngineRecording;
  std::vector<PageOp> ops;
  for (const Recorded& r : recorded_) ops.push_back(r.op);
  EXPECT_EQ(ops, (std::vector<PageOp>{PageOp::Line, PageOp::Circle, PageOp::CircleFill,
                                      PageOp::SetPixel}));
}

TEST_F(TexturePageTest, PageTextBlocksBreakAtHashesAndWrap) {
  const int32_t slot = OpenPageFont();
  gfx2d::Ebm* e = Page(0, 16, 12);
  // "ia a" is 4 + 4 + 3 + 4 = 15 pixels wide, as wide as the block.
  EXPECT_EQ(B3D_TexTextBlock(*engine_, 0, "a#ia a aa", slot, 1, 0, 0, 1, 1), 3);
  // A right edge of 0 gives 16 - 1 = 15 pixels, so "ia a" just fits and "aa" wraps. Lines are 5
  // rows apart; the third starts at row 10 and is cut off by the page's 12 rows, yet it is
  // counted.
  EXPECT_EQ(Picture(e), (Rows{
                            ".111............",
                            ".111............",
                            ".111............",
                            ".111............",
                            "................",
                            "..1..111....111.",
                            "..1..111....111.",
                            "..1..111....111.",
                            "..1..111....111.",
                            "................",
                            ".111.111........",
                            ".111.111........",
                        }));
  EXPECT_EQ(B3D_TexTextBlockHeight(*engine_, 0, "a#ia a aa", slot, 0, 1), 15);
  EXPECT_EQ(B3D_TexTextWidth(*engine_, "a a", slot, 1), 11);
  // The result is the pen position, 0 + 4 + 4, and so includes the blank column after the last
  // glyph.
  EXPECT_EQ(B3D_TexDrawText(*engine_, 0, "aa", slot, 0, 0, 16, 2, 1), 8);
}

TEST_F(TexturePageTest, PageTextAtFontScaleTwo) {
  const int32_t slot = OpenPageFont();
  config_.fontScale = 2;
  gfx2d::Ebm* e = Page(0, 16, 12);
  // Page units are doubled: the block wraps to (8 - 1) x 2 = 14 pixels and
  // its lines are 5 / 2 = 2 units (4 pixels) apart.
  EXPECT_EQ(B3D_TexTextBlock(*engine_, 0, "a a a#a", slot, 1, 1, 8, 1, 1), 3);
  // "a a" takes 11 of the 14 pixels and a third "a" would need 18, so it wraps; the hash then
  // forces another line. Glyphs are 4 rows high, so at 4 pixels apart the lines touch.
  EXPECT_EQ(Picture(e), (Rows{
                            "................",
                            "................",
                            "..111....111....",
                            "..111....111....",
                            "..111....111....",
                            "..111....111....",
                            "..111...........",
                            "..111...........",
                            "..111...........",
                            "..111...........",
                            "..111...........",
                            "..111...........",
                        }));
  EXPECT_EQ(B3D_TexGetWidth(*engine_, 0), 16) << "the page itself is not scaled";
  // Width 200 wraps to 400 pixels: one line, half its pixel height.
  EXPECT_EQ(B3D_TexTextBlockHeight(*engine_, 0, "a a a a", slot, 200, 1), 2);
  // Width 4 gives 8 pixels, room for one "a" per line. The pixel heights are added before halving:
  // 20 / 2 = 10 units, where four lines of 2 units would give only 8.
  EXPECT_EQ(B3D_TexTextBlockHeight(*engine_, 0, "a a a a", slot, 4, 1), 4 * 5 / 2);
  // 11 pixels halved and rounded down.
  EXPECT_EQ(B3D_TexTextWidth(*engine_, "a a", slot, 1), 5);
}

TEST_F(TexturePageTest, TextOnCompositePagesAndLineArrays) {
  const int32_t slot = OpenPageFont();
  gfx2d::Ebm* left = Page(3, 8, 5);
  gfx2d::Ebm* right = Page(4, 8, 5);
  tiles_[9] = {{3, 0, 0, 0, 0, 8, 5}, {4, 8, 0, 0, 0, 8, 5}};
  EXPECT_EQ(B3D_TexDrawText(*engine_, -9, "aaa", slot, 2, 0, 16, 1, 1), 14)
      << "the largest pen of the tiles";
  // The second "a" covers columns 6 to 8 of the composite and is split: two columns on the left
  // page, one on the right.
  EXPECT_EQ(Picture(left)[0], "..111.11");
  EXPECT_EQ(Picture(right)[0], "1.111...");

  std::vector<std::string> lines;
  EXPECT_TRUE(TexTextLines(*engine_, -9, "a a a a a#i", slot, 0, 1, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a a", "a a", "a", "i"})) << "16 pixels from the composite";
  EXPECT_TRUE(TexTextLines(*engine_, 3, "", slot, 5, 1, lines));
  // An empty text still succeeds because the page has a texture, and the lines left from the
  // previous call are cleared.
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(TexTextLines(*engine_, 12, "a", slot, 5, 1, lines));

  script::ScriptHeap& heap = vm_->heap;
  script::ScriptValue result{};
  EXPECT_EQ(B3D_TexGetTextArray(*engine_, heap, &result, 3, "a#aa", slot, 0, 1), 1);
  ASSERT_EQ(script::ArraySize(heap, &result), 2);
  // Element 1 is the second line, since array elements count from 0.
  EXPECT_STREQ(script::GetValueString(heap, script::GetArrayElement(heap, &result, 1)), "aa");
  // The return value tells whether the page has a texture, not whether there are lines: empty text
  // returns 1 with the INTEGER 0 as result, and page 12 returns 0.
  EXPECT_EQ(B3D_TexGetTextArray(*engine_, heap, &result, 3, "", slot, 0, 1), 1);
  EXPECT_EQ(result.type, script::VARTYPE_INTEGER);
  EXPECT_EQ(B3D_TexGetTextArray(*engine_, heap, &result, 12, "a", slot, 0, 1), 0);
  // The value must be released to the same heap that the arrays were made on.
  script::ReleaseValue(heap, &result);

  // Each hash ends a line, so without the limit this would produce far more than 100 lines.
  const std::string hashes(1000, '#');
  EXPECT_LE(B3D_TexTextBlock(*engine_, 3, hashes.c_str(), slot, 0, 0, 0, 1, 1), 100);
}

TEST_F(TexturePageTest, OpenFontNamesTheFontBySizeAndScale) {
  // The file name is the font name followed by the height times the font scale: 5 x 1 gives "Pg5"
  // and 5 x 2 gives "Pg10". Both files hold the same glyphs, so only the name tells them apart.
  WritePageFont("Pg5");
  WritePageFont("Pg10");
  const int32_t a = B3D_OpenFont(*engine_, "Pg", 4, 5, 0x21);
  ASSERT_GE(a, 0);
  EXPECT_STREQ(fonts_.slots[a]->name, "Pg5");
  EXPECT_EQ(B3D_OpenFont(*engine_, "Pg", 4, 5, 0x21), a) << "found in its slot";
  config_.fontScale = 2;
  const int32_t b = B3D_OpenFont(*engine_, "Pg", 4, 5, 0x21);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_STREQ(fonts_.slots[b]->name, "Pg10");
  EXPECT_EQ(B3D_OpenFont(*engine_, "Missing", 4, 5, 0), -1) << "no files";
  // Two slots are expected after the failed open of "Missing": one for each scale, with the
  // repeated open sharing the first.
  int used = 0;
  for (const gfx2d::Font* f : fonts_.slots) used += f != nullptr;
  EXPECT_EQ(used, 2) << "a font that could not be read leaves no slot taken";
  EXPECT_EQ(B3D_OpenFont(*engine_, nullptr, 4, 5, 0), -1);
}

// The registry's composites are the kind-8 rows of the animation table:
// 59 sets the cockpit's pages 56 and 65 side by side; other rows and
// numbers outside the table hold none.
TEST(RegistryPagesTest, CompositesAreTheTileListsOfKindEightRows) {
  // These are the registry's own callbacks, so the page numbers and positions below come from the
  // animation table and change with its rows 59 and 60.
  const TexturePages pages = StandInTexturePages();
  ASSERT_NE(pages.tiles, nullptr);
  const TexComposite* tiles = nullptr;
  ASSERT_EQ(pages.tiles(pages.user, 59, &tiles), 2);
  EXPECT_EQ(tiles[0].page, 56);
  EXPECT_EQ(tiles[1].page, 65);
  EXPECT_EQ(tiles[1].left, 256) << "the second tile stands right of the first";
  EXPECT_EQ(tiles[1].width, 256);
  EXPECT_EQ(pages.tiles(pages.user, 60, &tiles), 2);
  EXPECT_EQ(tiles[1].page, 340);
  // Numbers on both sides of the range 1 to 66 are mixed with rows inside it that hold no tile
  // list. In either case the count is 0 and the caller's pointer must still be null.
  for (const int32_t record : {0, 1, 58, 61, 66, 67, -1, 1000}) {
    const TexComposite* none = nullptr;
    EXPECT_EQ(pages.tiles(pages.user, record, &none), 0) << "record " << record;
    EXPECT_EQ(none, nullptr) << "record " << record;
  }
}


}  // namespace
}  // namespace b3d
