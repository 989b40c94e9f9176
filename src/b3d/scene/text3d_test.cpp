/*
 * Checks glyph placement, text decoding, line breaking and rebuilding against a small table whose
 * widths are easy to add up by hand. The fixture loads a body for each of the table's entries, the
 * tests build an anchor, and GlyphsOf reads its children back as body and position to compare with
 * values written through G. Other tests use the engine's built-in table, the world transform, a
 * scene's counters and a memory limit. Comparisons rely on children being listed in text order.
 * Anchors that are not in a scene are freed by the test that made them.
 */
#include "b3d/scene/text3d.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/scene/transform.h"
#include "q7body.h"

namespace b3d {
namespace {

constexpr int32_t kOne = 0x10000;
// Ids 1000 to 1255 stay clear of the built-in table's bodies, which start at 10032, so both sets
// can be loaded in one engine.
constexpr int32_t kBodyBase = 1000;

// Bodies 1000 + code; every half-width 1.0, the blank's 0.5.
std::array<int32_t, kGlyphTableSize> MakeTable() {
  std::array<int32_t, kGlyphTableSize> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = kBodyBase + c;
    // The narrower blank makes a mix-up of half-widths show: a line with a blank no longer
    // measures a whole multiple of 2.0.
    t[256 + c] = c == ' ' ? kOne / 2 : kOne;
  }
  return t;
}

// What the tests compare of a glyph instance: its body id and its 16.16 position relative to the
// anchor.
struct Glyph {
  int32_t body;
  int32_t x, y;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

// Prints the character code and positions in units of 1.0, so a failed comparison can be read
// without converting from 16.16.
std::ostream& operator<<(std::ostream& os, const Glyph& g) {
  return os << "{" << g.body - kBodyBase << ", " << g.x / double(kOne) << ", "
            << g.y / double(kOne) << "}";
}

// Reads the glyphs back in list order and checks on the way that each follows the anchor's size
// and is visible. These checks do not stop the walk, so the caller still gets the full list.
std::vector<Glyph> GlyphsOf(const B3DInst* anchor) {
  std::vector<Glyph> glyphs;
  for (foundation::ListNode* n = anchor->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const auto* g = reinterpret_cast<const B3DInst*>(n);
    EXPECT_NE(g->flags & kInstFollowParentSize, 0u) << "glyphs follow the anchor's size";
    EXPECT_EQ(g->flags & kInstInvisible, 0u) << "only the anchor is hidden";
    glyphs.push_back({g->bodyId, g->position.x, g->position.y});
  }
  return glyphs;
}

Glyph G(char c, double x, double y) {
  // The unsigned cast keeps a character above 0x7F from giving an id below the base. Halves such
  // as -3.5 are exact in 16.16, so truncation loses nothing.
  return {kBodyBase + static_cast<unsigned char>(c), static_cast<int32_t>(x * kOne),
          static_cast<int32_t>(y * kOne)};
}

class Text3DTest : public B3DFixture {
 protected:
  // Every glyph and the anchor have a body to take, as a font's bodies do.
  void SetUp() override {
    B3DFixture::SetUp();
    q7body::Body nameless = q7body::Tetrahedron();
    nameless.name.clear();
    const std::vector<uint8_t> glyph = q7body::WriteBob(nameless);
    // ASSERT ends SetUp at the first body that fails to load, before a test could report
    // misleading glyph ids.
    for (int c = 0; c < 256; ++c) {
      ASSERT_NE(B3D_LoadBodyBinary(*engine_, kBodyBase + c, glyph.data(),
                                   glyph.data() + glyph.size()),
                nullptr);
    }
  }
  std::array<int32_t, kGlyphTableSize> table_ = MakeTable();
};

// Two glyphs of half-width 1.0 start at 0 and 2.0, so their middles are 1.0 and 3.0. Taking off
// the line width of 4.0 gives -3.0 and -1.0. The last case sets both vertical flags and shows that
// kTextAbove wins.
TEST_F(Text3DTest, GlyphsOfOneLineForEachAlignment) {
  struct Case {
    uint32_t flags;
    std::vector<Glyph> glyphs;
  };
  const Case cases[] = {
      {0, {G('a', 1, -1), G('b', 3, -1)}},
      {kTextRight, {G('a', -3, -1), G('b', -1, -1)}},
      {kTextCentred, {G('a', -3, -1), G('b', -1, -1)}},
      {kTextMiddle, {G('a', 1, 0), G('b', 3, 0)}},
      {kTextAbove, {G('a', 1, 1), G('b', 3, 1)}},
      {kTextAbove | kTextMiddle | kTextRight, {G('a', -3, 1), G('b', -1, 1)}},
  };
  for (const Case& c : cases) {
    B3DInst* anchor = B3D_CreateTextInst(*engine_, "ab", table_, c.flags);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(GlyphsOf(anchor), c.glyphs) << "flags " << c.flags;
    // Entry 33 of the table, which also belongs to '!', supplies the anchor's body.
    EXPECT_EQ(anchor->bodyId, kBodyBase + 33);
    EXPECT_NE(anchor->flags & kInstInvisible, 0u);
    EXPECT_EQ(anchor->name, nullptr);
    B3D_InstFree(*engine_, anchor);
  }
}

TEST_F(Text3DTest, NullTextEuroAndFourByteCharacters) {
  B3DInst* anchor = B3D_CreateTextInst(*engine_, nullptr, table_, 0);
  std::string shown;
  // Body ids are the base plus the code, so subtracting the base spells the text again.
  for (const Glyph& g : GlyphsOf(anchor)) shown += static_cast<char>(g.body - kBodyBase);
  EXPECT_EQ(shown, "B3DTextNullPtr");

  struct Case {
    const char* text;
    std::vector<uint32_t> codes;
  };
  // The literal is split before "b" because a hex escape takes every hex digit that follows, and
  // "\xACb" would be read as one escape.
  const Case cases[] = {
      {"a\xE2\x82\xAC" "b", {'a', 0x20AC, 'b'}},          // the euro sign
      {"\xC3\xA9", {0xE9}},                                // two bytes
      {"ab\xF0\x9F\x98\x80", {'a', 'b'}},                  // four bytes end the text
      {"a\xF0\x9F\x98\x80z", {'a'}},
      {"a\x80z", {'a', '?', 'z'}},                         // stray continuation byte
      {"a\xE2\x82", {'a'}},                                // cut inside a character
      {"a\xE2", {'a'}},
      {"a\xC3", {'a'}},
      {"a\xC0\x80z", {'a'}},                               // code 0 ends the text
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeText(c.text), c.codes) << c.text;

  // Reuses the anchor that held the 14 glyphs of the null text; two remain after the rebuild.
  B3D_RebuildTextInst(*engine_, anchor, "a\xE2\x82\xAC", table_, 0);
  EXPECT_EQ(GlyphsOf(anchor), (std::vector<Glyph>{G('a', 1, -1), G('?', 3, -1)}))
      << "codes above 255 take the glyph and width of '?'";
  EXPECT_EQ(B3D_RebuildTextInst(*engine_, nullptr, "x", table_, 0), nullptr);
  B3D_InstFree(*engine_, anchor);
}

// The engine's own table: printable ASCII has a body each, everything else
// (and the euro sign) the body of '?', every glyph one unit wide.
TEST(BuiltinGlyphTable, PrintableAsciiHasItsOwnBodies) {
  const GlyphTable t = BuiltinGlyphTable();
  struct Case {
    uint32_t code;
    int32_t body;
  };
  // 0x1F and 0x7F lie just outside the printable range on either side, while ' ' and '~' are its
  // first and last codes.
  for (const Case c : {Case{' ', 10032}, Case{'Q', 10081}, Case{'7', 10055}, Case{'~', 10126},
                       Case{'?', 10063}, Case{0x1F, 10063}, Case{0x7F, 10063}, Case{0xE9, 10063}}) {
    EXPECT_EQ(t[c.code], c.body) << c.code;
    EXPECT_EQ(t[256 + c.code], kOne / 2) << c.code;
  }
}

TEST_F(Text3DTest, TheBuiltinTableSpacesGlyphsOneUnitApart) {
  const std::vector<uint8_t> glyph = q7body::WriteBob(q7body::Tetrahedron());
  // The anchor's body, then those of '7', '?' and 'Q'; the euro sign needs none of its own as it
  // takes that of '?'.
  for (int32_t body : {10033, 10055, 10063, 10081}) {
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, body, glyph.data(), glyph.data() + glyph.size()),
              nullptr);
  }
  B3DInst* anchor = B3D_CreateTextInst(*engine_, "Q7\xE2\x82\xAC", BuiltinGlyphTable(), kTextCentred);
  ASSERT_NE(anchor, nullptr);
  std::vector<Glyph> glyphs;
  for (foundation::ListNode* n = anchor->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const auto* g = reinterpret_cast<const B3DInst*>(n);
    glyphs.push_back({g->bodyId, g->position.x, g->position.y});
  }
  // Three glyphs 1.0 wide have middles at 0.5, 1.5 and 2.5; less the line width of 3.0 they stand
  // at -2.5, -1.5 and -0.5.
  const std::vector<Glyph> expected{{10081, -5 * kOne / 2, -kOne},
                                    {10055, -3 * kOne / 2, -kOne},
                                    {10063, -kOne / 2, -kOne}};
  EXPECT_EQ(glyphs, expected);
  B3D_InstFree(*engine_, anchor);
}

// Glyph places are parts of the anchor's size: with the anchor sized 90
// world units, "ab" (half-widths 1.0) stands 90 and 270 units along x and
// 90 below, wherever the anchor is, within the anchor's total size.
TEST_F(Text3DTest, GlyphsStandInPartsOfTheAnchorsSize) {
  B3DInst* anchor = B3D_CreateTextInst(*engine_, "ab", table_, 0);
  ASSERT_NE(anchor, nullptr);
  ASSERT_EQ(B3D_InstSetSize(anchor, foundation::Units(90)), 1);
  anchor->position = {1'000'000, -5'000, 20'000};
  // World positions are worked out from size and position by this call, so it has to follow both
  // changes above.
  B3D_UpdateInstTreeWorld(anchor);
  std::vector<foundation::Vector3> at;
  for (foundation::ListNode* n = anchor->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const auto* g = reinterpret_cast<const B3DInst*>(n);
    at.push_back(g->worldPosition);
    EXPECT_EQ(g->size, foundation::Units(90)) << "the glyph bodies' 100 scaled as the anchor's";
    EXPECT_LE(foundation::ChebyshevDistance(g->worldPosition, anchor->worldPosition),
              B3D_InstGetTotalSize(anchor).value());
  }
  const std::vector<foundation::Vector3> expected{{1'000'090, -5'090, 20'000},
                                                  {1'000'270, -5'090, 20'000}};
  EXPECT_EQ(at, expected);
  // The far glyph is 270 units away along x, its largest offset, and 90 in size: 270 + 90 = 360.
  EXPECT_EQ(B3D_InstGetTotalSize(anchor), foundation::Units(360)) << "the far glyph and its size";
  B3D_InstFree(*engine_, anchor);
}

TEST_F(Text3DTest, RebuildReplacesTheGlyphs) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3D_SceneEnable(*engine_, scene);
  B3DInst* anchor = B3D_CreateTextInst(*engine_, "abc", table_, 0);
  B3D_InstAddToScene(*engine_, anchor, scene);
  EXPECT_EQ(Counts().instBuffers, 4) << "anchor and three glyphs drawn";
  // Taken while the anchor has three glyphs, as the base for the difference checked after the
  // rebuild.
  const int32_t memory = engine_->objectMemory.now;
  EXPECT_EQ(B3D_RebuildTextInst(*engine_, anchor, "z", table_, kTextRight), anchor);
  EXPECT_EQ(GlyphsOf(anchor), (std::vector<Glyph>{G('z', -1, -1)}));
  EXPECT_EQ(Counts().instBuffers, 2);
  // Three glyphs go and one comes, so exactly two instances' worth of memory is given back; a
  // leaked child would show here.
  EXPECT_EQ(engine_->objectMemory.now, memory - 2 * static_cast<int32_t>(sizeof(B3DInst)));
  B3D_SceneFree(*engine_, scene);
}

// "ab#cd ef#g": three lines, H = 6.0; line widths 4, 9 and 2.
TEST_F(Text3DTest, BlockOfThreeLinesForEachAlignment) {
  struct Case {
    uint32_t flags;
    double x0[3];  // first glyph of each line
    double y[3];
  };
  // Right alignment takes the whole width from the first middle at 1.0, giving -3, -8 and -1;
  // centring takes half of it, giving -1, -3.5 and 0.
  const Case cases[] = {
      {0, {1, 1, 1}, {-1, -3, -5}},
      {kTextRight, {-3, -8, -1}, {-1, -3, -5}},
      {kTextCentred, {-1, -3.5, 0}, {-1, -3, -5}},
      {kTextMiddle, {1, 1, 1}, {2, 0, -2}},
      {kTextAbove, {1, 1, 1}, {5, 3, 1}},
  };
  for (const Case& c : cases) {
    // A width of 100.0 is far beyond the longest line, so only '#' breaks the text.
    B3DInst* anchor = B3D_CreateTextBlock(*engine_, "ab#cd ef#g", table_, c.flags, 100 * kOne);
    const std::vector<Glyph> glyphs = GlyphsOf(anchor);
    ASSERT_EQ(glyphs.size(), 8u);
    // The lines hold 2, 5 and 1 glyphs, the blank counted, so they begin at 0, 2 and 7.
    const size_t firsts[3] = {0, 2, 7};
    for (int line = 0; line < 3; ++line) {
      EXPECT_EQ(glyphs[firsts[line]].x, static_cast<int32_t>(c.x0[line] * kOne))
          << "flags " << c.flags << " line " << line;
      EXPECT_EQ(glyphs[firsts[line]].y, static_cast<int32_t>(c.y[line] * kOne))
          << "flags " << c.flags << " line " << line;
    }
    EXPECT_EQ(glyphs[4].body, kBodyBase + ' ') << "the blank inside a line is kept";
    // Half of 'd' plus half of the blank: 1.0 + 0.5 = 1.5.
    EXPECT_EQ(glyphs[4].x - glyphs[3].x, 3 * kOne / 2);
    B3D_InstFree(*engine_, anchor);
  }
}

TEST_F(Text3DTest, BlocksBreakBeforeTheWordThatReachesTheWidth) {
  // Turns each line back into a string; the narrowing to char is harmless because the texts used
  // here are plain ASCII.
  auto lines = [&](const char* text, int32_t width) {
    std::vector<std::string> out;
    for (const auto& line : BreakTextBlock(text, table_, width)) {
      std::string s;
      for (uint32_t c : line) s += static_cast<char>(c);
      out.push_back(s);
    }
    return out;
  };
  using L = std::vector<std::string>;
  // Each word measures 4.0 and the blank 1.0, so joining two gives 4 + 1 + 4 = 9.0. One step of
  // 16.16 more in the next case lets the first pair fit.
  EXPECT_EQ(lines("ab cd ef", 9 * kOne), (L{"ab", "cd", "ef"})) << "9.0 reaches 9.0";
  EXPECT_EQ(lines("ab cd ef", 9 * kOne + 1), (L{"ab cd", "ef"}));
  EXPECT_EQ(lines("abcdefgh", kOne), (L{"abcdefgh"})) << "a long word alone stays whole";
  // The second '#' closes a line that was never started, which is how an empty line arises.
  EXPECT_EQ(lines("a\nb##c", 100 * kOne), (L{"a", "b", "", "c"}));
  EXPECT_EQ(lines("a#", 100 * kOne), (L{"a"}));
  EXPECT_EQ(lines("", 100 * kOne), (L{}));
  EXPECT_EQ(lines(nullptr, 100 * kOne), (L{"B3DTextNullPtr"}));
  EXPECT_EQ(lines("ab  cd", 6 * kOne), (L{"ab", "cd"})) << "the blanks at a break are dropped";

  // Every '#' closes an empty line until the cap of 100 stops the loop, leaving 900 unread.
  const std::string hashes(1000, '#');
  EXPECT_EQ(BreakTextBlock(hashes.c_str(), table_, kOne).size(), 100u);
  B3DInst* anchor = B3D_CreateTextBlock(*engine_, (hashes + "x").c_str(), table_, 0, kOne);
  EXPECT_TRUE(anchor->children.empty()) << "only the first 100 (empty) lines are made";
  B3D_InstFree(*engine_, anchor);
  std::string many;
  // Each "w" is 2.0 wide against a width of 1.0, so no two share a line and 150 words would need
  // 150 lines.
  for (int i = 0; i < 150; ++i) many += "w ";
  anchor = B3D_CreateTextBlock(*engine_, many.c_str(), table_, kTextAbove, kOne);
  // One glyph for each of the 100 lines; the word still waiting when the cap is reached is
  // dropped.
  EXPECT_EQ(GlyphsOf(anchor).size(), 100u);
  B3D_InstFree(*engine_, anchor);
}

TEST_F(Text3DTest, FailedGlyphAllocationsLeaveCharactersOut) {
  // Allocated before the limit is set, so the rebuild has an anchor and only its glyphs fail.
  B3DInst* anchor = B3D_InstAlloc(*engine_);
  foundation::SetMemAllocLimit(0);
  B3D_RebuildTextInst(*engine_, anchor, "abc", table_, 0);
  // Lifted before the checks, since the limit would otherwise go on affecting later allocations.
  foundation::SetMemAllocLimit(SIZE_MAX);
  EXPECT_TRUE(anchor->children.empty());
  foundation::SetMemAllocLimit(0);
  // Here the anchor itself cannot be made, so the result is null and not an anchor without glyphs.
  EXPECT_EQ(B3D_CreateTextInst(*engine_, "abc", table_, 0), nullptr);
  foundation::SetMemAllocLimit(SIZE_MAX);
  B3D_InstFree(*engine_, anchor);
}

TEST_F(Text3DTest, OpenFontWithoutFontsFails) {
  // A name is given, so the -1 does not come from the null name check.
  EXPECT_EQ(B3D_OpenFont(*engine_, "small", 8, 10, 0), -1);
}

}  // namespace
}  // namespace b3d
