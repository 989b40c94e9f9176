#pragma once
// Object symbols: the radar, the scanner and scripts draw space objects as
// small cells cut from the symbol sheet (texture page 219), chosen by main
// type, subtype, ship class and the flags below, with an optional stalk
// down to a base line and a box marker; and as a small wireframe arrow
// turned by the object's rotation.

#include <cstdint>

#include "cockpit/cockpit_engine.h"

namespace cockpit {

inline constexpr int32_t kSymbolSheet = 219;
inline constexpr int32_t kIconPage = 46;

// Symbol flags.
inline constexpr uint32_t kSymHighlight = 0x1;
inline constexpr uint32_t kSymEnemy = 0x2;
inline constexpr uint32_t kSymUnknown = 0x4;
inline constexpr uint32_t kSymBoxMarker = 0x8;
inline constexpr uint32_t kSymKind1 = 0x10, kSymKind2 = 0x20, kSymKind3 = 0x40;
inline constexpr uint32_t kSymSmallMissile = 0x80;
inline constexpr uint32_t kSymObjectBit26 = 0x100;
inline constexpr uint32_t kSymObjectBit15 = 0x200;
inline constexpr uint32_t kSymFrameAlt = 0x400;
inline constexpr uint32_t kSymBlinkPhase = 0x800;
inline constexpr uint32_t kSymStalk = 0x1000;
inline constexpr uint32_t kSymControlRef = 0x2000;

// Where a symbol's cell comes from on the sheet and where it lands
// relative to the symbol's point.
struct SymbolCell {
  bool draw = false;  // false: the symbol has no cell (nothing is drawn)
  int32_t sheetX = 0, sheetY = 0;
  int32_t width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0;  // the cell's top-left is (x - offsetX, y - offsetY)
  int32_t stalkColumn = 0;
};

// The cell of main type `main`, subtype `sub` with `flags`. Ships take
// their class from the ship type (`state` may be null: the class-1 row);
// an unknown main type or subtype takes the default cell.
SymbolCell ChooseSymbolCell(const space::SAState* state, int32_t main, int32_t sub,
                            uint32_t flags);

// Draws the symbol at (x, y) on `page`, its stalk (flag 0x1000) down or up
// to `baseY` and its box marker (flag 0x8) first; clipped to the page.
void DrawSymbolAt(CockpitManager& manager, int32_t page, int32_t main, int32_t sub, int32_t x,
                  int32_t baseY, int32_t y, uint32_t flags);

// The flags of `object` as the radar and scanner draw it, then the symbol.
void DrawObjectSymbolOf(CockpitManager& manager, const space::SpaceObject* object, int32_t page,
                        int32_t x, int32_t baseY, int32_t y, bool enemy, bool highlight,
                        bool stalk);

// The orientation arrow of `object` in `colour`, centred at (x, y): mode 2
// the front view, any other the view from above.
void DrawObjectArrow(CockpitManager& manager, uint32_t colour, const space::SpaceObject* object,
                     int32_t page, int32_t x, int32_t y, int32_t mode);

}  // namespace cockpit
