/*
 * Tests the symbol and arrow drawing by reading back the pixels of a small page. Symbol cases go
 * through the fixture's Draw, which starts from a new page each time, and compare the block that
 * landed, or single pixels for stalks and box markers. A pixel copied from the symbol sheet or the
 * icon page holds a tag and its own source row and column, so one comparison checks both where it
 * landed and where it was cut. Arrow cases rewrite one ship's rotation before each draw and look
 * for lit and dark pixels. The script natives are reached by number through Call and judged by the
 * same pixels.
 */
#include "cockpit/cockpit_symbols.h"

#include <gtest/gtest.h>

#include <vector>

#include "cockpit/instrument_test_world.h"

namespace cockpit {
namespace {

constexpr int32_t kPage = 300;
// Indexes of the two natives in the manager's dispatch, as Call hands them to INS_Dispatch; they
// must follow the native table's numbering.
constexpr int kDrawObjectSymbol = 62, kDrawObjectSymbol3D = 63;

class SymbolTest : public InstrumentTest {
 protected:
  void SetUp() override {
    InstrumentTest::SetUp();
    // Ship subtypes 5 (class 3) and 112 (class 2, a single type with its
    // own column) beside the world's ships.
    auto& ships = tables_.records[space::kMainShip];
    // Valid ship subtypes now end at 112, so the cases with subtype 9999 and -1 lie outside the
    // table and exercise the fallback to the class-1 row.
    ships.resize(113);
    ships[5].gSubType = 3;
    // This loop also gives subtype 112 the class 9, so the line that sets 112 to class 2 has to
    // come after it.
    for (size_t s = 6; s < ships.size(); ++s) ships[s].gSubType = 9;
    ships[112].gSubType = 2;
    page_ = Page(kPage, 64, 32);
  }
  // The base line comes last with a default, because it matters only to cases with the stalk flag.
  Landed Draw(int32_t main, int32_t sub, int32_t x, int32_t y, uint32_t flags, int32_t base = 0) {
    Page(kPage, 64, 32);
    // The page has just been made again under the same number, so the pointer is read anew from
    // the map; the old one must not be used for the checks that follow.
    page_ = pages_[kPage];
    // DrawSymbolAt takes the base line before y, unlike Draw. Both are plain int32_t, so a swap
    // would compile and merely move the symbol.
    DrawSymbolAt(manager_, kPage, main, sub, x, base, y, flags);
    return LandedBlock(page_);
  }
  gfx2d::Ebm* page_ = nullptr;
};

// One row of the cell table. The expected block {1, 16, 6, 173, 0, 9, 10} reads: tag 1, landed at
// (16, 6), cut from sheet (173, 0), 9 wide and 10 high; for the point (20, 10) that means offsets
// of 4 and 4. An empty block means that nothing was drawn.
struct SymbolCase {
  const char* what;
  int32_t main, sub, x, y;
  uint32_t flags;
  InstrumentTest::Landed landed;  // tag, at x, y, sheet x, y, w, h
};

TEST_F(SymbolTest, EachSymbolTakesItsCellFromTheSheet) {
  // The numbered cells lie 13 to a row, each 9 by 10: cell 61 is 4 * 13 + 9, so column 9 of row 4,
  // at sheet (81, 40). Clipping moves the sheet origin along with the edge: at x = -3 the cell
  // would start at -7, so 7 columns are cut and the 2 left come from sheet x 7. At (62, 30) it
  // starts at (58, 26), and 6 by 6 pixels fit on the 64 by 32 page.
  const SymbolCase cases[] = {
      {"factory 215 normal", 6, 215, 20, 10, 0, {1, 16, 6, 173, 0, 9, 10}},
      {"factory 215 highlighted", 6, 215, 20, 10, 1, {1, 16, 6, 173, 10, 9, 10}},
      {"factory 215 enemy", 6, 215, 20, 10, 2, {1, 16, 6, 173, 30, 9, 10}},
      {"factory 215 enemy highlighted", 6, 215, 20, 10, 3, {1, 16, 6, 173, 30, 9, 10}},
      {"factory 185 enemy", 6, 185, 20, 10, 2, {1, 16, 6, 227, 20, 9, 10}},
      {"factory 0: cell 26", 6, 0, 20, 10, 0, {1, 16, 6, 0, 20, 9, 10}},
      {"factory 0 highlighted: cell 61", 6, 0, 20, 10, 1, {1, 16, 6, 81, 40, 9, 10}},
      {"factory 0 enemy: cell 96", 6, 0, 20, 10, 2, {1, 16, 6, 45, 70, 9, 10}},
      {"factory 0 enemy highlighted: cell 130", 6, 0, 20, 10, 3, {1, 16, 6, 0, 100, 9, 10}},
      {"factory 81: cell 9", 6, 81, 20, 10, 0, {1, 16, 6, 81, 0, 9, 10}},
      {"factory 147: cell 5", 6, 147, 20, 10, 0, {1, 16, 6, 45, 0, 9, 10}},
      {"factory 242: question mark", 6, 242, 20, 10, 0, {1, 16, 6, 27, 20, 9, 10}},
      {"unknown factory: question mark", 6, 40, 20, 10, 4, {1, 16, 6, 27, 20, 9, 10}},
      {"unknown factory enemy", 6, 40, 20, 10, 6, {1, 16, 6, 72, 70, 9, 10}},
      {"negative factory: default", 6, -5, 20, 10, 0, {1, 18, 8, 46, 110, 5, 5}},
      {"dock 7: cell 28", 5, 7, 20, 10, 0, {1, 16, 6, 18, 20, 9, 10}},
      {"dock 13", 5, 13, 20, 10, 0, {1, 16, 6, 98, 118, 9, 10}},
      {"dock 0: cell 27", 5, 0, 20, 10, 0, {1, 16, 6, 9, 20, 9, 10}},
      {"ship class 1", 7, 0, 20, 10, 0, {1, 18, 9, 70, 26, 5, 3}},
      {"ship class 1 enemy", 7, 0, 20, 10, 2, {1, 18, 9, 76, 106, 5, 3}},
      {"ship class 0 enemy", 7, 1, 20, 10, 2, {1, 18, 9, 40, 56, 5, 3}},
      {"ship class 5 highlighted", 7, 3, 20, 10, 1, {1, 18, 8, 34, 50, 5, 5}},
      {"ship class 3: cell 31", 7, 5, 20, 10, 0, {1, 16, 6, 45, 20, 9, 10}},
      {"ship class 2 subtype 112: own column", 7, 112, 20, 10, 2, {1, 18, 8, 138, 50, 5, 5}},
      {"unknown ship keeps its cell", 7, 0, 20, 10, 4, {1, 18, 9, 70, 26, 5, 3}},
      {"ship subtype 9999: class-1 row", 7, 9999, 20, 10, 0, {1, 18, 9, 70, 26, 5, 3}},
      {"ship subtype -1: class-1 row", 7, -1, 20, 10, 0, {1, 18, 9, 70, 26, 5, 3}},
      {"small missile highlighted", 10, 0, 20, 10, 0x81, {1, 19, 9, 56, 115, 3, 3}},
      {"missile: default", 10, 0, 20, 10, 2, {1, 18, 8, 46, 110, 5, 5}},
      {"asteroid highlighted", 17, 0, 20, 10, 3, {1, 18, 8, 51, 115, 5, 5}},
      {"gate 2", 18, 2, 20, 10, 2, {1, 16, 6, 99, 100, 9, 9}},
      {"gate 2 highlighted", 18, 2, 20, 10, 1, {1, 16, 6, 18, 110, 9, 9}},
      {"gate 7: question mark", 18, 7, 20, 10, 0, {1, 16, 6, 27, 20, 9, 10}},
      {"special 0 kind 0x20", 20, 0, 20, 10, 0x20, {1, 18, 8, 41, 110, 5, 5}},
      {"special 1 kinds 0x10 and 0x20", 20, 1, 20, 10, 0x30, {1, 18, 8, 36, 110, 5, 5}},
      {"special 1 kind 0x40 highlighted", 20, 1, 20, 10, 0x41, {1, 18, 8, 36, 115, 5, 5}},
      {"special 0 without kind bits", 20, 0, 20, 10, 0, {}},
      {"special 28: asteroid", 20, 28, 20, 10, 0, {1, 18, 8, 51, 110, 5, 5}},
      {"special 40: question mark", 20, 40, 20, 10, 3, {1, 16, 6, 108, 40, 9, 10}},
      {"special 37: default", 20, 37, 20, 10, 0, {1, 18, 8, 46, 110, 5, 5}},
      {"special 12", 20, 12, 20, 10, 1, {1, 18, 8, 76, 25, 5, 5}},
      {"main type 99: default", 99, 0, 20, 10, 3, {1, 18, 8, 46, 115, 5, 5}},
      {"clipped at x = -3", 6, 0, -3, 10, 0, {1, 0, 6, 7, 20, 2, 10}},
      {"clipped at the top", 6, 0, 20, 1, 0, {1, 16, 0, 0, 23, 9, 7}},
      {"clipped right and below", 6, 0, 62, 30, 0, {1, 58, 26, 0, 20, 6, 6}},
      {"wholly left of the page", 17, 0, -3, 10, 0, {}},
  };
  for (const SymbolCase& c : cases)
    EXPECT_EQ(Draw(c.main, c.sub, c.x, c.y, c.flags), c.landed) << c.what;
}

TEST_F(SymbolTest, TheStalkRunsFromTheCellToTheBaseLine) {
  // A class-1 ship at (20, 10): its cell covers rows 9..11.
  Draw(7, 0, 20, 10, kSymStalk, 25);
  // The stalk's sheet rows count from its own top, not from the page: it starts just below the
  // cell at row 12 with sheet row 0, so row 25 shows sheet row 13. The low byte is the stalk's
  // sheet column, 118 here.
  EXPECT_EQ(At(page_, 20, 12), kSheetTag << 16 | 0 << 8 | 118u);
  EXPECT_EQ(At(page_, 20, 25), kSheetTag << 16 | 13 << 8 | 118u);
  EXPECT_EQ(At(page_, 20, 26), 0u);
  // With the base line above the cell the stalk runs from row 2 to row 8, just over the cell, and
  // its sheet row 0 is at the base line. The enemy flag changes the column from 118 to 120.
  Draw(7, 0, 20, 10, kSymStalk | kSymEnemy, 2);
  EXPECT_EQ(At(page_, 20, 2), kSheetTag << 16 | 0 << 8 | 120u);
  EXPECT_EQ(At(page_, 20, 8), kSheetTag << 16 | 6 << 8 | 120u);
  EXPECT_EQ(At(page_, 20, 1), 0u);
  // A base line inside the cell draws no stalk.
  EXPECT_EQ(Draw(7, 0, 20, 10, kSymStalk, 10), (Landed{1, 18, 9, 70, 26, 5, 3}));
  // Asteroids and gates have columns of their own; the column is cut at
  // the page's bottom.
  Draw(17, 0, 20, 10, kSymStalk | kSymHighlight, 400);
  // The asteroid's cell covers rows 8 to 12, so the stalk starts at row 13 and the page's last
  // row, 31, holds sheet row 18; a base line of 400 must not write past it.
  EXPECT_EQ(At(page_, 20, 31), kSheetTag << 16 | 18 << 8 | 127u);
  Draw(18, 0, 20, 10, kSymStalk, 20);
  EXPECT_EQ(At(page_, 20, 20), kSheetTag << 16 | 5 << 8 | 122u);
  // No stalk for a symbol whose point lies off the page.
  Draw(18, 0, 64, 10, kSymStalk, 20);
  // Column 63 is the page's last, next to the point at x = 64. Row 20 lies below the gate's cell,
  // so a stalk pulled back onto the page would show here.
  EXPECT_EQ(At(page_, 63, 20), 0u);
}

TEST_F(SymbolTest, BoxMarkersFrameStationsShipsAndAsteroids) {
  struct Case {
    const char* what;
    int32_t main;
    uint32_t flags;
    // Ships and asteroids have the corner at (17, 7), stations at (15, 5). Both lie outside the
    // symbol's own cell, so the pixel there can come only from the frame.
    int32_t corner;  // the frame's top-left is (20 - corner, 10 - corner)
    uint32_t pixel;
  };
  // Builds the value a copied pixel should have: the source's tag from bit 16 up, its row in the
  // next byte down and its column in the lowest.
  auto sheet = [](int x, int y) { return kSheetTag << 16 | static_cast<uint32_t>(y) << 8 | x; };
  auto icon = [](int x, int y) { return kIconTag << 16 | static_cast<uint32_t>(y) << 8 | x; };
  // The blink phase (0x800) works in opposite ways: a highlighted ship of the control cockpit
  // shows the icon page's frame without it and the sheet's frame with it, while bit 26 (0x100)
  // shows the icon page's frame when the phase is set. The gate has the marker flag too but
  // expects 0, the empty page.
  const Case cases[] = {
      {"asteroid", 17, 0x8, 3, sheet(97, 110)},
      {"asteroid highlighted", 17, 0x9, 3, sheet(89, 110)},
      {"ship", 7, 0x8, 3, sheet(89, 110)},
      {"ship highlighted", 7, 0x9, 3, sheet(97, 110)},
      {"ship of the control cockpit, highlighted", 7, 0x2009, 3, icon(111, 43)},
      {"ship of the control cockpit, blinking", 7, 0x2809, 3, sheet(97, 110)},
      {"ship 0x400", 7, 0x408, 3, icon(111, 52)},
      {"ship bit 26 blinking", 7, 0x908, 3, icon(120, 43)},
      {"ship bit 15", 7, 0x208, 3, icon(111, 43)},
      {"factory", 6, 0x8, 5, sheet(64, 110)},
      {"dock highlighted", 5, 0x9, 5, sheet(77, 110)},
      {"dock 0x400", 5, 0x408, 5, icon(111, 29)},
      {"dock bit 15", 5, 0x208, 5, icon(111, 1)},
      {"dock bit 26 blinking", 5, 0x908, 5, icon(111, 15)},
      {"gate: no frame", 18, 0x8, 5, 0},
  };
  for (const Case& c : cases) {
    Draw(c.main, 0, 20, 10, c.flags);
    EXPECT_EQ(At(page_, 20 - c.corner, 10 - c.corner), c.pixel) << c.what;
  }
}

TEST_F(SymbolTest, TheNativeAddsTheBlinkPhaseAndChecksThePage) {
  using script::MakeInt;
  // Box-marked ship with bit 26: blinking takes the icon page's frame.
  Call(kDrawObjectSymbol, {MakeInt(kPage), MakeInt(7), MakeInt(0), MakeInt(20), MakeInt(10),
                           MakeInt(0x108), MakeInt(5)});
  EXPECT_EQ(At(page_, 17, 7), kIconTag << 16 | 43 << 8 | 120u);
  // The last argument is 0 now, so the blink phase is off and the frame comes from the sheet. The
  // page is not made again between the calls, so this ship stands at x = 40, clear of the first.
  Call(kDrawObjectSymbol, {MakeInt(kPage), MakeInt(7), MakeInt(0), MakeInt(40), MakeInt(10),
                           MakeInt(0x108), MakeInt(0)});
  EXPECT_EQ(At(page_, 37, 7), kSheetTag << 16 | 110 << 8 | 89u);
  // Bad input: unknown page, main type 99, ship subtype 9,999.
  Call(kDrawObjectSymbol, {MakeInt(777), MakeInt(99), MakeInt(0), MakeInt(20), MakeInt(10),
                           MakeInt(0), MakeInt(0)});
  Page(kPage, 64, 32);
  // Flags of -1 set every bit, the box marker among them.
  Call(kDrawObjectSymbol, {MakeInt(kPage), MakeInt(7), MakeInt(9999), MakeInt(20), MakeInt(10),
                           MakeInt(-1), MakeInt(1)});
  // The search is limited to columns 18 to 22 and rows 9 to 11, exactly the 5 by 3 cell, because
  // the frame drawn around it would otherwise widen the block.
  EXPECT_EQ(LandedBlock(pages_[kPage], 18, 9, 22, 11), (Landed{1, 18, 9, 70, 106, 5, 3}))
      << "the class-1 row";
}

// The arrow's nose (0, 0, 1.0) and base points turned by the ship's
// rotation into the world: rows of a rotation are its right, up and forward
// axes, so the nose lands on the forward row. Yaw 0x4000 makes that row
// (-1.0, 0, 0): the nose points to -x, left on the page (10 pixels a unit,
// centred at (20, 15)). The mirrored arrow (the point turned by the
// transposed matrix) would point right; each case names the pixel it would
// light instead.
TEST_F(SymbolTest, TheArrowShowsTheObjectsHeading) {
  space::SpaceObject* ship = Make(space::kMainShip, 0);
  struct Pixel {
    int x, y;
  };
  const struct {
    const char* what;
    int32_t yaw, pitch, roll, mode;
    // Where the nose must light and where a wrongly turned arrow would put it. An eighth of a turn
    // (0x2000 of 0x10000) moves the nose about 7 pixels each way, from (20, 15) to (13, 8).
    Pixel nose, mirrored;
    std::vector<Pixel> lit, dark;
  } cases[] = {
      // From above (mode 0): the page shows x to the right and z up.
      {"unturned: nose up, base square 8 below", 0, 0, 0, 0, {20, 5}, {20, 25},
       {{24, 23}, {16, 23}, {20, 23}}, {{20, 4}}},
      {"yaw a quarter: forward is -x", 0x4000, 0, 0, 0, {10, 15}, {30, 15},
       {{28, 11}, {28, 19}}, {{9, 15}}},
      {"yaw three quarters: forward is +x", 0xC000, 0, 0, 0, {30, 15}, {10, 15},
       {{12, 11}, {12, 19}}, {{31, 15}}},
      {"yaw a half: forward is -z", 0x8000, 0, 0, 0, {20, 25}, {20, 5},
       {{16, 7}, {24, 7}}, {{20, 26}}},
      {"yaw an eighth: half left, half ahead", 0x2000, 0, 0, 0, {13, 8}, {27, 8}, {}, {}},
      // The front view (mode 2): x to the right, y up.
      {"front view, unturned: the base around the nose", 0, 0, 0, 2, {20, 15}, {20, 15},
       {{24, 15}, {20, 13}, {20, 17}, {16, 15}}, {{20, 5}}},
      {"front view, pitch a quarter: forward is +y", 0, 0x4000, 0, 2, {20, 5}, {20, 25},
       {{24, 23}, {16, 23}}, {}},
      {"front view, roll a quarter: the base stands upright", 0, 0, 0x4000, 2, {20, 15},
       {20, 15}, {{20, 11}, {20, 19}, {18, 15}, {22, 15}}, {{24, 15}, {16, 15}}},
  };
  for (const auto& c : cases) {
    Page(kPage, 64, 32);
    page_ = pages_[kPage];
    // The arrow is drawn from the instance's rotation, so writing it here is all that turns the
    // ship.
    foundation::MatrixFromAngles(ship->inst->rotation, c.yaw, c.pitch, c.roll);
    DrawObjectArrow(manager_, 0xFFFFFF, ship, kPage, 20, 15, c.mode);
    EXPECT_EQ(At(page_, c.nose.x, c.nose.y), 0xFFFFFFu) << c.what << ": the nose";
    // When the nose points along the line of sight both pixels are the centre (20, 15), which is
    // lit, so the check for a dark pixel would contradict the one before it.
    if (c.mirrored.x != c.nose.x || c.mirrored.y != c.nose.y) {
      EXPECT_EQ(At(page_, c.mirrored.x, c.mirrored.y), 0u) << c.what << ": not mirrored";
    }
    for (const Pixel& p : c.lit)
      EXPECT_EQ(At(page_, p.x, p.y), 0xFFFFFFu) << c.what << " at " << p.x << "," << p.y;
    for (const Pixel& p : c.dark)
      EXPECT_EQ(At(page_, p.x, p.y), 0u) << c.what << " at " << p.x << "," << p.y;
  }
  // The native draws the same arrow in white.
  Page(kPage, 64, 32);
  page_ = pages_[kPage];
  foundation::MatrixFromAngles(ship->inst->rotation, 0x4000, 0, 0);
  // The native takes the ship by its id, then page, x, y and mode. With mode 0 and a quarter yaw
  // the nose must again be 10 pixels left of the centre, and the opposite pixel dark.
  Call(kDrawObjectSymbol3D, {script::MakeInt(ship->id), script::MakeInt(kPage),
                             script::MakeInt(20), script::MakeInt(15), script::MakeInt(0)});
  EXPECT_EQ(At(page_, 10, 15), 0xFFFFFFu);
  EXPECT_EQ(At(page_, 30, 15), 0u);
}

}  // namespace
}  // namespace cockpit
