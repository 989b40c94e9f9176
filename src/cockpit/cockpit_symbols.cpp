// Object symbols on texture pages. Every cell position below is a place on
// the symbol sheet; the sheet's artwork is free, its layout is not.

#include "cockpit/cockpit_symbols.h"

#include <array>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/textures/texture_page.h"
#include "cockpit/cockpit_hud.h"
#include "cockpit/cockpit_vectors.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/record/type_tables.h"

namespace cockpit {
namespace {

using space::SpaceObject;

// Variant 0 normal, 1 highlighted, 2 enemy, 3 enemy highlighted.
int Variant(uint32_t flags) { return static_cast<int>(flags & (kSymHighlight | kSymEnemy)); }
bool Lit(uint32_t flags) { return (flags & kSymHighlight) != 0; }

// A place on the sheet in pixels, counted from its top left corner.
struct Xy {
  int32_t x, y;
};

// The leading true is the draw flag that DrawSymbolAt tests first. ox and oy say which pixel of
// the cell lands on the object's point: a 9 x 10 cell with 4, 4 reaches from x - 4 to x + 4 and
// from y - 4 to y + 5.
SymbolCell Cell(Xy at, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t stalk) {
  return {true, at.x, at.y, w, h, ox, oy, stalk};
}

// The stalk columns: normal, highlighted, enemy, enemy highlighted.
int32_t StalkOf(int32_t first, int variant, bool hasEnemy) {
  return first + (hasEnemy ? variant : (variant & 1));
}
// A kind with enemy cells takes four neighbouring columns (118 to 121 for stations), the others a
// pair: 122 and 123, 124 and 125, 126 and 127. Moving one base makes it run into the next kind's
// columns.
constexpr int32_t kStationStalk = 118, kSpecialStalk = 118, kGateStalk = 122,
                  kDefaultStalk = 124, kAsteroidStalk = 126;

// Station cells are numbered across the sheet's left block, 13 to a row;
// the highlighted, enemy and enemy-highlighted cells follow at fixed steps.
Xy StationCell(int32_t n, int variant) {
  // The steps leave room for 34 numbers: 70 + 34 would already be 104, the first enemy-highlighted
  // cell. The numbers in use end at 32.
  static constexpr std::array<int32_t, 4> kStep = {0, 35, 70, 104};
  // For n = 27 highlighted, k is 27 + 35 = 62, column 10 of row 4, so the cell lies at (90, 40).
  const int32_t k = n + kStep[variant];
  return {9 * (k % 13), 10 * (k / 13)};
}
constexpr int32_t kQuestionMark = 29;

SymbolCell Station(int32_t n, uint32_t flags) {
  const int v = Variant(flags);
  return Cell(StationCell(n, v), 9, 10, 4, 4, StalkOf(kStationStalk, v, true));
}

// The four variants stand below one another, step pixels apart, in the order Variant counts them.
SymbolCell Column(int32_t x, int32_t y0, int32_t w, int32_t h, int32_t step, uint32_t flags,
                  int32_t ox, int32_t oy) {
  const int v = Variant(flags);
  return Cell({x, y0 + step * v}, w, h, ox, oy, StalkOf(kStationStalk, v, true));
}

// For cells scattered over the sheet. The array must keep Variant's order (normal, highlighted,
// enemy, enemy highlighted), since the variant is its index.
SymbolCell Four(const std::array<Xy, 4>& cells, int32_t w, int32_t h, int32_t ox, int32_t oy,
                uint32_t flags) {
  const int v = Variant(flags);
  return Cell(cells[v], w, h, ox, oy, StalkOf(kStationStalk, v, true));
}

// Cells without an enemy variant: normal and highlighted.
SymbolCell Two(Xy normal, Xy lit, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t stalk,
               uint32_t flags) {
  // The enemy bit is ignored here: an enemy gets the same cell and stalk as a friend, and just the
  // highlight moves both.
  return Cell(Lit(flags) ? lit : normal, w, h, ox, oy, stalk + (Lit(flags) ? 1 : 0));
}

SymbolCell DefaultCell(uint32_t flags) {
  return Two({46, 110}, {46, 115}, 5, 5, 2, 2, kDefaultStalk, flags);
}

SymbolCell Dock(int32_t sub, uint32_t flags) {
  // Tested before the subtype, so an unknown dock doesn't give away its kind. The question mark
  // still takes the enemy and highlight variants.
  if ((flags & kSymUnknown) != 0) return Station(kQuestionMark, flags);
  if (sub >= 6 && sub <= 11) return Station(28, flags);
  if (sub == 13) return Four({{{98, 118}, {89, 118}, {107, 119}, {107, 110}}}, 9, 10, 4, 4, flags);
  return Station(27, flags);
}

// The numbered station cell of a factory subtype 0..158.
int32_t FactoryNumber(int32_t s) {
  // The tests run upward, so each needs just its upper bound. That order matters: 157 and 158 are
  // picked out early because the last return would otherwise catch them. Factory has already dealt
  // with negative and larger subtypes.
  if (s <= 4 || s == 158) return 26;
  if (s <= 29) return 19 + (s - 5) % 5;
  if (s <= 49) return 10 + (s - 30) % 4;
  if (s <= 74) return 14 + (s - 50) % 5;
  // Three subtypes in a row share a cell, and the three cells repeat every nine: 75 to 77 give 7,
  // 78 to 80 give 8, 81 to 83 give 9, and 84 gives 7 again.
  if (s <= 119) return 7 + ((s - 75) / 3) % 3;
  if (s <= 124) return 24;
  if (s <= 129) return 25;
  if (s <= 134 || s == 157) return 0;
  if (s <= 144) return 1 + (s - 135) % 2;
  if (s == 145) return 3;
  if (s == 146 || s == 149 || s == 151 || s == 153 || s == 155) return 4;
  if (s == 147 || s == 150 || s == 152 || s == 154) return 5;
  return 6;  // 148, 156
}

// Factory subtypes 159..241 have columns of their own right of the block.
struct FactoryColumn {
  // Both ends of the range are included; x is the left edge of the column on the sheet.
  int32_t first, last, x;
};
// The columns lie 9 pixels apart from x 128 to 236 but not in subtype order, hence a table. The
// ranges follow each other without a gap.
constexpr std::array<FactoryColumn, 13> kFactoryColumns = {{
    {159, 163, 128}, {164, 168, 146}, {169, 173, 137}, {174, 178, 155}, {179, 183, 236},
    {184, 198, 227}, {199, 213, 218}, {214, 218, 173}, {219, 223, 191}, {224, 228, 209},
    {229, 233, 182}, {234, 236, 164}, {237, 241, 200},
}};
constexpr int32_t kFactoryOddColumn = 173;  // its enemy cell is the enemy-highlighted one

SymbolCell Factory(int32_t s, uint32_t flags) {
  // A negative subtype names no factory: the default cell, not a guess.
  if (s < 0) return DefaultCell(flags);
  if ((flags & kSymUnknown) != 0 || s >= 242) return Station(kQuestionMark, flags);
  if (s <= 158) return Station(FactoryNumber(s), flags);
  for (const FactoryColumn& c : kFactoryColumns) {
    if (s < c.first || s > c.last) continue;
    const int v = Variant(flags);
    // Subtypes 214 to 218 as plain enemies read row 3 (y 30) instead of row 2. The stalk still
    // goes by v, so it keeps the plain enemy column, 120.
    const int row = c.x == kFactoryOddColumn && v == 2 ? 3 : v;
    return Cell({c.x, 10 * row}, 9, 10, 4, 4, StalkOf(kStationStalk, v, true));
  }
  // Reached only if an edit to the table leaves a gap between 159 and 241.
  return Station(kQuestionMark, flags);
}

// Single ship types with a 5 x 5 column of their own (y 40, 45, 50, 55).
int32_t SingleShipColumn(int32_t cls, int32_t sub) {
  // Class and subtype must both match. The result is the column's x, or -1 to let Ship choose by
  // class alone.
  if (cls == 2 && sub == 112) return 138;
  if ((cls == 5 || cls == 11) && sub == 67) return 133;
  if (cls == 7) {
    if (sub == 64 || sub == 100 || sub == 107) return 128;
    if (sub == 65) return 138;
    if (sub == 66) return 143;
    if (sub == 50) return 148;
  }
  return -1;
}

SymbolCell Ship(const space::SAState* state, int32_t sub, uint32_t flags) {
  // A subtype outside the ship table is drawn with the class-1 row.
  int32_t cls = 1;
  if (state != nullptr) {
    if (const space::TypeRecord* r = space::GetTypeRecord(state->types, space::kMainShip, sub))
      cls = r->gSubType;
  }
  // Asked before the class switch, because these types belong to classes that have a common symbol
  // too. Class 7 with subtype 65 as an enemy gives x 138, y 40 + 2 x 5 = 50.
  const int32_t column = SingleShipColumn(cls, sub);
  if (column >= 0) return Column(column, 40, 5, 5, 5, flags, 2, 2);
  switch (cls) {
    case 0:
      return Four({{{64, 26}, {28, 56}, {40, 56}, {64, 106}}}, 5, 3, 2, 1, flags);
    case 2:
    case 3:
    case 4:
      // Classes 2, 3 and 4 use the station cells 30, 31 and 32, right after the question mark.
      return Station(28 + cls, flags);
    case 5:
    case 11:
      return Four({{{76, 20}, {34, 50}, {40, 50}, {76, 100}}}, 5, 5, 2, 2, flags);
    case 6:
      return Four({{{70, 20}, {28, 50}, {108, 75}, {70, 100}}}, 5, 5, 2, 2, flags);
    case 7:
      return Four({{{64, 20}, {76, 25}, {108, 70}, {64, 100}}}, 5, 5, 2, 2, flags);
    case 10:
      return Four({{{69, 123}, {74, 123}, {79, 123}, {84, 123}}}, 5, 5, 2, 2, flags);
    default:  // 1, 8, 9, 12 and above, negative
      return Four({{{70, 26}, {34, 56}, {76, 106}, {70, 106}}}, 5, 3, 2, 1, flags);
  }
}

// The stalk is a parameter because some specials look like asteroids but keep the specials' stalk.
SymbolCell AsteroidCell(int32_t stalk, uint32_t flags) {
  return Two({51, 110}, {51, 115}, 5, 5, 2, 2, stalk, flags);
}

SymbolCell Special(int32_t sub, uint32_t flags) {
  switch (sub) {
    case 0:
    case 1:
      // If several kind bits are set the first test wins. Kinds 1 and 3 share their cells.
      if ((flags & kSymKind1) != 0)
        return Two({36, 110}, {36, 115}, 5, 5, 2, 2, kSpecialStalk, flags);
      if ((flags & kSymKind2) != 0)
        return Two({41, 110}, {41, 115}, 5, 5, 2, 2, kSpecialStalk, flags);
      if ((flags & kSymKind3) != 0)
        return Two({36, 110}, {36, 115}, 5, 5, 2, 2, kSpecialStalk, flags);
      // With no kind bit set there is no symbol, and DrawSymbolAt then leaves out the stalk and
      // the frame as well.
      return {};
    case 3:
    case 4:
    case 28:
      return AsteroidCell(kSpecialStalk, flags);
    case 34:
      return Two({41, 110}, {41, 115}, 5, 5, 2, 2, kSpecialStalk, flags);
    case 37: {
      SymbolCell c = DefaultCell(flags);
      c.stalkColumn = kSpecialStalk + (Lit(flags) ? 1 : 0);
      return c;
    }
    case 27:
    case 38:
    case 39:
    case 40:
    case 41:
    case 42:
      // These are the normal and highlighted places of the question mark, station cell 29, here
      // without its enemy variants.
      return Two({27, 20}, {108, 40}, 9, 10, 4, 4, kSpecialStalk, flags);
    default:
      return Two({64, 20}, {76, 25}, 5, 5, 2, 2, kSpecialStalk, flags);
  }
}

SymbolCell Gate(int32_t sub, uint32_t flags) {
  if ((flags & kSymUnknown) == 0 && sub >= 0 && sub <= 3)
    return Two({81 + 9 * sub, 100}, {9 * sub, 110}, 9, 9, 4, 4, kGateStalk, flags);
  // Station brings its own stalk column, 118 to 121, so it is replaced to keep the gate's pair
  // even for the question mark.
  SymbolCell c = Station(kQuestionMark, flags);
  c.stalkColumn = kGateStalk + (Lit(flags) ? 1 : 0);
  return c;
}

// A frame on the sheet or on the icon page.
struct Frame {
  int32_t page, x, y;
};

// Returns false, with the outputs untouched, for a type that has no frame.
bool BoxFrame(int32_t main, uint32_t f, Frame* frame, int32_t* size, int32_t* offset) {
  const bool blink = (f & kSymBlinkPhase) != 0;
  if (main == space::kMainDock || main == space::kMainFactory) {
    *size = 11;
    *offset = 5;
    // A highlighted station keeps one frame through both blink phases; the object bits count only
    // without the highlight.
    if (Lit(f)) {
      *frame = {kSymbolSheet, 77, 110};
    } else if (!blink) {
      *frame = (f & kSymFrameAlt) != 0       ? Frame{kIconPage, 111, 29}
               : (f & kSymObjectBit15) != 0 ? Frame{kIconPage, 111, 1}
                                             : Frame{kSymbolSheet, 64, 110};
    } else {
      *frame = (f & kSymObjectBit26) != 0 ? Frame{kIconPage, 111, 15}
                                          : Frame{kSymbolSheet, 64, 110};
    }
    return true;
  }
  if (main == space::kMainShip) {
    *size = 7;
    *offset = 3;
    // The control reference shows its icon in the steady phase even when highlighted. A
    // highlighted one therefore alternates between (111, 43) on the icon page and (97, 110) on the
    // sheet.
    const bool referenceSteady = (f & kSymControlRef) != 0 && !blink;
    if (Lit(f) && !referenceSteady) {
      *frame = {kSymbolSheet, 97, 110};
    } else if (!blink) {
      *frame = (f & kSymControlRef) != 0   ? Frame{kIconPage, 111, 43}
               : (f & kSymFrameAlt) != 0    ? Frame{kIconPage, 111, 52}
               : (f & kSymObjectBit15) != 0 ? Frame{kIconPage, 111, 43}
                                            : Frame{kSymbolSheet, 89, 110};
    } else {
      *frame = (f & kSymObjectBit26) != 0 ? Frame{kIconPage, 120, 43}
                                          : Frame{kSymbolSheet, 89, 110};
    }
    return true;
  }
  if (main == space::kMainAsteroid) {
    *size = 7;
    *offset = 3;
    *frame = Lit(f) ? Frame{kSymbolSheet, 89, 110} : Frame{kSymbolSheet, 97, 110};
    return true;
  }
  return false;
}

// Passed with the symbol and frame copies; the stalk copy passes -1 instead.
constexpr int32_t kMaskColour = 8;

}  // namespace

// Picks the cell without drawing. The state is needed for ships alone, to look up their class, and
// may be null.
SymbolCell ChooseSymbolCell(const space::SAState* state, int32_t main, int32_t sub,
                            uint32_t flags) {
  switch (main) {
    case space::kMainDock:
      return Dock(sub, flags);
    case space::kMainFactory:
      return Factory(sub, flags);
    case space::kMainShip:
      return Ship(state, sub, flags);
    case space::kMainMissile:
      if ((flags & kSymSmallMissile) != 0)
        return Two({56, 110}, {56, 115}, 3, 3, 1, 1, kDefaultStalk, flags);
      return DefaultCell(flags);
    case space::kMainAsteroid:
      return AsteroidCell(kAsteroidStalk, flags);
    case space::kMainGate:
      return Gate(sub, flags);
    case space::kMainSpecial:
      return Special(sub, flags);
    default:
      return DefaultCell(flags);
  }
}

// Draws stalk, then frame, then symbol, so that the symbol ends up on top where they overlap. (x,
// y) is the object's point, and baseY is the row where the stalk starts or ends.
void DrawSymbolAt(CockpitManager& manager, int32_t page, int32_t main, int32_t sub, int32_t x,
                  int32_t baseY, int32_t y, uint32_t flags) {
  b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr) return;
  const SymbolCell cell = ChooseSymbolCell(manager.env.space, main, sub, flags);
  if (!cell.draw) return;
  // Worked out in 64 bits so that a far-off position can't overflow; Sat32 brings it back into
  // range for the copies.
  const int64_t ax = int64_t{x} - cell.offsetX, ay = int64_t{y} - cell.offsetY;
  if ((flags & kSymStalk) != 0) {
    const int32_t width = b3d::B3D_TexGetWidth(*engine, page);
    const int32_t height = b3d::B3D_TexGetHeight(*engine, page);
    if (x >= 0 && x < width) {
      // An empty span, which stays empty when baseY falls inside the cell. With y 50 and a 5 x 5
      // cell, ay is 48: a base of 60 gives rows 53 to 60, a base of 40 gives rows 40 to 47.
      int64_t from = 0, to = -1;
      if (baseY >= ay + cell.height) {
        from = ay + cell.height;
        to = baseY;
      } else if (baseY < ay) {
        from = baseY;
        to = ay - 1;
      }
      // Clipping to the page also keeps the casts below from losing bits, and a stalk wholly
      // outside ends with to below from.
      if (from < 0) from = 0;
      if (to >= height) to = height - 1;
      if (to >= from)
        b3d::B3D_TexBltBlockEx(*engine, kSymbolSheet, page, cell.stalkColumn, 0, x,
                               static_cast<int32_t>(from), 1, static_cast<int32_t>(to - from + 1),
                               -1, 1);
    }
  }
  Frame frame{};
  int32_t size = 0, offset = 0;
  if ((flags & kSymBoxMarker) != 0 && BoxFrame(main, flags, &frame, &size, &offset)) {
    // Dock and factory frames are one row taller than wide.
    const int32_t h = size == 11 ? 12 : size;
    // Placed from x and y, not from the cell's corner, so the frame sits the same whatever the
    // symbol's size.
    b3d::B3D_TexBltBlockMask(*engine, frame.page, page, frame.x, frame.y,
                             space::Sat32(int64_t{x} - offset), space::Sat32(int64_t{y} - offset),
                             size, h, kMaskColour);
  }
  b3d::B3D_TexBltBlockEx(*engine, kSymbolSheet, page, cell.sheetX, cell.sheetY,
                         space::Sat32(ax), space::Sat32(ay), cell.width, cell.height, kMaskColour,
                         1);
}

void DrawObjectSymbolOf(CockpitManager& manager, const SpaceObject* o, int32_t page, int32_t x,
                        int32_t baseY, int32_t y, bool enemy, bool highlight, bool stalk) {
  if (o == nullptr) return;
  uint32_t f = 0;
  if (enemy) f |= kSymEnemy;
  if (highlight) f |= kSymHighlight;
  if ((o->flags & 0x4000000u) != 0) f |= kSymObjectBit26;
  if ((o->flags & 0x8000u) != 0) f |= kSymObjectBit15;
  if ((o->flags & 0x8u) != 0) f |= kSymUnknown;
  // Group 10 is what earns an object a frame; the blink phase and object bits set here merely
  // choose which one.
  if (o->group == 10) {
    f |= kSymBoxMarker;
    const Cockpit* active = FindCockpit(&manager, manager.activeCockpitId);
    if ((o->flags & space::kObjectPlayer) == 0 && active != nullptr &&
        active->referenceObject == o)
      f |= kSymControlRef;
  }
  // Each 2000 ms of game time has a steady part, 0 to 1000, and a blink part, 1001 to 1999.
  if (GameTime(manager) % 2000 > 1000) f |= kSymBlinkPhase;
  if (stalk) f |= kSymStalk;
  if (((o->mainType == space::kMainShip && o->subType == 65) ||
       o->mainType == space::kMainMissile) &&
      (o->flags & space::kObjectGuidedMissile) != 0)
    f |= kSymSmallMissile;
  DrawSymbolAt(manager, page, o->mainType, o->subType, x, baseY, y, f);
}

void DrawObjectArrow(CockpitManager& manager, uint32_t colour, const SpaceObject* o, int32_t page,
                     int32_t x, int32_t y, int32_t mode) {
  b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr || o == nullptr || o->inst == nullptr) return;
  // 1, 0.2, 0.4 and 0.8 in 16.16.
  constexpr int32_t k1 = 0x10000, k02 = 13107, k04 = 26214, k08 = 52429;
  // The nose, then the four tail corners in order around the rim. The line loop joins neighbours,
  // so a changed order would cross the lines.
  static constexpr std::array<foundation::Vector3, 5> kPoints = {{
      {0, 0, k1}, {0, k02, -k08}, {k04, 0, -k08}, {0, -k02, -k08}, {-k04, 0, -k08},
  }};
  std::array<int32_t, 5> px{}, py{};
  for (size_t i = 0; i < kPoints.size(); ++i) {
    const foundation::Vector3 w = Turn(o->inst->rotation, kPoints[i]);
    // Ten pixels for a unit; up on the page is +y (front view) or +z.
    const int32_t second = mode == 2 ? w.y : w.z;
    // Adding 0x8000 rounds to the nearest pixel. For an unturned object outside mode 2 the nose
    // lands 10 pixels above y and the tail 8 below.
    px[i] = x + static_cast<int32_t>((int64_t{w.x} * 10 + 0x8000) >> 16);
    py[i] = y - static_cast<int32_t>((int64_t{second} * 10 + 0x8000) >> 16);
  }
  for (int i = 1; i <= 4; ++i) {
    b3d::B3D_TexLine(*engine, page, px[0], py[0], px[i], py[i], colour);
    // The last corner joins back to the first and closes the rim: eight lines in all.
    const int j = i == 4 ? 1 : i + 1;
    b3d::B3D_TexLine(*engine, page, px[i], py[i], px[j], py[j], colour);
  }
}

// The natives' forms.
void DrawObjectSymbol(CockpitManager& manager, int32_t page, int32_t main, int32_t sub, int16_t x,
                      int16_t y, uint32_t flags) {
  // The base is row 0, so with kSymStalk set the stalk runs from the page's top edge down to the
  // symbol.
  DrawSymbolAt(manager, page, main, sub, x, 0, y, flags);
}

void DrawObjectSymbol3D(CockpitManager& manager, space::SpaceObject* object, int16_t page,
                        int16_t x, int16_t y, int32_t mode) {
  DrawObjectArrow(manager, 0xFFFFFF, object, page, x, y, mode);
}

}  // namespace cockpit
