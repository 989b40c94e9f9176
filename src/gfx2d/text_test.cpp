/*
 * Checks measuring, wrapping and drawing of text against hand-worked numbers and pixel pictures.
 * The tests work from the inside out: decoding and encoding of characters, pass lists and colour
 * codes, then widths and line breaks, and last the pixels that reach a bitmap. Fixture tests share
 * a small font whose fixed advances let expected widths be added up by hand. Drawn results are
 * compared as rows of characters, where '#' is a pixel of 0xFF, 's' one of 0x44, 'c' one of 0xCC
 * and '.' one of 0. Word wrapping is also compared with a slower reference on random texts.
 */
#include "gfx2d/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_test_support.h"
#include "gfx2d/text_wrap_reference.h"

namespace gfx2d {
namespace {

using Rows = std::vector<std::string>;

// The Tiny font (font_test_support.h), proportional: ' ' advances 3, the
// other glyphs 4, each drawn 3 x 4.
class TextTest : public fonttest::FontTestBase {
 protected:
  // The font has to be written before it can be opened by name. A failed ASSERT here makes gtest
  // skip the test body, so the tests can use font_ and its sheet without checking them again.
  void SetUp() override {
    fonttest::WriteTinyFont("Tiny");
    font_ = OpenFont(ctx_, "Tiny", 4, 5, 0x21);
    ASSERT_NE(font_, nullptr);
    ASSERT_NE(font_->sheet, nullptr);
  }

  // An 8-bit target: colours land as their low byte (0x5555FF as 0xFF,
  // shadows 0x444444 and 0xCCCCCC as 0x44 and 0xCC).
  fonttest::EbmPtr target8(int w, int h) { return make(kEbmChunky, w, h, 8); }

  Font* font_ = nullptr;
};

// Text in a buffer of exactly its length, so that AddressSanitizer sees any
// read past its end.
class ExactText {
 public:
  // Copies the bytes without a terminating NUL, so code that relies on one reads past the
  // allocation. An empty text may give a null data pointer, which covers p == end with both null.
  explicit ExactText(std::string_view s) : bytes_(s.begin(), s.end()) {}
  // The view points into this object, which must therefore outlive every use of it.
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char> bytes_;
};

TEST(Utf8Test, Decode) {
  struct Case {
    std::string bytes;
    uint32_t codePoint;  // when it decodes
    int length;          // 0: fails
  };
  // The lengths cover both sides of the limits between one, two and three bytes. In the unchecked
  // case 0x29 is no valid continuation byte, yet (0x03 << 6) | 0x29 is 0xE9, the same code point
  // as C3 A9. The case with a NUL passes its length to std::string, because a plain literal would
  // stop before the NUL.
  const Case cases[] = {
      {"A", 'A', 1},
      {"\x7F", 0x7F, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xC3\x29", (0x03 << 6) | 0x29, 2},  // continuation bits not checked
      {"\xF0\x9F\x98\x80", 0, 0},           // four-byte forms are refused
      {"\xC3", 0, 0},                       // lead byte at the end
      {"\xE2\x82", 0, 0},
      {std::string("\xC3\0", 2), 0, 0},  // NUL never continues a character
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    ExactText text(c.bytes);
    // The preset is a value that no case expects, so a decoder that returns a position but forgets
    // to store the code point fails.
    uint32_t cp = 12345;
    const char* next = Utf8Decode(text.view().data(), text.view().data() + text.view().size(), &cp);
    if (c.length == 0) {
      EXPECT_EQ(next, nullptr) << "bytes of " << c.bytes.size();
    } else {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next - text.view().data(), c.length);
      EXPECT_EQ(cp, c.codePoint);
    }
  }
}

TEST(Utf8Test, EncodeRoundTrips) {
  // Apart from 0xE9, these are the first and last values of each encoded length: 0x7F is the last
  // of one byte, 0x80 the first of two, 0x800 the first of three.
  for (uint32_t cp : {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xE9u, 0xFFFFu}) {
    char buffer[4];
    char* end = Utf8Encode(cp, buffer);
    uint32_t back = 0;
    EXPECT_EQ(Utf8Decode(buffer, end, &back), end);
    EXPECT_EQ(back, cp);
    EXPECT_EQ(end - buffer, cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3);
  }
  char buffer[4];
  EXPECT_EQ(Utf8Encode(0x10000, buffer), buffer) << "beyond three bytes nothing is written";
}

TEST(TextStyleTest, PassListsAndSplit) {
  // `split` is the number of shadow passes at the head of the list; the text passes run from there
  // to `count`. Style 0x3 thus has passes 0 to 7 for the outline and pass 8 for the text itself.
  struct Case {
    uint32_t style;
    int count, split, minDx, minDy, maxDx, maxDy;
  };
  // The extents include 0 even when no pass sits at the origin: 0x2000 has a single pass at (-1,
  // -1), yet its maxDx and maxDy are 0, not -1.
  const Case cases[] = {
      {0x0, 0, 0, 0, 0, 0, 0},
      {0x1, 1, 0, 0, 0, 0, 0},    // main only: nothing in the shadow colour
      {0x401, 2, 1, 0, 0, 0, 1},  // shadow (0, 1) before the main pass
      {0x2, 8, 8, -1, -1, 1, 1},  // outline only: every pass a shadow
      {0x3, 9, 8, -1, -1, 1, 1},
      {0x5, 2, 0, 0, 0, 1, 0},  // main and bold
      {0x3FCF, 18, 16, -1, -1, 1, 1},
      {0x2000, 1, 1, -1, -1, 0, 0},
      {0x30, 0, 0, 0, 0, 0, 0},  // switch bits select no passes
  };
  // One context serves all cases, so every change of style must replace the previous list. The
  // last case would show a list left over from 0x2000 if a style without passes failed to clear
  // it.
  FontContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    SetTextStyle(ctx, c.style);
    const TextPassList& p = ctx.passes;
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.split, c.split);
    EXPECT_EQ(p.minDx, c.minDx);
    EXPECT_EQ(p.minDy, c.minDy);
    EXPECT_EQ(p.maxDx, c.maxDx);
    EXPECT_EQ(p.maxDy, c.maxDy);
  }
}

// Letters are case-sensitive: 'R' is a colour, 'r' is none. The result is a signed 64-bit value so
// that -1 stays distinct from every 32-bit colour, black (0) included.
TEST(TextStyleTest, ColourCodes) {
  const std::pair<char, int64_t> cases[] = {
      {'0', 0x000000}, {'A', 0xCCCCCC}, {'B', 0x5555FF}, {'C', 0x00FFFF}, {'G', 0x55FF55},
      {'M', 0xFF00FF}, {'R', 0xFF5555}, {'W', 0xFFFFFF}, {'X', 0x123456}, {'Y', 0xFFFF00},
      {'Z', 0xAAAAAA}, {'r', -1},       {'x', -1},       {'1', -1},
  };
  for (const auto& [code, colour] : cases) {
    EXPECT_EQ(EscapeColour(uint32_t(code), 0x123456), colour) << code;
  }
}

TEST_F(TextTest, Widths) {
  // With the main pass alone the extent is 0, so each width is a plain sum of advances: "# " gives
  // 4 + 3 = 7. The NUL case needs the explicit length 3 to carry the '#' behind the NUL, which
  // must not count.
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"#", 4},
      {"#i", 8},
      {"# ", 7},
      {"\x1bR#", 4},              // colour codes take no space
      {"\t#\n", 4},               // below the font's range: no width
      {"#\x1b", 4},               // a trailing ESC ends the text
      {"\xC3\xA9#", 4},           // U+00E9 lies past this font's last code point
      {"#\xF0\x9F\x98\x80#", 4},  // a failed decode ends the text
      {std::string("#\0#", 3), 4},
  };
  for (const auto& [text, width] : cases) {
    ExactText t(text);
    EXPECT_EQ(TextWidth(ctx_, font_, t.view(), 0x1), width) << "\"" << text << "\"";
  }
  // The outline reaches one pixel to each side, so the extent is 1 - (-1) = 2. The shadow of 0x401
  // lies straight below the text and adds nothing to the width, while the outline raises the
  // height from 5 to 5 + 2 = 7.
  EXPECT_EQ(TextWidth(ctx_, font_, "", 0x3), 2) << "empty text: maxDx - minDx of the outline";
  EXPECT_EQ(TextWidth(ctx_, font_, "#", 0x401), 4);
  EXPECT_EQ(TextHeight(ctx_, font_, 0x1), 5);
  EXPECT_EQ(TextHeight(ctx_, font_, 0x3), 7);
}

TEST_F(TextTest, Wrapping) {
  struct Line {
    int start, length;
    bool operator==(const Line&) const = default;
  };
  struct Case {
    std::string text;
    int maxWidth, maxLines;
    std::vector<Line> lines;
    int widest;
  };
  // Starts and lengths are byte offsets, not characters: the colour code in "\x1bR## #" counts as
  // two bytes of the first line although it has no width. "## ##" at 9 breaks because 8 plus the
  // space's 3 is 11; at 20 it fits with 8 + 3 + 8 = 19. A break takes just one newline, so
  // "#\n\n#" keeps an empty line, and a trailing ESC is left out of the line's length.
  const Case cases[] = {
      {"", 20, 10, {}, 0},
      {"## ##", 9, 10, {{0, 2}, {3, 2}}, 8},
      {"## ##", 9, 1, {{0, 2}}, 8},
      {"## ##", 20, 10, {{0, 5}}, 19},
      // A word wider than the line: the line ends after the character that
      // passes the width, which stays on it; the rest starts the next line.
      {"####", 9, 10, {{0, 3}, {3, 1}}, 12},
      {"#\n#", 20, 10, {{0, 1}, {2, 1}}, 4},
      {"#\n\n#", 20, 10, {{0, 1}, {2, 0}, {3, 1}}, 4},
      {"\x1bR## #", 9, 10, {{0, 4}, {5, 1}}, 8},
      {"##   \n  ##", 9, 10, {{0, 2}, {8, 2}}, 8},  // blanks at a break are skipped
      {"#\x1b", 20, 10, {{0, 1}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    ExactText t(c.text);
    // Ten entries, as many as the largest maxLines among the cases; WrapText is told only
    // maxLines, not the real size of the arrays.
    int32_t starts[10], lengths[10];
    int widest = -1, height = -1;
    int n = WrapText(ctx_, t.view(), starts, lengths, c.maxLines, c.maxWidth, font_, &widest,
                     &height, 0x1);
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i) lines.push_back({starts[i], lengths[i]});
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(widest, c.widest);
    // TextHeight is 5 in this style. The extra 1 is there even for no lines, so the empty text
    // gives 1.
    EXPECT_EQ(height, n * 5 + 1);
  }
  EXPECT_EQ(WrappedTextHeight(ctx_, font_, "## ##", 9, 0x401, 2), 2 * (6 + 2));
}

TEST_F(TextTest, WrappingWordsInPlace) {
  struct Case {
    std::string text;
    int maxWidth;
    std::vector<std::string> lines;
    int widest;
  };
  // The words are made of 'i' because '#' forces a line break here. In "iiii  i" the word is 16
  // wide and is cut to "ii" (8). The first space then ends that line and the second one opens the
  // next, giving " i" with 3 + 4 = 7, so the widest stays 8.
  const Case cases[] = {
      {"ii i#ii", 9, {"ii", "i", "ii"}, 8}, {"i i i", 20, {"i i i"}, 18},
      {"iiii  i", 9, {"ii", " i"}, 8},  // a word too wide loses its rest
      {"i\n\ni", 20, {"i", "", "i"}, 4},    {"", 20, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    std::vector<char> buffer(c.text.begin(), c.text.end());
    // WrapTextWords finds the end of the text by its NUL, which the vector does not add by itself.
    buffer.push_back(0);
    char* starts[8];
    int widest = -1, height = -1;
    int n = WrapTextWords(ctx_, font_, buffer.data(), starts, 8, c.maxWidth, &widest, &height, 0x1);
    // Each start is read as a C string, so this also checks that every line got its NUL, including
    // a word cut short in the middle.
    std::vector<std::string> lines(starts, starts + n);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(widest, c.widest);
    EXPECT_EQ(height, n * 5 + 1);
  }
}

// Random texts of words, long words, multi-byte characters, colour codes
// and line breaks, in every style: the wrap reads each character a few
// times, and its lines are those of measuring every candidate line anew.
TEST_F(TextTest, WrappingWordsMatchesMeasuringEachLineAnew) {
  // "\x1B" and "1" are separate literals because a hex escape takes in all hex digits that follow
  // it. A lone "\xC3" joins with the piece after it, since continuation bits are not checked:
  // followed by 'i' (0x69) it decodes to 0xE9.
  const char* pieces[] = {"i", "ii", "iiiiiiii", " ", "  ", "#", "\n", "\xC3\xA9", "\xE2\x82\xAC",
                          ("\x1B" "1"), "\x1B#", "\x1B ", "\xC3", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiii"};
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper bits, because the low bits of a generator modulo 2^32 repeat after short
    // periods.
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int count = static_cast<int>(next() % 30);
    for (int i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    // Gives -2 to 37, so limits that no character fits are tried as well as wide ones.
    const int maxWidth = static_cast<int>(next() % 40) - 2;
    // Each style comes up in about a third of the rounds, as the second draw happens only when the
    // first one fails.
    const uint32_t style = next() % 3 == 0 ? 0x401 : next() % 2 == 0 ? 0x1 : 0x0;
    std::vector<char> ours(text.begin(), text.end()), theirs(text.begin(), text.end());
    ours.push_back(0);
    theirs.push_back(0);
    char* ourStarts[12];
    char* theirStarts[12];
    int ourWidest = -1, ourHeight = -1, theirWidest = -1, theirHeight = -1;
    const int n = WrapTextWords(ctx_, font_, ours.data(), ourStarts, 12, maxWidth, &ourWidest,
                                &ourHeight, style);
    const int m = WrapTextWordsByRemeasuring(ctx_, font_, theirs.data(), theirStarts, 12,
                                             maxWidth, &theirWidest, &theirHeight, style);
    SCOPED_TRACE("round " + std::to_string(round) + ", width " + std::to_string(maxWidth));
    // Must stop the test on a mismatch: the loop below reads n entries of both arrays, and entries
    // past a wrap's own count were never written.
    ASSERT_EQ(n, m);
    EXPECT_EQ(ours, theirs) << "the same breaks written into the text";
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(ourStarts[i] - ours.data(), theirStarts[i] - theirs.data()) << "line " << i;
    EXPECT_EQ(ourWidest, theirWidest);
    EXPECT_EQ(ourHeight, theirHeight);
  }
}

TEST_F(TextTest, MainPass) {
  auto t = target8(10, 7);
  // The pen goes from 1 to 1 + 4 + 4 = 9. '#' fills columns 1 to 3; the cell of 'i' starts at 5
  // and its stroke is the middle column, 6.
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 1, 1, "#i", 100, 0x5555FF, 0x1), 9);
  EXPECT_EQ(picture(*t), (Rows{
                             "..........",
                             ".###..#...",
                             ".###..#...",
                             ".###..#...",
                             ".###..#...",
                             "..........",
                             "..........",
                         }));
}

TEST_F(TextTest, ShadowBelowInAutomaticColours) {
  // Text passes are drawn after the shadows and cover them where they overlap, so only the
  // shadow's lowest row, row 4, stays visible.
  auto bright = target8(10, 6);
  DrawText(ctx_, font_, bright.get(), 1, 0, "#i", 100, 0x5555FF, 0x401);
  EXPECT_EQ(picture(*bright), (Rows{
                                  ".###..#...",
                                  ".###..#...",
                                  ".###..#...",
                                  ".###..#...",
                                  ".sss..s...",
                                  "..........",
                              }))
      << "a component above 0x88 gives shadows in 0x444444";
  auto dark = target8(10, 6);
  DrawText(ctx_, font_, dark.get(), 1, 0, "i", 100, 0x000000, 0x401);
  EXPECT_EQ(picture(*dark)[4], "..c.......") << "dark text gives shadows in 0xCCCCCC";
  EXPECT_EQ(picture(*dark)[0], "..........") << "the text itself is colour 0";
}

TEST_F(TextTest, OutlineAndBold) {
  auto outline = target8(8, 7);
  // minDx and minDy are -1, so the pen starts at (1, 1) and the outline begins exactly at (0, 0).
  // The returned pen is 1 + 4 = 5.
  EXPECT_EQ(DrawText(ctx_, font_, outline.get(), 0, 0, "#", 100, 0xFF, 0x3), 5);
  EXPECT_EQ(picture(*outline), (Rows{
                                   "sssss...",
                                   "s###s...",
                                   "s###s...",
                                   "s###s...",
                                   "s###s...",
                                   "sssss...",
                                   "........",
                               }));
  // The '.' is one pixel in the middle of the glyph's bottom row. With the pen at (1, 1) it
  // belongs at (2, 4), the hole in the ring of its eight shifted copies.
  auto outlineOnly = target8(6, 6);
  DrawText(ctx_, font_, outlineOnly.get(), 0, 0, ".", 100, 0xFF, 0x2);
  EXPECT_EQ(picture(*outlineOnly), (Rows{
                                       "......",
                                       "......",
                                       "......",
                                       ".sss..",
                                       ".s.s..",
                                       ".sss..",
                                   }))
      << "only shadow passes: the glyph's own pixel stays empty";
  auto bold = target8(6, 4);
  DrawText(ctx_, font_, bold.get(), 0, 0, "i", 100, 0xFF, 0x5);
  EXPECT_EQ(picture(*bold), (Rows{".##...", ".##...", ".##...", ".##..."}));
}

TEST_F(TextTest, ShadowsCanBeSwitchedOff) {
  // The context keeps only a pointer, so the config has to live until the draw is done.
  foundation::GeneralConfig config;
  config.videoD3DFlags2 = 1;
  ctx_.config = &config;
  auto t = target8(6, 6);
  DrawText(ctx_, font_, t.get(), 0, 0, "i", 100, 0xFF, 0x401);
  EXPECT_EQ(picture(*t)[4], "......");
  EXPECT_EQ(picture(*t)[3], ".#....");
}

TEST_F(TextTest, FontShadowColourWins) {
  // White text would get an automatic shadow of 0x444444, shown as 's'; a 'c' in the picture
  // proves that the font's own colour was taken.
  font_->shadowColour = 0xCCCCCC;
  auto t = target8(6, 6);
  DrawText(ctx_, font_, t.get(), 0, 0, "i", 100, 0xFFFFFF, 0x401);
  EXPECT_EQ(picture(*t)[4], ".c....");
}

// Glyphs are cut at every edge, including the padding of a row: an 8-bit
// target 6 wide has rows of 16 bytes, which must stay untouched. Shadows up
// left and down right put the main pass one pixel right of and below x, y.
TEST_F(TextTest, ClippedOnEveryEdge) {
  struct Case {
    int x, y;
    Rows picture;
  };
  // For (-2, -2) the pen is at (-1, -1): the glyph covers columns -1 to 1 and rows -1 to 2, and
  // the shadow down right adds column 2 and row 3. For (0, -5) the glyph ends at row -1, and that
  // shadow, one row lower, still reaches row 0.
  const Case cases[] = {
      {-2, -2, {"##s...", "##s...", "##s...", "sss..."}},
      {4, 2, {"......", "......", "....ss", "....s#"}},
      {-10, 0, {"......", "......", "......", "......"}},
      {0, 4, {"......", "......", "......", "......"}},
      {0, -5, {"..sss.", "......", "......", "......"}},  // only the shadow reaches row 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    auto t = target8(6, 4);
    DrawText(ctx_, font_, t.get(), c.x, c.y, "#", 1000, 0xFF, 0x2201);
    EXPECT_EQ(picture(*t), c.picture);
    // The picture shows only the visible width, so a write past the right edge would go unnoticed
    // without this look at the rest of each row.
    for (int y = 0; y < t->height; ++y) {
      for (int x = t->width; x < t->pitch; ++x) {
        EXPECT_EQ(t->pixels[y * t->pitch + x], 0) << "padding at " << x << "," << y;
      }
    }
  }
}

TEST_F(TextTest, RightLimitEndsTheString) {
  auto t = target8(16, 4);
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 0, 0, "###", 10, 0xFF, 0x1), 8)
      << "the third glyph (8..11) passes 10";
  EXPECT_EQ(picture(*t)[0], "###.###.........");
  // A glyph whose right edge just equals the limit is still drawn: the third one ends at 11, so a
  // limit of 11 lets it through and the pen moves on to 12.
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 0, 0, "###", 11, 0xFF, 0x1), 12);
}

TEST_F(TextTest, ColourCodesAndUnsafeCharacters) {
  auto t = make(kEbmChunky | kEbm32Bit, 16, 4, 32);
  // The order matters: 'r' follows 'X', so the third glyph shows that an unknown letter keeps the
  // current colour. Four glyphs of advance 4 give the returned 16; the tab, the newline and the
  // ESC codes add nothing.
  ExactText text("\x1bR#\x1bX#\x1br#\t\n#\x1b");
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 0, 0, text.view(), 100, 0x123456, 0x1), 16);
  // Puts the colour together from memory order, blue first, and leaves out the fourth byte. '#'
  // fills its first column, so the pen position of each glyph is a pixel of that glyph.
  auto pixel = [&](int x) {
    const uint8_t* p = t->pixels + ptrdiff_t{4} * x;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  };
  EXPECT_EQ(pixel(0), 0xFF5555u) << "ESC R";
  EXPECT_EQ(pixel(4), 0x123456u) << "ESC X: the call's colour again";
  EXPECT_EQ(pixel(8), 0x123456u) << "ESC r changes nothing";
  EXPECT_EQ(pixel(12), 0x123456u) << "tab and newline are skipped";
}

TEST_F(TextTest, PlanarTarget) {
  auto t = make(kEbmNoMask, 16, 4, 2);
  ASSERT_NE(t, nullptr);
  // The colour is a palette index here: 2 has only bit 1 set, so only plane 1 gets pixels. The
  // stroke falls in column 1 + 1 = 2, which is bit 0x80 >> 2 = 0x20 of the first byte.
  DrawText(ctx_, font_, t.get(), 1, 0, "i", 100, 2, 0x1);
  const uint8_t* plane0 = t->pixels;
  const uint8_t* plane1 = t->pixels + t->planeStep;
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(plane0[ptrdiff_t{y} * t->pitch], 0) << "index 2 has bit 0 clear";
    EXPECT_EQ(plane1[ptrdiff_t{y} * t->pitch], 0x20) << "column 2 in plane 1";
  }
  // Planar targets are clipped like chunky ones.
  auto small = make(kEbmNoMask, 16, 2, 1);
  // Only the glyph's last column is left, at column 0, and its last two rows fill both rows. The
  // second glyph keeps just its top left pixel at (15, 1), the lowest bit of the second byte.
  DrawText(ctx_, font_, small.get(), -2, -2, "#", 100, 1, 0x1);
  DrawText(ctx_, font_, small.get(), 15, 1, "#", 100, 1, 0x1);
  EXPECT_EQ(small->pixels[0], 0x80);
  EXPECT_EQ(small->pixels[small->pitch], 0x80);
  EXPECT_EQ(small->pixels[1], 0x00);
  EXPECT_EQ(small->pixels[small->pitch + 1], 0x01);
}

// The Tiny sheet has 96 cells, but its range runs to 128: the last code
// point's cell lies below the sheet and must be cut away, not read.
TEST_F(TextTest, CodePointPastTheSheetDrawsNothing) {
  // If the font's range ended earlier, the character would merely be skipped and the test would
  // prove nothing about the sheet's edge. C2 80 decodes to (2 << 6) | 0 = 128.
  ASSERT_EQ(font_->last, 128u);
  auto t = target8(8, 4);
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 0, 0, "\xC2\x80", 100, 0xFF, 0x1), 5)
      << "no .siz entry: a cell width and the spacing";
  EXPECT_EQ(picture(*t), (Rows{"........", "........", "........", "........"}));
}

TEST_F(TextTest, ChunkyTargetsOfEveryDepth) {
  for (int depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    uint32_t flags = kEbmChunky | (depth == 16   ? kEbm16Bit
                                   : depth == 24 ? kEbm24Bit
                                   : depth == 32 ? kEbm32Bit
                                                 : 0);
    auto t = make(flags, 4, 4, depth);
    ASSERT_NE(t, nullptr);
    DrawText(ctx_, font_, t.get(), 0, 0, "i", 100, 0x5555FF, 0x1);
    const int bpp = depth / 8;
    for (int y = 0; y < 4; ++y) {
      const uint8_t* p = t->pixels + ptrdiff_t{y} * t->pitch;
      EXPECT_EQ(p[0], 0) << "column 0 stays empty";
      uint32_t value = 0;
      for (int k = 0; k < std::min(bpp, 3); ++k) value |= uint32_t(p[bpp + k]) << (8 * k);
      // Colours are cut to the pixel size, not converted: a 16-bit target holds 0x55FF, the low
      // two bytes, and an 8-bit one holds 0xFF.
      EXPECT_EQ(value, 0x5555FFu & (depth == 8 ? 0xFFu : depth == 16 ? 0xFFFFu : 0xFFFFFFu));
      EXPECT_EQ(p[ptrdiff_t{2} * bpp], 0) << "column 2 stays empty";
    }
  }
}

// Colour glyphs are copied from a chunky sheet with key 0, and clipped like
// any other glyph.
TEST_F(TextTest, ColourGlyphsAreKeyedAndClipped) {
  auto sheet = make(kEbmChunky, 8, 5, 8);
  ASSERT_NE(sheet, nullptr);
  // One 4 x 5 cell for code point 32 with its border row and column empty:
  // the glyph is 3 x 4 of values 1..12, with a hole (0) in the middle.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x)
      sheet->pixels[(y + 1) * sheet->pitch + x + 1] = uint8_t(1 + y * 3 + x);
  }
  // This is glyph pixel (1, 1), which held 5. With key 0 only greater values are copied, so it
  // becomes the hole.
  sheet->pixels[2 * sheet->pitch + 2] = 0;
  Font font{};
  font.sheet = sheet.get();
  font.cellWidth = 4;
  font.cellHeight = 5;
  font.columns = 2;
  font.spacing = 1;
  font.first = 32;
  font.last = 32;
  font.flags = kStyleColourGlyphs;
  auto t = target8(4, 3);
  // Fills whole rows including their padding with a value that the glyph does not contain, so that
  // both the hole and any stray write can be told apart.
  std::fill(t->pixels, t->pixels + ptrdiff_t{t->pitch} * t->height, uint8_t(0x77));
  // At y = -1 the glyph's top row is cut off, so target row 0 shows its second row: 4, the hole,
  // and 6, which falls past the right edge. The call's colour 0xFF appears nowhere, as the values
  // come from the sheet.
  DrawText(ctx_, &font, t.get(), 2, -1, " ", 100, 0xFF, 0x1);
  const uint8_t* p = t->pixels;
  EXPECT_EQ(p[2], 4);
  EXPECT_EQ(p[3], 0x77) << "the hole keeps what was there";
  EXPECT_EQ(p[t->pitch + 2], 7);
  EXPECT_EQ(p[t->pitch + 3], 8);
  EXPECT_EQ(p[2 * t->pitch + 3], 11);
  EXPECT_EQ(p[4], 0x77) << "the column past the right edge stays in the padding untouched";
  EXPECT_EQ(p[1], 0x77);
}

TEST_F(TextTest, WrappedAndCentredDrawing) {
  auto t = target8(12, 10);
  // "## i" would be 15 wide and "i #" 11, both above 9, which makes three lines, 5 rows apart. The
  // third would start at row 10 of a target 10 high and is not drawn, but the result still counts
  // it.
  EXPECT_EQ(DrawTextWrapped(ctx_, font_, t.get(), "## i #", 0, 0, 9, 0xFF, 0x1), 3);
  EXPECT_EQ(picture(*t), (Rows{
                             "###.###.....",
                             "###.###.....",
                             "###.###.....",
                             "###.###.....",
                             "............",
                             ".#..........",
                             ".#..........",
                             ".#..........",
                             ".#..........",
                             "............",
                         }))
      << "the third line would pass the bottom";
  auto c = target8(12, 5);
  DrawTextCentred(ctx_, font_, c.get(), "i", 6, 0, 12, 0xFF, 0x1);
  EXPECT_EQ(picture(*c)[0], ".....#......") << "x = 6 - width 4 / 2, the stroke one further";
}

TEST_F(TextTest, NothingWithoutFontOrBlitter) {
  auto t = target8(6, 4);
  // Without a font nothing is measured either, so x comes back unchanged; without a blitter the
  // pen still advances by the glyph's 4.
  EXPECT_EQ(DrawText(ctx_, nullptr, t.get(), 3, 0, "#", 100, 0xFF, 0x1), 3);
  ctx_.blitter = nullptr;
  EXPECT_EQ(DrawText(ctx_, font_, t.get(), 0, 0, "#", 100, 0xFF, 0x1), 4)
      << "positions advance even when nothing can draw";
  EXPECT_EQ(picture(*t)[0], "......");
}

}  // namespace
}  // namespace gfx2d
