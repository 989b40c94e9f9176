#pragma once
// The radar's fixed range and the dotted ellipse both instruments draw
// their rings with. DrawRadar and DrawScanner are HUD steps (cockpit_hud.h).

#include <cstdint>

namespace b3d {
struct B3DEngine;
}  // namespace b3d
namespace space {
struct SpaceObject;
}  // namespace space

namespace cockpit {

// 10,080,000 x 1.1 (16.16).
inline constexpr int32_t kRadarRange = 11'087'908;

// 16 dots (each two pixels wide) of an ellipse centred at (w / 2, h / 2)
// with radii w x ratio and h x ratio / 2 (ratio 16.16); the diagonal and
// the in-between dots are left out while their offsets are 2 pixels or
// less. Callers pass the page's width and height less 1.
// A ship whose marker word is set: always yellow on the radar, never an
// enemy on the scanner.
bool IsMarkedShip(const space::SpaceObject* object);

// The radar's colour (0xRRGGBB) of `object` as `own` sees it: friends
// green, enemies red, planets, wares, unguided missiles and asteroids
// blue, each brighter when tracked; guided missiles magenta, gates and
// plain specials yellow (white when tracked), the own ship white and a
// marked ship yellow.
uint32_t RadarColour(const space::SpaceObject* own, const space::SpaceObject* object,
                     bool tracked);

void DrawTexCircle(b3d::B3DEngine& engine, int32_t page, int32_t w, int32_t h, int32_t ratio,
                   uint32_t colour);

}  // namespace cockpit
