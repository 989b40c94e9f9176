/*
 * Checks the font loader from end to end: tests write font files into a scratch directory, open
 * them by name through a fresh context, then compare the record's fields and the results of
 * measuring and drawing text with values worked out by hand. The two sheet readers are also run
 * directly on bytes in memory, both good and damaged. Files and settings have to be in place
 * before OpenFont, because it reads them during the call and a name already in a slot is not
 * loaded again.
 */
#include "gfx2d/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "font_test_support.h"
#include "gfx2d/text.h"

namespace gfx2d {
namespace {

using fontmaker::Bitmap1;
using fonttest::EbmPtr;
using fonttest::FontTestBase;
using fonttest::WriteTinyFont;

class FontTest : public FontTestBase {};

TEST_F(FontTest, GridFontLoadsWithWidthTable) {
  WriteTinyFont("Tiny");
  // 0x421 combines the main pass 0x1, the width switch 0x20 and the downward shadow 0x400. Masking
  // off the pass bits leaves 0x20 for flags, while style keeps the whole word.
  Font* font = OpenFont(ctx_, "Tiny", 4, 5, 0x421);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->sheet, nullptr);
  EXPECT_EQ(font->slot, 0);
  EXPECT_STREQ(font->name, "Tiny");
  EXPECT_EQ(font->sheet->depth, 1);
  EXPECT_EQ(font->sheet->flags & kEbmChunky, 0u) << "grid sheets are planar";
  EXPECT_EQ(font->flags, 0x20u) << "pass bits are not font flags; a .siz adds 0x20";
  EXPECT_EQ(font->style, 0x421);
  EXPECT_EQ(font->columns, 16);
  EXPECT_EQ(font->first, 32u);
  // The 95 glyphs at 16 a row need six rows, hence 96 + 32 = 128. The widths table covers only 32
  // to 126, so the code point range and widthsSize are separate limits.
  EXPECT_EQ(font->last, 6u * 16 + 32) << "six rows of 16 cells";
  EXPECT_EQ(font->spacing, 1);
  EXPECT_EQ(font->widthsSize, 95);
  EXPECT_EQ(font->widths['#' - 32], 3);
}

TEST_F(FontTest, SameNameGivesSameSlotWhateverTheSizes) {
  WriteTinyFont("Tiny");
  WriteTinyFont("Other");
  Font* a = OpenFont(ctx_, "Tiny", 4, 5, 0x1);
  Font* b = OpenFont(ctx_, "Tiny", 12, 30, 0x3);
  Font* c = OpenFont(ctx_, "Other", 4, 5, 0x1);
  // No file is written under this spelling. A font takes a slot with or without files, so the slot
  // number tests the name comparison alone.
  Font* d = OpenFont(ctx_, "tiny", 4, 5, 0x1);
  EXPECT_EQ(a, b) << "the name alone selects the font";
  EXPECT_EQ(b->cellWidth, 4);
  EXPECT_EQ(c->slot, 1);
  EXPECT_EQ(d->slot, 2) << "names compare case-sensitively";
}

TEST_F(FontTest, TenSlotsThenNull) {
  for (int i = 0; i < kFontSlots; ++i) {
    // The names must differ, since a repeated name would return the slot it already has and the
    // table would never fill.
    ASSERT_NE(OpenFont(ctx_, ("Missing" + std::to_string(i)).c_str(), 4, 5, 1), nullptr)
        << "a font without files still takes a slot";
  }
  EXPECT_EQ(OpenFont(ctx_, "OneTooMany", 4, 5, 1), nullptr);
  // A slot in the middle is freed, with lower and higher ones still taken, so the next open shows
  // where the search stops.
  Font* third = ctx_.slots[3];
  FreeFont(ctx_, third);
  EXPECT_EQ(ctx_.slots[3], nullptr);
  Font* again = OpenFont(ctx_, "OneTooMany", 4, 5, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->slot, 3) << "the first empty slot is taken";
}

TEST_F(FontTest, CellsOfNoSizeGiveNoGlyphs) {
  WriteTinyFont("Tiny");
  Font* font = OpenFont(ctx_, "Tiny", 0, -3, 0x1);
  ASSERT_NE(font->sheet, nullptr);
  EXPECT_EQ(font->columns, 0);
  EXPECT_EQ(TextWidth(ctx_, font, "#i", 0x1), 0);
  auto target = make(kEbmChunky, 8, 4, 8);
  // DrawText returns the x position after the text; getting the starting 2 back means that no
  // glyph moved it.
  EXPECT_EQ(DrawText(ctx_, font, target.get(), 2, 0, "#i", 100, 0xFF, 0x1), 2);
}

TEST_F(FontTest, ColumnsRoundUpAndRangeStopsAt255) {
  // 100 pixels of 12-pixel cells: 9 columns; 30 rows of them would reach
  // past code point 255.
  Bitmap1 sheet(100, 12 * 30);
  foundation::ScratchDir::write("F/Wide.img", fontmaker::WriteIlbm(sheet));
  Font* font = OpenFont(ctx_, "Wide", 12, 12, 0x1);
  ASSERT_NE(font->sheet, nullptr);
  EXPECT_EQ(font->columns, 9);
  // Without the cap the range would end at 30 * 9 + 32 = 302.
  EXPECT_EQ(font->last, 255u);
  EXPECT_EQ(font->flags & kStyleProportional, 0u) << "no .siz, no widths table";
}

TEST_F(FontTest, WithoutSizEveryGlyphIsACellWide) {
  WriteTinyFont("Fixed", false);
  Font* font = OpenFont(ctx_, "Fixed", 4, 5, 0x21);
  // The flag comes from the requested style even though no table was loaded, so it does not prove
  // that widths is non-null.
  EXPECT_EQ(font->flags & kStyleProportional, kStyleProportional) << "the style's switch bits stay";
  EXPECT_EQ(font->widths, nullptr);
  EXPECT_EQ(TextWidth(ctx_, font, " #", 0x1), 2 * (4 + 1));
}

TEST_F(FontTest, ShortSizCoversOnlyItsCodePoints) {
  WriteTinyFont("Short", true, 2);  // widths of ' ' and '!' only
  Font* font = OpenFont(ctx_, "Short", 4, 5, 0x21);
  EXPECT_EQ(font->widthsSize, 2);
  EXPECT_EQ(TextWidth(ctx_, font, " ", 0x1), 2 + 1);
  EXPECT_EQ(TextWidth(ctx_, font, "#", 0x1), 4 + 1) << "past the table: the cell width";
  auto target = make(kEbmChunky, 16, 8, 8);
  // '~' is index 94 in a table of two entries, so each one advances by the cell width plus
  // spacing: 3 * (4 + 1) = 15.
  EXPECT_EQ(DrawText(ctx_, font, target.get(), 0, 0, "~~~", 100, 0xFF, 0x1), 15);
}

struct AbcFiles {
  std::vector<uint8_t> bmp, abc;
};

// A is 3 pixels wide with offset 1 and advance 4; B is 2 wide with offset 0 and advance 3. The
// values differ between the glyphs so that a mixed-up table or index shows in the checks.
AbcFiles TwoGlyphAbc() {
  fontmaker::Glyph a{'A', Bitmap1::fromRows({"###", "#.#", "###", "#.#"}), 1, 4};
  fontmaker::Glyph b{'B', Bitmap1::fromRows({"##", "##", "##", "##"}), 0, 3};
  fontmaker::AbcFont font = fontmaker::MakeAbcFont({a, b}, 'A', 40, 5);
  return {font.bmp, font.abc};
}

TEST_F(FontTest, AbcFontLoads) {
  AbcFiles files = TwoGlyphAbc();
  foundation::ScratchDir::write("F/Abc.bmp", files.bmp);
  foundation::ScratchDir::write("F/Abc.abc", files.abc);
  Font* font = OpenFont(ctx_, "Abc", 2, 5, 0x1);
  ASSERT_NE(font->sheet, nullptr);
  // ABC metrics (0x20000) plus table widths (0x20), both set by loading; the requested style 0x1
  // holds only a pass bit.
  EXPECT_EQ(font->flags, 0x20020u);
  EXPECT_EQ(font->first, uint32_t('A'));
  EXPECT_EQ(font->last, uint32_t('B'));
  EXPECT_EQ(font->widthsSize, 2);
  EXPECT_EQ(font->sourceX[0], 0);
  EXPECT_EQ(font->sourceX[1], 4);
  EXPECT_EQ(font->widths[0], 3);
  EXPECT_EQ(font->offset[0], 1);
  EXPECT_EQ(font->advance[1], 3);
  EXPECT_EQ(font->cellWidth, 3) << "grown from 2 to the widest glyph";
  // A: 1 + 4, B: 0 + 3, less B's C width (3 - 2).
  EXPECT_EQ(TextWidth(ctx_, font, "AB", 0x1), 7);
  auto target = make(kEbmChunky, 10, 5, 8);
  // The returned position includes B's trailing space: 1 + 4 + 0 + 3 = 8, one more than the
  // measured width. A covers columns 1 to 3 and B columns 5 and 6; the fifth row stays blank
  // because glyphs are drawn cellHeight - 1 rows high.
  EXPECT_EQ(DrawText(ctx_, font, target.get(), 0, 0, "AB", 100, 0xFF, 0x1), 8);
  EXPECT_EQ(picture(*target), (std::vector<std::string>{
                                  ".###.##...",
                                  ".#.#.##...",
                                  ".###.##...",
                                  ".#.#.##...",
                                  "..........",
                              }));
}

TEST_F(FontTest, AbcWithoutMetricsKeepsItsSheetAndDrawsNothing) {
  AbcFiles files = TwoGlyphAbc();
  foundation::ScratchDir::write("F/NoAbc.bmp", files.bmp);
  Font* font = OpenFont(ctx_, "NoAbc", 4, 5, 0x1);
  ASSERT_NE(font->sheet, nullptr);
  // With the range left at 0 to 0, 'A' (65) and 'B' (66) fall outside it, so the text calls skip
  // them and the position stays at 3.
  EXPECT_EQ(font->first, 0u);
  EXPECT_EQ(font->last, 0u);
  auto target = make(kEbmChunky, 10, 5, 8);
  EXPECT_EQ(DrawText(ctx_, font, target.get(), 3, 0, "AB", 100, 0xFF, 0x1), 3);
  EXPECT_EQ(TextWidth(ctx_, font, "AB", 0x1), 0);
}

// Corrupt ".abc" files are refused like missing ones; out-of-range edges
// are clamped onto the sheet.
TEST_F(FontTest, CorruptAbcFiles) {
  AbcFiles good = TwoGlyphAbc();
  std::vector<fontmaker::AbcRecord> wild(2);
  // Fractions outside 0..1 are clamped: 2.0, 5.0 and infinity become 1, -1.0 and -3.0 become 0,
  // and NaN counts as 0.
  wild[0] = {2.0f, -1.0f, 5.0f, -100, 255, 127};
  wild[1] = {std::numeric_limits<float>::quiet_NaN(),
             std::numeric_limits<float>::infinity(),
             -3.0f,
             0,
             40,
             40};
  struct Case {
    const char* name;
    std::vector<uint8_t> abc;
    bool loads;
  };
  std::vector<uint8_t> shortFile = good.abc;
  shortFile.pop_back();
  // Two entries need 28 + 24 * 2 = 76 bytes, and Short has 75. Header stops one byte before the
  // end of the fixed part. Backwards gives a count of 65 - 66 + 1 = 0, which a length check alone
  // would accept.
  const Case cases[] = {
      {"Short", shortFile, false},
      {"Header", std::vector<uint8_t>(good.abc.begin(), good.abc.begin() + 27), false},
      {"Backwards", fontmaker::WriteAbc('B', 'A', {}), false},
      {"Wild", fontmaker::WriteAbc('A', 'B', wild), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own name, or OpenFont would return the font of the case before.
    std::string name = std::string("Bad") + c.name;
    foundation::ScratchDir::write("F/" + name + ".bmp", good.bmp);
    foundation::ScratchDir::write("F/" + name + ".abc", c.abc);
    Font* font = OpenFont(ctx_, name.c_str(), 4, 5, 0x1);
    ASSERT_NE(font->sheet, nullptr);
    EXPECT_EQ((font->flags & kStyleAbcMetrics) != 0, c.loads);
    if (!c.loads) {
      EXPECT_EQ(font->last, 0u) << "a refused file leaves no range";
      continue;
    }
    for (int i = 0; i < font->widthsSize; ++i) {
      // A fraction of 1 lands exactly on the sheet's width or height, so equality is allowed.
      EXPECT_LE(font->sourceX[i], font->sheet->width);
      EXPECT_LE(font->sourceY[i], font->sheet->height);
    }
    auto target = make(kEbmChunky, 8, 4, 8);
    // Nothing is compared here: the call only has to get through extreme spacing and empty or edge
    // rectangles, with the outline passes of 0x3 added, on a small target.
    DrawText(ctx_, font, target.get(), 0, 0, "ABAB", 1000, 0xFF, 0x3);
  }
}

TEST_F(FontTest, BmpRowsAreNotSheared) {
  // 40 pixels: 5 bytes of a row, padded to 8 in the file.
  Bitmap1 image(40, 3);
  // The set pixels are at x 1, 14 and 27, a different column in each row, so a wrong row size or a
  // flipped row order cannot go unnoticed.
  for (int y = 0; y < 3; ++y) image.set(13 * y + 1, y);
  image.set(39, 2);
  EbmPtr sheet = adopt(ReadBmpMask(ebm_, fontmaker::WriteBmp(image)));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->width, 40);
  EXPECT_EQ(sheet->depth, 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The leftmost pixel is the high bit: x 39 is byte 4, mask 0x80 >> 7 = 0x01.
      bool bit = sheet->pixels[y * sheet->pitch + x / 8] & (0x80 >> (x % 8));
      EXPECT_EQ(bit, image.get(x, y)) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(FontTest, BmpRefusals) {
  Bitmap1 image(33, 4);
  std::vector<uint8_t> good = fontmaker::WriteBmp(image);
  std::vector<uint8_t> notBm = good;
  notBm[0] = 'X';
  std::vector<uint8_t> hugeOffset = good;
  // The pixel offset is little-endian in bytes 10 to 13, so it becomes at least 0x7F0000F0: still
  // positive as a signed number, but far past the end.
  hugeOffset[10] = 0xF0;
  hugeOffset[13] = 0x7F;
  std::vector<uint8_t> negative = good;
  // This is the top byte of the height, turning 4 into 0xFF000004. BMP uses negative heights for
  // top-down rows, which this reader does not accept.
  negative[25] = 0xFF;  // height < 0
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"four bits", fontmaker::WriteBmp(image, {4, 0})},
      {"one row short", fontmaker::WriteBmp(image, {1, 1})},
      {"not BM", notBm},
      {"offset past the end", hugeOffset},
      {"negative height", negative},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
  };
  // The unchanged file must load, or the refusals below would prove nothing about the damage done
  // to each copy.
  EXPECT_NE(adopt(ReadBmpMask(ebm_, good)), nullptr);
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(adopt(ReadBmpMask(ebm_, bytes)), nullptr) << name;
  }
  EXPECT_EQ(LoadBmpMask(ebm_, "missing.bmp"), nullptr);
}

TEST_F(FontTest, IlbmSheetsPlainAndCompressed) {
  // ILBM pads rows to 16-bit words, so 21 pixels take 4 bytes; any other row size would displace
  // the pixels of rows 1 and 2.
  Bitmap1 image(21, 3);
  image.set(0, 0);
  image.set(20, 1);
  for (int x = 0; x < 21; ++x) image.set(x, 2);
  for (bool compress : {false, true}) {
    fontmaker::IlbmOptions options;
    options.compress = compress;
    EbmPtr sheet = adopt(ReadIlbmSheet(ebm_, fontmaker::WriteIlbm(image, options), 0x800000));
    ASSERT_NE(sheet, nullptr) << compress;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 21; ++x) {
        bool bit = sheet->pixels[y * sheet->pitch + x / 8] & (0x80 >> (x % 8));
        EXPECT_EQ(bit, image.get(x, y)) << "pixel " << x << "," << y;
      }
    }
  }
}

TEST_F(FontTest, IlbmRefusals) {
  Bitmap1 image(16, 2);
  fontmaker::IlbmOptions noCmap, noBmhd, truncated;
  noCmap.withCmap = false;
  noBmhd.withBmhd = false;
  // Uncompressed, the two rows of 16 pixels need their 2 bytes each in full, so missing bytes
  // cannot be hidden by packing.
  truncated.compress = false;
  truncated.truncateBy = 3;
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"no CMAP", fontmaker::WriteIlbm(image, noCmap)},
      {"no BMHD", fontmaker::WriteIlbm(image, noBmhd)},
      {"truncated body", fontmaker::WriteIlbm(image, truncated)},
      {"not IFF", {'P', 'A', 'C', 'K', 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(adopt(ReadIlbmSheet(ebm_, bytes, 0x800000)), nullptr) << name;
  }
}

TEST_F(FontTest, FontScaleDoublesShadowOffsetsOnce) {
  WriteTinyFont("Tiny");
  foundation::GeneralConfig config;
  config.fontScale = 2;
  ctx_.config = &config;
  Font* font = OpenFont(ctx_, "Tiny", 4, 5, 0x21);
  // The name is already in a slot, yet the styles are refreshed first. Doubling the run-time copy
  // in place would make the outline offset 4; starting again from kTextStyles keeps it at 2.
  OpenFont(ctx_, "Tiny", 4, 5, 0x21);  // a second refresh must not double again
  const auto& styles = ctx_.styles;
  EXPECT_EQ(styles[0].dx[1], 2) << "outline (1, -1) becomes (2, -2)";
  EXPECT_EQ(styles[0].dy[1], -2);
  EXPECT_EQ(styles[5].dy[0], 2) << "shadow down";
  EXPECT_EQ(styles[10].dx[0], 1) << "bold stays";
  EXPECT_EQ(styles[9].layer[0], 1) << "the main pass stays";
  EXPECT_EQ(TextHeight(ctx_, font, 0x401), 5 + 2);
  config.fontScale = 1;
  OpenFont(ctx_, "Tiny", 4, 5, 0x21);
  // The style is the same as in the previous TextHeight call, so comparing builtFor would keep the
  // old offset of 2. The refresh has to mark the pass list invalid for the new one to count.
  EXPECT_EQ(TextHeight(ctx_, font, 0x401), 5 + 1) << "the pass list follows the table";
}

TEST_F(FontTest, PatternAndSheetFlagsComeFromTheConfiguration) {
  fontmaker::GridFont tiny = fontmaker::MakeGridFont(fonttest::TinyGlyphs(), 4, 5, 16);
  foundation::ScratchDir::write("fonts/big_Tiny.img", tiny.img);
  foundation::ProgramDescription description = foundation::kGameDescription;
  // The pattern has a backslash while the file was written under "fonts/", so finding it also
  // depends on the separator being translated.
  description.fontPattern = "fonts\\big_%s";
  foundation::GeneralConfig config;
  config.description = &description;
  config.defaultBitmapFlags[1] = kEbmOwnsPalette | kEbmInterleaved;
  ctx_.config = &config;
  Font* font = OpenFont(ctx_, "Tiny", 4, 5, 0x1);
  ASSERT_NE(font->sheet, nullptr) << "fonts/big_Tiny.img";
  EXPECT_EQ(font->sheet->flags & kEbmInterleaved, kEbmInterleaved);
  // No ".siz" was written, so '#' measures the cell width 4 plus spacing 1, not its own advance of
  // 3.
  EXPECT_EQ(TextWidth(ctx_, font, "#", 0x1), 5);
}

TEST_F(FontTest, ShadowSheetHoldsStyledGlyphs) {
  WriteTinyFont("Tiny");
  Font* font = OpenFont(ctx_, "Tiny", 4, 5, 0x31);
  ASSERT_NE(font->shadowSheet, nullptr);
  EXPECT_EQ(font->flags & kStyleShadowSheet, kStyleShadowSheet);
  EXPECT_EQ(font->shadowCellWidth, 16) << "the widest glyph (4) rounded up to 16";
  EXPECT_EQ(font->shadowCellHeight, 7);
  // Of 0x31 only the pass bit 0x1 is kept here; 0x10 and 0x20 are switches.
  EXPECT_EQ(font->shadowStyle, 0x1);
  const Ebm& shadow = *font->shadowSheet;
  EXPECT_EQ(shadow.width, 16 * 16);
  EXPECT_EQ(shadow.height, 6 * 7);
  // '#' (code point 35) is the fourth cell: x 48, y 1.
  auto bit = [&](int x, int y) {
    return (shadow.pixels[y * shadow.pitch + x / 8] & (0x80 >> (x % 8))) != 0;
  };
  // '#' fills x 48 to 50 and y 1 to 4. Two opposite corners must be set, and the pixels just right
  // of and just below the block must be clear.
  EXPECT_TRUE(bit(48, 1));
  EXPECT_TRUE(bit(50, 4));
  EXPECT_FALSE(bit(51, 1));
  EXPECT_FALSE(bit(48, 5));
}

}  // namespace
}  // namespace gfx2d
